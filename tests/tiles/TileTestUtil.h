// Helpers shared by the tile tests: a temporary data root, captured log lines,
// 24-bit images and a plain reference reader of the run-length sub-tile code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "kocmp.h"

namespace tiletest {

inline std::string sgLog;
inline void CaptureSink(int32_t nChannel, const char *pszText) {
  if (nChannel == VEL_CHANNEL_LOG || nChannel == VEL_CHANNEL_REPORT)
    sgLog += pszText, sgLog += '\n';
}

// A fresh data root for the files of one test.
struct TempRoot {
  std::filesystem::path path;
  TempRoot() {
    path = TestMakeTempDir("kocmp-tiles-");
    VelSetDataRoot(path.c_str());
  }
  ~TempRoot() { std::filesystem::remove_all(path); }
  void Write(const std::string &name, const void *pData, size_t nBytes) const {
    FILE *f = std::fopen((path / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (nBytes)
      std::fwrite(pData, 1, nBytes, f);
    std::fclose(f);
  }
  void Write(const std::string &name, const std::vector<BYTE> &v) const { Write(name, v.data(), v.size()); }
  void Remove(const std::string &name) const { std::filesystem::remove(path / name); }
};

// Quantizer of the tests: the index is byte 0, or 200 when byte 0 is 0.
inline BYTE Quantize(BYTE b0, BYTE, BYTE) { return b0 ? b0 : 200; }

// 24-bit image of w by h pixels filled with one colour.
struct Image24 {
  int w, h;
  std::vector<BYTE> bytes;
  Image24(int nW, int nH, DWORD dwColor) : w(nW), h(nH), bytes((size_t)nW * nH * 3) {
    for (int i = 0; i < nW * nH; ++i)
      Set(i % nW, i / nW, dwColor);
  }
  void Set(int x, int y, DWORD c) {
    BYTE *p = &bytes[((size_t)y * w + x) * 3];
    p[0] = (BYTE)c, p[1] = (BYTE)(c >> 8), p[2] = (BYTE)(c >> 16);
  }
  const BYTE *Data() const { return bytes.data(); }
  int Pitch() const { return w * 3; }
};

inline int DiamondStart(int r) { return std::abs(2 * r - 14); }
inline int DiamondWidth(int r) { return 32 - 2 * DiamondStart(r); }

// Decodes run-length rows plainly into rows of 32 (0 where nothing is coded);
// returns the number of row ends seen, -1 on a malformed code.
inline int DecodeRuns(const BYTE *pb, size_t n, int nRows, std::vector<BYTE> &out) {
  out.assign((size_t)nRows * 32, 0);
  size_t i = 0;
  int nEnds = 0;
  for (int r = 0; r < nRows; ++r) {
    int x = 0;
    for (;;) {
      if (i + 2 > n)
        return -1;
      int s = pb[i], k = pb[i + 1];
      i += 2;
      if (s == 0 && k == 0) {
        ++nEnds;
        break;
      }
      x += s;
      if (k == 0 || x + k > 32 || i + k > n)
        return -1;
      for (int j = 0; j < k; ++j)
        out[(size_t)r * 32 + x + j] = pb[i + j];
      i += k;
      x += k;
    }
  }
  return i == n ? nEnds : -1;
}

inline TILE *Tiles(TILEPROJECT *p) { return (TILE *)((BYTE *)p + TILEPROJECT_HEADERSIZE); }
inline TILECOMP Comp(void *hTile, int i) {
  TILECOMP t;
  std::memcpy(&t, (const BYTE *)TileGetSubTiles(hTile) + 20 * i, sizeof t);
  return t;
}

}  // namespace tiletest
