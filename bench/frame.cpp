// A whole game frame beside SDL2 drawing the same pixels: a 1920 x 1080 8-bit
// surface cleared with memset, 420 floor tiles (the demo's five floors,
// 25 sub-tiles each, both sub-tile forms, cut at every edge), then N units
// (200 or 1,000) back to front, each its shadow then its sprite.
//
// Our side does what a game does every frame: each tile is validated through
// the tile cache (inside a tile cache frame) and drawn sub-tile by sub-tile
// with TileDrawSubTile; each unit is validated through the sprite cache
// (direction and animation frame set, KoCMPSpriteValidate), its shadow drawn
// blended with CelDrawShadowMapped (the blend table's column of the shadow
// colour, built once with the table, as a game builds it with its palette)
// and its cel with CelDraw. The sprites are the
// demo's hero and slime in four animations (16 and 8 directions, 4 to 12
// frames), some loaded from .kcc files, some from .kc6.
//
// SDL2's side blits, with RLE colour-key surfaces, every tile as one picture,
// every cel and every cel's shadow silhouette (solid: SDL has no blend
// tables), from a list made at set-up, so it pays for no lookup at all. At
// set-up each frame of the cycle is drawn both ways with solid shadows and
// the two surfaces must be equal.
//
// Units walk a few pixels a frame over a cycle of 16 frames; the depth order
// of each frame is sorted at set-up (the sort is the game's, the same for both
// sides, and left out of the timing).
//
// For context, our frame again with each floor's sub-tile data asked for
// once a frame instead of once a placement (TileGetSubTileData's own cost in
// the frame; a caller may do this since a frame keeps validated blocks).
//
// The frame is also timed with its shadows blended by CelDrawShadow and the
// table itself, and solid. The sprite cache keeps each cel's shadow line
// index, so every shadow draw of a cached cel walks only the lines it draws.
//
// With KOCMP_BENCH_HERO_MONSTERS set, the hero is a monster (one direction
// a block, its units of both classes, so some name its .kc6 and some its .kcc).
//
// Also timed alone, for the split: tiles, shadows (mapped, table, solid),
// sprites and validations (sprite and tile) on our side, tiles, silhouettes
// and sprites on SDL's; and SDL's frame cleared with SDL_FillRect instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DemoArt.h"
#include "PageBytes.h"
#include "cel/CelDraw.h"
#include "draw/FastCmpDraw.h"
#include "kocmp.h"

#ifdef KOCMP_HAVE_SDL2
#include <SDL2/SDL.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int SCREEN_W = 1920, SCREEN_H = 1080;
constexpr int TILE_COLUMNS = 14, TILE_ROWS = 30;  // 420 floor tiles
constexpr int TILE_W = 160, TILE_H = 80;
constexpr int CYCLE = 16;                          // frames of the animation cycle
constexpr int MAX_UNITS = 1000;
constexpr DWORD TRANSPARENT_24 = 0xFF00FF;

[[noreturn]] void Fail(const char *pszWhat) {
  std::fprintf(stderr, "frame bench: %s\n", pszWhat);
  std::exit(1);
}

void WriteFile(const fs::path &p, const void *pv, size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(static_cast<const char *>(pv), (std::streamsize)n);
}

// One animation of a unit: its frames, where its files go, how it is named.
struct Animation {
  const char *pszMode;  // the second name code
  std::vector<SpriteFrame> atFrames;
  DWORD dwDirections;
  bool bHero;
  bool bCompressed;     // a .kcc beside the .kc6 (players load it, monsters when their class allows)
};

bool HeroIsMonster() {
  static const bool b = std::getenv("KOCMP_BENCH_HERO_MONSTERS") != nullptr;
  return b;
}

CELFILE *BuildCelFile(const Animation &a) {
  const DWORD hBuilder = CelCompressCreate(0, a.dwDirections, nullptr, FALSE);
  for (const SpriteFrame &t : a.atFrames)
    CelCompressAddImage(hBuilder, t.abPixels.data(), (DWORD)t.nWidth, (DWORD)t.nHeight, (DWORD)t.nWidth,
                        t.nOffsetX, t.nOffsetY, 0);
  CELFILE *pBuilt = nullptr;
  if (CelCompressCreateCelFile(hBuilder, &pBuilt) != 0 || !pBuilt) Fail("the cel builder refused the demo art");
  CelCompressDestroy(hBuilder);
  return pBuilt;
}

