// kocmp palette: the palette record of a palette file, and a preview of its tables.
#include <cstring>

#include "Commands.h"
#include "PalFile.h"
#include "Surface.h"
#include "Tool.h"

// Turns a palette file into the library's full palette record, then writes the record, a picture
// of its tables, or both. CmdPalette checks the options, loads the colours and has the library
// build the record; sWritePreview lays the tables out on an indexed surface, using sPutTableRow
// for the one-dimensional ones. CmdPalette owns the record from its creation until
// DestroyKoPalette.
const char gszPaletteHelp[] =
    "usage: kocmp palette PAL [-o PAL.dat] [--preview OUT.png]\n"
    "\n"
    "Builds the 443175-byte palette record of PAL (a raw 768-byte palette, a\n"
    "256-colour PCX file or a palette record) with the library and writes it.\n"
    "\n"
    "  -o PAL.dat        the palette record\n"
    "  --preview OUT.png its tables as images (1584 x 528):\n"
    "      top left      the 256 colours, 16 a row\n"
    "      top middle    one row per colour table, 2 pixels an entry: shade 0-31,\n"
    "                    light 0-15, bright, dim, tint 1-12\n"
    "      top right     the 128 colour (hue) tables, one row each\n"
    "      bottom        the blend tables alpha0, alpha1, alpha2, add, multiply,\n"
    "                    glow, source across, surface down\n";

namespace {

// Each entry is two pixels wide, so the band needs 512 columns from x. Entries are stored as
// palette indices and get their colours only when the PNG is written.
void sPutTableRow(Surface &tSurface, int x, int y, int nHeight, const BYTE *pbTable) {
  for (int k = 0; k < nHeight; k++)
    for (int i = 0; i < 256; i++) tSurface.Row(y + k)[x + 2 * i] = tSurface.Row(y + k)[x + 2 * i + 1] = pbTable[i];
}

void sWritePreview(const std::string &sPath, const KoPalette *pPalette, const std::vector<BYTE> &abRgba) {
  Surface tSurface(1584, 528, 0);
  // Colour 37 has column 37 % 16 = 5 and row 37 / 16 = 2, so it fills the square at x 80, y 32.
  for (int i = 0; i < 256; i++)
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) tSurface.Row((i / 16) * 16 + y)[(i % 16) * 16 + x] = (BYTE)i;
  int y = 0;
  // y runs on through the next loops, so the bands stack without gaps; x 272 leaves 16 pixels
  // after the 256-pixel swatch block.
  for (int k = 0; k < KOPALETTE_NUMSHADES; k++, y += 4) sPutTableRow(tSurface, 272, y, 4, pPalette->bShadeTables[k]);
  for (int k = 0; k < KOPALETTE_NUMLIGHTS; k++, y += 4) sPutTableRow(tSurface, 272, y, 4, pPalette->bLightTables[k]);
  sPutTableRow(tSurface, 272, y, 4, pPalette->bBrightTable), y += 4;
  sPutTableRow(tSurface, 272, y, 4, pPalette->bDimTable), y += 4;
  // Starts at 1, so tint table 0 is not drawn.
  for (int k = 1; k < KOPALETTE_NUMTINTS; k++, y += 4) sPutTableRow(tSurface, 272, y, 4, pPalette->bTintTables[k]);
  for (int k = 0; k < KOPALETTE_NUMCOLORTABLES; k++) sPutTableRow(tSurface, 800, 2 * k, 2, pPalette->bColorTables[k]);
  const BYTE *apBlends[6] = {pPalette->bAlphaTables[0], pPalette->bAlphaTables[1], pPalette->bAlphaTables[2],
                             pPalette->bAddTable,       pPalette->bMultiplyTable,  pPalette->bGlowTable};
  // A step of 264 leaves 8 pixels between tables: the sixth covers x 1320 to 1575. Within a table,
  // d picks the run of 256 bytes and s the byte in it.
  for (int t = 0; t < 6; t++)
    for (int d = 0; d < 256; d++)
      for (int s = 0; s < 256; s++) tSurface.Row(272 + d)[t * 264 + s] = apBlends[t][256 * d + s];
  SurfaceWritePng(sPath, tSurface, abRgba, false);
}

}  // namespace

int CmdPalette(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, {"o", "preview"}, {});
  if (tArgs.asPositional.size() != 1) FailUsage("one palette file is needed (see --help)");
  if (!tArgs.Has("o") && !tArgs.Has("preview")) FailUsage("-o PAL.dat or --preview OUT.png is needed");
  if (tArgs.Has("o") && tArgs.Has("preview") && tArgs.Get("o") == "-" && tArgs.Get("preview") == "-")
    FailUsage("standard output takes one output: -o - or --preview -, not both");
  PaletteFile tPalette = PaletteLoad(tArgs.asPositional[0]);
  DWORD dwSize = 0;
  // Only the 1024 colour bytes go in, so a PAL that is already a record has its tables built anew,
  // not copied.
  KoPalette *pPalette = CreateKoPaletteByteStream(reinterpret_cast<const KOPALENTRY *>(tPalette.abEntries), &dwSize);
  if (!pPalette) Fail("no memory for a palette record");
  try {
    if (tArgs.Has("o")) {
      WriteWholeFile(tArgs.Get("o"), pPalette, dwSize);
      Status("%s: palette record, %u bytes\n", tArgs.Get("o").c_str(), dwSize);
    }
    if (tArgs.Has("preview")) {
      // Every pixel opaque: index 0 is a colour of its own here.
      sWritePreview(tArgs.Get("preview"), pPalette, PaletteRgba(tPalette, false));
      Status("%s: preview of the tables\n", tArgs.Get("preview").c_str());
    }
  } catch (...) {
    // A write that throws must not leak the record; the exception then goes on to the caller.
    DestroyKoPalette(pPalette);
    throw;
  }
  DestroyKoPalette(pPalette);
  return 0;
}
