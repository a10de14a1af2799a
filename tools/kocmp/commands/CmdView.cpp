// kocmp view: sprites and tile projects played the way a game draws them.
//
// The files named on the command line are copied into a data root laid out in
// a temporary folder, so that sprites go through the real sprite cache
// (background loads, the decoder, direction blocks) and tile projects through
// the tile library and the tile cache. Every frame is drawn by the library into
// one 8-bit surface, then shown through the palette in an SDL2 window, or
// written as PNG files with --headless.
//
// Layout of the surface: one panel a file, side by side, each with the
// sprite's origin at a fixed point (the union of all its cels and shadows fits
// the panel), three lines of text under each panel, and a status line across
// the bottom.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "Commands.h"
#include "DemoArt.h"
#include "Font.h"
#include "PalFile.h"
#include "PaletteTables.h"
#include "PngFile.h"
#include "Sprite.h"
#include "Surface.h"
#include "TileCheck.h"
#include "SpriteSheet.h"
#include "Tool.h"
#include "UnitBuild.h"

namespace {

constexpr Option OPT_PALETTE{"palette", "PAL",
                             "any palette kocmp palette reads (a 768-byte raw file is blue, green, red); default: "
                             "the palette of `kocmp demo`"};
constexpr Option OPT_HEADLESS{"headless", nullptr, "no window: draw --frames N frames into -o DIR"};
constexpr Option OPT_FRAMES{"frames", "N", "frames written by --headless (default 1)"};
constexpr Option OPT_O{"o", "DIR", "where --headless frames (frame-NNNN.png) and p shots go; made if missing"};
constexpr Option OPT_PAUSED{"paused", nullptr, "start paused"};
constexpr Option OPT_DIRECTION{"direction", "D", "start at direction D (0 = first in circular order) or tile D"};
constexpr Option OPT_FRAME{"frame", "F", "start at frame F"};
constexpr Option OPT_FPS{"fps", "N", "frames a second (default 12)"};
constexpr Option OPT_NO_SHADOW{"no-shadow", nullptr, "start with the shadow off"};
constexpr Option OPT_GRID{"grid", nullptr, "start with the floor grid on"};
constexpr Option OPT_TABLE{"table", "NAME", "start with palette table NAME (as t shows it)"};
constexpr Option OPT_ZOOM{"zoom", "N", "window pixels per surface pixel (default 1)"};

const HelpRow sgatRows[] = {
    "usage: kocmp view FILE... [options]\n"
    "       kocmp view UNIT.json... [options]\n"
    "\n"
    "Plays sprites (.kc6, .kcc) and tile projects (.kt) side by side in a window,\n"
    "drawn as a game draws them: the files are copied into a temporary data root\n"
    "(removed on exit) and read back through the sprite cache (background loads,\n"
    "the decoder) and the tile library and tile cache; the library draws every\n"
    "frame into an 8-bit surface shown through the palette. A unit description\n"
    "(see kocmp unit --help) is built into that data root and each of its\n"
    "animations played under the unit's own names.\n"
    "\n"
    "Keys:\n"
    "  left, right   turn every sprite one direction (tile projects: tile)\n"
    "  space         pause or play\n"
    "  . ,           one frame forward, back (and pause)\n"
    "  + -           faster, slower\n"
    "  s             shadow on or off\n"
    "  t             next palette table on the sprites: none, shade, light,\n"
    "                bright, dim, tint, colour, then the alpha, add, multiply and\n"
    "                glow blends\n"
    "  g             floor grid (one 160 x 80 floor tile) under the origin\n"
    "  p             write the window as a PNG (shot-NNNN.png in -o DIR or here)\n"
    "  q, escape     quit\n"
    "Under each panel: the file, the direction and frame, the cel's size and\n"
    "where the sprite's origin lies in the cel (from its top-left pixel).\n"
    "\n",
    OPT_PALETTE,
    OPT_RGB,
    OPT_HEADLESS,
    OPT_FRAMES,
    OPT_O,
    OPT_PAUSED,
    OPT_DIRECTION,
    OPT_FRAME,
    OPT_FPS,
    OPT_NO_SHADOW,
    OPT_GRID,
    OPT_TABLE,
    OPT_ZOOM,
    "\n"
    "Without a video device the window cannot open: the command says so and\n"
    "exits with status 1 (--headless needs none). A wrong command line exits\n"
    "with status 2.\n",
};

}  // namespace

const OptionTable gtViewOptions{sgatRows, 20};

