// Cel file transforms: normalize, serialize, free, version 5 conversion,
// 24-to-8 conversion, colour remap and the pixel visitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cel/CelFile.h"
#include "cel/CelTestUtil.h"
#include "common/ReferenceEncode.h"

namespace {

using celtest::CelAt;

using BYTES = std::vector<BYTE>;


// Packs one byte per pixel, w bytes per row, into control data. Convert24To8's output is compared
// with this result, so a fault in the cel code cannot hide in the expected bytes as well.
BYTES sReferenceEncode(const BYTE *pb, DWORD w, DWORD h, DWORD dwFlags) { return ReferenceEncode(pb, w, h, dwFlags); }

// One cel of the stored fixture. The offsets and sizes in the file are worked out from the vector
// lengths, so only the contents are given here; tSpare must hold CEL_SPARE bytes, since that many
// are copied from it.
struct CELSPEC {
  DWORD dwFlags, w, h;
  int32_t x, y;
  BYTES tControl, tSpare, tData;
};

// 2 directions x 2 cels; cel 2 carries 4 bytes of hardware data.
const std::vector<CELSPEC> &sSpecs() {
  // In tControl a byte below 0x80 is a count of literal bytes that follow, a byte above 0x80 skips
  // its low seven bits in pixels, and 0x80 ends the line. The first cel reads: literals 5 6, end;
  // skip 1, literal 7, end. The nonzero spare bytes show whether they survive a round trip.
  static const std::vector<CELSPEC> t = {
      {0, 3, 2, -1, 2, {0x02, 5, 6, 0x80, 0x81, 0x01, 7, 0x80}, {0xE1, 0xE2, 0xE3}, {}},
      {0, 1, 1, 0, 0, {0x80}, {0xE4, 0xE5, 0xE6}, {}},
      {0, 2, 1, 4, -5, {0x01, 3, 0x80}, {0, 0, 0}, {0xD1, 0xD2, 0xD3, 0xD4}},
      {1, 2, 2, -7, 9, {0x02, 9, 10, 0x80, 0x81, 0x01, 11, 0x80}, {0xE7, 0xE8, 0xE9}, {}},
  };
  return t;
}

// The stored bytes of sSpecs(). bAsSerialized: as CelFileSerialize writes a
// file whose hardware records hold no data addresses (every ptHardwareCelData
// the offset after the spare bytes, the data bytes 0).
BYTES sStoredBytes(DWORD dwFlags, bool bAsSerialized) {
  const std::vector<CELSPEC> &tSpecs = sSpecs();
  // Only the head and the slot table exist at first; each cel is appended in the loop. With a
  // 24-byte head and four slots the cels start at 40, 83, 119 and 161, and the file ends at 204.
  BYTES v(CELFILE_HEADSIZE + 4 * tSpecs.size());
  const DWORD dwHead[6] = {6, dwFlags, 0, 0x00123456, 2, 2};
  std::memcpy(v.data(), dwHead, sizeof dwHead);
  for (size_t i = 0; i < tSpecs.size(); ++i) {
    const CELSPEC &c = tSpecs[i];
    const size_t dwAt = v.size();
    Put32(v, CELFILE_HEADSIZE + 4 * i, (DWORD)dwAt);
    // Growing the vector fills the new bytes with 0, which is what the serialized form expects
    // where hardware data would stand. References into v taken before this line would dangle.
    v.resize(dwAt + CEL_HEADSIZE + c.tControl.size() + CEL_SPARE + c.tData.size());
    const DWORD dwData = (DWORD)(dwAt + CEL_HEADSIZE + c.tControl.size() + CEL_SPARE);
    // The serialized form gives an offset even to a cel without data: the cel at 83 gets 83 + 32 +
    // 1 + 3 = 119, which is also where the next cel starts. The plain form stores 0 there.
    const DWORD dwHardware = bAsSerialized ? dwData : (c.tData.empty() ? 0 : dwData);
    const DWORD dwCel[8] = {c.dwFlags, c.w, c.h, (DWORD)c.x, (DWORD)c.y, (DWORD)c.tData.size(), dwHardware,
                            (DWORD)c.tControl.size()};
    std::memcpy(&v[dwAt], dwCel, sizeof dwCel);
    std::memcpy(&v[dwAt + CEL_HEADSIZE], c.tControl.data(), c.tControl.size());
    std::memcpy(&v[dwAt + CEL_HEADSIZE + c.tControl.size()], c.tSpare.data(), CEL_SPARE);
    if (!bAsSerialized && !c.tData.empty()) std::memcpy(&v[dwData], c.tData.data(), c.tData.size());
  }
  return v;
}

// Copies the bytes into a pool block that the caller owns. A copy is needed because normalizing
// works in place, and the pool is needed because CelFileFree and CelFileFreeSerialized release the
// file.
CELFILE *sToBlock(const BYTES &v) {
  void *p = KoAlloc((DWORD)v.size(), __FILE__, __LINE__, 0);
  std::memcpy(p, v.data(), v.size());
  return static_cast<CELFILE *>(p);
}

BYTES sBytesOf(const void *p, size_t n) { return BYTES(static_cast<const BYTE *>(p), static_cast<const BYTE *>(p) + n); }

BYTES sControl(const CEL *pCel) {
  // Cels in a stored file follow each other without padding, for instance at offset 83, so the
  // size is read bytewise instead of through the member, which could be a misaligned access.
  const DWORD dwSize = KoReadLE32(reinterpret_cast<const BYTE *>(pCel) + offsetof(CEL, dwControlSize));
  return sBytesOf(reinterpret_cast<const BYTE *>(pCel) + CEL_HEADSIZE, dwSize);
}

// Built files need this call because CelFileFree leaves them untouched, as the Free test below
// shows.
void sFreeBuilt(CELFILE *pFile) { CelFileFreeBuilt(pFile); }

// A built file of dwDirections x dwCels from (width, height, pixel bytes)
// images in slot order, made by hand.
CELFILE *sBuiltByHand(DWORD dwFlags, DWORD dwDirections, DWORD dwCels, DWORD dwKey,
                      const std::vector<std::tuple<DWORD, DWORD, BYTES>> &tCels) {
  // A built file is one block for the head and its pointer slots plus one block per cel, unlike a
  // stored file, which is a single block. tCels must have dwDirections * dwCels entries, or some
  // slots stay unset.
  CELFILE *pFile = static_cast<CELFILE *>(KoAlloc((DWORD)CelFileBuiltHeadSize(dwDirections * dwCels), __FILE__,
                                                  __LINE__, 0));
  *pFile = CELFILE{6, dwFlags, 0, dwKey, dwDirections, dwCels};
  for (size_t i = 0; i < tCels.size(); ++i) {
    const auto &[w, h, px] = tCels[i];
    CEL *pCel = static_cast<CEL *>(KoAlloc((DWORD)(CEL_HEADSIZE + px.size() + CEL_SPARE), __FILE__, __LINE__, 0));
    *pCel = CEL{0, w, h, (int32_t)i, 0, 0, 0, (DWORD)px.size()};
    // The bytes go in as given: raw three-byte pixels for a CELFILE_24BIT file, run-length control
    // data otherwise. The horizontal offset of each cel is its slot number.
    std::memcpy(pCel->bControlData, px.data(), px.size());
    std::memset(pCel->bControlData + px.size(), 0, CEL_SPARE);
    CelFilePointerSlots(pFile)[i] = pCel;
  }
  return pFile;
}

TEST(Transform, SerializingANormalizedFileGivesTheStoredFileWithDataOffsets) {
  // 0x100 stands in for a flag the cel code has no use for here; it must come through both
  // normalizing and serializing.
  const BYTES tStored = sStoredBytes(CELFILE_SERIALIZED | 0x100, false);
  CELFILE *pFile = sToBlock(tStored), *pOut = nullptr;
  CelFileNormalize(pFile, &pOut, __FILE__, __LINE__, -1, nullptr);
  ASSERT_EQ(pOut, pFile);
  EXPECT_EQ(pFile->dwFlags, CELFILE_SERIALIZED | CELFILE_NORMALIZED | 0x100);
  CELFILE *pSerialized;
  DWORD dwSize = 0;
  EXPECT_EQ(CelFileSerialize(pFile, &pSerialized, &dwSize), 1);
  // CELFILE_NORMALIZED must be gone from the output, and the four data bytes of cel 2 come out as
  // 0 because its record points at no data yet.
  EXPECT_EQ(sBytesOf(pSerialized, dwSize), sStoredBytes(CELFILE_SERIALIZED | 0x100, true));
  CelFileFreeSerialized(pSerialized);

  // A record that points at data: its bytes are written after the spare bytes.
  BYTE bData[4] = {0x11, 0x22, 0x33, 0x44};
  // Slot 2 is the one cel with a nonzero dwDataSize, so it is the one whose data can appear in the
  // output.
  static_cast<CELHARDWARE *>(CelGetHardwareData(CelFileGetSlot(pFile, 2)))->pHardwareData = bData;
  ASSERT_EQ(CelFileSerialize(pFile, &pSerialized, &dwSize), 1);
  BYTES tExpected = sStoredBytes(CELFILE_SERIALIZED | 0x100, true);
  // The offset is read back from the output, 119 + 32 + 3 + 3 = 157, and the four bytes are
  // patched into the expected image there.
  const DWORD dwData = CelAt(pSerialized, 2).ptHardwareCelData;
  std::memcpy(&tExpected[dwData], bData, 4);
  EXPECT_EQ(sBytesOf(pSerialized, dwSize), tExpected);
  CelFileFreeSerialized(pSerialized);
  CelFileFree(pFile);
  CelCheckHardwareMemory();
}

TEST(Transform, SerializeThenNormalizeKeepsEveryHeadFieldAndControlByte) {
  const DWORD h = CelCompressCreate(0, 4, nullptr, FALSE);
  for (DWORD i = 0; i < 12; ++i) {
    BYTE px[20];
    // Every fourth pixel is 0 and the pattern shifts by one with each image, so the lines mix
    // skips and literals and begin differently. The other values stay between 1 and 96.
    for (DWORD j = 0; j < 20; ++j) px[j] = (BYTE)((i + j) % 4 ? i * 7 + j : 0);
    // Horizontal offsets run from -6 to 5 to cover negative values, and the flag alternates so
    // that both line orders are packed.
    CelCompressAddImage(h, px, 5, 4, 5, (int32_t)i - 6, 3 * (int32_t)i, i & 1);
  }
  CELFILE *pBuilt;
  ASSERT_EQ(CelCompressCreateCelFile(h, &pBuilt), 0u);
  CelCompressDestroy(h);
  CELFILE *pStored, *pNormalized = nullptr;
  DWORD dwSize;
  ASSERT_EQ(CelFileSerialize(pBuilt, &pStored, &dwSize), 1);
  EXPECT_EQ(pStored->dwFlags, CELFILE_SERIALIZED);
  // A version other than -1 must equal the file's own, so 6 is accepted here; -1 in the other
  // calls asks for no particular version.
  CelFileNormalize(pStored, &pNormalized, __FILE__, __LINE__, 6, "round.trip");
  ASSERT_EQ(pNormalized, pStored);
  EXPECT_EQ(std::memcmp(pBuilt, pStored, 4), 0);  // version
  // Bytes 8 to 23 are the format, the transparent colour and the two counts. The flags at byte 4
  // are left out because they differ by now.
  EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE *>(pBuilt) + 8, reinterpret_cast<BYTE *>(pStored) + 8, 16), 0);
  for (DWORD i = 0; i < 12; ++i) {
    const CEL *a = CelFilePointerSlots(pBuilt)[i];
    const CEL tB = CelAt(pStored, i), *b = &tB;
    EXPECT_EQ(a->dwFlags, b->dwFlags);
    EXPECT_EQ(a->dwWidth, b->dwWidth);
    EXPECT_EQ(a->dwHeight, b->dwHeight);
    EXPECT_EQ(a->nOffsetX, b->nOffsetX);
    EXPECT_EQ(a->nOffsetY, b->nOffsetY);
    EXPECT_EQ(a->dwDataSize, b->dwDataSize);
    EXPECT_EQ(sControl(a), sControl(CelFileGetSlot(pStored, i)));
    // Normalizing gives each cel a hardware record, even these, whose dwDataSize is 0.
    EXPECT_NE(CelGetHardwareData(CelFileGetSlot(pStored, i)), nullptr);
  }
  // Normalizing again changes nothing and leaves the out-argument alone.
  const BYTES tBefore = sBytesOf(pStored, dwSize);
  // A marker address that is only compared and must not be dereferenced.
  CELFILE *pUntouched = reinterpret_cast<CELFILE *>(0x1);
  CelFileNormalize(pStored, &pUntouched, __FILE__, __LINE__, -1, nullptr);
  EXPECT_EQ(pUntouched, reinterpret_cast<CELFILE *>(0x1));
  EXPECT_EQ(sBytesOf(pStored, dwSize), tBefore);
  CelFileFree(pStored);
  sFreeBuilt(pBuilt);
  CelCheckHardwareMemory();
}

