// Animated GIF writing with giflib, into memory.
#include "GifFile.h"

#include <gif_lib.h>

namespace {

// Encodes indexed frames as an animated GIF in memory. The output vector is handed to giflib as
// user data, and giflib calls sWrite to append each piece to it. GifEncode checks the sizes, then
// writes the screen, the loop extension and the frames in stream order. After the first failure
// bOk skips the remaining writes, while the clean-up still runs and the output is emptied.
int sWrite(GifFileType *ptGif, const GifByteType *pbData, int nBytes) {
  auto *pabOut = static_cast<std::vector<uint8_t> *>(ptGif->UserData);
  pabOut->insert(pabOut->end(), pbData, pbData + nBytes);
  return nBytes;
}

std::string sError(int nError) {
  const char *psz = GifErrorString(nError);
  return std::string("cannot write the GIF: ") + (psz ? psz : "unknown error");
}

}  // namespace

std::string GifEncode(const GifFrames &tFrames, std::vector<uint8_t> *pabOut) {
  pabOut->clear();
  if (tFrames.nWidth <= 0 || tFrames.nHeight <= 0 || tFrames.nWidth > 65535 || tFrames.nHeight > 65535)
    return "a GIF of that size cannot be written";
  const size_t nPixels = (size_t)tFrames.nWidth * (size_t)tFrames.nHeight;
  // Checked for each frame before anything is written, since the rows are later read by offset: a
  // 3 x 2 frame must hold 6 indices.
  for (const auto &ab : tFrames.aabFrames)
    if (ab.size() != nPixels) return "frame buffer size";
  int nError = 0;
  GifFileType *ptGif = EGifOpen(pabOut, sWrite, &nError);
  if (!ptGif) return sError(nError);
  GifColorType atColours[256];
  for (int i = 0; i < 256; i++)
    atColours[i] = {tFrames.abRgb[3 * i], tFrames.abRgb[3 * i + 1], tFrames.abRgb[3 * i + 2]};
  ColorMapObject *ptMap = GifMakeMapObject(256, atColours);
  bool bOk = ptMap != nullptr;
  // Selects GIF89a, the version that defines the extension blocks used below.
  EGifSetGifVersion(ptGif, true);
  bOk = bOk && EGifPutScreenDesc(ptGif, tFrames.nWidth, tFrames.nHeight, 8, 0, ptMap) == GIF_OK;
  // Loop forever: the application extension "NETSCAPE2.0", sub-block 1, count 0.
  static const GifByteType abLoop[3] = {1, 0, 0};
  bOk = bOk && EGifPutExtensionLeader(ptGif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
        EGifPutExtensionBlock(ptGif, 11, "NETSCAPE2.0") == GIF_OK && EGifPutExtensionBlock(ptGif, 3, abLoop) == GIF_OK &&
        EGifPutExtensionTrailer(ptGif) == GIF_OK;
  for (size_t f = 0; bOk && f < tFrames.aabFrames.size(); f++) {
    GraphicsControlBlock tControl{};
    // Clears the frame before the next is drawn; otherwise its pixels would show through the next
    // frame's transparent ones.
    tControl.DisposalMode = DISPOSE_BACKGROUND;
    tControl.UserInputFlag = false;
    tControl.DelayTime = tFrames.nDelayCs;
    tControl.TransparentColor = 0;
    GifByteType abControl[4];
    EGifGCBToExtension(&tControl, abControl);
    bOk = EGifPutExtension(ptGif, GRAPHICS_EXT_FUNC_CODE, 4, abControl) == GIF_OK &&
          EGifPutImageDesc(ptGif, 0, 0, tFrames.nWidth, tFrames.nHeight, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> abLine((size_t)tFrames.nWidth);
    for (int y = 0; bOk && y < tFrames.nHeight; y++) {
      const uint8_t *pbRow = tFrames.aabFrames[f].data() + (size_t)y * (size_t)tFrames.nWidth;
      // EGifPutLine takes a pointer to writable pixels, so it gets a copy of the const row.
      abLine.assign(pbRow, pbRow + tFrames.nWidth);
      bOk = EGifPutLine(ptGif, abLine.data(), tFrames.nWidth) == GIF_OK;
    }
  }
  // The error is read before EGifCloseFile, which frees ptGif.
  std::string s = bOk ? "" : sError(ptGif->Error);
  if (ptMap) GifFreeMapObject(ptMap);
  // Closing writes the end of the file, so it can fail too; an earlier error keeps its message.
  if (EGifCloseFile(ptGif, &nError) != GIF_OK && s.empty()) s = sError(nError);
  if (!s.empty()) pabOut->clear();
  return s;
}