namespace {

constexpr int PANEL_MARGIN = 8;
constexpr int PANEL_TEXT_LINES = 3;
constexpr int PANEL_MIN_WIDTH = 30 * FONT_CELL_W;
constexpr int GRID_HALF_W = 80, GRID_HALF_H = 40;  // one floor tile, centred on the origin
constexpr int GRID_STEPS = 5;                      // its sub-tile diamonds a side
constexpr int MAX_FILES = 16;
constexpr int MAX_ZOOM = 8;
constexpr int LOAD_WAIT_MS = 10000;
constexpr int SHADOW_ALPHA = 1;  // the palette record's half-and-half blend
constexpr DWORD SPRITE_CACHE_BYTES = 64u << 20, CELDATA_CACHE_BYTES = 256u << 10;
constexpr DWORD TILE_CACHE_BYTES = 16u << 20;
constexpr int32_t CLASS_STORED = 242;  // a monster class the library never reads compressed
constexpr int32_t CLASS_COMPRESSED = 1;
constexpr int32_t MODE_WALK = 1;

// What t cycles through; "none" first. Names as PaletteRemapTable and
// PaletteBlendTable take them; the blends come last.
constexpr const char *sgapszTables[] = {
    "none",   "shade23", "shade15", "shade7", "light3", "light7", "light11", "bright", "dim",
    "tint1",  "tint2",   "tint3",   "tint8",  "color8", "color16", "color72", "alpha0", "alpha1",
    "alpha2", "add",     "multiply", "glow",
};
constexpr int NUM_TABLES = sizeof sgapszTables / sizeof sgapszTables[0];
constexpr int FIRST_BLEND = 16;

constexpr int sganSpeeds[] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 20, 25, 30, 40, 50, 60};
constexpr int NUM_SPEEDS = sizeof sganSpeeds / sizeof sganSpeeds[0];

// ---- the data root ------------------------------------------------------------------

struct DataRoot {
  std::string sDir;
  DataRoot() {
    const char *pszTmp = getenv("TMPDIR");
    std::string s = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kocmp-view-XXXXXX";
    if (!mkdtemp(s.data())) Fail("cannot make a temporary folder under %s", s.c_str());
    sDir = s;
  }
  ~DataRoot() {
    std::error_code e;
    std::filesystem::remove_all(sDir, e);
  }
  DataRoot(const DataRoot &) = delete;
  DataRoot &operator=(const DataRoot &) = delete;
  // Copies a file to the data-root relative path sRelative ('\' separated).
  void Add(const std::string &sRelative, const std::vector<BYTE> &abData) const {
    std::string s = sDir + "/" + sRelative;
    std::replace(s.begin(), s.end(), '\\', '/');
    MakeDirs(DirName(s));
    WriteWholeFile(s, abData.data(), abData.size());
  }
};