TEST(Transform, Version5FileConvertsToTheExpectedVersion6Bytes) {
  // Version 5: one direction, two cels; the second has 3 bytes of hardware data.
  BYTES tOld(148, 0xCC);
  const DWORD dwHead[6] = {5, 0x1 | 0x4, 0xAAAA, 0xBBBB, 1, 2};
  std::memcpy(tOld.data(), dwHead, sizeof dwHead);
  Put32(tOld, 52, 60);
  Put32(tOld, 56, 104);
  // The version 5 cel head has ten fields, 40 bytes, against 32 in version 6. The 0xDEAD and
  // 0xBEEF fields have no counterpart in the new head, so neither may show up in the result.
  const DWORD dwCelA[10] = {0xDEAD, 0, 0xBEEF, 2, 1, (DWORD)-3, 4, 0, 0, 4};
  std::memcpy(&tOld[60], dwCelA, sizeof dwCelA);
  const BYTE bCtlA[4] = {0x02, 9, 10, 0x80};
  std::memcpy(&tOld[100], bCtlA, 4);
  const DWORD dwCelB[10] = {0xDEAD, 1, 0xBEEF, 1, 1, 5, (DWORD)-6, 3, 145, 1};
  std::memcpy(&tOld[104], dwCelB, sizeof dwCelB);
  tOld[144] = 0x80;
  tOld[145] = 0xD1;
  tOld[146] = 0xD2;
  tOld[147] = 0xD3;

  // Version 6: header, slots 32 and 71; 35 + 4 bytes, then 35 + 1 + 3 bytes.
  BYTES tNew(110, 0);
  const DWORD dwNewHead[8] = {6, CELFILE_SERIALIZED | CELFILE_24BIT, 0, 0, 1, 2, 32, 71};
  std::memcpy(tNew.data(), dwNewHead, sizeof dwNewHead);
  const DWORD dwNewA[8] = {0, 2, 1, (DWORD)-3, 4, 0, 0, 4};
  std::memcpy(&tNew[32], dwNewA, sizeof dwNewA);
  std::memcpy(&tNew[64], bCtlA, 4);
  // The data offset has to be recomputed, not copied: 145 in the old file becomes 71 + 32 + 1 + 3
  // = 107.
  const DWORD dwNewB[8] = {1, 1, 1, 5, (DWORD)-6, 3, 107, 1};
  std::memcpy(&tNew[71], dwNewB, sizeof dwNewB);
  tNew[103] = 0x80;
  tNew[107] = 0xD1;
  tNew[108] = 0xD2;
  tNew[109] = 0xD3;

  CELFILE *pOld = sToBlock(tOld), *pNew = nullptr;
  DWORD dwSize = 0;
  CelFileConvertOldToNew(pOld, &pNew, &dwSize);
  ASSERT_EQ(dwSize, 110u);
  EXPECT_EQ(sBytesOf(pNew, dwSize), tNew);
  // The old file keeps its offsets; only its flag 0x2 is set.
  BYTES tOldAfter = tOld;
  Put32(tOldAfter, 4, 0x1 | 0x2 | 0x4);
  EXPECT_EQ(sBytesOf(pOld, tOld.size()), tOldAfter);
  // The conversion made a second block, so the old file is still the caller's and both are
  // released.
  CelFileFreeSerialized(pOld);
  CelFileFreeSerialized(pNew);
}

