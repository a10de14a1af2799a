// kocmp tiles build: its warnings, the pixels it leaves out, --fit, and
// tiles from a frame table.
#include <algorithm>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

class TilesBuildTest : public ToolTestBase {
 protected:
  ToolRun Build(const std::string &sTiles, const std::string &sOptions = "") {
    return Tool(Format("tiles build --palette %s -o %s %s %s", Path("p.pal").c_str(), Path("t.kt").c_str(),
                       sOptions.c_str(), sTiles.c_str()));
  }
  PngImage Render() {
    ToolRun t = Tool(Format("render %s --palette %s --indexed -o %s", Path("t.kt").c_str(), Path("p.pal").c_str(),
                            Path("t.png").c_str()));
    EXPECT_EQ(t.nStatus, 0) << t.sErr;
    return ReadPng("t.png");
  }
};

// Whether (x, y) of a floor image lies in one of its 25 diamonds: diamond
// (c, r) starts at x = 64 + 16 (c - r), y = 8 (c + r); its row k runs from
// s = |2k - 14| to 32 - s.
bool sInDiamond(int x, int y) {
  for (int i = 0; i < 25; i++) {
    int c = i % 5, r = i / 5, x0 = 64 + 16 * (c - r), y0 = 8 * (c + r), k = y - y0;
    if (k < 0 || k > 14) continue;
    int s = std::abs(2 * k - 14);
    if (x >= x0 + s && x < x0 + 32 - s) return true;
  }
  return false;
}

TEST_F(TilesBuildTest, WarnsOnRepeatedKeysAndOddNumbersAndCountsPixelsLeftOut) {
  WriteIndexed("full.png", 160, 80, std::vector<uint8_t>(160 * 80, 9));
  WriteIndexed("short.png", 160, 79, std::vector<uint8_t>(160 * 79, 9));
  std::vector<uint8_t> abDiamonds(160 * 80, 0);
  for (int y = 0; y < 80; y++)
    for (int x = 0; x < 160; x++) abDiamonds[(size_t)(y * 160 + x)] = sInDiamond(x, y) ? 9 : 0;
  WriteIndexed("diamonds.png", 160, 80, abDiamonds);
  const std::string F = Path("full.png"), S = Path("short.png"), D = Path("diamonds.png");
  struct Case {
    std::string sTiles;
    std::vector<std::string> asSaid, asNotSaid;
  };
  const Case atCases[] = {
      // The diamonds cover 25 x 256 = 6400 of the 160 x 80 = 12800 pixels.
      {"floor:1,0,0:" + F, {"full.png: 6400 pixels outside the floor diamonds are left out"}, {"warning"}},
      {"floor:1,0,0:" + S, {"short.png: 6240 pixels outside the floor diamonds are left out"}, {"warning"}},
      {"floor:1,0,0:" + D, {}, {"left out", "warning"}},
      {"floor:1,0,0:" + D + " floor:1,0,0,3:" + F, {"full.png has the key 1,0,0 of " + D}, {}},
      {"floor:1,0,0:" + D + " floor:1,0,1:" + D, {}, {"warning"}},
      {"floor:-1,0,0:" + D, {"warning: 'floor:-1,0,0:" + D + "': the type -1 is negative"}, {}},
      {"floor:1,0,-5:" + D, {"the sequence -5 is negative"}, {}},
      {"floor:1,0,0,0:" + D, {"rarity 0 is below 1"}, {}},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.sTiles);
    ToolRun t = Build(c.sTiles);
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    for (const std::string &s : c.asSaid) EXPECT_NE(t.sErr.find(s), std::string::npos) << s << "\n" << t.sErr;
    for (const std::string &s : c.asNotSaid) EXPECT_EQ(t.sErr.find(s), std::string::npos) << s << "\n" << t.sErr;
  }
  ToolRun t = Tool("tiles --help");
  for (const char *psz : {"TYPE is the kind of tile", "STYLE the look", "SEQUENCE the\ntile's number", "--fit pad|scale"})
    EXPECT_NE(t.sOut.find(psz), std::string::npos) << psz;
}

