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
  }
}

}  // namespace