int sgnQuantizeCalls = 0;
bool sgfQuantizedKey = false;
// Results lie between 1 and 255, so a 0 in the converted cel can only mean a transparent pixel.
// The key itself would give 1, since 255 + 7 * 255 is a multiple of 255; quantizing it by mistake
// would therefore change the output too.
BYTE sQuantize(BYTE b0, BYTE b1, BYTE b2) {
  ++sgnQuantizeCalls;
  if (b0 == 0xFF && b1 == 0x00 && b2 == 0xFF) sgfQuantizedKey = true;
  return (BYTE)(1 + (b0 + 3 * b1 + 7 * b2) % 255);
}

TEST(Transform, Convert24To8GivesCanonicalCelsAndSkipsTheQuantizerOnTheKey) {
  const DWORD dwKey = 0x00FF00FF;
  const DWORD h = CelCompressCreate(0, 1, &dwKey, TRUE);
  std::vector<BYTES> tImages;
  int nOpaque = 0;
  for (DWORD i = 0; i < 3; ++i) {
    const DWORD w = 130 + i, hgt = 3;
    BYTES px((size_t)w * hgt * 3);
    for (DWORD p = 0; p < w * hgt; ++p) {
      // Key pixels come in runs of 5 + i out of every 15 + 3 * i, and the last four columns are
      // key, so each line ends in transparency that the packed form has to treat as the reference
      // encoder does.
      const bool bKey = (p / (5 + i)) % 3 == 0 || (p % w) >= w - 4;
      px[3 * p + 0] = bKey ? 0xFF : (BYTE)(p * 7);
      px[3 * p + 1] = bKey ? 0x00 : (BYTE)(i + p);
      // p stays below 396, so this byte is at most 197 and no opaque pixel can equal the key. That
      // keeps nOpaque exact.
      px[3 * p + 2] = bKey ? 0xFF : (BYTE)(p >> 1);
      nOpaque += !bKey;
    }
    CelCompressAddImage(h, px.data(), w * 3, hgt, w, (int32_t)i, 1, i & 1);
    tImages.push_back(px);
  }
  CELFILE *p24, *p8 = nullptr;
  ASSERT_EQ(CelCompressCreateCelFile(h, &p24), 0u);
  CelCompressDestroy(h);
  // An extra flag on the source: the result must keep it while losing CELFILE_24BIT, hence the
  // plain 0x100 expected below.
  p24->dwFlags |= 0x100;
  sgnQuantizeCalls = 0;
  // Only the low three bytes of the transparent colour count.
  EXPECT_EQ(CelFileConvert24To8(p24, &p8, sQuantize, 0x77FF00FF), 1);
  EXPECT_FALSE(sgfQuantizedKey);
  EXPECT_EQ(sgnQuantizeCalls, nOpaque);
  EXPECT_EQ(p8->dwVersion, 6u);
  EXPECT_EQ(p8->dwFlags, 0x100u);
  EXPECT_EQ(p8->format, 0u);
  EXPECT_EQ(p8->dwNumDirections, 1u);
  EXPECT_EQ(p8->dwCelsPerDirection, 3u);
  for (DWORD i = 0; i < 3; ++i) {
    const CEL *pCel = CelFilePointerSlots(p8)[i];
    const DWORD w = 130 + i;
    BYTES t8((size_t)w * 3);
    for (size_t p = 0; p < t8.size(); ++p) {
      const BYTE *c = &tImages[i][3 * p];
      t8[p] = (c[0] == 0xFF && c[1] == 0 && c[2] == 0xFF) ? 0 : (BYTE)(1 + (c[0] + 3 * c[1] + 7 * c[2]) % 255);
    }
    EXPECT_EQ(pCel->dwFlags, i & 1);
    EXPECT_EQ(pCel->dwWidth, w);
    EXPECT_EQ(pCel->nOffsetX, (int32_t)i);
    EXPECT_EQ(pCel->dwDataSize, 0u);
    EXPECT_EQ(pCel->ptHardwareCelData, 0u);
    EXPECT_EQ(sControl(pCel), sReferenceEncode(t8.data(), w, 3, i & 1)) << "cel " << i;
  }
  sFreeBuilt(p8);
  sFreeBuilt(p24);
}