// The library's caches for as long as the viewer runs; torn down as a game
// does, with the hardware memory check last.
struct Caches {
  HKOPOOL hSpritePool = KoPoolCreate("view sprites"), hTilePool = KoPoolCreate("view tiles");
  Caches(DWORD dwTileBytes) {
    KoCMPSpriteCacheInit(hSpritePool, SPRITE_CACHE_BYTES, CELDATA_CACHE_BYTES, 0);
    KoCMPTileCacheInit(hTilePool, dwTileBytes);
  }
  ~Caches() {
    auto t0 = std::chrono::steady_clock::now();
    while (KoCMPSpriteNumAsyncLoads() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    KoCMPSpriteFreeAsyncLoads();
    KoCMPSpriteCacheDestroy(TRUE);
    KoCMPTileCacheDestroy(TRUE);
    CelCheckHardwareMemory();
    KoPoolDestroy(hSpritePool);
    KoPoolDestroy(hTilePool);
  }
  Caches(const Caches &) = delete;
  Caches &operator=(const Caches &) = delete;
};

// ---- panels ---------------------------------------------------------------------------

struct Box {
  int nLeft = INT_MAX, nTop = INT_MAX, nRight = INT_MIN, nBottom = INT_MIN;  // right, bottom exclusive
  void Add(int64_t l, int64_t t, int64_t r, int64_t b) {
    if (r <= l || b <= t) return;
    nLeft = (int)std::min<int64_t>(nLeft, l), nTop = (int)std::min<int64_t>(nTop, t);
    nRight = (int)std::max<int64_t>(nRight, r), nBottom = (int)std::max<int64_t>(nBottom, b);
  }
};

struct Panel {
  std::string sName;
  bool bTiles = false;
  // sprites: the unit the cache knows the copy by
  CELCONTEXT tContext{};
  DWORD dwDirections = 1, dwFrames = 1;
  // tile projects
  TILELIBRARY tLibrary{};
  std::vector<TILE *> aptTiles;
  // placement in the surface
  Box tBox;  // relative to the origin
  int nLeft = 0, nWidth = 0, nOriginX = 0, nOriginY = 0;
  // state: normal direction (tile index) and frame
  DWORD dwDirection = 0, dwFrame = 0;
};

struct Colors {
  BYTE bBackground, bText, bTextBack, bShadow, bGrid, bGridEdge, bOrigin;
};

struct View {
  std::vector<std::unique_ptr<Panel>> aptPanels;
  std::vector<std::unique_ptr<UnitDesc>> aptDescs;  // the names their panels' contexts point to
  std::string sUnitPalette;                         // the first unit's palette file
  PaletteFile tPalette;
  std::string sPaletteLine;  // which palette, said once the window opens (or headless)
  std::unique_ptr<PaletteRecord> ptRecord;
  Colors tColors{};
  int nWidth = 0, nHeight = 0, nPanelHeight = 0;
  // shared state
  int nSpeed = 7;
  bool bPaused = false, bShadow = true, bGrid = false;
  int nTable = 0;
};

BYTE sClosest(const PaletteFile &tPalette, int r, int g, int b) {
  return (BYTE)(1 + GetClosestColor(reinterpret_cast<const KOPALENTRY *>(tPalette.abEntries) + 1, 255, r, g, b));
}

void sSetCode(char *pszCode, const std::string &s) {
  memset(pszCode, 0, 4);
  memcpy(pszCode, s.data(), std::min<size_t>(3, s.size()));
}

// A sprite file: checked by the tool first (the cache trusts what it reads),
// then copied into the data root under a monster's name of its own.
// Checks a sprite the cache will read and makes room for all its cels.
void sMeasureSprite(Panel *ptPanel, const std::string &sPath, const std::vector<BYTE> &abData, FILEKIND eKind) {
  if (eKind == FILEKIND_KC6V5) Fail("%s: a version 5 cel file; the sprite cache reads version 6", sPath.c_str());
  LoadedSprite tSprite;
  SpriteLoad(sPath, &tSprite);
  if (tSprite.tSummary.dwFlags & CELFILE_24BIT) Fail("%s: 24-bit cel files cannot be drawn", sPath.c_str());
  if (tSprite.tSummary.format != 0) Fail("%s: cel format %u cannot be drawn", sPath.c_str(), tSprite.tSummary.format);
  ptPanel->dwDirections = tSprite.dwNumDirections;
  ptPanel->dwFrames = tSprite.dwCelsPerDirection;
  if (!ptPanel->dwDirections || !ptPanel->dwFrames) Fail("%s: the sprite has no cels", sPath.c_str());
  for (DWORD d = 0; d < ptPanel->dwDirections; d++)
    for (DWORD f = 0; f < ptPanel->dwFrames; f++) {
      const CEL *pCel = SpriteGetCel(tSprite, d, f);
      if (pCel->dwWidth > 256 || pCel->dwHeight > 256)
        Fail("%s: a cel of %ux%u; the sprite cache takes cels up to 256 x 256", sPath.c_str(), pCel->dwWidth,
             pCel->dwHeight);
      if (pCel->dwFlags != 0) Fail("%s: a cel drawn top down; the sprite cache takes bottom-up cels only", sPath.c_str());
      int64_t w = pCel->dwWidth, h = pCel->dwHeight, x = pCel->nOffsetX, y = pCel->nOffsetY;
      ptPanel->tBox.Add(x, y - h + 1, x + w, y + 1);
      int64_t nHalf = pCel->nOffsetY / 2, nLines = h / 2;  // the shadow: half as high, leaning left
      if (nLines) ptPanel->tBox.Add(x + nHalf - nLines + 1, nHalf - nLines + 1, x + nHalf + w, nHalf + 1);
    }
  (void)abData;
}

void sAddSprite(const DataRoot &tRoot, Panel *ptPanel, const std::string &sPath, const std::vector<BYTE> &abData,
                FILEKIND eKind, int nIndex) {
  sMeasureSprite(ptPanel, sPath, abData, eKind);

  // Who the copy belongs to decides how the cache loads it: a compressed
  // sprite of 8, 16 or 32 directions is a player's (blocks of eight
  // directions, the second one preloaded in the background), any other a
  // monster's (an 8-direction one in two blocks of four; other counts a
  // direction at a time). Stored files are always monsters: a player's sprite
  // is read compressed.
  bool bCompressed = eKind == FILEKIND_KCC;
  bool bPlayer = bCompressed && ptPanel->dwDirections % 8 == 0;
  std::string sCode0 = "VW", sCode1 = Format("%02d", nIndex);
  std::string sFile = std::string(bPlayer ? "DATA\\GLOBAL\\CHARS\\" : "DATA\\GLOBAL\\MONSTERS\\") + sCode0 + "\\" +
                      sCode1 + "\\" + sCode0 + sCode1 + (bCompressed ? ".KCC" : ".KC6");
  tRoot.Add(sFile, abData);
  UNITINFO &t = ptPanel->tContext.tUnitInfo;
  t.nTOU = bPlayer ? UNIT_PLAYER : UNIT_MONSTER;
  t.bFlags = bPlayer ? UNITINFOFLAG_PRELOAD : 0;
  t.nClass = bCompressed ? CLASS_COMPRESSED : CLASS_STORED;
  t.nMode = MODE_WALK;
  sSetCode(t.aszCodes[0], sCode0);
  sSetCode(t.aszCodes[1], sCode1);
}

// A unit description: built into the data root, one panel an animation,
// each asked for under the unit's own names, so the cache finds what the
// game would.
void sAddUnit(const DataRoot &tRoot, View &tView, const std::string &sPath) {
  auto ptDesc = std::make_unique<UnitDesc>(UnitReadDesc(sPath));
  UnitBuildOptions tOptions;
  tOptions.sRoot = tRoot.sDir;
  tOptions.nJobs = std::max(1u, std::thread::hardware_concurrency());
  bool bQuiet = gtToolOptions.bQuiet;
  gtToolOptions.bQuiet = true;
  try {
    UnitBuildAll({sPath}, tOptions);
  } catch (...) {
    gtToolOptions.bQuiet = bQuiet;
    throw;
  }
  gtToolOptions.bQuiet = bQuiet;
  for (size_t i = 0; i < ptDesc->atAnimations.size(); i++) {
    // The file the cache reads with compressed data on, the library's default.
    std::string sGame = UnitOutputs(*ptDesc, i).back().sGamePath;
    std::string sFile = tRoot.sDir + "/" + sGame;
    std::replace(sFile.begin(), sFile.end(), '\\', '/');
    std::vector<BYTE> abData = ReadWholeFile(sFile);
    auto ptPanel = std::make_unique<Panel>();
    ptPanel->sName = BaseName(sGame.substr(sGame.find_last_of('\\') + 1));
    sMeasureSprite(ptPanel.get(), sFile, abData, DetectFileKind(sFile, abData));
    ptPanel->tContext.tUnitInfo = UnitInfo(*ptDesc, i);
    tView.aptPanels.push_back(std::move(ptPanel));
  }
  if (tView.sUnitPalette.empty())
    tView.sUnitPalette = ptDesc->bMakePalette ? tRoot.sDir + "/" + ptDesc->sPaletteOut : ptDesc->sPalette;
  tView.aptDescs.push_back(std::move(ptDesc));
}

std::string sTileName(int nIndex) { return Format("DATA\\GLOBAL\\TILES\\VIEW%02d.KT", nIndex); }

void sAddTiles(const DataRoot &tRoot, Panel *ptPanel, const std::string &sPath, const std::vector<BYTE> &abData,
               int nIndex, DWORD *pdwLargestBlock) {
  TileProjectSummary tSummary = TileCheckDrawable(sPath, abData);
  tRoot.Add(sTileName(nIndex), abData);
  ptPanel->bTiles = true;
  // Floors lie in a 160 x 80 box centred on the origin; walls stand on the
  // box's middle row, their offsets measured upward from it.
  ptPanel->tBox.Add(-GRID_HALF_W, -GRID_HALF_H, GRID_HALF_W, GRID_HALF_H);
  for (const TileSummary &t : tSummary.atTiles) {
    *pdwLargestBlock = std::max(*pdwLargestBlock, (DWORD)t.nCompSize);
    for (const SubTileSummary &s : t.atSubTiles) {
      int x = -GRID_HALF_W + s.wOffsetX;
      if (s.wFlags & TILECOMP_WALLBLOCK)
        ptPanel->tBox.Add(x, -s.wOffsetY, x + 32, -s.wOffsetY + 32);
      else
        ptPanel->tBox.Add(x, -GRID_HALF_H + s.wOffsetY, x + 32, -GRID_HALF_H + s.wOffsetY + 15);
    }
  }
  // The project is loaded by name once the data root is in use (sLoadTiles).
  ptPanel->aptTiles.assign(tSummary.atTiles.size(), nullptr);
  ptPanel->dwDirections = (DWORD)tSummary.atTiles.size();
}

void sLoadTiles(Panel *ptPanel, int nIndex) {
  std::string sName = sTileName(nIndex);
  ClearLibraryMessages();
  TILEPROJECT *ptProject = TileLibraryAddProject(&ptPanel->tLibrary, sName.c_str());
  if (!ptProject) Fail("%s: the tile library could not load it: %s", ptPanel->sName.c_str(), LastLibraryMessage().c_str());
  TILE *ptTiles = reinterpret_cast<TILE *>(reinterpret_cast<BYTE *>(ptProject) + TILEPROJECT_HEADERSIZE);
  if ((size_t)ptProject->nNumTiles != ptPanel->aptTiles.size()) Fail("%s: tile count changed", ptPanel->sName.c_str());
  for (int32_t i = 0; i < ptProject->nNumTiles; i++) ptPanel->aptTiles[(size_t)i] = ptTiles + i;
}

// ---- drawing --------------------------------------------------------------------------

// The panel's cel for its direction and frame, through the cache as a game
// asks for it: a request (a background load where the cache makes one), then
// validation without waiting each frame. The viewer waits for the block that
// holds the direction asked for, so it never shows a stand-in direction.
CEL *sSpriteCel(Panel &tPanel) {
  CELCONTEXT &c = tPanel.tContext;
  DWORD dwWant = (DWORD)SpriteGameDirection(tPanel.dwDirection, tPanel.dwDirections);
  c.dwCel = tPanel.dwFrame;
  c.dwDirection = dwWant;
  KoCMPSpriteRequest(&c);
  auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    c.dwDirection = dwWant;
    BOOL bIn = KoCMPSpriteValidate(&c, TRUE, TRUE);
    if (bIn && c.dwDirection == dwWant) break;
    if (!bIn && !KoCMPSpriteNumAsyncLoads()) break;  // not on its way: validation loads it now
    if (bIn) {
      // A neighbour of the first block stands in; validating it starts the
      // load of the block asked for.
      c.dwDirection = dwWant;
      KoCMPSpriteValidate(&c, FALSE, TRUE);
    }
    if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(LOAD_WAIT_MS))
      Fail("%s: the sprite cache did not load direction %u", tPanel.sName.c_str(), tPanel.dwDirection);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  c.dwDirection = dwWant;
  if (!KoCMPSpriteValidate(&c, FALSE, TRUE) || !c.hCel) Fail("%s: no cel from the sprite cache", tPanel.sName.c_str());
  return c.hCel;
}

