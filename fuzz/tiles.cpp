// Fuzz target: a tile project file loaded by name, every tile validated through
// a small tile cache and every sub-tile drawn.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/TempDir.h"
#include "kocmp.h"

namespace {

std::string sgRoot;
BYTE sgabSurface[256 * 256];

void sQuiet(int32_t, const char *) {}

void sSetUp() {
  sgRoot = TestMakeTempDir("kocmp-fuzz-tiles-");
  VelSetDataRoot(sgRoot.c_str());
  VelSetOutputSink(sQuiet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t nSize) {
  if (sgRoot.empty())
    sSetUp();
  FILE *f = std::fopen((sgRoot + "/fuzz.tp").c_str(), "wb");
  if (f == nullptr)
    return 0;
  if (nSize)
    std::fwrite(pbData, 1, nSize, f);
  std::fclose(f);

  // A small limit: blocks are given back often, and some are too large to hold.
  KoCMPTileCacheInit(nullptr, 8192);
  HFINDTILE hFind = nullptr;
  TILEPROJECT *ptProject = KoCMPLoadProjectRecord(&hFind, "fuzz.tp");
  if (ptProject != nullptr) {
    TILE *ptTiles = (TILE *)((BYTE *)ptProject + TILEPROJECT_HEADERSIZE);
    for (int32_t i = 0; i < ptProject->nNumTiles; ++i) {
      if (!KoCMPTileValidate(&ptTiles[i], 0, 0))
        continue;
      const BYTE *pbComps = (const BYTE *)TileGetSubTiles(&ptTiles[i]);
      for (int32_t j = 0; pbComps && j < ptTiles[i].nCompCount; ++j)
        TileDrawSubTile(pbComps + 20 * j, TileGetSubTileData(&ptTiles[i], j), sgabSurface, 256, 256, 256,
                        (j * 37) % 300 - 40, (j * 53) % 300 - 40);
    }
  }
  KoCMPTileCacheDestroy(1);
  return 0;
}