// The visitor is handed nothing but the colour, so what it saw is gathered at file scope and must
// be cleared before each walk.
std::vector<DWORD> sgtVisited;
void sVisit(DWORD dwColor) { sgtVisited.push_back(dwColor); }

TEST(Transform, IteratePixelsSkipsTheKeyWhateverItsTopByte) {
  CELFILE *pFile = sBuiltByHand(CELFILE_24BIT, 2, 2, 0xABFF00FF,
                                {{2, 1, {0xFF, 0x00, 0xFF, 0xFE, 0x00, 0xFF}},
                                 {1, 1, {0x00, 0x00, 0x00}},
                                 {1, 2, {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF}},
                                 {2, 1, {0x01, 0x02, 0x03, 0xFF, 0x01, 0xFF}}});
  sgtVisited.clear();
  CelFileIteratePixels(pFile, sVisit);
  // Colours arrive in slot order with the first stored byte lowest: FE 00 FF gives 0xFF00FE. The
  // third cel is all key and adds nothing, while 0xFF01FF differs from the key in its middle byte
  // alone and is reported.
  EXPECT_EQ(sgtVisited, (std::vector<DWORD>{0xFF00FE, 0x000000, 0x030201, 0xFF01FF}));
  sFreeBuilt(pFile);
}

TEST(Transform, TransformRemapsTheLiteralBytesOfEveryCel) {
  BYTE bTable[256];
  // Maps 5 to 251 and 0 to 0. Count bytes would change as well, 0x02 to 0xFE and 0x81 to 0x7F, so
  // a remap that touched them would show.
  for (int i = 0; i < 256; ++i) bTable[i] = i ? (BYTE)(256 - i) : 0;
  const std::vector<CELSPEC> &tSpecs = sSpecs();
  std::vector<std::tuple<DWORD, DWORD, BYTES>> tCels;
  for (const CELSPEC &c : tSpecs) tCels.emplace_back(c.w, c.h, c.tControl);
  CELFILE *pFile = sBuiltByHand(0, 2, 2, 0, tCels);
  CelFileTransform(pFile, bTable);
  // Literal runs remapped; skip runs and line ends kept.
  const std::vector<BYTES> tExpected = {{0x02, 251, 250, 0x80, 0x81, 0x01, 249, 0x80},
                                        {0x80},
                                        {0x01, 253, 0x80},
                                        {0x02, 247, 246, 0x80, 0x81, 0x01, 245, 0x80}};
  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(sControl(CelFilePointerSlots(pFile)[i]), tExpected[i]);
  sFreeBuilt(pFile);
}

