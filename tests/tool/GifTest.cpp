// kocmp render --animate: an animated GIF whose pictures decode (giflib) to
// the sprite's cels, directions side by side.
#include <gif_lib.h>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

// Renders a small sprite to an animated GIF and decodes it with giflib, so the output is judged by
// a separate reader. sPixel is both the source of the sheet and the expected result: the test
// builds the sprite from it, then works out each frame from the same formula. sDecode copies what
// giflib read into a Decoded, which the test compares field by field. Option combinations that do
// not fit a GIF, or a PNG, must be refused.
class GifTest : public ToolTestBase {};

// Cells of 4 x 5 in a sheet of 3 frames by 2 directions; cell (f, d) holds
// 1 + 60 d + 20 f + (x + y) mod 2, with its top-left pixel transparent: three
// colours, so that the compressed format keeps them.
uint8_t sPixel(int f, int d, int x, int y) { return x == 0 && y == 0 ? 0 : (uint8_t)(1 + 60 * d + 20 * f + (x + y) % 2); }

// aabFrames holds one colour index per pixel, row by row, and atControl has the entry for the same
// frame at the same position. abRgb is flat, three bytes per colour.
struct Decoded {
  int nWidth = 0, nHeight = 0;
  std::vector<std::vector<uint8_t>> aabFrames;
  std::vector<GraphicsControlBlock> atControl;
  std::vector<uint8_t> abRgb;
  bool bLoops = false;
};

// ASSERT macros need a function returning void, so failures are recorded with EXPECT. If the file
// does not open, an empty Decoded goes back and the caller stops at its width check.
Decoded sDecode(const std::string &sPath) {
  Decoded t;
  int nError = 0;
  GifFileType *ptGif = DGifOpenFileName(sPath.c_str(), &nError);
  EXPECT_TRUE(ptGif) << GifErrorString(nError);
  if (!ptGif) return t;
  EXPECT_EQ(DGifSlurp(ptGif), GIF_OK);
  t.nWidth = ptGif->SWidth, t.nHeight = ptGif->SHeight;
  if (ptGif->SColorMap)
    for (int i = 0; i < ptGif->SColorMap->ColorCount; i++)
      for (uint8_t b : {ptGif->SColorMap->Colors[i].Red, ptGif->SColorMap->Colors[i].Green, ptGif->SColorMap->Colors[i].Blue})
        t.abRgb.push_back(b);
  for (int i = 0; i < ptGif->ImageCount; i++) {
    const SavedImage &s = ptGif->SavedImages[i];
    // Every picture must fill the whole screen, with no partial updates; the copy below takes its
    // size from the screen.
    EXPECT_EQ(s.ImageDesc.Left, 0);
    EXPECT_EQ(s.ImageDesc.Top, 0);
    EXPECT_EQ(s.ImageDesc.Width, t.nWidth);
    EXPECT_EQ(s.ImageDesc.Height, t.nHeight);
    t.aabFrames.emplace_back(s.RasterBits, s.RasterBits + (size_t)t.nWidth * (size_t)t.nHeight);
    GraphicsControlBlock g{};
    // This fails for a picture without a graphics control block, so each frame must carry its own.
    EXPECT_EQ(DGifSavedExtensionToGCB(ptGif, i, &g), GIF_OK);
    t.atControl.push_back(g);
    for (int k = 0; k < s.ExtensionBlockCount; k++)
      if (s.ExtensionBlocks[k].Function == APPLICATION_EXT_FUNC_CODE && s.ExtensionBlocks[k].ByteCount == 11 &&
          memcmp(s.ExtensionBlocks[k].Bytes, "NETSCAPE2.0", 11) == 0)
        t.bLoops = true;
  }
  DGifCloseFile(ptGif, &nError);
  return t;
}

TEST_F(GifTest, AnimatedPreviewFramesAreTheCels) {
  WriteIndexed("sheet.png", 12, 10, SheetOfCells(3, 2, 4, 5, sPixel));
  ASSERT_EQ(Tool(Format("build %s --grid 3x2 --directions 2 -o %s", Path("sheet.png").c_str(), Path("s.kc6").c_str())).nStatus, 0);
  ASSERT_EQ(Tool("compress " + Path("s.kc6") + " -o " + Path("s.kcc")).nStatus, 0);
  struct Case {
    const char *pszFile, *pszOptions;
    int nFirstDirection, nDirections, nDelayCs;
  };
  // GIF delays are in hundredths of a second: 100 / 20 gives 5, and 100 / 3 is cut to 33.
  const Case atCases[] = {
      {"s.kc6", "", 0, 2, 10},          // default 10 a second
      {"s.kcc", "--fps 20", 0, 2, 5},
      {"s.kc6", "--direction 1 --fps 3", 1, 1, 33},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(Format("%s %s", c.pszFile, c.pszOptions));
    ToolRun t = Tool(Format("render %s --animate %s --palette %s -o %s", Path(c.pszFile).c_str(), c.pszOptions,
                            Path("p.pal").c_str(), Path("a.gif").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    Decoded g = sDecode(Path("a.gif"));
    ASSERT_EQ(g.nWidth, 4 * c.nDirections);
    ASSERT_EQ(g.nHeight, 5);
    ASSERT_EQ(g.aabFrames.size(), 3u);
    EXPECT_TRUE(g.bLoops);
    ASSERT_EQ(g.abRgb.size(), 768u);
    // Index 0 is the transparent one, so its colour is left out. The file has 3 bytes per colour
    // and abRgba 4, hence the two strides.
    for (int i = 1; i < 256; i++)
      for (int k = 0; k < 3; k++) EXPECT_EQ(g.abRgb[(size_t)(3 * i + k)], abRgba[4 * i + k]) << i;
    for (int f = 0; f < 3; f++) {
      EXPECT_EQ(g.atControl[(size_t)f].TransparentColor, 0);
      EXPECT_EQ(g.atControl[(size_t)f].DelayTime, c.nDelayCs);
      // Clearing each frame before the next keeps old pixels from showing through the transparent
      // ones.
      EXPECT_EQ(g.atControl[(size_t)f].DisposalMode, DISPOSE_BACKGROUND);
      // Each row runs through all directions before the next row starts: for frame 0 of both
      // directions, row 0 is 0, 2, 1, 2, then 0, 62, 61, 62.
      std::vector<uint8_t> abExpected;
      for (int y = 0; y < 5; y++)
        for (int k = 0; k < c.nDirections; k++)
          for (int x = 0; x < 4; x++) abExpected.push_back(sPixel(f, c.nFirstDirection + k, x, y));
      EXPECT_EQ(g.aabFrames[(size_t)f], abExpected) << "frame " << f;
    }
  }
  // A .gif is animated, --animate or not; --fps is for a GIF only.
  for (const char *psz : {"--animate --frame 1", "--animate --indexed", "--frame 1", "--columns 4"}) {
    ToolRun t = Tool(Format("render %s %s --palette %s -o %s", Path("s.kc6").c_str(), psz, Path("p.pal").c_str(),
                            Path("x.gif").c_str()));
    EXPECT_NE(t.nStatus, 0) << psz;
    EXPECT_NE(t.sErr.find("--"), std::string::npos) << t.sErr;
  }
  ToolRun t = Tool(Format("render %s --fps 10 --palette %s -o %s", Path("s.kc6").c_str(), Path("p.pal").c_str(),
                          Path("x.png").c_str()));
  EXPECT_EQ(t.nStatus, 2);
  EXPECT_NE(t.sErr.find("--fps is for --animate"), std::string::npos) << t.sErr;
}

}  // namespace