void FreeBuilt(CELFILE *pBuilt) {
  const DWORD dwSlots = pBuilt->dwNumDirections * pBuilt->dwCelsPerDirection;
  CEL **apCels = reinterpret_cast<CEL **>(reinterpret_cast<BYTE *>(pBuilt) + sizeof(CELFILE));
  for (DWORD i = 0; i < dwSlots; i++) KoFree(apCels[i], __FILE__, __LINE__, 0);
  KoFree(pBuilt, __FILE__, __LINE__, 0);
}

struct Unit {
  CELCONTEXT tContext{};
  int nAnimation = 0;
  DWORD dwFrames = 1;
  DWORD dwDirection = 0;  // game direction
  int nPhase = 0;
  int x0 = 0, y0 = 0, dx = 0, dy = 0;
  int X(int k) const { return x0 + dx * k; }
  int Y(int k) const { return y0 + dy * k; }
  DWORD Cel(int k) const { return (DWORD)(k + nPhase) % dwFrames; }
};

struct TilePlace {
  void *hTile;
  int x, y;    // top-left corner of the tile's box
  int nFloor;  // which of the floors
};

// A floor's sub-tile records and data, as asked for once in a frame.
struct FloorData {
  std::vector<TILECOMP> atComps;
  std::vector<const BYTE *> apbData;
};

#ifdef KOCMP_HAVE_SDL2
struct Blit {
  SDL_Surface *p;
  int x, y;
};
#endif

struct World {
  fs::path tRoot;
  HKOPOOL hSpritePool = nullptr, hTilePool = nullptr;
  KoPalette *pPalette = nullptr;
  BYTE bShadowColor = 1, bClear = 1;
  const BYTE *pbShadowBlend = nullptr;
  BYTE abShadowMap[256];
  TILELIBRARY tLibrary{};
  std::vector<TilePlace> atTiles;
  std::vector<void *> ahFloors;
  std::vector<FloorData> atFloorData;
  std::vector<Animation> atAnimations;
  std::vector<Unit> atUnits;
  std::map<int, std::vector<std::vector<int>>> mOrder;  // N -> frame -> unit indices, back to front
  // N -> frame -> the cels that frame validates, in order: the draws timed alone.
  struct Draw {
    CEL *pCel;
    int x, y;
  };
  std::map<int, std::vector<std::vector<Draw>>> mDraws;
  PageBytes tSurface{(size_t)SCREEN_W * SCREEN_H};
  int nPackedSubTiles = 0, nRunSubTiles = 0;

  World() {
    char szTemplate[] = "/tmp/kocmp-bench-frame-XXXXXX";
    if (!mkdtemp(szTemplate)) Fail("no temporary folder");
    tRoot = szTemplate;
    BYTE abEntries[1024];
    DemoMakePalette(abEntries);
    KOPALENTRY atEntries[256];
    for (int i = 0; i < 256; i++)
      atEntries[i] = {abEntries[4 * i + 2], abEntries[4 * i + 1], abEntries[4 * i], 0};
    pPalette = CreateKoPalette(atEntries);
    if (!pPalette) Fail("no palette record");
    pbShadowBlend = pPalette->bAlphaTables[1];
    bShadowColor = (BYTE)(1 + GetClosestColor(pPalette->tEntries + 1, 255, 0, 0, 0));
    CelShadowMapBuild(pbShadowBlend, bShadowColor, abShadowMap);
    bClear = DemoGrey(2);
    MakeSprites();
    MakeTiles(abEntries);
    VelSetDataRoot(tRoot.c_str());
    KoCMPSetNoCompress(1);
    hSpritePool = KoPoolCreate("bench sprites");
    hTilePool = KoPoolCreate("bench tiles");
    KoCMPSpriteCacheInit(hSpritePool, 256u << 20, 1u << 20, 0x10000000);
    KoCMPTileCacheInit(hTilePool, 16u << 20);
    PlaceTiles();
    PlaceUnits();
  }
  ~World() {
    KoCMPSpriteCacheDestroy(1);
    KoCMPTileCacheDestroy(1);
    KoPoolDestroy(hSpritePool);
    KoPoolDestroy(hTilePool);
    DestroyKoPalette(pPalette);
    fs::remove_all(tRoot);
  }