TEST(Transform, FreeReleasesStoredAndNormalizedFilesButNoBuiltFile) {
  CelFileFree(sToBlock(sStoredBytes(CELFILE_SERIALIZED, false)));  // first use makes the kept leak records
  CELFILE *pOut;
  CELFILE *pWarm = sToBlock(sStoredBytes(CELFILE_SERIALIZED, false));
  CelFileNormalize(pWarm, &pOut, __FILE__, __LINE__, -1, nullptr);
  CelFileFree(pWarm);

  // Taken after the two warm-up rounds, so blocks that stay allocated from first use are already
  // in the baseline.
  const uint64_t qwBytes = KoPoolGetAllocated(nullptr), qwBlocks = KoPoolGetBlockCount(nullptr);
  CELFILE *pBuilt = sBuiltByHand(0, 1, 2, 0, {{1, 1, {0x80}}, {1, 1, {0x01, 0x05, 0x80}}});
  const uint64_t qwBuiltBytes = KoPoolGetAllocated(nullptr), qwBuiltBlocks = KoPoolGetBlockCount(nullptr);
  // Must do nothing: the totals stay equal and the cel's bytes can still be read afterwards, so
  // sFreeBuilt has to do the real release.
  CelFileFree(pBuilt);
  EXPECT_EQ(KoPoolGetAllocated(nullptr), qwBuiltBytes);
  EXPECT_EQ(KoPoolGetBlockCount(nullptr), qwBuiltBlocks);
  EXPECT_EQ(CelFilePointerSlots(pBuilt)[1]->bControlData[1], 0x05);
  sFreeBuilt(pBuilt);

  CelFileFree(sToBlock(sStoredBytes(CELFILE_SERIALIZED, false)));
  CELFILE *pNormalized = sToBlock(sStoredBytes(CELFILE_SERIALIZED, false));
  CelFileNormalize(pNormalized, &pOut, __FILE__, __LINE__, -1, nullptr);
  EXPECT_EQ(KoPoolGetBlockCount(nullptr), qwBlocks + 2);  // the file and its record block
  CelFileFree(pNormalized);
  EXPECT_EQ(KoPoolGetAllocated(nullptr), qwBytes);
  EXPECT_EQ(KoPoolGetBlockCount(nullptr), qwBlocks);
  CelCheckHardwareMemory();
}