TEST_F(TilesBuildTest, ImagesOfAnotherSizeAreFittedOnlyWhenAsked) {
  // Floor sources: 80 x 40 of colour 9; 320 x 160 of 2 x 2 squares of colours 1, 2.
  WriteIndexed("small.png", 80, 40, std::vector<uint8_t>(80 * 40, 9));
  std::vector<uint8_t> abBig(320 * 160);
  for (int y = 0; y < 160; y++)
    for (int x = 0; x < 320; x++) abBig[(size_t)(y * 320 + x)] = (uint8_t)(1 + (x / 2 + y / 2) % 2);
  WriteIndexed("big.png", 320, 160, abBig);
  // Wall sources: 40 x 40 of colour 7; 40 x 20 with colour 10 + x / 4.
  WriteIndexed("wall.png", 40, 40, std::vector<uint8_t>(40 * 40, 7));
  std::vector<uint8_t> abWide(40 * 20);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 40; x++) abWide[(size_t)(y * 40 + x)] = (uint8_t)(10 + x / 4);
  WriteIndexed("wide.png", 40, 20, abWide);

  for (const char *psz : {"floor:1,0,0:small.png", "floor:1,0,0:big.png", "wall:1,0,0:wall.png"}) {
    std::string s = psz;
    s.insert(s.rfind(':') + 1, sDir + "/");
    ToolRun t = Build(s);
    EXPECT_EQ(t.nStatus, 1) << psz;
    EXPECT_NE(t.sErr.find("(--fit pad or --fit scale"), std::string::npos) << t.sErr;
  }

  struct Case {
    const char *pszTile, *pszFit, *pszSaid;
    int nW, nH;                        // the rendered tile, when all of it has pixels
    uint8_t (*pfnExpected)(int x, int y);
  };
  const Case atCases[] = {
      // Centred in 160 x 80: the image covers 40..119 x 20..59.
      {"floor:1,0,0:small.png", "pad", "padded from 80x40 to 160x80", 160, 79,
       [](int x, int y) -> uint8_t { return sInDiamond(x, y) && x >= 40 && x < 120 && y >= 20 && y < 60 ? 9 : 0; }},
      // Halved: pixel (x, y) from (2x, 2y).
      {"floor:1,0,0:big.png", "scale", "scaled from 320x160 to 160x80", 160, 79,
       [](int x, int y) -> uint8_t { return sInDiamond(x, y) ? (uint8_t)(1 + (x + y) % 2) : 0; }},
      // 64 x 64: centred across (12..51), standing on the bottom (24..63).
      {"wall:1,0,0:wall.png", "pad", "padded from 40x40 to 64x64", 64, 64,
       [](int x, int y) -> uint8_t { return x >= 12 && x < 52 && y >= 24 ? 7 : 0; }},
      // 40 wide rounds to 32; 20 x 32 / 40 = 16 rounds to 32: pixel (x, y)
      // from (x * 40 / 32, y * 20 / 32).
      {"wall:1,0,0:wide.png", "scale", "scaled from 40x20 to 32x32", 32, 32,
       [](int x, int) -> uint8_t { return (uint8_t)(10 + x * 40 / 32 / 4); }},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszTile);
    std::string s = c.pszTile;
    s.insert(s.rfind(':') + 1, sDir + "/");
    ToolRun t = Build(s, std::string("--fit ") + c.pszFit);
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_NE(t.sErr.find(c.pszSaid), std::string::npos) << t.sErr;
    // A floor's sheet cell ends with the last diamond that has pixels.
    int nW = c.nW, nH = c.nH;
    if (c.pszTile[0] == 'f') {
      nW = nH = 0;
      for (int i = 0; i < 25; i++) {
        int x0 = 64 + 16 * (i % 5 - i / 5), y0 = 8 * (i % 5 + i / 5);
        for (int y = y0; y < y0 + 15; y++)
          for (int x = x0; x < x0 + 32; x++)
            if (c.pfnExpected(x, y)) nW = std::max(nW, x0 + 32), nH = std::max(nH, y0 + 15);
      }
    }
    PngImage o = Render();
    ASSERT_EQ(o.nWidth, nW);
    ASSERT_EQ(o.nHeight, nH);
    for (int y = 0; y < nH; y++)
      for (int x = 0; x < nW; x++) ASSERT_EQ(o.abPixels[(size_t)(y * nW + x)], c.pfnExpected(x, y)) << x << "," << y;
  }
  EXPECT_EQ(Build("floor:1,0,0:" + Path("small.png"), "--fit stretch").nStatus, 2);
  // A floor narrower and taller than 160 x 80 pads across only; a wider one
  // cannot be padded.
  WriteIndexed("tall.png", 150, 100, std::vector<uint8_t>(150 * 100, 9));
  WriteIndexed("broad.png", 200, 80, std::vector<uint8_t>(200 * 80, 9));
  ToolRun t = Build("floor:1,0,0:" + Path("tall.png"), "--fit pad");
  EXPECT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("padded from 150x100 to 160x100"), std::string::npos) << t.sErr;
  t = Build("floor:1,0,0:" + Path("broad.png"), "--fit pad");
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("200x80 is wider than a floor of 160 and cannot be padded (--fit scale)"), std::string::npos) << t.sErr;
}