  // Codes of animation a: hero or slime, its mode, always the same colour.
  static void SetCodes(UNITINFO *p, const Animation &a) {
    p->nTOU = a.bHero && !HeroIsMonster() ? UNIT_PLAYER : UNIT_MONSTER;
    const char *apsz[5] = {a.bHero ? "HR" : "SL", a.pszMode, a.bHero ? "LIT" : "GRN", "HTH", "A"};
    for (int i = 0; i < 5; i++) {
      std::memset(p->aszCodes[i], 0, sizeof p->aszCodes[i]);
      std::memcpy(p->aszCodes[i], apsz[i], std::strlen(apsz[i]));
    }
  }

  void MakeSprites() {
    atAnimations.push_back({"WL", DemoHeroFrames(16, 8), 16, true, true});
    atAnimations.push_back({"NU", DemoHeroFrames(16, 4), 16, true, true});
    atAnimations.push_back({"WL", DemoSlimeFrames(8, 8), 8, false, true});
    atAnimations.push_back({"NU", DemoSlimeFrames(8, 12), 8, false, false});
    for (const Animation &a : atAnimations) {
      UNITINFO t{};
      SetCodes(&t, a);
      std::string sName;
      for (auto &sz : t.aszCodes) sName += sz;
      const char *pszFolder = t.nTOU == UNIT_PLAYER ? "DATA/GLOBAL/CHARS" : "DATA/GLOBAL/MONSTERS";
      const fs::path tDir = tRoot / pszFolder / t.aszCodes[0] / t.aszCodes[1];
      CELFILE *pBuilt = BuildCelFile(a);
      CELFILE *pStored = nullptr;
      DWORD dwSize = 0;
      CelFileSerialize(pBuilt, &pStored, &dwSize);
      WriteFile(tDir / (sName + ".KC6"), pStored, dwSize);
      CelFileFreeSerialized(pStored);
      if (a.bCompressed) {
        BYTE *pData = nullptr;
        if (KoCMPCompressCelFile(pBuilt, &pData, &dwSize) != 0) Fail("the demo art does not compress");
        WriteFile(tDir / (sName + ".KCC"), pData, dwSize);
        KoFree(pData, __FILE__, __LINE__, 0);
      }
      FreeBuilt(pBuilt);
    }
  }

  void MakeTiles(const BYTE abEntries[1024]) {
    // The demo's floors are drawn in palette colours: each maps back to its index.
    static std::map<DWORD, BYTE> smIndex;
    for (int i = 255; i >= 1; i--)
      smIndex[(DWORD)abEntries[4 * i + 2] | (DWORD)abEntries[4 * i + 1] << 8 | (DWORD)abEntries[4 * i] << 16] =
          (BYTE)i;
    const PALETTEQUANTIZEFUNC pfnQuantize = [](BYTE b0, BYTE b1, BYTE b2) -> BYTE {
      auto it = smIndex.find((DWORD)b0 | (DWORD)b1 << 8 | (DWORD)b2 << 16);
      if (it == smIndex.end()) Fail("a floor pixel is not a palette colour");
      return it->second;
    };
    HTILELIST hList = TileListCreate(1, TRANSPARENT_24);
    for (const TileSource &t : DemoTiles(abEntries, TRANSPARENT_24)) {
      if (!t.bFloor) continue;
      HTILEADD hAdd = TileListAddTile(hList, 0, 0, t.nType, t.nStyle, t.nSequence, t.nRarity, 0, nullptr);
      TileAddAddFloorTile(hAdd, t.abBgr.data());
    }
    TILEPROJECT *p24 = nullptr, *p8 = nullptr;
    if (TileListCreateProject(hList, &p24) != 0) Fail("no tile project");
    TileProjectConvert24To8(p24, &p8, pfnQuantize);
    void *pv = nullptr;
    int32_t n = 0;
    TileProjectSerialize(p8, &pv, &n);
    WriteFile(tRoot / "DATA/GLOBAL/TILES/BENCH.KT", pv, (size_t)n);
    KoFree(pv, __FILE__, __LINE__, 0);
    TileProjectDestroy(p8, 0);
    TileProjectDestroy(p24, 0);
    TileListDestroy(hList);
  }

