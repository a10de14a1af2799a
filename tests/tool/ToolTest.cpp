// The kocmp tool, run as a program on small files made here.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

// Runs the kocmp program on small images and files that the tests make in their own folder, then
// checks its exit status, its messages and the files it writes. Most round trips build a file from
// indexed PNGs, render it back and compare pixels with the input, or with a sheet computed here
// independently. The tests expect status 0 for success, 1 for data or names that cannot be used
// and 2 for a wrong command line. The two 32-bit helpers read and patch header fields, and the
// fixture supplies the tool runner, the paths and the palette p.pal with its colours in abRgba.
uint32_t sGet32(const std::vector<uint8_t> &ab, size_t n) {
  uint32_t v;
  memcpy(&v, &ab[n], 4);
  return v;
}
// Copies with memcpy, so n need not be aligned; the value goes in with the host's byte order. The
// caller must keep n + 4 within the vector, as nothing is resized.
void sSet32(std::vector<uint8_t> &ab, size_t n, uint32_t v) { memcpy(&ab[n], &v, 4); }

class ToolTest : public ToolTestBase {
 protected:
  // A sprite of frames with random shapes of two colours; positions in oFFs.
  struct Cel {
    int w, h, x, y;  // x, y: top-left relative to the origin
    // One palette index per pixel, row by row, w * h of them; 0 is transparent.
    std::vector<uint8_t> ab;
  };
  // Writes f0.png, f1.png and so on, and appends each full path to psList with a space before it,
  // so the list can follow "build" directly. The cels come back in the same order, direction by
  // direction: with 3 frames, direction 1 frame 2 is element 1 * 3 + 2 = 5.
  std::vector<Cel> MakeFrames(int nDirections, int nFrames, std::string *psList) {
    // The fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 tRandom(1234);
    std::vector<Cel> at;
    for (int i = 0; i < nDirections * nFrames; i++) {
      Cel c;
      // The other cels are 3 to 22 wide. The info test looks for "cel 1: 150x", so this index and
      // width must change together with it.
      c.w = i == 1 ? 150 : 3 + (int)(tRandom() % 20);  // one cel with runs longer than 127
      c.h = 2 + (int)(tRandom() % 20);
      // x runs from -29 to 0 and y from -39 to 0, so the cels start at different places and the
      // sheet needs a real union box.
      c.x = -(int)(tRandom() % 30), c.y = -(int)(tRandom() % 40);
      c.ab.resize((size_t)c.w * c.h);
      // A third of the pixels are transparent and the rest are 40 or 200. With at most three
      // indices in a block, compress needs no --lossy here.
      for (auto &b : c.ab) b = (uint8_t)(tRandom() % 3 == 0 ? 0 : (tRandom() % 2 ? 40 : 200));
      std::string sName = Format("f%d.png", i);
      WriteIndexed(sName, c.w, c.h, c.ab, true, c.x, c.y);
      psList->append(Format(" %s/%s", sDir.c_str(), sName.c_str()));
      at.push_back(std::move(c));
    }
    return at;
  }
};

// Expects a clean refusal: status 1 and exactly one line of error text, which names the file.
// These are EXPECT checks, so one failure does not hide the others.
void sExpectDamaged(const ToolRun &t, const std::string &sName) {
  EXPECT_EQ(t.nStatus, 1) << t.sErr;
  EXPECT_NE(t.sErr.find(sName), std::string::npos) << t.sErr;
  EXPECT_EQ(std::count(t.sErr.begin(), t.sErr.end(), '\n'), 1) << t.sErr;
  // Sanitizer reports are looked for in the text too, because an undefined-behaviour report can be
  // printed while the program runs on and still ends with the expected status.
  EXPECT_EQ(t.sErr.find("Sanitizer"), std::string::npos) << t.sErr;
  EXPECT_EQ(t.sErr.find("runtime error"), std::string::npos) << t.sErr;
}

