// The decoder on directions built bit by bit: the worked examples, colour
// lists (steps, raw colours, change masks, list ends), index bits, repeats,
// empty cells, the limits of the work areas and the exact-length rule.
#include <gtest/gtest.h>

#include <sys/resource.h>


#include "codec/Codec.h"
#include "codec/CodecInternal.h"
#include "codec/CodecWrite.h"
#include "codec/CodecTestUtil.h"

using namespace codectest;

namespace {

// Decodes directions first .. first + count - 1 of a .kcc image from an
// exactly sized copy of their bytes.
Decoded DecodeKcc(const Bytes &f, int nFirst = 0, int nCount = -1) {
  KCCSPRITE tCel{};
  const DWORD dwDirs = f[2];
  tCel.tHeader.dwNumDirections = dwDirs;
  tCel.tHeader.dwCelsPerDirection = Rd32(&f[3]);
  for (DWORD d = 0; d < dwDirs; ++d) tCel.dwOffsets[d] = Rd32(&f[15 + 4 * d]);
  tCel.dwOffsets[dwDirs] = (DWORD)f.size();
  if (nCount < 0) nCount = (int)dwDirs - nFirst;
  const size_t nFrom = (DWORD)nFirst < dwDirs ? tCel.dwOffsets[nFirst] : f.size();
  const size_t nTo = (DWORD)(nFirst + nCount) <= dwDirs ? tCel.dwOffsets[nFirst + nCount] : f.size();
  return DecodeBlock(f, nFrom, nTo, &tCel, nFirst, nCount, "test.kcc");
}

// One cell w x h at the origin, bottom-up; the caller adds colours and streams.
TDir OneCell(uint32_t w, uint32_t h, uint32_t coded) {
  TDir d;
  d.decodedSize = 35 + coded;
  d.codes = {0, 5, 5, 0, 5, 0, 9};
  d.cells.push_back(TCell{.w = w, .h = h, .y = (int32_t)h, .coded = coded});
  return d;
}

TEST(CodecDecode, WorkedExampleOfOnePixelIs44BytesAndDecodesToOneRecord) {
  const Bytes dir = OnePixel().build();
  Bytes expect = {0x26, 0, 0, 0, 0x40, 0x04, 0x00, 0xCC, 0x03, 0, 0, 0x40};
  expect.resize(44, 0);
  ASSERT_EQ(dir, expect);  // 349 bits: the builder lays the fields out as the format says

  const Decoded r = DecodeKcc(MakeKcc({dir}, 1));
  ASSERT_TRUE(r.fOk);
  EXPECT_EQ(r.dwSize, 38u);
  ASSERT_EQ(r.vDirs[0].size(), 1u);
  const TCel &c = r.vDirs[0][0];
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.w, 1u);
  EXPECT_EQ(c.h, 1u);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.control, (Bytes{0x01, 0x05, 0x80}));
}

