// Sprites of either format, loaded into a cel file the drawing calls take.
#pragma once

#include <string>
#include <vector>

#include "CelCheck.h"
#include "Formats.h"
#include "kocmp.h"

struct LoadedSprite {
  LoadedSprite() = default;
  LoadedSprite(const LoadedSprite &) = delete;
  LoadedSprite &operator=(const LoadedSprite &) = delete;
  ~LoadedSprite();

  std::string sPath;
  FILEKIND eKind = FILEKIND_UNKNOWN;
  CELFILE *pFile = nullptr;  // normalized; a .kcc file is decoded to a stored file first
  DWORD dwNumDirections = 0, dwCelsPerDirection = 0;
  CelFileSummary tSummary;   // what the check of the stored file found
  KccHeader tKccHeader;      // .kcc files
};

// Reads, checks and loads a sprite file; fails with the file's name and what is wrong.
void SpriteLoad(const std::string &sPath, LoadedSprite *ptSprite);
// The same from the file's bytes, read once by the caller.
void SpriteLoadBytes(const std::string &sPath, const std::vector<BYTE> &abData, LoadedSprite *ptSprite);
// The cel of normal direction nDirection (circular order) and frame nFrame.
CEL *SpriteGetCel(LoadedSprite &tSprite, DWORD dwNormalDirection, DWORD dwFrame);
// Game direction of a normal direction of an n-direction sprite.
int32_t SpriteGameDirection(DWORD dwNormalDirection, DWORD dwNumDirections);
// Checks a stored cel file given as bytes and makes a normalized copy in KoAlloc memory.
CELFILE *SpriteNormalizeStored(const std::string &sPath, const std::vector<BYTE> &abData, CelFileSummary *ptSummary);
