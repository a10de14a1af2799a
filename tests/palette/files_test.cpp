// Palette files named by the caller: what is not a regular file is refused at
// once, never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/TempDir.h"
#include "kocmp.h"

namespace {

// In a child with an alarm, so that an open that blocks fails the test.
void InitPromptlyRefuses(const char *pszPath) {
  alarm(10);
  std::exit(PaletteInit(pszPath, 0, 255) ? 1 : 0);
}

TEST(PaletteFiles, PipesAndFoldersAreRefusedWithoutBlocking) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string sDir = TestMakeTempDir("palette_files_");
  ASSERT_NE(sDir, "");
  const std::string sFifo = sDir + "/pal.pcx";
  const std::string sRaw = sDir + "/raw.pal";
  ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(sRaw.c_str(), 0600), 0);
  for (const std::string &s : {sFifo, sRaw, sDir}) {
    EXPECT_EXIT(InitPromptlyRefuses(s.c_str()), ::testing::ExitedWithCode(0), "") << s;
  }
  unlink(sFifo.c_str());
  unlink(sRaw.c_str());
  rmdir(sDir.c_str());
}

}  // namespace