void sLine(Surface &tSurface, int x0, int y0, int x1, int y1, BYTE bColor) {
  int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int s = 0; s <= n; s++) {
    int x = n ? x0 + (x1 - x0) * s / n : x0, y = n ? y0 + (y1 - y0) * s / n : y0;
    if (x >= 0 && y >= 0 && x < tSurface.nWidth && y < tSurface.nHeight) tSurface.Row(y)[x] = bColor;
  }
}

// The floor tile under the origin with its sub-tile diamonds, and the origin.
void sDrawGrid(Surface &tSurface, const Panel &tPanel, const Colors &tColors) {
  int ox = tPanel.nOriginX, oy = tPanel.nOriginY;
  auto sPoint = [&](int u, int v, int *px, int *py) {  // u, v in steps of the sub-grid
    *px = ox + (u - v) * GRID_HALF_W / GRID_STEPS;
    *py = oy - GRID_HALF_H + (u + v) * GRID_HALF_H / GRID_STEPS;
  };
  for (int i = 0; i <= GRID_STEPS; i++) {
    BYTE b = (i == 0 || i == GRID_STEPS) ? tColors.bGridEdge : tColors.bGrid;
    int x0, y0, x1, y1;
    sPoint(i, 0, &x0, &y0), sPoint(i, GRID_STEPS, &x1, &y1);
    sLine(tSurface, x0, y0, x1, y1, b);
    sPoint(0, i, &x0, &y0), sPoint(GRID_STEPS, i, &x1, &y1);
    sLine(tSurface, x0, y0, x1, y1, b);
  }
  sLine(tSurface, ox - 3, oy, ox + 3, oy, tColors.bOrigin);
  sLine(tSurface, ox, oy - 3, ox, oy + 3, tColors.bOrigin);
}

