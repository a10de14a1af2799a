// kocmp demo: makes a small game data set with the library's own writers,
// then plays a few frames of a scene from it the way a game does: tiles
// through the tile library and tile cache, units through the sprite cache
// with background loads, shadows, translucent overlays, item colours through
// palette shifts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Commands.h"
#include "DemoArt.h"
#include "PalFile.h"
#include "Quantize.h"
#include "SpriteBuild.h"
#include "SpriteWrite.h"
#include "Surface.h"
#include "TileBuild.h"
#include "Tool.h"

namespace {

// Makes a small data set on disk and then plays a scene from it through the library, so that one
// run goes through writers, loaders, caches and drawing. CmdDemo keeps a fixed order: the palette
// first, because the tile writer loads it back from disk, then sprites and tiles, then the scene
// that opens them by names relative to the data root. A Scene carries the library's handles and a
// Cast the units. The palette record lives until after shutdown, since both point into it.
constexpr Option OPT_O{"o", "DIR", "where the data set (DIR/data) and the pictures go"};
constexpr Option OPT_FRAMES{"frames", "N", "frames of the scene played (1-64, default 8)"};

const HelpRow sgatRows[] = {
    "usage: kocmp demo -o DIR [--frames N]\n"
    "\n"
    "Makes a sample game data set under DIR/data with the library's writers:\n"
    "a palette and its palette record, a 16-direction hero and 8-direction\n"
    "monsters (.kc6 and .kcc), an object, an overlay, an item with its\n"
    "palette-shift files and a tile project of floors and walls. Then plays N\n"
    "frames (default 8) of a scene from that data through the tile library,\n"
    "the tile cache and the sprite cache (background loads), and writes\n"
    "DIR/scene.png (the last frame, 800 x 500) and DIR/frames.png (every\n"
    "frame at half size). Prints what it loaded and how long each stage took.\n",
    "\n",
    OPT_O,
    OPT_FRAMES,
};

}  // namespace

const OptionTable gtDemoOptions{sgatRows, 14};