TEST(CodecDecode, ColourStepsAndListEnds) {
  {  // steps 15, 15, 3 give code 33; then 0 ends the list: entry 33 0 0 0, 1 index bit
    TDir d = OneCell(1, 1, 3);
    for (int v = 100; v < 140; ++v) d.presence[v] = true;
    for (int s : {15, 15, 3, 0}) d.steps.put((uint32_t)s, 4);
    d.pixels.put(0, 1);
    const Decoded r = DecodeKcc(MakeKcc({d.build()}, 1));
    ASSERT_TRUE(r.fOk);
    EXPECT_EQ(r.vDirs[0][0].control, (Bytes{0x01, 133, 0x80}));
  }
  {  // long runs of 15: n steps of 15 then a last step add 15 n + last, modulo 256;
     // a step of 0 then ends the list (entry c 0 0 0), and the pixels 0 1 follow
    struct {
      int nFifteens, nLast, nCode;
    } const aCase[] = {{13, 1, 196}, {14, 2, 212}, {16, 14, 254}, {18, 3, 17}, {28, 0, 164}, {41, 9, 112}};
    for (const auto &k : aCase) {
      TDir d = OneCell(2, 1, 4);
      for (int v = 1; v < 256; ++v) d.presence[v] = true;  // code c is colour c + 1
      for (int i = 0; i < k.nFifteens; ++i) d.steps.put(15, 4);
      d.steps.put((uint32_t)k.nLast, 4);
      d.steps.put(0, 4);
      d.pixels.put(0, 1);
      d.pixels.put(1, 1);
      const Decoded r = DecodeKcc(MakeKcc({d.build()}, 1));
      ASSERT_TRUE(r.fOk) << k.nFifteens;
      EXPECT_EQ(r.vDirs[0][0].control, (Bytes{0x02, (BYTE)(k.nCode + 1), 1, 0x80})) << k.nFifteens;
    }
  }
  {  // codes 3 and 0: steps 3, 0; entry 3 0 0 0; index 0 is code 3, index 1 code 0
    TDir d = OneCell(2, 1, 4);
    for (int v : {10, 20, 30, 40}) d.presence[v] = true;
    for (int s : {3, 0}) d.steps.put((uint32_t)s, 4);
    d.pixels.put(0, 1);
    d.pixels.put(1, 1);
    const Decoded r = DecodeKcc(MakeKcc({d.build()}, 1));
    ASSERT_TRUE(r.fOk);
    EXPECT_EQ(r.vDirs[0][0].control, (Bytes{0x02, 40, 10, 0x80}));
  }
  {  // codes 2, 7, then 7 again: slot 0 = 7, slot 1 = 2, slots 2 and 3 = 0; 2 index bits
    TDir d = OneCell(2, 2, 8);
    for (int v = 20; v < 36; ++v) d.presence[v] = true;  // code k is colour 20 + k
    for (int s : {2, 5, 0}) d.steps.put((uint32_t)s, 4);
    for (int i : {0, 1, 2, 3}) d.pixels.put((uint32_t)i, 2);
    const Decoded r = DecodeKcc(MakeKcc({d.build()}, 1));
    ASSERT_TRUE(r.fOk);
    // Top row 27 22, bottom row 20 20; bottom row first.
    EXPECT_EQ(r.vDirs[0][0].control, (Bytes{0x02, 20, 20, 0x80, 0x02, 27, 22, 0x80}));
  }
}

// Eight 2 x 2 frames at one place: change masks, raw colours, list ends with
// kept slots, and 0, 1 or 2 index bits as the entry says.
TEST(CodecDecode, ChangeMasksRawColoursAndIndexBits) {
  TDir d;
  d.codes = {0, 2, 2, 0, 3, 0, 4};
  d.cflags = 1;  // raw flags and raw colours present
  for (int v = 0; v < 16; ++v) d.presence[v] = true;  // code k is colour k
  const Bytes vPix[8] = {
      {9, 4, 0, 0},  // F0 no predecessor: steps 4 5 0 -> 9 4 0 0, 2 bits
      {4, 9, 9, 4},  // F1 mask C: steps 4 0 -> 9 4 4 0, 1 bit
      {9, 9, 4, 4},  // F2 mask 8, raw 4 -> 9 4 4 4, 1 bit
      {4, 4, 4, 9},  // F3 mask 0: keeps 9 4 4 4, no raw flag, 1 bit
      {9, 5, 4, 4},  // F4 mask 2: step 5 -> 9 5 4 4, 2 bits
      {5, 5, 5, 5},  // F5 mask 1: step 5 -> 5 5 4 4, 0 bits
      {5, 5, 5, 5},  // F6 mask C: steps 5 0 -> 5 5 5 0, 0 bits
      {5, 5, 5, 5},  // F7 mask 8: step 5 -> 5 5 5 5, 0 bits
  };
  uint32_t dwDecoded = 0;
  for (const Bytes &px : vPix) {
    TCel c = MakeCel(px, 2, 2, 0, 2);
    d.cells.push_back(TCell{.w = 2, .h = 2, .y = 2, .coded = (uint32_t)c.control.size()});
    dwDecoded += 35 + (uint32_t)c.control.size();
  }
  d.decodedSize = dwDecoded;
  for (int m : {0xC, 0x8, 0x0, 0x2, 0x1, 0xC, 0x8}) d.change.put((uint32_t)m, 4);
  for (int f : {0, 0, 1, 0, 0, 0, 0}) d.rawFlags.put((uint32_t)f, 1);  // F0..F2, F4..F7
  d.rawColors.put(4, 8);
  for (int s : {4, 5, 0, /*F1*/ 4, 0, /*F4*/ 5, /*F5*/ 5, /*F6*/ 5, 0, /*F7*/ 5}) d.steps.put((uint32_t)s, 4);
  for (int i : {0, 1, 2, 3}) d.pixels.put((uint32_t)i, 2);  // F0
  for (int i : {1, 0, 0, 1}) d.pixels.put((uint32_t)i, 1);  // F1
  for (int i : {0, 0, 1, 1}) d.pixels.put((uint32_t)i, 1);  // F2
  for (int i : {1, 1, 1, 0}) d.pixels.put((uint32_t)i, 1);  // F3
  for (int i : {0, 1, 2, 3}) d.pixels.put((uint32_t)i, 2);  // F4

  const Decoded r = DecodeKcc(MakeKcc({d.build()}, 8));
  ASSERT_TRUE(r.fOk);
  ASSERT_EQ(r.vDirs[0].size(), 8u);
  for (int f = 0; f < 8; ++f) EXPECT_EQ(r.vDirs[0][f].control, MakeCel(vPix[f], 2, 2, 0, 2).control) << "frame " << f;
}

