// kocmp build from sprite sheets: grids, JSON frame tables, origins, soft
// alpha, indexed images remapped by colour, and the way back through render.
#include <algorithm>
#include <map>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

// Runs the tool's build command on images, sheets and JSON frame tables, then checks the cel files
// through render, comparing pixels, origins, messages and exit status. Tests write their inputs
// under Path, run Tool, and read the outcome with RenderCel or from a rendered PNG. A PNG offset
// is the cel's top-left relative to its origin, so an origin of (2, 4) reads as -2, -4. Expected
// indices rest on the fixture palette, used both as abRgba and as the file p.pal, with Nearest
// working out the colour match independently of the tool. File names are reused within a test, so
// the order of its steps matters.
class SheetTest : public ToolTestBase {
 protected:
  // The nearest entry of 1-255 of the fixture palette, by squared distance.
  int Nearest(int r, int g, int b) const {
    // Entry 0 is the transparent index and never a match for an opaque colour, so the search
    // starts at 1 and the result is always 1 to 255.
    int nBest = 1;
    long nBestD = -1;
    for (int i = 1; i < 256; i++) {
      long dr = r - abRgba[4 * i], dg = g - abRgba[4 * i + 1], db = b - abRgba[4 * i + 2];
      long d = dr * dr + dg * dg + db * db;
      // A negative nBestD means nothing has been measured yet, so entry 1 is taken first. The
      // strict comparison keeps the lowest index when two entries are equally near.
      if (nBestD < 0 || d < nBestD) nBest = i, nBestD = d;
    }
    return nBest;
  }
};

// Cells of 4 x 5 pixels in a sheet of 3 columns and 2 rows; every pixel of
// cell (c, r) holds 1 + 60 r + 20 c + 4 y + x.
uint8_t sCellPixel(int c, int r, int x, int y) { return (uint8_t)(1 + 60 * r + 20 * c + 4 * y + x); }