void sDrawTile(Surface &tSurface, Panel &tPanel) {
  SurfaceDrawTile(tSurface, tPanel.aptTiles[tPanel.dwDirection], [&](const TILECOMP &t) {
    int x = tPanel.nOriginX - GRID_HALF_W + t.wOffsetX;
    int y = (t.wFlags & TILECOMP_WALLBLOCK) ? tPanel.nOriginY - t.wOffsetY : tPanel.nOriginY - GRID_HALF_H + t.wOffsetY;
    return std::pair{x, y};
  });
}

std::vector<std::string> sPanelText(const Panel &tPanel, const CEL *pCel) {
  std::vector<std::string> as = {tPanel.sName};
  if (tPanel.bTiles) {
    TILE *ptTile = tPanel.aptTiles[tPanel.dwDirection];
    as.push_back(Format("tile %u/%u", tPanel.dwDirection, tPanel.dwDirections));
    as.push_back(Format("type %d style %d seq %d", TileGetType(ptTile), TileGetStyle(ptTile), TileGetSequence(ptTile)));
  } else {
    as.push_back(Format("dir %u/%u frame %u/%u", tPanel.dwDirection, tPanel.dwDirections, tPanel.dwFrame, tPanel.dwFrames));
    if (pCel)
      as.push_back(Format("%ux%u origin %d,%d", pCel->dwWidth, pCel->dwHeight, -pCel->nOffsetX,
                          (int)pCel->dwHeight - 1 - pCel->nOffsetY));
  }
  return as;
}

void sDrawFrame(View &tView, Surface &tSurface) {
  const Colors &tColors = tView.tColors;
  std::fill(tSurface.abPixels.begin(), tSurface.abPixels.end(), tColors.bBackground);
  const KoPalette *pPalette = tView.ptRecord->pPalette;
  const BYTE *pbRemap = nullptr, *pbBlend = nullptr;
  if (tView.nTable >= FIRST_BLEND)
    pbBlend = PaletteBlendTable(pPalette, sgapszTables[tView.nTable]);
  else if (tView.nTable > 0)
    pbRemap = PaletteRemapTable(pPalette, sgapszTables[tView.nTable]);
  int nTextTop = tView.nPanelHeight;
  for (int y = nTextTop; y < tSurface.nHeight; y++) std::fill_n(tSurface.Row(y), tSurface.nWidth, tColors.bTextBack);

  for (auto &ptPanel : tView.aptPanels) {
    Panel &p = *ptPanel;
    if (tView.bGrid) sDrawGrid(tSurface, p, tColors);
    const CEL *pCel = nullptr;
    if (p.bTiles) {
      sDrawTile(tSurface, p);
    } else {
      pCel = sSpriteCel(p);
      if (pCel->dwWidth && pCel->dwHeight) {
        int nClipLeft = p.nLeft, nClipRight = p.nLeft + p.nWidth;
        if (tView.bShadow)
          CelDrawShadow(&p.tContext, p.nOriginX, p.nOriginY, nClipLeft, nClipRight, tSurface.abPixels.data(),
                        tSurface.nHeight, (DWORD)tSurface.nWidth, pPalette->bAlphaTables[SHADOW_ALPHA], tColors.bShadow);
        CelDraw(&p.tContext, p.nOriginX, p.nOriginY, nClipLeft, nClipRight, tSurface.abPixels.data(), tSurface.nHeight,
                (DWORD)tSurface.nWidth, pbRemap, pbBlend, nullptr);
      }
    }
    std::vector<std::string> as = sPanelText(p, pCel);
    for (size_t i = 0; i < as.size(); i++)
      FontDrawText(tSurface.abPixels.data(), tSurface.nHeight, tSurface.nWidth, p.nLeft, p.nLeft + p.nWidth - 2,
                   p.nLeft + 2, nTextTop + 2 + (int)i * FONT_CELL_H, as[i], tColors.bText);
  }
  std::string sStatus = Format("%d fps%s  shadow %s  table %s  grid %s", sganSpeeds[tView.nSpeed],
                               tView.bPaused ? " paused" : "", tView.bShadow ? "on" : "off", sgapszTables[tView.nTable],
                               tView.bGrid ? "on" : "off");
  FontDrawText(tSurface.abPixels.data(), tSurface.nHeight, tSurface.nWidth, 0, tSurface.nWidth, 2,
               tSurface.nHeight - FONT_CELL_H - 1, sStatus, tColors.bText);
}

