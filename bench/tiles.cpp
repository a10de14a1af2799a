// KoCMPTileValidate of a cached tile against drawing that tile's sub-tiles
// with TileDrawSubTile: validation should cost at most a tenth of the draw.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kocmp.h"

namespace {

// Writes a one-tile project to a temporary directory, loads it back through the tile cache, then
// times two things on that tile: repeated validation, and a full draw of its sub-tiles. Both
// benchmarks share one fixture, built on first use and before either timed loop starts. Its
// constructor already validates the tile, so the validation loop measures repeat calls, and the
// draw loop, which never validates, depends on that earlier call.
BYTE sQuantize(BYTE b0, BYTE, BYTE) { return b0 ? b0 : 1; }

// A loaded floor tile of 25 diamonds (every third with a hole, so both the
// packed and the run-length forms are drawn), validated once.
struct Fixture {
  std::string root;
  void *hTile = nullptr;
  std::vector<BYTE> surface = std::vector<BYTE>(640 * 480);
  Fixture() {
    char szTemplate[] = "/tmp/kocmp-bench-tiles-XXXXXX";
    root = mkdtemp(szTemplate);
    VelSetDataRoot(root.c_str());
    std::vector<BYTE> img(160 * 79 * 3, 0);
    for (int y = 0; y < 79; ++y)
      for (int x = 0; x < 160; ++x) {
        BYTE *p = &img[(y * 160 + x) * 3];
        // The first byte runs from 1 to 250, so a zero comes only from the holes below; x = 100, y
        // = 10 gives 1 + 310 % 250 = 61.
        p[0] = (BYTE)(1 + (x * 3 + y) % 250);
        if ((x / 32 + y / 8) % 3 == 0 && x % 9 == 0)
          p[0] = 0;
      }
    HTILELIST hList = TileListCreate(1, 0);
    TileAddAddFloorTile(TileListAddTile(hList, 0, 0, 1, 0, 0, 0, 0, nullptr), img.data());
    TILEPROJECT *p24, *p8;
    TileListCreateProject(hList, &p24);
    TileProjectConvert24To8(p24, &p8, sQuantize);
    void *pv;
    int32_t n;
    TileProjectSerialize(p8, &pv, &n);
    FILE *f = std::fopen((root + "/bench.tp").c_str(), "wb");
    std::fwrite(pv, 1, n, f);
    std::fclose(f);
    KoFree(pv, "bench", 0, 0);
    TileProjectDestroy(p8, 0);
    TileProjectDestroy(p24, 0);
    TileListDestroy(hList);
    KoCMPTileCacheInit(nullptr, 1 << 20);
    HFINDTILE hFind;
    TILEPROJECT *p = KoCMPLoadProjectRecord(&hFind, "bench.tp");
    // The list held a single tile, found right after the project header, so the handle points into
    // the loaded record and owns nothing itself.
    hTile = (BYTE *)p + TILEPROJECT_HEADERSIZE;
    KoCMPTileValidate(hTile, 0, 0);
  }
  ~Fixture() {
    KoCMPTileCacheDestroy(1);
    std::filesystem::remove_all(root);
  }
};

Fixture &sFixture() {
  static Fixture f;
  return f;
}

void BM_TileValidateCached(benchmark::State &state) {
  Fixture &f = sFixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(KoCMPTileValidate(f.hTile, 0, 0));
}
BENCHMARK(BM_TileValidateCached);

void BM_TileDraw(benchmark::State &state) {
  Fixture &f = sFixture();
  for (auto _ : state) {
    const BYTE *pbComps = (const BYTE *)TileGetSubTiles(f.hTile);
    int32_t nCount = ((const TILE *)f.hTile)->nCompCount;
    for (int32_t j = 0; j < nCount; ++j) {
      TILECOMP t;
      // Records lie 20 bytes apart; copying each one out avoids assuming that pbComps is aligned
      // for TILECOMP.
      std::memcpy(&t, pbComps + 20 * j, sizeof t);
      TileDrawSubTile(&t, TileGetSubTileData(f.hTile, j), f.surface.data(), 640, 480, 640, 200 + t.wOffsetX,
                      150 + t.wOffsetY);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TileDraw);

}  // namespace

BENCHMARK_MAIN();
