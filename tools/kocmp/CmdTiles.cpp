// kocmp tiles build: a tile project from wall and floor images.
#include <cstring>

#include "Commands.h"
#include "PngFile.h"
#include "Quantize.h"
#include "TileBuild.h"
#include "TileCheck.h"
#include "Tool.h"

// Reads tile specifications from the command line and an optional list file, loads each image as
// 24-bit pixels and writes one 8-bit tile project. CmdTiles gathers all specifications first, then
// turns each into a TileSource, and only then loads the palette and calls TileBuildProject. The
// images stay in 24-bit form until that call, where the library's quantizer converts them, so
// QuantizerInit has to come before it.
const char gszTilesHelp[] =
    "usage: kocmp tiles build --palette PAL -o OUT.kt [options] TILE...\n"
    "\n"
    "Makes an 8-bit tile project. Each TILE is KIND:TYPE,STYLE,SEQUENCE[,RARITY]:IMAGE\n"
    "  floor:...:IMAGE   a 160-pixel-wide floor image (at least 79 rows): its 25\n"
    "                    diamonds of 32 x 15 in the 5 x 5 grid, diamond i at\n"
    "                    x = 64 + 16 (i mod 5 - i div 5), y = 8 (i mod 5 + i div 5)\n"
    "  wall:...:IMAGE    a wall image whose sides are multiples of 32, cut into\n"
    "                    32 x 32 blocks; a block's y in the tile is measured upward\n"
    "                    from the image's bottom edge to the block's top\n"
    "Wholly transparent diamonds and blocks are left out. Images are PNGs: alpha\n"
    "0 (or index 0 of an indexed PNG) is transparent; colours are quantized to\n"
    "PAL with the library's quantizer.\n"
    "\n"
    "  --palette PAL        raw 768-byte palette, 256-colour PCX or palette record\n"
    "  -o OUT.kt            the tile project\n"
    "  --list FILE          more TILE specifications, one a line (# comments)\n"
    "  --transparent RRGGBB colour standing for transparency in the 24-bit data\n"
    "                       (default ff00ff); an opaque pixel of exactly this\n"
    "                       colour is transparent too\n"
    "  --light N, --flags N, --roof N   tile light, tile flags and roof height of\n"
    "                       every tile (default 0)\n";

