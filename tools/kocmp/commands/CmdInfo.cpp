// kocmp info: what sprite, tile project and palette files hold.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "Commands.h"
#include "PalFile.h"
#include "Quantize.h"
#include "Sprite.h"
#include "SpriteWrite.h"
#include "TileCheck.h"
#include "TileLoad.h"
#include "Tool.h"

namespace {

// Turns each file named on the command line into a text or JSON description. CmdInfo reads the
// file, lets DetectFileKind choose the kind and hands it to one of four describers, which append
// to that file's own Output. The text reaches standard output only after the describer has
// returned, so a file that fails halfway leaves no partial description. Describers report trouble
// through Fail, whose ToolError is caught per file; the remaining files are still described and
// the exit status keeps the failure.
constexpr Option OPT_JSON{"json", nullptr, "one JSON array with an object per file"};
constexpr Option OPT_AGAINST{"against", "SOURCE.kc6",
                             "for one compressed sprite: what it kept of the cel file it was made from, per "
                             "direction and in all, as compress --lossy prints it: the PSNR through --palette over "
                             "the source's opaque pixels and the share of them kept exactly"};
constexpr Option OPT_PALETTE{"palette", "PAL", "with --against: the palette the colours are measured through"};

const HelpRow sgatRows[] = {
    "usage: kocmp info [--json] FILE...\n"
    "       kocmp info SPRITE.kcc --against SOURCE.kc6 --palette PAL\n"
    "\n"
    "Describes each file: a sprite (.kc6 cel file, version 6 or 5, or .kcc\n"
    "compressed sprite) by its directions, cels per direction and each cel's\n"
    "size and offsets (\"at X,Y\": its left column and bottom row relative to\n"
    "the sprite's origin), directions in circular order; a tile project (.kt) by\n"
    "its tiles (type, style, sequence, rarity, size) and their sub-tile kinds;\n"
    "a palette (raw 768 bytes stored blue, green, red, or red, green, blue with\n"
    "--rgb or a name ending .act; .act, GIMP .gpl, JASC .pal, a PNG's palette,\n"
    "256-colour PCX, 443175-byte palette record) or an item palette-shift file\n"
    "(5376 bytes). A file is known by its content, not by its name (only a\n"
    "768-byte palette named .act is taken as red, green, blue by its name).\n"
    "\n",
    OPT_JSON,
    OPT_RGB,
    OPT_AGAINST,
    OPT_PALETTE,
    "\n"
    "A file that cannot be read or is damaged is reported on standard error\n"
    "with what is wrong (with --json also as an entry {\"file\":..., \"error\":...});\n"
    "the exit status is then 1 (the other files are still described).\n"
    "\n"
    "Names and text taken from files are shown as they are when they are UTF-8.\n"
    "In the JSON output a byte that is not UTF-8 becomes U+FFFD, so the output\n"
    "is always valid UTF-8; in the text output and in messages such bytes and\n"
    "control characters are written as \\xHH (\\x1B for an escape).\n",
};

}  // namespace

const OptionTable gtInfoOptions{sgatRows, 11};

