// kocmp compress: a refusal says which direction, cel and block, or which
// direction passes the format's limits, and names the cel file given.
#include "ToolFixture.h"

namespace {

using namespace toolfixture;

class CompressMessageTest : public ToolTestBase {};

TEST_F(CompressMessageTest, RefusalsSayWhereAndHowMuch) {
  // 2 directions of 2 cels of 8 x 8 in a 2 x 2 grid, all at one origin, so
  // each cel starts on the 4-pixel grid. Two colours everywhere but in the
  // cell of direction 1, frame 1, whose block at 4..7, 4..7 has five.
  std::vector<uint8_t> ab(16 * 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) ab[(size_t)(y * 16 + x)] = (uint8_t)(20 + (x + y) % 2);
  for (int k = 0; k < 5; k++) ab[(size_t)((8 + 4 + k % 4) * 16 + 8 + 4 + k / 4)] = (uint8_t)(30 + k);
  WriteIndexed("many.png", 16, 16, ab);
  ASSERT_EQ(Tool(Format("build %s --grid 2x2 --directions 2 -o %s", Path("many.png").c_str(), Path("many.kc6").c_str())).nStatus, 0);
  // A cel of 400 x 400 pixels (160000, more than 120000), and one of 400 x 250
  // (100000 pixels, but 100 x 63 = 6300 grid positions, more than 5625).
  WriteIndexed("big.png", 400, 400, std::vector<uint8_t>(400 * 400, 5));
  WriteIndexed("wide.png", 400, 250, std::vector<uint8_t>(400 * 250, 5));
  // Both build, with a warning: the sprite cache loads cels of at most 256 x 256.
  for (const char *psz : {"big", "wide"}) {
    ToolRun t = Tool(Format("build %s/%s.png -o %s/%s.kc6", sDir.c_str(), psz, sDir.c_str(), psz));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_NE(t.sErr.find(Format("warning: 1 cel is larger than 256 x 256, the most the game's sprite cache loads (%s/%s.png: ",
                                 sDir.c_str(), psz)), std::string::npos) << t.sErr;
  }
  ToolRun t = Tool(Format("build %s --grid 2x2 --directions 2 -o %s", Path("many.png").c_str(), Path("many.kc6").c_str()));
  EXPECT_EQ(t.sErr.find("warning"), std::string::npos) << t.sErr;
  struct Case {
    const char *pszInput, *pszWhy;
  };
  const Case atCases[] = {
      {"many.kc6", "many.kc6: direction 1, cel 1, the block of pixels 4,4 to 7,7 of the cel (from its top left) has "
                   "more than 4 colours; --lossy reduces them"},
      {"big.kc6", "big.kc6: direction 0: its cels span 400x400 = 160000 pixels, more than the 120000 a direction may have"},
      {"wide.kc6", "wide.kc6: direction 0: its cels span 400x250 pixels, 6300 positions of the 4-pixel grid, more than "
                   "the 5625 a direction may have"},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszInput);
    ToolRun t = Tool(Format("compress %s -o %s", Path(c.pszInput).c_str(), Path("out.kcc").c_str()));
    EXPECT_EQ(t.nStatus, 1);
    EXPECT_NE(t.sErr.find(c.pszWhy), std::string::npos) << t.sErr;
    EXPECT_EQ(t.sErr.find("out.kcc"), std::string::npos) << t.sErr;
  }
}

}  // namespace
