// Cel files from 8-bit frames through the library's cel builder.
#pragma once

#include <vector>

#include "kocmp.h"

struct SpriteFrame {
  int nWidth = 0, nHeight = 0;
  int32_t nOffsetX = 0, nOffsetY = 0;  // left column and bottom row relative to the origin
  std::vector<BYTE> abPixels;          // indices, rows top first; 0 transparent
};

// Cuts transparent rows and columns off, moving the offsets with the pixels.
void SpriteFrameTrim(SpriteFrame *ptFrame);
// Frames direction by direction in circular order; a built-form file
// (release with SpriteFreeBuilt).
CELFILE *SpriteBuildCelFile(const std::vector<SpriteFrame> &atFrames, DWORD dwDirections);