// Each case names the source cell expected for every direction and frame, and the pixels of the
// rendered cel prove which cell was really cut.
TEST_F(SheetTest, GridsAreCutIntoCelsInOrder) {
  // The values run from 1 to 120 (cell (2, 1), last pixel: 1 + 60 + 40 + 16 + 3) and none occurs
  // twice. A pixel therefore identifies its cell and place, and none is the transparent 0.
  const std::vector<uint8_t> ab = SheetOfCells(3, 2, 4, 5, sCellPixel);
  WriteIndexed("sheet.png", 12, 10, ab);
  struct Case {
    const char *pszOptions;
    int nDirections;
    std::vector<std::pair<int, int>> atCells;  // (column, row) of direction d, frame f, d major
  };
  // Without --frames-along the cells are read row by row, with columns they are read column by
  // column. --direction-order 1,0 makes the second row direction 0. A cell size and a grid that
  // describe the same cut must give the same cels.
  const Case atCases[] = {
      {"--grid 3x2 --directions 2", 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
      {"--cell 4x5 --directions 2", 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
      {"--grid 3x2 --frames-along columns --directions 2", 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
      {"--grid 3x2 --directions 2 --direction-order 1,0", 2, {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}}},
      {"--cell 4x5", 1, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszOptions);
    ToolRun t = Tool(Format("build %s %s -o %s", Path("sheet.png").c_str(), c.pszOptions, Path("g.kc6").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_NE(t.sErr.find("sheet.png: 6 cells of 4x5"), std::string::npos) << t.sErr;
    int nFrames = 6 / c.nDirections;
    for (int d = 0; d < c.nDirections; d++)
      for (int f = 0; f < nFrames; f++) {
        // The list holds all frames of direction 0, then those of direction 1. With 3 frames a
        // direction, d = 1 and f = 2 picks element 5.
        auto [nColumn, nRow] = c.atCells[(size_t)(d * nFrames + f)];
        PngImage o = RenderCel("g.kc6", d, f);
        ASSERT_EQ(o.nWidth, 4);
        ASSERT_EQ(o.nHeight, 5);
        for (int y = 0; y < 5; y++)
          for (int x = 0; x < 4; x++)
            EXPECT_EQ(o.abPixels[(size_t)(y * 4 + x)], sCellPixel(nColumn, nRow, x, y)) << d << " " << f;
        // The default origin is the middle of the cell's bottom row: (2, 4).
        EXPECT_EQ(o.nOffsetX, -2);
        EXPECT_EQ(o.nOffsetY, -4);
      }
  }
  // Drawn back in the same order, the sheet comes back as it was.
  ASSERT_EQ(Tool(Format("build %s --grid 3x2 --directions 2 --direction-order 1,0 -o %s", Path("sheet.png").c_str(),
                        Path("g.kc6").c_str())).nStatus, 0);
  // Direction 0 was read from the second row, so render needs the same order to put it back there.
  // Without the option the two rows would come out swapped.
  ToolRun r = Tool(Format("render %s --palette %s --indexed --direction-order 1,0 -o %s", Path("g.kc6").c_str(),
                          Path("p.pal").c_str(), Path("back.png").c_str()));
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  EXPECT_EQ(ReadPng("back.png").abPixels, ab);

  struct Refusal {
    const char *pszOptions, *pszWhy;
  };
  // The sheet is 12 x 10, so 5 columns or 5-pixel cells do not fit its width. A grid together with
  // a cell size is refused even though 3x2 and 4x5 agree, and an order must name each direction
  // once, within range.
  const Refusal atRefusals[] = {
      {"--grid 5x2", "do not divide into a grid of 5x2"},
      {"--cell 5x5", "not a whole number of 5x5 cells"},
      {"--grid 3x2 --cell 4x5", "give one"},
      {"--grid 3x2 --directions 4", "6 frames are not a multiple of 4 directions"},
      {"--grid 3x2 --directions 2 --direction-order 1,1", "given twice"},
      {"--grid 3x2 --directions 2 --direction-order 0,1,2", "outside 0 to 1"},
      {"--grid 3x2 --frames-along diagonals", "rows or columns"},
      {"--frames-along rows", "for sheets cut by --grid or --cell"},
  };
  for (const Refusal &r : atRefusals) {
    SCOPED_TRACE(r.pszOptions);
    ToolRun t = Tool(Format("build %s %s -o %s", Path("sheet.png").c_str(), r.pszOptions, Path("g.kc6").c_str()));
    // The list mixes sheets that do not fit with wrong options, which can end in different
    // statuses, so only failure is required here; the message tells the cases apart.
    EXPECT_NE(t.nStatus, 0);
    EXPECT_NE(t.sErr.find(r.pszWhy), std::string::npos) << t.sErr;
  }
}

TEST_F(SheetTest, SheetToCelFileAndBackIsTheQuantizedSheet) {
  // 4 frames of 2 directions in cells of 6 x 7: exact palette colours, colours
  // between entries, and transparent pixels.
  const int W = 24, H = 14;
  // The two vectors grow together: four bytes of colour and alpha for each pixel of the sheet, and
  // the one index it must end up as.
  std::vector<uint8_t> abRgbaSheet, abExpected;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // Spreads the three kinds of pixel over every cell: 0 to 2 is transparent, 3 to 7 an exact
      // palette colour, 8 to 10 a computed colour. On row 0, x = 0 gives 0, x = 1 gives 7 and x =
      // 3 gives 21 % 11 = 10.
      int k = (x * 7 + y * 13) % 11;
      uint8_t r = 0, g = 0, b = 0, a = 255;
      if (k < 3) {
        a = 0;
        abExpected.push_back(0);
      } else if (k < 8) {
        // The result stays within 1 to 255, so index 0 is left to the transparent pixels. Pixel
        // (1, 0) gets 1 + 31 = 32. No two entries share a red value, so an exact colour has just
        // one entry at distance 0.
        int i = 1 + (x * 31 + y * 17) % 255;
        r = abRgba[4 * i], g = abRgba[4 * i + 1], b = abRgba[4 * i + 2];
        abExpected.push_back((uint8_t)i);
      } else {
        // x * y reaches 299 and wraps in the cast. Nearest is given the wrapped byte, the same one
        // that is written to the sheet, so both sides still measure one colour.
        r = (uint8_t)(x * 10), g = (uint8_t)(200 - y * 9), b = (uint8_t)(x * y);
        abExpected.push_back((uint8_t)Nearest(r, g, b));
      }
      for (uint8_t v : {r, g, b, a}) abRgbaSheet.push_back(v);
    }
  WriteRgba("sheet.png", W, H, abRgbaSheet);
  // The 24 x 14 sheet in a 4x2 grid gives cells of 6 x 7. The origin 3,5 is not the default one
  // for that size, so a build that lost it on the way back would be noticed.
  ToolRun t = Tool(Format("build %s --grid 4x2 --directions 2 --origin 3,5 --palette %s -o %s", Path("sheet.png").c_str(),
                          Path("p.pal").c_str(), Path("s.kc6").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // Both passes write back.png, and the one with --offsets has to come last: the final build of
  // this test takes the origins from the offset that pass leaves in the file.
  for (const char *pszExtra : {"", "--offsets"}) {
    SCOPED_TRACE(pszExtra);
    t = Tool(Format("render %s --palette %s --indexed %s -o %s", Path("s.kc6").c_str(), Path("p.pal").c_str(), pszExtra,
                    Path("back.png").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    // The cells keep their full size and place although transparent pixels are scattered through
    // them; the whole-sheet comparison below depends on that.
    EXPECT_NE(t.sErr.find("cells of 6x7 with the origin at 3,5"), std::string::npos) << t.sErr;
    PngImage o = ReadPng("back.png");
    ASSERT_EQ(o.nWidth, W);
    ASSERT_EQ(o.nHeight, H);
    EXPECT_EQ(o.abPixels, abExpected);
    EXPECT_EQ(o.bHasOffset, *pszExtra != 0);
    if (o.bHasOffset) {
      EXPECT_EQ(o.nOffsetX, -3);
      EXPECT_EQ(o.nOffsetY, -5);
    }
  }
  // The frame table render writes beside the sheet builds back to the same
  // cel file, its pivots giving the origins.
  t = Tool(Format("render %s --palette %s --indexed --frame-table %s -o %s", Path("s.kc6").c_str(), Path("p.pal").c_str(),
                  Path("back.json").c_str(), Path("table.png").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // This sheet carries no offset, so when the table is built the origins can come only from its
  // pivots.
  EXPECT_FALSE(ReadPng("table.png").bHasOffset);
  // The rectangles come from the table, so no grid is given, but the split into directions still
  // has to be asked for.
  t = Tool(Format("build %s --directions 2 -o %s", Path("back.json").c_str(), Path("table.kc6").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(ReadBytes(Path("table.kc6")), ReadBytes(Path("s.kc6")));
  // The rendered sheet builds back to the same cel file, origins kept by its oFFs.
  t = Tool(Format("build %s --grid 4x2 --directions 2 -o %s", Path("back.png").c_str(), Path("again.kc6").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(ReadBytes(Path("again.kc6")), ReadBytes(Path("s.kc6")));
}

// A sheet of 16 x 8 pixels holding three frames of a 20 x 20 sprite: two
// trimmed, one whole frame of 7 x 8.
struct TableFrame {
  const char *pszName;
  int x, y, w, h;        // in the sheet
  bool bTrimmed;
  int sx, sy, sw, sh;    // place in the untrimmed frame, untrimmed size
};
// The names are deliberately out of alphabetical order: frames must follow the table, also in the
// object form, where a reader that sorts its keys would put "a" first. The second frame ends
// exactly at its untrimmed size (14 + 6 = 20) and the third exactly at the sheet's right and
// bottom edges (9 + 7 = 16, 0 + 8 = 8), so touching an edge must be accepted.
const TableFrame gatTable[] = {
    {"z", 0, 0, 4, 3, true, 5, 9, 20, 20},
    {"m", 4, 0, 5, 6, true, 0, 14, 20, 20},
    {"a", 9, 0, 7, 8, false, 0, 0, 7, 8},
};

// The size in spriteSourceSize repeats the frame's own, as trimming does not scale. sExtra is
// pasted in after the last member, so unless it is empty it must begin with a comma.
std::string sEntry(const TableFrame &f, const std::string &sExtra) {
  return Format("{\"frame\": {\"x\": %d, \"y\": %d, \"w\": %d, \"h\": %d}, \"rotated\": false, \"trimmed\": %s, "
                "\"spriteSourceSize\": {\"x\": %d, \"y\": %d, \"w\": %d, \"h\": %d}, \"sourceSize\": {\"w\": %d, \"h\": %d}%s}",
                f.x, f.y, f.w, f.h, f.bTrimmed ? "true" : "false", f.sx, f.sy, f.w, f.h, f.sw, f.sh, sExtra.c_str());
}

// Both forms share the same entries and differ only in where the name goes. sMeta is pasted in as
// the finished members of the meta object.
std::string sTable(bool bArray, const std::string &sExtra, const std::string &sMeta) {
  std::string s = bArray ? "{\"frames\": [" : "{\"frames\": {";
  for (size_t i = 0; i < 3; i++) {
    const TableFrame &f = gatTable[i];
    std::string e = sEntry(f, sExtra);
    // Position 1 is just behind the entry's opening brace, so the filename becomes its first
    // member and brings its own comma.
    if (bArray) e.insert(1, Format("\"filename\": \"%s\", ", f.pszName));
    s += (i ? ", " : "") + (bArray ? e : Format("\"%s\": ", f.pszName) + e);
  }
  return s + (bArray ? "]" : "}") + ", \"meta\": {" + sMeta + "}}";
}

TEST_F(SheetTest, FrameTablesInBothFormsPlaceTrimmedFrames) {
  // The table names its image as plain sheet.png while both files lie in a subdirectory, so the
  // image is found only if the name is taken relative to the table.
  ASSERT_EQ(mkdir(Path("art").c_str(), 0777), 0);
  std::vector<uint8_t> ab(16 * 8, 0);
  // With 128 pixels the values are 1 to 128, all different and none transparent, so a cel cut from
  // the wrong rectangle cannot match.
  for (size_t i = 0; i < ab.size(); i++) ab[i] = (uint8_t)(1 + i % 200);
  WriteIndexed("art/sheet.png", 16, 8, ab);
  const std::string sMeta = "\"app\": \"test\", \"image\": \"sheet.png\", \"size\": {\"w\": 16, \"h\": 8}";
  struct Case {
    bool bArray;
    const char *pszExtra, *pszOptions;
    int anLeft[3], anTop[3];  // expected top-left of each cel relative to the origin
  };
  // Origin by default the middle of the untrimmed bottom row: (10, 19) of a
  // 20 x 20 frame, (3, 7) of the 7 x 8 one; top-left = place - origin.
  const Case atCases[] = {
      {false, "", "", {5 - 10, 0 - 10, 0 - 3}, {9 - 19, 14 - 19, 0 - 7}},
      {true, "", "", {5 - 10, 0 - 10, 0 - 3}, {9 - 19, 14 - 19, 0 - 7}},
      // pivot (0.25, 0.5): pixel (5, 10) of 20 x 20, (2, 4) of 7 x 8 (1.75 to the nearest pixel)
      {true, ", \"pivot\": {\"x\": 0.25, \"y\": 0.5}", "", {5 - 5, 0 - 5, 0 - 2}, {9 - 10, 14 - 10, 0 - 4}},
      {false, ", \"pivot\": {\"x\": 0.25, \"y\": 0.5}", "--origin 1,2", {5 - 1, 0 - 1, 0 - 1}, {9 - 2, 14 - 2, 0 - 2}},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(Format("%s %s %s", c.bArray ? "array" : "object", c.pszExtra, c.pszOptions));
    std::string s = sTable(c.bArray, c.pszExtra, sMeta);
    WriteBytes(Path("art/walk.json"), std::vector<uint8_t>(s.begin(), s.end()));
    ToolRun t = Tool(Format("build %s %s -o %s", Path("art/walk.json").c_str(), c.pszOptions, Path("w.kc6").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_NE(t.sErr.find("walk.json: 3 frames of " + Path("art/sheet.png")), std::string::npos) << t.sErr;
    for (int f = 0; f < 3; f++) {
      const TableFrame &tf = gatTable[f];
      PngImage o = RenderCel("w.kc6", 0, f);
      // A trimmed frame stays at its trimmed size in the cel file. The removed border shows only
      // in the offset, not as padding up to 20 x 20.
      ASSERT_EQ(o.nWidth, tf.w) << f;
      ASSERT_EQ(o.nHeight, tf.h) << f;
      for (int y = 0; y < tf.h; y++)
        for (int x = 0; x < tf.w; x++)
          EXPECT_EQ(o.abPixels[(size_t)(y * tf.w + x)], ab[(size_t)((tf.y + y) * 16 + tf.x + x)]) << f;
      // The first frame lies at 5 in its untrimmed frame. The default origin 10 gives -5, the
      // pivot's 5 gives 0, and --origin 1,2 gives 4. That last case has a pivot as well, so it
      // also shows that the option wins over the table.
      EXPECT_EQ(o.nOffsetX, c.anLeft[f]) << f;
      EXPECT_EQ(o.nOffsetY, c.anTop[f]) << f;
    }
  }
  // Three frames in 3 directions: one a direction, in table order.
  std::string s = sTable(false, "", sMeta);
  WriteBytes(Path("art/walk.json"), std::vector<uint8_t>(s.begin(), s.end()));
  // Three frames cannot be shared out evenly between two directions, so the build must fail.
  ASSERT_EQ(Tool(Format("build %s --directions 2 -o %s", Path("art/walk.json").c_str(), Path("w.kc6").c_str())).nStatus, 1);

  struct Refusal {
    std::string sTable;
    const char *pszWhy;
  };
  // Changes the first match only, and returns the text as it was when nothing matches. A pattern
  // that no longer fits sEntry would therefore leave a good table, and the check for status 1
  // below would fail.
  auto sReplace = [](std::string s, const std::string &a, const std::string &b) {
    size_t n = s.find(a);
    if (n != std::string::npos) s.replace(n, a.size(), b);
    return s;
  };
  const std::string sGood = sTable(false, "", sMeta);
  // Each table breaks one rule of the good one. Moving the third frame to x = 10 makes it end at
  // 17 in a sheet 16 wide, and placing the first at 17 makes it end at 21 of 20. Cutting three
  // characters removes the three closing braces, which leaves the JSON unfinished.
  const Refusal atRefusals[] = {
      {sReplace(sGood, "\"rotated\": false", "\"rotated\": true"), "rotated frames are not supported"},
      {sReplace(sGood, "\"x\": 9, \"y\": 0, \"w\": 7", "\"x\": 10, \"y\": 0, \"w\": 7"), "lies outside the sheet"},
      {sReplace(sGood, "\"image\": \"sheet.png\", ", ""), "no meta.image"},
      {sReplace(sGood, "\"size\": {\"w\": 16", "\"size\": {\"w\": 17"), "meta.size says 17x8"},
      {sReplace(sGood, "\"x\": 5, \"y\": 9", "\"x\": 17, \"y\": 9"), "does not lie inside its sourceSize"},
      {sGood.substr(0, sGood.size() - 3), "not a JSON frame table"},
      {"{\"meta\": {\"image\": \"sheet.png\"}}", "no \"frames\""},
      {"{\"frames\": [], \"meta\": {\"image\": \"sheet.png\"}}", "has no frames"},
  };
  for (const Refusal &r : atRefusals) {
    SCOPED_TRACE(r.sTable);
    WriteBytes(Path("art/bad.json"), std::vector<uint8_t>(r.sTable.begin(), r.sTable.end()));
    ToolRun t = Tool(Format("build %s -o %s", Path("art/bad.json").c_str(), Path("w.kc6").c_str()));
    EXPECT_EQ(t.nStatus, 1);
    EXPECT_NE(t.sErr.find("bad.json"), std::string::npos) << t.sErr;
    EXPECT_NE(t.sErr.find(r.pszWhy), std::string::npos) << t.sErr;
  }
}

TEST_F(SheetTest, SoftAlphaIsDecidedByTheThreshold) {
  // Entry 100's colour at alphas 0, 40, 127, 128, 200, 255, then black at 200.
  const uint8_t abAlpha[7] = {0, 40, 127, 128, 200, 255, 200};
  std::vector<uint8_t> ab;
  for (int i = 0; i < 7; i++) {
    // The last pixel is black at the same alpha as the fifth, so only its colour can make the
    // shadow options treat the two differently.
    for (int k = 0; k < 3; k++) ab.push_back(i == 6 ? 0 : abRgba[4 * 100 + k]);
    ab.push_back(abAlpha[i]);
  }
  WriteRgba("soft.png", 7, 1, ab);
  // Black is not in the palette. The nearest entry is 110 with (110, 145, 2), at 12100 + 21025 + 4
  // = 33129, which cannot be confused with entry 100 of the other pixels.
  const uint8_t B = (uint8_t)Nearest(0, 0, 0);
  struct Case {
    const char *pszOptions;
    std::vector<uint8_t> abExpected;
    const char *pszReport;
  };
  // Partly transparent means alpha 1 to 254: here 40, 127, 128, 200 and 200, five pixels in every
  // case. A pixel is opaque from the threshold upwards, so the default 128 keeps 128 and both 200s
  // and clears 40 and 127. Alphas 0 and 255 are not counted.
  const Case atCases[] = {
      {"", {0, 0, 0, 100, 100, 100, B}, "5 partly transparent pixels decided: 3 opaque, 2 transparent (alpha below 128)"},
      {"--alpha-threshold 41", {0, 0, 100, 100, 100, 100, B}, "5 partly transparent pixels decided: 4 opaque, 1 transparent (alpha below 41)"},
      {"--alpha-threshold 255", {0, 0, 0, 0, 0, 100, 0}, "5 partly transparent pixels decided: 0 opaque, 5 transparent (alpha below 255)"},
      // Black at alpha 200 is shadow only below a --shadow-alpha above 200.
      {"--no-baked-shadow", {0, 0, 0, 100, 100, 100, B},
       "5 partly transparent pixels decided: 3 opaque, 2 transparent (alpha below 128), 0 dropped as baked shadow (alpha below 192)"},
      {"--no-baked-shadow --shadow-alpha 201", {0, 0, 0, 100, 100, 100, 0},
       "5 partly transparent pixels decided: 2 opaque, 2 transparent (alpha below 128), 1 dropped as baked shadow (alpha below 201)"},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszOptions);
    ToolRun t = Tool(Format("build %s --origin 0,0 --palette %s %s -o %s", Path("soft.png").c_str(), Path("p.pal").c_str(),
                            c.pszOptions, Path("a.kc6").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_NE(t.sErr.find(c.pszReport), std::string::npos) << t.sErr;
    EXPECT_EQ(RenderCel("a.kc6", 0, 0).abPixels, c.abExpected);
  }
  // The threshold has to fit a range that ends at 255, which is accepted above; 0 and 256 must be
  // refused rather than clamped.
  for (const char *psz : {"--alpha-threshold 0", "--alpha-threshold 256"}) {
    ToolRun t = Tool(Format("build %s --palette %s %s -o %s", Path("soft.png").c_str(), Path("p.pal").c_str(), psz,
                            Path("a.kc6").c_str()));
    EXPECT_NE(t.nStatus, 0) << psz;
  }
}

TEST_F(SheetTest, IndexedImagesAreRemappedByColour) {
  // The image's own palette is the fixture's backwards: its entry j holds the
  // colour of entry 256 - j; entry 0 is clear.
  PngImage t;
  t.nWidth = 5, t.nHeight = 1, t.bIndexed = true, t.abPixels = {0, 1, 2, 128, 255};
  // 256 entries of red, green, blue and alpha. Entry 0 is left all zero, and its alpha of 0 is
  // what makes it clear.
  t.abPalette.assign(1024, 0);
  for (int j = 1; j < 256; j++) {
    // Entry 1 takes the colour of fixture entry 255, entry 2 that of 254, and entry 255 that of 1.
    // Entry 128 meets itself, so its pixel is the same with or without remapping.
    for (int k = 0; k < 3; k++) t.abPalette[(size_t)(4 * j + k)] = abRgba[4 * (256 - j) + k];
    t.abPalette[(size_t)(4 * j + 3)] = 255;
  }
  ASSERT_EQ(WritePngFile(Path("own.png"), t), "");
  struct Case {
    const char *pszOptions;
    std::vector<uint8_t> abExpected;
    bool bRemapped;
  };
  // Indices are matched by colour only when a palette is given and --keep-indices is not. In the
  // other two cases the numbers pass through unchanged, whatever colours they had in the image.
  const Case atCases[] = {
      {"--palette PAL", {0, 255, 254, 128, 1}, true},
      {"--palette PAL --keep-indices", {0, 1, 2, 128, 255}, false},
      {"", {0, 1, 2, 128, 255}, false},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszOptions);
    std::string s = c.pszOptions;
    // The test directory is not known when the table is written, so PAL stands in for the path of
    // the palette file until here.
    if (s.find("PAL") != std::string::npos) s.replace(s.find("PAL"), 3, Path("p.pal"));
    ToolRun r = Tool(Format("build %s --origin 0,0 %s -o %s", Path("own.png").c_str(), s.c_str(), Path("i.kc6").c_str()));
    ASSERT_EQ(r.nStatus, 0) << r.sErr;
    EXPECT_EQ(r.sErr.find("1 indexed image remapped to the palette by colour") != std::string::npos, c.bRemapped) << r.sErr;
    EXPECT_EQ(RenderCel("i.kc6", 0, 0).abPixels, c.abExpected);
  }
}

TEST_F(SheetTest, FrameTablesKeepOriginsOutsideTheFrame) {
  // Cels wholly above and left of the origin, and wholly right and below it:
  // pivots outside 0 to 1, taken with --allow-outside-pivot; the last one's
  // origin (1, 5) of 4 x 5 is the pivot (0.25, 1) on the frame's edge.
  struct Case {
    int nLeft, nTop;
    bool bOutside;
  };
  for (const Case &c : {Case{-30, -50, true}, Case{7, 3, true}, Case{-1, -5, false}}) {
    SCOPED_TRACE(Format("%d,%d", c.nLeft, c.nTop));
    // The offset goes in as the PNG's own and becomes the cel's origin: a top-left of -30, -50
    // means the origin (30, 50), a pivot of (7.5, 10) in a 4 x 5 frame, and 7, 3 means (-7, -3), a
    // pivot of (-1.75, -0.6).
    WriteIndexed("far.png", 4, 5, std::vector<uint8_t>(20, 9), true, c.nLeft, c.nTop);
    ASSERT_EQ(Tool(Format("build %s -o %s", Path("far.png").c_str(), Path("far.kc6").c_str())).nStatus, 0);
    ToolRun t = Tool(Format("render %s --palette %s --indexed --frame-table %s -o %s", Path("far.kc6").c_str(), Path("p.pal").c_str(),
                            Path("far.json").c_str(), Path("sheet.png").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    t = Tool(Format("build %s -o %s", Path("far.json").c_str(), Path("back.kc6").c_str()));
    // A pivot of exactly 1 still counts as inside, so the last case builds without the option.
    EXPECT_EQ(t.nStatus, c.bOutside ? 1 : 0);
    if (c.bOutside) {
      EXPECT_NE(t.sErr.find("far.json: frame \"far-0-0\": the pivot"), std::string::npos) << t.sErr;
      EXPECT_NE(t.sErr.find("lies outside 0 to 1 (--allow-outside-pivot takes it)"), std::string::npos) << t.sErr;
    }
    // Run for all three cases, so the option must also leave a pivot that is inside unchanged.
    ASSERT_EQ(Tool(Format("build %s --allow-outside-pivot -o %s", Path("far.json").c_str(), Path("back.kc6").c_str())).nStatus, 0);
    PngImage o = RenderCel("back.kc6", 0, 0);
    EXPECT_EQ(o.nOffsetX, c.nLeft);
    EXPECT_EQ(o.nOffsetY, c.nTop);
  }
}

TEST_F(SheetTest, CanvasChunksPlaceTheCel) {
  // caNv: canvas 64 x 64, the image's top-left at -28, 6 (signed, big-endian).
  WriteIndexed("c.png", 4, 3, std::vector<uint8_t>(12, 9));
  std::vector<uint8_t> abCanvas;
  // The conversion to unsigned turns -28 into 0xFFFFFFE4, whose four big-endian bytes are what a
  // signed reader takes as -28 again.
  for (uint32_t v : {64u, 64u, (uint32_t)-28, 6u}) PutBig32(abCanvas, v);
  WriteBytes(Path("canvas.png"), InsertChunk(ReadBytes(Path("c.png")), Chunk("caNv", abCanvas)));
  WriteIndexed("o.png", 4, 3, std::vector<uint8_t>(12, 9), true, -1, -2);
  // vpAg: canvas 64 x 64 and a unit byte, no position.
  std::vector<uint8_t> abPage;
  for (uint32_t v : {64u, 64u}) PutBig32(abPage, v);
  abPage.push_back(0);
  WriteBytes(Path("page.png"), InsertChunk(ReadBytes(Path("c.png")), Chunk("vpAg", abPage)));
  WriteBytes(Path("both.png"), InsertChunk(ReadBytes(Path("o.png")), Chunk("caNv", abCanvas)));
  struct Case {
    const char *pszImage;
    int nLeft, nTop;
    const char *pszWarning;
  };
  // The position in caNv is taken as it stands, so the size of the canvas does not enter the
  // result. An oFFs chunk wins over it. With no position at all, a 4 x 3 image gets the default
  // origin (2, 2), and a vpAg chunk must not change that.
  const Case atCases[] = {
      {"canvas.png", -28, 6, "canvas.png: placed by its caNv chunk, top-left at -28,6"},
      {"both.png", -1, -2, "oFFs says -1,-2 and caNv -28,6; oFFs is used"},
      {"c.png", -2, -2, nullptr},  // neither: the middle of the bottom row
      {"page.png", -2, -2, "page.png: its vpAg chunk gives a canvas of 64x64 but no position"},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszImage);
    ToolRun t = Tool(Format("build %s -o %s", Path(c.pszImage).c_str(), Path("c.kc6").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    if (c.pszWarning) {
      EXPECT_NE(t.sErr.find(c.pszWarning), std::string::npos) << t.sErr;
    }
    PngImage o = RenderCel("c.kc6", 0, 0);
    EXPECT_EQ(o.nOffsetX, c.nLeft);
    EXPECT_EQ(o.nOffsetY, c.nTop);
  }
}

TEST_F(SheetTest, PivotsRoundToTheNearestPixel) {
  // 52 is the largest frame size below, so every frame can be cut from the top-left corner of this
  // one sheet.
  WriteIndexed("sq.png", 52, 52, std::vector<uint8_t>(52 * 52, 7));
  struct Case {
    int nSize;
    const char *pszPivot;  // as an editor writes k / n
    int nPixel;            // floor(pivot x size + 0.5), by hand
  };
  // Adding a half before rounding down is what saves 30/52: its product may fall just short of 30,
  // and plain truncation would then give 29.
  const Case atCases[] = {
      {52, "0.5769230769230769", 30},   // 30/52, a hair below 30 in floating point
      {48, "0.5", 24},                  // even size, half
      {7, "0.5", 4},                    // odd size: 3.5 rounds up
      {7, "0.42857142857142855", 3},    // 3/7
      {3, "0.3333333333333333", 1},     // 1/3
      {3, "0.6666666666666666", 2},     // 2/3
      {9, "0.16666666666666666", 2},    // 1.5/9: a half, up
      {40, "0.9", 36},
      {5, "1", 5},                      // the far edge: the pixel just past the frame
      {5, "0", 0},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(Format("%s of %d", c.pszPivot, c.nSize));
    // The pivot is pasted in as text so that the tool parses exactly these digits. There is no
    // sourceSize here, so the pivot is measured against the frame's own size.
    std::string s = Format("{\"frames\": {\"f\": {\"frame\": {\"x\": 0, \"y\": 0, \"w\": %d, \"h\": %d}, \"rotated\": false, "
                           "\"trimmed\": false, \"pivot\": {\"x\": %s, \"y\": %s}}}, \"meta\": {\"image\": \"sq.png\"}}",
                           c.nSize, c.nSize, c.pszPivot, c.pszPivot);
    WriteBytes(Path("p.json"), std::vector<uint8_t>(s.begin(), s.end()));
    ToolRun t = Tool(Format("build %s -o %s", Path("p.json").c_str(), Path("p.kc6").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    PngImage o = RenderCel("p.kc6", 0, 0);
    EXPECT_EQ(o.nOffsetX, -c.nPixel);
    EXPECT_EQ(o.nOffsetY, -c.nPixel);
  }
  // Outside 0 to 1: refused with the frame named, unless asked for.
  struct Outside {
    const char *pszX, *pszY;
    int nX, nY;  // with --allow-outside-pivot, of a 4 x 4 frame
  };
  // 1.5 x 4 = 6 lies beyond the right edge and -0.25 x 4 = -1 above the top. The second origin is
  // negative, so its vertical offset comes out as +1.
  for (const Outside &c : {Outside{"1.5", "0.5", 6, 2}, Outside{"0.5", "-0.25", 2, -1}}) {
    SCOPED_TRACE(Format("%s,%s", c.pszX, c.pszY));
    std::string s = Format("{\"frames\": {\"far\": {\"frame\": {\"x\": 0, \"y\": 0, \"w\": 4, \"h\": 4}, \"rotated\": false, "
                           "\"trimmed\": false, \"pivot\": {\"x\": %s, \"y\": %s}}}, \"meta\": {\"image\": \"sq.png\"}}",
                           c.pszX, c.pszY);
    WriteBytes(Path("p.json"), std::vector<uint8_t>(s.begin(), s.end()));
    ToolRun t = Tool(Format("build %s -o %s", Path("p.json").c_str(), Path("p.kc6").c_str()));
    EXPECT_EQ(t.nStatus, 1);
    EXPECT_NE(t.sErr.find("p.json: frame \"far\": the pivot " + std::string(c.pszX) + "," + c.pszY +
                          " lies outside 0 to 1 (--allow-outside-pivot takes it)"), std::string::npos) << t.sErr;
    t = Tool(Format("build %s --allow-outside-pivot -o %s", Path("p.json").c_str(), Path("p.kc6").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    PngImage o = RenderCel("p.kc6", 0, 0);
    EXPECT_EQ(o.nOffsetX, -c.nX);
    EXPECT_EQ(o.nOffsetY, -c.nY);
  }
}

TEST_F(SheetTest, SoftPixelsAreCountedOverTheFramesUsed) {
  // A sheet of 8 x 4: the left 4 x 4 holds 2 soft pixels, the right half 16.
  std::vector<uint8_t> ab;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) {
      // Two soft pixels in the first row of the left half and all 16 of the right half, 18
      // together. Their alpha of 200 is above the default threshold, so they all count as opaque.
      const bool bSoft = x >= 4 || (y == 0 && x < 2);
      ab.insert(ab.end(), {abRgba[4 * 9], abRgba[4 * 9 + 1], abRgba[4 * 9 + 2], (uint8_t)(bSoft ? 200 : 255)});
    }
  WriteRgba("atlas.png", 8, 4, ab);
  // The table uses only the left half, so soft pixels elsewhere in the same image must not enter
  // the report.
  std::string s = "{\"frames\": {\"left\": {\"frame\": {\"x\": 0, \"y\": 0, \"w\": 4, \"h\": 4}, \"rotated\": false, "
                  "\"trimmed\": false}}, \"meta\": {\"image\": \"atlas.png\"}}";
  WriteBytes(Path("left.json"), std::vector<uint8_t>(s.begin(), s.end()));
  ToolRun t = Tool(Format("build %s --palette %s -o %s", Path("left.json").c_str(), Path("p.pal").c_str(), Path("l.kc6").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // The newline pins the start of the number; without it a count such as 12 or 32 would match as
  // well.
  EXPECT_NE(t.sErr.find("\n2 partly transparent pixels decided: 2 opaque, 0 transparent"), std::string::npos) << t.sErr;
  // The whole sheet as a grid counts them all.
  t = Tool(Format("build %s --grid 2x1 --palette %s -o %s", Path("atlas.png").c_str(), Path("p.pal").c_str(), Path("l.kc6").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("\n18 partly transparent pixels decided: 18 opaque"), std::string::npos) << t.sErr;
}

TEST_F(SheetTest, AWrongSheetLayoutIsRefusedSayingWhatFits) {
  WriteIndexed("sheet.png", 12, 10, SheetOfCells(3, 2, 4, 5, sCellPixel));
  struct Case {
    const char *pszOptions;
    int nStatus;
    const char *pszWhy;
  };
  // The suggestions are the divisors of 12 and of 10, and the cell sizes are listed in step with
  // the counts: 1 column is 12 wide, 12 columns are 1 wide. Cells of 5x5 fit the height but not
  // the width, which is enough for a refusal.
  const Case atCases[] = {
      {"--grid 5x2", 1,
       "12x10 pixels do not divide into a grid of 5x2 cells (it divides into 1, 2, 3, 4, 6 or 12 columns, cells 12, 6, "
       "4, 3, 2 or 1 wide, and 1, 2, 5 or 10 rows, cells 10, 5, 2 or 1 high)"},
      {"--cell 5x5", 1, "12x10 pixels are not a whole number of 5x5 cells (it divides into 1, 2, 3, 4, 6 or 12 columns"},
      // A wrong command line, not a wrong sheet.
      {"--grid 5", 2, "--grid: '5' is not AxB"},
      {"--cell 4", 2, "--cell: '4' is not AxB"},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszOptions);
    ToolRun t = Tool(Format("build %s %s -o %s", Path("sheet.png").c_str(), c.pszOptions, Path("g.kc6").c_str()));
    EXPECT_EQ(t.nStatus, c.nStatus);
    EXPECT_NE(t.sErr.find(c.pszWhy), std::string::npos) << t.sErr;
  }
}

TEST_F(SheetTest, MoreThan256FramesADirectionAreRefusedNamingTheLimit) {
  WriteIndexed("strip.png", 257, 2, std::vector<uint8_t>(257 * 2, 5));
  // The image is 257 x 2 pixels, so each cell is a single pixel and the grid fits. Only the number
  // of frames can be the reason for refusing it.
  ToolRun t = Tool(Format("build %s --grid 257x2 --directions 2 -o %s", Path("strip.png").c_str(), Path("s.kc6").c_str()));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("257 frames a direction: a sprite has at most 256 frames a direction (514 frames in 2 directions)"),
            std::string::npos) << t.sErr;
  struct stat st;
  // stat must fail, as a refused build may leave no output file. This has to be checked before the
  // next build, which writes to the same name.
  EXPECT_NE(stat(Path("s.kc6").c_str(), &st), 0);
  // 256 are taken.
  WriteIndexed("strip.png", 256, 2, std::vector<uint8_t>(256 * 2, 5));
  // The largest number allowed, so the limit is tested from both sides.
  t = Tool(Format("build %s --grid 256x2 --directions 2 -o %s", Path("strip.png").c_str(), Path("s.kc6").c_str()));
  EXPECT_EQ(t.nStatus, 0) << t.sErr;
}

}  // namespace
