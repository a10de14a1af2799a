// Sprite cache: a validation hit (cached, loaded block) against drawing the
// 64 x 64 cel it returns; and a request for a sprite already cached.
#include <benchmark/benchmark.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kocmp.h"

namespace fs = std::filesystem;

namespace {

struct BenchSprite {
  fs::path tRoot;
  HKOPOOL hPool = nullptr;
  CELCONTEXT tContext{};
  std::vector<BYTE> tSurface = std::vector<BYTE>(256 * 256);

  BenchSprite() {
    char szTemplate[] = "/tmp/kocmp-bench-XXXXXX";
    tRoot = mkdtemp(szTemplate);
    // One object sprite of one 64 x 64 cel: stripes of opaque and clear runs.
    std::vector<BYTE> tControl;
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 64; x += 16) {
        tControl.push_back(8);
        for (int i = 0; i < 8; i++) tControl.push_back((BYTE)(1 + (x + y + i) % 200));
        tControl.push_back(0x80 | 8);
      }
      tControl.back() = 0x80;
    }
    std::vector<BYTE> f;
    auto put = [&](DWORD v) { for (int i = 0; i < 4; i++) f.push_back((BYTE)(v >> (8 * i))); };
    put(6); put(1); put(0); put(0); put(1); put(1); put(28);
    put(0); put(64); put(64); put(0); put(0); put(0); put(0); put((DWORD)tControl.size());
    f.insert(f.end(), tControl.begin(), tControl.end());
    f.insert(f.end(), 3, 0);
    fs::create_directories(tRoot / "DATA/GLOBAL/OBJECTS/BE/A1");
    std::ofstream(tRoot / "DATA/GLOBAL/OBJECTS/BE/A1/BEA1.KC6", std::ios::binary)
        .write(reinterpret_cast<const char *>(f.data()), (std::streamsize)f.size());
    VelSetDataRoot(tRoot.c_str());
    KoCMPSetNoCompress(0);
    hPool = KoPoolCreate("bench");
    KoCMPSpriteCacheInit(hPool, 16u << 20, 192 * 256, 0x10000000);
    tContext.tUnitInfo.nTOU = UNIT_OBJECT;
    tContext.tUnitInfo.nMode = 1;
    memcpy(tContext.tUnitInfo.aszCodes[0], "BE", 2);
    memcpy(tContext.tUnitInfo.aszCodes[1], "A1", 2);
    if (!KoCMPSpriteValidate(&tContext, 0, 0)) abort();
  }
  ~BenchSprite() {
    KoCMPSpriteCacheDestroy(1);
    KoPoolDestroy(hPool);
    fs::remove_all(tRoot);
  }
};

BenchSprite &sSprite() {
  static BenchSprite *p = new BenchSprite;
  return *p;
}

void BM_ValidateHit(benchmark::State &state) {
  BenchSprite &s = sSprite();
  for (auto _ : state) {
    BOOL b = KoCMPSpriteValidate(&s.tContext, 0, 0);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(s.tContext.hCel);
  }
}

void BM_DrawCel64(benchmark::State &state) {
  BenchSprite &s = sSprite();
  KoCMPSpriteValidate(&s.tContext, 0, 0);
  for (auto _ : state) {
    CelDraw(&s.tContext, 64, 160, 0, 0, s.tSurface.data(), 256, 256, nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
}

void BM_RequestCached(benchmark::State &state) {
  BenchSprite &s = sSprite();
  for (auto _ : state) {
    BOOL b = KoCMPSpriteRequest(&s.tContext);
    benchmark::DoNotOptimize(b);
  }
}

}  // namespace

BENCHMARK(BM_ValidateHit);
BENCHMARK(BM_DrawCel64);
BENCHMARK(BM_RequestCached);
BENCHMARK_MAIN();