// Repeats: same size and place keeps the image; another size is transparent;
// same size elsewhere copies. Empty cells keep their place among the records.
TEST(CodecDecode, RepeatedBlocksAndEmptyCells) {
  TDir d;
  d.codes = {0, 3, 3, 3, 3, 0, 4};
  d.cflags = 2;
  for (int v = 0; v < 16; ++v) d.presence[v] = true;
  const TCel aCel[7] = {
      MakeCel({3, 0, 0, 3}, 2, 2, 0, 2),              // F0 coded: steps 3 0 -> 3 0 0 0
      MakeCel({3, 0, 0, 3}, 2, 2, 0, 2),              // F1 repeat, same size and place
      MakeCel({}, 0, 0, 0, 0),                        // empty
      MakeCel({0, 0, 0, 0, 0, 0}, 3, 2, 0, 2),        // F3 repeat of a 2 x 2: transparent
      MakeCel({7, 4, 0, 4, 7, 0}, 3, 2, 0, 2),        // F4 coded: steps 4 3 0 -> 7 4 0 0
      MakeCel({}, 0, 2, 0, 2),                        // 0 pixels wide, 2 rows
      MakeCel({7, 4, 0, 4, 7, 0}, 3, 2, 1, 2),        // F6 repeat, moved right: copied
  };
  uint32_t dwDecoded = 0;
  for (const TCel &c : aCel) {
    d.cells.push_back(TCell{.w = c.w, .h = c.h, .x = c.x, .y = c.y, .coded = (uint32_t)c.control.size()});
    dwDecoded += 35 + (uint32_t)c.control.size();
  }
  d.decodedSize = dwDecoded;
  for (int b : {1, 1, 0, 1}) d.repeat.put((uint32_t)b, 1);  // F1, F3, F4, F6
  d.change.put(0xF, 4);                                      // F4
  for (int s : {3, 0, 4, 3, 0}) d.steps.put((uint32_t)s, 4);
  for (int i : {0, 1, 1, 0}) d.pixels.put((uint32_t)i, 1);        // F0
  for (int i : {0, 1, 2, 1, 0, 2}) d.pixels.put((uint32_t)i, 2);  // F4

  const Decoded r = DecodeKcc(MakeKcc({d.build()}, 7));
  ASSERT_TRUE(r.fOk);
  EXPECT_EQ(r.dwSize, dwDecoded);
  std::string sWhy;
  EXPECT_TRUE(SameCels(r.vDirs[0], std::vector<TCel>(aCel, aCel + 7), &sWhy)) << sWhy;
  EXPECT_EQ(r.vDirs[0][5].control, (Bytes{0x80, 0x80}));
}

TEST(CodecDecode, BlockCuttingWidths) {
  auto cut = [](int nColumn, int nWidth) {
    std::vector<int> v;
    for (int x = 0; x < nWidth; x += v.back()) v.push_back(CodecBlockPiece(nColumn & 3, nWidth, x));
    return v;
  };
  EXPECT_EQ(cut(0, 6), (std::vector<int>{4, 2}));
  EXPECT_EQ(cut(0, 9), (std::vector<int>{4, 5}));
  EXPECT_EQ(cut(0, 5), (std::vector<int>{5}));
  EXPECT_EQ(cut(3, 3), (std::vector<int>{1, 2}));
  EXPECT_EQ(cut(3, 2), (std::vector<int>{2}));
  EXPECT_EQ(cut(1, 13), (std::vector<int>{3, 4, 4, 2}));
  // The block count that bounds the colour entries matches the walk.
  for (int nPhase = 0; nPhase < 4; ++nPhase)
    for (int n = 0; n < 60; ++n) EXPECT_EQ(CodecBlockPieces(nPhase, n), (int64_t)cut(nPhase, n).size()) << n;
}

