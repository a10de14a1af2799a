// Item palette shifts read from the class files under the data root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Capture.h"
#include "common/TempDir.h"
#include "kocmp.h"
#include "palette/PalShift.h"

namespace {


// A data root holding the class files named; each file's byte j of table t is
// (seed + 7 t + j) & 0xFF.
struct DataRoot {
  std::string dir;
  DataRoot() {
    dir = TestMakeTempDir("palshift_");
    mkdir((dir + "/Data").c_str(), 0755);
    mkdir((dir + "/Data/Global").c_str(), 0755);
    mkdir((dir + "/Data/Global/Items").c_str(), 0755);
    mkdir((dir + "/Data/Global/Items/Palette").c_str(), 0755);
    VelSetDataRoot(dir.c_str());
  }
  std::string Path(const std::string &name) const { return dir + "/Data/Global/Items/Palette/" + name + ".dat"; }
  std::vector<BYTE> Write(const std::string &name, int seed, size_t nBytes = 5376) const {
    std::vector<BYTE> v(nBytes);
    for (size_t i = 0; i < nBytes; ++i) v[i] = (BYTE)(seed + 7 * (i / 256) + i % 256);
    FILE *pf = std::fopen(Path(name).c_str(), "wb");
    EXPECT_NE(pf, nullptr);
    std::fwrite(v.data(), 1, v.size(), pf);
    std::fclose(pf);
    return v;
  }
  ~DataRoot() {
    for (const char *n : {"grey", "grey2", "gold", "brown", "greybrown", "invgrey", "invgrey2", "invgreybrown"})
      unlink(Path(n).c_str());
    for (const char *d : {"/Data/Global/Items/Palette", "/Data/Global/Items", "/Data/Global", "/Data", ""})
      rmdir((dir + d).c_str());
  }
};

size_t CountWarnings() {
  size_t n = 0;
  for (const auto &s : capture::Texts(VEL_CHANNEL_REPORT)) n += s.find("Warning: 0 ") == 0;
  return n;
}

// Checks run in a child process, before any KoCMPPalShiftInit.
void CheckUnloaded() {
  const BYTE *pb = KoCMPPalShiftGetTransform(1, 0);
  bool bOk = pb != nullptr && PalShiftGetAct() == 1;
  for (int i = 0; bOk && i < 256; ++i) bOk = pb[i] == 0;
  std::exit(bOk ? 0 : 1);
}

TEST(PalShift, UnloadedTablesAreZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckUnloaded(), ::testing::ExitedWithCode(0), "");
}