  void PlaceTiles() {
    if (!TileLibraryAddProject(&tLibrary, "DATA\\GLOBAL\\TILES\\BENCH.KT")) Fail("the tile project does not load");
    for (int32_t nStyle = 0; nStyle < 3; nStyle++)
      for (int32_t nSequence = 0; nSequence < 3; nSequence++) {
        void *ah[8];
        const int32_t n = TileLibraryGetTiles(&tLibrary, 0, nStyle, nSequence, ah, 8);
        ahFloors.insert(ahFloors.end(), ah, ah + n);
      }
    if (ahFloors.size() != 5) Fail("the demo has five floors");
    std::mt19937 rng(420);
    for (int r = 0; r < TILE_ROWS; r++)
      for (int c = 0; c < TILE_COLUMNS; c++) {
        const int nFloor = (int)(rng() % ahFloors.size());
        atTiles.push_back({ahFloors[(size_t)nFloor], -TILE_W / 2 + TILE_W * c + (r % 2) * (TILE_W / 2),
                           -TILE_H / 2 + (TILE_H / 2) * r, nFloor});
      }
    atFloorData.resize(ahFloors.size());
    for (void *h : ahFloors) {
      if (!KoCMPTileValidate(h, 0, 0)) Fail("a floor tile does not validate");
      const TILECOMP *pt = static_cast<const TILECOMP *>(TileGetSubTiles(h));
      for (int32_t k = 0; k < static_cast<TILE *>(h)->nCompCount; k++) {
        if (pt[k].wFlags == TILECOMP_DATA) nPackedSubTiles++;
        if (pt[k].wFlags == (TILECOMP_GAMESQUARE | TILECOMP_RLE | TILECOMP_DATA)) nRunSubTiles++;
      }
    }
    if (nPackedSubTiles == 0 || nRunSubTiles == 0) Fail("the floors do not hold both sub-tile forms");
  }

  void PlaceUnits() {
    std::mt19937 rng(1000);
    for (int i = 0; i < MAX_UNITS; i++) {
      Unit u;
      u.nAnimation = (int)(rng() % atAnimations.size());
      const Animation &a = atAnimations[(size_t)u.nAnimation];
      SetCodes(&u.tContext.tUnitInfo, a);
      // Monster class 242 never loads the compressed file: some slimes come from .kc6.
      u.tContext.tUnitInfo.nClass = a.bCompressed && rng() % 2 ? 100 : 242;
      u.tContext.tUnitInfo.nMode = 1;
      u.dwFrames = (DWORD)(a.atFrames.size() / a.dwDirections);
      u.dwDirection = rng() % 64;
      u.nPhase = (int)(rng() % CYCLE);
      u.x0 = -30 + (int)(rng() % (SCREEN_W + 20));
      u.y0 = (int)(rng() % (SCREEN_H + 60));
      u.dx = (int)(rng() % 5) - 2, u.dy = (int)(rng() % 3) - 1;
      atUnits.push_back(u);
    }
    // Every cel of the cycle loads now, so that a frame only hits the caches.
    for (Unit &u : atUnits)
      for (int k = 0; k < CYCLE; k++)
        if (!Validate(u, k)) Fail("a unit does not validate");
    for (int N : {200, 1000}) {
      std::vector<std::vector<int>> &v = mOrder[N];
      for (int k = 0; k < CYCLE; k++) {
        std::vector<int> an((size_t)N);
        for (int i = 0; i < N; i++) an[(size_t)i] = i;
        std::stable_sort(an.begin(), an.end(), [&](int a, int b) { return atUnits[a].Y(k) < atUnits[b].Y(k); });
        v.push_back(an);
        std::vector<Draw> atDraws;
        for (int i : an) {
          Unit &u = atUnits[(size_t)i];
          if (!Validate(u, k)) Fail("a unit does not validate");
          atDraws.push_back({u.tContext.hCel, u.X(k), u.Y(k)});
        }
        mDraws[N].push_back(atDraws);
      }
    }
  }

