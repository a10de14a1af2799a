// Test fixture of the sprite cache: a temporary data root, stored sprite files
// written by hand from cel descriptions, and byte comparison of handed-out cels.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "cache/SpriteServe.h"
#include "common/ReferenceEncode.h"
#include "common/TempDir.h"

namespace fs = std::filesystem;

// One cel as it is stored: head fields and control data.
struct TestCel {
  DWORD dwFlags = 0, dwWidth = 0, dwHeight = 0;
  int32_t nOffsetX = 0, nOffsetY = 0;
  std::vector<BYTE> tControl;
};

inline std::vector<BYTE> TestEncode(const std::vector<BYTE> &tPixels, DWORD w, DWORD h) {
  return ReferenceEncode(tPixels.data(), w, h, 0);
}

// A cel of a sprite: its size and pixels follow from the seed.
// bFew: only transparent and three colours, so that every compressed block
// holds at most four.
inline TestCel TestMakeCel(DWORD dwSeed, DWORD w = 0, DWORD h = 0, bool bFew = false) {
  TestCel c;
  c.dwWidth = w ? w : 3 + dwSeed % 7;
  c.dwHeight = h ? h : 2 + (dwSeed / 7) % 5;
  c.nOffsetX = -(int32_t)(dwSeed % 11);
  c.nOffsetY = (int32_t)(dwSeed % 13);
  std::vector<BYTE> px(c.dwWidth * c.dwHeight);
  DWORD s = dwSeed * 2654435761u + 1;
  for (auto &b : px) {
    s = s * 1103515245u + 12345u;
    b = ((s >> 16) % 4 == 0) ? 0 : (BYTE)(1 + (bFew ? (dwSeed + (s >> 8) % 3) * 37 % 255 : (s >> 8) % 255));
  }
  c.tControl = TestEncode(px, c.dwWidth, c.dwHeight);
  return c;
}

// The stored bytes of a cel file of nDirs x nCels cels.
inline std::vector<BYTE> TestSerialize(const std::vector<TestCel> &tCels, DWORD nDirs, DWORD nCels) {
  std::vector<BYTE> f;
  auto put = [&](DWORD v) { for (int i = 0; i < 4; i++) f.push_back((BYTE)(v >> (8 * i))); };
  put(6); put(CELFILE_SERIALIZED); put(0); put(0); put(nDirs); put(nCels);
  size_t dwSlots = f.size();
  f.resize(f.size() + 4 * tCels.size());
  for (size_t i = 0; i < tCels.size(); i++) {
    DWORD off = (DWORD)f.size();
    memcpy(&f[dwSlots + 4 * i], &off, 4);
    const TestCel &c = tCels[i];
    put(c.dwFlags); put(c.dwWidth); put(c.dwHeight); put((DWORD)c.nOffsetX); put((DWORD)c.nOffsetY);
    put(0); put(0); put((DWORD)c.tControl.size());
    f.insert(f.end(), c.tControl.begin(), c.tControl.end());
    f.push_back(0); f.push_back(0); f.push_back(0);
  }
  return f;
}

inline std::vector<TestCel> TestMakeSprite(DWORD dwSeed, DWORD nDirs, DWORD nCels, bool bFew = false) {
  std::vector<TestCel> t;
  for (DWORD i = 0; i < nDirs * nCels; i++) t.push_back(TestMakeCel(dwSeed * 1000 + i, 0, 0, bFew));
  return t;
}

// True when the handed-out cel holds exactly the stored cel.
inline ::testing::AssertionResult TestCelEquals(const CEL *pCel, const TestCel &c) {
  if (!pCel) return ::testing::AssertionFailure() << "no cel";
  CEL tHead = CelHead(pCel);
  const CEL *p = &tHead;
  if (p->dwFlags != c.dwFlags || p->dwWidth != c.dwWidth || p->dwHeight != c.dwHeight ||
      p->nOffsetX != c.nOffsetX || p->nOffsetY != c.nOffsetY || p->dwDataSize != 0 ||
      p->dwControlSize != c.tControl.size())
    return ::testing::AssertionFailure() << "head differs: w " << p->dwWidth << " vs " << c.dwWidth;
  if (memcmp(reinterpret_cast<const BYTE *>(pCel) + 32, c.tControl.data(), c.tControl.size()) != 0)
    return ::testing::AssertionFailure() << "control data differs";
  return ::testing::AssertionSuccess();
}