TEST(PalShift, LoadsClassFiles) {
  DataRoot root;
  const std::vector<BYTE> grey = root.Write("grey", 1);
  const std::vector<BYTE> gold = root.Write("gold", 3);
  const std::vector<BYTE> last = root.Write("invgreybrown", 8);
  const std::vector<BYTE> longer = root.Write("invgrey", 6, 6000);  // only 5376 bytes are read
  capture::Start();
  KoCMPPalShiftInit();
  capture::Stop();
  EXPECT_EQ(CountWarnings(), 4u);  // grey2, brown, greybrown, invgrey2 are missing

  const BYTE *pb = KoCMPPalShiftGetTransform(8, 20);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(std::memcmp(pb, last.data() + last.size() - 256, 256), 0);
  pb = KoCMPPalShiftGetTransform(1, 0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(std::memcmp(pb, grey.data(), 256), 0);
  pb = KoCMPPalShiftGetTransform(1, 13);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(std::memcmp(pb, grey.data() + 13 * 256, 256), 0);
  pb = KoCMPPalShiftGetTransform(6, 20);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(std::memcmp(pb, longer.data() + 20 * 256, 256), 0);

  // Classes 0, 3 and 4 are never handed out, loaded or not.
  for (DWORD t : {0u, 5u, 20u}) {
    EXPECT_EQ(KoCMPPalShiftGetTransform(0, t), nullptr);
    EXPECT_EQ(KoCMPPalShiftGetTransform(3, t), nullptr);
    EXPECT_EQ(KoCMPPalShiftGetTransform(4, t), nullptr);
  }
  // A missing file gives zero tables.
  for (DWORD c : {2u, 5u, 7u}) {
    pb = KoCMPPalShiftGetTransform(c, 9);
    ASSERT_NE(pb, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(pb[i], 0) << "class " << c;
  }

  // A second init reloads: a removed file leaves zeros, the pointer stays.
  const BYTE *pbBefore = KoCMPPalShiftGetTransform(8, 20);
  unlink(root.Path("invgreybrown").c_str());
  capture::Start();
  KoCMPPalShiftInit();
  capture::Stop();
  EXPECT_EQ(CountWarnings(), 5u);
  EXPECT_EQ(KoCMPPalShiftGetTransform(8, 20), pbBefore);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(pbBefore[i], 0);
}

TEST(PalShift, ActNumber) {
  const struct {
    int32_t nSet;
    int32_t nAfter;
  } steps[] = {{3, 3}, {0, 3}, {6, 3}, {-1, 3}, {5, 5}, {1, 1}, {100, 1}, {2, 2}};
  for (const auto &s : steps) {
    KoCMPPalShiftSetAct(s.nSet);
    EXPECT_EQ(PalShiftGetAct(), s.nAfter) << "after " << s.nSet;
  }
}

TEST(PalShiftDeath, Checks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *pszText = "eClass < NUM_ICLASSES && eTransform < NUM_ITRANSFORMS";
  EXPECT_EXIT(KoCMPPalShiftGetTransform(9, 0), ::testing::ExitedWithCode(255), pszText);
  EXPECT_EXIT(KoCMPPalShiftGetTransform(1, 21), ::testing::ExitedWithCode(255), pszText);
  EXPECT_EXIT(KoCMPPalShiftGetTransform((DWORD)-1, 0), ::testing::ExitedWithCode(255), pszText);
}

// Every warning "0" comes right after a log line that names its file: a game's
// log says which class file is missing.
std::vector<std::pair<int32_t, std::string>> sgtOrdered;
void sOrderedSink(int32_t nChannel, const char *pszText) { sgtOrdered.emplace_back(nChannel, pszText); }

TEST(PalShift, EachWarningFollowsALineNamingItsFile) {
  DataRoot root;
  root.Write("grey", 1);
  root.Write("gold", 3);
  sgtOrdered.clear();
  VelSetOutputSink(sOrderedSink);
  KoCMPPalShiftInit();
  VelSetOutputSink(nullptr);
  // grey and gold load; the six others are missing, each a line and a warning.
  const char *apszMissing[] = {"grey2", "brown", "greybrown", "invgrey", "invgrey2", "invgreybrown"};
  const DWORD adwClass[] = {2, 4, 5, 6, 7, 8};
  ASSERT_EQ(sgtOrdered.size(), 12u);
  for (size_t i = 0; i < 6; ++i) {
    const std::string sLine = std::string("Palette shift file Data\\Global\\Items\\Palette\\") + apszMissing[i] +
                              ".dat not found: the tables of class " + std::to_string(adwClass[i]) + " (" +
                              apszMissing[i] + ") are zero";
    EXPECT_EQ(sgtOrdered[2 * i], std::make_pair((int32_t)VEL_CHANNEL_LOG, sLine));
    EXPECT_EQ(sgtOrdered[2 * i + 1].first, VEL_CHANNEL_REPORT);
    EXPECT_EQ(sgtOrdered[2 * i + 1].second.find("Warning: 0 "), 0u) << sgtOrdered[2 * i + 1].second;
  }
}

// A class file that is short, a folder or a pipe is treated like a missing one
// (the warning, zero tables), its reason is logged, and the process goes on.
TEST(PalShift, DamagedClassFilesGiveZeroTablesAndALogLine) {
  DataRoot root;
  root.Write("grey", 1);
  KoCMPPalShiftInit();
  ASSERT_EQ(KoCMPPalShiftGetTransform(1, 0)[5], 6);  // loaded before it is damaged
  root.Write("grey", 1, 5000);                       // 21 tables need 5376 bytes
  mkdir(root.Path("grey2").c_str(), 0755);
  ASSERT_EQ(mkfifo(root.Path("greybrown").c_str(), 0600), 0);
  capture::Start();
  KoCMPPalShiftInit();
  capture::Stop();
  const std::vector<std::string> &asLog = capture::Texts(VEL_CHANNEL_LOG);
  EXPECT_EQ(CountWarnings(), 8u);  // all eight classes: three damaged, five missing
  ASSERT_EQ(asLog.size(), 8u);  // one line a class, in class order
  EXPECT_NE(asLog[0].find("Short read from Data\\Global\\Items\\Palette\\grey.dat: 5000 of 5376"),
            std::string::npos) << asLog[0];
  EXPECT_NE(asLog[1].find("Cannot open Data\\Global\\Items\\Palette\\grey2.dat"), std::string::npos) << asLog[1];
  EXPECT_NE(asLog[4].find("greybrown.dat"), std::string::npos) << asLog[4];
  for (DWORD c : {1u, 2u, 5u}) {
    const BYTE *pb = KoCMPPalShiftGetTransform(c, 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(pb[i], 0) << "class " << c;
  }
  unlink(root.Path("greybrown").c_str());
  rmdir(root.Path("grey2").c_str());
}

}  // namespace