TEST(CodecDecode, DirectionsOfABlockAndTheirOffsets) {
  TDir a = OnePixel(), b = OnePixel();
  b.presence[5] = false;
  b.presence[77] = true;
  const Bytes f = MakeKcc({a.build(), b.build(), a.build()}, 1);
  const Decoded r = DecodeKcc(f, 0, 3);
  ASSERT_TRUE(r.fOk);
  EXPECT_EQ(r.dwSize, 3u * 38u);
  EXPECT_EQ(r.tBlock.nOffsets[0], 0);
  EXPECT_EQ(r.tBlock.nOffsets[1], 38);
  EXPECT_EQ(r.tBlock.nOffsets[2], 76);
  EXPECT_EQ(r.vDirs[1][0].control, (Bytes{0x01, 77, 0x80}));
  const Decoded r1 = DecodeKcc(f, 1, 1);
  ASSERT_TRUE(r1.fOk);
  EXPECT_EQ(r1.tBlock.nOffsets[1], 0);
  EXPECT_EQ(r1.vDirs[0][0].control, (Bytes{0x01, 77, 0x80}));
}

TEST(CodecDecode, ExactLengthRuleRejectsLongerAndShorterControlData) {
  StartCapture();
  TDir d = OnePixel();
  d.cells[0].coded = 2;  // the encoding needs 3
  d.decodedSize = 37;    // so the output is exactly 37 bytes: nothing may go past it
  const Bytes f = MakeKcc({d.build()}, 1);
  EXPECT_FALSE(DecodeKcc(f).fOk);
  DWORD dwSum = 0;
  for (size_t i = 19; i < f.size(); ++i) dwSum += f[i];
  const std::vector<std::string> &v = LogLines();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].rfind("Sprite Decompression Error -- EXP: (dest != &pCel->bControlData[pCel->dwControlSize])   "
                       "VALUE: dest == ",
                       0),
            0u);
  EXPECT_NE(v[0].find("   FILE: Codec.cpp   LINE: "), std::string::npos);
  EXPECT_EQ(v[1], "Sprite Decompression Error -- File:test.kcc");
  EXPECT_EQ(v[2], "Dir:0  Cell#:0  Wid:1  Ht:1  OffX:0  OffY:0");
  EXPECT_EQ(v[3], "ControlSize:2");
  EXPECT_EQ(v[4], "Buffer -- Len:44  Checksum:" + std::to_string(dwSum));
  EXPECT_EQ(v[5], "Error decompressing sprite");

  // A transparent pixel encodes to the line end alone: 1 byte, not 3.
  StartCapture();
  TDir t = OnePixel();
  t.presence[5] = false;
  t.presence[0] = true;
  EXPECT_FALSE(DecodeKcc(MakeKcc({t.build()}, 1)).fOk);
  EXPECT_TRUE(LogHas("ControlSize:3"));
}

// A cell 0 pixels wide encodes to a line end a row. A direction image 0 pixels
// wide has no grid to bound its rows, so they are bounded as the grid bounds
// them (4 x 5625); a cell at that height longer than its codedBytes is
// measured for the report without a scratch buffer.
TEST(CodecDecode, TallEmptyCellsAreRejectedCheaply) {
  TDir d;
  d.decodedSize = 35;
  d.codes = {0, 0, 15, 0, 0, 0, 0};
  d.cells.push_back(TCell{.h = 0xFFFFFFFFu});
  rusage tBefore{}, tAfter{};
  getrusage(RUSAGE_SELF, &tBefore);
  StartCapture();
  EXPECT_FALSE(DecodeKcc(MakeKcc({d.build()}, 1)).fOk);
  EXPECT_TRUE(LogHas("Sprite Decompression Error -- FILENAME:test.kcc   EXP: (dims.height > LOCAL_MAX_ROWS)   "
                     "VALUE: dims.height == 4294967295"));
  d.cells[0].h = 22501;
  StartCapture();
  EXPECT_FALSE(DecodeKcc(MakeKcc({d.build()}, 1)).fOk);
  EXPECT_TRUE(LogHas("Sprite Decompression Error -- FILENAME:test.kcc   EXP: (dims.height > LOCAL_MAX_ROWS)"));
  d.cells[0].h = 22500;
  StartCapture();
  EXPECT_FALSE(DecodeKcc(MakeKcc({d.build()}, 1)).fOk);
  getrusage(RUSAGE_SELF, &tAfter);
  EXPECT_LT(tAfter.ru_maxrss - tBefore.ru_maxrss, 256L * 1024) << "peak resident kilobytes grew";
  EXPECT_TRUE(LogHas("ControlSize:0"));
  EXPECT_TRUE(LogHas("Dir:0  Cell#:0  Wid:0  Ht:22500  OffX:0  OffY:0"));
}

