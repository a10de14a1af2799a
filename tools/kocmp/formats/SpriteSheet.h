// Where a sprite's frames lie in the images an artist gives: one image per
// frame, a sheet cut by a grid, or a sheet with a JSON frame table.
//
// A frame table is the layout sprite editors and texture packers export:
//   {"frames": {NAME: ENTRY, ...} or [ENTRY with "filename", ...],
//    "meta": {"image": SHEET, "size": {"w": W, "h": H}, ...}}
// ENTRY: "frame" {x, y, w, h} (the pixels in the sheet), "rotated",
// "trimmed", "spriteSourceSize" {x, y, w, h} (where the trimmed pixels lie in
// the untrimmed frame), "sourceSize" {w, h} (the untrimmed frame), and
// optionally "pivot" {x, y} (the origin, in fractions of sourceSize).
// Frames are taken in table order; meta.image is relative to the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "PngFile.h"

struct SheetFrame {
  size_t nImage = 0;                 // which of the loaded images
  int nX = 0, nY = 0, nW = 0, nH = 0;  // the pixels in that image
  int nSourceX = 0, nSourceY = 0;      // their place in the untrimmed frame
  int nSourceW = 0, nSourceH = 0;      // the untrimmed frame
  bool bHasOrigin = false;             // from the table's pivot or an offset chunk
  int64_t nOriginX = 0, nOriginY = 0;  // the origin's pixel in untrimmed-frame coordinates
  std::string sName;                   // for messages
};

struct SheetGrid {
  bool bGrid = false, bCell = false;  // --grid COLSxROWS or --cell WxH
  long nColumns = 0, nRows = 0, nCellW = 0, nCellH = 0;
  bool bAlongColumns = false;         // --frames-along columns
};

// "AxB" with both parts 1..nMax; a usage error otherwise.
void SheetParseSize(const std::string &s, const char *pszWhat, long nMax, long *pnA, long *pnB);
// True when the bytes look like JSON (an object or array).
bool SheetIsFrameTable(const std::vector<uint8_t> &abData);
// The frames of a frame table; *psImage is the sheet's path (meta.image
// resolved against the table's folder). Checks every frame against
// nSheetW x nSheetH once the image is known (SheetCheckFrames).
// A pivot becomes the pixel nearest to pivot x sourceSize (halves up), so a
// pivot of 0.5 on 48 pixels is pixel 24 and 30/52 on 52 is 30; one outside
// 0 to 1 is refused, naming its frame, unless bAllowOutsidePivot.
std::vector<SheetFrame> SheetReadFrameTable(const std::string &sTable, const std::vector<uint8_t> &abData,
                                            std::string *psImage, uint32_t *pnMetaW, uint32_t *pnMetaH,
                                            bool bAllowOutsidePivot = false);
// The pixel a pivot stands for: floor(dPivot x nSize + 0.5).
int64_t SheetPivotPixel(double dPivot, int nSize);
// Frames inside the image and no larger than a cel may be.
void SheetCheckFrames(const std::vector<SheetFrame> &atFrames, const std::string &sImage, int nSheetW, int nSheetH);
// The cells of a grid over image nImage of nW x nH pixels. A grid that does
// not divide the image is refused with the column and row counts that would.
std::vector<SheetFrame> SheetCutGrid(const SheetGrid &tGrid, size_t nImage, const std::string &sImage, int nW, int nH);
// One frame covering a whole image, placed by its oFFs or canvas chunk.
SheetFrame SheetWholeImage(size_t nImage, const PngImage &tImage, const std::string &sImage);
// The position chunk of a sheet given to a grid: the top-left pixel of every
// cell relative to the origin, as `kocmp render --offsets` writes it.
void SheetApplySheetOffset(std::vector<SheetFrame> &atFrames, const PngImage &tImage);
// The untrimmed frame as an image of its own: its pixels at their place in
// sourceSize, transparent around them.
PngImage SheetFrameImage(const PngImage &tSheet, const SheetFrame &tFrame);
// --direction-order LIST: for each direction 0..n-1 the input group (row of a
// sheet) that holds it; a permutation of 0..n-1.
std::vector<long> SheetDirectionOrder(const std::string &s, uint32_t dwDirections);
// A frame table in the array form for frames of one size in a sheet, each
// with its origin as a pivot; sImage relative to where the table is written.
std::string SheetWriteFrameTable(const std::vector<SheetFrame> &atFrames, const std::string &sImage, int nSheetW,
                                 int nSheetH);

// JSON parsed with its nesting and its count of values bounded, before a
// hostile file costs stack or memory. Fails "WHERE: not a WHAT: it ..." when
// a bound is passed, "WHERE: not a JSON WHAT: ..." when it is not JSON.
nlohmann::ordered_json JsonParseBounded(const std::vector<uint8_t> &abData, int nMaxDepth, size_t nMaxValues,
                                        const std::string &sWhere, const char *pszWhat);
