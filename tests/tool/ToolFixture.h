// Running the built kocmp tool on small files a test makes in its own folder.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/Sanitizer.h"
#include "../common/TempDir.h"
#include "PngFile.h"

namespace toolfixture {

template <typename... T>
std::string Format(const char *pszFormat, T... args) {
  char sz[4096];
  snprintf(sz, sizeof sz, pszFormat, args...);
  return sz;
}

struct ToolRun {
  int nStatus;  // exit status, or 1000 + signal
  std::string sOut, sErr;
};

inline std::string ReadText(const std::string &sPath) {
  std::ifstream f(sPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadBytes(const std::string &sPath) {
  std::string s = ReadText(sPath);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void WriteBytes(const std::string &sPath, const std::vector<uint8_t> &ab) {
  std::ofstream f(sPath, std::ios::binary);
  f.write(reinterpret_cast<const char *>(ab.data()), (std::streamsize)ab.size());
}

// True when the tool runs under a sanitizer (built as these tests are), which
// cannot run under an address-space limit.
inline bool UnderSanitizer() { return TestUnderAddressSanitizer(); }

// True when s is one JSON text, valid UTF-8 throughout, as a JSON parser reads it.
inline bool IsJson(const std::string &s) { return nlohmann::json::accept(s); }

// PNG chunks by hand: big-endian length, type, data, CRC of type and data.
inline uint32_t Crc32(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

inline void PutBig32(std::vector<uint8_t> &ab, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) ab.push_back((uint8_t)(v >> s));
}

inline std::vector<uint8_t> Chunk(const char *pszType, const std::vector<uint8_t> &abData) {
  std::vector<uint8_t> ab(8);
  for (int i = 0; i < 4; i++) ab[(size_t)i] = (uint8_t)(abData.size() >> (24 - 8 * i)), ab[(size_t)(4 + i)] = (uint8_t)pszType[i];
  for (uint8_t b : abData) ab.push_back(b);
  PutBig32(ab, Crc32(ab.data() + 4, ab.size() - 4));
  return ab;
}

// Inserts a chunk right after the image header of a PNG file.
inline std::vector<uint8_t> InsertChunk(const std::vector<uint8_t> &abPng, const std::vector<uint8_t> &abChunk) {
  std::vector<uint8_t> ab;
  for (size_t i = 0; i < abPng.size(); i++) {
    if (i == 33)
      for (uint8_t b : abChunk) ab.push_back(b);
    ab.push_back(abPng[i]);
  }
  return ab;
}

// PNG files of the tests, written and read plainly: the tool's own file
// helpers remember what was read and refuse to write over it, which in a
// process as long as a test can be a new file that reuses an old inode.
inline std::string WritePngFile(const std::string &sPath, const PngImage &tImage) {
  std::vector<uint8_t> ab;
  std::string sError = PngEncode(tImage, &ab);
  if (sError.empty()) WriteBytes(sPath, ab);
  return sError;
}

inline std::string ReadPngFile(const std::string &sPath, PngImage *ptImage) {
  std::vector<uint8_t> ab = ReadBytes(sPath);
  return PngDecode(ab.data(), ab.size(), ptImage);
}

// The pixels of a sheet of nColumns x nRows cells of w x h, row by row; pixel
// (x, y) of the cell at column c, row r is fn(c, r, x, y).
template <typename FN>
std::vector<uint8_t> SheetOfCells(int nColumns, int nRows, int w, int h, FN fn) {
  std::vector<uint8_t> ab((size_t)nColumns * w * nRows * h);
  for (int r = 0; r < nRows; r++)
    for (int c = 0; c < nColumns; c++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ab[(size_t)((r * h + y) * nColumns * w + c * w + x)] = fn(c, r, x, y);
  return ab;
}

class ToolTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    sDir = TestMakeTempDir("kocmp-tool-test-");
    ASSERT_NE(sDir, "");
    // Palette: entry i has red i, green 255 - i, blue 7 i; stored blue, green, red.
    std::vector<uint8_t> abRaw(768);
    for (int i = 0; i < 256; i++) {
      abRgba[4 * i] = (uint8_t)i, abRgba[4 * i + 1] = (uint8_t)(255 - i), abRgba[4 * i + 2] = (uint8_t)(i * 7);
      abRgba[4 * i + 3] = i ? 255 : 0;
      abRaw[3 * i] = abRgba[4 * i + 2], abRaw[3 * i + 1] = abRgba[4 * i + 1], abRaw[3 * i + 2] = abRgba[4 * i];
    }
    WriteBytes(Path("p.pal"), abRaw);
  }
  void TearDown() override {
    if (!HasFailure()) (void)!system(("rm -rf " + sDir).c_str());
  }

  std::string Path(const std::string &s) const { return sDir + "/" + s; }

  // sPrefix runs in the same shell first (an address-space limit, say).
  ToolRun Tool(const std::string &sArgs, const std::string &sPrefix = "") const {
    std::string sCmd = sPrefix + std::string(KOCMP_TOOL_PATH) + " " + sArgs + " >" + Path("stdout") + " 2>" +
                       Path("stderr");
    int n = system(sCmd.c_str());
    return ToolRun{WIFEXITED(n) ? WEXITSTATUS(n) : 1000 + WTERMSIG(n), ReadText(Path("stdout")), ReadText(Path("stderr"))};
  }

  void WriteIndexed(const std::string &sName, int w, int h, const std::vector<uint8_t> &ab, bool bOffset = false,
                    int x = 0, int y = 0) {
    PngImage t;
    t.nWidth = w, t.nHeight = h, t.bIndexed = true, t.abPixels = ab;
    t.abPalette.assign(abRgba, abRgba + 1024);
    t.bHasOffset = bOffset, t.nOffsetX = x, t.nOffsetY = y;
    ASSERT_EQ(WritePngFile(Path(sName), t), "");
  }

  // RGBA pixels, four bytes each.
  void WriteRgba(const std::string &sName, int w, int h, const std::vector<uint8_t> &abRgbaPixels, bool bOffset = false,
                 int x = 0, int y = 0) {
    PngImage t;
    t.nWidth = w, t.nHeight = h, t.abPixels = abRgbaPixels;
    t.bHasOffset = bOffset, t.nOffsetX = x, t.nOffsetY = y;
    ASSERT_EQ(WritePngFile(Path(sName), t), "");
  }

  PngImage ReadPng(const std::string &sName) {
    PngImage t;
    EXPECT_EQ(ReadPngFile(Path(sName), &t), "") << sName;
    return t;
  }

  // One cel of sFile rendered alone with the fixture palette.
  PngImage RenderCel(const std::string &sFile, int d, int f) {
    ToolRun r = Tool(Format("render %s --palette %s --direction %d --frame %d --indexed -o %s", Path(sFile).c_str(),
                            Path("p.pal").c_str(), d, f, Path("cel.png").c_str()));
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    return ReadPng("cel.png");
  }

  std::string sDir;
  uint8_t abRgba[1024];
};

}  // namespace toolfixture
