// Mirrored directions: art drawn for directions 0 to n/2 (down, through right,
// to up) makes the others flipped left to right about the origin, in build
// (--mirror, mirrored entries of --direction-order) and in unit build.
#include "ToolFixture.h"

namespace {

using namespace toolfixture;

class UnitMirrorTest : public ToolTestBase {};

// Cells of 5 x 4, two frames a drawn direction (a sheet row); no two pixels
// alike, none transparent: group g, frame f, pixel (x, y) holds
// 1 + 40 g + 20 f + 5 y + x (groups up to 5; larger counts wrap below 256).
constexpr int W = 5, H = 4, FRAMES = 2, ORIGIN_X = 1, ORIGIN_Y = 3;
uint8_t sPixel(int f, int g, int x, int y) { return (uint8_t)(1 + (40 * g + 20 * f + 5 * y + x) % 255); }

// Direction d of the sprite matches group nGroup, flipped when bFlipped:
// pixel x of the cel is pixel x (or W-1-x) of the cell, and the cel's left
// column lies at -ORIGIN_X from the origin (flipped: the origin's column
// mirrored, -(W-1-ORIGIN_X)); the rows stay where they were.
void sExpectDirection(const PngImage &o, int nGroup, int f, bool bFlipped) {
  ASSERT_EQ(o.nWidth, W);
  ASSERT_EQ(o.nHeight, H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      EXPECT_EQ(o.abPixels[(size_t)(y * W + x)], sPixel(f, nGroup, bFlipped ? W - 1 - x : x, y)) << x << "," << y;
  EXPECT_EQ(o.nOffsetX, bFlipped ? -(W - 1 - ORIGIN_X) : -ORIGIN_X);
  EXPECT_EQ(o.nOffsetY, -ORIGIN_Y);
}

TEST_F(UnitMirrorTest, DrawnDirectionsMakeTheRestFlipped) {
  // n directions from n/2 + 1 drawn: direction k < n/2 + 1 is group k as
  // drawn, direction n - k is group k flipped.
  for (int n : {4, 8, 16}) {
    SCOPED_TRACE(n);
    const int nDrawn = n / 2 + 1;
    WriteIndexed("sheet.png", FRAMES * W, nDrawn * H, SheetOfCells(FRAMES, nDrawn, W, H, sPixel));
    ToolRun t = Tool(Format("build %s --grid %dx%d --directions %d --mirror --origin %d,%d --palette %s -o %s",
                            Path("sheet.png").c_str(), FRAMES, nDrawn, n, ORIGIN_X, ORIGIN_Y, Path("p.pal").c_str(),
                            Path("m.kc6").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    for (int d = 0; d < n; d++)
      for (int f = 0; f < FRAMES; f++) {
        SCOPED_TRACE(::testing::Message() << "direction " << d << " frame " << f);
        bool bFlipped = d >= nDrawn;
        sExpectDirection(RenderCel("m.kc6", d, f), bFlipped ? n - d : d, f, bFlipped);
      }
  }
}

TEST_F(UnitMirrorTest, DirectionOrdersNameMirroredGroups) {
  WriteIndexed("sheet.png", FRAMES * W, 5 * H, SheetOfCells(FRAMES, 5, W, H, sPixel));
  std::string sBase = Format("build %s --grid %dx5 --directions 8 --origin %d,%d --palette %s", Path("sheet.png").c_str(),
                             FRAMES, ORIGIN_X, ORIGIN_Y, Path("p.pal").c_str());
  ASSERT_EQ(Tool(sBase + " --mirror -o " + Path("a.kc6")).nStatus, 0);
  ToolRun t = Tool(sBase + " --direction-order 0,1,2,3,4,m3,m2,m1 -o " + Path("b.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(ReadBytes(Path("a.kc6")), ReadBytes(Path("b.kc6")));

  // Art drawn from up to down: with --mirror the order lists the 5 drawn ones.
  t = Tool(sBase + " --mirror --direction-order 4,3,2,1,0 -o " + Path("c.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  const struct {
    int nDirection, nGroup;
    bool bFlipped;
  } atCases[] = {{0, 4, false}, {1, 3, false}, {4, 0, false}, {5, 1, true}, {7, 3, true}};
  for (const auto &c : atCases) {
    SCOPED_TRACE(c.nDirection);
    sExpectDirection(RenderCel("c.kc6", c.nDirection, 1), c.nGroup, 1, c.bFlipped);
  }

  // A drawn direction named flipped: direction 2 (right) drawn as group 6's mirror.
  struct Refusal {
    const char *pszOptions, *pszWhy;
    int nStatus;
  };
  const Refusal atRefusals[] = {
      {"--mirror --directions 2", "mirroring needs 4 or more directions", 2},
      {"--direction-order 0,1,2,3,4,m3,m2", "7 entries for 8 directions", 2},
      {"--mirror --direction-order 0,1,2,3,3", "group 3 is given twice", 2},
      {"--direction-order 0,1,2,3,4,m3,m2,m2", "group m2 is given twice", 2},
      {"--direction-order 0,2,3,4,5,m3,m2,m5", "group 1 is not used", 2},
      {"--mirror --direction-order 0,1,2,3,x", "'x' is not a number", 2},
      {"--directions 8", "10 frames are not a multiple of 8 directions", 1},
  };
  for (const Refusal &r : atRefusals) {
    SCOPED_TRACE(r.pszOptions);
    std::string s = Format("build %s --grid %dx5 --palette %s %s%s -o %s", Path("sheet.png").c_str(), FRAMES,
                           Path("p.pal").c_str(), strstr(r.pszOptions, "--directions") ? "" : "--directions 8 ",
                           r.pszOptions, Path("r.kc6").c_str());
    ToolRun x = Tool(s);
    EXPECT_EQ(x.nStatus, r.nStatus) << x.sErr;
    EXPECT_NE(x.sErr.find(r.pszWhy), std::string::npos) << x.sErr;
  }
}

TEST_F(UnitMirrorTest, UnitBuildMirrorsAsBuildDoes) {
  WriteIndexed("sheet.png", FRAMES * W, 5 * H, SheetOfCells(FRAMES, 5, W, H, sPixel));
  ASSERT_EQ(Tool(Format("build %s --grid %dx5 --directions 8 --mirror --origin %d,%d --palette %s -o %s",
                        Path("sheet.png").c_str(), FRAMES, ORIGIN_X, ORIGIN_Y, Path("p.pal").c_str(),
                        Path("m.kc6").c_str())).nStatus, 0);
  // The field, and --mirror over a description without it. (Every pixel of the
  // art differs, more than the 4 colours a block of the compressed file holds.)
  for (bool bField : {true, false}) {
    SCOPED_TRACE(bField);
    WriteBytes(Path("u.json"), {});
    std::string s = Format(R"({"type": "monster", "class": 1, "codes": ["MI", "", "R", "HTH", ""], "palette": "p.pal",
      "directions": 8, "origin": [%d, %d], "lossy": true, %s
      "animations": [{"mode": "WL", "sheet": "sheet.png", "grid": "%dx5"}]})",
                           ORIGIN_X, ORIGIN_Y, bField ? "\"mirror\": true," : "", FRAMES);
    WriteBytes(Path("u.json"), std::vector<uint8_t>(s.begin(), s.end()));
    ToolRun t = Tool(Format("unit build %s %s -o %s", Path("u.json").c_str(), bField ? "" : "--mirror",
                            Path(bField ? "root1" : "root2").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    std::string sRoot = Path(bField ? "root1" : "root2");
    EXPECT_EQ(ReadBytes(sRoot + "/DATA/GLOBAL/MONSTERS/MI/WL/MIWLRHTH.KC6"), ReadBytes(Path("m.kc6")));
  }
}

}  // namespace
