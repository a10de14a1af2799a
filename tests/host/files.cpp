// Files under the data root: case-insensitive components, both separators, and
// names that would leave the root.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/HostTestUtil.h"
#include "vel.h"

TEST(Files, GameNameOpensFileWhateverTheCaseAndSeparators) {
  TempDataRoot tRoot;
  tRoot.Write("data/global/chars/ab/x.kc6", "0123456789");
  for (const char *pszName : {"DATA\\GLOBAL\\CHARS\\AB\\X.KC6", "data/global/chars/ab/x.kc6",
                              "Data\\Global/Chars\\ab\\X.kc6", "DATA\\\\GLOBAL\\.\\CHARS\\AB\\X.KC6"}) {
    HVELFILE hFile = nullptr;
    ASSERT_TRUE(FOpenFile(pszName, &hFile)) << pszName;
    EXPECT_STREQ(FGetFileName(hFile), pszName);
    DWORD dwHigh = 7;
    EXPECT_EQ(FGetFileSize(hFile, &dwHigh), 10u);
    EXPECT_EQ(dwHigh, 0u);
    char szBuf[16] = {};
    DWORD dwRead = 0;
    EXPECT_TRUE(FReadFile(hFile, szBuf, 4, &dwRead, nullptr, nullptr, nullptr));
    EXPECT_EQ(dwRead, 4u);
    EXPECT_EQ(std::string(szBuf, 4), "0123");
    FCloseFile(hFile);
  }
  char szPath[512];
  ASSERT_TRUE(VelResolvePath("DATA\\GLOBAL\\CHARS\\AB\\X.KC6", szPath, sizeof szPath));
  EXPECT_EQ(std::string(szPath), tRoot.sDir + "/data/global/chars/ab/x.kc6");
  EXPECT_FALSE(VelResolvePath("DATA\\GLOBAL\\CHARS\\AB\\X.KC6", szPath, 8));
}

TEST(Files, ExactCaseIsPreferredOverOtherSpellings) {
  TempDataRoot tRoot;
  tRoot.Write("Pal.dat", "upper");
  tRoot.Write("pal.dat", "lower");
  tRoot.Write("PAL.DAT", "caps");
  char szPath[512];
  ASSERT_TRUE(VelResolvePath("pal.dat", szPath, sizeof szPath));
  EXPECT_EQ(std::string(szPath), tRoot.sDir + "/pal.dat");
  // No exact match: the first in byte order ("PAL.DAT" < "Pal.dat" < "pal.dat").
  ASSERT_TRUE(VelResolvePath("pAL.dat", szPath, sizeof szPath));
  EXPECT_EQ(std::string(szPath), tRoot.sDir + "/PAL.DAT");
}

TEST(Files, NamesOutsideTheRootAreNotFound) {
  TempDataRoot tRoot;
  tRoot.Write("inner/x", "x");
  tRoot.Write("x", "x");
  for (const char *pszName : {"..\\x", "inner\\..\\x", "inner/../x", "/etc/passwd", "\\etc\\passwd", "C:\\x", "",
                              "missing", "inner\\missing", "x\\y"}) {
    HVELFILE hFile = (HVELFILE)1;
    EXPECT_FALSE(FOpenFile(pszName, &hFile)) << pszName;
    EXPECT_EQ(hFile, nullptr);
    EXPECT_EQ(VelGetLastError(), 2u) << pszName;
  }
  // A folder or a pipe is no file that can be read (the pipe must not block the open).
  ASSERT_EQ(mkfifo((tRoot.sDir + "/inner/pipe").c_str(), 0600), 0);
  for (const char *pszName : {"inner", "INNER\\PIPE"}) {
    HVELFILE hFile = nullptr;
    EXPECT_FALSE(FOpenFile(pszName, &hFile)) << pszName;
    EXPECT_EQ(VelGetLastError(), 5u) << pszName;
  }
}

