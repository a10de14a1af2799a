// kocmp render: a sprite or a tile project drawn by the library into an 8-bit
// surface, then written as a PNG through the palette.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Commands.h"
#include "GifFile.h"
#include "PaletteTables.h"
#include "PngFile.h"
#include "Sprite.h"
#include "SpriteSheet.h"
#include "Surface.h"
#include "TileCheck.h"
#include "TileLoad.h"
#include "Tool.h"

namespace {

// Draws the cels or sub-tiles of one input file into a Surface of palette indexes and turns these
// into colours only when the picture is written. CmdRender checks the options, loads the palette
// and the file, and picks a path by the kind of file found. The sprite path first measures the
// cels chosen to get one cell size and one origin, then draws each cel into its cell, either on
// one sheet or on one surface per GIF frame. The tile path likewise works out the places first,
// from a checked summary, and then lets the library draw at those places. Both compare the final
// size with PNG_MAX_SIDE before creating a surface.
constexpr Option OPT_PALETTE{"palette", "PAL",
                             "any palette kocmp palette reads (a 768-byte raw file is blue, green, red)"};
constexpr Option OPT_O{"o", "OUT.png", "the sheet"};
constexpr Option OPT_DIRECTION{"direction", "D", "only direction D (0 = first in circular order)"};
constexpr Option OPT_FRAME{"frame", "F", "only frame F"};
constexpr Option OPT_DIRECTION_ORDER{"direction-order", "LIST",
                                     "the row of each direction, as kocmp build takes it (6,5,4,3,2,1,0,7 puts "
                                     "direction 0 in row 6, ...)"};
constexpr Option OPT_SHADOW{"shadow", nullptr,
                            "draw each cel's shadow under it (darkest palette colour, through the --blend table "
                            "when one is given)"};
constexpr Option OPT_REMAP{"remap", "NAME",
                           "colour table of the palette record: shade0-31, light0-15, bright, dim, color0-127, "
                           "tint1-12"};
constexpr Option OPT_BLEND{"blend", "NAME",
                           "blend table: alpha0-2, add, multiply, glow (blends with the --background index)"};
constexpr Option OPT_BACKGROUND{"background", "I", "palette index the surface starts with (default 0)"};
constexpr Option OPT_INDEXED{"indexed", nullptr, "write an 8-bit indexed PNG instead of RGBA"};
constexpr Option OPT_OFFSETS{"offsets", nullptr, "write the oFFs chunk on a sheet of several cels too"};
constexpr Option OPT_FRAME_TABLE{"frame-table", "OUT.json",
                                 "also write the sheet's JSON frame table (array form, each frame's origin as its "
                                 "pivot), which kocmp build takes back in place of the sheet"};
constexpr Option OPT_ANIMATE{"animate", nullptr,
                             "write an animated GIF instead (-o OUT.gif): one picture per frame, the directions "
                             "side by side (or --direction D alone), index 0 transparent, looping"};
constexpr Option OPT_FPS{"fps", "N", "frames a second of the GIF (1-100, default 10)"};
constexpr Option OPT_COLUMNS{"columns", "N",
                             "cells a row: a tile sheet's tiles (default 8), or a sprite's frames, each direction "
                             "then taking as many rows as it needs, one after another (default: all its frames in "
                             "one row)"};

// Holds the help text and the options in the order help shows them; gtRenderOptions passes the
// same rows to the parser. The name can match the palette command's table because each lies in its
// own file's unnamed namespace.
const HelpRow sgatRows[] = {
    "usage: kocmp render FILE --palette PAL -o OUT.png [options]\n"
    "       kocmp render SPRITE --animate --palette PAL -o OUT.gif [--fps N]\n"
    "\n"
    "Draws a sprite (.kc6 or .kcc) as a sheet: one row per direction in circular\n"
    "order (direction 0 first, facing down the screen; see kocmp build --help),\n"
    "one column per frame, every cel placed by its offsets on an origin common\n"
    "to all cells, whose place in a cell is printed. Index 0 is transparent.\n"
    "A single cel (--direction and --frame) carries its position in an oFFs\n"
    "chunk (its top-left pixel relative to the origin), so that `kocmp build`\n"
    "takes it back; a sheet carries it only with --offsets, because other\n"
    "programs read a negative oFFs as a page offset. `kocmp build SHEET --grid\n"
    "FRAMESxDIRECTIONS --origin X,Y` takes a sheet back.\n"
    "A tile project (.kt, 8-bit) is drawn one tile a cell, in tile order.\n"
    "\n",
    OPT_PALETTE,
    OPT_RGB,
    OPT_O,
    OPT_DIRECTION,
    OPT_FRAME,
    OPT_DIRECTION_ORDER,
    OPT_SHADOW,
    OPT_REMAP,
    OPT_BLEND,
    OPT_BACKGROUND,
    OPT_INDEXED,
    OPT_OFFSETS,
    OPT_FRAME_TABLE,
    OPT_ANIMATE,
    OPT_FPS,
    OPT_COLUMNS,
    "The kind of -o OUT follows its name: .png a sheet, .gif an animation (as\n"
    "--animate); another kind's name (.kc6, .kcc, .kt) is a usage error. -o DIR/\n"
    "(or a folder) writes FILE's name with .png or .gif in it; missing folders\n"
    "are made.\n",
};

}  // namespace

