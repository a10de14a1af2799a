// A unit description: one JSON file naming a unit of the game and, for each
// of its animations, where the art lies and how it becomes a sprite. Its
// layout is documented in docs/unit.schema.json.
//
// Paths in a description are relative to its folder, and may not leave it:
// no absolute path, no ".." and no link leading out (checked on the resolved
// path when a file is read). Names that become game files (codes, file
// names) are letters, digits, '_' and '-' only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SpriteSheet.h"
#include "kocmp.h"

// Bounds on a description and what it names.
static constexpr size_t UNIT_MAX_DESC_BYTES = 1u << 20;
static constexpr int UNIT_MAX_DEPTH = 16;
static constexpr size_t UNIT_MAX_VALUES = 1u << 16;
static constexpr size_t UNIT_MAX_ANIMATIONS = 64;
static constexpr size_t UNIT_MAX_FILES = 4096;  // images, sheets or tables of one animation
static constexpr size_t UNIT_MAX_CELS_PER_DIRECTION = 256;

enum UNITKIND { UNITKIND_PLAYER, UNITKIND_MONSTER, UNITKIND_OBJECT, UNITKIND_ITEM, UNITKIND_MISSILE, UNITKIND_OVERLAY };

enum UNITSOURCE { UNITSOURCE_SHEETS, UNITSOURCE_TABLES, UNITSOURCE_IMAGES };

// What the tool writes of an animation: every file the sprite cache may read
// (the stored file always, the compressed one where the naming allows it), or
// only the one it reads with compressed data on, the library's default.
enum UNITFORMS { UNITFORMS_ALL, UNITFORMS_GAME };

// Settings an animation takes from the unit unless it gives its own.
struct UnitSettings {
  uint32_t dwDirections = 1;
  bool bMirror = false;
  std::string sDirectionOrder;  // DirectionPlan syntax; "" the default order
  bool bOrigin = false;
  long nOriginX = 0, nOriginY = 0;
  int nAlphaThreshold = 128;
  bool bDropShadow = false;  // "shadow": "drop"
  int nShadowAlpha = 192;    // "shadowAlpha": what "drop" takes is below it
  bool bOpaqueIndex0 = false;
  bool bKeyColour = false;
  uint8_t abKey[3] = {0, 0, 0};  // "keyColour": "RRGGBB"
  bool bTrim = false;
  bool bLossy = false;
  long nRepeatTolerance = -1;  // "repeatTolerance" of a lossy file; -1 none
};

struct UnitAnimation {
  std::string sLabel;       // for messages: "animation 2 (WL)"
  std::string sMode;        // code 1: players, monsters, objects
  int32_t nMode = 0;        // the mode number of the cel context
  std::string sFileName;    // items, missiles, overlays
  UNITSOURCE eSource = UNITSOURCE_SHEETS;
  std::vector<std::string> asFiles;  // resolved paths of the sheets, tables or images
  SheetGrid tGrid;
  UnitSettings tSettings;
};

struct UnitDesc {
  std::string sPath;   // the description as given
  std::string sDir;    // its folder (resolved), which every path stays inside
  UNITKIND eKind = UNITKIND_MONSTER;
  int32_t nClass = 0, nOverlay = 0;
  std::string asCodes[5];  // code 1 is each animation's mode
  // The palette: a file (sPalette), or made from all the unit's art and
  // written at sPaletteOut (relative to the output root), keeping sKeep's
  // colours when given.
  bool bMakePalette = false;
  std::string sPalette, sPaletteOut, sKeep;
  bool abReserved[256] = {};  // "reserve": entries of sKeep that stay as they are
  UNITFORMS eForms = UNITFORMS_ALL;
  std::vector<UnitAnimation> atAnimations;
};

// Reads and checks a description; fails naming the file and the field.
UnitDesc UnitReadDesc(const std::string &sPath);
// A path inside the description's folder: fails unless sRelative is relative,
// without "..", and (when the file exists) resolves inside sDir.
std::string UnitInsidePath(const UnitDesc &tDesc, const std::string &sRelative, const std::string &sWhere);
// Fails unless the file sPath resolves inside the description's folder.
void UnitCheckInside(const UnitDesc &tDesc, const std::string &sPath, const std::string &sWhere);

// One file the sprite cache reads for an animation.
struct UnitOutput {
  std::string sGamePath;  // as the cache names it, '\' separated
  bool bCompressed = false;
};
// The files of animation i, stored form first.
std::vector<UnitOutput> UnitOutputs(const UnitDesc &tDesc, size_t i);
// The unit description of animation i as a cel context takes it; pszFileName
// points into the description.
UNITINFO UnitInfo(const UnitDesc &tDesc, size_t i);
// The canonical text of the settings and names an output depends on.
std::string UnitSettingsKey(const UnitDesc &tDesc, size_t i);
