// True-colour images to palette indices with the library's quantizer.
#pragma once

#include <string>
#include <vector>

#include "PalFile.h"
#include "PngFile.h"

// Loads the palette's colours into the library's conversion palette
// (PaletteInit, through a raw file of its colours, whatever the file's kind).
void QuantizerInit(const PaletteFile &tPalette);
// RGBA pixels to indices: alpha 0 becomes 0, every other pixel the closest of
// entries 1 to 255 (Palette24BitTo8BitImage). Opaque pixels of entry 0's exact
// colour are counted for QuantizeWarnEntryZero.
std::vector<BYTE> QuantizeRgba(const std::vector<BYTE> &abRgba);

// Entry 0 is the transparent index, never given to an opaque pixel, whatever
// colour the palette file holds there. Art of that very colour goes to the
// nearest other entry: these count such pixels (QuantizeRgba counts its own;
// QuantizeNoteBgr counts 24-bit data converted otherwise, dwTransparent being
// its transparent colour, low byte blue) and QuantizeWarnEntryZero says once,
// on standard error, which colour it was, how many pixels and which entry they
// got. Returns the count (0: nothing said) and starts counting again.
void QuantizeNoteBgr(const BYTE *pbBgr, size_t nPixels, DWORD dwTransparent);
uint64_t QuantizeWarnEntryZero();

// Opaque pixels of the art kept to judge a palette by (QuantizeCheckFit):
// every pixel while they are few, then evenly thinned, never more than
// QUANTIZE_FIT_SAMPLE of them.
static constexpr size_t QUANTIZE_FIT_SAMPLE = 1u << 18;
struct FitSample {
  std::vector<BYTE> abRgba;
  size_t nStride = 1, nSeen = 0;
  void Add(const BYTE *pbRgba);
};
// The palette's 256 colours as red, green, blue (768 bytes).
std::vector<BYTE> PaletteRgb(const PaletteFile &tPalette);
// Through a palette the art measures less than this (dB) is likely not its palette.
static constexpr double QUANTIZE_WARN_PSNR = 25.0;
// Warns when opaque RGBA pixels of the art (a sample) measure below
// QUANTIZE_WARN_PSNR through tPalette, and suggests --rgb (or leaving it
// out) when the palette with red and blue swapped fits much better. Leaves
// tPalette loaded in the quantizer. The PSNR through it.
double QuantizeCheckFit(const std::vector<BYTE> &abSampleRgba, const PaletteFile &tPalette);

// A palette made from art.
struct PaletteMakeResult {
  BYTE abEntries[256 * 4];     // red, green, blue, 0; entry 0 a colour the art does not use
  int nKept = 0;               // entries 1..nKept are the kept colours
  uint64_t qwPixels = 0;       // opaque pixels of the art
  size_t nDistinct = 0;        // distinct colours among them
  int nIterations = 0;         // refinement passes
};
// 256 colours for the opaque pixels of the RGBA images (alpha 0 is left out):
// entry 0 for transparency, entries 1 on the kept colours (abKeep, red, green,
// blue a colour, at most 255), the rest from the art: every colour when they
// fit, else median cut refined by k-means, each pass assigning every colour
// to its nearest entry with the library's exact search (GetClosestColor),
// until a pass lowers the squared error by less than half a percent.
PaletteMakeResult PaletteMake(const std::vector<const std::vector<BYTE> *> &apRgba, const std::vector<BYTE> &abKeep);
// A palette made again from art with an old one kept where the art uses it
// (palette make --keep OLD --reserve A-B).
struct PaletteKeep {
  BYTE abOld[256 * 4] = {};    // OLD's entries, red, green, blue, 0
  bool abReserved[256] = {};   // entries that stay as OLD has them, whatever the art
};
struct PaletteKeepResult {
  PaletteMakeResult tMade;     // nKept: entries kept for the art's use or reserved
  int nChanged = 0;            // entries (0..255) whose colour differs from OLD's
};
// The art uses entry k of OLD when some opaque pixel, quantized through OLD as
// build does it (the nearest of entries 1-255, lowest on ties), goes to k.
// Every used entry stays at its index and the art's other colours go, exactly
// when they fit, into the entries no pixel uses and those past OLD's colours;
// when they do not fit, the entries whose very colour the art holds stay
// instead if that makes them fit, else the free entries are found by median
// cut and k-means around the kept ones. Entries left free keep OLD's colour;
// entry 0 keeps it unless the art or another entry holds it.
PaletteKeepResult PaletteMakeKeeping(const std::vector<const std::vector<BYTE> *> &apRgba, const PaletteKeep &tKeep);
// PSNR in dB of RGBA art quantized through the library with the loaded
// palette (QuantizerInit), over its opaque pixels; +inf when exact. *pqwPixels:
// the pixels measured.
double QuantizePsnr(const std::vector<const std::vector<BYTE> *> &apRgba, uint64_t *pqwPixels);
// An image's pixels as indices: indexed PNGs as they are, true colour through
// the quantizer (QuantizerInit first).
std::vector<BYTE> ImageIndices(const PngImage &tImage, bool bQuantizerReady, const std::string &sPath);
// Three bytes a pixel (blue, green, red), the layout of the library's 24-bit data;
// alpha-0 pixels become dwTransparent (low byte blue).
std::vector<BYTE> ImageBgr(const PngImage &tImage, const PaletteFile *ptPalette, DWORD dwTransparent);
