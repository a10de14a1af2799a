// Where the commands write and what they say on the way: the output's kind
// from its name, -o DIR/ and missing folders, sprite sheets in columns, the
// floor box of larger tile images, a palette that does not fit the art, and
// the palette the viewer draws with.
#include <sys/stat.h>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

class OutputsTest : public ToolTestBase {
 protected:
  // Two directions of three frames, cel (d, f) a 2 x 3 block of colour 10 + 3 d + f.
  void MakeSprite() {
    std::string sList;
    for (int d = 0; d < 2; d++)
      for (int f = 0; f < 3; f++) {
        std::string sName = Format("f%d%d.png", d, f);
        WriteIndexed(sName, 2, 3, std::vector<uint8_t>(6, (uint8_t)(10 + 3 * d + f)), true, -1, -3);
        sList += Format(" %s", Path(sName).c_str());
      }
    ToolRun t = Tool("build" + sList + " --directions 2 -o " + Path("s.kc6"));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
  }
  bool Exists(const std::string &s) const {
    struct stat st;
    return stat(Path(s).c_str(), &st) == 0;
  }
};

TEST_F(OutputsTest, TheOutputsKindFollowsItsName) {
  ASSERT_NO_FATAL_FAILURE(MakeSprite());
  const std::string sPal = " --palette " + Path("p.pal");
  // -o x.kcc from build is a compressed sprite, the same compress makes.
  ToolRun t = Tool("build " + Path("f00.png") + " " + Path("f10.png") + " --directions 2 -o " + Path("b.kcc"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  ASSERT_EQ(Tool("build " + Path("f00.png") + " " + Path("f10.png") + " --directions 2 -o " + Path("b.kc6")).nStatus, 0);
  ASSERT_EQ(Tool("compress " + Path("b.kc6") + " -o " + Path("c.kcc")).nStatus, 0);
  EXPECT_EQ(ReadBytes(Path("b.kcc")), ReadBytes(Path("c.kcc")));
  // render -o x.gif animates.
  t = Tool("render " + Path("s.kc6") + sPal + " -o " + Path("a.gif"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(ReadText(Path("a.gif")).substr(0, 4), "GIF8");
  EXPECT_NE(t.sErr.find("frames at 10 a second"), std::string::npos) << t.sErr;
  // A name of another kind than the command writes is a wrong command line.
  struct Refusal {
    std::string sArgs;
    const char *pszWhy;
  };
  const Refusal atRefusals[] = {
      {"build " + Path("f00.png") + " -o " + Path("x.gif"), "build writes .kc6 or .kcc, not .gif"},
      {"build " + Path("f00.png") + " -o " + Path("x.png"), "build writes .kc6 or .kcc, not .png"},
      {"compress " + Path("s.kc6") + " -o " + Path("x.kc6"), "compress writes .kcc, not .kc6"},
      {"decompress " + Path("c.kcc") + " -o " + Path("x.kcc"), "decompress writes .kc6, not .kcc"},
      {"render " + Path("s.kc6") + sPal + " --animate -o " + Path("x.png"), "--animate writes a GIF"},
      {"render " + Path("s.kc6") + sPal + " -o " + Path("x.kcc"), "render writes .png or .gif, not .kcc"},
      {"tiles build" + sPal + " -o " + Path("x.png") + " wall:1,0,0:" + Path("f00.png"), "tiles build writes .kt, not .png"},
  };
  for (const Refusal &r : atRefusals) {
    SCOPED_TRACE(r.sArgs);
    t = Tool(r.sArgs);
    EXPECT_EQ(t.nStatus, 2);
    EXPECT_NE(t.sErr.find(r.pszWhy), std::string::npos) << t.sErr;
  }
  // Names of no kind the tool knows are taken as they are.
  EXPECT_EQ(Tool("build " + Path("f00.png") + " -o " + Path("x.bin")).nStatus, 0);
  EXPECT_EQ(Tool("info " + Path("x.bin")).sOut.find("cel file"), Path("x.bin").size() + 2);
}

TEST_F(OutputsTest, AFolderTakesTheOutputAndMissingFoldersAreMade) {
  ASSERT_NO_FATAL_FAILURE(MakeSprite());
  const std::string sPal = " --palette " + Path("p.pal");
  ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
  struct Case {
    std::string sArgs, sWritten, sMade;  // sMade: the folder said to be made
  };
  const Case atCases[] = {
      {"build " + Path("f00.png") + " -o " + Path("out/"), "out/f00.kc6", ""},
      {"build " + Path("f00.png") + " -o " + Path("out"), "out/f00.kc6", ""},
      {"compress " + Path("s.kc6") + " -o " + Path("out/"), "out/s.kcc", ""},
      {"decompress " + Path("out/s.kcc") + " -o " + Path("new/"), "new/s.kc6", "new"},
      {"render " + Path("s.kc6") + sPal + " -o " + Path("out/"), "out/s.png", ""},
      {"render " + Path("s.kc6") + sPal + " --animate -o " + Path("out/"), "out/s.gif", ""},
      {"build " + Path("f00.png") + " -o " + Path("deep/er/x.kc6"), "deep/er/x.kc6", "deep"},
      {"tiles build" + sPal + " --fit pad -o " + Path("t1/t.kt") + " wall:1,0,0:" + Path("f00.png"), "t1/t.kt", "t1"},
      {"palette " + Path("p.pal") + " -o " + Path("p2/q.gpl"), "p2/q.gpl", "p2"},
      {"palette make " + Path("f00.png") + " -o " + Path("p3/"), "p3/f00.pal", "p3"},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.sArgs);
    ToolRun t = Tool(c.sArgs);
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_TRUE(Exists(c.sWritten)) << c.sWritten;
    EXPECT_NE(t.sErr.find(Path(c.sWritten)), std::string::npos) << t.sErr;
    EXPECT_EQ(t.sErr.find("(made the folder " + Path(c.sMade) + ")") != std::string::npos, !c.sMade.empty()) << t.sErr;
  }
}

TEST_F(OutputsTest, ASpriteSheetTakesItsFramesInColumns) {
  ASSERT_NO_FATAL_FAILURE(MakeSprite());
  ToolRun t = Tool("render " + Path("s.kc6") + " --palette " + Path("p.pal") + " --indexed --columns 2 --frame-table " +
                   Path("s.json") + " -o " + Path("s.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // Each direction in rows of 2 cells of 2 x 3: frames 0, 1 in its first row,
  // frame 2 in its second; direction 1 below; the last cell of each empty.
  PngImage o = ReadPng("s.png");
  ASSERT_EQ(o.nWidth, 4);
  ASSERT_EQ(o.nHeight, 12);
  for (int d = 0; d < 2; d++)
    for (int f = 0; f < 4; f++) {
      const int x0 = 2 * (f % 2), y0 = 3 * (2 * d + f / 2);
      for (int y = y0; y < y0 + 3; y++)
        for (int x = x0; x < x0 + 2; x++)
          EXPECT_EQ(o.abPixels[(size_t)(y * 4 + x)], f < 3 ? 10 + 3 * d + f : 0) << d << " " << f;
    }
  // The frame table names the cells where they are: it builds the sprite back.
  t = Tool("build " + Path("s.json") + " --directions 2 -o " + Path("back.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(ReadBytes(Path("back.kc6")), ReadBytes(Path("s.kc6")));
  // More columns than frames: one row a direction.
  ASSERT_EQ(Tool("render " + Path("s.kc6") + " --palette " + Path("p.pal") + " --columns 9 -o " + Path("w.png")).nStatus, 0);
  EXPECT_EQ(ReadPng("w.png").nWidth, 6);
  EXPECT_EQ(ReadPng("w.png").nHeight, 6);
}

TEST_F(OutputsTest, AFloorBoxSaysWhereTheDiamondIsInALargerImage) {
  // 128 x 70: rows 0 to 5 above the diamond, rows 6 to 69 the floor drawn
  // at 128 x 64, which scales to 160 x 80 exactly.
  std::vector<uint8_t> abBig(128 * 70), abBox(128 * 64);
  for (int y = 0; y < 70; y++)
    for (int x = 0; x < 128; x++) {
      uint8_t b = y < 6 ? 50 : (uint8_t)(1 + (x / 8 + (y - 6) / 8) % 40);
      abBig[(size_t)(y * 128 + x)] = b;
      if (y >= 6) abBox[(size_t)((y - 6) * 128 + x)] = b;
    }
  WriteIndexed("big.png", 128, 70, abBig);
  WriteIndexed("box.png", 128, 64, abBox);
  const std::string sPal = " --palette " + Path("p.pal");
  ToolRun t = Tool("tiles build" + sPal + " --fit scale --floor-box 0,6,128,64 -o " + Path("big.kt") + " floor:0,0,0:" + Path("big.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("big.png: the floor box 0,6 128x64 taken, 768 opaque pixels outside it left out"), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find("big.png: scaled from 128x64 to 160x80"), std::string::npos) << t.sErr;
  ASSERT_EQ(Tool("tiles build" + sPal + " --fit scale -o " + Path("box.kt") + " floor:0,0,0:" + Path("box.png")).nStatus, 0);
  EXPECT_EQ(ReadBytes(Path("big.kt")), ReadBytes(Path("box.kt")));
  // Walls are not cut.
  t = Tool("tiles build" + sPal + " --fit pad --floor-box 0,6,128,64 -o " + Path("w.kt") + " wall:1,0,0:" + Path("big.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("padded from 128x70 to 128x96"), std::string::npos) << t.sErr;
  t = Tool("tiles build" + sPal + " --floor-box 0,8,128,64 -o " + Path("x.kt") + " floor:0,0,0:" + Path("big.png"));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("big.png: the floor box 0,8 128x64 does not lie inside its 128x70 pixels"), std::string::npos) << t.sErr;
  EXPECT_EQ(Tool("tiles build" + sPal + " --floor-box 0,6,128 -o " + Path("x.kt") + " floor:0,0,0:" + Path("big.png")).nStatus, 2);
}

TEST_F(OutputsTest, APaletteThatDoesNotFitTheArtIsWarnedOf) {
  // The fixture palette's colours with red and blue swapped: entry i's
  // (i, 255 - i, 7 i) drawn as (7 i, 255 - i, i).
  std::vector<uint8_t> ab;
  for (int i = 1; i < 256; i++) ab.insert(ab.end(), {abRgba[4 * i + 2], abRgba[4 * i + 1], abRgba[4 * i], 255});
  WriteRgba("swapped.png", 255, 1, ab);
  ToolRun t = Tool("build " + Path("swapped.png") + " --palette " + Path("p.pal") + " -o " + Path("x.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("warning: " + Path("p.pal") + ": the art measures "), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find("dB PSNR through this palette, below 25 dB: is it the art's palette?; with red and blue "
                        "swapped it measures exact: try --rgb (the file is red, green, blue)"), std::string::npos) << t.sErr;
  t = Tool("tiles build --palette " + Path("p.pal") + " --fit pad -o " + Path("x.kt") + " wall:1,0,0:" + Path("swapped.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("try --rgb"), std::string::npos) << t.sErr;
  // Read red, green, blue, the palette is the art's: nothing to say.
  t = Tool("build " + Path("swapped.png") + " --palette " + Path("p.pal") + " --rgb -o " + Path("x.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(t.sErr.find("warning"), std::string::npos) << t.sErr;
}

TEST_F(OutputsTest, TheViewerSaysWhichPaletteItUses) {
  ASSERT_NO_FATAL_FAILURE(MakeSprite());
  ToolRun t = Tool("view " + Path("s.kc6") + " --headless -o " + Path("shots"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("palette: the demo palette of kocmp demo (no --palette given)"), std::string::npos) << t.sErr;
  t = Tool("view " + Path("s.kc6") + " --headless --palette " + Path("p.pal") + " -o " + Path("shots"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("palette: " + Path("p.pal") + " ("), std::string::npos) << t.sErr;
}

}  // namespace
