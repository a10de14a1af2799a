// kocmp build, compress, decompress: making sprite files.
#include <algorithm>
#include <cstring>
#include <memory>

#include "AlphaArgs.h"
#include "CelCheck.h"
#include "Commands.h"
#include "PalFile.h"
#include "PngFile.h"
#include "Quantize.h"
#include "Sprite.h"
#include "SpriteAlpha.h"
#include "SpriteBuild.h"
#include "SpriteSheet.h"
#include "SpriteWrite.h"
#include "Tool.h"
#include "UnitDirections.h"

namespace {

// Build's options, then compress's (--lossy and --repeat-tolerance are both's).
constexpr Option OPT_DIRECTION_ORDER{
    "direction-order", "LIST",
    "the input group of each direction, e.g. 6,5,4,3,2,1,0,7 for art whose rows start facing left and turn "
    "clockwise (default 0,1,2,...); mG is group G flipped left to right: 0,1,2,3,4,m3,m2,m1 makes 8 directions of 5 "
    "drawn ones"};
constexpr Option OPT_MIRROR{"mirror", nullptr,
                            "the art holds directions 0 to N/2 only (down, down-right, right, up-right, up for 8); "
                            "direction N-k is direction k flipped left to right about the origin (3 drawn make 4, 5 "
                            "make 8, 9 make 16); --direction-order then lists the N/2+1 drawn directions"};
constexpr Option OPT_GRID{"grid", "COLSxROWS", "cut each sheet into this many cells"};
constexpr Option OPT_CELL{"cell", "WxH", "or into cells of this size"};
constexpr Option OPT_FRAMES_ALONG{"frames-along", "rows|columns",
                                  "frame order over a grid (default rows: left to right, then the next row down)"};
constexpr Option OPT_ORIGIN{"origin", "X,Y", "the origin's pixel in every (untrimmed) frame"};
constexpr Option OPT_ALLOW_OUTSIDE_PIVOT{"allow-outside-pivot", nullptr,
                                         "take a table pivot outside 0 to 1 as it is instead of refusing it"};
constexpr Option OPT_PALETTE{"palette", "PAL",
                             "the sprite's palette, any kind kocmp palette reads (a 768-byte raw file is blue, "
                             "green, red)"};
constexpr Option OPT_KEEP_INDICES{"keep-indices", nullptr, "take indexed PNGs' indices as they are"};
constexpr Option OPT_DIRECTIONS{"directions", "N", "directions of the sprite (default 1)"};
constexpr Option OPT_TRIM{"trim", nullptr, "cut fully transparent rows and columns off each cel"};
constexpr Option OPT_O{"o", "OUT",
                       "the sprite: OUT.kc6 a cel file; OUT.kcc a compressed sprite (as kocmp compress makes it; "
                       "--lossy and --repeat-tolerance as compress takes them); another kind's name (.png, .gif, "
                       ".kt) is a usage error; DIR/ (or a folder) takes the first input's name with .kc6; missing "
                       "folders are made"};
constexpr Option OPT_LOSSY{"lossy", nullptr,
                           "cut each block of more than 4 colours down to the 4 of its colours (3 beside "
                           "transparency) closest to the rest in --palette, the others becoming the closest kept "
                           "one; transparency stays as it is; what was kept is printed"};
constexpr Option OPT_REPEAT_TOLERANCE{
    "repeat-tolerance", "N",
    "with --lossy, trade error for size: a block's 4 colours may come from the whole palette, and a block repeats "
    "the one before it at its place when that costs at most N a pixel (mean squared red, green, blue distance, 0 to "
    "195075; transparency kept exactly); 0 repeats only what is the same"};

// The rows mix help text with options, and this table is also what ParseArgs is given through
// gtBuildOptions, so an option CmdBuild asks for needs its row here. The gaptAlphaOptions row
// brings in the whole transparency group at once; it is copied during static initialization, whose
// order between source files is not fixed.
const HelpRow sgatBuildRows[] = {
    "usage: kocmp build IMAGE... --directions N -o OUT.kc6 [options]\n"
    "       kocmp build SHEET.png... --grid COLSxROWS --directions N -o OUT.kc6\n"
    "       kocmp build TABLE.json --directions N -o OUT.kc6\n"
    "\n"
    "Makes a cel file from the frames of a sprite: one PNG per frame, sheets cut\n"
    "by a grid, or a JSON frame table (the layout sprite editors and texture\n"
    "packers export: \"frames\" as an object or an array, each with \"frame\",\n"
    "\"rotated\", \"trimmed\", \"spriteSourceSize\", \"sourceSize\" and an optional\n"
    "\"pivot\"; \"meta.image\" names the sheet, relative to the table). Frames are\n"
    "taken in order (images as given, grid cells along rows, table entries in\n"
    "table order) and split into N consecutive groups of equal size, one per\n"
    "direction; the count must be a multiple of N (1, 2, 4, 8, 16 or 32).\n"
    "\n"
    "Directions: direction 0 faces down the screen, towards the viewer, and the\n"
    "order turns anticlockwise as seen on the screen: with 8 directions, 0 down,\n"
    "1 down-right, 2 right, 3 up-right, 4 up (away), 5 up-left, 6 left,\n"
    "7 down-left. Direction k of N stands for game direction k x 64 / N.\n",
    OPT_DIRECTION_ORDER,
    OPT_MIRROR,
    "\n"
    "Sheets:\n",
    OPT_GRID,
    OPT_CELL,
    OPT_FRAMES_ALONG,
    "\n"
    "Where each cel goes relative to the sprite's origin, first that applies:\n",
    OPT_ORIGIN,
    "  table pivot       a frame table's \"pivot\" (fractions of sourceSize): the\n"
    "                    pixel nearest to pivot x sourceSize, halves up (0.5 of\n"
    "                    48 is 24, 0.5 of 7 is 4); a pivot outside 0 to 1 is\n"
    "                    refused, naming its frame, unless --allow-outside-pivot\n"
    "  oFFs or caNv      a PNG's position chunk: the image's (or every cell's)\n"
    "                    top-left pixel relative to the origin, as `kocmp render`\n"
    "                    writes it; caNv is the canvas chunk some editors write\n"
    "  neither           the middle of the frame's bottom row\n"
    "A trimmed table frame keeps its place in its sourceSize.\n",
    OPT_ALLOW_OUTSIDE_PIVOT,
    "\n"
    "Colours: true-colour pixels are quantized to --palette with the library's\n"
    "quantizer (the exact nearest of entries 1-255; 0 is transparency). Indexed\n"
    "PNGs are remapped to --palette by their colours the same way, unless\n"
    "--keep-indices; without --palette their indices are taken as they are.\n"
    "A palette through which the art measures below 25 dB PSNR is warned of.\n",
    OPT_PALETTE,
    OPT_RGB,
    OPT_KEEP_INDICES,
    "\n"
    "Transparency, the same in build, tiles build and palette make: an indexed\n"
    "PNG's pixel has the alpha its tRNS chunk gives its index; without tRNS,\n"
    "index 0 is transparent (the game's convention) and the rest opaque. A\n"
    "pixel of the key colour is transparent. Partly transparent pixels become\n"
    "transparent or opaque, and how many were decided is reported (over the\n"
    "pixels the frames use).\n",
    gaptAlphaOptions,
    "\n",
    OPT_DIRECTIONS,
    OPT_TRIM,
    OPT_O,
    "With -o OUT.kcc and --palette:\n",
    OPT_LOSSY,
    OPT_REPEAT_TOLERANCE,
    "A direction has at most 256 frames.\n",
};

// Has the same command-line name as build's OPT_PALETTE but its own text, because compress uses
// the palette for --lossy alone. Code in CmdCompress must ask for this constant, the one in its
// table.
constexpr Option OPT_COMPRESS_PALETTE{"palette", "PAL",
                                      "the cels' palette, for --lossy (any kind kocmp palette reads; a 768-byte raw "
                                      "file is blue, green, red)"};
constexpr Option OPT_COMPRESS_O{"o", "OUT.kcc", "the compressed sprite (DIR/: IN's name with .kcc in it)"};

const HelpRow sgatCompressRows[] = {
    "usage: kocmp compress IN.kc6 -o OUT.kcc\n"
    "       kocmp compress IN.kc6 -o OUT.kcc --lossy --palette PAL [--repeat-tolerance N]\n"
    "\n"
    "Writes the cels of an 8-bit cel file as a compressed sprite, which decodes\n"
    "back to exactly the same cels. The format keeps at most 4 colours,\n"
    "transparency included, in each block of at most 5 x 5 pixels on a 4-pixel\n"
    "grid; art with more is refused unless --lossy is given.\n"
    "\n",
    OPT_LOSSY,
    OPT_COMPRESS_PALETTE,
    OPT_REPEAT_TOLERANCE,
    OPT_RGB,
    OPT_COMPRESS_O,
    "With --lossy, what was kept is printed for each direction and in all: the\n"
    "PSNR through --palette over the source's opaque pixels and the share of\n"
    "them kept exactly (kocmp info OUT.kcc --against IN.kc6 shows it again).\n",
};

constexpr Option OPT_DECOMPRESS_O{"o", "OUT.kc6", "the cel file (DIR/: IN's name with .kc6 in it)"};

// Decoding has nothing to choose, so the output is the one option of its own here.
const HelpRow sgatDecompressRows[] = {
    "usage: kocmp decompress IN.kcc -o OUT.kc6\n"
    "\n"
    "Decodes a compressed sprite and writes its cels as a stored cel file.\n"
    "\n",
    OPT_DECOMPRESS_O,
};

}  // namespace

