// The format-0 24-to-8 conversion entry of the op table, and the colour remap
// of what it builds, against a plain encoder.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cel/CelFile.h"
#include "common/ReferenceEncode.h"
#include "draw/FastCmp.h"

namespace {

using Bytes = std::vector<BYTE>;

// One built-form file of 2 directions x 2 cels, with the records given.
struct BuiltFile {
  std::vector<BYTE> head;
  // The buffer holds the header and a table of four record pointers, all null at first. The
  // records live elsewhere: tests own the source ones and fill the slots themselves.
  explicit BuiltFile(DWORD flags) : head(CelFileBuiltHeadSize(4), 0) {
    CELFILE *p = file();
    p->dwVersion = CELFILE_VERSION;
    p->dwFlags = flags;
    p->dwNumDirections = 2;
    p->dwCelsPerDirection = 2;
  }
  CELFILE *file() { return reinterpret_cast<CELFILE *>(head.data()); }
};

// Results lie between 1 and 200. Zero must stay out, because index 0 stands for the transparent
// colour in the expected pixels.
BYTE QuantizeSum(BYTE a, BYTE b, BYTE c) { return (BYTE)(1 + (a + b + c) % 200); }
int gnQuantizeCalls = 0;
BYTE QuantizeCounting(BYTE a, BYTE b, BYTE c) {
  ++gnQuantizeCalls;
  return QuantizeSum(a, b, c);
}
BYTE QuantizeZero(BYTE, BYTE, BYTE) { return 0; }

TEST(FormatOps, Convert24To8AndTransform) {
  ASSERT_EQ(sgpfnConvert24To8Func[1], nullptr);

  const DWORD key = 0x00ABCDEF;  // stored bytes EF CD AB
  std::mt19937 rng(7);
  BuiltFile src(CELFILE_24BIT | 0x100), dst(0x100);
  std::vector<std::vector<BYTE>> records(4);
  std::vector<Bytes> expect8(4);
  int nOpaque = 0;
  for (int i = 0; i < 4; ++i) {
    // The cels measure 1 x 2, 4 x 3, 7 x 4 and 10 x 5, and dwFlags alternates between 0 and 1, so
    // the encoder is compared under both flag values.
    const DWORD w = 1 + i * 3, h = 2 + i;
    records[i].assign(CEL_HEADSIZE + w * h * 3 + CEL_SPARE, 0);
    CEL *pCel = reinterpret_cast<CEL *>(records[i].data());
    pCel->dwFlags = i % 2;
    pCel->dwWidth = w;
    pCel->dwHeight = h;
    pCel->nOffsetX = -i;
    pCel->nOffsetY = 10 * i;
    pCel->dwControlSize = w * h * 3;
    // A nonzero size that must not be carried over: the converted record is expected to have no
    // hardware data.
    pCel->dwDataSize = 99;
    expect8[i].resize(w * h);
    for (DWORD p = 0; p < w * h; ++p) {
      BYTE *px = pCel->bControlData + 3 * p;
      if (rng() % 3 == 0) {
        px[0] = 0xEF, px[1] = 0xCD, px[2] = 0xAB;
        expect8[i][p] = 0;
      } else {
        px[0] = (BYTE)rng(), px[1] = (BYTE)rng(), px[2] = (BYTE)(rng() | 1);
        // A random pixel may hit the key by chance, since 0xAB is odd too. Changing its last byte
        // keeps it opaque, so nOpaque stays equal to the expected number of quantizer calls.
        if (px[0] == 0xEF && px[1] == 0xCD && px[2] == 0xAB) px[2] = 0;
        expect8[i][p] = QuantizeSum(px[0], px[1], px[2]);
        ++nOpaque;
      }
    }
    CelFilePointerSlots(src.file())[i] = pCel;
  }
  gnQuantizeCalls = 0;
  sgpfnConvert24To8Func[0](src.file(), dst.file(), QuantizeCounting, key);
  EXPECT_EQ(gnQuantizeCalls, nOpaque);  // never for the transparent colour
  for (int i = 0; i < 4; ++i) {
    const CEL *pIn = CelFilePointerSlots(src.file())[i];
    CEL *pOut = CelFilePointerSlots(dst.file())[i];
    EXPECT_EQ(pOut->dwFlags, pIn->dwFlags);
    EXPECT_EQ(pOut->dwWidth, pIn->dwWidth);
    EXPECT_EQ(pOut->dwHeight, pIn->dwHeight);
    EXPECT_EQ(pOut->nOffsetX, pIn->nOffsetX);
    EXPECT_EQ(pOut->nOffsetY, pIn->nOffsetY);
    EXPECT_EQ(pOut->dwDataSize, 0u);
    EXPECT_EQ(pOut->ptHardwareCelData, 0u);
    const Bytes want = ReferenceEncode(expect8[i].data(), pIn->dwWidth, pIn->dwHeight, pIn->dwFlags);
    ASSERT_EQ(Bytes(pOut->bControlData, pOut->bControlData + pOut->dwControlSize), want);

    // Remap in place: literal bytes change, codes stay.
    BYTE table[256];
    // Zero maps to zero and every other index to a nonzero one, for example 1 to 8 and 255 to 1.
    // Transparent and opaque pixels keep their places, so the run codes and the control size stay
    // valid for an in-place remap.
    for (int c = 0; c < 256; ++c) table[c] = (BYTE)(c == 0 ? 0 : 1 + (c * 7) % 255);
    Bytes remapped8 = expect8[i];
    for (BYTE &b : remapped8) b = table[b];
    sgpfnTransformFunc[0](pOut, table);
    EXPECT_EQ(Bytes(pOut->bControlData, pOut->bControlData + pOut->dwControlSize),
              ReferenceEncode(remapped8.data(), pIn->dwWidth, pIn->dwHeight, pIn->dwFlags));
    // The conversion allocates one record per slot and hands it over, so each is freed here and
    // not with the file head.
    KoFree(pOut, __FILE__, __LINE__, 0);
  }
}

TEST(FormatOpsDeath, Convert24To8Preconditions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto exits = ::testing::ExitedWithCode(255);
  BuiltFile src(0), dst(0);
  // Both files still have null slots, so the flag check has to stop the call before any record is
  // touched.
  EXPECT_EXIT(sgpfnConvert24To8Func[0](src.file(), dst.file(), QuantizeSum, 0), exits,
              "pSrc->dwFlags & CELFILE_24BIT");
  BuiltFile src24(CELFILE_24BIT);
  std::vector<BYTE> rec(CEL_HEADSIZE + 3 + CEL_SPARE, 0);
  CEL *pCel = reinterpret_cast<CEL *>(rec.data());
  pCel->dwWidth = pCel->dwHeight = 1;
  pCel->bControlData[0] = 5;
  // All four slots may name the same 1 x 1 record, because the conversion only reads its source.
  for (int i = 0; i < 4; ++i) CelFilePointerSlots(src24.file())[i] = pCel;
  // A quantizer that gives 0 for an opaque pixel would turn it transparent, so the conversion
  // stops on bTemp.
  EXPECT_EXIT(sgpfnConvert24To8Func[0](src24.file(), dst.file(), QuantizeZero, 0), exits, "bTemp");
}

}  // namespace
