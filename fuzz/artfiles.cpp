// libFuzzer target: the tool's readers of artists' files. The input is taken
// as a PNG (its size checked on the image header against a cel's limits, then
// decoded with its position and canvas chunks) and, when it looks like JSON,
// as a frame table whose frames are then cut out of a sheet. A damaged file
// must come back as a message or a ToolError, never a crash, and the memory
// stays within what the limits allow.
#include <cstdlib>
#include <string>
#include <vector>

#include "PngFile.h"
#include "SpriteSheet.h"
#include "Tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t nSize) {
  PngImage tImage;
  std::string sError = PngDecode(pbData, nSize, &tImage, PngLimits{"a cel", 1024, 1024});
  if (sError.empty() &&
      tImage.abPixels.size() != (size_t)tImage.nWidth * (size_t)tImage.nHeight * (tImage.bIndexed ? 1 : 4))
    abort();
  std::vector<uint8_t> abData(pbData, pbData + nSize);
  if (!SheetIsFrameTable(abData)) return 0;
  try {
    std::string sImage;
    uint32_t nMetaW = 0, nMetaH = 0;
    std::vector<SheetFrame> atFrames = SheetReadFrameTable("f.json", abData, &sImage, &nMetaW, &nMetaH);
    PngImage tSheet;
    tSheet.nWidth = tSheet.nHeight = 256;
    tSheet.bIndexed = true;
    tSheet.abPixels.assign(256 * 256, 1);
    SheetCheckFrames(atFrames, sImage, tSheet.nWidth, tSheet.nHeight);
    for (const SheetFrame &t : atFrames) SheetFrameImage(tSheet, t);
  } catch (const ToolError &) {
  }
  return 0;
}