const OptionTable gtBuildOptions{sgatBuildRows, 20};
const OptionTable gtCompressOptions{sgatCompressRows, 20};
const OptionTable gtDecompressOptions{sgatDecompressRows, 20};


namespace {

// One decoded PNG. sPath names the PNG itself, which for a frame table is the sheet and not the
// table. After sImageToIndices the pixels are in abIndices, one byte each, row by row; tImage then
// serves for its dimensions, since its own pixels are released.
struct BuildImage {
  std::string sPath;
  PngImage tImage;
  std::vector<BYTE> abIndices;
};

// The image's pixels as palette indices by the transparency rule, counting
// only the pixels the frames use (abUsed). Opaque pixels are sampled into
// *ptSample when they go through the palette.
void sImageToIndices(BuildImage &t, bool bPalette, bool bKeepIndices, const AlphaOptions &tAlpha, AlphaReport *ptReport,
                     const std::vector<BYTE> &abUsed, uint64_t *pqwIndexZero, FitSample *ptSample) {
  PngImage &i = t.tImage;
  // Indices survive only when there is no palette to map to or --keep-indices asks for it; other
  // images go through their colours below.
  if (i.bIndexed && (!bPalette || bKeepIndices)) {
    // The opacity mask is worked out before the move on the next line empties the pixels it
    // depends on.
    std::vector<BYTE> abOpaque = AlphaImageOpaque(i, tAlpha, ptReport, &abUsed);
    t.abIndices = std::move(i.abPixels);
    for (size_t k = 0; k < t.abIndices.size(); k++) {
      // Index 0 means transparent in a cel, so transparent pixels are folded onto it whatever
      // index they had. An opaque pixel that already has index 0 cannot be told apart afterwards
      // and is counted for the caller's warning. With indices 0, 7, 9 and a mask of 1, 0, 1 the
      // result is 0, 0, 9 and the count goes up by one if the first pixel is used.
      if (!abOpaque[k]) t.abIndices[k] = 0;
      else if (!t.abIndices[k] && abUsed[k]) ++*pqwIndexZero;
    }
    return;
  }
  // A true-colour image has no indices to fall back on, so --keep-indices does not help it and a
  // palette is required.
  if (!bPalette) FailUsage("%s: a true-colour image needs --palette to be quantized", t.sPath.c_str());
  std::vector<BYTE> abRgba = AlphaImageRgba(i, tAlpha, ptReport, &abUsed);
  // Transparent pixels and parts of the sheet outside the frames are left out, as they would
  // distort the later check of how well the palette fits the art.
  for (size_t k = 0; k < abUsed.size(); k++)
    if (abUsed[k] && abRgba[4 * k + 3]) ptSample->Add(&abRgba[4 * k]);
  // The quantizer takes no palette argument here: CmdBuild must have called QuantizerInit before
  // the first image arrives.
  t.abIndices = QuantizeRgba(abRgba);
}

// Writes the normalized file as a compressed sprite; lossy with a palette,
// the figures of what it kept then in *psFidelity (status lines).
// --repeat-tolerance N, for --lossy; -1 when not given.
long sRepeatTolerance(const Args &tArgs) {
  // Has is needed because a tolerance of 0 is a valid request, different from the -1 that stands
  // for no option.
  if (tArgs.Has(OPT_REPEAT_TOLERANCE) && !tArgs.Has(OPT_LOSSY)) FailUsage("--repeat-tolerance is for --lossy");
  return tArgs.GetInt(OPT_REPEAT_TOLERANCE, -1, 0, KCC_MAX_REPEAT_TOLERANCE);
}

// A null palette selects the exact form, and *psFidelity is then left untouched, which callers use
// to decide whether there are figures to print. pFile is only read and stays with the caller. The
// return value is the size reported by the writer.
DWORD sCompress(const std::string &sOut, const CELFILE *pFile, const PaletteFile *ptPalette, const std::string &sInput,
                std::string *psFidelity, long nRepeatTolerance) {
  if (!ptPalette) return SpriteWriteCompressed(sOut, pFile, nullptr, sInput);
  const std::vector<BYTE> abRgb = PaletteRgb(*ptPalette);
  std::vector<BYTE> abWritten;
  // The writer also hands back the bytes it wrote. They are decoded again from memory, so the
  // figures describe the real output and also work when the output is standard output, which
  // cannot be reread.
  DWORD dwSize = SpriteWriteCompressed(sOut, pFile, abRgb.data(), sInput, &abWritten, nRepeatTolerance);
  LoadedSprite tResult;
  SpriteLoadBytes(sOut, abWritten, &tResult);
  *psFidelity = sOut + ": lossy, against " + sInput + ":\n" +
                SpriteFidelityText(SpriteMeasureFidelity(pFile, tResult.pFile, abRgb.data()), "  ");
  return dwSize;
}

// The pixels some frame of the image uses, one byte each.
std::vector<BYTE> sUsedPixels(const std::vector<SheetFrame> &atFrames, int nWidth, int nHeight) {
  // Overlapping frames mark a pixel once, so it is not counted twice in the reports. The loops
  // stop at the right and bottom edges of the image. The place of a pixel is y x width + x: in an
  // image 96 wide, x 5 of row 2 is byte 197.
  std::vector<BYTE> ab((size_t)nWidth * (size_t)nHeight, 0);
  for (const SheetFrame &f : atFrames)
    for (int y = f.nY; y < f.nY + f.nH && y < nHeight; y++)
      for (int x = f.nX; x < f.nX + f.nW && x < nWidth; x++) ab[(size_t)y * (size_t)nWidth + (size_t)x] = 1;
  return ab;
}

}  // namespace

