// CelFileFreeBuilt: a built file from either producer goes back whole (every
// block the producer took from the default pool), and a stored file is refused.
#include <gtest/gtest.h>

#include "kocmp.h"

namespace {

uint64_t sBlocks() { return KoPoolGetBlockCount(nullptr); }

// A builder of 4 directions x 2 images of 2 x 1 pixels (24-bit or 8-bit).
DWORD sBuilder(BOOL b24Bit) {
  const DWORD dwKey = 0;
  const DWORD h = CelCompressCreate(0, 4, &dwKey, b24Bit);
  const BYTE bPixels[6] = {9, 8, 7, 6, 5, 4};
  for (int i = 0; i < 8; ++i) CelCompressAddImage(h, bPixels, 6, 1, 2, i, 0, 0);
  return h;
}

BYTE sQuantize(BYTE b0, BYTE, BYTE) { return b0; }

TEST(FreeBuilt, EachProducersFileGoesBackBlockForBlock) {
  // A built file of 8 cels is 9 blocks: the header with its slot table, one per cel.
  for (BOOL b24Bit : {FALSE, TRUE}) {
    SCOPED_TRACE(b24Bit ? "builder, 24-bit" : "builder, 8-bit");
    const DWORD h = sBuilder(b24Bit);
    const uint64_t qwBefore = sBlocks();
    CELFILE *pFile = nullptr;
    ASSERT_EQ(CelCompressCreateCelFile(h, &pFile), 0u);
    EXPECT_EQ(sBlocks(), qwBefore + 9);
    if (b24Bit) {
      SCOPED_TRACE("24 to 8 bits");
      const uint64_t qwBeforeConvert = sBlocks();
      CELFILE *p8 = nullptr;
      ASSERT_EQ(CelFileConvert24To8(pFile, &p8, sQuantize, 0), 1);
      EXPECT_EQ(sBlocks(), qwBeforeConvert + 9);
      CelFileFreeBuilt(p8);
      EXPECT_EQ(sBlocks(), qwBeforeConvert);
    }
    CelFileFreeBuilt(pFile);
    EXPECT_EQ(sBlocks(), qwBefore);
    CelCompressDestroy(h);
  }
  CelFileFreeBuilt(nullptr);  // ignored, as KoFree ignores NULL
}

TEST(FreeBuiltDeathTest, AStoredFileIsACallerError) {
  const DWORD h = sBuilder(FALSE);
  CELFILE *pFile = nullptr, *pStored = nullptr;
  DWORD dwSize = 0;
  ASSERT_EQ(CelCompressCreateCelFile(h, &pFile), 0u);
  ASSERT_EQ(CelFileSerialize(pFile, &pStored, &dwSize), 1);
  EXPECT_EXIT(CelFileFreeBuilt(pStored), testing::ExitedWithCode(255), "CelFileIsBuilt");
  CelFileFreeSerialized(pStored);
  CelFileFreeBuilt(pFile);
  CelCompressDestroy(h);
}

}  // namespace
