// Files the library's checkers refuse: the tool ends with status 1 and one line
// naming the file and the field, never with a report of the library.
#include "../common/LittleEndian.h"
#include "ToolFixture.h"

namespace {

using namespace toolfixture;

class CheckedFilesTest : public ToolTestBase {};

TEST_F(CheckedFilesTest, RefusedFilesAreOneLineNamingTheField) {
  // 70 bytes: a stored file of 1 direction and 2 cels whose two slots name the
  // one record at 32 (1 x 1, control {0x01, 9, 0x80}).
  std::vector<uint8_t> abShared(70, 0);
  const uint32_t adw[] = {6, 1, 0, 0, 1, 2, 32, 32, 0, 1, 1, 0, 0, 0, 0, 3};
  for (int i = 0; i < 16; ++i) Put32(abShared, 4 * (size_t)i, adw[i]);
  abShared[64] = 0x01, abShared[65] = 9, abShared[66] = 0x80;
  // A tile project of one tile whose sub-tile block lies past the file's 372 bytes.
  std::vector<uint8_t> abTiles(276 + 96, 0);
  Put32(abTiles, 0, 7), Put32(abTiles, 4, 6), Put32(abTiles, 268, 1), Put32(abTiles, 272, 276);
  Put32(abTiles, 276 + 72, 400), Put32(abTiles, 276 + 76, 20), Put32(abTiles, 276 + 80, 1);
  const struct {
    const char *pszName;
    const std::vector<uint8_t> &ab;
    const char *pszWhy;
  } atCases[] = {
      {"s.kc6", abShared, "slot 1: record offset 32 lies before the end of slot 0's record at 70"},
      {"t.kt", abTiles, "tile 0: nCompOffset 400 + nCompSize 20 runs past the 372 bytes"},
  };
  for (const auto &c : atCases) {
    WriteBytes(Path(c.pszName), c.ab);
    for (const std::string &sArgs : {"info " + Path(c.pszName),
                                     "render " + Path(c.pszName) + " --palette " + Path("p.pal") + " -o " + Path("x.png")}) {
      ToolRun t = Tool(sArgs);
      EXPECT_EQ(t.nStatus, 1) << sArgs << ": " << t.sErr;
      EXPECT_NE(t.sErr.find(Path(c.pszName) + ": " + c.pszWhy), std::string::npos) << t.sErr;
      EXPECT_EQ(std::count(t.sErr.begin(), t.sErr.end(), '\n'), 1) << t.sErr;
    }
    ToolRun t = Tool("info --json " + Path(c.pszName));
    EXPECT_EQ(t.nStatus, 1) << t.sErr;
    EXPECT_TRUE(IsJson(t.sOut)) << t.sOut;
  }
}

TEST_F(CheckedFilesTest, BytesFromFilesThatAreNotUtf8OrControlsAreEscapedInEveryOutput) {
  // A palette whose damaged line holds FF FE and an escape sequence, and a
  // sound one-cel file (1 x 1, control {0x01, 9, 0x80}) under a name with them.
  std::vector<uint8_t> abCel(66, 0);
  const uint32_t adw[] = {6, 1, 0, 0, 1, 1, 28, 0, 1, 1, 0, 0, 0, 0, 3};
  for (int i = 0; i < 15; ++i) Put32(abCel, 4 * (size_t)i, adw[i]);
  abCel[60] = 0x01, abCel[61] = 9, abCel[62] = 0x80;
  const std::string sGpl = "GIMP Palette\n\xff\xfe\x1b[2J\n", sCelName = "name\xff\xfe\x1b]0;x\x07\xc2\x9b.kc6";
  WriteBytes(Path("bad.gpl"), std::vector<uint8_t>(sGpl.begin(), sGpl.end()));
  WriteBytes(Path(sCelName), abCel);
  ASSERT_EQ(Tool("info " + Path("'" + sCelName + "'")).nStatus, 0);
  const std::string sArgs = Path("bad.gpl") + " '" + Path(sCelName) + "'";

  ToolRun t = Tool("info --json " + sArgs);
  EXPECT_EQ(t.nStatus, 1) << t.sErr;
  ASSERT_TRUE(IsJson(t.sOut)) << t.sOut;
  nlohmann::json j = nlohmann::json::parse(t.sOut);
  ASSERT_EQ(j.size(), 2u);
  // Each byte that is not UTF-8 is U+FFFD; the escape and the bell are
  // controls JSON writes as \u001b and \u0007; C2 9B is U+009B, valid UTF-8.
  EXPECT_EQ(j[0]["error"], Path("bad.gpl") + ": line 2: '\xef\xbf\xbd\xef\xbf\xbd\x1b[2J' is not R G B (0 to 255)");
  EXPECT_EQ(j[1]["file"], Path("name\xef\xbf\xbd\xef\xbf\xbd\x1b]0;x\x07\xc2\x9b.kc6"));
  EXPECT_EQ(j[1]["kind"], "kc6");
  EXPECT_NE(t.sOut.find("\\u001b[2J"), std::string::npos) << t.sOut;

  t = Tool("info " + sArgs);
  EXPECT_EQ(t.nStatus, 1) << t.sErr;
  EXPECT_EQ(t.sErr, "kocmp info: " + Path("bad.gpl") + ": line 2: '\\xFF\\xFE\\x1B[2J' is not R G B (0 to 255)\n");
  EXPECT_EQ(t.sOut.rfind(Path("name\\xFF\\xFE\\x1B]0;x\\x07\\xC2\\x9B.kc6") + ": cel file (version 6", 0), 0u) << t.sOut;
  t = Tool("palette " + Path("bad.gpl") + " -o " + Path("out.pal"));
  EXPECT_EQ(t.sErr, "kocmp palette: " + Path("bad.gpl") + ": line 2: '\\xFF\\xFE\\x1B[2J' is not R G B (0 to 255)\n");
  for (const std::string &s : {t.sErr, Tool("info " + sArgs).sOut})
    for (char c : s) EXPECT_TRUE(c == '\n' || ((unsigned char)c >= 0x20 && (unsigned char)c < 0x7F)) << s;
}

}  // namespace