// Runs in four stages: check the options, decode each input into indices and frame rectangles,
// arrange the frames by direction, then build and write the sprite. The frames of all inputs form
// one list in command-line order, and only that list is split into directions, so a direction may
// span several images. Errors leave as exceptions; the built cel file is the one thing that needs
// freeing by hand on the way.
int CmdBuild(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, gtBuildOptions);
  if (tArgs.asPositional.empty()) FailUsage("no image given (see --help)");
  if (!tArgs.Has(OPT_O)) FailUsage("-o OUT.kc6 is needed");
  // OutputKind gives an empty string for a folder, "-" or an unknown extension, so all of these
  // produce a stored cel file; only a name ending in .kcc selects compression.
  const bool bCompressed = OutputKind(tArgs.Get(OPT_O), {".kc6", ".kcc"}, "build") == ".kcc";
  if (tArgs.Has(OPT_LOSSY) && !bCompressed) FailUsage("--lossy is for a compressed sprite (-o OUT.kcc)");
  if (tArgs.Has(OPT_LOSSY) && !tArgs.Has(OPT_PALETTE)) FailUsage("--lossy needs --palette PAL");
  // Since --repeat-tolerance needs --lossy, and --lossy was just tied to a .kcc output and a
  // palette, this one call covers those conditions for the tolerance as well.
  const long nRepeatTolerance = sRepeatTolerance(tArgs);
  DWORD dwDirections = (DWORD)tArgs.GetInt(OPT_DIRECTIONS, 1, 1, 32);
  // A power of two has a single bit set, so clearing its lowest bit leaves zero: 8 & 7 is 0 and
  // passes, 6 & 5 is 4 and is refused. The lower limit of 1 above keeps zero out of this test.
  if (dwDirections & (dwDirections - 1)) FailUsage("--directions: %u is not a power of two", dwDirections);
  SheetGrid tGrid;
  if (tArgs.Has(OPT_GRID) && tArgs.Has(OPT_CELL)) FailUsage("--grid and --cell are two ways of saying one thing: give one");
  // --grid gives a number of cells and --cell a size in pixels. Both use the same parser but
  // different upper limits, and the flag set here records which pair of fields is meaningful.
  if (tArgs.Has(OPT_GRID)) tGrid.bGrid = true, SheetParseSize(tArgs.Get(OPT_GRID), "--grid", 4096, &tGrid.nColumns, &tGrid.nRows);
  if (tArgs.Has(OPT_CELL))
    tGrid.bCell = true, SheetParseSize(tArgs.Get(OPT_CELL), "--cell", CELCHECK_MAX_SIDE, &tGrid.nCellW, &tGrid.nCellH);
  if (tArgs.Has(OPT_FRAMES_ALONG)) {
    std::string s = tArgs.Get(OPT_FRAMES_ALONG);
    if (s != "rows" && s != "columns") FailUsage("--frames-along: '%s' is rows or columns", s.c_str());
    // Has to follow the parsing of --grid and --cell, because it reads the flags they set.
    if (!tGrid.bGrid && !tGrid.bCell) FailUsage("--frames-along is for sheets cut by --grid or --cell");
    tGrid.bAlongColumns = s == "columns";
  }
  const bool bPalette = tArgs.Has(OPT_PALETTE), bKeepIndices = tArgs.Has(OPT_KEEP_INDICES);
  // --rgb only changes how a raw palette file is read, so without a palette it would have no
  // effect and is refused rather than ignored.
  if (!bPalette) tArgs.Refuse(OPT_RGB, "is for a raw --palette");
  PaletteFile tPalette;
  // The quantizer is set up once here and shared by all images of the loop; sImageToIndices relies
  // on it.
  if (bPalette) tPalette = PaletteLoad(tArgs.Get(OPT_PALETTE)), QuantizerInit(tPalette);
  const AlphaOptions tAlpha = AlphaOptionsFromArgs(tArgs);
  bool bOrigin = tArgs.Has(OPT_ORIGIN);
  long nOriginX = 0, nOriginY = 0;
  if (bOrigin) ParsePair(tArgs.Get(OPT_ORIGIN), "--origin", &nOriginX, &nOriginY);
  // Resolving the output can create folders, so the option checks above come first. It still
  // precedes the decoding, so an output that cannot be resolved is reported before that work. The
  // default name comes from the first input: walk.png with -o out/ gives out/walk.kc6.
  const OutputTarget tOut = ResolveOutput(tArgs.Get(OPT_O), NameWithExtension(tArgs.asPositional[0], bCompressed ? ".kcc" : ".kc6"));

  // Images and where their frames lie.
  std::vector<BuildImage> atImages;
  // Frames refer to their image by its position in atImages and not by pointer, so both vectors
  // may grow freely during the loop.
  std::vector<SheetFrame> atSheetFrames;
  // The report, the counters and the sample below add up over all inputs, so the messages after
  // the loop appear once for the whole sprite.
  AlphaReport tReport;
  size_t nRemapped = 0;
  uint64_t qwIndexZero = 0;
  FitSample tSample;
  Progress tProgress("build", tArgs.asPositional.size());
  for (const std::string &sInput : tArgs.asPositional) {
    tProgress.Step(sInput);
    std::vector<BYTE> abData = ReadWholeFile(sInput);
    BuildImage t;
    std::vector<SheetFrame> at;
    // The kind of input is decided by its content, not by its extension, and tables and plain
    // images may be mixed on one command line.
    if (SheetIsFrameTable(abData)) {
      if (tGrid.bGrid || tGrid.bCell) FailUsage("%s: a frame table says where its frames are: --grid and --cell do not apply", sInput.c_str());
      uint32_t nMetaW, nMetaH;
      // Besides the frames this fills in the path of the sheet, which is read next into the same
      // buffer; the table's text is not needed after this call.
      at = SheetReadFrameTable(sInput, abData, &t.sPath, &nMetaW, &nMetaH, tArgs.Has(OPT_ALLOW_OUTSIDE_PIVOT));
      abData = ReadWholeFile(t.sPath);
      std::string sError = PngDecode(abData.data(), abData.size(), &t.tImage, PngLimits{"a sheet"});
      if (!sError.empty()) Fail("%s: %s", t.sPath.c_str(), sError.c_str());
      // A width of 0 skips the comparison. A mismatch means the table was made for another version
      // or scale of the sheet, and its rectangles would then cut the wrong pixels.
      if (nMetaW && (nMetaW != (uint32_t)t.tImage.nWidth || nMetaH != (uint32_t)t.tImage.nHeight))
        Fail("%s: meta.size says %ux%u, but %s is %dx%d", sInput.c_str(), nMetaW, nMetaH, t.sPath.c_str(),
             t.tImage.nWidth, t.tImage.nHeight);
      // The rectangles come from the table, so they are compared with the decoded sheet before any
      // pixel is picked by them.
      SheetCheckFrames(at, t.sPath, t.tImage.nWidth, t.tImage.nHeight);
      Status("%s: %zu frames of %s\n", sInput.c_str(), at.size(), t.sPath.c_str());
    } else if (tGrid.bGrid || tGrid.bCell) {
      t.sPath = sInput;
      PngLimits tLimits{"a sheet"};
      // With a known number of cells the sheet can be no larger than that many cells of the
      // greatest size: 8 columns allow 8 x CELCHECK_MAX_SIDE pixels, capped at PNG_MAX_SIDE.
      // --cell gives no count, so the general limits stay in force there.
      if (tGrid.bGrid)
        tLimits.nMaxWidth = (uint32_t)std::min<long>(PNG_MAX_SIDE, tGrid.nColumns * (long)CELCHECK_MAX_SIDE),
        tLimits.nMaxHeight = (uint32_t)std::min<long>(PNG_MAX_SIDE, tGrid.nRows * (long)CELCHECK_MAX_SIDE);
      std::string sError = PngDecode(abData.data(), abData.size(), &t.tImage, tLimits);
      if (!sError.empty()) Fail("%s: %s", sInput.c_str(), sError.c_str());
      // atImages.size() is the index this image will get when it is appended at the end of the
      // loop body.
      at = SheetCutGrid(tGrid, atImages.size(), sInput, t.tImage.nWidth, t.tImage.nHeight);
      SheetApplySheetOffset(at, t.tImage);
      Status("%s: %zu cells of %dx%d\n", sInput.c_str(), at.size(), at[0].nW, at[0].nH);
    } else {
      t.sPath = sInput;
      // The whole image becomes a single cel, so the limits of a cel apply to the PNG as it is
      // decoded.
      std::string sError =
          PngDecode(abData.data(), abData.size(), &t.tImage, PngLimits{"a cel", CELCHECK_MAX_SIDE, CELCHECK_MAX_SIDE});
      if (!sError.empty()) Fail("%s: %s", sInput.c_str(), sError.c_str());
      at.push_back(SheetWholeImage(atImages.size(), t.tImage, sInput));
      // The message is given only when the caNv position is what decides: an oFFs chunk or
      // --origin takes precedence over it.
      if (!t.tImage.bHasOffset && t.tImage.sCanvasChunk == "caNv" && !bOrigin)
        Status("%s: placed by its caNv chunk, top-left at %d,%d\n", sInput.c_str(), t.tImage.nCanvasX, t.tImage.nCanvasY);
      if (!t.tImage.bHasOffset && t.tImage.sCanvasChunk == "vpAg" && !bOrigin)
        Status("%s: its vpAg chunk gives a canvas of %ux%u but no position: placed by the default origin\n",
               sInput.c_str(), t.tImage.nCanvasWidth, t.tImage.nCanvasHeight);
    }
    if (t.tImage.bIndexed && bPalette && !bKeepIndices) nRemapped++;
    // Sets the index for all three kinds of input, including table frames, whose reader is not
    // told it. It must run before the image is appended, while size() still equals its index.
    for (SheetFrame &f : at) f.nImage = atImages.size();
    // The frames have to be known by now, because pixels outside them are left out of the counts
    // and the palette sample.
    sImageToIndices(t, bPalette, bKeepIndices, tAlpha, &tReport, sUsedPixels(at, t.tImage.nWidth, t.tImage.nHeight),
                    &qwIndexZero, &tSample);
    // From here on only the indices and the dimensions are used. Dropping the decoded pixels keeps
    // a sprite of many true-colour images from holding them all in memory until the end.
    t.tImage.abPixels.clear();
    t.tImage.abPixels.shrink_to_fit();
    atImages.push_back(std::move(t));
    atSheetFrames.insert(atSheetFrames.end(), at.begin(), at.end());
  }
  QuantizeWarnEntryZero();
  // The sample stays empty when no opaque pixel went through the palette, for example with
  // --keep-indices on indexed art, and there is nothing to measure then.
  if (bPalette && !tSample.abRgba.empty()) QuantizeCheckFit(tSample.abRgba, tPalette);
  if (nRemapped)
    Status("%zu indexed image%s remapped to the palette by colour (--keep-indices keeps their indices)\n", nRemapped,
           nRemapped == 1 ? "" : "s");
  // These pixels come from images whose indices were kept. Their colour is lost in the sprite,
  // which is why this is a warning that -q does not hide.
  if (qwIndexZero)
    Warn("%llu opaque pixel%s of index 0 became transparent: index 0 is the transparent index of a cel (--palette "
         "without --keep-indices gives them the nearest other entry)",
         (unsigned long long)qwIndexZero, qwIndexZero == 1 ? "" : "s");
  // nGroups is the number of directions present in the art, which differs from dwDirections when
  // some are made by flipping: --mirror with 8 directions needs 5 groups.
  size_t nFrames = atSheetFrames.size(), nGroups = 0;
  std::vector<DirectionSource> atPlan =
      DirectionPlan(tArgs.Get(OPT_DIRECTION_ORDER), dwDirections, tArgs.Has(OPT_MIRROR), &nGroups);
  // Checked against the drawn groups, not the directions of the sprite: 40 frames in 5 groups give
  // 8 cels a direction, while 42 leave a remainder of 2 and are refused.
  if (nFrames % nGroups)
    Fail("%zu frames are not a multiple of %zu %s", nFrames, nGroups, nGroups == dwDirections ? "directions" : "drawn directions");
  size_t nCels = nFrames / nGroups;
  if (nCels > SPRITE_MAX_CELS)
    Fail("%zu frames a direction: a sprite has at most %u frames a direction (%zu frames in %zu direction%s)", nCels,
         SPRITE_MAX_CELS, nFrames, nGroups, nGroups == 1 ? "" : "s");

  std::vector<SpriteFrame> atFrames;
  // Frames are laid out direction by direction, each with its cels in order, and
  // SpriteBuildCelFile receives that flat list with the number of directions. A group may be read
  // more than once.
  for (DWORD k = 0; k < dwDirections; k++)
    for (size_t c = 0; c < nCels; c++) {
      // With 8 cels a direction and --mirror, direction 5 of 8 is the flipped direction 3, so its
      // cel 2 is frame 3 x 8 + 2 = 26 of the list.
      const SheetFrame &f = atSheetFrames[(size_t)atPlan[k].nGroup * nCels + c];
      const BuildImage &i = atImages[f.nImage];
      // Several frames can share one sheet, so the full width of the image is passed as the length
      // of a row, not the width of the frame.
      atFrames.push_back(DirectionFrame(f, i.abIndices, (size_t)i.tImage.nWidth, bOrigin, nOriginX, nOriginY,
                                        tArgs.Has(OPT_TRIM), atPlan[k]));
    }
  std::string sAlpha = AlphaReportText(tReport, tAlpha);
  if (!sAlpha.empty()) Status("%s\n", sAlpha.c_str());

  size_t nLarge = 0;
  const SpriteFrame *ptLarge = nullptr;
  // ptLarge keeps the first oversized frame as the example in the message while the count goes on.
  // The pointer stays valid because atFrames no longer changes. The sprite is still written.
  for (const SpriteFrame &t : atFrames)
    if (t.nWidth > SPRITE_CACHE_MAX_SIDE || t.nHeight > SPRITE_CACHE_MAX_SIDE) ptLarge = ptLarge ? ptLarge : &t, nLarge++;
  if (nLarge)
    Warn("%zu cel%s larger than %d x %d, the most the game's sprite cache loads (%s: %dx%d)", nLarge,
         nLarge == 1 ? " is" : "s are", SPRITE_CACHE_MAX_SIDE, SPRITE_CACHE_MAX_SIDE, ptLarge->sName.c_str(),
         ptLarge->nWidth, ptLarge->nHeight);
  // The built file is a plain pointer that must go back through SpriteFreeBuilt exactly once, so
  // each step that can throw while it is held has a handler that frees it and passes the error on.
  CELFILE *pBuilt = SpriteBuildCelFile(atFrames, dwDirections);
  DWORD dwSize;
  std::string sFidelity;
  if (bCompressed) {
    // Compression starts from the serialized and reloaded form, the same kind of input that
    // CmdCompress gets from a file. The built structure can therefore be freed before the
    // compressing begins.
    std::vector<BYTE> abStored;
    try {
      abStored = SpriteSerializeStored(tOut.sPath, pBuilt);
    } catch (...) {
      SpriteFreeBuilt(pBuilt);
      throw;
    }
    SpriteFreeBuilt(pBuilt);
    // Owns the file that sCompress reads, so it has to live until that call returns.
    LoadedSprite tStored;
    SpriteLoadBytes(tArgs.asPositional[0], abStored, &tStored);
    // The palette is passed for --lossy only. Given alone, --palette has already served to
    // quantize the art, and the compression stays exact, refusing blocks with too many colours.
    dwSize = sCompress(tOut.sPath, tStored.pFile, tArgs.Has(OPT_LOSSY) ? &tPalette : nullptr, tArgs.asPositional[0],
                       &sFidelity, nRepeatTolerance);
  } else {
    try {
      dwSize = SpriteWriteStored(tOut.sPath, pBuilt);
    } catch (...) {
      SpriteFreeBuilt(pBuilt);
      throw;
    }
    SpriteFreeBuilt(pBuilt);
  }
  Status("%s: %u directions x %zu cels, %u bytes%s\n", tOut.sPath.c_str(), dwDirections, nCels, dwSize, tOut.Note().c_str());
  if (!sFidelity.empty()) Status("%s", sFidelity.c_str());
  return 0;
}

