// The demo's built-in sample art, drawn in code: a palette of colour ramps,
// animated unit sprites, an overlay, an object, an item and floor and wall
// tiles.
#pragma once

#include <vector>

#include "SpriteBuild.h"
#include "TileBuild.h"
#include "kocmp.h"

// Palette: 0 black (transparent in cels), 1-15 a grey ramp, then 15 colour
// ramps of 16 shades each, dark to light.
enum DEMORAMP {
  RAMP_GRASS, RAMP_DIRT, RAMP_STONE, RAMP_SKIN, RAMP_RED, RAMP_BLUE, RAMP_GOLD, RAMP_PURPLE,
  RAMP_CYAN, RAMP_ORANGE, RAMP_FOREST, RAMP_BONE, RAMP_BRICK, RAMP_TEAL, RAMP_PINK, NUM_RAMPS
};
BYTE DemoRamp(int nRamp, int nShade);   // nShade 0 (dark) to 15 (light)
BYTE DemoGrey(int nShade);              // 1 to 15
void DemoMakePalette(BYTE abEntries[256 * 4]);  // red, green, blue, 0

// Sprites, frames direction by direction in circular order. Every frame of a
// direction shares one box whose sides are multiples of 4, and each 4 x 4
// block holds at most 4 colours, so the compressed format can hold them.
std::vector<SpriteFrame> DemoHeroFrames(int nDirections, int nFrames);
std::vector<SpriteFrame> DemoSlimeFrames(int nDirections, int nFrames);
std::vector<SpriteFrame> DemoAuraFrames(int nFrames);
std::vector<SpriteFrame> DemoBrazierFrames(int nFrames);
std::vector<SpriteFrame> DemoPotionFrames();

// Item palette-shift tables of one class (21 x 256 bytes): transform t moves
// the red ramp to another ramp, shade for shade.
std::vector<BYTE> DemoPalShift(int nClass);

// Tiles: floors (type 0, style 0 grass in 3 sequences, style 1 stone, style 2
// dirt) and walls (type 1 along the back-left edge, type 2 along the
// back-right edge), as 24-bit images with alpha-0 pixels in dwTransparent.
std::vector<TileSource> DemoTiles(const BYTE abEntries[256 * 4], DWORD dwTransparent);
// Where a wall image's top-left pixel lies relative to its floor tile's box.
static constexpr int DEMO_WALL_HEIGHT = 88;
static constexpr int DEMO_WALL_IMAGE_W = 96, DEMO_WALL_IMAGE_H = 128;
static constexpr int DEMO_LEFTWALL_X = 0, DEMO_RIGHTWALL_X = 64, DEMO_WALL_Y = -DEMO_WALL_HEIGHT;
