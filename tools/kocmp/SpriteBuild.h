// Cel files from 8-bit frames through the library's cel builder.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

struct SpriteFrame {
  int nWidth = 0, nHeight = 0;
  int32_t nOffsetX = 0, nOffsetY = 0;  // left column and bottom row relative to the origin
  std::vector<BYTE> abPixels;          // indices, rows top first; 0 transparent
  std::string sName;                   // the input it came from, for messages
};

// Largest cel side the game's sprite cache loads from a cel file.
static constexpr int SPRITE_CACHE_MAX_SIDE = 256;
// Largest cel offset either way that a cel file is read back with.
static constexpr int64_t SPRITE_MAX_OFFSET = 32768;
// A cel offset computed wide: fails, naming the input, beyond SPRITE_MAX_OFFSET.
int32_t SpriteOffset(int64_t qwOffset, const std::string &sInput);
// Cuts transparent rows and columns off, moving the offsets with the pixels.
void SpriteFrameTrim(SpriteFrame *ptFrame);
// Frames direction by direction in circular order; a built-form file
// (release with SpriteFreeBuilt).
CELFILE *SpriteBuildCelFile(const std::vector<SpriteFrame> &atFrames, DWORD dwDirections);
