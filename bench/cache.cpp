// Sprite cache: a validation hit (cached, loaded block) against drawing the
// 64 x 64 two-colour disc it returns, and a hit that is not a repeat; the hit cost with 10, 1,000 and 4,000
// distinct sprites cycled, each in a cache that holds only those (fresh) and
// in one that holds 4,000 (shared); the hit past the cel data record limit;
// a request for a sprite already cached. The sprite files live in a temporary
// data root that is removed when the run ends.
#include <benchmark/benchmark.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ReferenceEncode.h"
#include "kocmp.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSprites = 5000;  // past the 4,096 cel data records

// A disc of radius 30: an outer ring of one colour round a core of another.
std::vector<BYTE> sDiscFile() {
  std::vector<BYTE> px(64 * 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      int dx = 2 * x - 63, dy = 2 * y - 63, r2 = dx * dx + dy * dy;
      px[y * 64 + x] = r2 < 4 * 16 * 16 ? 0x40 : r2 < 4 * 30 * 30 ? 0x90 : 0;
    }
  std::vector<BYTE> tControl = ReferenceEncode(px.data(), 64, 64, 64, false);
  std::vector<BYTE> f;
  auto put = [&](DWORD v) { for (int i = 0; i < 4; i++) f.push_back((BYTE)(v >> (8 * i))); };
  put(6); put(1); put(0); put(0); put(1); put(1); put(28);
  put(0); put(64); put(64); put(0); put(0); put(0); put(0); put((DWORD)tControl.size());
  f.insert(f.end(), tControl.begin(), tControl.end());
  f.insert(f.end(), 3, 0);
  return f;
}

// Object sprite i: two codes of two letters, so that no folder holds more
// than 64 entries (the data root's opener lists folders to match names).
std::string sCodes(CELCONTEXT *c, int i) {
  memset(&c->tUnitInfo, 0, sizeof c->tUnitInfo);
  c->tUnitInfo.nTOU = UNIT_OBJECT;
  c->tUnitInfo.nMode = 1;
  char a[3] = {(char)('A' + i / 64 / 26), (char)('A' + i / 64 % 26), 0};
  char b[3] = {(char)('A' + i % 64 / 8), (char)('A' + i % 8), 0};
  memcpy(c->tUnitInfo.aszCodes[0], a, 2);
  memcpy(c->tUnitInfo.aszCodes[1], b, 2);
  return std::string(a) + "/" + b + "/" + a + b + ".KC6";
}

struct BenchData {
  fs::path tRoot;
  HKOPOOL hPool = nullptr;
  bool bInit = false;
  std::vector<CELCONTEXT> tContexts = std::vector<CELCONTEXT>(kMaxSprites);
  std::vector<BYTE> tSurface = std::vector<BYTE>(256 * 256);

  BenchData() {
    char szTemplate[] = "/tmp/kocmp-bench-XXXXXX";
    tRoot = mkdtemp(szTemplate);
    std::vector<BYTE> f = sDiscFile();
    for (int i = 0; i < kMaxSprites; i++) {
      fs::path p = tRoot / "DATA/GLOBAL/OBJECTS" / sCodes(&tContexts[i], i);
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), (std::streamsize)f.size());
    }
    VelSetDataRoot(tRoot.c_str());
    KoCMPSetNoCompress(0);
    hPool = KoPoolCreate("bench");
  }
  // A fresh cache holding the first nLoaded sprites, validated once, with
  // room for nRecords cel data records (0: the default 4096).
  void Reset(int nLoaded, DWORD nRecords = 0) {
    if (bInit) KoCMPSpriteCacheDestroy(1);
    KoCMPCelDataCacheSetNumRecords(nRecords);
    KoCMPSpriteCacheInit(hPool, 32u << 20, 192 * 8192, 0x10000000);
    bInit = true;
    for (int i = 0; i < nLoaded; i++)
      if (!KoCMPSpriteValidate(&tContexts[i], 0, 0)) abort();
  }
  ~BenchData() {
    if (bInit) KoCMPSpriteCacheDestroy(1);
    KoPoolDestroy(hPool);
    fs::remove_all(tRoot);
  }
};

BenchData *sgpData;

void BM_ValidateHit(benchmark::State &state) {
  sgpData->Reset(1);
  CELCONTEXT *c = &sgpData->tContexts[0];
  for (auto _ : state) {
    BOOL b = KoCMPSpriteValidate(c, 0, 0);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c->hCel);
  }
}

// A hit that is not a repeat of the last one: the direction alternates (an
// object's cel is the same for every direction), so each validation looks
// the block up again instead of being answered by the memo alone.
void BM_ValidateHitTurning(benchmark::State &state) {
  sgpData->Reset(1);
  CELCONTEXT *c = &sgpData->tContexts[0];
  for (auto _ : state) {
    c->dwDirection ^= 8;
    BOOL b = KoCMPSpriteValidate(c, 0, 0);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c->hCel);
  }
  c->dwDirection = 0;
}

void BM_DrawDisc(benchmark::State &state) {
  sgpData->Reset(1);
  CELCONTEXT *c = &sgpData->tContexts[0];
  KoCMPSpriteValidate(c, 0, 0);
  for (auto _ : state) {
    CelDraw(c, 64, 160, 0, 0, sgpData->tSurface.data(), 256, 256, nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
}

// range(0): sprites cycled; range(1): sprites held by the cache; range(2):
// cel data records (0: the default).
void BM_ValidateHitCycled(benchmark::State &state) {
  int nCycled = (int)state.range(0), nLoaded = (int)state.range(1);
  sgpData->Reset(nLoaded, (DWORD)state.range(2));
  int i = 0;
  for (auto _ : state) {
    BOOL b = KoCMPSpriteValidate(&sgpData->tContexts[i], 0, 0);
    benchmark::DoNotOptimize(b);
    if (++i == nCycled) i = 0;
  }
}

void BM_RequestCached(benchmark::State &state) {
  sgpData->Reset(1);
  CELCONTEXT *c = &sgpData->tContexts[0];
  for (auto _ : state) {
    BOOL b = KoCMPSpriteRequest(c);
    benchmark::DoNotOptimize(b);
  }
}

}  // namespace

BENCHMARK(BM_ValidateHit);
BENCHMARK(BM_ValidateHitTurning);
BENCHMARK(BM_DrawDisc);
BENCHMARK(BM_ValidateHitCycled)
    ->Args({10, 10, 0})->Args({1000, 1000, 0})->Args({4000, 4000, 0})  // fresh cache of each size
    ->Args({10, 4000, 0})->Args({1000, 4000, 0})                       // cycling in a shared one
    ->Args({kMaxSprites, kMaxSprites, 0})                              // past the record limit
    ->Args({kMaxSprites, kMaxSprites, 8192});                          // with the count raised
BENCHMARK(BM_RequestCached);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sgpData = new BenchData;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete sgpData;
  return 0;
}