// Loads one sprite, refuses kinds that cannot be compressed and leaves the writing to sCompress,
// the same path that build takes for a .kcc output.
int CmdCompress(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, gtCompressOptions);
  if (tArgs.asPositional.size() != 1) FailUsage("one input file is needed (see --help)");
  if (!tArgs.Has(OPT_COMPRESS_O)) FailUsage("-o OUT.kcc is needed");
  // Called for its usage error alone. The result is not needed, because the output is a compressed
  // sprite whatever the name, "-" and unknown extensions included.
  OutputKind(tArgs.Get(OPT_COMPRESS_O), {".kcc"}, "compress");
  const bool bLossy = tArgs.Has(OPT_LOSSY);
  // Together these two checks make --palette and --lossy come as a pair, so bLossy alone can
  // decide below whether tPalette was loaded.
  if (bLossy && !tArgs.Has(OPT_COMPRESS_PALETTE)) FailUsage("--lossy needs --palette PAL");
  if (!bLossy && tArgs.Has(OPT_COMPRESS_PALETTE)) FailUsage("--palette is used only with --lossy");
  if (!tArgs.Has(OPT_COMPRESS_PALETTE)) tArgs.Refuse(OPT_RGB, "is for a raw --palette");
  PaletteFile tPalette;
  if (bLossy) tPalette = PaletteLoad(tArgs.Get(OPT_COMPRESS_PALETTE));
  const std::string &sPath = tArgs.asPositional[0];
  LoadedSprite tSprite;
  SpriteLoad(sPath, &tSprite);
  // Both refusals come before ResolveOutput, so an unsuitable input does not leave a new folder
  // behind.
  if (tSprite.eKind == FILEKIND_KCC) Fail("%s: already a compressed sprite", sPath.c_str());
  if (tSprite.tSummary.dwFlags & CELFILE_24BIT) Fail("%s: 24-bit cel files cannot be compressed", sPath.c_str());
  const OutputTarget tOut = ResolveOutput(tArgs.Get(OPT_COMPRESS_O), NameWithExtension(sPath, ".kcc"));
  std::string sFidelity;
  // The tolerance is checked while the arguments are evaluated, so a misplaced --repeat-tolerance
  // fails before sCompress writes anything.
  sCompress(tOut.sPath, tSprite.pFile, bLossy ? &tPalette : nullptr, sPath, &sFidelity, sRepeatTolerance(tArgs));
  Status("%s -> %s%s\n", sPath.c_str(), tOut.sPath.c_str(), tOut.Note().c_str());
  // Empty after an exact compression, which has no loss to report.
  if (!sFidelity.empty()) Status("%s", sFidelity.c_str());
  return 0;
}