TEST_F(TilesBuildTest, SoftAlphaIsDecidedByTheThreshold) {
  // A 32 x 32 wall of entry 100's colour: the left half opaque, the right
  // half at alpha 100.
  std::vector<uint8_t> ab;
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      for (int k = 0; k < 3; k++) ab.push_back(abRgba[4 * 100 + k]);
      ab.push_back(x < 16 ? 255 : 100);
    }
  WriteRgba("soft.png", 32, 32, ab);
  struct Case {
    const char *pszOptions, *pszReport;
    bool bRightKept;
  };
  const Case atCases[] = {
      {"", "512 partly transparent pixels decided: 0 opaque, 512 transparent (alpha below 128)", false},
      {"--alpha-threshold 100", "512 partly transparent pixels decided: 512 opaque, 0 transparent (alpha below 100)", true},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszOptions);
    ToolRun t = Build("wall:1,0,0:" + Path("soft.png"), c.pszOptions);
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_NE(t.sErr.find(c.pszReport), std::string::npos) << t.sErr;
    PngImage o = Render();
    ASSERT_EQ(o.nWidth, 32);
    ASSERT_EQ(o.nHeight, 32);
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++)
        EXPECT_EQ(o.abPixels[(size_t)(y * 32 + x)], x < 16 || c.bRightKept ? 100 : 0) << x << "," << y;
  }
}

TEST_F(TilesBuildTest, FrameTableFramesBecomeTilesInOrder) {
  // A sheet of 64 x 32: frame "b" a whole 32 x 32 wall of colour 5, frame "a"
  // the 32 x 16 lower half of a 32 x 32 wall, of colour 6.
  std::vector<uint8_t> ab(64 * 32, 0);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 64; x++) ab[(size_t)(y * 64 + x)] = x < 32 ? 5 : (y < 16 ? 6 : 0);
  WriteIndexed("walls.png", 64, 32, ab);
  std::string s =
      "{\"frames\": {"
      "\"b\": {\"frame\": {\"x\": 0, \"y\": 0, \"w\": 32, \"h\": 32}, \"rotated\": false, \"trimmed\": false,"
      " \"spriteSourceSize\": {\"x\": 0, \"y\": 0, \"w\": 32, \"h\": 32}, \"sourceSize\": {\"w\": 32, \"h\": 32}},"
      "\"a\": {\"frame\": {\"x\": 32, \"y\": 0, \"w\": 32, \"h\": 16}, \"rotated\": false, \"trimmed\": true,"
      " \"spriteSourceSize\": {\"x\": 0, \"y\": 16, \"w\": 32, \"h\": 16}, \"sourceSize\": {\"w\": 32, \"h\": 32}}},"
      " \"meta\": {\"image\": \"walls.png\"}}";
  WriteBytes(Path("walls.json"), std::vector<uint8_t>(s.begin(), s.end()));
  ToolRun t = Build("wall:4,2,5:" + Path("walls.json"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  t = Tool("info " + Path("t.kt"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sOut.find("type 4 style 2 sequence 5: tile 0"), std::string::npos) << t.sOut;
  EXPECT_NE(t.sOut.find("type 4 style 2 sequence 6: tile 1"), std::string::npos) << t.sOut;
  for (const char *psz : {"--shadow", "--direction 0", "--animate", "--offsets"}) {
    t = Tool(Format("render %s --palette %s %s -o %s", Path("t.kt").c_str(), Path("p.pal").c_str(), psz, Path("x.png").c_str()));
    EXPECT_EQ(t.nStatus, 2) << psz;
    EXPECT_NE(t.sErr.find("sprite"), std::string::npos) << t.sErr;
  }
  PngImage o = Render();
  ASSERT_EQ(o.nWidth, 64);
  ASSERT_EQ(o.nHeight, 32);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 64; x++) EXPECT_EQ(o.abPixels[(size_t)(y * 64 + x)], x < 32 ? 5 : (y >= 16 ? 6 : 0)) << x << "," << y;
}

}  // namespace