namespace {

// One per file; gathering the text here lets CmdInfo drop or replace it when a describer fails.
struct Output {
  bool bJson;
  std::string s;
};

// What to measure a compressed sprite against (--against, --palette).
struct Against {
  std::string sSource;
  PaletteFile tPalette;
};

// Loads the sprite by its path and lists the cels direction by direction. A comparison, when asked
// for, is made before anything is appended, so its checks end the work early, but its result is
// printed last.
void sSpriteInfo(const std::string &sPath, Output *ptOut, const Against *ptAgainst) {
  LoadedSprite tSprite;
  SpriteLoad(sPath, &tSprite);
  std::string sFidelity;
  if (ptAgainst) {
    // The two files play different parts: the described one must be compressed and the source must
    // not be, though the source may be either cel file version.
    if (tSprite.eKind != FILEKIND_KCC) Fail("%s: --against is for a compressed sprite", sPath.c_str());
    LoadedSprite tSource;
    SpriteLoad(ptAgainst->sSource, &tSource);
    if (tSource.eKind == FILEKIND_KCC) Fail("%s: the source is a cel file, not a compressed sprite", ptAgainst->sSource.c_str());
    const std::vector<BYTE> abRgb = PaletteRgb(ptAgainst->tPalette);
    SpriteFidelity t = SpriteMeasureFidelity(tSource.pFile, tSprite.pFile, abRgb.data());
    // The JSON form opens with a comma because it follows the closed cels array inside the same
    // object.
    sFidelity = ptOut->bJson ? Format(",\"against\":{\"file\":%s,\"fidelity\":%s}", JsonString(ptAgainst->sSource).c_str(),
                                      SpriteFidelityJson(t).c_str())
                             : Format("  against %s:\n", Printable(ptAgainst->sSource).c_str()) + SpriteFidelityText(t, "    ");
  }
  DWORD n = tSprite.dwNumDirections, c = tSprite.dwCelsPerDirection;
  const char *pszKind = tSprite.eKind == FILEKIND_KCC ? "kcc" : "kc6";
  // The flags come from the header of a compressed sprite but from the summary of a cel file. Only
  // a cel file can count as 24-bit here.
  DWORD dwFlags = tSprite.eKind == FILEKIND_KCC ? tSprite.tKccHeader.dwFlags : tSprite.tSummary.dwFlags;
  bool b24 = tSprite.eKind != FILEKIND_KCC && (tSprite.tSummary.dwFlags & CELFILE_24BIT);
  std::string &s = ptOut->s;
  if (ptOut->bJson) {
    s += Format("{\"file\":%s,\"kind\":%s,", JsonString(sPath).c_str(), JsonString(pszKind).c_str());
    if (tSprite.eKind == FILEKIND_KCC)
      s += Format("\"version\":%u,\"flags\":%u,", tSprite.tKccHeader.bVersion, dwFlags);
    else
      s += Format("\"version\":%u,\"flags\":%u,\"format\":%u,\"bits\":%d,", tSprite.eKind == FILEKIND_KC6V5 ? 5 : 6,
                  dwFlags, tSprite.tSummary.format, b24 ? 24 : 8);
    s += Format("\"directions\":%u,\"celsPerDirection\":%u,\"cels\":[", n, c);
  } else {
    if (tSprite.eKind == FILEKIND_KCC)
      s += Format("%s: compressed sprite (version %u), %u directions x %u cels\n", Printable(sPath).c_str(),
                  tSprite.tKccHeader.bVersion, n, c);
    else
      s += Format("%s: cel file (version %d, format %u, %d-bit), %u directions x %u cels\n", Printable(sPath).c_str(),
                  tSprite.eKind == FILEKIND_KC6V5 ? 5 : 6, tSprite.tSummary.format, b24 ? 24 : 8, n, c);
  }
  for (DWORD d = 0; d < n; d++) {
    // d counts round the circle, while the file keeps directions in an order of its own. The
    // file's number is only printed; SpriteGetCel below takes d, not dwFileDir.
    DWORD dwFileDir = CelGameDirToFileDir(SpriteGameDirection(d, n), (int32_t)n);
    if (ptOut->bJson)
      s += Format("%s{\"direction\":%u,\"fileDirection\":%u,\"cels\":[", d ? "," : "", d, dwFileDir);
    else
      s += Format("  direction %u (file direction %u):\n", d, dwFileDir);
    for (DWORD f = 0; f < c; f++) {
      CEL *pCel = SpriteGetCel(tSprite, d, f);
      DWORD w = CelGetWidth(pCel), h = CelGetHeight(pCel);
      int32_t x = CelGetOffsetX(pCel), y = CelGetOffsetY(pCel);
      if (ptOut->bJson)
        s += Format("%s{\"width\":%u,\"height\":%u,\"offsetX\":%d,\"offsetY\":%d,\"flags\":%u,\"controlSize\":%u}",
                    f ? "," : "", w, h, x, y, pCel->dwFlags, pCel->dwControlSize);
      else
        s += Format("    cel %u: %ux%u at %d,%d, %u bytes of pixel data\n", f, w, h, x, y, pCel->dwControlSize);
    }
    if (ptOut->bJson) s += "]}";
  }
  // Closes the outer array, which holds one object per direction; each direction's own cels array
  // was closed in the loop.
  if (ptOut->bJson) s += "]" + sFidelity + "}";
  else s += sFidelity;
}

void sTileInfo(const std::string &sPath, const std::vector<BYTE> &abData, Output *ptOut) {
  TileProjectSummary tSummary;
  // The check runs first, so a damaged project is refused with its reason before the library's
  // loader gets to see it.
  std::string sError = TileCheckProject(abData.data(), abData.size(), &tSummary);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  // The library's loader must agree with the check.
  {
    TileProjectLoad tLoad(sPath);
    // The cast turns a negative count into a huge one, so that fails the comparison too. tLoad is
    // needed for this alone and ends with the block.
    if ((size_t)tLoad.ptProject->nNumTiles != tSummary.atTiles.size())
      Fail("%s: the library reads %d tiles, the file has %zu", sPath.c_str(), tLoad.ptProject->nNumTiles,
           tSummary.atTiles.size());
  }
  bool b24 = tSummary.dwFlags & TILEPROJECT_FLAG_24BIT;
  std::string &s = ptOut->s;
  if (ptOut->bJson)
    s += Format("{\"file\":%s,\"kind\":\"tiles\",\"version\":%u,\"flags\":%u,\"bits\":%d,\"tiles\":[",
                JsonString(sPath).c_str(), tSummary.dwVersion, tSummary.dwFlags, b24 ? 24 : 8);
  else
    s += Format("%s: tile project (version %u, %d-bit), %zu tiles\n", Printable(sPath).c_str(), tSummary.dwVersion, b24 ? 24 : 8,
                tSummary.atTiles.size());
  // Listed by type, style and sequence, as the tile library finds them.
  std::vector<size_t> anOrder(tSummary.atTiles.size());
  // Only indices are sorted, so i stays the tile's position in the file, which is what gets
  // printed. The sort is stable: tiles that share type, style and sequence keep their file order.
  for (size_t i = 0; i < anOrder.size(); i++) anOrder[i] = i;
  std::stable_sort(anOrder.begin(), anOrder.end(), [&](size_t a, size_t b) {
    const TileSummary &x = tSummary.atTiles[a], &y = tSummary.atTiles[b];
    if (x.nType != y.nType) return x.nType < y.nType;
    if (x.nStyle != y.nStyle) return x.nStyle < y.nStyle;
    return x.nSequence < y.nSequence;
  });
  // A flag is needed for the commas because the index cannot tell which entry is first: after
  // sorting, tile 0 may come anywhere.
  bool bFirst = true;
  for (size_t i : anOrder) {
    const TileSummary &t = tSummary.atTiles[i];
    // Counts the sub-tiles per kind in order of first appearance: kinds a, b, a, a give 3 of a and
    // 1 of b.
    std::vector<std::pair<std::string, int>> aKinds;
    for (const SubTileSummary &st : t.atSubTiles) {
      std::string sKind = TileSubTileKind(st.wFlags, b24);
      bool bFound = false;
      for (auto &k : aKinds)
        if (k.first == sKind) k.second++, bFound = true;
      if (!bFound) aKinds.emplace_back(sKind, 1);
    }
    if (ptOut->bJson) {
      s += Format("%s{\"index\":%zu,\"type\":%d,\"style\":%d,\"sequence\":%d,\"rarity\":%d,\"width\":%d,"
                  "\"totalHeight\":%d,\"light\":%u,\"flags\":%u,\"roofHeight\":%u,\"subTiles\":%d,\"kinds\":{",
                  bFirst ? "" : ",", i, t.nType, t.nStyle, t.nSequence, t.nRarity, t.nWidth, t.nTotalHeight,
                  t.dwTileLight, t.wTileFlags, t.wRoofHeight, t.nCompCount);
      for (size_t k = 0; k < aKinds.size(); k++)
        s += Format("%s%s:%d", k ? "," : "", JsonString(aKinds[k].first).c_str(), aKinds[k].second);
      s += "}}";
    } else {
      s += Format("  type %d style %d sequence %d: tile %zu, rarity %d, width %d, total height %d, light %u, flags "
                  "0x%04x, roof %u, %d sub-tiles",
                  t.nType, t.nStyle, t.nSequence, i, t.nRarity, t.nWidth, t.nTotalHeight, t.dwTileLight, t.wTileFlags,
                  t.wRoofHeight, t.nCompCount);
      for (size_t k = 0; k < aKinds.size(); k++)
        s += Format("%s%d %s", k ? ", " : ": ", aKinds[k].second, aKinds[k].first.c_str());
      s += "\n";
    }
    bFirst = false;
  }
  if (ptOut->bJson) s += "]}";
}

void sPaletteInfo(const std::string &sPath, const std::vector<BYTE> &abData, Output *ptOut) {
  PaletteFile tPalette;
  std::string sError = PaletteParse(sPath, abData, &tPalette);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  // The three colour bytes are packed into one number and the fourth is ignored. Black entries
  // that fill up a shorter palette count as well, so a file of 16 colours without black shows 17.
  std::set<uint32_t> tDistinct;
  for (int i = 0; i < 256; i++)
    tDistinct.insert((uint32_t)tPalette.abEntries[4 * i] << 16 | tPalette.abEntries[4 * i + 1] << 8 |
                     tPalette.abEntries[4 * i + 2]);
  const char *pszKind = PaletteKindName(tPalette.eKind);
  // A record's tables are checked against a fresh build from its colours.
  int nTablesMatch = -1;
  if (tPalette.eKind == PALETTEKIND_RECORD) {
    KoPalette *pRebuilt = CreateKoPalette(reinterpret_cast<const KOPALENTRY *>(tPalette.abEntries));
    if (!pRebuilt) Fail("out of memory building a palette record");
    // Compares the entire record, colours included, so a single differing byte makes it a
    // mismatch. The rebuilt record is owned here and released right after.
    nTablesMatch = memcmp(pRebuilt, tPalette.abRecord.data(), PALETTE_RECORD_BYTES) == 0;
    DestroyKoPalette(pRebuilt);
  }
  std::string &s = ptOut->s;
  if (ptOut->bJson) {
    s += Format("{\"file\":%s,\"kind\":\"palette\",\"format\":\"%s\",\"distinctColors\":%zu,", JsonString(sPath).c_str(),
                pszKind, tDistinct.size());
    // This key and the next are left out when they do not apply, so a reader of the JSON has to
    // treat both as optional.
    if (tPalette.nColors != 256) s += Format("\"colorsInFile\":%d,", tPalette.nColors);
    if (nTablesMatch >= 0) s += Format("\"tablesMatchColors\":%s,", nTablesMatch ? "true" : "false");
    s += "\"colors\":[";
    for (int i = 0; i < 256; i++)
      s += Format("%s[%u,%u,%u]", i ? "," : "", tPalette.abEntries[4 * i], tPalette.abEntries[4 * i + 1],
                  tPalette.abEntries[4 * i + 2]);
    s += "]}";
  } else {
    s += Format("%s: palette (%s%s), 256 entries, %zu distinct colours\n", Printable(sPath).c_str(),
                PaletteKindDescription(tPalette.eKind), tPalette.eKind == PALETTEKIND_RECORD ? ", 443175 bytes" : "",
                tDistinct.size());
    if (tPalette.nColors != 256)
      s += Format("  the file holds %d colours; entries %d to 255 are black\n", tPalette.nColors, tPalette.nColors);
    if (nTablesMatch >= 0)
      s += Format("  tables: %s\n", nTablesMatch ? "as built from its colours" : "differ from a build from its colours");
    s += "  entries as RRGGBB (red, green, blue), entry 0 the transparent index:\n";
    // Gives 32 rows of 8 entries, each headed by the number of its first entry.
    for (int i = 0; i < 256; i += 8) {
      s += Format("  %3d:", i);
      for (int k = i; k < i + 8; k++)
        s += Format(" %02x%02x%02x", tPalette.abEntries[4 * k], tPalette.abEntries[4 * k + 1], tPalette.abEntries[4 * k + 2]);
      s += "\n";
    }
  }
}

void sPalShiftInfo(const std::string &sPath, const std::vector<BYTE> &abData, Output *ptOut) {
  // The loops below read 21 * 256 = 5376 bytes without further checks, so a shorter file has to
  // stop here. A longer one passes and its extra bytes are not looked at.
  if (abData.size() < PALSHIFT_BYTES)
    Fail("%s: %zu bytes is too short for a palette-shift file (%zu)", sPath.c_str(), abData.size(), PALSHIFT_BYTES);
  int nIdentity = 0;
  for (size_t t = 0; t < 21; t++) {
    bool bIdentity = true;
    // A table is identity when each entry holds its own index; one mismatch keeps bIdentity false
    // for the rest of that table. Added to the count, the bool is 0 or 1.
    for (size_t i = 0; i < 256; i++) bIdentity = bIdentity && abData[t * 256 + i] == i;
    nIdentity += bIdentity;
  }
  if (ptOut->bJson)
    ptOut->s += Format("{\"file\":%s,\"kind\":\"palshift\",\"transforms\":21,\"identityTransforms\":%d}",
                       JsonString(sPath).c_str(), nIdentity);
  else
    ptOut->s += Format("%s: item palette-shift file, 21 colour tables (%d of them identity)\n", Printable(sPath).c_str(),
                       nIdentity);
}

}  // namespace

