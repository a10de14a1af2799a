// The .kcc header reader on files under the data root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codec/Codec.h"
#include "codec/CodecTestUtil.h"
#include "common/TempDir.h"

using namespace codectest;

namespace {

// Builds small sprite headers byte by byte, writes them to one file in a temporary data root and
// checks what ReadHeader makes of them. The suite setup must run first, because it creates the
// directory and points the data root there. Both tests overwrite the same s.kcc, so each Put
// replaces the previous input.
class CodecHeader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sRoot = TestMakeTempDir("codec_hdr");
    VelSetDataRoot(sRoot.c_str());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(sRoot, ec);
  }
  static void Put(const Bytes &f) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // ReadHeader opens the file.
    std::ofstream(sRoot + "/s.kcc", std::ios::binary).write((const char *)f.data(), (std::streamsize)f.size());
  }
  // The fixed header takes 15 bytes and each direction offset 4 more, low byte first, so with 3
  // directions the data starts at 15 + 12 = 27. Resizing to nSize pads with zeros or cuts the file
  // short, even inside the header.
  static Bytes File(uint8_t bDirs, std::vector<uint32_t> offsets, size_t nSize) {
    Bytes f = {0x74, 9, bDirs, 12, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE, 0xEE, 0xEE};
    for (uint32_t o : offsets)
      for (int i = 0; i < 4; ++i) f.push_back((uint8_t)(o >> (8 * i)));
    f.resize(nSize, 0);
    return f;
  }
  static inline std::string sRoot;
};

TEST_F(CodecHeader, AValidHeaderFillsTheRecord) {
  Put(File(3, {27, 40, 99}, 100));
  KCCSPRITE t{};
  EXPECT_FALSE(ReadHeader("DATA\\..\\s.kcc", &t));  // ".." never leaves the data root
  ASSERT_TRUE(ReadHeader("S.KCC", &t));
  EXPECT_EQ(t.tHeader.dwVersion, 9u);
  EXPECT_EQ(t.tHeader.dwFlags, 0x11223344u);
  EXPECT_EQ(t.tHeader.format, 0u);
  EXPECT_EQ(t.tHeader.dwNumDirections, 3u);
  EXPECT_EQ(t.tHeader.dwCelsPerDirection, 12u);
  EXPECT_EQ(t.dwOffsets[0], 27u);
  EXPECT_EQ(t.dwOffsets[2], 99u);
  EXPECT_EQ(t.dwOffsets[3], 100u);  // the file size ends the last direction

  // With no directions the closing file size lands in entry 0.
  Put(File(0, {}, 15));
  KCCSPRITE z{};
  EXPECT_TRUE(ReadHeader("s.kcc", &z));
  EXPECT_EQ(z.dwOffsets[0], 15u);
}

// The 33-direction table would end at 15 + 132 = 147, inside the 200 bytes, so the count alone is
// wrong. Two directions need 23 bytes, and the short table has 21. An offset of 40 in a 40-byte
// file fails because the closing entry is also 40.
TEST_F(CodecHeader, FilesThatAreNotCompressedSpritesAreRejected) {
  struct {
    const char *pszWhat;
    Bytes f;
    const char *pszLog;  // expected log line prefix, or NULL for a silent FALSE
  } const aCase[] = {
      {"short header", File(1, {}, 14), nullptr},
      {"signature", [] { Bytes f = File(1, {19}, 30); f[0] = 0x75; return f; }(), nullptr},
      {"33 directions", File(33, {}, 200), "Sprite Header Error -- FILENAME:s.kcc   EXP: (header.spriteDirections <= 32)"},
      {"short direction table", File(2, {23}, 19 + 2), nullptr},
      {"offsets not rising", File(2, {30, 30}, 60),
       "Sprite Header Error -- FILENAME:s.kcc   EXP: (ptCelData->dwOffsets[i] < ptCelData->dwOffsets[i+1])"},
      {"last offset at the file size", File(1, {40}, 40), "Sprite Header Error -- FILENAME:s.kcc   EXP: (ptCelData"},
  };
  for (const auto &c : aCase) {
    StartCapture();
    Put(c.f);
    KCCSPRITE t{};
    EXPECT_FALSE(ReadHeader("s.kcc", &t)) << c.pszWhat;
    if (c.pszLog) {
      EXPECT_TRUE(LogHas(c.pszLog)) << c.pszWhat;
    }
  }
  KCCSPRITE t{};
  EXPECT_FALSE(ReadHeader("missing.kcc", &t));
  VelSetOutputSink(nullptr);
}

}  // namespace