// ---- state ----------------------------------------------------------------------------

// dw moved by nBy (either way) around a ring of dwCount places.
DWORD sAround(DWORD dw, int nBy, DWORD dwCount) {
  return (DWORD)(((int64_t)dw + nBy % (int64_t)dwCount + dwCount) % dwCount);
}

void sStepFrames(View &tView, int nBy) {
  for (auto &p : tView.aptPanels) p->dwFrame = sAround(p->dwFrame, nBy, p->dwFrames);
}

void sTurn(View &tView, int nBy) {
  for (auto &p : tView.aptPanels) p->dwDirection = sAround(p->dwDirection, nBy, p->dwDirections);
}

int sTableIndex(const std::string &sName) {
  for (int i = 0; i < NUM_TABLES; i++)
    if (sName == sgapszTables[i]) return i;
  std::string s;
  for (const char *p : sgapszTables) s += std::string(s.empty() ? "" : ", ") + p;
  FailUsage("--table: '%s' is none of %s", sName.c_str(), s.c_str());
}

std::vector<BYTE> sRgba(const View &tView) { return PaletteRgba(tView.tPalette, false); }

std::string sFreeShotName(const std::string &sDir) {
  for (int i = 0; i < 10000; i++) {
    std::string s = Format("%s/shot-%04d.png", sDir.c_str(), i);
    if (!std::filesystem::exists(s)) return s;
  }
  Fail("%s: no free shot-NNNN.png name", sDir.c_str());
}

// ---- the window ---------------------------------------------------------------------

struct Window {
  SDL_Window *pWindow = nullptr;
  SDL_Renderer *pRenderer = nullptr;
  SDL_Texture *pTexture = nullptr;
  ~Window() {
    if (pTexture) SDL_DestroyTexture(pTexture);
    if (pRenderer) SDL_DestroyRenderer(pRenderer);
    if (pWindow) SDL_DestroyWindow(pWindow);
    SDL_Quit();
  }
};

void sWriteShot(SDL_Renderer *pRenderer, const std::string &sPath) {
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(pRenderer, &w, &h) != 0) Fail("p: %s", SDL_GetError());
  PngImage tImage;
  tImage.nWidth = w, tImage.nHeight = h;
  tImage.abPixels.resize((size_t)w * (size_t)h * 4);
  // ABGR8888 is red, green, blue, alpha in memory on a little-endian machine.
  if (SDL_RenderReadPixels(pRenderer, nullptr, SDL_PIXELFORMAT_ABGR8888, tImage.abPixels.data(), w * 4) != 0)
    Fail("p: %s", SDL_GetError());
  for (size_t i = 3; i < tImage.abPixels.size(); i += 4) tImage.abPixels[i] = 255;
  std::string sError = PngWrite(sPath, tImage);  // under its name only once whole
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  Status("wrote %s (%dx%d)\n", sPath.c_str(), w, h);
}