// Usage errors and a comparison palette that cannot be loaded end the command before any
// description is printed, because they arise outside the try block in the loop. Trouble with a
// single file only sets the status.
int CmdInfo(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, gtInfoOptions);
  if (tArgs.asPositional.empty()) FailUsage("no file given (see --help)");
  std::unique_ptr<Against> ptAgainst;
  if (tArgs.Has(OPT_AGAINST)) {
    if (tArgs.asPositional.size() != 1) FailUsage("--against measures one compressed sprite: give one FILE");
    if (!tArgs.Has(OPT_PALETTE)) FailUsage("--against needs --palette PAL to measure the colours by");
    // Stays null without --against, which sSpriteInfo takes as no comparison wanted.
    ptAgainst = std::make_unique<Against>();
    ptAgainst->sSource = tArgs.Get(OPT_AGAINST);
    ptAgainst->tPalette = PaletteLoad(tArgs.Get(OPT_PALETTE));
  } else {
    // On its own --palette would have no effect, so it is refused rather than silently ignored.
    tArgs.Refuse(OPT_PALETTE, "is for --against");
  }
  bool bJson = tArgs.Has(OPT_JSON);
  int nStatus = 0;
  bool bFirst = true;
  Progress tProgress("info", tArgs.asPositional.size());
  if (bJson) fputs("[", stdout);
  for (const std::string &sPath : tArgs.asPositional) {
    tProgress.Step(sPath);
    Output tOut{bJson, ""};
    try {
      // Reading happens inside the try, so an unreadable file is handled like a damaged one and
      // the loop goes on.
      std::vector<BYTE> abData = ReadWholeFile(sPath);
      switch (DetectFileKind(sPath, abData)) {
        case FILEKIND_KC6:
        case FILEKIND_KC6V5:
        case FILEKIND_KCC: sSpriteInfo(sPath, &tOut, ptAgainst.get()); break;
        case FILEKIND_TILES: sTileInfo(sPath, abData, &tOut); break;
        case FILEKIND_PALETTE: sPaletteInfo(sPath, abData, &tOut); break;
        case FILEKIND_PALSHIFT: sPalShiftInfo(sPath, abData, &tOut); break;
        default: Fail("%s: not a sprite, tile project or palette file", sPath.c_str());
      }
    } catch (const ToolError &e) {
      fprintf(stderr, "kocmp info: %s\n", Printable(e.what()).c_str());
      // Nothing sets this back, so one bad file among many good ones decides the exit status.
      nStatus = EXIT_FAILED;
      // In text mode the message on standard error is all there is for this file; standard output
      // gets nothing.
      if (!bJson) continue;
      // The entry says what is wrong, so that a reader of the array sees every file.
      tOut.s = Format("{\"file\":%s,\"error\":%s}", JsonString(sPath).c_str(), JsonString(e.what()).c_str());
    }
    // The comma goes before each entry but the first, error entries included, so the array never
    // ends in a stray one.
    if (bJson && !bFirst) fputs(",", stdout);
    fputs(tOut.s.c_str(), stdout);
    bFirst = false;
  }
  if (bJson) fputs("]\n", stdout);
  return nStatus;
}