  BOOL Validate(Unit &u, int k) {
    u.tContext.dwDirection = u.dwDirection;
    u.tContext.dwCel = u.Cel(k);
    return KoCMPSpriteValidate(&u.tContext, FALSE, TRUE);
  }

  // ---- the parts of our frame --------------------------------------------------
  void Clear() { std::memset(tSurface.data(), bClear, tSurface.n); }
  void ValidateTiles() {
    KoCMPTileCacheBeginFrame();
    for (const TilePlace &t : atTiles) KoCMPTileValidate(t.hTile, 0, 0);
    KoCMPTileCacheEndFrame();
  }
  void DrawTile(void *hTile, int x, int y) {
    const TILECOMP *pt = static_cast<const TILECOMP *>(TileGetSubTiles(hTile));
    const int32_t n = static_cast<TILE *>(hTile)->nCompCount;
    for (int32_t k = 0; k < n; k++)
      TileDrawSubTile(&pt[k], TileGetSubTileData(hTile, k), tSurface.data(), SCREEN_W, SCREEN_H, SCREEN_W,
                      x + pt[k].wOffsetX, y + pt[k].wOffsetY);
  }
  void DrawTiles() {
    for (const TilePlace &t : atTiles) DrawTile(t.hTile, t.x, t.y);
  }
  void ValidatedTiles() {
    KoCMPTileCacheBeginFrame();
    for (const TilePlace &t : atTiles)
      if (KoCMPTileValidate(t.hTile, 0, 0)) DrawTile(t.hTile, t.x, t.y);
    KoCMPTileCacheEndFrame();
  }
  // The same, each floor's sub-tile data asked for once in the frame (valid
  // until the frame ends: its blocks stay).
  void ValidatedTilesDataOnce() {
    KoCMPTileCacheBeginFrame();
    for (size_t i = 0; i < ahFloors.size(); i++) {
      FloorData &t = atFloorData[i];
      t.atComps.clear(), t.apbData.clear();
      if (!KoCMPTileValidate(ahFloors[i], 0, 0)) continue;
      const TILECOMP *pt = static_cast<const TILECOMP *>(TileGetSubTiles(ahFloors[i]));
      for (int32_t k = 0; k < static_cast<TILE *>(ahFloors[i])->nCompCount; k++) {
        t.atComps.push_back(pt[k]);
        t.apbData.push_back(TileGetSubTileData(ahFloors[i], k));
      }
    }
    for (const TilePlace &p : atTiles) {
      if (!KoCMPTileValidate(p.hTile, 0, 0)) continue;
      const FloorData &t = atFloorData[(size_t)p.nFloor];
      for (size_t k = 0; k < t.atComps.size(); k++)
        TileDrawSubTile(&t.atComps[k], t.apbData[k], tSurface.data(), SCREEN_W, SCREEN_H, SCREEN_W,
                        p.x + t.atComps[k].wOffsetX, p.y + t.atComps[k].wOffsetY);
    }
    KoCMPTileCacheEndFrame();
  }
  // A shadow blended through the map, blended by the table, or solid.
  enum Shade { MAPPED, TABLE, SOLID };
  void Shadow(const CELCONTEXT &c, int x, int y, Shade e) {
    if (e == MAPPED)
      CelDrawShadowMapped(&c, x, y, 0, SCREEN_W, tSurface.data(), SCREEN_H, SCREEN_W, abShadowMap);
    else
      CelDrawShadow(&c, x, y, 0, SCREEN_W, tSurface.data(), SCREEN_H, SCREEN_W, e == TABLE ? pbShadowBlend : nullptr,
                    bShadowColor);
  }
  void Sprite(const CELCONTEXT &c, int x, int y) {
    CelDraw(&c, x, y, 0, SCREEN_W, tSurface.data(), SCREEN_H, SCREEN_W, nullptr, nullptr, nullptr);
  }
  // The whole frame k of N units.
  void Frame(int N, int k, Shade e, bool bTileDataOnce = false) {
    Clear();
    bTileDataOnce ? ValidatedTilesDataOnce() : ValidatedTiles();
    for (int i : mOrder[N][(size_t)k]) {
      Unit &u = atUnits[(size_t)i];
      if (!Validate(u, k)) continue;
      Shadow(u.tContext, u.X(k), u.Y(k), e);
      Sprite(u.tContext, u.X(k), u.Y(k));
    }
  }
  void ValidateUnits(int N, int k) {
    for (int i : mOrder[N][(size_t)k]) Validate(atUnits[(size_t)i], k);
  }
  // The draws alone, from the cels the frame's validations gave.
  void Shadows(int N, int k, Shade e) {
    CELCONTEXT c{};
    for (const Draw &d : mDraws[N][(size_t)k]) {
      c.hCel = d.pCel;
      Shadow(c, d.x, d.y, e);
    }
  }
  void Sprites(int N, int k) {
    CELCONTEXT c{};
    for (const Draw &d : mDraws[N][(size_t)k]) {
      c.hCel = d.pCel;
      Sprite(c, d.x, d.y);
    }
  }
};