TEST(Transform, ViolatedPreconditionsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Static, because the case lambdas capture nothing and could not reach ordinary locals.
  static CELFILE *pOut;
  static DWORD dwSize;
  const celtest::STOPCASE tCases[] = {
      {[] { CelFileNormalize(nullptr, &pOut, "x", 1, -1, nullptr); }, "pFile != NULL"},
      {[] { CelFileNormalize(sToBlock(sStoredBytes(0, false)), &pOut, "x", 1, -1, nullptr); },
       "pFile->dwFlags & CELFILE_SERIALIZED"},
      {[] { CelFileNormalize(sToBlock(sStoredBytes(CELFILE_SERIALIZED, false)), &pOut, "x", 1, 5, nullptr); },
       "pFile->dwVersion == (DWORD)nSpecVersion"},
      {[] {
         CELFILE *p = sToBlock(sStoredBytes(CELFILE_SERIALIZED, false));
         // Passing -1 gets the file past the requested-version check, leaving the check against
         // CELFILE_VERSION to stop it.
         p->dwVersion = 5;
         CelFileNormalize(p, &pOut, "x", 1, -1, nullptr);
       },
       "pFile->dwVersion == CELFILE_VERSION"},
      {[] { CelFileConvertOldToNew(sToBlock(sStoredBytes(CELFILE_SERIALIZED, false)), &pOut, &dwSize); },
       "pOldFile->dwVersion == ( CELFILE_VERSION - 1 )"},
      {[] {
         CELFILE *p = sToBlock(sStoredBytes(0, false));
         // The version is made right for the conversion so that the missing CELFILE_SERIALIZED
         // flag is the one condition broken.
         p->dwVersion = 5;
         CelFileConvertOldToNew(p, &pOut, &dwSize);
       },
       "pOldFile->dwFlags & CELFILE_SERIALIZED"},
      {[] { CelFileConvert24To8(sBuiltByHand(0, 1, 1, 0, {{1, 1, {0x80}}}), &pOut, sQuantize, 0); },
       "pFile->dwFlags & CELFILE_24BIT"},
      {[] { CelFileIteratePixels(sBuiltByHand(0, 1, 1, 0, {{1, 1, {0x80}}}), sVisit); },
       "pFile->dwFlags & CELFILE_24BIT"},
      {[] { CelFileSerialize(sToBlock(sStoredBytes(CELFILE_SERIALIZED, false)), &pOut, &dwSize); },
       "CelFileIsBuilt(pFile) || (pFile->dwFlags & CELFILE_NORMALIZED)"},
      {[] { CelFileFree(nullptr); }, "pCelFile"},
      {[] { CelFileTransform(nullptr, nullptr); }, "pCelFile"},
      {[] { CelFileFreeSerialized(nullptr); }, "pSerializedFile"},
      {[] { CelFileHalve(nullptr, 0); }, "hFile"},
  };
  celtest::ExpectAllStop(tCases);
}

}  // namespace