const OptionTable gtRenderOptions{sgatRows, 20};

namespace {

// Union of rectangles, with left and top included. The starting values are reversed extremes, so
// the first rectangle added replaces all four. Test Empty before subtracting the sides: on an
// untouched box the subtraction would overflow.
struct Box {
  int64_t nLeft = INT64_MAX, nTop = INT64_MAX, nRight = INT64_MIN, nBottom = INT64_MIN;  // right, bottom exclusive
  void Add(int64_t l, int64_t t, int64_t r, int64_t b) {
    // A rectangle without area is dropped, so it cannot stretch the box towards a place where
    // nothing is drawn.
    if (r <= l || b <= t) return;
    nLeft = std::min(nLeft, l), nTop = std::min(nTop, t), nRight = std::max(nRight, r), nBottom = std::max(nBottom, b);
  }
  // Looking at the columns is enough, because Add changes all four sides together and only for
  // rectangles with area.
  bool Empty() const { return nRight <= nLeft; }
};

// The cel's pixels relative to the origin: columns x .. x + w - 1, rows
// y - h + 1 .. y; its shadow (h / 2 lines from row y + y / 2 upward, one column
// further left each line) when asked.
void sAddCel(Box *ptBox, const CEL *pCel, bool bShadow) {
  // Widened to 64 bits so that sums of offsets and sizes cannot overflow. A cel 10 wide and 20
  // high at offset -5,3 gives left -5, top 3 - 20 + 1 = -16, right 5 and bottom 4.
  int64_t w = pCel->dwWidth, h = pCel->dwHeight, x = pCel->nOffsetX, y = pCel->nOffsetY;
  if (!w || !h) return;
  ptBox->Add(x, y - h + 1, x + w, y + 1);
  if (bShadow) {
    int64_t nHalf = pCel->nOffsetY / 2, nLines = h / 2;
    // A cel one row high has 1 / 2 = 0 shadow lines and adds nothing. For w = 10, h = 20 and
    // offset -5,8, nHalf is 4 and nLines is 10, so the shadow covers columns -10 to 8 and rows -5
    // to 4.
    if (nLines) ptBox->Add(x + nHalf - nLines + 1, nHalf - nLines + 1, x + nHalf + w, nHalf + 1);
  }
}

// Finds the entry nearest to black among 1 to 255. Entry 0 is left out because it is the
// transparent index; the search therefore starts one entry in and counts from there, and the 1
// added turns its result 0 back into palette index 1.
BYTE sDarkestIndex(const PaletteFile &tPalette) {
  return (BYTE)(1 + GetClosestColor(reinterpret_cast<const KOPALENTRY *>(tPalette.abEntries) + 1, 255, 0, 0, 0));
}

int sRenderSprite(const std::string &sPath, const std::vector<BYTE> &abData, const Args &tArgs,
                  const PaletteFile &tPalette, const OutputTarget &tOut) {
  LoadedSprite tSprite;
  SpriteLoadBytes(sPath, abData, &tSprite);
  // The flag and the format are tested only for cel files; a .kcc sprite skips both tests. They
  // come before the cels are measured or drawn.
  if (tSprite.eKind != FILEKIND_KCC && (tSprite.tSummary.dwFlags & CELFILE_24BIT))
    Fail("%s: 24-bit cel files cannot be drawn", sPath.c_str());
  if (tSprite.eKind != FILEKIND_KCC && tSprite.tSummary.format != 0)
    Fail("%s: cel format %u cannot be drawn", sPath.c_str(), tSprite.tSummary.format);
  DWORD n = tSprite.dwNumDirections, c = tSprite.dwCelsPerDirection;
  // Directions and frames are half-open ranges, the whole sprite by default. --direction 2 gives
  // d0 = 2 and d1 = 3, so all the loops and sizes below work the same for one direction or for
  // all.
  DWORD d0 = 0, d1 = n, f0 = 0, f1 = c;
  if (tArgs.Has(OPT_DIRECTION)) d0 = (DWORD)tArgs.GetInt(OPT_DIRECTION, 0, 0, (long)n - 1), d1 = d0 + 1;
  if (tArgs.Has(OPT_FRAME)) f0 = (DWORD)tArgs.GetInt(OPT_FRAME, 0, 0, (long)c - 1), f1 = f0 + 1;
  bool bShadow = tArgs.Has(OPT_SHADOW);
  BYTE bBackground = (BYTE)tArgs.GetInt(OPT_BACKGROUND, 0, 0, 255);

  // The remap and blend tables are taken from this record, so it is declared at the level of the
  // whole method and outlives each sDrawCel call. Without --remap or --blend no record is built
  // and both pointers stay null.
  std::unique_ptr<PaletteRecord> ptRecord;
  const BYTE *pbRemap = nullptr, *pbBlend = nullptr;
  if (tArgs.Has(OPT_REMAP) || tArgs.Has(OPT_BLEND)) {
    ptRecord = std::make_unique<PaletteRecord>(tPalette);
    if (tArgs.Has(OPT_REMAP)) pbRemap = PaletteRemapTable(ptRecord->pPalette, tArgs.Get(OPT_REMAP));
    if (tArgs.Has(OPT_BLEND)) pbBlend = PaletteBlendTable(ptRecord->pPalette, tArgs.Get(OPT_BLEND));
  }

  // Measures just the cels that will be drawn, so choosing one direction or frame can give a
  // smaller cell and another origin than the full sheet has. Shadows count only when they are
  // asked for.
  Box tBox;
  for (DWORD d = d0; d < d1; d++)
    for (DWORD f = f0; f < f1; f++) sAddCel(&tBox, SpriteGetCel(tSprite, d, f), bShadow);
  // When no cel chosen has pixels, a single pixel at the origin stands in, so that the cell size
  // is 1 x 1 instead of a difference of the extreme starting values.
  if (tBox.Empty()) tBox.Add(0, 0, 1, 1);
  int64_t nCellW = tBox.nRight - tBox.nLeft, nCellH = tBox.nBottom - tBox.nTop;
  // The row (or GIF column) of each direction drawn.
  std::vector<long> anPlace(d1 - d0);
  for (DWORD d = d0; d < d1; d++) anPlace[d - d0] = (long)(d - d0);
  if (tArgs.Has(OPT_DIRECTION_ORDER)) {
    // --direction would leave fewer places than the list has directions. Once it is refused, d0 is
    // 0 and the range covers all n, so anPlace can be indexed by d - d0 in either case.
    tArgs.Refuse(OPT_DIRECTION, "draws one direction: --direction-order has nothing to order");
    anPlace = SheetDirectionOrder(tArgs.Get(OPT_DIRECTION_ORDER), n);
  }
  BYTE bShadowColor = sDarkestIndex(tPalette);
  // Draws one cel with its origin at the common place inside the cell whose top-left corner is
  // given. d counts in circular order and is turned into the sprite's own numbering by
  // SpriteGameDirection.
  auto sDrawCel = [&](Surface &tSurface, DWORD d, DWORD f, int64_t nCellX, int64_t nCellY) {
    CELCONTEXT tContext{};
    tContext.pCelFile = tSprite.pFile;
    tContext.dwDirection = (DWORD)SpriteGameDirection(d, n);
    tContext.dwCel = f;
    tContext.hCel = CelGetHandle(&tContext);
    if (!tContext.hCel->dwWidth || !tContext.hCel->dwHeight) return;
    // nLeft and nTop are relative to the origin, so subtracting them moves the origin into the
    // cell. With nLeft = -5 and nTop = -16, a cell at 40,0 has its origin at 45,16.
    int32_t nX = (int32_t)(nCellX - tBox.nLeft), nY = (int32_t)(nCellY - tBox.nTop);
    // Clipped to the cell's columns, so that a cel cannot draw into the neighbour beside it.
    int32_t nClipLeft = (int32_t)nCellX, nClipRight = (int32_t)(nCellX + nCellW);
    // The shadow goes first so that the cel's own pixels cover it where the two overlap.
    if (bShadow)
      CelDrawShadow(&tContext, nX, nY, nClipLeft, nClipRight, tSurface.abPixels.data(), tSurface.nHeight,
                    (DWORD)tSurface.nWidth, pbBlend, bShadowColor);
    CelDraw(&tContext, nX, nY, nClipLeft, nClipRight, tSurface.abPixels.data(), tSurface.nHeight,
            (DWORD)tSurface.nWidth, pbRemap, pbBlend, nullptr);
  };

  // A name ending in .gif is enough by itself; --animate need not be given as well.
  if (tArgs.Has(OPT_ANIMATE) || Extension(tOut.sPath) == ".gif") {
    // One picture per frame, the directions side by side.
    int64_t nW = nCellW * (d1 - d0), nH = nCellH;
    // Tested while the sizes are still 64-bit, since the casts to int that follow would cut off a
    // larger value unnoticed.
    if (nW > PNG_MAX_SIDE || nH > PNG_MAX_SIDE)
      Fail("%s: frames of %lldx%lld pixels are too large", sPath.c_str(), (long long)nW, (long long)nH);
    GifFrames tGif;
    tGif.nWidth = (int)nW, tGif.nHeight = (int)nH;
    long nFps = tArgs.GetInt(OPT_FPS, 10, 1, 100);
    // GIF delays are whole hundredths of a second, so 100 / nFps is rounded to the nearest one. 10
    // frames a second gives 105 / 10 = 10, and 15 gives 107 / 15 = 7, a little under the 15 shown
    // in the status line. At the limit of 100 it is 150 / 100 = 1, so the delay never becomes 0.
    tGif.nDelayCs = (int)((100 + nFps / 2) / nFps);
    std::vector<BYTE> abRgba = PaletteRgba(tPalette, true);
    // Copies red, green and blue and drops the fourth byte, because a GIF colour table has no
    // alpha.
    for (int i = 0; i < 256; i++)
      for (int k = 0; k < 3; k++) tGif.abRgb[3 * i + k] = abRgba[(size_t)(4 * i + k)];
    for (DWORD f = f0; f < f1; f++) {
      // Each frame starts on a new surface filled with the background. Nothing remains from the
      // frame before, and the pixels can be moved into tGif instead of copied.
      Surface tSurface((int)nW, (int)nH, bBackground);
      for (DWORD d = d0; d < d1; d++) sDrawCel(tSurface, d, f, (int64_t)anPlace[d - d0] * nCellW, 0);
      tGif.aabFrames.push_back(std::move(tSurface.abPixels));
    }
    std::vector<uint8_t> abGif;
    std::string sError = GifEncode(tGif, &abGif);
    if (!sError.empty()) Fail("%s: %s", tOut.sPath.c_str(), sError.c_str());
    WriteWholeFile(tOut.sPath, abGif.data(), abGif.size());
    Status("%s: %u direction%s x %u frames at %ld a second, cells of %lldx%lld with the origin at %lld,%lld -> %s "
           "(%lldx%lld)%s\n",
           sPath.c_str(), d1 - d0, d1 - d0 == 1 ? "" : "s", f1 - f0, nFps, (long long)nCellW, (long long)nCellH,
           (long long)-tBox.nLeft, (long long)-tBox.nTop, tOut.sPath.c_str(), (long long)nW, (long long)nH,
           tOut.Note().c_str());
    return 0;
  }

  // --columns: each direction's frames in rows of that many cells.
  const int64_t nFrames = f1 - f0;
  // More columns than frames would only add blank cells, so the count is limited to nFrames. The
  // outer max keeps it at 1 or more, since it is a divisor in the lines below.
  const int64_t nColumns = std::max<int64_t>(1, std::min<int64_t>(tArgs.GetInt(OPT_COLUMNS, (long)nFrames, 1, 1024), nFrames));
  // Rounded up, so a partly filled last row still counts. 10 frames in 4 columns need (10 + 3) / 4
  // = 3 rows for each direction.
  const int64_t nRowsEach = (nFrames + nColumns - 1) / nColumns;
  auto fnCellX = [&](DWORD f) { return (int64_t)((f - f0) % nColumns) * nCellW; };
  // Each direction owns a band of nRowsEach rows, and its place picks the band. With 4 columns and
  // 3 rows each, frame 5 of the direction in place 2 lies in column 1 of row 2 * 3 + 1 = 7.
  auto fnCellY = [&](long nPlace, DWORD f) { return ((int64_t)nPlace * nRowsEach + (int64_t)((f - f0) / nColumns)) * nCellH; };
  int64_t nW = nCellW * nColumns, nH = nCellH * nRowsEach * (d1 - d0);
  if (nW > PNG_MAX_SIDE || nH > PNG_MAX_SIDE) Fail("%s: a sheet of %lldx%lld pixels is too large", sPath.c_str(), (long long)nW, (long long)nH);
  Surface tSurface((int)nW, (int)nH, bBackground);
  for (DWORD d = d0; d < d1; d++)
    for (DWORD f = f0; f < f1; f++) sDrawCel(tSurface, d, f, fnCellX(f), fnCellY(anPlace[d - d0], f));
  const bool bOneCel = d1 - d0 == 1 && f1 - f0 == 1;
  // The position handed over is the corner of the common box relative to the origin, which is
  // usually negative. For a single cel drawn with --shadow that box includes the shadow.
  SurfaceWritePng(tOut.sPath, tSurface, PaletteRgba(tPalette, true), tArgs.Has(OPT_INDEXED),
                  bOneCel || tArgs.Has(OPT_OFFSETS), (int32_t)tBox.nLeft, (int32_t)tBox.nTop);
  if (tArgs.Has(OPT_FRAME_TABLE)) {
    // Rows in the order they were drawn, frames along each row.
    std::vector<SheetFrame> atFrames;
    // For a name without a dot find_last_of returns npos, and substr then keeps the whole name.
    std::string sBase = BaseName(sPath).substr(0, BaseName(sPath).find_last_of('.'));
    for (long r = 0; r < (long)(d1 - d0); r++)
      for (DWORD d = d0; d < d1; d++) {
        // Looks up which direction was drawn in place r, so the table follows the sheet from top
        // to bottom even when --direction-order rearranged it. The frame names still carry the
        // direction number, not the row.
        if (anPlace[d - d0] != r) continue;
        for (DWORD f = f0; f < f1; f++) {
          SheetFrame t;
          t.nX = (int)fnCellX(f), t.nY = (int)fnCellY(r, f), t.nW = (int)nCellW, t.nH = (int)nCellH;
          // The origin measured from the cell's corner is the box's corner negated: nLeft = -5
          // puts the pivot 5 pixels in from the left edge.
          t.nOriginX = -tBox.nLeft, t.nOriginY = -tBox.nTop;
          t.sName = Format("%s-%u-%u", sBase.c_str(), d, f);
          atFrames.push_back(t);
        }
      }
    const std::string sTable = tArgs.Get(OPT_FRAME_TABLE), sImage = tOut.sPath;
    // A table in the same folder as its sheet names it by file name alone, so the two can be moved
    // together. The folders are compared as text.
    std::string sRelative = DirName(sTable) == DirName(sImage) ? BaseName(sImage) : sImage;
    // For another folder a relative path would depend on where it is read from, so it is made
    // absolute; a path that starts with / is kept. realpath needs an existing folder, and the
    // sheet has been written into it by now. The string it allocates is ours to free.
    if (sRelative[0] != '/' && DirName(sTable) != DirName(sImage)) {
      char *psz = realpath(DirName(sImage).c_str(), nullptr);
      if (!psz) Fail("%s: cannot find its folder", sImage.c_str());
      sRelative = std::string(psz) + "/" + BaseName(sImage);
      free(psz);
    }
    std::string sJson = SheetWriteFrameTable(atFrames, sRelative, tSurface.nWidth, tSurface.nHeight);
    WriteWholeFile(sTable, sJson.data(), sJson.size());
  }
  Status("%s: %u direction%s x %u frame%s, cells of %lldx%lld with the origin at %lld,%lld -> %s (%dx%d)%s\n",
         sPath.c_str(), d1 - d0, d1 - d0 == 1 ? "" : "s", f1 - f0, f1 - f0 == 1 ? "" : "s", (long long)nCellW,
         (long long)nCellH, (long long)-tBox.nLeft, (long long)-tBox.nTop, tOut.sPath.c_str(), tSurface.nWidth,
         tSurface.nHeight, tOut.Note().c_str());
  return 0;
}

// Where a sub-tile's 32-pixel box goes in its tile: floors at their offsets
// (y downward), walls with their y measured upward from the tile's bottom.
struct Placed {
  int nX, nY;
  int nW, nH;
};

// Takes two passes. The first places each sub-tile from the checked summary and finds the cell
// size; the second has the library draw them, after comparing its tile and sub-tile counts with
// the summary's.
int sRenderTiles(const std::string &sPath, const std::vector<BYTE> &abData, const Args &tArgs,
                 const PaletteFile &tPalette, const OutputTarget &tOut) {
  TileProjectSummary tSummary = TileCheckDrawable(sPath, abData);
  int nColumns = (int)tArgs.GetInt(OPT_COLUMNS, 8, 1, 1024);
  BYTE bBackground = (BYTE)tArgs.GetInt(OPT_BACKGROUND, 0, 0, 255);

  // Cell size: the largest tile box.
  std::vector<std::vector<Placed>> aatPlaced(tSummary.atTiles.size());
  // Starts at 1 so that tiles without sub-tiles still get a cell with an area.
  int nCellW = 1, nCellH = 1;
  for (size_t i = 0; i < tSummary.atTiles.size(); i++) {
    // The highest wall offset in the tile becomes row 0 and the other walls hang below it. Walls
    // at offsets 64 and 32 get y 0 and 32, which makes the tile 64 rows high. Floors do not use
    // this value.
    int nWallTop = 0;
    for (const SubTileSummary &s : tSummary.atTiles[i].atSubTiles)
      if (s.wFlags & TILECOMP_WALLBLOCK) nWallTop = std::max(nWallTop, (int)s.wOffsetY);
    for (const SubTileSummary &s : tSummary.atTiles[i].atSubTiles) {
      bool bWall = s.wFlags & TILECOMP_WALLBLOCK;
      Placed t{s.wOffsetX, bWall ? nWallTop - s.wOffsetY : s.wOffsetY, 32, bWall ? 32 : 15};
      // Stored in the summary's order, empty sub-tiles included, because the drawing loop finds
      // the place of sub-tile k by the same index.
      aatPlaced[i].push_back(t);
      nCellW = std::max(nCellW, t.nX + t.nW);
      nCellH = std::max(nCellH, t.nY + t.nH);
    }
  }
  int nRows = (int)((tSummary.atTiles.size() + (size_t)nColumns - 1) / (size_t)nColumns);
  // Fewer tiles than columns give a narrower sheet: 3 tiles at the default of 8 make 3 columns and
  // 1 row. Taking i % nColumns while drawing still fits, as i then stays below 3.
  int nSheetColumns = std::min<int>(nColumns, (int)tSummary.atTiles.size());
  if ((int64_t)nCellW * nSheetColumns > PNG_MAX_SIDE || (int64_t)nCellH * nRows > PNG_MAX_SIDE)
    Fail("%s: the tile sheet would be too large", sPath.c_str());
  Surface tSurface(nCellW * nSheetColumns, nCellH * nRows, bBackground);

  // Drawn from a normalized copy of the very bytes checked above.
  TileProjectLoad tLoad(sPath, abData);
  // aatPlaced has one list for each tile of the summary, so a different count from the library
  // would index past its end or leave tiles undrawn.
  if ((size_t)tLoad.ptProject->nNumTiles != tSummary.atTiles.size())
    Fail("%s: the library reads %d tiles, the file has %zu", sPath.c_str(), tLoad.ptProject->nNumTiles,
         tSummary.atTiles.size());
  Progress tProgress("render", tSummary.atTiles.size());
  for (int32_t i = 0; i < tLoad.ptProject->nNumTiles; i++) {
    tProgress.Step(Format("tile %d", i));
    TILE *ptTile = tLoad.Tile(i);
    // A tile without sub-tiles keeps its cell, filled with the background, so the tiles after it
    // stay at the positions their numbers give.
    if (ptTile->nCompCount == 0) continue;
    const TILECOMP *ptComps = static_cast<const TILECOMP *>(TileGetSubTiles(ptTile));
    // The same agreement is needed inside a tile: k indexes the library's sub-tiles and the places
    // worked out from the summary side by side.
    if (!ptComps || (size_t)ptTile->nCompCount != aatPlaced[(size_t)i].size())
      Fail("%s: tile %d: the library could not read its sub-tiles", sPath.c_str(), i);
    int nCellX = (i % nColumns) * nCellW, nCellY = (i / nColumns) * nCellH;
    for (int32_t k = 0; k < ptTile->nCompCount; k++) {
      const BYTE *pbData = TileGetSubTileData(ptTile, k);
      if (!pbData) continue;  // empty sub-tile
      const Placed &t = aatPlaced[(size_t)i][(size_t)k];
      TileDrawSubTile(&ptComps[k], pbData, tSurface.abPixels.data(), tSurface.nWidth, tSurface.nHeight,
                      (DWORD)tSurface.nWidth, nCellX + t.nX, nCellY + t.nY);
    }
  }
  SurfaceWritePng(tOut.sPath, tSurface, PaletteRgba(tPalette, true), tArgs.Has(OPT_INDEXED));
  Status("%s: %zu tiles, cells of %dx%d -> %s (%dx%d)%s\n", sPath.c_str(), tSummary.atTiles.size(), nCellW, nCellH,
         tOut.sPath.c_str(), tSurface.nWidth, tSurface.nHeight, tOut.Note().c_str());
  return 0;
}

}  // namespace

