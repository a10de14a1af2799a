// Archive file access: results on success, and the report naming the file on
// every failure (death tests), or the failure handed back by the Try calls.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "frame/archive.h"
#include "host/HostTestUtil.h"

// Each test gets its own data root holding one ten-byte file and one folder named like a file, so
// both a missing name and a present but unopenable one can be tried. A test opens a handle, seeks
// and reads through it, then closes it. Failures of the plain calls end the process, so they run
// in child processes that must exit with code 255. The Try calls fail in the test process itself,
// where a captured output sink shows what they logged.
class Archive : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each digit equals its own offset, so the text read back shows where the read began: seek to
    // 3, read 4, get "3456".
    tRoot.Write("data/global/tiles/act1/town.dt1", "0123456789");
    std::filesystem::create_directories(tRoot.sDir + "/data/global/folder.dt1");
  }
  TempDataRoot tRoot;
};

TEST_F(Archive, OpenSeekReadClose) {
  HVELFILE hFile = nullptr;
  ASSERT_TRUE(ArchiveOpenFile("DATA\\GLOBAL\\TILES\\ACT1\\TOWN.DT1", &hFile, FALSE));
  EXPECT_EQ(ArchiveSetFilePointer(hFile, 3, nullptr, 0), 3u);
  char szBuf[5] = {};
  ArchiveReadFile(hFile, szBuf, 4);
  EXPECT_STREQ(szBuf, "3456");
  ArchiveCloseFile(hFile);
}

TEST_F(Archive, MissingFileAllowedReturnsFalseSilently) {
  CapturedOutput tOut;
  // Starts non-null, so the null check below proves that the failed open cleared it.
  HVELFILE hFile = (HVELFILE)1;
  EXPECT_FALSE(ArchiveOpenFile("DATA\\GLOBAL\\ITEMS\\PALETTE\\NONE.DAT", &hFile, TRUE));
  EXPECT_EQ(hFile, nullptr);
  EXPECT_TRUE(tOut.Get().empty());
}

TEST_F(Archive, FailuresEndTheProcessNamingTheFile) {
  HVELFILE hFile = nullptr;
  // The dots in the pattern match any character and so stand for the backslashes of the name.
  EXPECT_EXIT(ArchiveOpenFile("DATA\\GLOBAL\\NONE.DAT", &hFile, FALSE), testing::ExitedWithCode(255),
              "Error 3: DATA.GLOBAL.NONE.DAT \\(archive.cpp, line [0-9]+\\)");
  // It exists, but is no file that can be opened: missing files only are allowed.
  EXPECT_EXIT(ArchiveOpenFile("DATA\\GLOBAL\\FOLDER.DT1", &hFile, TRUE), testing::ExitedWithCode(255),
              "Error 3: DATA.GLOBAL.FOLDER.DT1");
  ASSERT_TRUE(ArchiveOpenFile("data/global/tiles/act1/town.dt1", &hFile, FALSE));
  EXPECT_EXIT(ArchiveSetFilePointer(hFile, -1, nullptr, 0), testing::ExitedWithCode(255),
              "Error 3: data/global/tiles/act1/town.dt1");
  char szBuf[16];
  // One byte more than the file holds, so the count read cannot equal the count asked for.
  EXPECT_EXIT(ArchiveReadFile(hFile, szBuf, 11), testing::ExitedWithCode(255), "dwBytesToRead == dwBytes");
  ArchiveCloseFile(hFile);
}

TEST_F(Archive, UnreadableFileEndsTheProcessEvenWhenMissingFilesAreAllowed) {
  // A folder by the file's name cannot be opened, whoever runs the test.
  std::filesystem::create_directories(tRoot.sDir + "/locked.dat");
  HVELFILE hFile = nullptr;
  EXPECT_EXIT(ArchiveOpenFile("LOCKED.DAT", &hFile, TRUE), testing::ExitedWithCode(255), "Error 3: LOCKED.DAT");
}

TEST_F(Archive, MissingHandleIsAPrecondition) {
  char szBuf[4];
  EXPECT_EXIT(ArchiveSetFilePointer(nullptr, 0, nullptr, 0), testing::ExitedWithCode(255), "hFile");
  EXPECT_EXIT(ArchiveReadFile(nullptr, szBuf, 1), testing::ExitedWithCode(255), "hFile");
  EXPECT_EXIT(ArchiveCloseFile(nullptr), testing::ExitedWithCode(255), "hFile");
  // A null handle ends the process even in a Try call; only file failures are handed back.
  EXPECT_EXIT(ArchiveTryReadFile(nullptr, szBuf, 1), testing::ExitedWithCode(255), "hFile");
}

TEST_F(Archive, TryCallsLogTheFailureAndHandItBack) {
  CapturedOutput tOut;
  HVELFILE hFile = nullptr;
  EXPECT_FALSE(ArchiveTryOpenFile("DATA\\GLOBAL\\NONE.DAT", &hFile));
  EXPECT_FALSE(ArchiveTryOpenFile("DATA\\GLOBAL\\FOLDER.DT1", &hFile));
  ASSERT_TRUE(ArchiveTryOpenFile("DATA\\GLOBAL\\TILES\\ACT1\\TOWN.DT1", &hFile));
  EXPECT_EQ(ArchiveTrySetFilePointer(hFile, -1, nullptr, 0), 0xFFFFFFFFu);
  // Offset 8 of 10 leaves two bytes, which makes the four-byte read below fall short.
  EXPECT_EQ(ArchiveTrySetFilePointer(hFile, 8, nullptr, 0), 8u);
  char szBuf[8];
  EXPECT_FALSE(ArchiveTryReadFile(hFile, szBuf, 4));  // two bytes are left
  EXPECT_EQ(ArchiveTrySetFilePointer(hFile, 0, nullptr, 0), 0u);
  EXPECT_TRUE(ArchiveTryReadFile(hFile, szBuf, 4));
  ArchiveCloseFile(hFile);
  auto tLines = tOut.Get();
  // Two opens, one seek and one read failed; the successful calls add no line.
  ASSERT_EQ(tLines.size(), 4u);
  const char *pszNamed[] = {"DATA\\GLOBAL\\NONE.DAT", "DATA\\GLOBAL\\FOLDER.DT1", "TOWN.DT1", "TOWN.DT1"};
  for (size_t i = 0; i < tLines.size(); ++i) {
    EXPECT_EQ(tLines[i].first, VEL_CHANNEL_LOG);
    EXPECT_NE(tLines[i].second.find(pszNamed[i]), std::string::npos) << tLines[i].second;
  }
}