World &TheWorld() {
  static World w;
  return w;
}

// Frame k of the cycle for iteration i: every benchmark walks the same cycle.
template <class F>
void RunCycle(benchmark::State &state, F f) {
  int k = 0;
  for (auto _ : state) {
    f(k);
    benchmark::ClobberMemory();
    k = (k + 1) % CYCLE;
  }
}

void BM_Frame_Ours(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { w.Frame(N, k, World::MAPPED); });
}
void BM_Frame_Ours_TableShadows(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { w.Frame(N, k, World::TABLE); });
}
void BM_Frame_Ours_SolidShadows(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { w.Frame(N, k, World::SOLID); });
}
void BM_Frame_Ours_TileDataOnce(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { w.Frame(N, k, World::MAPPED, true); });
}
void BM_Part_Ours_Tiles(benchmark::State &state) {
  World &w = TheWorld();
  w.ValidateTiles();
  RunCycle(state, [&](int) { w.DrawTiles(); });
}
void BM_Part_Ours_Validations(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) {
    w.ValidateTiles();
    w.ValidateUnits(N, k);
  });
}
void BM_Part_Ours_ShadowsMapped(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { w.Shadows(N, k, World::MAPPED); });
}
void BM_Part_Ours_ShadowsBlended(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { w.Shadows(N, k, World::TABLE); });
}
void BM_Part_Ours_ShadowsSolid(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { w.Shadows(N, k, World::SOLID); });
}
void BM_Part_Ours_Sprites(benchmark::State &state) {
  World &w = TheWorld();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { w.Sprites(N, k); });
}
BENCHMARK(BM_Frame_Ours)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Ours_TableShadows)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Ours_SolidShadows)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Ours_TileDataOnce)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_Ours_Tiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_Ours_Validations)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_Ours_ShadowsMapped)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_Ours_ShadowsBlended)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_Ours_ShadowsSolid)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_Ours_Sprites)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

#ifdef KOCMP_HAVE_SDL2
// SDL's pictures of everything our side draws, made by drawing it with the
// library onto a transparent (0) background; SDL blits them with colour key 0.
struct SdlWorld {
  SDL_Surface *pDst = nullptr;
  SDL_Palette *pPalette = nullptr;
  std::vector<SDL_Surface *> apOwned;
  std::map<void *, SDL_Surface *> mTiles;
  struct CelPictures {
    SDL_Surface *pSprite = nullptr, *pShadow = nullptr;
    int nSpriteX, nSpriteY, nShadowX, nShadowY;  // top-left corners relative to the unit's position
  };
  std::map<const CEL *, CelPictures> mCels;
  std::vector<Blit> atTiles;
  // N -> frame -> blits: shadows and sprites interleaved as drawn, and apart.
  std::map<int, std::vector<std::vector<Blit>>> mUnits, mShadows, mSprites;