inline void TestWriteFile(const fs::path &p, const std::vector<BYTE> &b) {
  fs::create_directories(p.parent_path());
  std::ofstream o(p, std::ios::binary);
  o.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

// The same sprite as a compressed file (the codec's writer).
inline std::vector<BYTE> TestCompress(const std::vector<BYTE> &tStored) {
  BYTE *pOut = nullptr;
  DWORD dwSize = 0;
  DWORD dwErr = KoCMPCompressCelFile(reinterpret_cast<const CELFILE *>(tStored.data()), &pOut, &dwSize);
  EXPECT_EQ(dwErr, 0u);
  std::vector<BYTE> t(pOut, pOut + dwSize);
  KoFree(pOut, __FILE__, __LINE__, 0);
  return t;
}

inline void TestCodes(CELCONTEXT *c, const char *a, const char *b, const char *d = "", const char *e = "",
                      const char *f = "") {
  const char *p[5] = {a, b, d, e, f};
  for (int i = 0; i < 5; i++) {
    memset(c->tUnitInfo.aszCodes[i], 0, 4);
    memcpy(c->tUnitInfo.aszCodes[i], p[i], strnlen(p[i], 3));
  }
}

// A unit in mode 1 with the first two codes a and b.
inline CELCONTEXT TestUnit(int32_t nTOU, const char *a, const char *b, DWORD dwDir = 0, DWORD dwCel = 0) {
  CELCONTEXT c;
  memset(&c, 0, sizeof c);
  c.tUnitInfo.nTOU = nTOU;
  c.tUnitInfo.nMode = 1;
  TestCodes(&c, a, b);
  c.dwDirection = dwDir;
  c.dwCel = dwCel;
  return c;
}

// Waits for the loading thread: polls until the condition holds, failing once
// the bound has passed.
inline ::testing::AssertionResult TestWaitUntil(const std::function<bool()> &fnDone, int nMs = 20000) {
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
  while (!fnDone()) {
    if (std::chrono::steady_clock::now() > tEnd)
      return ::testing::AssertionFailure() << "the loading thread did not finish within " << nMs << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionSuccess();
}

// Entries of the graphics hash table and records of the cel data hash.
inline DWORD TestNumGfxEntries() {
  DWORD n = 0;
  for (DWORD i = 0; i < GFXHASH_BUCKETS; i++) n += (DWORD)sgtSpriteCache.tGfxHash.nElements[i];
  return n;
}
inline DWORD TestNumCelDataRecords() {
  DWORD n = 0;
  for (DWORD i = 0; i < CELDATAHASH_BUCKETS; i++) n += (DWORD)sgtSpriteCache.tCelDataHash.nElements[i];
  return n;
}

// Compressed files come back on only through the stored setting.
inline void TestCompressedOn() {
  setenv("OSTRAVINE_COMPRESSEDDATA", "1", 1);
  KoCMPSetNoCompress(1);
  unsetenv("OSTRAVINE_COMPRESSEDDATA");
}

inline std::mutex sgtTestLogLock;
inline std::string sgsTestLog;
inline void TestSink(int32_t nChannel, const char *psz) {
  std::lock_guard<std::mutex> l(sgtTestLogLock);
  if (nChannel == VEL_CHANNEL_LOG || nChannel == VEL_CHANNEL_REPORT) sgsTestLog += psz, sgsTestLog += "\n";
  // A report may be the last word of a process that is ending: show it.
  if (nChannel == VEL_CHANNEL_REPORT) fprintf(stderr, "%s\n", psz);
}
inline std::string TestLog() {
  std::lock_guard<std::mutex> l(sgtTestLogLock);
  return sgsTestLog;
}

class SpriteFixture : public ::testing::Test {
protected:
  fs::path tRoot;
  HKOPOOL hPool = nullptr;
  void SetUp() override {
    tRoot = TestMakeTempDir("kocmp-cache-");
    VelSetDataRoot(tRoot.c_str());
    VelSetOutputSink(TestSink);
    {
      std::lock_guard<std::mutex> l(sgtTestLogLock);
      sgsTestLog.clear();
    }
    hPool = KoPoolCreate("cache test");
  }
  void Init(DWORD dwSprite = 64u << 20, DWORD dwCelData = 192 * 4096, DWORD dwMemory = 0x10000000) {
    KoCMPSpriteCacheInit(hPool, dwSprite, dwCelData, dwMemory);
  }
  void TearDown() override {
    KoCMPSpriteCacheDestroy(1);
    KoPoolDestroy(hPool);
    VelSetOutputSink(nullptr);
    fs::remove_all(tRoot);
  }
  // Writes DATA\GLOBAL\<folder>\a\b\ab.KC6 and returns its cels.
  std::vector<TestCel> WriteCodeSprite(const char *pszFolder, const char *a, const char *b, DWORD nDirs, DWORD nCels,
                                       DWORD dwSeed) {
    auto t = TestMakeSprite(dwSeed, nDirs, nCels);
    TestWriteFile(tRoot / "DATA" / "GLOBAL" / pszFolder / a / b / (std::string(a) + b + ".KC6"),
                  TestSerialize(t, nDirs, nCels));
    return t;
  }
  std::vector<TestCel> WriteCodeSpriteKcc(const char *pszFolder, const char *a, const char *b, DWORD nDirs,
                                          DWORD nCels, DWORD dwSeed) {
    auto t = TestMakeSprite(dwSeed, nDirs, nCels, true);
    TestWriteFile(tRoot / "DATA" / "GLOBAL" / pszFolder / a / b / (std::string(a) + b + ".KCC"),
                  TestCompress(TestSerialize(t, nDirs, nCels)));
    return t;
  }
};
