// Cel files from 8-bit frames through the library's cel builder.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

struct SpriteFrame {
  int nWidth = 0, nHeight = 0;
  int32_t nOffsetX = 0, nOffsetY = 0;  // left column and bottom row relative to the origin
  std::vector<BYTE> abPixels;          // indices, rows top first; 0 transparent
  // Or, with abPixels empty, the pixels where they lie in a larger image that
  // outlives the frame: rows nViewStride bytes apart from pbView.
  const BYTE *pbView = nullptr;
  size_t nViewStride = 0;
  std::string sName;                   // the input it came from, for messages
  const BYTE *Row(int y) const {
    return pbView ? pbView + (size_t)y * nViewStride : abPixels.data() + (size_t)y * (size_t)nWidth;
  }
};

// Largest cel side the game's sprite cache loads from a cel file.
static constexpr int SPRITE_CACHE_MAX_SIDE = 256;
// Most frames a direction of a sprite may have (the compressed format and
// the sprite cache hold no more).
static constexpr DWORD SPRITE_MAX_CELS = 256;
// Largest cel offset either way that a cel file is read back with.
static constexpr int64_t SPRITE_MAX_OFFSET = 32768;
// A cel offset computed wide: fails, naming the input, beyond SPRITE_MAX_OFFSET.
int32_t SpriteOffset(int64_t qwOffset, const std::string &sInput);
// Cuts transparent rows and columns off, moving the offsets with the pixels.
void SpriteFrameTrim(SpriteFrame *ptFrame);
// Bytes of the run-length control data of the frame as a cel (the canonical
// encoding's size, counted without encoding).
uint64_t SpriteControlBytes(const SpriteFrame &tFrame);
// Frames direction by direction in circular order; a built-form file
// (release with SpriteFreeBuilt). Fails, naming the frame, when the stored
// file would pass the largest size a cel file may have, before building.
CELFILE *SpriteBuildCelFile(const std::vector<SpriteFrame> &atFrames, DWORD dwDirections);
