// Which drawn art makes each direction of a sprite: the direction order and
// mirroring shared by `kocmp build` and `kocmp unit build`.
//
// The art holds groups of frames (a sheet's rows, say), one per drawn
// direction. A plan gives, for each direction 0..n-1 in the tool's order
// (0 down, turning anticlockwise on the screen), the group that holds it and
// whether that group is flipped left to right. Mirroring draws directions
// 0..n/2 (down, through right, to up) and makes direction n-k from
// direction k flipped: 3 groups make 4 directions, 5 make 8, 9 make 16.
//
// Order syntax, one entry per drawn direction, comma-separated: G (group G)
// or mG (group G flipped left to right). Without mirroring there is an entry
// for each of the n directions, every group appears, and a group may appear
// twice only once flipped and once not; with mirroring the entries name the
// n/2 + 1 drawn directions, each group once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SpriteBuild.h"
#include "SpriteSheet.h"

struct DirectionSource {
  long nGroup = 0;
  bool bFlipped = false;
};

// The plan for dwDirections directions; sOrder "" is the default order.
// *pnGroups: the groups of frames the art must hold. Usage errors name pszWhat.
std::vector<DirectionSource> DirectionPlan(const std::string &sOrder, uint32_t dwDirections, bool bMirror,
                                           size_t *pnGroups, const char *pszWhat = "--direction-order");
// The frame flipped left to right about its origin's column: pixel x of the
// frame lands on -x relative to the origin; rows and bottom offset unchanged.
SpriteFrame DirectionMirrorFrame(const SpriteFrame &tFrame);
// The sprite frame of f, a view of its image's indices (row stride
// nImageWidth): its origin bOrigin's nOriginX, nOriginY if set, else f's own,
// else the bottom centre of its untrimmed frame; trimmed if bTrim, then
// flipped as the plan's direction says.
SpriteFrame DirectionFrame(const SheetFrame &f, const std::vector<uint8_t> &abIndices, size_t nImageWidth,
                           bool bOrigin, long nOriginX, long nOriginY, bool bTrim, const DirectionSource &tSource);