namespace {

using Clock = std::chrono::steady_clock;
// With 80 pixels across and 40 down per tile step, the 5 x 5 map spans 400 pixels to each side of
// the middle and ends at y 496, so it just fits. A larger MAP_SIZE needs a larger scene, and the
// help text repeats the picture size.
constexpr int SCENE_W = 800, SCENE_H = 500, MAP_SIZE = 5;
constexpr int ORIGIN_X = SCENE_W / 2 - 80, ORIGIN_Y = 96;
constexpr DWORD TRANSPARENT_24 = 0xFF00FF;
// How long a background load may keep the scene waiting, in waits of 1 ms.
constexpr int LOAD_WAIT_MS = 5000;
constexpr const char *TILE_PROJECT = "DATA\\GLOBAL\\TILES\\DEMO.KT";
// The index is the palette-shift class. Class 0 has no file, so the loop in sWriteSprites starts
// at 1.
constexpr const char *PALSHIFT_NAMES[9] = {"", "grey", "grey2", "gold", "brown", "greybrown", "invgrey", "invgrey2", "invgreybrown"};

double sMs(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Stages {
  std::vector<std::pair<std::string, double>> at;
  // Adds to the entry of that name or appends a new one, so the per-frame stages sum over the
  // whole run and the list keeps the order in which names first came up.
  void Add(const std::string &s, double ms) {
    for (auto &t : at)
      if (t.first == s) {
        t.second += ms;
        return;
      }
    at.emplace_back(s, ms);
  }
};

// Data set names use backslashes, as the library is given them; the files are written with forward
// slashes, so each backslash is turned, in sData too.
std::string sDataPath(const std::string &sData, const std::string &sRelative) {
  std::string s = sData + "/" + sRelative;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// A sprite of the data set: frames, where its files go, what was written.
struct SpriteAsset {
  const char *pszWhat;
  std::vector<SpriteFrame> atFrames;
  DWORD dwDirections;
  std::string sKc6, sKcc;  // data-root relative; empty: not written in that form
};

// Builds one cel file in memory and writes it in the forms that have a path. The built file is
// owned here, so a failed write frees it too before the error goes on to the caller.
void sWriteSprite(const std::string &sData, const SpriteAsset &tAsset) {
  CELFILE *pBuilt = SpriteBuildCelFile(tAsset.atFrames, tAsset.dwDirections);
  DWORD dwKc6 = 0, dwKcc = 0;
  try {
    if (!tAsset.sKc6.empty()) dwKc6 = SpriteWriteStored(sDataPath(sData, tAsset.sKc6), pBuilt);
    if (!tAsset.sKcc.empty()) dwKcc = SpriteWriteCompressed(sDataPath(sData, tAsset.sKcc), pBuilt);
  } catch (...) {
    SpriteFreeBuilt(pBuilt);
    throw;
  }
  SpriteFreeBuilt(pBuilt);
  Status("  %-8s %2u directions x %zu frames: %s%s", tAsset.pszWhat, tAsset.dwDirections,
         tAsset.atFrames.size() / tAsset.dwDirections, tAsset.sKc6.empty() ? "" : Format(".kc6 %u bytes", dwKc6).c_str(),
         tAsset.sKcc.empty() ? "" : Format("%s.kcc %u bytes", tAsset.sKc6.empty() ? "" : ", ", dwKcc).c_str());
  // A size stays 0 when its form was not written, so the ratio appears only for sprites with both:
  // 600 bytes against 1000 prints 60%.
  if (dwKc6 && dwKcc) Status(" (%.0f%%)", 100.0 * dwKcc / dwKc6);
  Status("\n");
}

// ---- the scene ------------------------------------------------------------------

struct Unit {
  const char *pszWhat;
  CELCONTEXT tContext;
  bool bAsync;              // players and monsters load in the background
  bool bRequested = false;
  DWORD dwSpawnDirection;   // a direction of the sprite's first block
  double u = 0, v = 0;      // position on the map, in floor tiles
  DWORD dwDirection = 0;    // game direction
  // Both point into tables owned elsewhere, which must stay valid until the last frame; null where
  // the unit has none.
  const BYTE *pbRemap = nullptr, *pbBlend = nullptr;
  bool bShadow = true;
  int nCels = 1;
};

// Each code fills a 4-byte slot: at most three characters are copied and the zeroed rest ends the
// string, so "HR" becomes H, R, 0, 0. The list must not hold more codes than aszCodes has slots.
void sSetCodes(UNITINFO *ptInfo, std::initializer_list<const char *> apszCodes) {
  int i = 0;
  for (const char *p : apszCodes) {
    memset(ptInfo->aszCodes[i], 0, 4);
    memcpy(ptInfo->aszCodes[i], p, std::min<size_t>(3, strlen(p)));
    i++;
  }
}

// The first normal direction whose file direction lies in the first block.
DWORD sSpawnDirection(DWORD dwDirections, DWORD dwBlock) {
  for (DWORD k = 0; k < dwDirections; k++) {
    int32_t g = (int32_t)(k * 64 / dwDirections);
    if (CelGameDirToFileDir(g, (int32_t)dwDirections) < dwBlock) return (DWORD)g;
  }
  return 0;
}

// On screen u runs down to the right and v down to the left. The middle of the map, (2.5, 2.5),
// lands on 400, 296.
int sScreenX(double u, double v) { return (int)std::lround(ORIGIN_X + 80 + (u - v) * 80); }
int sScreenY(double u, double v) { return (int)std::lround(ORIGIN_Y + (u + v) * 40); }

// Turns a screen vector into one of 64 directions, 0 pointing down the screen. dy is doubled
// because the projection halves vertical distances. Straight right gives 16 and straight up 32;
// straight left gives -16, which the double modulo wraps to 48. A zero vector yields 0.
DWORD sGameDirection(double dx, double dy) {
  double phi = std::atan2(dx, 2 * dy);
  int g = (int)std::lround(phi / (2 * 3.14159265358979323846) * 64);
  return (DWORD)((g % 64 + 64) % 64);
}

// The unit's cel for this frame, through the sprite cache: background loads for
// players and monsters (requested once at a direction of their first block,
// then validated without waiting, as a game would each frame), synchronous
// validation for the others. Waits for a pending load at most a few seconds.
CEL *sUnitCel(Unit &tUnit, DWORD dwFrame, int *pnWaits) {
  CELCONTEXT &c = tUnit.tContext;
  // The frame number wraps round the unit's own cycle: frame 6 of the brazier's 4 cels is cel 2.
  // nCels is the divisor, so it must not be 0.
  c.dwCel = dwFrame % (DWORD)tUnit.nCels;
  if (tUnit.bAsync) {
    if (!tUnit.bRequested) {
      c.dwDirection = tUnit.dwSpawnDirection;
      KoCMPSpriteRequest(&c);
      tUnit.bRequested = true;
    }
    // The direction faced now may lie in another block than the spawn direction, so it is
    // requested as well, on each frame.
    c.dwDirection = tUnit.dwDirection;
    KoCMPSpriteRequest(&c);
    for (int i = 0;; i++) {
      c.dwDirection = tUnit.dwDirection;
      if (KoCMPSpriteValidate(&c, TRUE, TRUE)) break;
      if (i > LOAD_WAIT_MS) Fail("%s: the sprite did not load", tUnit.pszWhat);
      (*pnWaits)++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Both kinds of unit end here; for those without background loading this is the call that loads.
  // A true result is not enough, the cel handle must be set too.
  c.dwDirection = tUnit.dwDirection;
  if (!KoCMPSpriteValidate(&c, FALSE, TRUE) || !c.hCel) Fail("%s: no cel from the sprite cache", tUnit.pszWhat);
  return c.hCel;
}

struct Scene {
  TILELIBRARY tLibrary{};
  void *ahFloor[MAP_SIZE][MAP_SIZE]{};
  void *hLeftWall = nullptr, *hRightWall = nullptr;
  const KoPalette *pPalette = nullptr;
  BYTE bShadowColor = 1;
  HKOPOOL hSpritePool = nullptr, hTilePool = nullptr;
};

// The units of the scene. They stay where they are made: the sprite cache
// holds on to their contexts once they are requested.
struct Cast {
  Unit tHero, tSlime, tRedSlime, tBrazier, tAura;
  std::vector<Unit> atItems;
};

void *sPickTile(TILELIBRARY *ptLibrary, int32_t nType, int32_t nStyle, std::initializer_list<int32_t> anSequences,
                uint32_t dwSeed) {
  std::vector<void *> ahTiles;
  for (int32_t nSequence : anSequences) {
    void *ah[16];
    int32_t n = TileLibraryGetTiles(ptLibrary, nType, nStyle, nSequence, ah, 16);
    ahTiles.insert(ahTiles.end(), ah, ah + n);
  }
  if (ahTiles.empty()) Fail("the tile library has no tile of type %d style %d", nType, nStyle);
  // By rarity, as a game chooses.
  int32_t nTotal = 0;
  // A rarity below 1 counts as 1, so each tile found can be picked and the divisor is never 0. The
  // walk below must clamp in the same way.
  for (void *h : ahTiles) nTotal += std::max(1, TileGetRarity(h));
  int32_t nPick = (int32_t)(dwSeed % (uint32_t)nTotal);
  // Weights 1 and 3 give a total of 4; seed 6 leaves 2, the first tile brings that to 1 and the
  // second to -2, so the second is taken.
  for (void *h : ahTiles) {
    nPick -= std::max(1, TileGetRarity(h));
    if (nPick < 0) return h;
  }
  return ahTiles.back();
}

void sDrawTile(Surface &tSurface, void *hTile, int nX, int nY, int nWallY) {
  SurfaceDrawTile(tSurface, hTile, [&](const TILECOMP &t) {
    // Wall blocks measure wOffsetY up from the foot of the wall image, floor blocks down from the
    // tile's top, hence the flip. nWallY counts for wall blocks only.
    int y = (t.wFlags & TILECOMP_WALLBLOCK) ? nY + nWallY + (DEMO_WALL_IMAGE_H - t.wOffsetY) : nY + t.wOffsetY;
    return std::pair{nX + t.wOffsetX, y};
  });
}

void sDrawUnit(Surface &tSurface, Unit &tUnit, const Scene &tScene, DWORD dwFrame, int *pnWaits) {
  // Must come first: it loads the cel and sets the context that both draw calls read. The shadow
  // then goes before the sprite, so that the unit covers it.
  sUnitCel(tUnit, dwFrame, pnWaits);
  int x = sScreenX(tUnit.u, tUnit.v), y = sScreenY(tUnit.u, tUnit.v);
  if (tUnit.bShadow)
    CelDrawShadow(&tUnit.tContext, x, y, 0, tSurface.nWidth, tSurface.abPixels.data(), tSurface.nHeight,
                  (DWORD)tSurface.nWidth, tScene.pPalette->bAlphaTables[1], tScene.bShadowColor);
  CelDraw(&tUnit.tContext, x, y, 0, tSurface.nWidth, tSurface.abPixels.data(), tSurface.nHeight, (DWORD)tSurface.nWidth,
          tUnit.pbRemap, tUnit.pbBlend, nullptr);
}


// ---- the data set -------------------------------------------------------------------

// The palette (demo.pal) and its record (demo.dat); the record is returned.
KoPalette *sWritePalette(const std::string &sData, BYTE abEntries[1024], std::string *psPalette) {
  // The sprite and tile writers below make no folders themselves, so a new path there needs its
  // folder added to this list.
  for (const char *p : {"DATA/GLOBAL/CHARS/HR/WL", "DATA/GLOBAL/MONSTERS/SL/WL", "DATA/GLOBAL/MONSTERS/SL/NU",
                        "DATA/GLOBAL/OBJECTS/BZ/ON", "DATA/GLOBAL/OVERLAYS", "DATA/GLOBAL/ITEMS/PALETTE",
                        "DATA/GLOBAL/TILES", "DATA/GLOBAL/PALETTE"})
    MakeDirs(sData + "/" + p);
  DemoMakePalette(abEntries);
  BYTE abRaw[PALETTE_RAW_BYTES];
  // Entries take 4 bytes with red first; the raw file holds 3 bytes per colour as blue, green,
  // red, so the outer two trade places.
  for (int i = 0; i < 256; i++)
    abRaw[3 * i] = abEntries[4 * i + 2], abRaw[3 * i + 1] = abEntries[4 * i + 1], abRaw[3 * i + 2] = abEntries[4 * i];
  *psPalette = sData + "/DATA/GLOBAL/PALETTE/demo.pal";
  WriteWholeFile(*psPalette, abRaw, sizeof abRaw);
  DWORD dwRecord = 0;
  KoPalette *pPalette = CreateKoPaletteByteStream(reinterpret_cast<const KOPALENTRY *>(abEntries), &dwRecord);
  if (!pPalette) Fail("no memory for the palette record");
  WriteWholeFile(sData + "/DATA/GLOBAL/PALETTE/demo.dat", pPalette, dwRecord);
  Status("  palette  demo.pal (768 bytes) and its record demo.dat (%u bytes)\n", dwRecord);
  return pPalette;
}

// The units' sprites, stored and compressed, and the item palette shifts.
void sWriteSprites(const std::string &sData) {
  // File names spell the codes sCast gives the units, run together: HR, WL, LIT, HTH and A make
  // HRWLLITHTHA, BZ and ON make BZON. Names and codes have to change together, or the unit finds
  // no sprite.
  std::vector<SpriteAsset> atAssets = {
      {"hero", DemoHeroFrames(16, 8), 16, "DATA\\GLOBAL\\CHARS\\HR\\WL\\HRWLLITHTHA.KC6", "DATA\\GLOBAL\\CHARS\\HR\\WL\\HRWLLITHTHA.KCC"},
      {"slime", DemoSlimeFrames(8, 8), 8, "DATA\\GLOBAL\\MONSTERS\\SL\\WL\\SLWLGRNHTHA.KC6", "DATA\\GLOBAL\\MONSTERS\\SL\\WL\\SLWLGRNHTHA.KCC"},
      {"slime", DemoSlimeFrames(8, 8), 8, "DATA\\GLOBAL\\MONSTERS\\SL\\NU\\SLNUREDHTHA.KC6", ""},
      {"brazier", DemoBrazierFrames(4), 1, "DATA\\GLOBAL\\OBJECTS\\BZ\\ON\\BZON.KC6", ""},
      {"aura", DemoAuraFrames(8), 1, "DATA\\GLOBAL\\OVERLAYS\\AURA.kc6", "DATA\\GLOBAL\\OVERLAYS\\AURA.kcc"},
      {"potion", DemoPotionFrames(), 1, "DATA\\GLOBAL\\ITEMS\\POTION.kc6", ""},
  };
  for (const SpriteAsset &t : atAssets) sWriteSprite(sData, t);
  for (int c = 1; c < 9; c++) {
    std::vector<BYTE> ab = DemoPalShift(c);
    WriteWholeFile(sData + "/DATA/GLOBAL/ITEMS/PALETTE/" + PALSHIFT_NAMES[c] + ".dat", ab.data(), ab.size());
  }
  Status("  item palette shifts: 8 class files of 21 colour tables\n");
}

void sWriteTiles(const std::string &sData, const std::string &sPalette, const BYTE abEntries[1024]) {
  PaletteFile tPaletteFile = PaletteLoad(sPalette);
  QuantizerInit(tPaletteFile);
  // The tile art and the build options get the same transparent colour; the two must agree for the
  // background to be left out.
  std::vector<TileSource> atTiles = DemoTiles(abEntries, TRANSPARENT_24);
  TileBuildOptions tTileOptions;
  tTileOptions.dwTransparent = TRANSPARENT_24;
  std::vector<BYTE> abProject = TileBuildProject(atTiles, tTileOptions);
  WriteWholeFile(sDataPath(sData, TILE_PROJECT), abProject.data(), abProject.size());
  Status("  tiles    %s: %zu tiles (5 floors, 2 walls), %zu bytes\n", TILE_PROJECT, atTiles.size(), abProject.size());
}

// ---- the game side -------------------------------------------------------------------

// The caches and the tile library over the data set, the floor laid out.
void sOpenScene(const std::string &sData, const KoPalette *pPalette, Scene *ptScene) {
  // The root has to be set before anything is loaded, because TILE_PROJECT and the sprite names
  // are relative to it.
  VelSetDataRoot(sData.c_str());
  ptScene->hSpritePool = KoPoolCreate("demo sprites"), ptScene->hTilePool = KoPoolCreate("demo tiles");
  KoCMPSpriteCacheInit(ptScene->hSpritePool, 16u << 20, 256u << 10, 512u << 20);
  KoCMPTileCacheInit(ptScene->hTilePool, 4u << 20);
  KoCMPPalShiftInit();
  ptScene->pPalette = pPalette;
  // The search starts one entry in to keep out entry 0, the transparent index; adding 1 turns the
  // result back into an index of the full palette, so a match at position 0 is colour 1.
  ptScene->bShadowColor = (BYTE)(1 + GetClosestColor(pPalette->tEntries + 1, 255, 0, 0, 0));
  if (!TileLibraryAddProject(&ptScene->tLibrary, TILE_PROJECT)) Fail("the tile library could not load %s", TILE_PROJECT);
  for (int i = 0; i < MAP_SIZE; i++)
    for (int j = 0; j < MAP_SIZE; j++) {
      // A repeatable scramble of the cell's position: the product wraps at 32 bits and the shift
      // drops its low bits. The floor varies by cell without depending on a random source.
      uint32_t dwSeed = (uint32_t)(i * 7919 + j * 104729 + 17) * 2654435761u >> 7;
      // Row and column 2 form a cross of style 1. Of the rest, (3,4), (4,3) and (4,4) get style 2,
      // and the other 13 cells choose among three sequences of style 0.
      if (i == 2 || j == 2)
        ptScene->ahFloor[i][j] = sPickTile(&ptScene->tLibrary, 0, 1, {0}, dwSeed);
      else if (i + j >= 7)
        ptScene->ahFloor[i][j] = sPickTile(&ptScene->tLibrary, 0, 2, {0}, dwSeed);
      else
        ptScene->ahFloor[i][j] = sPickTile(&ptScene->tLibrary, 0, 0, {0, 1, 2}, dwSeed);
    }
  ptScene->hLeftWall = sPickTile(&ptScene->tLibrary, 1, 0, {0}, 0);
  ptScene->hRightWall = sPickTile(&ptScene->tLibrary, 2, 0, {0}, 0);
}

Unit sUnit(const char *pszWhat, int32_t nTOU, int32_t nClass, int32_t nMode, std::initializer_list<const char *> codes) {
  // The braces matter: bAsync and dwSpawnDirection have no initialiser of their own and would
  // otherwise be indeterminate.
  Unit t{};
  t.pszWhat = pszWhat;
  t.tContext.tUnitInfo.nTOU = nTOU;
  t.tContext.tUnitInfo.nClass = nClass;
  t.tContext.tUnitInfo.nMode = nMode;
  sSetCodes(&t.tContext.tUnitInfo, codes);
  return t;
}

// Fills the cast in place before the first request, after which the contexts must not move. It
// runs after sOpenScene, which sets up the palette shifts the potions ask for.
void sCast(const KoPalette *pPalette, Cast *ptCast) {
  Unit &tHero = ptCast->tHero, &tSlime = ptCast->tSlime, &tRedSlime = ptCast->tRedSlime;
  Unit &tBrazier = ptCast->tBrazier, &tAura = ptCast->tAura;
  tHero = sUnit("hero", UNIT_PLAYER, 0, 2, {"HR", "WL", "LIT", "HTH", "A"});
  tHero.tContext.tUnitInfo.bFlags = UNITINFOFLAG_PRELOAD;
  tHero.bAsync = true, tHero.nCels = 8, tHero.dwSpawnDirection = sSpawnDirection(16, 8);
  tSlime = sUnit("slime", UNIT_MONSTER, 100, 1, {"SL", "WL", "GRN", "HTH", "A"});
  tSlime.bAsync = true, tSlime.nCels = 8, tSlime.dwSpawnDirection = sSpawnDirection(8, 4);
  tSlime.u = 3.9, tSlime.v = 0.9;
  tRedSlime = sUnit("tinted slime", UNIT_MONSTER, 242, 1, {"SL", "NU", "RED", "HTH", "A"});  // never compressed
  tRedSlime.bAsync = true, tRedSlime.nCels = 8, tRedSlime.dwSpawnDirection = sSpawnDirection(8, 4);
  tRedSlime.u = 1.2, tRedSlime.v = 3.6;
  tRedSlime.pbRemap = pPalette->bColorTables[8];  // hue turned by 120 degrees
  tBrazier = sUnit("brazier", UNIT_OBJECT, 342, 0, {"BZ", "ON", "", "", ""});
  tBrazier.nCels = 4, tBrazier.u = 0.9, tBrazier.v = 0.9;
  tAura = sUnit("aura", NUM_UNITTYPE, 0, 0, {"", "", "", "", ""});
  tAura.tContext.tUnitInfo.bFlags = UNITINFOFLAG_OVERLAY;
  tAura.tContext.tUnitInfo.nOverlay = 5;
  tAura.tContext.tUnitInfo.pszFileName = "AURA";
  tAura.nCels = 8, tAura.bShadow = false, tAura.pbBlend = pPalette->bAlphaTables[1];  // translucent
  for (int k = 0; k < 5; k++) {
    Unit t = sUnit("potion", UNIT_ITEM, 1, 4, {"", "", "", "", ""});
    t.tContext.tUnitInfo.pszFileName = "POTION";
    t.pbRemap = KoCMPPalShiftGetTransform(1, (DWORD)(k * 3));  // item colour through the grey class's shifts
    t.u = 3.6 + 0.22 * k, t.v = 3.0 - 0.15 * k, t.bShadow = true;
    // Growing the vector moves the earlier potions, which is allowed only because none has reached
    // the sprite cache yet.
    ptCast->atItems.push_back(t);
  }
}

// ---- the frames ------------------------------------------------------------------------

void sDrawFloor(Surface &tSurface, const Scene &tScene) {
  // s is the diagonal i + j, which grows down the screen: 0 is the farthest cell and 8 the
  // nearest. Diagonal 1 draws (0,1) and (1,0).
  for (int s = 0; s <= 2 * (MAP_SIZE - 1); s++)  // back to front
    for (int i = 0; i < MAP_SIZE; i++) {
      int j = s - i;
      if (j < 0 || j >= MAP_SIZE) continue;
      sDrawTile(tSurface, tScene.ahFloor[i][j], ORIGIN_X + (i - j) * 80, ORIGIN_Y + (i + j) * 40, 0);
    }
  // The walls stand along the two far edges, the left one on cells (0,k) and the right one on
  // (k,0).
  for (int k = 0; k < MAP_SIZE; k++) {
    sDrawTile(tSurface, tScene.hLeftWall, ORIGIN_X + (0 - k) * 80 + DEMO_LEFTWALL_X, ORIGIN_Y + k * 40, DEMO_WALL_Y);
    sDrawTile(tSurface, tScene.hRightWall, ORIGIN_X + k * 80 + DEMO_RIGHTWALL_X, ORIGIN_Y + k * 40, DEMO_WALL_Y);
  }
}

// Frame f of nFrames: the hero circles the middle, the slimes face him, the
// aura follows him; units drawn back to front.
void sDrawUnits(Surface &tSurface, Cast &tCast, const Scene &tScene, int f, int nFrames, int *pnWaits) {
  Unit &tHero = tCast.tHero;
  double a = 2 * 3.14159265358979323846 * f / nFrames;
  double hu = 2.5 + 1.3 * std::cos(a), hv = 2.5 + 1.3 * std::sin(a);
  // The heading is the tangent of the circle, (-sin a, cos a), projected to the screen as the
  // difference of two points. At frame 0 that is (-104, 52) pixels, which sGameDirection turns
  // into 56, down and to the left.
  tHero.dwDirection = sGameDirection(sScreenX(2.5 - 1.3 * std::sin(a), 2.5 + 1.3 * std::cos(a)) - sScreenX(2.5, 2.5),
                                     sScreenY(2.5 - 1.3 * std::sin(a), 2.5 + 1.3 * std::cos(a)) - sScreenY(2.5, 2.5));
  tHero.u = hu, tHero.v = hv;
  for (Unit *pt : {&tCast.tSlime, &tCast.tRedSlime})
    pt->dwDirection = sGameDirection(sScreenX(hu, hv) - sScreenX(pt->u, pt->v), sScreenY(hu, hv) - sScreenY(pt->u, pt->v));
  tCast.tAura.u = hu, tCast.tAura.v = hv;
  for (Unit &t : tCast.atItems) sDrawUnit(tSurface, t, tScene, 0, pnWaits);
  std::vector<Unit *> apUnits = {&tHero, &tCast.tSlime, &tCast.tRedSlime, &tCast.tBrazier};
  // By sScreenY a larger u + v is lower on the screen and so nearer; sorted this way, near units
  // cover far ones.
  std::sort(apUnits.begin(), apUnits.end(), [](Unit *x, Unit *y) { return x->u + x->v < y->u + y->v; });
  for (Unit *pt : apUnits) {
    sDrawUnit(tSurface, *pt, tScene, (DWORD)f, pnWaits);
    // Directly after the hero, so that the aura blends over him while nearer units still cover
    // both.
    if (pt == &tHero) sDrawUnit(tSurface, tCast.tAura, tScene, (DWORD)f, pnWaits);
  }
}

// Plays nFrames: the last one in *ptLast, all of them at half size in *ptSheet.
void sPlay(Cast &tCast, const Scene &tScene, int nFrames, Stages &tStages, Surface *ptLast, Surface *ptSheet) {
  int nWaits = 0;
  Status("playing %d frames:\n", nFrames);
  for (int f = 0; f < nFrames; f++) {
    Surface tSurface(SCENE_W, SCENE_H, DemoGrey(2));
    Clock::time_point t0 = Clock::now();
    sDrawFloor(tSurface, tScene);
    tStages.Add("frames: tiles", sMs(t0));
    t0 = Clock::now();
    sDrawUnits(tSurface, tCast, tScene, f, nFrames, &nWaits);
    tStages.Add("frames: sprites", sMs(t0));
    // A sheet cell is 400 x 250, four to a row: frame 5 goes to column 1 of row 1, at 400, 250.
    // This copy falls outside both stage timers.
    SurfaceBlit(*ptSheet, tSurface, (f % 4) * SCENE_W / 2, (f / 4) * SCENE_H / 2, 2);
    if (f == nFrames - 1) *ptLast = tSurface;
  }
  Status("  %d frames drawn; %d waits of 1 ms for background loads\n", nFrames, nWaits);
}

void sReportLoads(Cast &tCast) {
  Status("loaded:\n");
  // The first potion stands for all five, which share one sprite. The report reads live contexts
  // and caches, so it has to run before sCloseScene.
  for (Unit *pt : {&tCast.tHero, &tCast.tSlime, &tCast.tRedSlime, &tCast.tBrazier, &tCast.tAura, &tCast.atItems[0]})
    Status("  %-14s %s file, %u cels per direction, %s\n", pt->pszWhat,
           (pt->tContext.dwFlags & CELCONTEXTFLAG_COMPRESSED) ? "compressed .kcc" : "stored .kc6", pt->tContext.dwCelsPerDir,
           pt->bAsync ? "requested in the background, validated each frame" : "validated (loaded on first use)");
  DWORD dwMax = 0, dwLoads = 0, dwUses = 0, dwPercent = 0;
  KoCMPGetTileCacheHits(&dwMax, &dwLoads, &dwUses, &dwPercent);
  Status("  sprite cache   %u of %u bytes in use; cel data %u of %u bytes; %u loads pending\n",
         KoCMPSpriteCacheGetUsedMemory(), KoCMPSpriteCacheGetMaxMemory(), KoCMPCelDataCacheGetUsedMemory(),
         KoCMPCelDataCacheGetMaxMemory(), KoCMPSpriteNumAsyncLoads());
  Status("  tile cache     %u tile loads, %u uses (%u hits), %u%% of %u bytes\n", dwLoads, dwUses, dwUses - dwLoads,
         dwPercent, dwMax);
}

// Torn down as a game does: background loads finished (a bounded wait), the
// caches checked and destroyed, the hardware memory check last.
void sCloseScene(Scene &tScene) {
  const Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(LOAD_WAIT_MS);
  // Loads still under way would otherwise finish into a cache that is already destroyed. The pools
  // go last, after the caches that were given them.
  while (KoCMPSpriteNumAsyncLoads()) {
    if (Clock::now() >= tDeadline) {  // a load that never ends: say so rather than hang
      DWORD dwPending = KoCMPSpriteNumAsyncLoads();
      KoCMPSpriteFreeAsyncLoads();
      Fail("%u background loads still pending after %d ms", dwPending, LOAD_WAIT_MS);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  KoCMPVerifyGfxHashTable();  // no two cache entries for one sprite block
  KoCMPSpriteCacheDestroy(TRUE);
  KoCMPTileCacheDestroy(TRUE);
  KoCMPDestroyTileHeaders();
  CelCheckHardwareMemory();
  KoPoolDestroy(tScene.hSpritePool);
  KoPoolDestroy(tScene.hTilePool);
}

}  // namespace

int CmdDemo(int argc, char **argv) {
  Args tArgs = ParseArgs(argc, argv, gtDemoOptions);
  if (!tArgs.Has(OPT_O)) FailUsage("-o DIR is needed");
  int nFrames = (int)tArgs.GetInt(OPT_FRAMES, 8, 1, 64);
  std::string sDir = tArgs.Get(OPT_O), sData = sDir + "/data";
  Stages tStages;
  Clock::time_point tStart = Clock::now(), t0 = tStart;

  Status("data set under %s:\n", sData.c_str());
  BYTE abEntries[1024];
  std::string sPalette;
  KoPalette *pPalette = sWritePalette(sData, abEntries, &sPalette);
  tStages.Add("palette and its record", sMs(t0));
  t0 = Clock::now();
  sWriteSprites(sData);
  tStages.Add("sprites (.kc6, .kcc) and shifts", sMs(t0));
  t0 = Clock::now();
  sWriteTiles(sData, sPalette, abEntries);
  tStages.Add("tile project", sMs(t0));

  t0 = Clock::now();
  Scene tScene;
  sOpenScene(sData, pPalette, &tScene);
  tStages.Add("caches and tile library", sMs(t0));
  Cast tCast;
  sCast(pPalette, &tCast);
  Surface tLast(SCENE_W, SCENE_H, DemoGrey(2));
  // Rows round up: 5 frames make 4 columns and 2 rows, 1600 x 500 pixels, while 3 frames make a
  // single row of three.
  int nSheetColumns = std::min(nFrames, 4), nSheetRows = (nFrames + 3) / 4;
  Surface tSheet(nSheetColumns * SCENE_W / 2, nSheetRows * SCENE_H / 2, DemoGrey(2));
  sPlay(tCast, tScene, nFrames, tStages, &tLast, &tSheet);

  t0 = Clock::now();
  std::vector<BYTE> abRgba(1024);
  for (int i = 0; i < 256; i++)
    abRgba[4 * i] = abEntries[4 * i], abRgba[4 * i + 1] = abEntries[4 * i + 1], abRgba[4 * i + 2] = abEntries[4 * i + 2],
               abRgba[4 * i + 3] = 255;
  SurfaceWritePng(sDir + "/scene.png", tLast, abRgba, false);
  SurfaceWritePng(sDir + "/frames.png", tSheet, abRgba, false);
  tStages.Add("PNG files", sMs(t0));

  sReportLoads(tCast);
  t0 = Clock::now();
  sCloseScene(tScene);
  // Only after the scene is closed, because the scene, the tinted slime and the aura hold pointers
  // into this record.
  DestroyKoPalette(pPalette);
  tStages.Add("shutdown", sMs(t0));

  Status("stages:\n");
  for (auto &t : tStages.at) Status("  %-34s %8.1f ms\n", t.first.c_str(), t.second);
  // Exceeds the sum of the stages, because setting up the cast, copying frames to the sheet and
  // the report are not timed on their own.
  Status("  %-34s %8.1f ms\n", "total", sMs(tStart));
  Status("wrote %s/scene.png (%dx%d) and %s/frames.png (%dx%d)\n", sDir.c_str(), SCENE_W, SCENE_H, sDir.c_str(),
         tSheet.nWidth, tSheet.nHeight);
  return 0;
}
