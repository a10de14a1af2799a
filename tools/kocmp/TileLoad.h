// Tile project files loaded through the library's project records and tile
// cache, after the file has passed TileCheckProject.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

struct TileProjectLoad {
  // Checks the file, points the data root at its folder and loads it by name.
  explicit TileProjectLoad(const std::string &sPath);
  ~TileProjectLoad();  // frees every loaded project (KoCMPDestroyTileHeaders)
  TileProjectLoad(const TileProjectLoad &) = delete;
  TileProjectLoad &operator=(const TileProjectLoad &) = delete;

  TILEPROJECT *ptProject = nullptr;
  HFINDTILE hFindTile = nullptr;
  TILE *Tile(int32_t nIndex) const;  // the tile array follows the header
};

// The tile cache for as long as the object lives.
struct TileCacheScope {
  explicit TileCacheScope(DWORD dwMaxBytes);
  ~TileCacheScope();
  HKOPOOL hPool;
};