// Links are followed while they stay in the root; one that leads out of it, by
// an absolute or a relative target, to a file or a folder, is not found, nor
// one whose ".." steps climb above the root, even to come back in.
TEST(Files, LinksThatLeaveTheRootAreNotFollowed) {
  TempDataRoot tRoot;
  TempDataRoot tOutside;  // a folder beside the root, with a secret in it
  VelSetDataRoot(tRoot.sDir.c_str());
  tOutside.Write("secret.txt", "secret");
  tRoot.Write("in/real.txt", "real");
  const std::string sIn = tRoot.sDir + "/in";
  struct Link {
    const char *pszAt;       // link, relative to the root
    std::string sTarget;     // what it points to
    const char *pszOpen;     // game name opened through it
    bool bFound;
  } tLinks[] = {
      {"in/rel.txt", "real.txt", "IN\\REL.TXT", true},
      {"in/abs.txt", sIn + "/real.txt", "in/abs.txt", true},
      {"alias", "in", "ALIAS\\REAL.TXT", true},
      {"in/up.txt", "../in/real.txt", "in\\up.txt", true},
      {"out-abs.txt", tOutside.sDir + "/secret.txt", "OUT-ABS.TXT", false},
      {"out-rel.txt", "../" + tOutside.sDir.substr(5) + "/secret.txt", "out-rel.txt", false},
      {"outdir", tOutside.sDir, "OUTDIR\\SECRET.TXT", false},
      {"passwd", "/etc/passwd", "passwd", false},
      {"in/loop", "loop", "in\\loop", false},
      // Climbing out and back is refused: ".." never goes above the root.
      {"in/climb.txt", sIn + "/../../" + tOutside.sDir.substr(tOutside.sDir.rfind('/') + 1) + "/secret.txt",
       "in\\climb.txt", false},
      {"back.txt", "../" + tRoot.sDir.substr(tRoot.sDir.rfind('/') + 1) + "/in/real.txt", "BACK.TXT", false},
      {"in/dot.txt", "./../in/./real.txt", "in\\dot.txt", true},
  };
  for (const Link &l : tLinks) {
    ASSERT_EQ(symlink(l.sTarget.c_str(), (tRoot.sDir + "/" + l.pszAt).c_str()), 0) << l.pszAt;
  }
  for (const Link &l : tLinks) {
    HVELFILE hFile = nullptr;
    EXPECT_EQ(FOpenFile(l.pszOpen, &hFile) != FALSE, l.bFound) << l.pszOpen;
    char szPath[512];
    EXPECT_EQ(VelResolvePath(l.pszOpen, szPath, sizeof szPath) != FALSE, l.bFound) << l.pszOpen;
    if (!hFile) continue;
    char szBuf[8] = {};
    DWORD dwRead = 0;
    EXPECT_TRUE(FReadFile(hFile, szBuf, 4, &dwRead, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(szBuf, dwRead), "real");
    FCloseFile(hFile);
  }
}

// A folder swapped again and again with a link out of the root, while a file
// of the folder is opened: every open fails or reads the file inside the root.
// The link leads out by an absolute and by a relative target.
TEST(Files, FolderSwappedForALinkOutOfTheRootIsNeverOpenedThrough) {
  TempDataRoot tRoot;
  TempDataRoot tOutside;
  VelSetDataRoot(tRoot.sDir.c_str());
  tRoot.Write("DATA/x.txt", "inside");
  tOutside.Write("x.txt", "outside");
  const std::string sData = tRoot.sDir + "/DATA", sLink = tRoot.sDir + "/LINK";
  for (const std::string &sTarget : {tOutside.sDir, "../" + tOutside.sDir.substr(tOutside.sDir.rfind('/') + 1)}) {
    SCOPED_TRACE(sTarget);
    ASSERT_EQ(symlink(sTarget.c_str(), sLink.c_str()), 0);
    std::atomic<bool> bStop{false};
    std::atomic<long> nSwaps{0};
    std::thread tSwapper([&] {
      while (!bStop.load()) {
        ASSERT_EQ(renameat2(AT_FDCWD, sData.c_str(), AT_FDCWD, sLink.c_str(), RENAME_EXCHANGE), 0);
        nSwaps.fetch_add(1);
      }
    });
    long nOpens = 0, nInside = 0, nEscapes = 0;
    auto tStart = std::chrono::steady_clock::now();
    // About a second of racing, and a few hundred swaps at least.
    for (auto tNow = tStart; tNow - tStart < std::chrono::milliseconds(750) ||
                             (nSwaps.load() < 200 && tNow - tStart < std::chrono::seconds(20));
         tNow = std::chrono::steady_clock::now()) {
      HVELFILE hFile = nullptr;
      if (!FOpenFile("DATA\\x.txt", &hFile)) continue;
      ++nOpens;
      char szBuf[16] = {};
      DWORD dwRead = 0;
      FReadFile(hFile, szBuf, sizeof szBuf - 1, &dwRead, nullptr, nullptr, nullptr);
      FCloseFile(hFile);
      nInside += std::string(szBuf) == "inside";
      nEscapes += std::string(szBuf) == "outside";
    }
    bStop = true;
    tSwapper.join();
    EXPECT_EQ(nEscapes, 0) << nOpens << " opens, " << nInside << " inside, " << nSwaps.load() << " swaps";
    EXPECT_EQ(nInside, nOpens);
    // Back as before: DATA the folder, then the link removed.
    struct stat tStat;
    ASSERT_EQ(lstat(sData.c_str(), &tStat), 0);
    if (S_ISLNK(tStat.st_mode)) {
      ASSERT_EQ(renameat2(AT_FDCWD, sData.c_str(), AT_FDCWD, sLink.c_str(), RENAME_EXCHANGE), 0);
    }
    ASSERT_EQ(unlink(sLink.c_str()), 0);
  }
}

// Folders whose names differ only in case are all searched, in the order of
// the spellings, so a file in the last of them is still found.
TEST(Files, CaseTwinFoldersAreAllSearched) {
  TempDataRoot tRoot;
  tRoot.Write("DATA/a.txt", "upper");
  tRoot.Write("Data/sub/b.txt", "mixed");
  tRoot.Write("data/only.txt", "lower");
  tRoot.Write("data/sub/only.txt", "lower");
  tRoot.Write("data/a.txt", "lower a");
  struct Case {
    const char *pszName;
    const char *pszFound;  // below the root
  } tCases[] = {
      {"dAtA\\only.txt", "/data/only.txt"},
      {"dAtA\\none.txt", nullptr},
      {"dAtA\\sub\\only.txt", "/data/sub/only.txt"},
      {"DATA\\SUB\\B.TXT", "/Data/sub/b.txt"},
      {"data\\a.txt", "/data/a.txt"},   // the exact spelling first
      {"dATA\\a.txt", "/DATA/a.txt"},   // then byte order: DATA < Data < data
      {"dAtA\\sub", "/Data/sub"},
  };
  for (const Case &c : tCases) {
    char szPath[512];
    BOOL bFound = VelResolvePath(c.pszName, szPath, sizeof szPath);
    if (!c.pszFound) {
      EXPECT_FALSE(bFound) << c.pszName;
      continue;
    }
    ASSERT_TRUE(bFound) << c.pszName;
    EXPECT_EQ(std::string(szPath), tRoot.sDir + c.pszFound);
  }
}

TEST(Files, SeekMethodsAndFailures) {
  TempDataRoot tRoot;
  tRoot.Write("f.bin", std::string("abcdefghij"));
  HVELFILE hFile = nullptr;
  ASSERT_TRUE(FOpenFile("F.BIN", &hFile));
  struct Case {
    int32_t nDistance;
    DWORD dwMethod;
    DWORD dwExpected;  // position, or 0xFFFFFFFF
  } tCases[] = {
      {4, 0, 4}, {2, 1, 6}, {-1, 1, 5}, {-3, 2, 7}, {0, 2, 10}, {20, 0, 20},  // beyond the end is allowed
      {-1, 0, 0xFFFFFFFFu}, {-21, 1, 0xFFFFFFFFu}, {0, 3, 0xFFFFFFFFu},
  };
  for (const Case &c : tCases) {
    SCOPED_TRACE(testing::Message() << c.nDistance << " method " << c.dwMethod);
    EXPECT_EQ(FSetFilePointer(hFile, c.nDistance, nullptr, c.dwMethod), c.dwExpected);
    if (c.dwExpected == 0xFFFFFFFFu) {
      EXPECT_NE(VelGetLastError(), 0u);
    }
  }
  // A failed seek leaves the position (20) alone.
  char c = 0;
  DWORD dwRead = 9;
  EXPECT_TRUE(FReadFile(hFile, &c, 1, &dwRead, nullptr, nullptr, nullptr));
  EXPECT_EQ(dwRead, 0u);
  // A read past the end gives what is there.
  EXPECT_EQ(FSetFilePointer(hFile, 8, nullptr, 0), 8u);
  char szBuf[8] = {};
  EXPECT_TRUE(FReadFile(hFile, szBuf, 8, &dwRead, nullptr, nullptr, nullptr));
  EXPECT_EQ(dwRead, 2u);
  EXPECT_EQ(std::string(szBuf, 2), "ij");
  // A high word reaches past 4 GiB.
  int32_t nHigh = 1;
  EXPECT_EQ(FSetFilePointer(hFile, 5, &nHigh, 0), 5u);
  EXPECT_EQ(nHigh, 1);
  FCloseFile(hFile);
  EXPECT_EQ(FSetFilePointer(nullptr, 0, nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(FGetFileSize(nullptr, nullptr), 0u);
  EXPECT_FALSE(FReadFile(nullptr, szBuf, 1, &dwRead, nullptr, nullptr, nullptr));
  FCloseFile(nullptr);
}

TEST(Files, RootCanChange) {
  TempDataRoot tA;
  TempDataRoot tB;  // the root now
  tA.Write("only-in-a", "a");
  HVELFILE hFile = nullptr;
  EXPECT_FALSE(FOpenFile("ONLY-IN-A", &hFile));
  VelSetDataRoot(tA.sDir.c_str());
  EXPECT_STREQ(VelGetDataRoot(), tA.sDir.c_str());
  ASSERT_TRUE(FOpenFile("ONLY-IN-A", &hFile));
  FCloseFile(hFile);
}

// Run in a child process of its own, where nothing has set the root yet.
TEST(Files, DefaultRootComesFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string sDir = TestMakeTempDir("kocmp-env-");
  FILE *pFile = std::fopen((sDir + "/file.txt").c_str(), "wb");
  ASSERT_NE(pFile, nullptr);
  std::fclose(pFile);
  setenv("KOCMP_DATA_ROOT", sDir.c_str(), 1);
  EXPECT_EXIT(
      {
        HVELFILE hFile = nullptr;
        bool bOk = FOpenFile("FILE.TXT", &hFile) && std::string(VelGetDataRoot()) == sDir;
        _exit(bOk ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("KOCMP_DATA_ROOT");
  std::filesystem::remove_all(sDir);
}