// The reverse of CmdCompress: loading gives the decoded cels, and writing them as a stored file is
// all that remains. No palette is involved, since cels hold indices.
int CmdDecompress(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, gtDecompressOptions);
  if (tArgs.asPositional.size() != 1) FailUsage("one input file is needed (see --help)");
  if (!tArgs.Has(OPT_DECOMPRESS_O)) FailUsage("-o OUT.kc6 is needed");
  OutputKind(tArgs.Get(OPT_DECOMPRESS_O), {".kc6"}, "decompress");
  const std::string &sPath = tArgs.asPositional[0];
  LoadedSprite tSprite;
  SpriteLoad(sPath, &tSprite);
  // A stored cel file loads just as well, so the kind must be tested to keep the command from
  // merely rewriting it.
  if (tSprite.eKind != FILEKIND_KCC) Fail("%s: not a compressed sprite", sPath.c_str());
  const OutputTarget tOut = ResolveOutput(tArgs.Get(OPT_DECOMPRESS_O), NameWithExtension(sPath, ".kc6"));
  DWORD dwSize = SpriteWriteStored(tOut.sPath, tSprite.pFile);
  Status("%s -> %s (%u bytes)%s\n", sPath.c_str(), tOut.sPath.c_str(), dwSize, tOut.Note().c_str());
  return 0;
}
