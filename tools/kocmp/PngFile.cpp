// PNG reading and writing with libpng. libpng reports errors by longjmp, so
// the functions that call it keep only plain locals between setjmp and the
// calls; the vectors they fill belong to the caller.
#include "PngFile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace {

// Moves images between PNG files and PngImage, as palette indices or as RGBA. PngRead checks the
// signature, lets sReadInfo set up the conversions and the size, allocates the pixels and has
// sReadRows fill them; PngWrite checks the image, prepares palette and row pointers and calls
// sWrite. An ErrorState in the calling function receives libpng's message through sPngError, and
// the helpers then return false, so cleanup happens in one place in each public function.
struct ErrorState {
  char szMessage[256];
};

// libpng requires that an error handler does not return. The message is copied first, cut to 255
// characters, because the string may not outlive the jump.
void sPngError(png_structp pPng, png_const_charp pszMessage) {
  ErrorState *ptState = static_cast<ErrorState *>(png_get_error_ptr(pPng));
  snprintf(ptState->szMessage, sizeof ptState->szMessage, "%s", pszMessage);
  png_longjmp(pPng, 1);
}

// Replaces libpng's default handler, which would print warnings to standard error.
void sPngWarning(png_structp, png_const_charp) {}

// Reads the header, sets up the transformations and the oFFs values; the
// pixels are read by sReadRows once the caller has sized its buffer.
bool sReadInfo(png_structp pPng, png_infop pInfo, PngImage *ptImage, ErrorState *ptState) {
  // Each helper sets its own jump target: jumping to a setjmp whose function has already returned
  // is undefined.
  if (setjmp(png_jmpbuf(pPng))) return false;
  png_read_info(pPng, pInfo);
  png_uint_32 w = 0, h = 0;
  int nDepth = 0, nColorType = 0, nInterlace = 0;
  png_get_IHDR(pPng, pInfo, &w, &h, &nDepth, &nColorType, &nInterlace, nullptr, nullptr);
  // Refused before PngRead allocates, so a header with huge sides cannot ask for a huge buffer.
  if (w == 0 || h == 0 || w > (png_uint_32)PNG_MAX_SIDE || h > (png_uint_32)PNG_MAX_SIDE) {
    snprintf(ptState->szMessage, sizeof ptState->szMessage, "image of %ux%u pixels is not supported (at most %d a side)",
             (unsigned)w, (unsigned)h, PNG_MAX_SIDE);
    return false;
  }
  ptImage->nWidth = (int)w;
  ptImage->nHeight = (int)h;
  png_int_32 nX = 0, nY = 0;
  int nUnit = 0;
  // An oFFs chunk in micrometres is ignored, and the image counts as having no offset.
  if (png_get_oFFs(pPng, pInfo, &nX, &nY, &nUnit) && nUnit == PNG_OFFSET_PIXEL) {
    ptImage->bHasOffset = true;
    ptImage->nOffsetX = nX;
    ptImage->nOffsetY = nY;
  }
  if (nInterlace != PNG_INTERLACE_NONE) png_set_interlace_handling(pPng);
  if (nColorType == PNG_COLOR_TYPE_PALETTE) {
    ptImage->bIndexed = true;
    // Spreads 1, 2 or 4-bit indices to one byte a pixel without changing their values.
    if (nDepth < 8) png_set_packing(pPng);
    png_colorp pPalette = nullptr;
    int nEntries = 0;
    png_get_PLTE(pPng, pInfo, &pPalette, &nEntries);
    png_bytep pAlpha = nullptr;
    int nAlpha = 0;
    if (png_get_valid(pPng, pInfo, PNG_INFO_tRNS)) png_get_tRNS(pPng, pInfo, &pAlpha, &nAlpha, nullptr);
    // Always 256 entries, so any byte index can be looked up; those beyond the file's own palette
    // stay zero, alpha included.
    ptImage->abPalette.assign(256 * 4, 0);
    for (int i = 0; i < nEntries && i < 256; i++) {
      ptImage->abPalette[4 * i + 0] = pPalette[i].red;
      ptImage->abPalette[4 * i + 1] = pPalette[i].green;
      ptImage->abPalette[4 * i + 2] = pPalette[i].blue;
      // tRNS may be shorter than the palette; the entries it leaves out are opaque.
      ptImage->abPalette[4 * i + 3] = (pAlpha && i < nAlpha) ? pAlpha[i] : 255;
    }
  } else {
    ptImage->bIndexed = false;
    if (nDepth == 16) png_set_strip_16(pPng);
    if (nColorType == PNG_COLOR_TYPE_GRAY || nColorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(pPng);
    if (nDepth < 8) png_set_expand_gray_1_2_4_to_8(pPng);
    if (png_get_valid(pPng, pInfo, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(pPng);
    // Images without an alpha channel get an opaque one, so true colour always ends as four bytes
    // a pixel.
    if (!(nColorType & PNG_COLOR_MASK_ALPHA)) png_set_add_alpha(pPng, 0xFF, PNG_FILLER_AFTER);
  }
  // Applies the transformations requested above to the row size; they have to be set before this
  // call.
  png_read_update_info(pPng, pInfo);
  size_t nRow = png_get_rowbytes(pPng, pInfo);
  // PngRead sizes its rows by this same formula, so a different layout would make libpng write
  // past them. A 100-pixel row must be 100 bytes indexed or 400 bytes true colour.
  if (nRow != (size_t)w * (ptImage->bIndexed ? 1 : 4)) {
    snprintf(ptState->szMessage, sizeof ptState->szMessage, "unsupported pixel layout");
    return false;
  }
  return true;
}

bool sReadRows(png_structp pPng, png_infop pInfo, png_bytepp ppRows) {
  if (setjmp(png_jmpbuf(pPng))) return false;
  png_read_image(pPng, ppRows);
  // Reads on to the end of the file's chunks, so damage after the pixels can also make the read
  // fail.
  png_read_end(pPng, pInfo);
  return true;
}

bool sWrite(png_structp pPng, png_infop pInfo, const PngImage *ptImage, png_bytepp ppRows, png_colorp pPalette,
            png_bytep pAlpha, int nAlpha, FILE *pFile) {
  if (setjmp(png_jmpbuf(pPng))) return false;
  png_init_io(pPng, pFile);
  png_set_IHDR(pPng, pInfo, (png_uint_32)ptImage->nWidth, (png_uint_32)ptImage->nHeight, 8,
               ptImage->bIndexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (ptImage->bIndexed) {
    png_set_PLTE(pPng, pInfo, pPalette, 256);
    // Written only when some entry is not opaque.
    if (nAlpha) png_set_tRNS(pPng, pInfo, pAlpha, nAlpha, nullptr);
  }
  if (ptImage->bHasOffset) png_set_oFFs(pPng, pInfo, ptImage->nOffsetX, ptImage->nOffsetY, PNG_OFFSET_PIXEL);
  png_set_compression_level(pPng, 6);
  png_write_info(pPng, pInfo);
  png_write_image(pPng, ppRows);
  png_write_end(pPng, pInfo);
  return true;
}

}  // namespace

std::string PngRead(const std::string &sPath, PngImage *ptImage) {
  *ptImage = PngImage{};
  FILE *pFile = fopen(sPath.c_str(), "rb");
  if (!pFile) return std::string("cannot open: ") + strerror(errno);
  unsigned char abSig[8];
  if (fread(abSig, 1, 8, pFile) != 8 || png_sig_cmp(abSig, 0, 8) != 0) {
    fclose(pFile);
    return "not a PNG file";
  }
  ErrorState tState{};
  png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &tState, sPngError, sPngWarning);
  png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
  // Covers failure of either create call; the destroy function accepts a null pPng.
  if (!pInfo) {
    png_destroy_read_struct(&pPng, nullptr, nullptr);
    fclose(pFile);
    return "out of memory";
  }
  png_init_io(pPng, pFile);
  // The signature check has already consumed these bytes, so libpng must not look for them again.
  png_set_sig_bytes(pPng, 8);
  std::string sError;
  if (!sReadInfo(pPng, pInfo, ptImage, &tState)) {
    sError = tState.szMessage[0] ? tState.szMessage : "damaged PNG file";
  } else {
    size_t nRow = (size_t)ptImage->nWidth * (ptImage->bIndexed ? 1 : 4);
    // Multiplied as size_t: the largest true-colour image takes 16384 x 4 x 16384 bytes, 1 GiB.
    ptImage->abPixels.assign(nRow * (size_t)ptImage->nHeight, 0);
    std::vector<png_bytep> apRows((size_t)ptImage->nHeight);
    for (int y = 0; y < ptImage->nHeight; y++) apRows[(size_t)y] = ptImage->abPixels.data() + nRow * (size_t)y;
    if (!sReadRows(pPng, pInfo, apRows.data())) sError = tState.szMessage[0] ? tState.szMessage : "damaged PNG file";
  }
  png_destroy_read_struct(&pPng, &pInfo, nullptr);
  fclose(pFile);
  // Drops rows already decoded, so the caller never gets a partial image along with an error.
  if (!sError.empty()) *ptImage = PngImage{};
  return sError;
}

// Size and buffer are checked before the file is opened, so an image refused for them leaves an
// existing file untouched.
std::string PngWrite(const std::string &sPath, const PngImage &tImage) {
  if (tImage.nWidth <= 0 || tImage.nHeight <= 0 || tImage.nWidth > PNG_MAX_SIDE || tImage.nHeight > PNG_MAX_SIDE)
    return "image size out of range";
  size_t nRow = (size_t)tImage.nWidth * (tImage.bIndexed ? 1 : 4);
  if (tImage.abPixels.size() < nRow * (size_t)tImage.nHeight) return "image buffer too small";
  png_color atPalette[256] = {};
  png_byte abAlpha[256] = {};
  int nAlpha = 0;
  if (tImage.bIndexed) {
    // Takes whole entries only: a 14-byte palette gives three colours, and the rest stay black.
    for (int i = 0; i < 256 && (size_t)(4 * i + 3) < tImage.abPalette.size(); i++) {
      atPalette[i] = {tImage.abPalette[4 * i], tImage.abPalette[4 * i + 1], tImage.abPalette[4 * i + 2]};
      abAlpha[i] = tImage.abPalette[4 * i + 3];
      // Ends one past the last entry that is not opaque. If only index 0 is transparent, nAlpha is
      // 1 and tRNS holds a single byte.
      if (abAlpha[i] != 255) nAlpha = i + 1;
    }
  }
  std::vector<png_bytep> apRows((size_t)tImage.nHeight);
  for (int y = 0; y < tImage.nHeight; y++)
    apRows[(size_t)y] = const_cast<png_bytep>(tImage.abPixels.data() + nRow * (size_t)y);
  FILE *pFile = fopen(sPath.c_str(), "wb");
  if (!pFile) return std::string("cannot create: ") + strerror(errno);
  ErrorState tState{};
  png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &tState, sPngError, sPngWarning);
  png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
  std::string sError;
  if (!pInfo) {
    sError = "out of memory";
  } else if (!sWrite(pPng, pInfo, &tImage, apRows.data(), atPalette, abAlpha, nAlpha, pFile)) {
    sError = tState.szMessage[0] ? tState.szMessage : "cannot write PNG";
  }
  png_destroy_write_struct(&pPng, &pInfo);
  // Buffered data may reach the disk only here, so a failed close counts as a write error unless
  // an earlier one is already recorded.
  if (fclose(pFile) != 0 && sError.empty()) sError = "cannot write";
  return sError;
}