int sRunWindow(View &tView, const std::string &sTitle, const std::string &sShotDir, int nZoom) {
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");  // exact pixels; SDL_RENDER_DRIVER overrides
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail("no video device to open a window on (%s); --headless needs none", SDL_GetError());
  Status("%s", tView.sPaletteLine.c_str());
  Window tWindow;
  tWindow.pWindow = SDL_CreateWindow(sTitle.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     tView.nWidth * nZoom, tView.nHeight * nZoom, SDL_WINDOW_SHOWN);
  if (!tWindow.pWindow) Fail("no window: %s", SDL_GetError());
  tWindow.pRenderer = SDL_CreateRenderer(tWindow.pWindow, -1, 0);
  if (!tWindow.pRenderer) Fail("no renderer: %s", SDL_GetError());
  tWindow.pTexture = SDL_CreateTexture(tWindow.pRenderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING,
                                       tView.nWidth, tView.nHeight);
  if (!tWindow.pTexture) Fail("no texture: %s", SDL_GetError());

  std::vector<BYTE> abRgba = sRgba(tView);
  Surface tSurface(tView.nWidth, tView.nHeight);
  std::vector<BYTE> abPixels((size_t)tView.nWidth * (size_t)tView.nHeight * 4);
  Uint32 dwNext = SDL_GetTicks();
  for (bool bRun = true; bRun;) {
    bool bShot = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) bRun = false;
      if (e.type != SDL_KEYDOWN) continue;
      switch (e.key.keysym.sym) {
        case SDLK_q:
        case SDLK_ESCAPE: bRun = false; break;
        case SDLK_LEFT: sTurn(tView, -1); break;
        case SDLK_RIGHT: sTurn(tView, 1); break;
        case SDLK_SPACE: tView.bPaused = !tView.bPaused; break;
        case SDLK_PERIOD: tView.bPaused = true, sStepFrames(tView, 1); break;
        case SDLK_COMMA: tView.bPaused = true, sStepFrames(tView, -1); break;
        case SDLK_PLUS:
        case SDLK_EQUALS:
        case SDLK_KP_PLUS: tView.nSpeed = std::min(tView.nSpeed + 1, NUM_SPEEDS - 1); break;
        case SDLK_MINUS:
        case SDLK_KP_MINUS: tView.nSpeed = std::max(tView.nSpeed - 1, 0); break;
        case SDLK_s: tView.bShadow = !tView.bShadow; break;
        case SDLK_t: tView.nTable = (tView.nTable + 1) % NUM_TABLES; break;
        case SDLK_g: tView.bGrid = !tView.bGrid; break;
        case SDLK_p: bShot = true; break;
        default: break;
      }
      if (!bRun || bShot) break;  // a shot shows the keys before it, not those after
    }
    Uint32 dwNow = SDL_GetTicks();
    if (tView.bPaused) {
      dwNext = dwNow;
    } else {
      Uint32 dwStep = 1000u / (Uint32)sganSpeeds[tView.nSpeed];
      int nSteps = 0;
      while ((int32_t)(dwNow - dwNext) >= 0 && nSteps < 4) dwNext += dwStep, nSteps++;
      if ((int32_t)(dwNow - dwNext) >= 0) dwNext = dwNow + dwStep;  // fell behind: do not catch up
      if (nSteps) sStepFrames(tView, nSteps);
    }
    sDrawFrame(tView, tSurface);
    for (size_t i = 0; i < tSurface.abPixels.size(); i++) {
      const BYTE *pb = &abRgba[4 * tSurface.abPixels[i]];
      abPixels[4 * i] = pb[0], abPixels[4 * i + 1] = pb[1], abPixels[4 * i + 2] = pb[2], abPixels[4 * i + 3] = 255;
    }
    SDL_UpdateTexture(tWindow.pTexture, nullptr, abPixels.data(), tView.nWidth * 4);
    SDL_RenderClear(tWindow.pRenderer);
    SDL_RenderCopy(tWindow.pRenderer, tWindow.pTexture, nullptr, nullptr);
    if (bShot) sWriteShot(tWindow.pRenderer, sFreeShotName(sShotDir));
    SDL_RenderPresent(tWindow.pRenderer);
    SDL_Delay(10);
  }
  return 0;
}

}  // namespace

