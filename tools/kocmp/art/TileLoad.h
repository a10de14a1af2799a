// Tile project files made usable in memory by the library from the very
// bytes that passed TileCheckProject: what is checked is what is drawn.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

struct TileProjectLoad {
  // Checks the bytes and normalizes a copy of them; sName is for messages.
  TileProjectLoad(const std::string &sName, const std::vector<BYTE> &abData);
  // Reads the file once, then as above.
  explicit TileProjectLoad(const std::string &sPath);
  ~TileProjectLoad();  // frees the copy (TileProjectDestroy)
  TileProjectLoad(const TileProjectLoad &) = delete;
  TileProjectLoad &operator=(const TileProjectLoad &) = delete;

  TILEPROJECT *ptProject = nullptr;
  TILE *Tile(int32_t nIndex) const;  // the tile array follows the header
};