// Settles what the options alone can decide, then loads the palette, then the input. The rules
// that depend on the kind of file wait until its content has been read.
int CmdRender(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, gtRenderOptions);
  if (tArgs.asPositional.size() != 1) FailUsage("one input file is needed (see --help)");
  if (!tArgs.Has(OPT_PALETTE)) FailUsage("--palette is needed");
  if (!tArgs.Has(OPT_O)) FailUsage("-o OUT.png is needed");
  const std::string sKind = OutputKind(tArgs.Get(OPT_O), {".png", ".gif"}, "render");
  if (tArgs.Has(OPT_ANIMATE) && sKind == ".png")
    FailUsage("-o %s: --animate writes a GIF of a sprite (-o OUT.gif)", tArgs.Get(OPT_O).c_str());
  const bool bAnimate = tArgs.Has(OPT_ANIMATE) || sKind == ".gif";
  // A GIF holds all the frames in one row of directions, so these options have nothing to act on.
  // --direction stays allowed and narrows the picture to one direction.
  if (bAnimate)
    for (const Option *pt : {&OPT_FRAME, &OPT_INDEXED, &OPT_OFFSETS, &OPT_COLUMNS})
      if (tArgs.Has(*pt)) FailUsage("--%s has no meaning with --animate", pt->pszName);
  if (tArgs.Has(OPT_FPS) && !bAnimate) FailUsage("--fps is for --animate");
  if (tArgs.Has(OPT_FRAME_TABLE) && bAnimate) FailUsage("--frame-table is for sheets, not --animate");
  // The frame table records the sheet's file name, and standard output has none.
  if (tArgs.Has(OPT_FRAME_TABLE) && tArgs.Get(OPT_O) == "-")
    FailUsage("--frame-table names its sheet: -o - has no name to give");
  const std::string &sPath = tArgs.asPositional[0];
  PaletteFile tPalette = PaletteLoad(tArgs.Get(OPT_PALETTE));
  std::vector<BYTE> abData = ReadWholeFile(sPath);
  switch (DetectFileKind(sPath, abData)) {
    case FILEKIND_KC6:
    case FILEKIND_KC6V5:
    case FILEKIND_KCC:
      // The extension put in here matters when -o names a folder; it follows bAnimate, so that the
      // name fits the format sRenderSprite is going to write.
      return sRenderSprite(sPath, abData, tArgs, tPalette,
                           ResolveOutput(tArgs.Get(OPT_O), NameWithExtension(sPath, bAnimate ? ".gif" : ".png")));
    case FILEKIND_TILES:
      // An -o name ending in .gif also sets bAnimate, so it is turned away here as well as
      // --animate.
      if (bAnimate) FailUsage("%s: a tile project is not animated (--animate and .gif are for sprites)", sPath.c_str());
      // Refused rather than ignored, so that nobody takes a plain tile sheet for one drawn with
      // these options.
      for (const Option *pt : {&OPT_FPS, &OPT_DIRECTION, &OPT_DIRECTION_ORDER, &OPT_FRAME_TABLE, &OPT_FRAME, &OPT_SHADOW,
                               &OPT_REMAP, &OPT_BLEND, &OPT_OFFSETS})
        tArgs.Refuse(*pt, "applies to a sprite only");
      return sRenderTiles(sPath, abData, tArgs, tPalette, ResolveOutput(tArgs.Get(OPT_O), NameWithExtension(sPath, ".png")));
    default: Fail("%s: not a sprite or tile project", sPath.c_str());
  }
}
