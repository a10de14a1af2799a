// kocmp build, compress, decompress: making sprite files.
#include <cstring>
#include <memory>

#include "CelCheck.h"
#include "Commands.h"
#include "PalFile.h"
#include "PngFile.h"
#include "Quantize.h"
#include "Sprite.h"
#include "SpriteBuild.h"
#include "SpriteWrite.h"
#include "Tool.h"

// Turns images into cel files and converts cel files to and from the compressed form. Each command
// checks its options first, then loads its input, and opens the output last, so a refused input
// leaves no new file behind. CmdBuild collects one SpriteFrame per image and has them joined into
// a CELFILE; CmdCompress and CmdDecompress start from SpriteLoad and differ in the kind of input
// they accept and the writer they call. The code after a Fail call relies on it not returning.
const char gszBuildHelp[] =
    "usage: kocmp build PNG... --directions N -o OUT.kc6 [options]\n"
    "\n"
    "Makes a cel file from one image per cel, given direction by direction in\n"
    "circular order (all frames of direction 0, then direction 1, ...); the\n"
    "number of images must be a multiple of N (1, 2, 4, 8, 16 or 32).\n"
    "8-bit indexed PNGs are taken as they are (index 0 transparent); true-colour\n"
    "PNGs are quantized to --palette with the library's quantizer (alpha 0\n"
    "becomes the transparent index 0, other pixels the closest of entries 1-255).\n"
    "\n"
    "Where each cel goes relative to the sprite's origin:\n"
    "  --origin X,Y      the origin's pixel in every image (overrides oFFs)\n"
    "  PNG oFFs chunk    otherwise: the image's top-left pixel relative to the\n"
    "                    origin (what `kocmp render --direction --frame` writes)\n"
    "  neither           the origin is the middle of the bottom row\n"
    "\n"
    "  --directions N    directions of the sprite (default 1)\n"
    "  --palette PAL     for true-colour images: raw, PCX or palette record\n"
    "  --trim            cut fully transparent rows and columns off each image\n"
    "  -o OUT.kc6        the cel file\n";

// The rule that --lossy and --palette go together is enforced in CmdCompress; change both
// together.
const char gszCompressHelp[] =
    "usage: kocmp compress IN.kc6 -o OUT.kcc [--lossy --palette PAL]\n"
    "\n"
    "Writes the cels of an 8-bit cel file as a compressed sprite, which decodes\n"
    "back to exactly the same cels. The format keeps at most 4 colours,\n"
    "transparency included, in each block of at most 5 x 5 pixels on a 4-pixel\n"
    "grid; art with more is refused unless --lossy is given.\n"
    "\n"
    "  --lossy           cut each block of more than 4 colours down to the 4 of\n"
    "                    its colours (3 beside transparency) closest to the rest\n"
    "                    in --palette, the others becoming the closest kept one;\n"
    "                    transparency stays as it is\n"
    "  --palette PAL     the cels' palette (raw, PCX or palette record), for --lossy\n"
    "  -o OUT.kcc        the compressed sprite\n";

const char gszDecompressHelp[] =
    "usage: kocmp decompress IN.kcc -o OUT.kc6\n"
    "\n"
    "Decodes a compressed sprite and writes its cels as a stored cel file.\n";


