// kocmp tiles build: a tile project from wall and floor images.
#include <cstring>
#include <map>
#include <tuple>

#include "AlphaArgs.h"
#include "Commands.h"
#include "PngFile.h"
#include "Quantize.h"
#include "SpriteAlpha.h"
#include "SpriteSheet.h"
#include "TileBuild.h"
#include "TileCheck.h"
#include "Tool.h"

namespace {

// Turns KIND:KEY:IMAGE arguments, from the command line and an optional list file, into one 8-bit
// tile project. CmdTiles settles the palette and a marker colour for transparency, then takes each
// image through one path: decode, alpha to RGBA, floor box if given, fit, and 24-bit data in which
// the marker stands for transparent pixels. Cutting and fitting come before that last step because
// afterwards transparency is carried by colour alone. The quantizer is set up and shown the pixels
// only after the last image, and the project is built in memory before anything is written.
constexpr Option OPT_PALETTE{"palette", "PAL", "any palette kocmp palette reads (a 768-byte raw file is blue, green, red)"};
constexpr Option OPT_O{"o", "OUT.kt", "the tile project (DIR/: the first image's name with .kt in it; missing folders "
                                      "are made)"};
constexpr Option OPT_LIST{"list", "FILE", "more TILE arguments, one a line (# comments)"};
constexpr Option OPT_FIT{"fit", "pad|scale",
                         "bring images of another size to a floor's 160 x 80 or to a wall's multiples of 32: pad with "
                         "transparency (floors centred, walls centred and grown upward) or scale to the nearest "
                         "pixel; what was done is reported. Without it such images are refused."};
constexpr Option OPT_FLOOR_BOX{"floor-box", "X,Y,W,H",
                               "where a floor's diamonds lie in a larger image: the box is cut out (what lies "
                               "outside it is left out and counted) before the floor's size is judged or fitted, "
                               "e.g. 0,6,128,64 with --fit scale for a 128 x 70 tile whose diamond spans rows 6 to "
                               "69"};
constexpr Option OPT_TRANSPARENT{"transparent", "RRGGBB",
                                 "colour standing for transparency in the 24-bit data (default: ff00ff or the next "
                                 "colour no palette entry holds, which stands for nothing else); given, an opaque "
                                 "pixel of exactly this colour is transparent too, as with --key-colour"};
constexpr Option OPT_LIGHT{"light", "N", "tile light of every tile (default 0)"};
constexpr Option OPT_FLAGS{"flags", "N", "tile flags of every tile (default 0)"};
constexpr Option OPT_ROOF{"roof", "N", "roof height of every tile (default 0)"};

const HelpRow sgatRows[] = {
    "usage: kocmp tiles build --palette PAL -o OUT.kt [options] TILE...\n"
    "\n"
    "Makes an 8-bit tile project. Each TILE is KIND:TYPE,STYLE,SEQUENCE[,RARITY]:IMAGE\n"
    "  floor:...:IMAGE   a 160-pixel-wide floor image (at least 79 rows): its 25\n"
    "                    diamonds of 32 x 15 in the 5 x 5 grid, diamond i at\n"
    "                    x = 64 + 16 (i mod 5 - i div 5), y = 8 (i mod 5 + i div 5);\n"
    "                    pixels outside the diamonds are left out (and counted)\n"
    "  wall:...:IMAGE    a wall image whose sides are multiples of 32, cut into\n"
    "                    32 x 32 blocks; a block's y in the tile is measured upward\n"
    "                    from the image's bottom edge to the block's top\n"
    "TYPE, STYLE and SEQUENCE are the key the game finds tiles by: it asks for all\n"
    "tiles whose three numbers match. TYPE is the kind of tile (which floor or wall\n"
    "piece), STYLE the look of that kind (one set per area, say), SEQUENCE the\n"
    "tile's number within its type and style. Tiles given the same key are\n"
    "alternatives the game chooses among, for instance by RARITY (default 1; the\n"
    "library stores it and does not choose by it). A repeated key, a negative\n"
    "number and a rarity below 1 are warned about.\n"
    "IMAGE is a PNG, or a JSON frame table (as for kocmp build): then every frame,\n"
    "in table order and at its untrimmed size, is a tile of the KIND, TYPE and\n"
    "STYLE given, with sequences SEQUENCE, SEQUENCE + 1, ...\n"
    "Wholly transparent diamonds and blocks are left out. Transparency is the\n"
    "rule of kocmp build (see its --help): an indexed PNG's tRNS alpha, or\n"
    "without tRNS index 0 transparent; the key colour; partly transparent\n"
    "pixels decided at the threshold, and how many were decided is reported.\n"
    "Colours are quantized to PAL with the library's quantizer.\n",
    gaptAlphaOptions,
    "\n",
    OPT_PALETTE,
    OPT_RGB,
    OPT_O,
    OPT_LIST,
    OPT_FIT,
    OPT_FLOOR_BOX,
    OPT_TRANSPARENT,
    OPT_LIGHT,
    OPT_FLAGS,
    OPT_ROOF,
};

}  // namespace

