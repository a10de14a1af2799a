// kocmp palette: palette files of every kind, palettes made from art, and a
// preview of a palette record's tables.
#include <cmath>
#include <cstring>

#include "AlphaArgs.h"
#include "Commands.h"
#include "PalFile.h"
#include "PngFile.h"
#include "Quantize.h"
#include "SpriteAlpha.h"
#include "Surface.h"
#include "Tool.h"

namespace {

// Works in one of two ways, picked by the first positional word. The plain form loads one palette
// file, then encodes it for -o, has the library build a record whose tables are painted into a
// Surface for --preview, or does both. The make form turns each image into RGBA, hands the whole
// set to the palette maker, and then measures the new palette by quantizing the same art through
// it. The quantizer keeps its palette between calls, so QuantizerInit has to run before anything
// is quantized or measured. Options that cannot go together are refused before any image is read.
constexpr Option OPT_O{"o", "OUT", "the palette (\"-\": standard output)"};
constexpr Option OPT_FORMAT{"format", "KIND", "raw, rgb, act, gpl, jasc, png, pcx or record"};
// Its own --rgb: palette writes raw palettes too.
constexpr Option OPT_PALETTE_RGB{"rgb", nullptr, "768-byte raw palettes read and written red, green, blue"};
constexpr Option OPT_KEEP{"keep", "OLD", "make: the palette made before (any kind read here)"};
constexpr Option OPT_RESERVE{"reserve", "A-B",
                             "make, with --keep: entries A to B (or A alone) stay as OLD has them, used or not "
                             "(interface colours, ranges of palette shifts); may be given more than once"};
constexpr Option OPT_QUANTIZED{"quantized", "OUT.png", "make, one IMAGE: the art through the new palette"};
constexpr Option OPT_PREVIEW{"preview", "OUT.png", "its tables as images (1584 x 528):"};

// One table serves both the help text and, through gtPaletteOptions, the parser. The rows stand in
// the order help prints them, so a new option needs a row here as well as its constexpr.
const HelpRow sgatRows[] = {
    "usage: kocmp palette PAL [-o OUT] [--format KIND] [--preview OUT.png]\n"
    "       kocmp palette make IMAGE... -o OUT [--keep OLD [--reserve A-B]...]\n"
    "\n"
    "The first form reads PAL and writes its colours as OUT, of the kind its\n"
    "name says (below) or --format gives; the 443175-byte palette record is\n"
    "built by the library. --preview shows the record's tables.\n"
    "\n"
    "\"make\" builds a 256-colour palette from the opaque pixels of PNG art, by\n"
    "the transparency rule of build (see kocmp build --help: tRNS, index 0 of\n"
    "an indexed PNG without it, --key-colour, --alpha-threshold): transparent\n"
    "pixels and the key colour are no colours of the art. Entry 0 stays the\n"
    "transparent index and gets a colour the art does not use; the rest are\n"
    "the art's own colours when they fit, else found by median cut refined by\n"
    "k-means with the library's exact nearest-colour search. The PSNR of the\n"
    "art through the new palette (as build quantizes it) is shown on standard\n"
    "error.\n"
    "With --keep OLD the palette stays put: every entry of OLD the art uses\n"
    "(some opaque pixel, quantized through OLD as build does it, goes to it)\n"
    "stays at its index, and the art's other colours go only into entries no\n"
    "pixel uses or past OLD's colours; sprites built with OLD from art that did\n"
    "not change stay right. How many entries changed against OLD is printed.\n"
    "\n"
    "Palette kinds, read by their content (a 768-byte file is raw blue, green,\n"
    "red unless named .act or --rgb is given), written by the output's name:\n"
    "  raw     .pal .raw .bgr  768 bytes, each colour blue, green, red\n"
    "  rgb     .rgb, or a raw name with --rgb: 768 bytes, red, green, blue\n"
    "  act     .act  768 bytes red, green, blue (772 with a colour count)\n"
    "  gpl     .gpl  GIMP palette\n"
    "  jasc    --format jasc: JASC palette (text, often named .pal)\n"
    "  png     .png  a 16-wide picture of the entries with them as its PLTE\n"
    "  pcx     .pcx  256-colour PCX\n"
    "  record  any other name (.dat): the 443175-byte palette record\n"
    "Entry 0 is the transparent index: the quantizer never gives it to an\n"
    "opaque pixel, whatever colour a palette file holds there.\n"
    "\n",
    OPT_O,
    OPT_FORMAT,
    OPT_PALETTE_RGB,
    OPT_KEEP,
    OPT_RESERVE,
    "  for make, the transparency rule of build (see kocmp build --help):\n",
    gaptAlphaOptions,
    OPT_QUANTIZED,
    OPT_PREVIEW,
    "      top left      the 256 colours, 16 a row\n"
    "      top middle    one row per colour table, 2 pixels an entry: shade 0-31,\n"
    "                    light 0-15, bright, dim, tint 1-12\n"
    "      top right     the 128 colour (hue) tables, one row each\n"
    "      bottom        the blend tables alpha0, alpha1, alpha2, add, multiply,\n"
    "                    glow, source across, surface down\n",
};

}  // namespace

