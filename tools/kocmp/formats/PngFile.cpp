// PNG reading and writing with libpng, from and to memory. libpng reports
// errors by longjmp, so the functions that call it keep only plain locals
// between setjmp and the calls; the vectors they fill belong to the caller.
#include "PngFile.h"

#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace {

// Larger files than this are no image the tool reads.
constexpr long long PNG_MAX_FILE_BYTES = 1ll << 30;
constexpr size_t PNG_SIGNATURE_BYTES = 8;
constexpr size_t PNG_IHDR_END = 33;  // signature, length, type, 13 bytes, CRC

// Shared by the libpng callbacks and the functions that start them. An empty szMessage means
// nothing has been recorded, and then the callers fall back to a general text.
struct ErrorState {
  char szMessage[256];
};

// Input position for sReadMemory. nPos never exceeds nBytes, so the bytes left can be found by
// subtraction without wrapping.
struct MemoryReader {
  const uint8_t *pbData;
  size_t nBytes, nPos;
};

// libpng requires that its error callback does not return, so this jumps to the setjmp of
// whichever function is running. Only the first message is kept.
void sPngError(png_structp pPng, png_const_charp pszMessage) {
  ErrorState *ptState = static_cast<ErrorState *>(png_get_error_ptr(pPng));
  if (!ptState->szMessage[0]) snprintf(ptState->szMessage, sizeof ptState->szMessage, "damaged PNG: %s", pszMessage);
  png_longjmp(pPng, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void sPngWarning(png_structp, png_const_charp) {}

void sReadMemory(png_structp pPng, png_bytep pbOut, size_t nBytes) {
  MemoryReader *ptReader = static_cast<MemoryReader *>(png_get_io_ptr(pPng));
  // Compares against the bytes left instead of adding to nPos, which could overflow. With 100
  // bytes and nPos 90, a request for 12 exceeds the 10 left and fails.
  if (nBytes > ptReader->nBytes - ptReader->nPos) {
    ErrorState *ptState = static_cast<ErrorState *>(png_get_error_ptr(pPng));
    snprintf(ptState->szMessage, sizeof ptState->szMessage,
             "truncated PNG: the file ends after %zu bytes, before its last chunk", ptReader->nBytes);
    // Jumps directly instead of raising a libpng error, so the truncation text stands without the
    // "damaged PNG" prefix.
    png_longjmp(pPng, 1);
  }
  memcpy(pbOut, ptReader->pbData + ptReader->nPos, nBytes);
  ptReader->nPos += nBytes;
}

void sWriteMemory(png_structp pPng, png_bytep pbData, size_t nBytes) {
  auto *pabOut = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(pPng));
  pabOut->insert(pabOut->end(), pbData, pbData + nBytes);
}

// Nothing is buffered, but the function has to exist: given a null flush callback, libpng would
// use its default one, which treats the io pointer as a FILE.
void sFlushMemory(png_structp) {}

// Each byte is widened before the shift, because a top byte of 0x80 or more would not fit a signed
// int. Bytes 00 00 02 80 give 640.
uint32_t sBig32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// The canvas chunks some editors write: caNv (width, height, x, y) and vpAg
// (width, height, unit), big-endian.
void sReadCanvas(png_structp pPng, png_infop pInfo, PngImage *ptImage) {
  png_unknown_chunkp ptChunks = nullptr;
  // Finds only the chunks sReadInfo asked libpng to keep. Called after png_read_end, so chunks
  // behind the pixel data are included.
  int nChunks = png_get_unknown_chunks(pPng, pInfo, &ptChunks);
  for (int i = 0; i < nChunks; i++) {
    const png_unknown_chunk &t = ptChunks[i];
    std::string sName(reinterpret_cast<const char *>(t.name), 4);
    // caNv wins over vpAg in either order: it overwrites what is there, while vpAg is taken only
    // when no canvas chunk was stored before. Chunks too short for their fields are ignored.
    if (sName == "caNv" && t.size >= 16) {
      ptImage->sCanvasChunk = sName;
      ptImage->nCanvasWidth = sBig32(t.data), ptImage->nCanvasHeight = sBig32(t.data + 4);
      // The position is signed: FF FF FF FC reads as -4.
      ptImage->nCanvasX = (int32_t)sBig32(t.data + 8), ptImage->nCanvasY = (int32_t)sBig32(t.data + 12);
    } else if (sName == "vpAg" && t.size >= 8 && ptImage->sCanvasChunk.empty()) {
      ptImage->sCanvasChunk = sName;
      ptImage->nCanvasWidth = sBig32(t.data), ptImage->nCanvasHeight = sBig32(t.data + 4);
    }
  }
}

// Reads the chunks before the image data, sets up the transformations and
// the oFFs values; the pixels are read by sReadRows once the caller has sized
// its buffer.
bool sReadInfo(png_structp pPng, png_infop pInfo, PngImage *ptImage) {
  // Control comes back here with a nonzero value when libpng fails. sReadRows and sWrite each set
  // their own jump point, since one is valid only while the function that set it is still running.
  if (setjmp(png_jmpbuf(pPng))) return false;
  // Two names of five bytes each, four letters and a zero, as libpng expects. The call below has
  // to precede png_read_info, or chunks met there would already be dropped.
  static const png_byte abCanvas[] = {'c', 'a', 'N', 'v', 0, 'v', 'p', 'A', 'g', 0};
  png_set_keep_unknown_chunks(pPng, PNG_HANDLE_CHUNK_ALWAYS, abCanvas, 2);
  png_read_info(pPng, pInfo);
  png_uint_32 w = 0, h = 0;
  int nDepth = 0, nColorType = 0, nInterlace = 0;
  png_get_IHDR(pPng, pInfo, &w, &h, &nDepth, &nColorType, &nInterlace, nullptr, nullptr);
  ptImage->nWidth = (int)w;
  ptImage->nHeight = (int)h;
  png_int_32 nX = 0, nY = 0;
  int nUnit = 0;
  // An offset given in micrometres is ignored, as it cannot be turned into a sprite position in
  // pixels.
  if (png_get_oFFs(pPng, pInfo, &nX, &nY, &nUnit) && nUnit == PNG_OFFSET_PIXEL) {
    ptImage->bHasOffset = true;
    ptImage->nOffsetX = nX;
    ptImage->nOffsetY = nY;
  }
  // Lets png_read_image run all interlace passes, so the caller's rows end up complete.
  if (nInterlace != PNG_INTERLACE_NONE) png_set_interlace_handling(pPng);
  if (nColorType == PNG_COLOR_TYPE_PALETTE) {
    ptImage->bIndexed = true;
    // Spreads 1, 2 and 4-bit indices to one byte a pixel without scaling them, so they still index
    // the palette.
    if (nDepth < 8) png_set_packing(pPng);
    png_colorp pPalette = nullptr;
    int nEntries = 0;
    png_get_PLTE(pPng, pInfo, &pPalette, &nEntries);
    png_bytep pAlpha = nullptr;
    int nAlpha = 0;
    if (png_get_valid(pPng, pInfo, PNG_INFO_tRNS)) png_get_tRNS(pPng, pInfo, &pAlpha, &nAlpha, nullptr);
    ptImage->bHasTransparency = pAlpha != nullptr;
    // The table has 256 entries whatever the file holds; those past its PLTE stay 0, 0, 0, 0.
    ptImage->abPalette.assign(256 * 4, 0);
    ptImage->nPaletteEntries = nEntries < 256 ? nEntries : 256;
    for (int i = 0; i < nEntries && i < 256; i++) {
      ptImage->abPalette[4 * i + 0] = pPalette[i].red;
      ptImage->abPalette[4 * i + 1] = pPalette[i].green;
      ptImage->abPalette[4 * i + 2] = pPalette[i].blue;
      // tRNS may be shorter than the palette, and entries beyond it are opaque. With 16 colours
      // and one tRNS value, entry 0 takes that value and entries 1 to 15 get 255.
      ptImage->abPalette[4 * i + 3] = (pAlpha && i < nAlpha) ? pAlpha[i] : 255;
    }
  } else {
    ptImage->bIndexed = false;
    // From here every non-indexed layout is brought to 8-bit red, green, blue, alpha: 16-bit
    // samples are cut down, grey is widened, and missing alpha becomes 255.
    if (nDepth == 16) png_set_strip_16(pPng);
    if (nColorType == PNG_COLOR_TYPE_GRAY || nColorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(pPng);
    if (nDepth < 8) png_set_expand_gray_1_2_4_to_8(pPng);
    if (png_get_valid(pPng, pInfo, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(pPng);
    if (!(nColorType & PNG_COLOR_MASK_ALPHA)) png_set_add_alpha(pPng, 0xFF, PNG_FILLER_AFTER);
  }
  // Must follow all the transformation calls, so that png_get_rowbytes reports the size of the
  // converted row.
  png_read_update_info(pPng, pInfo);
  size_t nRow = png_get_rowbytes(pPng, pInfo);
  // PngDecode sizes its buffer by this same formula, so a different row size would make libpng
  // write outside it. A 640-pixel row must be 640 bytes indexed or 2560 in true colour.
  if (nRow != (size_t)w * (ptImage->bIndexed ? 1 : 4)) {
    ErrorState *ptState = static_cast<ErrorState *>(png_get_error_ptr(pPng));
    snprintf(ptState->szMessage, sizeof ptState->szMessage, "unsupported pixel layout");
    return false;
  }
  return true;
}

bool sReadRows(png_structp pPng, png_infop pInfo, png_bytepp ppRows, PngImage *ptImage) {
  if (setjmp(png_jmpbuf(pPng))) return false;
  png_read_image(pPng, ppRows);
  // Reads the chunks after the pixels into pInfo, which sReadCanvas needs. A file cut off there
  // fails as truncated.
  png_read_end(pPng, pInfo);
  sReadCanvas(pPng, pInfo, ptImage);
  return true;
}

bool sWrite(png_structp pPng, png_infop pInfo, const PngImage *ptImage, png_bytepp ppRows, png_colorp pPalette,
            png_bytep pAlpha, int nAlpha, std::vector<uint8_t> *pabOut) {
  if (setjmp(png_jmpbuf(pPng))) return false;
  png_set_write_fn(pPng, pabOut, sWriteMemory, sFlushMemory);
  png_set_IHDR(pPng, pInfo, (png_uint_32)ptImage->nWidth, (png_uint_32)ptImage->nHeight, 8,
               ptImage->bIndexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (ptImage->bIndexed) {
    // Always writes 256 entries, whatever nPaletteEntries says.
    png_set_PLTE(pPng, pInfo, pPalette, 256);
    if (nAlpha) png_set_tRNS(pPng, pInfo, pAlpha, nAlpha, nullptr);
  }
  // The offset has to be set before png_write_info, which writes the chunks that precede the
  // pixels.
  if (ptImage->bHasOffset) png_set_oFFs(pPng, pInfo, ptImage->nOffsetX, ptImage->nOffsetY, PNG_OFFSET_PIXEL);
  png_set_compression_level(pPng, 6);
  png_write_info(pPng, pInfo);
  png_write_image(pPng, ppRows);
  png_write_end(pPng, pInfo);
  return true;
}

}  // namespace

// The two outputs are set only on success. Zero or oversized dimensions are passed on as they
// stand; PngDecode rejects them.
std::string PngPeekSize(const uint8_t *pbData, size_t nBytes, uint32_t *pnWidth, uint32_t *pnHeight) {
  if (nBytes < PNG_SIGNATURE_BYTES || png_sig_cmp(pbData, 0, PNG_SIGNATURE_BYTES) != 0) return "not a PNG file";
  if (nBytes < PNG_IHDR_END)
    return "truncated PNG: the file ends after " + std::to_string(nBytes) + " bytes, inside its image header";
  if (sBig32(pbData + 8) != 13 || memcmp(pbData + 12, "IHDR", 4) != 0) return "damaged PNG: no image header first";
  *pnWidth = sBig32(pbData + 16);
  *pnHeight = sBig32(pbData + 20);
  return "";
}

std::string PngDecode(const uint8_t *pbData, size_t nBytes, PngImage *ptImage, const PngLimits &tLimits) {
  *ptImage = PngImage{};
  uint32_t w = 0, h = 0;
  std::string sError = PngPeekSize(pbData, nBytes, &w, &h);
  if (!sError.empty()) return sError;
  // A caller's limits can only tighten the tool's own, never raise them.
  uint32_t nMaxW = std::min<uint32_t>(tLimits.nMaxWidth, PNG_MAX_SIDE);
  uint32_t nMaxH = std::min<uint32_t>(tLimits.nMaxHeight, PNG_MAX_SIDE);
  uint64_t qwMax = std::min<uint64_t>(tLimits.qwMaxPixels, PNG_MAX_PIXELS);
  if (w == 0 || h == 0) return "damaged PNG: an image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels";
  // The sides alone are not enough: 16384x16384 is four times PNG_MAX_PIXELS, while 8192x8192
  // meets it exactly. The product is taken in 64 bits.
  if (w > nMaxW || h > nMaxH || (uint64_t)w * h > qwMax) {
    char sz[256];
    snprintf(sz, sizeof sz, "the image is %ux%u pixels, more than %s may have (at most %ux%u, %llu pixels)", w, h,
             tLimits.pszWhat, nMaxW, nMaxH, (unsigned long long)qwMax);
    return sz;
  }
  ErrorState tState{};
  // Reading starts behind the signature PngPeekSize has checked; png_set_sig_bytes below tells
  // libpng so. The two must agree.
  MemoryReader tReader{pbData, nBytes, PNG_SIGNATURE_BYTES};
  png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &tState, sPngError, sPngWarning);
  png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
  if (!pInfo) {
    png_destroy_read_struct(&pPng, nullptr, nullptr);
    return "out of memory";
  }
  png_set_read_fn(pPng, &tReader, sReadMemory);
  png_set_sig_bytes(pPng, (int)PNG_SIGNATURE_BYTES);
  png_set_user_limits(pPng, nMaxW, nMaxH);
  if (!sReadInfo(pPng, pInfo, ptImage)) {
    sError = tState.szMessage[0] ? tState.szMessage : "damaged PNG file";
  } else {
    size_t nRow = (size_t)ptImage->nWidth * (ptImage->bIndexed ? 1 : 4);
    ptImage->abPixels.assign(nRow * (size_t)ptImage->nHeight, 0);
    // The vectors live here, not in sReadRows, because a longjmp out of libpng would skip their
    // destructors.
    std::vector<png_bytep> apRows((size_t)ptImage->nHeight);
    for (int y = 0; y < ptImage->nHeight; y++) apRows[(size_t)y] = ptImage->abPixels.data() + nRow * (size_t)y;
    if (!sReadRows(pPng, pInfo, apRows.data(), ptImage))
      sError = tState.szMessage[0] ? tState.szMessage : "damaged PNG file";
  }
  png_destroy_read_struct(&pPng, &pInfo, nullptr);
  // The caller gets either a whole image or an empty one, never partly decoded rows.
  if (!sError.empty()) *ptImage = PngImage{};
  return sError;
}

// Errors from reading the file and from decoding come back unchanged, and ptImage is left empty in
// both cases.
std::string PngRead(const std::string &sPath, PngImage *ptImage, const PngLimits &tLimits) {
  *ptImage = PngImage{};
  std::vector<uint8_t> abData;
  std::string sError = FileReadInput(sPath, &abData, PNG_MAX_FILE_BYTES);
  if (!sError.empty()) return sError;
  return PngDecode(abData.data(), abData.size(), ptImage, tLimits);
}

// pabOut is emptied first and again on failure, so it holds a complete PNG or nothing.
std::string PngEncode(const PngImage &tImage, std::vector<uint8_t> *pabOut) {
  pabOut->clear();
  if (tImage.nWidth <= 0 || tImage.nHeight <= 0 || tImage.nWidth > PNG_MAX_SIDE || tImage.nHeight > PNG_MAX_SIDE)
    return "image size out of range";
  size_t nRow = (size_t)tImage.nWidth * (tImage.bIndexed ? 1 : 4);
  if (tImage.abPixels.size() < nRow * (size_t)tImage.nHeight) return "image buffer too small";
  png_color atPalette[256] = {};
  png_byte abAlpha[256] = {};
  int nAlpha = 0;
  if (tImage.bIndexed) {
    // A palette shorter than 256 entries is accepted: the missing ones are written black, and an
    // incomplete last entry is skipped.
    for (int i = 0; i < 256 && (size_t)(4 * i + 3) < tImage.abPalette.size(); i++) {
      atPalette[i] = {tImage.abPalette[4 * i], tImage.abPalette[4 * i + 1], tImage.abPalette[4 * i + 2]};
      abAlpha[i] = tImage.abPalette[4 * i + 3];
      // tRNS is written up to the last entry that is not opaque. If only entries 0 and 5 are,
      // nAlpha is 6; if every entry is opaque it stays 0 and sWrite leaves the chunk out.
      if (abAlpha[i] != 255) nAlpha = i + 1;
    }
  }
  std::vector<png_bytep> apRows((size_t)tImage.nHeight);
  for (int y = 0; y < tImage.nHeight; y++)
    apRows[(size_t)y] = const_cast<png_bytep>(tImage.abPixels.data() + nRow * (size_t)y);
  ErrorState tState{};
  png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &tState, sPngError, sPngWarning);
  png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
  std::string sError;
  if (!pInfo) {
    sError = "out of memory";
  } else if (!sWrite(pPng, pInfo, &tImage, apRows.data(), atPalette, abAlpha, nAlpha, pabOut)) {
    sError = tState.szMessage[0] ? tState.szMessage : "cannot write PNG";
  }
  png_destroy_write_struct(&pPng, &pInfo);
  if (!sError.empty()) pabOut->clear();
  return sError;
}

// The whole PNG is built in memory first, so a failed encode never reaches the output path.
std::string PngWrite(const std::string &sPath, const PngImage &tImage) {
  std::vector<uint8_t> abData;
  std::string sError = PngEncode(tImage, &abData);
  if (!sError.empty()) return sError;
  return FileWriteOutput(sPath, abData.data(), abData.size());
}