const OptionTable gtTilesOptions{sgatRows, 23};

namespace {

// Only the right and bottom edges need a test, since option parsing keeps X and Y at 0 or more and
// W and H at 1 or more. A box ending exactly on the edge passes: 0,6,128,64 in a 128x70 image
// gives 6 + 64 = 70.
void sCheckFloorBox(const long anBox[4], int w, int h, const std::string &sName) {
  if (anBox[0] + anBox[2] > w || anBox[1] + anBox[3] > h)
    Fail("%s: the floor box %ld,%ld %ldx%ld does not lie inside its %dx%d pixels", sName.c_str(), anBox[0], anBox[1],
         anBox[2], anBox[3], w, h);
}

// Cuts an RGBA image down to the box; the opaque pixels left out.
uint64_t sCutBox(PngImage *ptImage, const long anBox[4]) {
  const int x0 = (int)anBox[0], y0 = (int)anBox[1], w = (int)anBox[2], h = (int)anBox[3];
  std::vector<BYTE> ab;
  uint64_t nLeft = 0;
  for (int y = 0; y < ptImage->nHeight; y++)
    for (int x = 0; x < ptImage->nWidth; x++) {
      const BYTE *p = &ptImage->abPixels[4 * ((size_t)y * (size_t)ptImage->nWidth + (size_t)x)];
      // The scan appends kept pixels row by row, so a box inside the image yields exactly w x h of
      // them. A box past the edge would yield fewer than the size set below claims, which is why
      // sCheckFloorBox has to run first.
      if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) ab.insert(ab.end(), p, p + 4);
      else nLeft += p[3] != 0;
    }
  // Pixels and size are replaced only after the scan, which still reads the old buffer by the old
  // width.
  ptImage->abPixels = std::move(ab);
  ptImage->nWidth = w, ptImage->nHeight = h;
  return nLeft;
}

}  // namespace