const OptionTable gtPaletteOptions{sgatRows, 20};

namespace {

// Paints one 256-entry table as a strip 512 pixels wide, two pixels an entry, repeated on nHeight
// rows. Nothing is clipped: the caller must keep x + 512 within the surface's width and y +
// nHeight within its height.
void sPutTableRow(Surface &tSurface, int x, int y, int nHeight, const BYTE *pbTable) {
  for (int k = 0; k < nHeight; k++)
    for (int i = 0; i < 256; i++) tSurface.Row(y + k)[x + 2 * i] = tSurface.Row(y + k)[x + 2 * i + 1] = pbTable[i];
}

// The surface holds palette indexes, and a table's entries are indexes too, so they are stored as
// they are and turn into colours only when the PNG is written. The width is six blend squares at a
// pitch of 264 (6 * 264 = 1584), and the height is the upper part of 272 rows plus one square of
// 256.
void sWritePreview(const std::string &sPath, const KoPalette *pPalette, const std::vector<BYTE> &abRgba) {
  Surface tSurface(1584, 528, 0);
  // Each index fills a block of 16 x 16 pixels. Index 35 lies in row 35 / 16 = 2 and column 35 %
  // 16 = 3, so its block starts at x 48, y 32.
  for (int i = 0; i < 256; i++)
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) tSurface.Row((i / 16) * 16 + y)[(i % 16) * 16 + x] = (BYTE)i;
  // y runs on through the strips below, each loop leaving it at the first free row. With the
  // counts the help gives, 32 + 16 + 1 + 1 + 12 strips of 4 rows end at row 248, above the blend
  // squares that start at 272.
  int y = 0;
  for (int k = 0; k < KOPALETTE_NUMSHADES; k++, y += 4) sPutTableRow(tSurface, 272, y, 4, pPalette->bShadeTables[k]);
  for (int k = 0; k < KOPALETTE_NUMLIGHTS; k++, y += 4) sPutTableRow(tSurface, 272, y, 4, pPalette->bLightTables[k]);
  sPutTableRow(tSurface, 272, y, 4, pPalette->bBrightTable), y += 4;
  sPutTableRow(tSurface, 272, y, 4, pPalette->bDimTable), y += 4;
  // Starts at 1, as the help's "tint 1-12" does: table 0 gets no strip, and the first tint follows
  // the dim strip directly.
  for (int k = 1; k < KOPALETTE_NUMTINTS; k++, y += 4) sPutTableRow(tSurface, 272, y, 4, pPalette->bTintTables[k]);
  for (int k = 0; k < KOPALETTE_NUMCOLORTABLES; k++) sPutTableRow(tSurface, 800, 2 * k, 2, pPalette->bColorTables[k]);
  const BYTE *apBlends[6] = {pPalette->bAlphaTables[0], pPalette->bAlphaTables[1], pPalette->bAlphaTables[2],
                             pPalette->bAddTable,       pPalette->bMultiplyTable,  pPalette->bGlowTable};
  // A blend table is read as 256 * surface index + source index, so the source runs across and the
  // surface down. The pitch of 264 leaves 8 columns of index 0 between squares; the last square
  // starts at 1320 and ends before 1576.
  for (int t = 0; t < 6; t++)
    for (int d = 0; d < 256; d++)
      for (int s = 0; s < 256; s++) tSurface.Row(272 + d)[t * 264 + s] = apBlends[t][256 * d + s];
  SurfaceWritePng(sPath, tSurface, abRgba, false);
}

}  // namespace