// Images keep their command line order, which is what assigns them to directions: 16 images with
// --directions 8 make 2 cels each, the first two for direction 0.
int CmdBuild(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, {"directions", "o", "palette", "origin"}, {"trim"});
  if (tArgs.asPositional.empty()) Fail("no image given (see --help)");
  if (!tArgs.Has("o")) Fail("-o OUT.kc6 is needed");
  DWORD dwDirections = (DWORD)tArgs.GetInt("directions", 1, 1, 32);
  // GetInt bounds the value to 1 to 32, and this leaves 1, 2, 4, 8, 16 and 32. For 12, 12 & 11 is
  // 8, so it is refused.
  if (dwDirections & (dwDirections - 1)) Fail("--directions: %u is not a power of two", dwDirections);
  size_t nImages = tArgs.asPositional.size();
  if (nImages % dwDirections) Fail("%zu images are not a multiple of %u directions", nImages, dwDirections);
  bool bQuantizer = false;
  if (tArgs.Has("palette")) {
    // Set up once before the loop; bQuantizer then tells ImageIndices whether a palette was given.
    QuantizerInit(PaletteLoad(tArgs.Get("palette")));
    bQuantizer = true;
  }
  bool bOrigin = tArgs.Has("origin");
  long nOriginX = 0, nOriginY = 0;
  if (bOrigin) ParsePair(tArgs.Get("origin"), "--origin", &nOriginX, &nOriginY);

  std::vector<SpriteFrame> atFrames;
  Progress tProgress("build", nImages);
  for (const std::string &sPath : tArgs.asPositional) {
    tProgress.Step(sPath);
    PngImage tImage;
    // The side limit is the one CelCheckStored applies, so an image accepted here does not give a
    // cel too large for that check.
    std::string sError = PngRead(sPath, &tImage, PngLimits{"a cel", CELCHECK_MAX_SIDE, CELCHECK_MAX_SIDE});
    if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
    SpriteFrame t;
    t.sName = sPath;
    t.nWidth = tImage.nWidth, t.nHeight = tImage.nHeight;
    t.abPixels = ImageIndices(tImage, bQuantizer, sPath);
    // Sets the offsets from the first source that applies: --origin, the PNG's own offset, then
    // the default. In each case nOffsetY is that of the bottom row, not the top.
    if (bOrigin) {
      // Widened before the minus, since negating the lowest value of a 32-bit long would overflow.
      t.nOffsetX = SpriteOffset(-(int64_t)nOriginX, sPath);
      // Distance from the origin down to the bottom row: height 50 with the origin at row 45 gives
      // 50 - 1 - 45 = 4.
      t.nOffsetY = SpriteOffset((int64_t)tImage.nHeight - 1 - nOriginY, sPath);
    } else if (tImage.bHasOffset) {
      t.nOffsetX = SpriteOffset(tImage.nOffsetX, sPath);
      // The PNG offset names the top row, so height - 1 is added to reach the bottom one: -45 with
      // height 50 gives 4, the same as --origin with row 45.
      t.nOffsetY = SpriteOffset((int64_t)tImage.nOffsetY + tImage.nHeight - 1, sPath);
    } else {
      // Integer division rounds down, so a width of 25 gives -12. Offset 0 puts the bottom row on
      // the origin.
      t.nOffsetX = -(tImage.nWidth / 2);
      t.nOffsetY = 0;
    }
    // Comes after the offsets, which are worked out from the untrimmed height and width.
    if (tArgs.Has("trim")) SpriteFrameTrim(&t);
    atFrames.push_back(std::move(t));
  }

  // The built file belongs to this function until SpriteFreeBuilt, so it is written first; the
  // size is kept for the message.
  CELFILE *pBuilt = SpriteBuildCelFile(atFrames, dwDirections);
  DWORD dwSize = SpriteWriteStored(tArgs.Get("o"), pBuilt);
  SpriteFreeBuilt(pBuilt);
  printf("%s: %u directions x %zu cels, %u bytes\n", tArgs.Get("o").c_str(), dwDirections, nImages / dwDirections, dwSize);
  return 0;
}

// The two options are refused unless given together, so a palette that would have no effect is
// reported rather than ignored.
int CmdCompress(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, {"o", "palette"}, {"lossy"});
  if (tArgs.asPositional.size() != 1) Fail("one input file is needed (see --help)");
  if (!tArgs.Has("o")) Fail("-o OUT.kcc is needed");
  const bool bLossy = tArgs.Has("lossy");
  if (bLossy && !tArgs.Has("palette")) Fail("--lossy needs --palette PAL");
  if (!bLossy && tArgs.Has("palette")) Fail("--palette is used only with --lossy");
  std::vector<BYTE> abPaletteRGB;
  if (bLossy) {
    const PaletteFile tPalette = PaletteLoad(tArgs.Get("palette"));
    // Palette entries are 4 bytes apart and the first 3 of each are kept, packing 256 entries into
    // 768 bytes. Entry 2 moves from bytes 8-10 to bytes 6-8.
    for (int i = 0; i < 256; i++) abPaletteRGB.insert(abPaletteRGB.end(), tPalette.abEntries + 4 * i, tPalette.abEntries + 4 * i + 3);
  }
  const std::string &sPath = tArgs.asPositional[0];
  LoadedSprite tSprite;
  SpriteLoad(sPath, &tSprite);
  // SpriteLoad accepts both kinds of file, so the kind has to be tested here; CmdDecompress makes
  // the opposite test.
  if (tSprite.eKind == FILEKIND_KCC) Fail("%s: already a compressed sprite", sPath.c_str());
  if (tSprite.tSummary.dwFlags & CELFILE_24BIT) Fail("%s: 24-bit cel files cannot be compressed", sPath.c_str());
  // A null palette stands for exact mode. abPaletteRGB has to stay alive during the call, as just
  // a pointer to it is passed.
  SpriteWriteCompressed(tArgs.Get("o"), tSprite.pFile, bLossy ? abPaletteRGB.data() : nullptr);
  printf("%s -> %s\n", sPath.c_str(), tArgs.Get("o").c_str());
  return 0;
}

// SpriteLoad already yields the cels as a CELFILE, so decompressing comes down to storing pFile
// with the same writer that CmdBuild uses.
int CmdDecompress(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, {"o"}, {});
  if (tArgs.asPositional.size() != 1) Fail("one input file is needed (see --help)");
  if (!tArgs.Has("o")) Fail("-o OUT.kc6 is needed");
  const std::string &sPath = tArgs.asPositional[0];
  LoadedSprite tSprite;
  SpriteLoad(sPath, &tSprite);
  if (tSprite.eKind != FILEKIND_KCC) Fail("%s: not a compressed sprite", sPath.c_str());
  DWORD dwSize = SpriteWriteStored(tArgs.Get("o"), tSprite.pFile);
  printf("%s -> %s (%u bytes)\n", sPath.c_str(), tArgs.Get("o").c_str(), dwSize);
  return 0;
}