int CmdView(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, gtViewOptions);
  if (tArgs.asPositional.empty()) FailUsage("one or more sprite or tile project files are needed (see --help)");
  if ((int)tArgs.asPositional.size() > MAX_FILES) FailUsage("at most %d files at once", MAX_FILES);
  bool bHeadless = tArgs.Has(OPT_HEADLESS);
  if (bHeadless && !tArgs.Has(OPT_O)) FailUsage("--headless needs -o DIR");
  if (tArgs.Get(OPT_O) == "-") FailUsage("-o takes a folder: frames and shots are files in it");
  if (!bHeadless) tArgs.Refuse(OPT_FRAMES, "counts the frames of --headless");
  int nFrames = (int)tArgs.GetInt(OPT_FRAMES, 1, 1, 100000);
  int nZoom = (int)tArgs.GetInt(OPT_ZOOM, 1, 1, MAX_ZOOM);

  View tView;
  tView.bPaused = tArgs.Has(OPT_PAUSED);
  tView.bShadow = !tArgs.Has(OPT_NO_SHADOW);
  tView.bGrid = tArgs.Has(OPT_GRID);
  if (tArgs.Has(OPT_TABLE)) tView.nTable = sTableIndex(tArgs.Get(OPT_TABLE));
  if (tArgs.Has(OPT_FPS)) {
    long nFps = tArgs.GetInt(OPT_FPS, 12, 1, 60);
    tView.nSpeed = 0;
    for (int i = 0; i < NUM_SPEEDS; i++)
      if (sganSpeeds[i] <= nFps) tView.nSpeed = i;
  }

  // Files into the data root.
  DataRoot tRoot;
  DWORD dwLargestTileBlock = 0;
  for (size_t i = 0; i < tArgs.asPositional.size(); i++) {
    const std::string &sPath = tArgs.asPositional[i];
    std::vector<BYTE> abData = ReadWholeFile(sPath);
    if (SheetIsFrameTable(abData)) {
      sAddUnit(tRoot, tView, sPath);
      if ((int)tView.aptPanels.size() > MAX_FILES) FailUsage("at most %d panels at once", MAX_FILES);
      continue;
    }
    auto ptPanel = std::make_unique<Panel>();
    ptPanel->sName = BaseName(sPath);
    FILEKIND eKind = DetectFileKind(sPath, abData);
    switch (eKind) {
      case FILEKIND_KC6:
      case FILEKIND_KC6V5:
      case FILEKIND_KCC: sAddSprite(tRoot, ptPanel.get(), sPath, abData, eKind, (int)i); break;
      case FILEKIND_TILES: sAddTiles(tRoot, ptPanel.get(), sPath, abData, (int)i, &dwLargestTileBlock); break;
      default: Fail("%s: not a sprite or tile project", sPath.c_str());
    }
    tView.aptPanels.push_back(std::move(ptPanel));
  }

  if (tArgs.Has(OPT_PALETTE)) {
    tView.tPalette = PaletteLoad(tArgs.Get(OPT_PALETTE));
    tView.sPaletteLine = Format("palette: %s (%s)\n", tView.tPalette.sPath.c_str(), PaletteKindDescription(tView.tPalette.eKind));
  } else if (!tView.sUnitPalette.empty()) {
    tView.tPalette = PaletteLoad(tView.sUnitPalette);  // the first unit's own
    tView.sPaletteLine =
        Format("palette: %s, the unit's (%s)\n", tView.tPalette.sPath.c_str(), PaletteKindDescription(tView.tPalette.eKind));
  } else {
    tView.tPalette.sPath = "(demo palette)";
    tView.tPalette.eKind = PALETTEKIND_RAW;
    DemoMakePalette(tView.tPalette.abEntries);
    tView.sPaletteLine = "palette: the demo palette of kocmp demo (no --palette given)\n";
  }
  tView.ptRecord = std::make_unique<PaletteRecord>(tView.tPalette);
  const PaletteFile &tPal = tView.tPalette;
  tView.tColors = Colors{sClosest(tPal, 40, 44, 52),  sClosest(tPal, 255, 255, 255), sClosest(tPal, 0, 0, 0),
                         sClosest(tPal, 0, 0, 0),     sClosest(tPal, 60, 110, 60),   sClosest(tPal, 120, 200, 120),
                         sClosest(tPal, 255, 60, 60)};
  // Placement: panels side by side, origins where every cel of the panel fits.
  int nX = 0, nPanelHeight = 0;
  for (auto &p : tView.aptPanels) {
    p->tBox.Add(-GRID_HALF_W, -GRID_HALF_H, GRID_HALF_W, GRID_HALF_H);  // room for the grid
    int nBoxW = p->tBox.nRight - p->tBox.nLeft, nBoxH = p->tBox.nBottom - p->tBox.nTop;
    p->nWidth = std::max(nBoxW + 2 * PANEL_MARGIN, PANEL_MIN_WIDTH);
    p->nLeft = nX;
    p->nOriginX = nX + (p->nWidth - nBoxW) / 2 - p->tBox.nLeft;
    p->nOriginY = PANEL_MARGIN - p->tBox.nTop;
    nPanelHeight = std::max(nPanelHeight, nBoxH + 2 * PANEL_MARGIN);
    nX += p->nWidth;
  }
  tView.nPanelHeight = nPanelHeight;
  tView.nWidth = nX;
  tView.nHeight = nPanelHeight + 4 + PANEL_TEXT_LINES * FONT_CELL_H + FONT_CELL_H + 2;
  if ((int64_t)tView.nWidth * nZoom > PNG_MAX_SIDE || (int64_t)tView.nHeight * nZoom > PNG_MAX_SIDE)
    Fail("a view of %dx%d pixels is too large", tView.nWidth * nZoom, tView.nHeight * nZoom);

  long nDirection = tArgs.GetInt(OPT_DIRECTION, 0, 0, 1 << 20), nFrame = tArgs.GetInt(OPT_FRAME, 0, 0, 1 << 20);
  for (auto &p : tView.aptPanels) {
    p->dwDirection = (DWORD)(nDirection % (long)p->dwDirections);
    p->dwFrame = (DWORD)(nFrame % (long)p->dwFrames);
  }

  VelSetDataRoot(tRoot.sDir.c_str());
  Caches tCaches(std::max(TILE_CACHE_BYTES, dwLargestTileBlock + 1));
  for (size_t i = 0; i < tView.aptPanels.size(); i++)
    if (tView.aptPanels[i]->bTiles) sLoadTiles(tView.aptPanels[i].get(), (int)i);

  std::string sDir = tArgs.Get(OPT_O, ".");
  if (tArgs.Has(OPT_O)) MakeDirs(sDir);
  if (bHeadless) {
    Status("%s", tView.sPaletteLine.c_str());
    Surface tSurface(tView.nWidth, tView.nHeight);
    std::vector<BYTE> abRgba = sRgba(tView);
    for (int k = 0; k < nFrames; k++) {
      sDrawFrame(tView, tSurface);
      SurfaceWritePng(Format("%s/frame-%04d.png", sDir.c_str(), k), tSurface, abRgba, false);
      if (!tView.bPaused) sStepFrames(tView, 1);
    }
    Status("wrote %d frame%s of %dx%d to %s\n", nFrames, nFrames == 1 ? "" : "s", tView.nWidth, tView.nHeight,
           sDir.c_str());
    return 0;
  }
  return sRunWindow(tView, "kocmp view - " + tView.aptPanels[0]->sName, sDir, nZoom);
}