TEST_F(ToolTest, FramesBuildCompressRenderGiveBackThePixels) {
  const int nDirs = 2, nFrames = 3;
  std::string sList;
  std::vector<Cel> at = MakeFrames(nDirs, nFrames, &sList);
  // Each step reads the file written by the step before it, hence the ASSERTs: s.kc6 is built,
  // s.kcc is made from it, and d.kc6 is unpacked from s.kcc. Comparing all three with the input
  // tells which step lost something.
  ToolRun t = Tool("build" + sList + " --directions 2 -o " + Path("s.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  ASSERT_EQ(Tool("compress " + Path("s.kc6") + " -o " + Path("s.kcc")).nStatus, 0);
  ASSERT_EQ(Tool("decompress " + Path("s.kcc") + " -o " + Path("d.kc6")).nStatus, 0);

  // Each cel alone: its pixels and its position come back.
  for (const char *pszFile : {"s.kc6", "s.kcc", "d.kc6"})
    for (int d = 0; d < nDirs; d++)
      for (int f = 0; f < nFrames; f++) {
        const Cel &c = at[(size_t)(d * nFrames + f)];
        ToolRun r = Tool(Format("render %s --palette %s --direction %d --frame %d --indexed -o %s", Path(pszFile).c_str(),
                            Path("p.pal").c_str(), d, f, Path("one.png").c_str()));
        ASSERT_EQ(r.nStatus, 0) << r.sErr;
        PngImage o = ReadPng("one.png");
        // The cel's own box, trimmed of nothing: the input had no margin rule.
        ASSERT_EQ(o.nWidth, c.w) << pszFile << " " << d << " " << f;
        ASSERT_EQ(o.nHeight, c.h);
        EXPECT_EQ(o.abPixels, c.ab) << pszFile << " direction " << d << " frame " << f;
        EXPECT_TRUE(o.bHasOffset);
        EXPECT_EQ(o.nOffsetX, c.x);
        EXPECT_EQ(o.nOffsetY, c.y);
      }

  // The whole sheet: cells of the union box, every cel at its offset.
  int l = 1 << 20, tp = 1 << 20, r = -(1 << 20), b = -(1 << 20);
  // Right and bottom are exclusive: a cel at x = -5 with width 10 gives r = 5. So r - l and b - tp
  // are the box's size with nothing added. The start values lie far outside any cel, so the first
  // cel replaces them.
  for (const Cel &c : at) l = std::min(l, c.x), tp = std::min(tp, c.y), r = std::max(r, c.x + c.w), b = std::max(b, c.y + c.h);
  int W = r - l, H = b - tp;
  // Directions are the rows of the sheet and frames its columns; whatever no cel covers stays 0,
  // transparent.
  std::vector<uint8_t> abSheet((size_t)W * nFrames * H * nDirs, 0);
  for (int d = 0; d < nDirs; d++)
    for (int f = 0; f < nFrames; f++) {
      const Cel &c = at[(size_t)(d * nFrames + f)];
      // Subtracting l and tp turns positions relative to the origin into positions within a cell.
      // With l = -29, a cel at x = -10 starts 19 columns into its cell, and frame f's cell starts
      // at column f * W.
      for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++)
          abSheet[(size_t)(d * H + c.y - tp + y) * (size_t)(W * nFrames) + (size_t)(f * W + c.x - l + x)] = c.ab[(size_t)(y * c.w + x)];
    }
  for (const char *pszFile : {"s.kc6", "s.kcc"}) {
    ASSERT_EQ(Tool(Format("render %s --palette %s --indexed -o %s", Path(pszFile).c_str(), Path("p.pal").c_str(),
                          Path("sheet.png").c_str())).nStatus, 0);
    PngImage o = ReadPng("sheet.png");
    ASSERT_EQ(o.nWidth, W * nFrames);
    ASSERT_EQ(o.nHeight, H * nDirs);
    EXPECT_EQ(o.abPixels, abSheet) << pszFile;
  }
  // RGBA output: the palette's colours, index 0 clear.
  ASSERT_EQ(Tool(Format("render %s --palette %s -o %s", Path("s.kcc").c_str(), Path("p.pal").c_str(), Path("rgba.png").c_str())).nStatus, 0);
  PngImage o = ReadPng("rgba.png");
  ASSERT_FALSE(o.bIndexed);
  // Compares all four bytes, so alpha is checked as well as colour.
  for (size_t i = 0; i < abSheet.size(); i++)
    ASSERT_EQ(0, memcmp(&o.abPixels[4 * i], &abRgba[4 * abSheet[i]], 4)) << i;
}

TEST_F(ToolTest, LossyCompressCutsBlocksToFourColours) {
  // One 8 x 8 cel: four 4 x 4 blocks. Top left: two colours (kept as they are).
  // Bottom left: 100 (3 pixels) and 101 (2) are the closest pair of its five
  // colours, 51 apart, and no entry lies nearer both (an entry's red is its
  // index), so 101 becomes 100. Right half: many colours, some transparency.
  std::vector<uint8_t> ab(64);
  // 10 and 60 occur four times each, 200 and 100 three times, 101 twice. That is one colour more
  // than a block may have, so exactly one merge is needed and its result can be predicted.
  const uint8_t abLeftBottom[16] = {10, 10, 60, 60, 200, 200, 100, 100, 100, 101, 101, 10, 60, 200, 10, 60};
  std::mt19937 tRandom(77);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      uint8_t &b = ab[(size_t)(y * 8 + x)];
      // The top left block is a checkerboard of 30 and 31. These two are as close as 100 and 101,
      // so a change here would show that colours are merged even in blocks that already fit.
      if (x < 4) b = y < 4 ? (uint8_t)((x + y) % 2 ? 30 : 31) : abLeftBottom[(y - 4) * 4 + x];
      else b = tRandom() % 5 == 0 ? 0 : (uint8_t)(1 + tRandom() % 250);
    }
  // The position -8 is a multiple of 4 like the size, so block borders counted from the cel's
  // corner and from the origin fall on the same pixels.
  WriteIndexed("many.png", 8, 8, ab, true, 0, -8);
  ASSERT_EQ(Tool("build " + Path("many.png") + " -o " + Path("m.kc6")).nStatus, 0);
  // Without --lossy the tool must refuse rather than drop colours silently, and the message has to
  // name the option that allows it.
  ToolRun t = Tool("compress " + Path("m.kc6") + " -o " + Path("m.kcc"));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("more than 4 colours"), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find("--lossy"), std::string::npos) << t.sErr;
  // Choosing the closest colours needs their actual values, which indices alone do not give.
  // Leaving out the palette is therefore a usage error, status 2, not a fault of the file.
  t = Tool("compress " + Path("m.kc6") + " --lossy -o " + Path("m.kcc"));
  EXPECT_EQ(t.nStatus, 2) << t.sErr;
  EXPECT_NE(t.sErr.find("--palette"), std::string::npos) << t.sErr;
  t = Tool("compress " + Path("m.kc6") + " --lossy --palette " + Path("p.pal") + " -o " + Path("m.kcc"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;

  ASSERT_EQ(Tool(Format("render %s --palette %s --direction 0 --frame 0 --indexed -o %s", Path("m.kcc").c_str(),
                        Path("p.pal").c_str(), Path("m.png").c_str())).nStatus, 0);
  PngImage o = ReadPng("m.png");
  ASSERT_EQ(o.nWidth, 8);
  ASSERT_EQ(o.nHeight, 8);
  for (int by = 0; by < 8; by += 4)
    for (int bx = 0; bx < 8; bx += 4) {
      std::set<uint8_t> in, out;
      for (int y = by; y < by + 4; y++)
        for (int x = bx; x < bx + 4; x++) {
          const size_t i = (size_t)(y * 8 + x);
          in.insert(ab[i]), out.insert(o.abPixels[i]);
          // Transparency must survive exactly, in both directions: no clear pixel gains a colour
          // and no coloured pixel becomes clear.
          EXPECT_EQ(ab[i] == 0, o.abPixels[i] == 0) << "transparency at " << x << "," << y;
          if (bx == 0) {
            // In the left half the result is known pixel by pixel: only 101 in the lower block
            // changes. The right half is checked only by the general rules below.
            EXPECT_EQ(o.abPixels[i], by == 4 && ab[i] == 101 ? 100 : ab[i]) << x << "," << y;
          }
        }
      // Index 0 is in the set too when the block has clear pixels, so such a block has room for
      // three colours at most.
      EXPECT_LE(out.size(), 4u);
      // Kept colours may be any of the palette's; each pixel takes the kept
      // colour nearest its own (entry i is i, 255 - i, 7 i).
      auto dist = [&](int a, int b) {
        // Blue wraps at 256 as in the palette, so the casts matter. For 100 and 101 blue is 700 -
        // 512 = 188 and 707 - 512 = 195, giving 1 + 1 + 49 = 51.
        const int dr = a - b, dg = b - a, db = (uint8_t)(7 * a) - (uint8_t)(7 * b);
        return dr * dr + dg * dg + db * db;
      };
      // A second pass over the block, because the set of kept colours is complete only after the
      // first.
      for (int y = by; y < by + 4; y++)
        for (int x = bx; x < bx + 4; x++) {
          const size_t i = (size_t)(y * 8 + x);
          if (ab[i] == 0) continue;
          for (uint8_t k : out) {
            if (k != 0) {
              // Less or equal, since two kept colours can be equally near and either is then a
              // right choice. Index 0 is left out as it is no colour a visible pixel could take.
              EXPECT_LE(dist(ab[i], o.abPixels[i]), dist(ab[i], k)) << "nearest kept colour at " << x << "," << y;
            }
          }
        }
    }
}

TEST_F(ToolTest, TrueColourFramesAreQuantizedToThePalette) {
  // Colours of palette entries come back as those entries; alpha 0 is transparent.
  PngImage t;
  t.nWidth = 5, t.nHeight = 2;
  std::vector<uint8_t> abIndex = {0, 9, 10, 200, 255, 1, 0, 77, 77, 128};
  for (uint8_t i : abIndex) {
    for (int k = 0; k < 3; k++) t.abPixels.push_back(abRgba[4 * i + k]);
    // Index 0 appears twice, and only its pixels get alpha 0, so they must come back as 0 through
    // their alpha and not through their colour.
    t.abPixels.push_back(i ? 255 : 0);
  }
  ASSERT_EQ(WritePngFile(Path("rgb.png"), t), "");
  ToolRun r = Tool("build " + Path("rgb.png") + " --palette " + Path("p.pal") + " --origin 2,1 -o " + Path("q.kc6"));
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  ASSERT_EQ(Tool(Format("render %s --palette %s --indexed -o %s", Path("q.kc6").c_str(), Path("p.pal").c_str(), Path("q.png").c_str())).nStatus, 0);
  PngImage o = ReadPng("q.png");
  EXPECT_EQ(o.abPixels, abIndex);
  EXPECT_EQ(o.nOffsetX, -2);  // origin at column 2, row 1
  EXPECT_EQ(o.nOffsetY, -1);
  ToolRun i = Tool("info --json " + Path("q.kc6"));
  ASSERT_EQ(i.nStatus, 0);
  // offsetY is 0 here but -1 in the PNG: the numbers agree if info gives the lowest row and the
  // PNG the top one, as -1 + 2 - 1 = 0.
  EXPECT_NE(i.sOut.find("\"width\":5,\"height\":2,\"offsetX\":-2,\"offsetY\":0"), std::string::npos) << i.sOut;
}

TEST_F(ToolTest, InfoDescribesSpritesTilesAndPalettes) {
  std::string sList;
  // Only the files and their list are needed here, so the returned cels are dropped.
  MakeFrames(2, 3, &sList);
  ASSERT_EQ(Tool("build" + sList + " --directions 2 -o " + Path("s.kc6")).nStatus, 0);
  ASSERT_EQ(Tool("compress " + Path("s.kc6") + " -o " + Path("s.kcc")).nStatus, 0);
  ASSERT_EQ(Tool("palette " + Path("p.pal") + " -o " + Path("p.dat")).nStatus, 0);
  ToolRun t = Tool("info " + Path("s.kc6") + " " + Path("s.kcc") + " " + Path("p.pal") + " " + Path("p.dat"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(t.sErr, "");  // no progress line when piped
  EXPECT_NE(t.sOut.find("cel file (version 6, format 0, 8-bit), 2 directions x 3 cels"), std::string::npos) << t.sOut;
  EXPECT_NE(t.sOut.find("compressed sprite"), std::string::npos);
  EXPECT_NE(t.sOut.find("cel 1: 150x"), std::string::npos);
  EXPECT_NE(t.sOut.find("palette (raw, blue-green-red), 256 entries, 256 distinct colours"), std::string::npos);
  EXPECT_NE(t.sOut.find("tables: as built from its colours"), std::string::npos);
  ToolRun j = Tool("info --json " + Path("s.kcc"));
  ASSERT_EQ(j.nStatus, 0);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(j.sOut.rfind("[{\"file\":", 0), 0u) << j.sOut;
  EXPECT_NE(j.sOut.find("\"directions\":2,\"celsPerDirection\":3"), std::string::npos);
  EXPECT_EQ(j.sOut.substr(j.sOut.size() - 3), "}]\n");
}

TEST_F(ToolTest, Version5CelFilesAreReadThroughTheConversion) {
  // Header of 52 bytes (version 5, stored, 1 direction, 1 cel), one slot, one
  // record: width 2 at 12, height 1 at 16, offsets at 20 and 24, control size
  // at 36, control data at 40: the literal run 7, then the line end.
  std::vector<uint8_t> ab(52 + 4 + 40 + 3, 0);
  // The slot at 52 holds the record's place counted from the start of the file: 52 + 4 = 56.
  sSet32(ab, 0, 5), sSet32(ab, 4, 1), sSet32(ab, 16, 1), sSet32(ab, 20, 1), sSet32(ab, 52, 56);
  // The fields are relative to the record at 56. The cast stores -3 as its two's complement bits,
  // which must be read back as a signed number.
  sSet32(ab, 56 + 12, 2), sSet32(ab, 56 + 16, 1), sSet32(ab, 56 + 20, (uint32_t)-3), sSet32(ab, 56 + 24, 4), sSet32(ab, 56 + 36, 3);
  // The record's 40 bytes end at 56 + 40 = 96. 0x01 announces one literal pixel, 7 is that pixel,
  // and 0x80 ends the line.
  ab[96] = 0x01, ab[97] = 7, ab[98] = 0x80;
  WriteBytes(Path("old.kc6"), ab);
  ToolRun t = Tool("info " + Path("old.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sOut.find("cel file (version 5, format 0, 8-bit), 1 directions x 1 cels"), std::string::npos) << t.sOut;
  EXPECT_NE(t.sOut.find("cel 0: 2x1 at -3,4"), std::string::npos) << t.sOut;
  ASSERT_EQ(Tool(Format("render %s --palette %s --indexed -o %s", Path("old.kc6").c_str(), Path("p.pal").c_str(), Path("o.png").c_str())).nStatus, 0);
  // The line ends after one of its two pixels; the remaining one is transparent.
  EXPECT_EQ(ReadPng("o.png").abPixels, (std::vector<uint8_t>{7, 0}));
  // In the same coding 0x05 would announce five literal pixels, but no bytes follow and the line
  // is already nearly full.
  ab[98] = 0x05;  // no line end
  WriteBytes(Path("old.kc6"), ab);
  sExpectDamaged(Tool("info " + Path("old.kc6")), "old.kc6");
}

TEST_F(ToolTest, TilesBuildRenderGiveBackThePixels) {
  // Floor: every pixel of the 160 x 80 image coloured; wall: 64 x 64, top right block empty.
  std::vector<uint8_t> abFloor(160 * 80), abWall(64 * 64);
  // The values run from 1 to 250, never 0, so each 0 in the rendered floor comes from the tile's
  // shape and not from the art.
  for (int y = 0; y < 80; y++)
    for (int x = 0; x < 160; x++) abFloor[(size_t)(y * 160 + x)] = (uint8_t)(1 + (x * 3 + y * 5) % 250);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) abWall[(size_t)(y * 64 + x)] = (x >= 32 && y < 32) ? 0 : (uint8_t)(100 + (x ^ y) % 50);
  // A single clear pixel in the lower left block, which is otherwise full: it must stay clear
  // while the block around it is kept.
  abWall[40 * 64 + 5] = 0;  // a hole
  WriteIndexed("floor.png", 160, 80, abFloor, false, 0, 0);
  WriteIndexed("wall.png", 64, 64, abWall, false, 0, 0);
  // An argument is kind:type,style,sequence,rarity:image. The rarity may be left out; the info
  // text below shows 5 for the floor as given and 1 for the wall.
  ToolRun t = Tool(Format("tiles build --palette %s -o %s floor:3,1,2,5:%s wall:4,0,0:%s", Path("p.pal").c_str(),
                      Path("t.kt").c_str(), Path("floor.png").c_str(), Path("wall.png").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  t = Tool(Format("render %s --palette %s --indexed -o %s", Path("t.kt").c_str(), Path("p.pal").c_str(), Path("t.png").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  PngImage o = ReadPng("t.png");
  // Cells of 160 x 79 (the lowest diamond ends at row 64 + 15), floor then wall.
  ASSERT_EQ(o.nWidth, 320);
  ASSERT_EQ(o.nHeight, 79);
  std::vector<uint8_t> abExpected(320 * 79, 0);
  // The floor is 5 x 5 diamonds. x0 runs from 64 - 64 = 0 to 64 + 64 = 128 and y0 from 0 to 64, so
  // with 32 columns each they span the full width of 160.
  for (int i = 0; i < 25; i++) {
    int c = i % 5, r = i / 5, x0 = 64 + 16 * (c - r), y0 = 8 * (c + r);
    for (int k = 0; k < 15; k++) {
      // s is the margin on both sides of the line: 14 at k = 0 leaves 4 pixels, 0 at k = 7 leaves
      // all 32, and 14 again at k = 14 leaves 4. Pixels of the image outside every diamond are not
      // stored, so they stay 0 in the expected sheet.
      int s = std::abs(2 * k - 14);
      for (int x = x0 + s; x < x0 + 32 - s; x++) abExpected[(size_t)((y0 + k) * 320 + x)] = abFloor[(size_t)((y0 + k) * 160 + x)];
    }
  }
  // The wall's cell is the second one and starts at column 160. Its empty block and its hole are
  // carried over as zeros.
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) abExpected[(size_t)(y * 320 + 160 + x)] = abWall[(size_t)(y * 64 + x)];
  EXPECT_EQ(o.abPixels, abExpected);

  ToolRun i = Tool("info " + Path("t.kt"));
  ASSERT_EQ(i.nStatus, 0) << i.sErr;
  EXPECT_NE(i.sOut.find("tile project (version 7, 8-bit), 2 tiles"), std::string::npos) << i.sOut;
  EXPECT_NE(i.sOut.find("type 3 style 1 sequence 2: tile 0, rarity 5, width 160, total height -128"), std::string::npos) << i.sOut;
  EXPECT_NE(i.sOut.find("25 sub-tiles: 25 floor packed"), std::string::npos) << i.sOut;
  EXPECT_NE(i.sOut.find("type 4 style 0 sequence 0: tile 1, rarity 1, width 64, total height -64"), std::string::npos);
  // 64 x 64 makes four blocks of 32 x 32; the empty one at the top right is not stored.
  EXPECT_NE(i.sOut.find("3 sub-tiles: 3 wall run-length"), std::string::npos) << i.sOut;
}

TEST_F(ToolTest, PaletteRecordAndPreview) {
  ToolRun t = Tool("palette " + Path("p.pal") + " -o " + Path("p.dat") + " --preview " + Path("prev.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  std::vector<uint8_t> ab = ReadBytes(Path("p.dat"));
  ASSERT_EQ(ab.size(), 443175u);
  for (int i = 0; i < 256; i++) {
    // Colours take four bytes per entry at the start of the record; only the three colour bytes
    // are compared.
    EXPECT_EQ(0, memcmp(&ab[4 * (size_t)i], &abRgba[4 * i], 3)) << i;
    // The shade tables follow the 256 * 4 = 0x400 bytes of colours, 256 bytes each, so table 31
    // starts at 1024 + 7936 = 8960.
    EXPECT_EQ(ab[0x400 + 31 * 256 + (size_t)i], i);  // shade table 31 is the identity when entries differ
  }
  PngImage o = ReadPng("prev.png");
  EXPECT_EQ(o.nWidth, 1584);
  EXPECT_EQ(o.nHeight, 528);
  // A palette record is accepted wherever a palette is.
  EXPECT_EQ(Tool("palette " + Path("p.dat") + " -o " + Path("p2.dat")).nStatus, 0);
  // Reading the colours from a record and building again must give the same bytes, tables
  // included.
  EXPECT_EQ(ReadBytes(Path("p2.dat")), ab);
}

TEST_F(ToolTest, RemapBlendAndShadowUseThePaletteTables) {
  std::vector<uint8_t> ab(4 * 6, 50);
  WriteIndexed("c.png", 4, 6, ab, true, 0, -6);
  ASSERT_EQ(Tool("build " + Path("c.png") + " -o " + Path("c.kc6")).nStatus, 0);
  ASSERT_EQ(Tool("palette " + Path("p.pal") + " -o " + Path("p.dat")).nStatus, 0);
  // The expected indices are looked up in the record the tool wrote, so this test checks that
  // render picks the right table and entry, not how the tables are computed.
  std::vector<uint8_t> abRecord = ReadBytes(Path("p.dat"));
  ToolRun r = Tool(Format("render %s --palette %s --remap shade12 --indexed -o %s", Path("c.kc6").c_str(), Path("p.dat").c_str(), Path("r.png").c_str()));
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  // Table 12 starts at 1024 + 3072 = 4096, so colour 50 is looked up at byte 4146. The cel has one
  // colour, so all 24 pixels become the same index.
  EXPECT_EQ(ReadPng("r.png").abPixels, std::vector<uint8_t>(24, abRecord[0x400 + 12 * 256 + 50]));
  r = Tool(Format("render %s --palette %s --blend alpha1 --background 7 --indexed -o %s", Path("c.kc6").c_str(), Path("p.dat").c_str(), Path("b.png").c_str()));
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  // The 65536 steps over one whole 256 x 256 blend table. Within the next, the background selects
  // the row and the cel's colour the column: 256 * 7 + 50. Swapping the two would read another
  // entry.
  EXPECT_EQ(ReadPng("b.png").abPixels, std::vector<uint8_t>(24, abRecord[0x3500 + 65536 + 256 * 7 + 50]));
  // A shadow of 3 lines under the cel: the sheet grows to hold it.
  r = Tool(Format("render %s --palette %s --shadow --indexed -o %s", Path("c.kc6").c_str(), Path("p.pal").c_str(), Path("s.png").c_str()));
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  PngImage o = ReadPng("s.png");
  EXPECT_GT(o.nWidth * o.nHeight, 24);
  EXPECT_GT(std::count(o.abPixels.begin(), o.abPixels.end(), 50), 0);
  // An unknown remap name ends with status 1, not with the 2 of a usage error.
  EXPECT_EQ(Tool(Format("render %s --palette %s --remap nosuch -o %s", Path("c.kc6").c_str(), Path("p.pal").c_str(), Path("x.png").c_str())).nStatus, 1);
}

TEST_F(ToolTest, DamagedFilesAreOneLineErrors) {
  std::string sList;
  MakeFrames(2, 3, &sList);
  ASSERT_EQ(Tool("build" + sList + " --directions 2 -o " + Path("s.kc6")).nStatus, 0);
  ASSERT_EQ(Tool("compress " + Path("s.kc6") + " -o " + Path("s.kcc")).nStatus, 0);
  std::vector<uint8_t> abFloor(160 * 80, 9);
  WriteIndexed("floor.png", 160, 80, abFloor, false, 0, 0);
  ASSERT_EQ(Tool(Format("tiles build --palette %s -o %s floor:0,0,0:%s", Path("p.pal").c_str(), Path("t.kt").c_str(),
                        Path("floor.png").c_str())).nStatus, 0);
  std::vector<uint8_t> abKc6 = ReadBytes(Path("s.kc6")), abKcc = ReadBytes(Path("s.kcc")), abKt = ReadBytes(Path("t.kt"));
  // The version 6 header is 24 bytes long and the slots follow it, so the first slot gives the
  // place of cel 0's record.
  size_t nCel0 = sGet32(abKc6, 24);
  struct Case {
    const char *pszName;
    std::vector<uint8_t> ab;
  };
  // Each helper patches a fresh copy of the sound file, so every case has only its own damage.
  auto kc6 = [&](auto f) { auto ab = abKc6; f(ab); return ab; };
  auto kcc = [&](auto f) { auto ab = abKcc; f(ab); return ab; };
  auto kt = [&](auto f) { auto ab = abKt; f(ab); return ab; };
  // In the .kc6 cases bytes 16 and 20 hold the direction and cel counts, and six slots end at 24 +
  // 24 = 48, so a cut at 60 leaves the slots whole but not the cels. With 0x40000000 cels in 2
  // directions the slot table would need 2^33 bytes, more than 32 bits can count. The order case
  // swaps two neighbouring 32-bit values of the .kcc header. In the .kt cases the first tile's
  // header is at 276, with its data's place at 72 and its count at 80.
  std::vector<Case> atCases = {
      {"short.kc6", std::vector<uint8_t>(abKc6.begin(), abKc6.begin() + 60)},
      {"version.kc6", kc6([](auto &ab) { sSet32(ab, 0, 9); })},
      {"dirs.kc6", kc6([](auto &ab) { sSet32(ab, 16, 3); })},
      {"slot.kc6", kc6([&](auto &ab) { sSet32(ab, 28, (uint32_t)ab.size() - 10); })},
      {"huge.kc6", kc6([&](auto &ab) { sSet32(ab, 20, 0x40000000); })},
      {"narrow.kc6", kc6([&](auto &ab) { sSet32(ab, nCel0 + 4, 1); })},        // lines wider than the cel
      {"tall.kc6", kc6([&](auto &ab) { sSet32(ab, nCel0 + 8, sGet32(ab, nCel0 + 8) + 1); })},  // a line end short
      {"control.kc6", kc6([&](auto &ab) { sSet32(ab, nCel0 + 28, 0x7FFFFFF0); })},
      {"sign.kcc", kcc([](auto &ab) { ab[0] = 0x75; })},
      {"short.kcc", std::vector<uint8_t>(abKcc.begin(), abKcc.begin() + 12)},
      {"half.kcc", std::vector<uint8_t>(abKcc.begin(), abKcc.begin() + (ptrdiff_t)abKcc.size() / 2)},
      {"order.kcc", kcc([](auto &ab) { uint32_t a = sGet32(ab, 15); sSet32(ab, 15, sGet32(ab, 19)); sSet32(ab, 19, a); })},
      {"short.kt", std::vector<uint8_t>(abKt.begin(), abKt.begin() + 300)},
      {"version.kt", kt([](auto &ab) { sSet32(ab, 0, 8); })},
      {"block.kt", kt([](auto &ab) { sSet32(ab, 276 + 72, 0x7FFFFF00); })},
      {"count.kt", kt([](auto &ab) { sSet32(ab, 276 + 80, 1000); })},
      {"length.kt", kt([](auto &ab) { size_t n = sGet32(ab, 276 + 72); ab[n + 10] ^= 0x40; })},
      {"palette.pal", std::vector<uint8_t>(767, 1)},
      {"empty.kc6", {}},
  };
  // The case's name is also the file's name, which the error line must contain. Sprites and tiles
  // go through both info and render, since each has to refuse the file; a palette is not something
  // render draws, so it goes through info only.
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszName);
    WriteBytes(Path(c.pszName), c.ab);
    sExpectDamaged(Tool("info " + Path(c.pszName)), c.pszName);
    if (std::string(c.pszName).find(".pal") == std::string::npos)
      sExpectDamaged(Tool(Format("render %s --palette %s -o %s", Path(c.pszName).c_str(), Path("p.pal").c_str(), Path("x.png").c_str())), c.pszName);
  }
  // Damage inside the compressed streams: rejected or decoded, never a crash.
  std::mt19937 tRandom(99);
  // Twenty variants from a fixed seed, each starting from the sound file.
  for (int k = 0; k < 20; k++) {
    std::vector<uint8_t> ab = abKcc;
    // The first 15 + 8 = 23 bytes stay as they are, so the damage gets past the header checks and
    // reaches the streams. The XOR value is 1 to 255, so a hit always changes its byte.
    for (int n = 0; n < 8; n++) ab[15 + 8 + tRandom() % (ab.size() - 23)] ^= (uint8_t)(1 + tRandom() % 255);
    WriteBytes(Path("noise.kcc"), ab);
    ToolRun r = Tool("info " + Path("noise.kcc"));
    // Random damage may still decode to something valid, so 0 and 1 are both accepted; any other
    // status, such as that of a crash, fails.
    EXPECT_TRUE(r.nStatus == 0 || r.nStatus == 1) << r.nStatus << r.sErr;
    EXPECT_EQ(r.sErr.find("Sanitizer"), std::string::npos) << r.sErr;
  }
  // A damaged file among sound ones: the others are still described.
  ToolRun r = Tool("info " + Path("s.kc6") + " " + Path("tall.kc6"));
  // tall.kc6 is still there from the loop above. One bad file is enough for status 1, but it must
  // not suppress the output for the good one.
  EXPECT_EQ(r.nStatus, 1);
  EXPECT_NE(r.sOut.find("2 directions x 3 cels"), std::string::npos);
}

TEST_F(ToolTest, EveryCommandHasHelpAndUsageErrors) {
  for (const char *psz : {"info", "render", "build", "compress", "decompress", "tiles", "palette", "demo"}) {
    ToolRun t = Tool(std::string(psz) + " --help");
    EXPECT_EQ(t.nStatus, 0) << psz;
    // The help goes to standard output and has to begin with the command's own usage line.
    EXPECT_EQ(t.sOut.rfind("usage: kocmp " + std::string(psz), 0), 0u) << psz << t.sOut;
  }
  EXPECT_EQ(Tool("--help").nStatus, 0);
  // The empty string runs the tool with no command at all. The files named here are not made by
  // this test, and status 2 rather than 1 shows that the command line is judged before they
  // matter; one image, for example, cannot be shared among 3 directions.
  for (const char *psz : {"", "nosuch", "info", "render x.kc6", "build --directions 3 a.png -o b.kc6", "compress a.kc6",
                          "tiles build -o x.kt", "palette", "demo", "info --nosuch x"}) {
    ToolRun t = Tool(psz);
    EXPECT_EQ(t.nStatus, 2) << psz;
    EXPECT_FALSE(t.sErr.empty()) << psz;
  }
  // The command line is right here and only the file is absent, so the status is 1.
  EXPECT_EQ(Tool("info " + Path("missing.kc6")).nStatus, 1);
}

TEST_F(ToolTest, DemoWritesAScene) {
  ToolRun t = Tool("demo --frames 2 -o " + Path("demo"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr << t.sOut;
  EXPECT_NE(t.sErr.find("stages:"), std::string::npos);
  PngImage o = ReadPng("demo/scene.png");
  ASSERT_EQ(o.nWidth, 800);
  ASSERT_EQ(o.nHeight, 500);
  std::vector<uint32_t> an;
  // Packs red, green and blue into one number per pixel and leaves out alpha, so pixels that
  // differ only in alpha count as one colour.
  for (size_t i = 0; i < o.abPixels.size(); i += 4) an.push_back(o.abPixels[i] | o.abPixels[i + 1] << 8 | o.abPixels[i + 2] << 16);
  std::sort(an.begin(), an.end());
  // unique removes only neighbouring duplicates, so the sort before it is needed for the count to
  // be that of distinct colours.
  EXPECT_GT(std::unique(an.begin(), an.end()) - an.begin(), 50);  // far from one colour
  PngImage s = ReadPng("demo/frames.png");
  EXPECT_EQ(s.nWidth, 800);
  EXPECT_EQ(s.nHeight, 250);
  // The data set it wrote is readable by the tool itself.
  EXPECT_EQ(Tool("info " + Path("demo/data/DATA/GLOBAL/CHARS/HR/WL/HRWLLITHTHA.KCC") + " " +
                 Path("demo/data/DATA/GLOBAL/TILES/DEMO.KT")).nStatus, 0);
}

}  // namespace