int CmdTiles(int argc, char **argv) {
  if (argc < 1 || strcmp(argv[0], "build") != 0) FailUsage("usage: kocmp tiles build ... (see kocmp tiles --help)");
  Args tArgs = ParseArgs(argc - 1, argv + 1, gtTilesOptions);
  if (!tArgs.Has(OPT_PALETTE)) FailUsage("--palette is needed");
  if (!tArgs.Has(OPT_O)) FailUsage("-o OUT.kt is needed");
  // The result is not used: the call is there to check the output name before any image is read.
  OutputKind(tArgs.Get(OPT_O), {".kt"}, "tiles build");
  // Order matters here: arguments come before list lines, tiles are built in this order, and the
  // first entry supplies the default output name.
  std::vector<std::string> asEntries = tArgs.asPositional;
  if (tArgs.Has(OPT_LIST)) {
    std::vector<BYTE> abList = ReadWholeFile(tArgs.Get(OPT_LIST));
    std::string sLine;
    // The loop runs one step past the end and feeds a final newline, so a last line without one is
    // still taken. CR and LF each end a line; the empty line that CRLF produces is dropped below.
    for (size_t i = 0; i <= abList.size(); i++) {
      char c = i < abList.size() ? (char)abList[i] : '\n';
      if (c != '\n' && c != '\r') {
        sLine += c;
        continue;
      }
      size_t a = sLine.find_first_not_of(" \t"), b = sLine.find_last_not_of(" \t");
      // A blank line gives npos and is skipped before sLine[a] is read. A # counts as a comment
      // only as the first non-blank character, so an image name may contain one.
      if (a != std::string::npos && sLine[a] != '#') asEntries.push_back(sLine.substr(a, b - a + 1));
      sLine.clear();
    }
  }
  if (asEntries.empty()) FailUsage("no tile given (see --help)");
  TileBuildOptions tOptions;
  // The 24-bit data marks transparency by a colour: by default one that no
  // entry 1-255 of the palette holds, so that it stands for nothing else;
  // an opaque pixel of that very colour is given its nearest entry's colour
  // (which the quantizer would give it anyway).
  const PaletteFile tPalette = PaletteLoad(tArgs.Get(OPT_PALETTE));
  tOptions.dwTransparent = 0xFF00FF;
  {
    // Entry 0 is left out of the search. The 255 entries compared cannot cover all 24-bit colours,
    // so the search below must end; if ff00ff is taken, the next candidate is ff0100, and ffffff
    // would wrap to 0.
    auto fnInPalette = [&tPalette](DWORD dw) {
      for (int k = 1; k < 256; k++)
        if (tPalette.abEntries[4 * k] == (BYTE)(dw >> 16) && tPalette.abEntries[4 * k + 1] == (BYTE)(dw >> 8) &&
            tPalette.abEntries[4 * k + 2] == (BYTE)dw)
          return true;
      return false;
    };
    while (fnInPalette(tOptions.dwTransparent)) tOptions.dwTransparent = (tOptions.dwTransparent + 1) & 0xFFFFFF;
  }
  // With a colour given by the user, opaque pixels of that colour are meant to become transparent,
  // so the replacement by abMarkerNearest further down is skipped.
  const bool bMarkerIsKey = tArgs.Has(OPT_TRANSPARENT);
  BYTE abMarkerNearest[3] = {0, 0, 0};
  if (tArgs.Has(OPT_TRANSPARENT)) {
    std::string s = tArgs.Get(OPT_TRANSPARENT);
    // Checked by hand because strtoul alone would also accept blanks, a sign or a 0x prefix. Six
    // hex digits also keep the value within 24 bits.
    if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      FailUsage("--transparent: '%s' is not RRGGBB", s.c_str());
    tOptions.dwTransparent = (DWORD)strtoul(s.c_str(), nullptr, 16);
  }
  tOptions.dwLight = (DWORD)tArgs.GetInt(OPT_LIGHT, 0, 0, 0xFFFFFFFFl);
  tOptions.dwFlags = (DWORD)tArgs.GetInt(OPT_FLAGS, 0, 0, 0xFFFF);
  tOptions.dwRoof = (DWORD)tArgs.GetInt(OPT_ROOF, 0, 0, 0xFFFF);

  if (!bMarkerIsKey) {
    // The marker colour's nearest of entries 1-255, by the library's search.
    const DWORD m = tOptions.dwTransparent;
    // The search is handed the palette from entry 1 on, so its result counts from there: a result
    // of 0 means entry 1, hence the 1 added.
    const int k = 1 + GetClosestColor(reinterpret_cast<const KOPALENTRY *>(tPalette.abEntries) + 1, 255, (BYTE)(m >> 16),
                                      (BYTE)(m >> 8), (BYTE)m);
    memcpy(abMarkerNearest, &tPalette.abEntries[4 * k], 3);
  }

  // Stays TILEFIT_NONE without --fit, in which case images of an unsuitable size are refused
  // rather than changed.
  TILEFIT eFit = TILEFIT_NONE;
  if (tArgs.Has(OPT_FIT)) {
    std::string s = tArgs.Get(OPT_FIT);
    if (s == "pad") eFit = TILEFIT_PAD;
    else if (s == "scale") eFit = TILEFIT_SCALE;
    else FailUsage("--fit: '%s' is pad or scale", s.c_str());
  }

  const AlphaOptions tAlpha = AlphaOptionsFromArgs(tArgs);
  // Gathers counts over all images, so the alpha summary is printed once, after the loop.
  AlphaReport tReport;
  FitSample tSample;  // opaque pixels, to judge the palette by

  // --floor-box X,Y,W,H: where a floor's diamonds lie in a larger image.
  bool bFloorBox = tArgs.Has(OPT_FLOOR_BOX);
  long anBox[4] = {0, 0, 0, 0};
  if (bFloorBox) {
    std::string s = tArgs.Get(OPT_FLOOR_BOX);
    size_t nStart = 0;
    for (int k = 0; k < 4; k++) {
      size_t nComma = s.find(',', nStart);
      // The first three numbers must be followed by a comma and the fourth must not, so both
      // 0,6,128 and 0,6,128,64,1 are usage errors.
      if ((k < 3) != (nComma != std::string::npos)) FailUsage("--floor-box: '%s' is not X,Y,W,H", s.c_str());
      anBox[k] = ParseInt(s.substr(nStart, nComma == std::string::npos ? std::string::npos : nComma - nStart), "--floor-box",
                          k < 2 ? 0 : 1, TILEBUILD_MAX_SIDE);
      // After the fourth number nComma is npos and this wraps to 0, which does no harm because the
      // loop ends there.
      nStart = nComma + 1;
    }
  }

  std::vector<TileSource> atTiles;
  // Maps each key to the first image that used it, for the warning about repeated keys.
  std::map<std::tuple<int32_t, int32_t, int32_t>, std::string> tKeys;
  Progress tProgress("tiles", asEntries.size());
  for (const std::string &sEntry : asEntries) {
    tProgress.Step(sEntry);
    TileSource t;
    // Only the first two colons separate fields. A missing first colon makes nColon2 npos as well,
    // so the single test below catches both cases.
    size_t nColon1 = sEntry.find(':'), nColon2 = nColon1 == std::string::npos ? nColon1 : sEntry.find(':', nColon1 + 1);
    if (nColon2 == std::string::npos) FailUsage("'%s' is not KIND:TYPE,STYLE,SEQUENCE[,RARITY]:IMAGE", sEntry.c_str());
    std::string sKind = sEntry.substr(0, nColon1), sKey = sEntry.substr(nColon1 + 1, nColon2 - nColon1 - 1);
    std::string sImage = sEntry.substr(nColon2 + 1);
    if (sKind == "floor")
      t.bFloor = true;
    else if (sKind == "wall")
      t.bFloor = false;
    else
      FailUsage("'%s': the kind is floor or wall", sEntry.c_str());
    // The fourth value is the default rarity, kept when only three numbers are given.
    long anKey[4] = {0, 0, 0, 1};
    int nParts = 0;
    size_t nStart = 0;
    while (nParts < 4) {
      size_t nComma = sKey.find(',', nStart);
      // The INT32 limits make the casts below lossless. For the last number nComma is npos, and
      // substr clips the oversized length to the end of the key.
      anKey[nParts++] = ParseInt(sKey.substr(nStart, nComma - nStart), sEntry.c_str(), INT32_MIN, INT32_MAX);
      if (nComma == std::string::npos) break;
      nStart = nComma + 1;
      // Reached only when a comma follows the number just read, so after the fourth it means a
      // fifth was attempted. For 3,0,5 the loop leaves at the missing comma with nParts 3.
      if (nParts == 4) FailUsage("'%s': at most four numbers", sEntry.c_str());
    }
    if (nParts < 3) FailUsage("'%s': type, style and sequence are needed", sEntry.c_str());
    t.nType = (int32_t)anKey[0], t.nStyle = (int32_t)anKey[1], t.nSequence = (int32_t)anKey[2], t.nRarity = (int32_t)anKey[3];
    for (int k = 0; k < 3; k++)
      if (anKey[k] < 0)
        Warn("'%s': the %s %ld is negative", sEntry.c_str(),
                k == 0 ? "type" : k == 1 ? "style" : "sequence", anKey[k]);
    if (t.nRarity < 1) Warn("'%s': rarity %d is below 1", sEntry.c_str(), t.nRarity);

    // The images of this TILE argument: a PNG, or each frame of a frame table,
    // made one at a time once every frame's size has been judged from the table.
    std::vector<BYTE> abData = ReadWholeFile(sImage);
    PngImage tPicture;                 // the PNG, or the table's sheet
    std::vector<SheetFrame> atFrames;  // none for a PNG
    // The file's content decides between table and PNG, not its extension.
    const bool bTable = SheetIsFrameTable(abData);
    if (bTable) {
      std::string sSheet;
      uint32_t nMetaW, nMetaH;
      atFrames = SheetReadFrameTable(sImage, abData, &sSheet, &nMetaW, &nMetaH, true);  // tiles have no pivot
      // Judges all frame sizes from the table alone, so an unusable one is refused before the
      // sheet is read and decoded.
      for (const SheetFrame &f : atFrames) {
        // The casts turn a negative size into a huge one, so this test refuses it too.
        if ((uint32_t)f.nSourceW > TILEBUILD_MAX_SIDE || (uint32_t)f.nSourceH > TILEBUILD_MAX_SIDE)
          Fail("%s: %dx%d is larger than a tile image may be", f.sName.c_str(), f.nSourceW, f.nSourceH);
        int nW, nH, w = f.nSourceW, h = f.nSourceH;
        // With a floor box, the box's size is what gets fitted later, so that is the size to judge
        // here.
        if (t.bFloor && bFloorBox) sCheckFloorBox(anBox, w, h, f.sName), w = (int)anBox[2], h = (int)anBox[3];
        TileFitSize(w, h, t.bFloor, eFit, f.sName, &nW, &nH);
      }
      abData = ReadWholeFile(sSheet);
      // The tile side limit is not passed for a sheet, which may be larger than any one tile; the
      // frames were held to it above.
      std::string sError = PngDecode(abData.data(), abData.size(), &tPicture, PngLimits{"a tile sheet"});
      if (!sError.empty()) Fail("%s: %s", sSheet.c_str(), sError.c_str());
      SheetCheckFrames(atFrames, sSheet, tPicture.nWidth, tPicture.nHeight);
    } else {
      std::string sError =
          PngDecode(abData.data(), abData.size(), &tPicture, PngLimits{"a tile image", TILEBUILD_MAX_SIDE, TILEBUILD_MAX_SIDE});
      if (!sError.empty()) Fail("%s: %s", sImage.c_str(), sError.c_str());
    }
    // The encoded bytes are no longer needed, so their memory is given up before the images are
    // expanded.
    abData.clear();
    abData.shrink_to_fit();
    const size_t nImages = bTable ? atFrames.size() : 1;
    for (size_t i = 0; i < nImages; i++) {
      TileSource u = t;
      // Summed in 64 bits so that the test itself cannot overflow: from INT32_MAX - 1, the second
      // frame still fits and the third fails.
      if ((int64_t)t.nSequence + (int64_t)i > INT32_MAX) Fail("'%s': the sequences pass %d", sEntry.c_str(), INT32_MAX);
      u.nSequence = (int32_t)(t.nSequence + (int32_t)i);
      u.sName = bTable ? atFrames[i].sName : sImage;
      PngImage tFrame;
      if (bTable) tFrame = SheetFrameImage(tPicture, atFrames[i]);
      // Transparency first, by the rule of every command, so that what a fit
      // adds around the image is transparent whatever the image's kind.
      PngImage tImage;
      tImage.nWidth = (bTable ? tFrame : tPicture).nWidth, tImage.nHeight = (bTable ? tFrame : tPicture).nHeight;
      tImage.abPixels = AlphaImageRgba(bTable ? tFrame : tPicture, tAlpha, &tReport);
      // Releases the cut frame once its RGBA copy exists; the sheet in tPicture stays for the
      // frames that follow.
      tFrame = PngImage{};
      if (u.bFloor && bFloorBox) {
        // For a single PNG this is the first check of the box; table frames had theirs before
        // decoding.
        sCheckFloorBox(anBox, tImage.nWidth, tImage.nHeight, u.sName);
        uint64_t nLeft = sCutBox(&tImage, anBox);
        Status("%s: the floor box %ld,%ld %ldx%ld taken%s\n", u.sName.c_str(), anBox[0], anBox[1], anBox[2], anBox[3],
               nLeft ? Format(", %llu opaque pixels outside it left out", (unsigned long long)nLeft).c_str() : "");
      }
      std::string sDone = TileFitImage(&tImage, u.bFloor, eFit, u.sName);
      if (!sDone.empty()) Status("%s: %s\n", u.sName.c_str(), sDone.c_str());
      // Taken after the cut and the fit, since both can change the size.
      u.nWidth = tImage.nWidth, u.nHeight = tImage.nHeight;
      // Samples before the marker replacement below, so the palette is judged by the colours the
      // image really holds.
      for (size_t k = 0; k + 3 < tImage.abPixels.size(); k += 4)
        if (tImage.abPixels[k + 3]) tSample.Add(&tImage.abPixels[k]);
      if (!bMarkerIsKey) {
        const DWORD m = tOptions.dwTransparent;
        for (size_t k = 0; k + 3 < tImage.abPixels.size(); k += 4) {
          BYTE *p = &tImage.abPixels[k];
          // Without this, an opaque pixel that happens to have the marker colour would be read as
          // transparent in the 24-bit data. Only the three colour bytes are overwritten; alpha
          // stays.
          if (p[3] && p[0] == (BYTE)(m >> 16) && p[1] == (BYTE)(m >> 8) && p[2] == (BYTE)m) memcpy(p, abMarkerNearest, 3);
        }
      }
      u.abBgr = ImageBgr(tImage, nullptr, tOptions.dwTransparent);
      if (u.bFloor) {
        uint64_t n = TileFloorPixelsOutside(u.abBgr, u.nWidth, u.nHeight, tOptions.dwTransparent);
        if (n) Status("%s: %llu pixels outside the floor diamonds are left out\n", u.sName.c_str(), (unsigned long long)n);
      } else {
        TileKeepBlocks(&u, tOptions.dwTransparent);
      }
      // Uses the frame's own sequence, so frames of one table can clash with other arguments. Only
      // the first name is stored, and a third tile with the same key is reported against the
      // first.
      auto tKey = std::make_tuple(u.nType, u.nStyle, u.nSequence);
      auto it = tKeys.find(tKey);
      if (it != tKeys.end())
        Warn("%s has the key %d,%d,%d of %s: the game chooses between them",
                u.sName.c_str(), u.nType, u.nStyle, u.nSequence, it->second.c_str());
      else
        tKeys[tKey] = u.sName;
      atTiles.push_back(std::move(u));
    }
  }
  std::string sAlpha = AlphaReportText(tReport, tAlpha);
  if (!sAlpha.empty()) Status("%s\n", sAlpha.c_str());
  QuantizerInit(tPalette);
  for (const TileSource &u : atTiles) {
    QuantizeNoteBgr(u.abBgr.data(), u.abBgr.size() / 3, tOptions.dwTransparent);
    // Walls can hold pixels in blocks as well as in abBgr, so both are noted; the marker colour is
    // passed along to tell transparent pixels apart.
    for (const TileBlock &b : u.atBlocks) QuantizeNoteBgr(b.abBgr.data(), b.abBgr.size() / 3, tOptions.dwTransparent);
  }
  QuantizeWarnEntryZero();
  // Skipped when no image had an opaque pixel, as there would be nothing to judge the palette by.
  if (!tSample.abRgba.empty()) QuantizeCheckFit(tSample.abRgba, tPalette);
  std::vector<BYTE> abFile = TileBuildProject(atTiles, tOptions);
  // The default name comes from the text after the first entry's last colon: floor:0,0,0:grass.png
  // gives grass.png, whose extension becomes .kt.
  const OutputTarget tOut = ResolveOutput(tArgs.Get(OPT_O), NameWithExtension(asEntries[0].substr(asEntries[0].find_last_of(':') + 1), ".kt"));
  WriteWholeFile(tOut.sPath, abFile.data(), abFile.size());
  Status("%s: tile project, %zu tiles, %zu bytes%s\n", tOut.sPath.c_str(), atTiles.size(), abFile.size(), tOut.Note().c_str());
  return 0;
}