namespace {

// An image's pixels as RGBA by the transparency rule of every command.
std::vector<BYTE> sArtRgba(const std::string &sPath, const AlphaOptions &tAlpha, AlphaReport *ptReport, int *pnWidth,
                           int *pnHeight) {
  PngImage tImage;
  // An empty string means success; otherwise the text says what went wrong. The size is handed
  // back only after this test, so a failed read never sets it.
  std::string sError = PngRead(sPath, &tImage);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  *pnWidth = tImage.nWidth, *pnHeight = tImage.nHeight;
  // sMake passes the same report for each image, so that one status text can speak for the whole
  // set.
  return AlphaImageRgba(tImage, tAlpha, ptReport);
}

// --reserve A-B (or A): entries A to B.
void sReserve(const std::string &s, bool *abReserved) {
  // Without a dash n is npos, so substr takes the whole string as A and B becomes equal to A.
  // "10-20" gives a = 10 and b = 20 and marks 11 entries, both ends included; ranges that overlap
  // just set the same flags again.
  size_t n = s.find('-');
  long a = ParseInt(s.substr(0, n), "--reserve", 0, 255);
  long b = n == std::string::npos ? a : ParseInt(s.substr(n + 1), "--reserve", 0, 255);
  if (b < a) FailUsage("--reserve: '%s' ends before it starts", s.c_str());
  for (long k = a; k <= b; k++) abReserved[k] = true;
}

// Gathers and checks the options, reads the art, makes the palette, measures it, and writes the
// files last. The caller has already found "make" as the first positional, which is why the images
// can start at the second.
int sMake(const Args &tArgs) {
  std::vector<std::string> asImages(tArgs.asPositional.begin() + 1, tArgs.asPositional.end());
  if (asImages.empty()) FailUsage("palette make: no image given (see --help)");
  if (!tArgs.Has(OPT_O)) FailUsage("palette make: -o OUT is needed");
  tArgs.Refuse(OPT_PREVIEW, "is for a palette file, not for make");
  // One image is needed because the picture is built from the first image's pixels but with nWidth
  // and nHeight, which hold the size of the last image read. The two agree only when there is a
  // single image.
  if (tArgs.Has(OPT_QUANTIZED) && asImages.size() != 1) FailUsage("--quantized takes the art of one IMAGE");
  if (tArgs.Has(OPT_QUANTIZED) && tArgs.Get(OPT_QUANTIZED) == "-" && tArgs.Get(OPT_O) == "-")
    FailUsage("standard output takes one output: -o - or --quantized -, not both");
  PALETTEKIND eKind = PaletteKindForOutput(tArgs.Get(OPT_O), tArgs.Get(OPT_FORMAT));
  const AlphaOptions tAlpha = AlphaOptionsFromArgs(tArgs);
  const bool bKeep = tArgs.Has(OPT_KEEP);
  PaletteKeep tKeep;
  // The temporary PaletteFile lives until the end of this statement, long enough for the copy. The
  // copy is as large as abOld, so abEntries must not be smaller than that.
  if (bKeep) memcpy(tKeep.abOld, PaletteLoad(tArgs.Get(OPT_KEEP)).abEntries, sizeof tKeep.abOld);
  if (!bKeep && tArgs.Has(OPT_RESERVE)) FailUsage("--reserve keeps entries of the --keep palette: give --keep OLD");
  for (const std::string &sRange : tArgs.GetAll(OPT_RESERVE)) sReserve(sRange, tKeep.abReserved);
  std::vector<std::vector<BYTE>> aabArt;
  int nWidth = 0, nHeight = 0;
  AlphaReport tReport;
  for (const std::string &sImage : asImages) aabArt.push_back(sArtRgba(sImage, tAlpha, &tReport, &nWidth, &nHeight));
  std::string sAlpha = AlphaReportText(tReport, tAlpha);
  if (!sAlpha.empty()) Status("%s\n", sAlpha.c_str());
  // The pointers are taken only once aabArt is complete. Taken inside the loop above, they would
  // dangle as soon as push_back moved the outer vector's elements.
  std::vector<const std::vector<BYTE> *> apArt;
  for (const auto &ab : aabArt) apArt.push_back(&ab);

  PaletteMakeResult tMade;
  // -1 means no --keep palette was given, which is different from 0, a real result saying that no
  // entry changed.
  int nChanged = -1;
  if (bKeep) {
    PaletteKeepResult t = PaletteMakeKeeping(apArt, tKeep);
    tMade = t.tMade, nChanged = t.nChanged;
  } else {
    tMade = PaletteMake(apArt, {});
  }
  // When -o names a folder, the file is named after the first image, with .pal as its extension.
  const OutputTarget tOut = ResolveOutput(tArgs.Get(OPT_O), NameWithExtension(asImages[0], ".pal"));
  PaletteFile tPalette = PaletteFromEntries(tMade.abEntries);
  tPalette.sPath = tOut.sPath;
  // Loads the new palette into the quantizer. QuantizePsnr and QuantizeRgba take no palette
  // argument, so without this call they would not be working with the palette just made.
  QuantizerInit(tPalette);
  uint64_t qwPixels = 0;
  double dPsnr = QuantizePsnr(apArt, &qwPixels);
  if (tArgs.Has(OPT_QUANTIZED)) {
    // Inside this block tOut is the picture and hides the OutputTarget of the same name, which is
    // used again after the block.
    PngImage tOut;
    tOut.nWidth = nWidth, tOut.nHeight = nHeight, tOut.bIndexed = true;
    tOut.abPixels = QuantizeRgba(aabArt[0]);
    // With true, index 0 comes out transparent, matching the pixels the quantizer left at 0 for
    // the transparent parts of the art.
    tOut.abPalette = PaletteRgba(tPalette, true);
    std::string sError = PngWrite(tArgs.Get(OPT_QUANTIZED), tOut);
    if (!sError.empty()) Fail("%s: %s", tArgs.Get(OPT_QUANTIZED).c_str(), sError.c_str());
  }
  // Saved after the --quantized picture, so a failure to write that picture ends the command
  // before the palette file is touched.
  PaletteSave(tOut.sPath, tPalette, eKind);
  // The PSNR is infinite when the art has no error at all through the palette, and that would not
  // print as a useful number of decibels.
  std::string sPsnr = std::isinf(dPsnr) ? std::string("exact (every colour kept)") : Format("%.2f dB", dPsnr);
  std::string sPasses = tMade.nIterations ? Format(", %d k-means passes", tMade.nIterations) : "";
  std::string sChanged = nChanged < 0 ? "" : Format("; %d of 256 entries changed against %s", nChanged, tArgs.Get(OPT_KEEP).c_str());
  Status("%s: %s palette from %llu opaque pixels of %zu distinct colours (%d kept entr%s%s); "
         "PSNR of the art through it: %s%s%s\n",
         tOut.sPath.c_str(), PaletteKindName(eKind), (unsigned long long)tMade.qwPixels, tMade.nDistinct, tMade.nKept,
         tMade.nKept == 1 ? "y" : "ies", sPasses.c_str(), sPsnr.c_str(), sChanged.c_str(), tOut.Note().c_str());
  return 0;
}

}  // namespace

