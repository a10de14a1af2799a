// Opening a small file under the data root: FOpenFile, FReadFile of its 256
// bytes and FCloseFile, four folders deep. "mixed" names every component in a
// case the disk does not use, so each folder is listed; "exact" matches the
// disk's spelling. Each folder holds 32 other entries beside the one walked.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/TempDir.h"
#include "vel.h"

namespace {

struct DataTree {
  std::string sRoot;
  DataTree() {
    sRoot = TestMakeTempDir("kocmp-bench-files-");
    std::filesystem::path tDir = sRoot;
    for (const char *pszFolder : {"data", "Global", "chars", "Ab"}) {
      for (int i = 0; i < 32; ++i) std::filesystem::create_directories(tDir / ("other" + std::to_string(i)));
      tDir /= pszFolder;
      std::filesystem::create_directories(tDir);
    }
    FILE *pFile = std::fopen((tDir / "hero.Kc6").c_str(), "wb");
    std::string sBytes(256, 'k');
    std::fwrite(sBytes.data(), 1, sBytes.size(), pFile);
    std::fclose(pFile);
    VelSetDataRoot(sRoot.c_str());
  }
  ~DataTree() {
    std::error_code tError;
    std::filesystem::remove_all(sRoot, tError);
  }
};

void sOpenReadClose(benchmark::State &tState, const char *pszName) {
  static DataTree tTree;
  char abBuffer[256];
  for (auto _ : tState) {
    HVELFILE hFile = nullptr;
    if (!FOpenFile(pszName, &hFile)) {
      tState.SkipWithError("the file was not found");
      return;
    }
    DWORD dwRead = 0;
    FReadFile(hFile, abBuffer, sizeof abBuffer, &dwRead, nullptr, nullptr, nullptr);
    FCloseFile(hFile);
    benchmark::DoNotOptimize(dwRead);
  }
}

void BM_OpenRead_Mixed(benchmark::State &tState) { sOpenReadClose(tState, "DATA\\GLOBAL\\CHARS\\AB\\HERO.KC6"); }
void BM_OpenRead_Exact(benchmark::State &tState) { sOpenReadClose(tState, "data\\Global\\chars\\Ab\\hero.Kc6"); }

}  // namespace

BENCHMARK(BM_OpenRead_Mixed);
BENCHMARK(BM_OpenRead_Exact);
BENCHMARK_MAIN();