TEST(CodecDecode, DamagedValuesAreRejectedWithALogLine) {
  struct {
    const char *pszWhat;
    void (*pfnDamage)(TDir &);
    size_t nCut;  // bytes of the direction kept (0: all)
    const char *pszExp;
  } const aCase[] = {
      {"no colour present", [](TDir &d) { d.presence[5] = false; }, 0, "code >= colorCount"},
      {"records need more than decodedSize", [](TDir &d) { d.decodedSize = 37; }, 0,
       "decodedSize != records of the cells)   VALUE: dir == 0   decodedSize == 37   records == 38"},
      {"decodedSize above the records", [](TDir &d) { d.decodedSize = 50; }, 0,
       "decodedSize != records of the cells)   VALUE: dir == 0   decodedSize == 50   records == 38"},
      {"decodedSize of the largest direction", [](TDir &d) { d.decodedSize = 0xFFFFFFFFu; }, 0,
       "decodedSize != records of the cells"},
      // 1 x 1 pixel: at most a 1-byte literal code, the pixel and the line end.
      {"codedBytes past what the cell can encode to", [](TDir &d) { d.cells[0].coded = 4; d.decodedSize = 39; }, 0,
       "codedBytes > height + 2 * width * height)   VALUE: dir == 0   cell == 0   codedBytes == 4   width == 1   "
       "height == 1"},
      {"colour steps run past the data", [](TDir &d) { d.steps = Bits{}; d.steps.put(15, 4); }, 0,
       "bit cursor past the end of the data"},
      {"change mask size past the data", [](TDir &d) { d.change.put(0, 1000); }, 44,
       "bit cursor past the end of the data"},
  };
  for (const auto &c : aCase) {
    StartCapture();
    TDir d = OnePixel();
    c.pfnDamage(d);
    Bytes dir = d.build();
    if (c.nCut) dir.resize(c.nCut);
    EXPECT_FALSE(DecodeKcc(MakeKcc({dir}, 1)).fOk) << c.pszWhat;
    EXPECT_TRUE(LogHas(std::string("Sprite Decompression Error -- FILENAME:test.kcc   EXP: (") + c.pszExp))
        << c.pszWhat << ": " << (LogLines().empty() ? "" : LogLines()[0]);
  }
}

// ---- limits -------------------------------------------------------------------

// The writer's .kcc of the cels, decoded whole; the cels must come back.
void ExpectWriterRoundTrip(const std::vector<TCel> &cels, uint32_t dirs, uint32_t per) {
  const Written w = WriteLossless(MakeStoredCelFile(cels, dirs, per));
  ASSERT_EQ(w.dwResult, 0u);
  const Decoded r = DecodeKcc(w.kcc);
  ASSERT_TRUE(r.fOk);
  std::vector<TCel> all;
  for (const auto &v : r.vDirs) all.insert(all.end(), v.begin(), v.end());
  std::string sWhy;
  EXPECT_TRUE(SameCels(all, cels, &sWhy)) << sWhy;
}

Bytes Stripes(uint32_t w, uint32_t h, uint8_t a, uint8_t b) {
  Bytes px((size_t)w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) px[(size_t)y * w + x] = ((y / 6 + x / 7) & 1) ? a : b;
  return px;
}

TEST(CodecLimits, CellsPerDirection256DecodesAnd257IsRejectedWithMessage1) {
  std::vector<TCel> cels;
  for (int i = 0; i < 256; ++i) cels.push_back(MakeCel({(uint8_t)(1 + i % 200)}, 1, 1, i % 3, 1));
  ExpectWriterRoundTrip(cels, 1, 256);

  StartCapture();
  KCCSPRITE tCel{};
  tCel.tHeader.dwNumDirections = 1;
  tCel.tHeader.dwCelsPerDirection = 257;
  TBlock tBlock{};
  DWORD dwSize = 1;
  const BYTE ab[8] = {};
  EXPECT_EQ(Decompress(ab, nullptr, 8, &tCel, &tBlock, 0, 1, &dwSize, "big.kcc"), nullptr);
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_EQ(LogLines()[0].rfind("Sprite Decompression Error -- FILENAME:big.kcc   EXP: (sprite.cellsPerDirection > "
                                "LOCAL_MAX_CELLS)   VALUE: sprite.cellsPerDirection == 257   FILE: Codec.cpp   LINE: ",
                                0),
            0u);
}