  SDL_Surface *Picture(const std::vector<BYTE> &ab, int w, int h) {
    SDL_Surface *p = SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8);
    if (!p) Fail("no SDL surface");
    SDL_SetSurfacePalette(p, pPalette);
    for (int y = 0; y < h; y++) std::memcpy((BYTE *)p->pixels + y * p->pitch, ab.data() + (size_t)y * w, (size_t)w);
    if (SDL_SetColorKey(p, SDL_TRUE | SDL_RLEACCEL, 0) != 0) Fail("no colour key");
    apOwned.push_back(p);
    return p;
  }

  SdlWorld() {
    World &w = TheWorld();
    pDst = SDL_CreateRGBSurfaceWithFormat(0, SCREEN_W, SCREEN_H, 8, SDL_PIXELFORMAT_INDEX8);
    if (!pDst || pDst->pitch != SCREEN_W) Fail("no SDL screen surface");
    pPalette = SDL_AllocPalette(256);
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i)
      colors[i] = {w.pPalette->tEntries[i].bRed, w.pPalette->tEntries[i].bGreen, w.pPalette->tEntries[i].bBlue, 255};
    SDL_SetPaletteColors(pPalette, colors, 0, 256);
    SDL_SetSurfacePalette(pDst, pPalette);

    for (const TilePlace &t : w.atTiles) {
      SDL_Surface *&p = mTiles[t.hTile];
      if (!p) {
        std::vector<BYTE> ab((size_t)TILE_W * TILE_H, 0);
        const TILECOMP *pt = static_cast<const TILECOMP *>(TileGetSubTiles(t.hTile));
        for (int32_t k = 0; k < static_cast<TILE *>(t.hTile)->nCompCount; k++)
          TileDrawSubTile(&pt[k], TileGetSubTileData(t.hTile, k), ab.data(), TILE_W, TILE_H, TILE_W,
                          pt[k].wOffsetX, pt[k].wOffsetY);
        p = Picture(ab, TILE_W, TILE_H);
      }
      atTiles.push_back({p, t.x, t.y});
    }
    for (int N : {200, 1000})
      for (int k = 0; k < CYCLE; k++) {
        std::vector<Blit> vUnits, vShadows, vSprites;
        for (int i : w.mOrder[N][(size_t)k]) {
          Unit &u = w.atUnits[(size_t)i];
          if (!w.Validate(u, k)) Fail("a unit does not validate");
          const CelPictures &c = Pictures(u.tContext.hCel);
          const int x = u.X(k), y = u.Y(k);
          if (c.pShadow) {
            vUnits.push_back({c.pShadow, x + c.nShadowX, y + c.nShadowY});
            vShadows.push_back(vUnits.back());
          }
          vUnits.push_back({c.pSprite, x + c.nSpriteX, y + c.nSpriteY});
          vSprites.push_back(vUnits.back());
        }
        mUnits[N].push_back(vUnits);
        mShadows[N].push_back(vShadows);
        mSprites[N].push_back(vSprites);
      }
    // Both sides, every frame of the cycle, solid shadows: the same pixels;
    // ours blended through the map and by the table: the same pixels.
    std::vector<BYTE> abTable(w.tSurface.n);
    for (int N : {200, 1000})
      for (int k = 0; k < CYCLE; k++) {
        Frame(N, k, false);
        w.Frame(N, k, World::SOLID);
        if (std::memcmp(pDst->pixels, w.tSurface.data(), w.tSurface.n) != 0) Fail("SDL and ours disagree");
        w.Frame(N, k, World::SOLID, true);
        if (std::memcmp(pDst->pixels, w.tSurface.data(), w.tSurface.n) != 0) Fail("SDL and ours disagree");
        w.Frame(N, k, World::TABLE);
        std::memcpy(abTable.data(), w.tSurface.data(), w.tSurface.n);
        w.Frame(N, k, World::MAPPED);
        if (std::memcmp(abTable.data(), w.tSurface.data(), w.tSurface.n) != 0) Fail("mapped shadows differ");
      }
    for (SDL_Surface *p : apOwned)
      if (!(p->flags & SDL_RLEACCEL)) Fail("SDL_RLEACCEL not set after the first blit");
  }
  ~SdlWorld() {
    for (SDL_Surface *p : apOwned) SDL_FreeSurface(p);
    SDL_FreeSurface(pDst);
    SDL_FreePalette(pPalette);
  }

  const CelPictures &Pictures(const CEL *pCel) {
    auto it = mCels.find(pCel);
    if (it != mCels.end()) return it->second;
    CelPictures c;
    CELCONTEXT ctx{};
    ctx.hCel = const_cast<CEL *>(pCel);
    const int w = (int)pCel->dwWidth, h = (int)pCel->dwHeight, ox = pCel->nOffsetX, oy = pCel->nOffsetY;
    // The cel: left column x + ox, bottom row y + oy.
    std::vector<BYTE> ab((size_t)w * h, 0);
    CelDraw(&ctx, -ox, h - 1 - oy, 0, 0, ab.data(), h, (DWORD)w, nullptr, nullptr, nullptr);
    c.pSprite = Picture(ab, w, h);
    c.nSpriteX = ox, c.nSpriteY = oy - h + 1;
    // The silhouette: h / 2 lines, line j on row y + oy / 2 - j from column
    // x + ox + oy / 2 - j, each as wide as the cel.
    const int nLines = h / 2;
    if (nLines > 0) {
      const int sw = w + nLines - 1;
      std::vector<BYTE> abShadow((size_t)sw * nLines, 0);
      const int x0 = nLines - 1, y0 = nLines - 1;
      CelDrawShadow(&ctx, x0 - ox - oy / 2, y0 - oy / 2, 0, 0, abShadow.data(), nLines, (DWORD)sw, nullptr,
                    TheWorld().bShadowColor);
      c.pShadow = Picture(abShadow, sw, nLines);
      c.nShadowX = ox + oy / 2 - x0, c.nShadowY = oy / 2 - y0;
    }
    return mCels[pCel] = c;
  }

  void Clear() { std::memset(pDst->pixels, TheWorld().bClear, (size_t)pDst->pitch * SCREEN_H); }
  void FillRect() { SDL_FillRect(pDst, nullptr, TheWorld().bClear); }
  void Blits(const std::vector<Blit> &v) {
    for (const Blit &b : v) {
      SDL_Rect r{b.x, b.y, b.p->w, b.p->h};
      SDL_BlitSurface(b.p, nullptr, pDst, &r);
    }
  }
  void Frame(int N, int k, bool bFillRect) {
    bFillRect ? FillRect() : Clear();
    Blits(atTiles);
    Blits(mUnits[N][(size_t)k]);
  }
};

SdlWorld &TheSdl() {
  static SdlWorld s;
  return s;
}

void BM_Frame_SDL(benchmark::State &state) {
  SdlWorld &s = TheSdl();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { s.Frame(N, k, false); });
}
void BM_Frame_SDL_FillRect(benchmark::State &state) {
  SdlWorld &s = TheSdl();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { s.Frame(N, k, true); });
}
void BM_Part_SDL_Tiles(benchmark::State &state) {
  SdlWorld &s = TheSdl();
  RunCycle(state, [&](int) { s.Blits(s.atTiles); });
}
void BM_Part_SDL_Shadows(benchmark::State &state) {
  SdlWorld &s = TheSdl();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { s.Blits(s.mShadows[N][(size_t)k]); });
}
void BM_Part_SDL_Sprites(benchmark::State &state) {
  SdlWorld &s = TheSdl();
  const int N = (int)state.range(0);
  RunCycle(state, [&](int k) { s.Blits(s.mSprites[N][(size_t)k]); });
}
BENCHMARK(BM_Frame_SDL)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_SDL_FillRect)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_SDL_Tiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_SDL_Shadows)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_SDL_Sprites)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
