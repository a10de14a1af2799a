// A compressed sprite whose direction block turns out damaged when it is
// decoded is marked missing: from then on no direction of it is served, and no
// cel is looked up in a block that does not hold its direction.
#include "cache/SpriteFixture.h"

namespace {

class DamagedSprite : public SpriteFixture {
protected:
  // 32 directions of one cel (a monster loads one direction a block) whose
  // file direction nBadFileDir claims more decoded bytes than its cells make.
  std::vector<TestCel> WriteDamaged(int32_t nBadFileDir) {
    auto tCels = TestMakeSprite(40, 32, 1, true);
    std::vector<BYTE> abKcc = TestCompress(TestSerialize(tCels, 32, 1));
    const DWORD dwAt = KoReadLE32(&abKcc[15 + 4 * nBadFileDir]);
    EXPECT_LT(dwAt + 4, abKcc.size());
    for (int i = 0; i < 4; i++) abKcc[dwAt + i] = 0xFF;
    TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/DM/A1/DMA1.KCC", abKcc);
    return tCels;
  }
};

CELCONTEXT sMonster(DWORD dwGameDir) {
  CELCONTEXT c;
  memset(&c, 0, sizeof c);
  c.tUnitInfo.nTOU = UNIT_MONSTER;
  c.tUnitInfo.nClass = 7;
  c.tUnitInfo.nMode = 1;
  TestCodes(&c, "DM", "A1");
  c.dwDirection = dwGameDir;
  return c;
}

TEST_F(DamagedSprite, ADirectionThatFailsToDecodeStopsEveryDirection) {
  Init();
  TestCompressedOn();
  // Game direction 32 is met after file direction 0's block is in: that
  // block is the one every direction of a sprite found missing maps to.
  DWORD dwFirstOfDir0 = 0;
  while (CelGameDirToFileDir((int32_t)dwFirstOfDir0, 32) != 0) dwFirstOfDir0++;
  ASSERT_LT(dwFirstOfDir0, 32u);
  const int32_t nBadFileDir = CelGameDirToFileDir(32, 32);
  ASSERT_NE(nBadFileDir, 0);
  const auto tCels = WriteDamaged(nBadFileDir);

  // Directions are asked for in turn, as a game turning a unit would: the
  // damaged one is met after file direction 0's block is in.
  bool bMissing = false;
  for (DWORD g = 0; g < CELFILE_NUMGAMEDIRECTIONS; g++) {
    CELCONTEXT c = sMonster(g);
    BOOL bServed = KoCMPSpriteValidate(&c, 0, 0);
    if ((int32_t)CelGameDirToFileDir((int32_t)g, 32) == nBadFileDir) bMissing = true;
    if (bMissing) {
      EXPECT_EQ(bServed, 0) << "game direction " << g << " of a sprite found damaged";
      EXPECT_EQ(c.hCel, nullptr) << "game direction " << g;
    } else {
      ASSERT_EQ(bServed, 1) << "game direction " << g << TestLog();
      EXPECT_TRUE(TestCelEquals(c.hCel, tCels[CelGameDirToFileDir((int32_t)g, 32)])) << "game direction " << g;
    }
  }
  EXPECT_NE(TestLog().find("Unable to decompress sprite 'DMA1'"), std::string::npos) << TestLog();
}

// A validation repeated exactly is answered from what the last one handed
// out, until the sprite is found damaged by the decode of another of its
// blocks: then the repeat is refused like every other direction.
TEST_F(DamagedSprite, ARepeatAfterTheDamageIsRefused) {
  Init();
  TestCompressedOn();
  // Game direction 32 of 32 is normal direction 16, file direction 6 (that of
  // normal direction 8 of 16); game direction 8 is normal direction 4, file
  // direction 0 (FO(32) starts 4, 16, 8, 17, 0).
  const auto tCels = WriteDamaged(6);
  CELCONTEXT c = sMonster(8);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1) << TestLog();
    EXPECT_TRUE(TestCelEquals(c.hCel, tCels[0])) << i;
  }
  CELCONTEXT tBad = sMonster(32);
  EXPECT_EQ(KoCMPSpriteValidate(&tBad, 0, 0), 0);
  EXPECT_NE(TestLog().find("Unable to decompress sprite 'DMA1'"), std::string::npos) << TestLog();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(KoCMPSpriteValidate(&c, 0, 0), 0) << i;
    EXPECT_EQ(c.hCel, nullptr);
    EXPECT_EQ(c.dwDirection, 8u);
  }
}

// A monster file of 32 directions, one cel each, whose later directions fail
// to decode, asked for as a game turning the unit would (one background
// request on the way). Before the damage is found each cel comes from its own
// block (a stray one reads past it, which the address sanitizer reports);
// once it is found, no direction is served.
TEST_F(DamagedSprite, FileFoundDamagedWhileTurningServesNoStrayCel) {
  std::ifstream tIn(std::string(KOCMP_FUZZ_SEEDS) + "/missing_after_damaged_dir.kcc", std::ios::binary);
  std::vector<BYTE> abFile((std::istreambuf_iterator<char>(tIn)), std::istreambuf_iterator<char>());
  ASSERT_GT(abFile.size(), 15u);
  TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/FZ/MC/FZMC.KCC", abFile);
  Init();
  TestCompressedOn();
  bool bMissing = false;
  for (DWORD g = 0; g < CELFILE_NUMGAMEDIRECTIONS; g++) {
    CELCONTEXT c = sMonster(g);
    TestCodes(&c, "FZ", "MC");
    if (g == 40) KoCMPSpriteRequest(&c);
    BOOL bServed = KoCMPSpriteValidate(&c, 0, 0);
    if (TestLog().find("Unable to decompress sprite") != std::string::npos) bMissing = true;
    if (bMissing) {
      EXPECT_EQ(bServed, 0) << "game direction " << g << " after the file was found damaged";
    }
  }
  EXPECT_TRUE(bMissing) << TestLog();
}

}  // namespace