// Headers only: the decoder rejects these before it reads any stream.
Bytes HeadersOnly(const std::vector<TCell> &cells) {
  TDir d;
  d.codes = {0, 11, 11, 11, 11, 0, 0};
  d.cells = cells;
  Bytes b = d.build();
  return b;
}

TEST(CodecLimits, BlocksPerFrameAtAndPastItsEdge) {
  // 300 x 300 is 75 x 75 = 5625 grid cells (and 90000 pixels, the largest image
  // the grid allows: 16 pixels a grid cell, so the 120000-pixel image limit is
  // never what rejects a direction).
  ExpectWriterRoundTrip({MakeCel(Stripes(300, 300, 3, 9), 300, 300, -150, 10)}, 1, 1);

  StartCapture();
  // 388 x 232: 97 x 58 = 5626.
  EXPECT_FALSE(DecodeKcc(MakeKcc({HeadersOnly({TCell{.w = 388, .h = 232, .y = 232}})}, 1)).fOk);
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_TRUE(LogHas("Sprite Decompression Error -- FILENAME:test.kcc   EXP: (dims.blocksPerFrame > "
                     "LOCAL_BLOCK_CACHE)   VALUE: dims.blocksPerFrame == 5626   FILE: Codec.cpp   LINE: "));
  // Empty cells count in the image too.
  StartCapture();
  EXPECT_FALSE(DecodeKcc(MakeKcc({HeadersOnly({TCell{.w = 4, .h = 4, .y = 4}, TCell{.x = 100000}})}, 2)).fOk);
  EXPECT_TRUE(LogHas("Sprite Decompression Error -- FILENAME:test.kcc   EXP: (dims.blocksPerFrame > LOCAL_BLOCK_CACHE)"));
}

TEST(CodecLimits, BlockCountAtAndPastItsEdge) {
  // 256 cells of 64 x 64, 256 blocks each: 65536.
  std::vector<TCel> cels;
  for (int i = 0; i < 256; ++i) cels.push_back(MakeCel(Stripes(64, 64, (uint8_t)(1 + i), 200), 64, 64, 0, 64));
  ExpectWriterRoundTrip(cels, 1, 256);

  StartCapture();
  // 255 of them and one 1 x 1026 cell of 257 blocks: 65537.
  std::vector<TCell> heads(255, TCell{.w = 64, .h = 64, .y = 64});
  heads.push_back(TCell{.w = 1, .h = 1026, .y = 1026});
  EXPECT_FALSE(DecodeKcc(MakeKcc({HeadersOnly(heads)}, 256)).fOk);
  EXPECT_TRUE(LogHas("Sprite Decompression Error -- FILENAME:test.kcc   EXP: (dims.blockCount > "
                     "LOCAL_MAX_BLOCKS_TOTAL)   VALUE: dims.blockCount == 65537   FILE: Codec.cpp   LINE: "));
}

TEST(CodecLimits, HugeCellsDoNotOverflowTheBlockCount) {
  // 16 cells of 2^32 - 1 by 2^32 - 1 pixels: about 2^60 blocks each, more than
  // a 64-bit count holds together; the direction is rejected all the same.
  StartCapture();
  TDir d;
  d.codes = {0, 15, 15, 0, 0, 0, 0};
  d.cells.assign(16, TCell{.w = 0xFFFFFFFFu, .h = 0xFFFFFFFFu});
  EXPECT_FALSE(DecodeKcc(MakeKcc({d.build()}, 16)).fOk);
  EXPECT_TRUE(LogHas("Sprite Decompression Error -- FILENAME:test.kcc   EXP: (dims."));
}

TEST(CodecLimitsDeath, ADirectionBeyondTheFileIsAViolatedPrecondition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes f = MakeKcc({OnePixel().build()}, 1);
  EXPECT_EXIT(DecodeKcc(f, 1, 1), ::testing::ExitedWithCode(255), "dir < sprite->directions");
}

}  // namespace
