// A small bitmap font for status lines drawn into 8-bit surfaces: printable
// ASCII, 5 x 7 pixel glyphs in cells of FONT_CELL_W x FONT_CELL_H.
#pragma once

#include <string>

#include "kocmp.h"

static constexpr int FONT_GLYPH_W = 5, FONT_GLYPH_H = 7;
static constexpr int FONT_CELL_W = 6, FONT_CELL_H = 9;

// Width in pixels of a line of text.
int FontTextWidth(const std::string &s);
// Draws s with the top-left of its first cell at (nX, nY), one pixel of bColor
// per set glyph bit, inside columns nClipLeft to nClipRight - 1 and the
// surface's rows. Characters outside printable ASCII are drawn as '?'.
void FontDrawText(BYTE *pbSurface, int nSurfaceHeight, int nStride, int nClipLeft, int nClipRight, int nX, int nY,
                  const std::string &s, BYTE bColor);