// "make" as the first word always selects the other form, so a palette file of that very name has
// to be given with a path, such as ./make.
int CmdPalette(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, gtPaletteOptions);
  if (!tArgs.asPositional.empty() && tArgs.asPositional[0] == "make") return sMake(tArgs);
  // These options change nothing in the plain form, so they are refused rather than silently
  // ignored. sMake does the same with --preview.
  for (const Option *pt : {&OPT_KEEP, &OPT_ALPHA_THRESHOLD, &OPT_QUANTIZED, &OPT_RESERVE, &OPT_SHADOW_ALPHA,
                           &OPT_KEY_COLOUR, &OPT_NO_BAKED_SHADOW, &OPT_OPAQUE_INDEX_0})
    tArgs.Refuse(*pt, "is for palette make");
  if (tArgs.asPositional.size() != 1) FailUsage("one palette file is needed (see --help)");
  if (!tArgs.Has(OPT_O) && !tArgs.Has(OPT_PREVIEW)) FailUsage("-o OUT or --preview OUT.png is needed");
  if (tArgs.Has(OPT_O) && tArgs.Has(OPT_PREVIEW) && tArgs.Get(OPT_O) == "-" && tArgs.Get(OPT_PREVIEW) == "-")
    FailUsage("standard output takes one output: -o - or --preview -, not both");
  if (tArgs.Has(OPT_FORMAT) && !tArgs.Has(OPT_O)) FailUsage("--format is the kind of -o OUT");
  // With --preview alone nothing is encoded and the kind is not used; RECORD merely gives the
  // variable a value.
  PALETTEKIND eKind = tArgs.Has(OPT_O) ? PaletteKindForOutput(tArgs.Get(OPT_O), tArgs.Get(OPT_FORMAT)) : PALETTEKIND_RECORD;
  PaletteFile tPalette = PaletteLoad(tArgs.asPositional[0]);
  if (tArgs.Has(OPT_O)) {
    std::vector<BYTE> ab = PaletteEncode(tPalette, eKind);
    const OutputTarget tOut = ResolveOutput(tArgs.Get(OPT_O), NameWithExtension(tArgs.asPositional[0], ".pal"));
    WriteWholeFile(tOut.sPath, ab.data(), ab.size());
    Status("%s: %s palette, %zu bytes%s\n", tOut.sPath.c_str(), PaletteKindName(eKind), ab.size(), tOut.Note().c_str());
  }
  if (tArgs.Has(OPT_PREVIEW)) {
    DWORD dwSize = 0;
    // The cast reads abEntries as an array of KOPALENTRY, so the two must keep the same byte
    // layout. The record belongs to this block and must go back through DestroyKoPalette.
    KoPalette *pPalette = CreateKoPaletteByteStream(reinterpret_cast<const KOPALENTRY *>(tPalette.abEntries), &dwSize);
    if (!pPalette) Fail("no memory for a palette record");
    // The record is a bare pointer with no owner object, so an exception from writing the PNG has
    // to release it here before travelling on; the normal path releases it below.
    try {
      // Every pixel opaque: index 0 is a colour of its own here.
      sWritePreview(tArgs.Get(OPT_PREVIEW), pPalette, PaletteRgba(tPalette, false));
    } catch (...) {
      DestroyKoPalette(pPalette);
      throw;
    }
    DestroyKoPalette(pPalette);
    Status("%s: preview of the tables\n", tArgs.Get(OPT_PREVIEW).c_str());
  }
  return 0;
}