int CmdTiles(int argc, char **argv) {
  if (argc < 1 || strcmp(argv[0], "build") != 0) Fail("usage: kocmp tiles build ... (see kocmp tiles --help)");
  // argv[0] is the word build, so the options start one further on.
  Args tArgs = ParseArgs(argc - 1, argv + 1, {"palette", "o", "list", "transparent", "light", "flags", "roof"}, {});
  if (!tArgs.Has("palette")) Fail("--palette is needed");
  if (!tArgs.Has("o")) Fail("-o OUT.kt is needed");
  std::vector<std::string> asSpecs = tArgs.asPositional;
  if (tArgs.Has("list")) {
    std::vector<BYTE> abList = ReadWholeFile(tArgs.Get("list"));
    std::string sLine;
    // Runs one step past the end and supplies a newline there, so a last line without a line break
    // is still taken.
    for (size_t i = 0; i <= abList.size(); i++) {
      char c = i < abList.size() ? (char)abList[i] : '\n';
      // A carriage return ends a line too; in a CR LF file the LF then ends an empty line, which
      // is skipped below.
      if (c != '\n' && c != '\r') {
        sLine += c;
        continue;
      }
      size_t a = sLine.find_first_not_of(" \t"), b = sLine.find_last_not_of(" \t");
      // Blank lines have no first character and are dropped. A # starts a comment only as the
      // first non-blank character; later in a line it stays part of the specification, for example
      // in an image name.
      if (a != std::string::npos && sLine[a] != '#') asSpecs.push_back(sLine.substr(a, b - a + 1));
      sLine.clear();
    }
  }
  if (asSpecs.empty()) Fail("no tile given (see --help)");
  TileBuildOptions tOptions;
  tOptions.dwTransparent = 0xFF00FF;
  if (tArgs.Has("transparent")) {
    std::string s = tArgs.Get("transparent");
    // Checked before strtoul, which would otherwise accept signs, blanks or a 0x prefix and stop
    // quietly at a bad character.
    if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      Fail("--transparent: '%s' is not RRGGBB", s.c_str());
    // The low byte is blue, as ImageBgr expects: ff8000 gives red 0xFF, green 0x80, blue 0x00.
    tOptions.dwTransparent = (DWORD)strtoul(s.c_str(), nullptr, 16);
  }
  tOptions.dwLight = (DWORD)tArgs.GetInt("light", 0, 0, 0xFFFFFFFFl);
  tOptions.dwFlags = (DWORD)tArgs.GetInt("flags", 0, 0, 0xFFFF);
  tOptions.dwRoof = (DWORD)tArgs.GetInt("roof", 0, 0, 0xFFFF);

  std::vector<TileSource> atTiles;
  Progress tProgress("tiles", asSpecs.size());
  for (const std::string &sSpec : asSpecs) {
    tProgress.Step(sSpec);
    TileSource t;
    // Only the first two colons separate fields, so an image path may contain colons itself. If
    // the first is missing, nColon2 becomes npos as well, and one test covers both cases.
    size_t nColon1 = sSpec.find(':'), nColon2 = nColon1 == std::string::npos ? nColon1 : sSpec.find(':', nColon1 + 1);
    if (nColon2 == std::string::npos) Fail("'%s' is not KIND:TYPE,STYLE,SEQUENCE[,RARITY]:IMAGE", sSpec.c_str());
    std::string sKind = sSpec.substr(0, nColon1), sKey = sSpec.substr(nColon1 + 1, nColon2 - nColon1 - 1);
    std::string sImage = sSpec.substr(nColon2 + 1);
    if (sKind == "floor")
      t.bFloor = true;
    else if (sKind == "wall")
      t.bFloor = false;
    else
      Fail("'%s': the kind is floor or wall", sSpec.c_str());
    // The last default is the rarity, 1 when the specification gives only three numbers.
    long anKey[4] = {0, 0, 0, 1};
    int nParts = 0;
    size_t nStart = 0;
    // For 3,1,0 the loop stores 3, 1 and 0, finds no further comma and leaves with nParts 3,
    // keeping rarity 1. On the last number nComma is npos, and substr cuts the oversized length to
    // the end of the key.
    while (nParts < 4) {
      size_t nComma = sKey.find(',', nStart);
      anKey[nParts++] = ParseInt(sKey.substr(nStart, nComma - nStart), sSpec.c_str(), INT32_MIN, INT32_MAX);
      if (nComma == std::string::npos) break;
      nStart = nComma + 1;
      // Reached only when a comma follows the fourth number, so 3,1,0,2 passes and 3,1,0,2,5
      // fails.
      if (nParts == 4) Fail("'%s': at most four numbers", sSpec.c_str());
    }
    if (nParts < 3) Fail("'%s': type, style and sequence are needed", sSpec.c_str());
    t.nType = (int32_t)anKey[0], t.nStyle = (int32_t)anKey[1], t.nSequence = (int32_t)anKey[2], t.nRarity = (int32_t)anKey[3];
    PngImage tImage;
    std::string sError = PngRead(sImage, &tImage, PngLimits{"a tile image", TILEBUILD_MAX_SIDE, TILEBUILD_MAX_SIDE});
    if (!sError.empty()) Fail("%s: %s", sImage.c_str(), sError.c_str());
    t.nWidth = tImage.nWidth, t.nHeight = tImage.nHeight;
    // With no palette passed, an indexed image is coloured from its own palette. Transparent
    // pixels take the key colour here, since 24-bit data has no alpha to carry them.
    t.abBgr = ImageBgr(tImage, nullptr, tOptions.dwTransparent);
    t.sName = sImage;
    atTiles.push_back(std::move(t));
  }
  QuantizerInit(PaletteLoad(tArgs.Get("palette")));
  std::vector<BYTE> abFile = TileBuildProject(atTiles, tOptions);
  WriteWholeFile(tArgs.Get("o"), abFile.data(), abFile.size());
  printf("%s: tile project, %zu tiles, %zu bytes\n", tArgs.Get("o").c_str(), atTiles.size(), abFile.size());
  return 0;
}
