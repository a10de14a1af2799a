// Records shared by the sprite cache and the compressed-sprite codec.
#pragma once

#include "frame/KoInternal.h"
#include "vel.h"

static constexpr int MAX_DIROFFSETS = 33;
static constexpr int OFFSET_ARRAYSIZE = 16384;

#define CELDATAFLAG_NOFILE 0x1
#define CELDATAFLAG_COMPRESSED 0x2

#define GFXBLOCKFLAG_NOFILE 0x1
#define GFXBLOCKFLAG_LOADING 0x2
#define GFXBLOCKFLAG_DECODING 0x4

// What the cache knows of one sprite file: its header and where each direction
// starts (dwOffsets[dwNumDirections] is the file size).
struct CELDATA {
  BYTE bFlags;
  CELFILE tHeader;
  DWORD dwOffsets[MAX_DIROFFSETS];
  char szFileName[32];
};

// One cached direction block of a sprite.
struct GFXBLOCK {
  BYTE bFlags;
  BYTE bNumDirs;
  BYTE bFirstDir;
  BYTE bNumOffsets;
  DWORD dwNumCelsPerDir;     // wider than the file's 8 bits: a direction may hold 256 cels
  DWORD fHardwareCelData;
  int32_t nOffsets[MAX_DIROFFSETS];
  HASYNC lpAsyncData;
  void *ptSpriteBlock;
  char szName[32];
};
