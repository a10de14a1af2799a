// Tile projects from 24-bit images through the library's tile list builder.
#pragma once

#include <string>
#include <vector>

#include "PngFile.h"
#include "kocmp.h"

// One 32 x 32 block of a wall: its pixels (96-byte rows) and its place in the
// tile as the builder takes it (x, and y upward from the bottom edge).
struct TileBlock {
  int nX = 0, nY = 0;
  std::vector<BYTE> abBgr;
};

struct TileSource {
  bool bFloor = true;  // a 160-wide floor image, else a wall image of 32 x 32 blocks
  int32_t nType = 0, nStyle = 0, nSequence = 0, nRarity = 1;
  int nWidth = 0, nHeight = 0;
  std::vector<BYTE> abBgr;  // 3 bytes a pixel, blue first, rows top first
  // A wall may hold only the blocks that are not wholly transparent instead
  // (TileKeepBlocks), abBgr then empty.
  bool bBlocks = false;
  std::vector<TileBlock> atBlocks;
  std::string sName;        // for messages
};

struct TileBuildOptions {
  DWORD dwTransparent = 0xFF00FF;  // 24-bit colour, blue in the low byte
  DWORD dwLight = 0, dwFlags = 0, dwRoof = 0;
};

// Floor images: 160 pixels wide, at least this many rows.
static constexpr int TILEBUILD_FLOOR_WIDTH = 160;
static constexpr int TILEBUILD_FLOOR_ROWS = 79;
static constexpr int TILEBUILD_BLOCK = 32;
// Largest side of a tile image.
static constexpr uint32_t TILEBUILD_MAX_SIDE = 4096;

enum TILEFIT { TILEFIT_NONE, TILEFIT_PAD, TILEFIT_SCALE };

// Brings an image of another size to a floor's 160 x 80 or a wall's sides of
// multiples of 32: padding with transparent pixels (floors centred, walls
// centred across and grown upward, their bottom row staying the ground line)
// or scaling to the nearest pixel. Returns what was done ("" when nothing),
// fails when the image cannot be used as it is and no fit is asked for.
// The size TileFitImage gives an image of w x h, decided from the size alone:
// false when it stays as it is, and the same failures.
bool TileFitSize(int w, int h, bool bFloor, TILEFIT eFit, const std::string &sName, int *pnW, int *pnH);
std::string TileFitImage(PngImage *ptImage, bool bFloor, TILEFIT eFit, const std::string &sName);
// Pixels not of the transparent colour outside the 25 diamonds of a floor
// image (3 bytes a pixel, nWidth 160): the builder leaves them out.
uint64_t TileFloorPixelsOutside(const std::vector<BYTE> &abBgr, int nWidth, int nHeight, DWORD dwTransparent);

// Cuts a wall's image into its blocks, keeping only those with a pixel not of
// the transparent colour: the builder leaves the others out, so the tile is
// the same and only what it holds stays in memory.
void TileKeepBlocks(TileSource *ptTile, DWORD dwTransparent);
// The file bytes of an 8-bit project; the library's conversion palette must be
// loaded (QuantizerInit). Tiles keep the order given.
std::vector<BYTE> TileBuildProject(const std::vector<TileSource> &atTiles, const TileBuildOptions &tOptions);
