// Frames from single images, grids and JSON frame tables.
#include "SpriteSheet.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CelCheck.h"
#include "Tool.h"

using Json = nlohmann::ordered_json;  // keeps the table's order of frames

// The split is at the first 'x' or 'X': "8x4" gives *pnA = 8 and *pnB = 4. Both parts are at least
// 1, which SheetCutGrid relies on when it divides by them.
void SheetParseSize(const std::string &s, const char *pszWhat, long nMax, long *pnA, long *pnB) {
  size_t n = s.find_first_of("xX");
  if (n == std::string::npos) FailUsage("%s: '%s' is not AxB", pszWhat, s.c_str());
  *pnA = ParseInt(s.substr(0, n), pszWhat, 1, nMax);
  *pnB = ParseInt(s.substr(n + 1), pszWhat, 1, nMax);
}

// Only the first byte that is not JSON white space decides, so nothing is parsed here. A PNG file
// starts with byte 0x89 and gives false, as do empty input and input of nothing but white space.
bool SheetIsFrameTable(const std::vector<uint8_t> &abData) {
  for (uint8_t b : abData) {
    if (b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
    return b == '{' || b == '[';
  }
  return false;
}

namespace {

// Largest frame table read.
constexpr size_t SHEET_MAX_TABLE_BYTES = 64u << 20;
// A frame table nests four levels ({"frames": [{"frame": {"x": ...}}]}); the
// parser is stopped far above that, before a hostile table's nesting or
// count of values costs stack or memory (a value parsed takes tens of bytes).
constexpr int SHEET_MAX_DEPTH = 32;
constexpr size_t SHEET_MAX_VALUES = 1u << 21;

// A pivot (in frame sizes) at most this far from its frame either way.
constexpr double SHEET_MAX_PIVOT = 64;

// Reads a required whole number. The key is tested before the lookup because operator[] on a const
// Json must not be given a missing key.
int64_t sInt(const Json &j, const char *pszKey, const std::string &sWhere) {
  if (!j.is_object() || !j.contains(pszKey)) Fail("%s: no \"%s\"", sWhere.c_str(), pszKey);
  const Json &v = j[pszKey];
  // Some exporters write whole numbers as floats: 12.0 is taken as 12, while 12.5 is refused.
  if (!v.is_number_integer() && !(v.is_number_float() && std::floor(v.get<double>()) == v.get<double>()))
    Fail("%s: \"%s\" is not a whole number", sWhere.c_str(), pszKey);
  double d = v.get<double>();
  // A billion either way fits in an int, so the callers' narrowing casts lose nothing and their
  // 64-bit sums cannot overflow.
  if (d < -1e9 || d > 1e9) Fail("%s: \"%s\" is out of range", sWhere.c_str(), pszKey);
  return (int64_t)d;
}

// A missing flag counts as false, so a table may leave out "rotated" and "trimmed"; a flag of
// another type is an error.
bool sBool(const Json &j, const char *pszKey, const std::string &sWhere) {
  if (!j.contains(pszKey)) return false;
  if (!j[pszKey].is_boolean()) Fail("%s: \"%s\" is not true or false", sWhere.c_str(), pszKey);
  return j[pszKey].get<bool>();
}

// Turns one table entry into a frame, checking each part against the parts before it: the
// rectangle first, then the untrimmed size, then the place inside it, and the pivot last, since
// its pixel is measured in the untrimmed size. nImage stays 0. Whether the rectangle lies inside
// the sheet is left to SheetCheckFrames, because the sheet's size is not known here.
SheetFrame sReadEntry(const Json &e, const std::string &sWhere, bool bAllowOutsidePivot) {
  if (!e.is_object()) Fail("%s: not an object", sWhere.c_str());
  SheetFrame t;
  t.sName = sWhere;
  if (sBool(e, "rotated", sWhere))
    Fail("%s: rotated frames are not supported (export the sheet without rotation)", sWhere.c_str());
  if (!e.contains("frame")) Fail("%s: no \"frame\"", sWhere.c_str());
  const Json &f = e["frame"];
  int64_t x = sInt(f, "x", sWhere + ".frame"), y = sInt(f, "y", sWhere + ".frame");
  int64_t w = sInt(f, "w", sWhere + ".frame"), h = sInt(f, "h", sWhere + ".frame");
  if (x < 0 || y < 0 || w < 1 || h < 1 || w > CELCHECK_MAX_SIDE || h > CELCHECK_MAX_SIDE)
    Fail("%s: frame %lld,%lld %lldx%lld is not a frame of 1 to %u pixels a side", sWhere.c_str(), (long long)x,
         (long long)y, (long long)w, (long long)h, CELCHECK_MAX_SIDE);
  t.nX = (int)x, t.nY = (int)y, t.nW = (int)w, t.nH = (int)h;
  // Without a sourceSize the frame is its own untrimmed frame, placed at 0,0. The checks below
  // compare against these values.
  t.nSourceW = t.nW, t.nSourceH = t.nH;
  bool bTrimmed = sBool(e, "trimmed", sWhere);
  if (e.contains("sourceSize")) {
    int64_t sw = sInt(e["sourceSize"], "w", sWhere + ".sourceSize"), sh = sInt(e["sourceSize"], "h", sWhere + ".sourceSize");
    if (sw < 1 || sh < 1 || sw > CELCHECK_MAX_SIDE || sh > CELCHECK_MAX_SIDE)
      Fail("%s: sourceSize %lldx%lld is out of range", sWhere.c_str(), (long long)sw, (long long)sh);
    t.nSourceW = (int)sw, t.nSourceH = (int)sh;
  }
  if (e.contains("spriteSourceSize")) {
    const Json &s = e["spriteSourceSize"];
    int64_t sx = sInt(s, "x", sWhere + ".spriteSourceSize"), sy = sInt(s, "y", sWhere + ".spriteSourceSize");
    // The size may be left out of spriteSourceSize and is then the frame's. When given it must
    // equal the frame's, since pixels are copied without scaling.
    int64_t sw = s.contains("w") ? sInt(s, "w", sWhere + ".spriteSourceSize") : w;
    int64_t sh = s.contains("h") ? sInt(s, "h", sWhere + ".spriteSourceSize") : h;
    if (sw != w || sh != h)
      Fail("%s: spriteSourceSize is %lldx%lld but the frame %lldx%lld", sWhere.c_str(), (long long)sw, (long long)sh,
           (long long)w, (long long)h);
    // SheetFrameImage copies into a buffer of sourceSize at this place, so the rectangle has to
    // fit. A 20x30 frame at 14,10 in a 48x64 source ends at 34,40 and passes; at x = 30 it would
    // end at 50 and fail.
    if (sx < 0 || sy < 0 || sx + w > t.nSourceW || sy + h > t.nSourceH)
      Fail("%s: the trimmed frame at %lld,%lld does not lie inside its sourceSize %dx%d", sWhere.c_str(),
           (long long)sx, (long long)sy, t.nSourceW, t.nSourceH);
    t.nSourceX = (int)sx, t.nSourceY = (int)sy;
  } else if (bTrimmed) {
    Fail("%s: a trimmed frame without spriteSourceSize", sWhere.c_str());
  }
  // An entry that contradicts its own flag is refused, because either reading could shift the
  // picture against its origin.
  if (!bTrimmed && (t.nSourceX || t.nSourceY || t.nSourceW != t.nW || t.nSourceH != t.nH))
    Fail("%s: not marked trimmed, but its spriteSourceSize and sourceSize say it is", sWhere.c_str());
  // A pivot that is not an object is passed over, and the frame is left without an origin.
  if (e.contains("pivot") && e["pivot"].is_object()) {
    const Json &p = e["pivot"];
    if (!p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number())
      Fail("%s: the pivot is not {x, y}", sWhere.c_str());
    double px = p["x"].get<double>(), py = p["y"].get<double>();
    // This bound holds even when outside pivots are allowed, and keeps the origin's pixel within
    // 64 frame sizes.
    if (!(px >= -SHEET_MAX_PIVOT && px <= SHEET_MAX_PIVOT && py >= -SHEET_MAX_PIVOT && py <= SHEET_MAX_PIVOT))
      Fail("%s: the pivot lies further than %d frames from the frame", sWhere.c_str(), (int)SHEET_MAX_PIVOT);
    if (!bAllowOutsidePivot && !(px >= 0 && px <= 1 && py >= 0 && py <= 1))
      Fail("%s: the pivot %g,%g lies outside 0 to 1 (--allow-outside-pivot takes it)", sWhere.c_str(), px, py);
    t.bHasOrigin = true;
    t.nOriginX = SheetPivotPixel(px, t.nSourceW), t.nOriginY = SheetPivotPixel(py, t.nSourceH);
  }
  return t;
}

}  // namespace

// Rounds with floor because the cast alone would cut toward zero: -0.25 of 10 pixels is -2.5, the
// sum is -1.999999, and floor gives -2 where a cast would give -1.
int64_t SheetPivotPixel(double dPivot, int nSize) {
  // A pivot written as k / n of n pixels may come back a hair below k: a
  // millionth of a pixel more keeps it on k (and 0.5 up on the half).
  return (int64_t)std::floor(dPivot * nSize + 0.5 + 1e-6);
}

namespace {

// Thrown from the parser's callback to stop it.
struct JsonRefused {
  std::string sWhy;
};

}  // namespace

// The bounds are enforced while the parser runs, through its callback, so an oversized document
// stops early instead of being built first. JsonRefused is not a Json::exception, which lets the
// two handlers tell a passed bound from a syntax error.
Json JsonParseBounded(const std::vector<uint8_t> &abData, int nMaxDepth, size_t nMaxValues, const std::string &sWhere,
                      const char *pszWhat) {
  size_t nValues = 0;
  auto fnBound = [&](int nDepth, nlohmann::json::parse_event_t eEvent, Json &) {
    using Event = nlohmann::json::parse_event_t;
    // End events open nothing and are not counted. Returning true keeps the value in the result;
    // false would drop it silently.
    if (eEvent == Event::object_end || eEvent == Event::array_end) return true;
    if (nDepth > nMaxDepth) throw JsonRefused{Format("nests deeper than %d levels", nMaxDepth)};
    // Starts of objects and arrays, keys and plain values each count, so {"x": 1} uses up three.
    if (++nValues > nMaxValues) throw JsonRefused{Format("holds more than %zu values", nMaxValues)};
    return true;
  };
  try {
    return Json::parse(abData.begin(), abData.end(), fnBound);
  } catch (const JsonRefused &e) {
    Fail("%s: not a %s: it %s", sWhere.c_str(), pszWhat, e.sWhy.c_str());
  } catch (const Json::exception &e) {
    Fail("%s: not a JSON %s: %s", sWhere.c_str(), pszWhat, e.what());
  }
}

// Reads the whole table before any image is loaded. The frames come back in table order, with
// names built for messages, and the caller still has to run SheetCheckFrames with the real size of
// the sheet.
std::vector<SheetFrame> SheetReadFrameTable(const std::string &sTable, const std::vector<uint8_t> &abData,
                                            std::string *psImage, uint32_t *pnMetaW, uint32_t *pnMetaH,
                                            bool bAllowOutsidePivot) {
  // Checked before parsing, so that the parser's work is bounded by bytes as well as by depth and
  // values.
  if (abData.size() > SHEET_MAX_TABLE_BYTES) Fail("%s: a frame table of more than 64 MiB", sTable.c_str());
  Json j = JsonParseBounded(abData, SHEET_MAX_DEPTH, SHEET_MAX_VALUES, sTable, "frame table");
  if (!j.is_object() || !j.contains("frames"))
    Fail("%s: not a frame table (no \"frames\" object or array)", sTable.c_str());
  if (!j.contains("meta") || !j["meta"].is_object() || !j["meta"].contains("image") || !j["meta"]["image"].is_string())
    Fail("%s: the frame table has no meta.image naming its sheet", sTable.c_str());
  std::string sImage = j["meta"]["image"].get<std::string>();
  if (sImage.empty()) Fail("%s: meta.image is empty", sTable.c_str());
  *psImage = sImage[0] == '/' ? sImage : DirName(sTable) + "/" + sImage;
  *pnMetaW = *pnMetaH = 0;
  // The outputs stay 0 when the table gives no size. A negative number is clamped to 0 too, as a
  // plain cast would turn it into a huge unsigned one.
  if (j["meta"].contains("size")) {
    *pnMetaW = (uint32_t)std::clamp<int64_t>(sInt(j["meta"]["size"], "w", sTable + ": meta.size"), 0, UINT32_MAX);
    *pnMetaH = (uint32_t)std::clamp<int64_t>(sInt(j["meta"]["size"], "h", sTable + ": meta.size"), 0, UINT32_MAX);
  }
  std::vector<SheetFrame> at;
  const Json &f = j["frames"];
  // In the object form the keys are the frame names, and their order is the frame order. This is
  // why Json is the ordered kind; the default kind would sort the frames by name.
  if (f.is_object()) {
    for (auto it = f.begin(); it != f.end(); ++it) at.push_back(sReadEntry(it.value(), sTable + ": frame \"" + it.key() + "\"", bAllowOutsidePivot));
  } else if (f.is_array()) {
    for (size_t i = 0; i < f.size(); i++) {
      // The name only serves messages, so an entry without a usable "filename" goes by its index.
      // Whether the entry is an object at all is for sReadEntry to refuse.
      std::string sName = f[i].is_object() && f[i].contains("filename") && f[i]["filename"].is_string()
                              ? "frame \"" + f[i]["filename"].get<std::string>() + "\""
                              : Format("frame %zu", i);
      at.push_back(sReadEntry(f[i], sTable + ": " + sName, bAllowOutsidePivot));
    }
  } else {
    Fail("%s: \"frames\" is neither an object nor an array", sTable.c_str());
  }
  if (at.empty()) Fail("%s: the frame table has no frames", sTable.c_str());
  return at;
}

// SheetFrameImage copies rows without bounds checks, so frames from a table must pass here first.
// The end is exclusive: a 32-pixel frame at x = 96 fits a sheet 128 wide, one at x = 97 does not.
void SheetCheckFrames(const std::vector<SheetFrame> &atFrames, const std::string &sImage, int nSheetW, int nSheetH) {
  for (const SheetFrame &t : atFrames)
    if ((int64_t)t.nX + t.nW > nSheetW || (int64_t)t.nY + t.nH > nSheetH)
      Fail("%s: %d,%d %dx%d lies outside the sheet %s of %dx%d", t.sName.c_str(), t.nX, t.nY, t.nW, t.nH,
           sImage.c_str(), nSheetW, nSheetH);
}

namespace {

// "1, 2, 3, 4, 6 or 12 columns, cells 12, 6, 4, 3, 2 or 1 wide": the counts
// that divide n pixels into cells no larger than a cel may be.
std::string sDivisions(int n, const char *pszCounts, const char *pszSide) {
  std::vector<int> an;
  for (int k = 1; k <= n && k <= 4096; k++)
    if (n % k == 0 && n / k <= (int)CELCHECK_MAX_SIDE) an.push_back(k);
  std::string sCounts, sSizes;
  // Both lists are built from the same index, so the third count belongs to the third cell size.
  for (size_t i = 0; i < an.size(); i++) {
    const char *pszSep = i == 0 ? "" : i + 1 == an.size() ? " or " : ", ";
    sCounts += Format("%s%d", pszSep, an[i]), sSizes += Format("%s%d", pszSep, n / an[i]);
  }
  return sCounts + " " + pszCounts + ", cells " + sSizes + " " + pszSide;
}

std::string sGridHint(int nW, int nH) {
  return Format(" (it divides into %s, and %s)", sDivisions(nW, "columns", "wide").c_str(),
                sDivisions(nH, "rows", "high").c_str());
}

}  // namespace

// Either the counts or the cell size is given, and the other pair is derived. On 256x128 pixels a
// grid of 8x4 gives cells of 32x32, and cells of 32x32 give 8 columns and 4 rows. The given pair
// must not be 0. The frames carry no origin.
std::vector<SheetFrame> SheetCutGrid(const SheetGrid &tGrid, size_t nImage, const std::string &sImage, int nW, int nH) {
  long nColumns = tGrid.nColumns, nRows = tGrid.nRows, nCellW = tGrid.nCellW, nCellH = tGrid.nCellH;
  if (tGrid.bGrid) {
    // A remainder is refused rather than cut off, since a wrong count would shift every later
    // cell.
    if (nW % nColumns || nH % nRows)
      Fail("%s: %dx%d pixels do not divide into a grid of %ldx%ld cells%s", sImage.c_str(), nW, nH, nColumns, nRows,
           sGridHint(nW, nH).c_str());
    nCellW = nW / nColumns, nCellH = nH / nRows;
  } else {
    if (nW % nCellW || nH % nCellH)
      Fail("%s: %dx%d pixels are not a whole number of %ldx%ld cells%s", sImage.c_str(), nW, nH, nCellW, nCellH,
           sGridHint(nW, nH).c_str());
    nColumns = nW / nCellW, nRows = nH / nCellH;
  }
  // Tested after both branches because in the grid branch the cell size is only known by then.
  if (nCellW > (long)CELCHECK_MAX_SIDE || nCellH > (long)CELCHECK_MAX_SIDE)
    Fail("%s: cells of %ldx%ld are larger than a cel may be (%u a side)", sImage.c_str(), nCellW, nCellH, CELCHECK_MAX_SIDE);
  std::vector<SheetFrame> at;
  // The outer loop walks the groups and the inner one the frames of a group. With 3 columns and 2
  // rows the order is (0,0), (1,0), (2,0), (0,1) and so on; along columns it is (0,0), (0,1),
  // (1,0).
  for (long a = 0; a < (tGrid.bAlongColumns ? nColumns : nRows); a++)
    for (long b = 0; b < (tGrid.bAlongColumns ? nRows : nColumns); b++) {
      long c = tGrid.bAlongColumns ? a : b, r = tGrid.bAlongColumns ? b : a;
      SheetFrame t;
      t.nImage = nImage;
      t.nX = (int)(c * nCellW), t.nY = (int)(r * nCellH), t.nW = (int)nCellW, t.nH = (int)nCellH;
      t.nSourceW = t.nW, t.nSourceH = t.nH;
      t.sName = Format("%s: cell %ld,%ld", sImage.c_str(), c, r);
      at.push_back(t);
    }
  return at;
}

namespace {

// The top-left pixel relative to the origin, from oFFs or else a canvas chunk.
bool sImageOffset(const PngImage &tImage, const std::string &sImage, int64_t *pnX, int64_t *pnY) {
  bool bCanvas = tImage.sCanvasChunk == "caNv";
  // oFFs wins when both chunks are present, and a warning is given only if they disagree. The
  // outputs are written only when the result is true.
  if (tImage.bHasOffset) {
    if (bCanvas && (tImage.nCanvasX != tImage.nOffsetX || tImage.nCanvasY != tImage.nOffsetY))
      Warn("%s: oFFs says %d,%d and caNv %d,%d; oFFs is used", sImage.c_str(),
              tImage.nOffsetX, tImage.nOffsetY, tImage.nCanvasX, tImage.nCanvasY);
    *pnX = tImage.nOffsetX, *pnY = tImage.nOffsetY;
    return true;
  }
  if (bCanvas) {
    *pnX = tImage.nCanvasX, *pnY = tImage.nCanvasY;
    return true;
  }
  return false;
}

}  // namespace

SheetFrame SheetWholeImage(size_t nImage, const PngImage &tImage, const std::string &sImage) {
  SheetFrame t;
  t.nImage = nImage;
  t.nW = t.nSourceW = tImage.nWidth, t.nH = t.nSourceH = tImage.nHeight;
  t.sName = sImage;
  // The chunk places the top-left pixel relative to the origin, while a frame stores the origin
  // relative to its top-left pixel, hence the negation: an offset of -24,-60 becomes the origin
  // 24,60. In 64 bits the negation cannot overflow.
  int64_t x, y;
  if (sImageOffset(tImage, sImage, &x, &y)) t.bHasOrigin = true, t.nOriginX = -x, t.nOriginY = -y;
  return t;
}

// Every cell shares the one offset of the sheet. A frame that already has an origin keeps it, and
// without a position chunk nothing changes.
void SheetApplySheetOffset(std::vector<SheetFrame> &atFrames, const PngImage &tImage) {
  int64_t x, y;
  if (atFrames.empty() || !sImageOffset(tImage, atFrames[0].sName, &x, &y)) return;
  for (SheetFrame &t : atFrames)
    if (!t.bHasOrigin) t.bHasOrigin = true, t.nOriginX = -x, t.nOriginY = -y;
}

// The frame must have passed the bounds checks. The palette is copied whole, so the indices keep
// their meaning; the origin is not carried into the image and stays in the SheetFrame.
PngImage SheetFrameImage(const PngImage &tSheet, const SheetFrame &tFrame) {
  PngImage o;
  o.nWidth = tFrame.nSourceW, o.nHeight = tFrame.nSourceH;
  o.bIndexed = tSheet.bIndexed;
  o.abPalette = tSheet.abPalette;
  o.nPaletteEntries = tSheet.nPaletteEntries;
  const size_t nBytes = tSheet.bIndexed ? 1 : 4;
  // The zero fill is what surrounds a trimmed frame: transparent black in RGBA, index 0 in an
  // indexed image.
  o.abPixels.assign((size_t)o.nWidth * (size_t)o.nHeight * nBytes, 0);
  // Copies row by row, as the sheet and the frame differ in width. For a frame at 14,10 in a
  // source 48 wide, the first RGBA row lands at byte (10 * 48 + 14) * 4 = 1976.
  for (int y = 0; y < tFrame.nH; y++)
    memcpy(&o.abPixels[(((size_t)tFrame.nSourceY + (size_t)y) * (size_t)o.nWidth + (size_t)tFrame.nSourceX) * nBytes],
           &tSheet.abPixels[(((size_t)tFrame.nY + (size_t)y) * (size_t)tSheet.nWidth + (size_t)tFrame.nX) * nBytes],
           (size_t)tFrame.nW * nBytes);
  return o;
}

std::vector<long> SheetDirectionOrder(const std::string &s, uint32_t dwDirections) {
  std::vector<long> an;
  size_t nStart = 0;
  while (true) {
    size_t n = s.find(',', nStart);
    an.push_back(ParseInt(s.substr(nStart, n == std::string::npos ? std::string::npos : n - nStart),
                          "--direction-order", 0, (long)dwDirections - 1));
    if (n == std::string::npos) break;
    nStart = n + 1;
  }
  if (an.size() != dwDirections) FailUsage("--direction-order: %zu entries for %u directions", an.size(), dwDirections);
  // Every entry is already known to lie in 0 to n-1, which makes it a valid index here. With
  // exactly n entries and none twice, each group is used once: "2,0,1,1" for four directions fails
  // on group 1.
  std::vector<bool> abSeen(dwDirections);
  for (long n : an) {
    if (abSeen[(size_t)n]) FailUsage("--direction-order: group %ld is given twice", n);
    abSeen[(size_t)n] = true;
  }
  return an;
}

// Writes what SheetReadFrameTable reads back. Frames are written as untrimmed, so their place in a
// larger source is not kept, and nW and nH must not be 0. An origin outside its frame gives a
// pivot outside 0 to 1 (pixel -5 of 50 is -0.1), which the reader takes only with
// bAllowOutsidePivot.
std::string SheetWriteFrameTable(const std::vector<SheetFrame> &atFrames, const std::string &sImage, int nSheetW,
                                 int nSheetH) {
  Json j;
  j["frames"] = Json::array();
  for (const SheetFrame &t : atFrames) {
    Json e;
    e["filename"] = t.sName;
    e["frame"] = {{"x", t.nX}, {"y", t.nY}, {"w", t.nW}, {"h", t.nH}};
    e["rotated"] = false;
    e["trimmed"] = false;
    e["spriteSourceSize"] = {{"x", 0}, {"y", 0}, {"w", t.nW}, {"h", t.nH}};
    e["sourceSize"] = {{"w", t.nW}, {"h", t.nH}};
    // The origin's pixel as a point: the reader rounds it back to the same pixel.
    e["pivot"] = {{"x", (double)t.nOriginX / t.nW}, {"y", (double)t.nOriginY / t.nH}};
    j["frames"].push_back(e);
  }
  j["meta"] = {{"app", "kocmp"}, {"image", sImage}, {"size", {{"w", nSheetW}, {"h", nSheetH}}}};
  return j.dump(1) + "\n";
}
