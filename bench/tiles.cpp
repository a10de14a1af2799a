// Tiles: KoCMPTileValidate of a cached tile against drawing that tile's
// sub-tiles with TileDrawSubTile (validation should cost at most a tenth of
// the draw); then TileDrawSubTile alone beside SDL2 blitting the same pixels.
//
// The SDL2 reference blits each tile as one picture (what a game drawing with
// SDL would keep: an RLE colour-key surface of the whole tile, made at set-up
// by drawing the sub-tiles onto a transparent background), so one of its
// blits stands for all of a tile's TileDrawSubTile calls; the records and
// data addresses of the sub-tiles are read once, outside the timing. Two
// tiles: a floor of 25 diamonds (every third with holes, so both the packed
// and the run-length forms are drawn), a floor without holes (all packed) and
// a wall of 12 run-length blocks with a ragged top and a few holes; each drawn wholly inside a 640 x 480 surface
// (in cache) and cut by its corners; the time is one whole tile's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kocmp.h"

#ifdef KOCMP_HAVE_SDL2
#include <SDL2/SDL.h>
#endif

namespace {

constexpr int SURF_W = 640, SURF_H = 480;
constexpr int FLOOR_W = 160, FLOOR_H = 80, WALL_W = 96, WALL_H = 128;

// Writes a one-tile project to a temporary directory, loads it back through the tile cache, then
// times two things on that tile: repeated validation, and a full draw of its sub-tiles. Both
// benchmarks share one fixture, built on first use and before either timed loop starts. Its
// constructor already validates the tile, so the validation loop measures repeat calls, and the
// draw loop, which never validates, depends on that earlier call.
BYTE sQuantize(BYTE b0, BYTE, BYTE) { return b0 ? b0 : 1; }

[[noreturn]] void sFail(const char *pszWhat) {
  std::fprintf(stderr, "tiles bench: %s\n", pszWhat);
  std::exit(1);
}

// One tile's sub-tiles as drawn: record, data and place in the tile's box.
struct SubTile {
  TILECOMP t;
  const BYTE *pbData;
  int x, y;
};

// A loaded floor tile and wall tile, validated once.
struct Fixture {
  std::string root;
  void *hTile = nullptr, *hWall = nullptr, *hSolid = nullptr;
  std::vector<BYTE> surface = std::vector<BYTE>(SURF_W * SURF_H);
  std::vector<SubTile> floor, wall, solid;
  Fixture() {
    char szTemplate[] = "/tmp/kocmp-bench-tiles-XXXXXX";
    root = mkdtemp(szTemplate);
    VelSetDataRoot(root.c_str());
    std::vector<BYTE> img(160 * 79 * 3, 0);
    for (int y = 0; y < 79; ++y)
      for (int x = 0; x < 160; ++x) {
        BYTE *p = &img[(y * 160 + x) * 3];
        p[0] = (BYTE)(1 + (x * 3 + y) % 250);
        if ((x / 32 + y / 8) % 3 == 0 && x % 9 == 0)
          p[0] = 0;
      }
    // The wall: 3 x 4 blocks, the top row ragged, a hole every few bricks.
    std::vector<BYTE> wallImg(WALL_W * WALL_H * 3, 0);
    for (int y = 0; y < WALL_H; ++y)
      for (int x = 0; x < WALL_W; ++x) {
        const bool bTop = y < 32 && y < (x * 7) % 29;
        const bool bHole = (x / 8 + y / 6) % 11 == 0 && x % 8 < 3;
        if (!bTop && !bHole)
          wallImg[(y * WALL_W + x) * 3] = (BYTE)(1 + (x * 5 + y * 3) % 250);
      }
    std::vector<BYTE> solidImg = img;
    for (size_t i = 0; i < solidImg.size(); i += 3) solidImg[i] = (BYTE)(1 + (i / 3) % 251);
    HTILELIST hList = TileListCreate(1, 0);
    TileAddAddFloorTile(TileListAddTile(hList, 0, 0, 1, 0, 0, 0, 0, nullptr), img.data());
    TileAddAddFloorTile(TileListAddTile(hList, 0, 0, 3, 0, 0, 0, 0, nullptr), solidImg.data());
    HTILEADD hAdd = TileListAddTile(hList, 0, 0, 2, 0, 0, 0, 0, nullptr);
    for (int by = 0; by < WALL_H / 32; ++by)
      for (int bx = 0; bx < WALL_W / 32; ++bx)
        TileAddAddSubTile(hAdd, &wallImg[((by * 32) * WALL_W + bx * 32) * 3], WALL_W * 3, bx * 32, by * 32);
    TILEPROJECT *p24, *p8;
    TileListCreateProject(hList, &p24);
    TileProjectConvert24To8(p24, &p8, sQuantize);
    void *pv;
    int32_t n;
    TileProjectSerialize(p8, &pv, &n);
    FILE *f = std::fopen((root + "/bench.tp").c_str(), "wb");
    std::fwrite(pv, 1, n, f);
    std::fclose(f);
    KoFree(pv, "bench", 0, 0);
    TileProjectDestroy(p8, 0);
    TileProjectDestroy(p24, 0);
    TileListDestroy(hList);
    KoCMPTileCacheInit(nullptr, 1 << 20);
    HFINDTILE hFind;
    TILEPROJECT *p = KoCMPLoadProjectRecord(&hFind, "bench.tp");
    for (int i = 0; i < 3; ++i) {
      void *h = (BYTE *)p + TILEPROJECT_HEADERSIZE + TILE_RECORDSIZE * i;
      const int32_t nType = ((TILE *)h)->nType;
      (nType == 1 ? hTile : nType == 2 ? hWall : hSolid) = h;
    }
    if (!hTile || !hWall || !hSolid) sFail("the tiles are not where expected");
    for (void *h : {hTile, hWall, hSolid})
      if (!KoCMPTileValidate(h, 0, 0)) sFail("the tiles do not validate");
    floor = SubTiles(hTile);
    wall = SubTiles(hWall);
    solid = SubTiles(hSolid);
  }
  ~Fixture() {
    KoCMPTileCacheDestroy(1);
    std::filesystem::remove_all(root);
  }
  static std::vector<SubTile> SubTiles(void *h) {
    std::vector<SubTile> v;
    const BYTE *pbComps = (const BYTE *)TileGetSubTiles(h);
    for (int32_t j = 0; j < ((const TILE *)h)->nCompCount; ++j) {
      SubTile s;
      std::memcpy(&s.t, pbComps + TILECOMP_RECORDSIZE * j, sizeof s.t);
      s.pbData = TileGetSubTileData(h, j);
      s.x = s.t.wOffsetX, s.y = s.t.wOffsetY;
      v.push_back(s);
    }
    return v;
  }
  void Draw(const std::vector<SubTile> &v, int x, int y) {
    for (const SubTile &s : v)
      TileDrawSubTile(&s.t, s.pbData, surface.data(), SURF_W, SURF_H, SURF_W, x + s.x, y + s.y);
  }
};

Fixture &sFixture() {
  static Fixture f;
  return f;
}

void BM_TileValidateCached(benchmark::State &state) {
  Fixture &f = sFixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(KoCMPTileValidate(f.hTile, 0, 0));
}
BENCHMARK(BM_TileValidateCached);

// The draw as a game makes it: records and data asked for every time.
void BM_TileDraw(benchmark::State &state) {
  Fixture &f = sFixture();
  for (auto _ : state) {
    const BYTE *pbComps = (const BYTE *)TileGetSubTiles(f.hTile);
    int32_t nCount = ((const TILE *)f.hTile)->nCompCount;
    for (int32_t j = 0; j < nCount; ++j) {
      TILECOMP t;
      // Records lie 20 bytes apart; copying each one out avoids assuming that pbComps is aligned
      // for TILECOMP.
      std::memcpy(&t, pbComps + 20 * j, sizeof t);
      TileDrawSubTile(&t, TileGetSubTileData(f.hTile, j), f.surface.data(), 640, 480, 640, 200 + t.wOffsetX,
                      150 + t.wOffsetY);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TileDraw);

// TileDrawSubTile alone: (x, y) of the tile's box; the corner cases cut it
// at the surface's top-left and bottom-right corners by half a box each way.
enum { PLACE_INSIDE, PLACE_TOPLEFT, PLACE_BOTTOMRIGHT };
void sPlace(int nPlace, int w, int h, int *px, int *py) {
  *px = nPlace == PLACE_INSIDE ? 200 : nPlace == PLACE_TOPLEFT ? -w / 2 : SURF_W - w / 2;
  *py = nPlace == PLACE_INSIDE ? 150 : nPlace == PLACE_TOPLEFT ? -h / 2 : SURF_H - h / 2;
}
void BM_SubTiles_Floor(benchmark::State &state) {
  Fixture &f = sFixture();
  int x, y;
  sPlace((int)state.range(0), FLOOR_W, FLOOR_H, &x, &y);
  for (auto _ : state) {
    f.Draw(f.floor, x, y);
    benchmark::ClobberMemory();
  }
}
void BM_SubTiles_SolidFloor(benchmark::State &state) {
  Fixture &f = sFixture();
  int x, y;
  sPlace((int)state.range(0), FLOOR_W, FLOOR_H, &x, &y);
  for (auto _ : state) {
    f.Draw(f.solid, x, y);
    benchmark::ClobberMemory();
  }
}
void BM_SubTiles_Wall(benchmark::State &state) {
  Fixture &f = sFixture();
  int x, y;
  sPlace((int)state.range(0), WALL_W, WALL_H, &x, &y);
  for (auto _ : state) {
    f.Draw(f.wall, x, y);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SubTiles_Floor)->Arg(PLACE_INSIDE)->Arg(PLACE_TOPLEFT)->Arg(PLACE_BOTTOMRIGHT);
BENCHMARK(BM_SubTiles_SolidFloor)->Arg(PLACE_INSIDE)->Arg(PLACE_TOPLEFT)->Arg(PLACE_BOTTOMRIGHT);
BENCHMARK(BM_SubTiles_Wall)->Arg(PLACE_INSIDE)->Arg(PLACE_TOPLEFT)->Arg(PLACE_BOTTOMRIGHT);

#ifdef KOCMP_HAVE_SDL2
struct SdlFixture {
  SDL_Surface *pDst = nullptr, *pFloor = nullptr, *pWall = nullptr, *pSolid = nullptr;
  SDL_Palette *pPalette = nullptr;
  SDL_Surface *Picture(const std::vector<SubTile> &v, int w, int h) {
    std::vector<BYTE> ab((size_t)w * h, 0);
    for (const SubTile &s : v) TileDrawSubTile(&s.t, s.pbData, ab.data(), w, h, (DWORD)w, s.x, s.y);
    SDL_Surface *p = SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8);
    if (!p) sFail("no SDL surface");
    SDL_SetSurfacePalette(p, pPalette);
    for (int y = 0; y < h; ++y) std::memcpy((BYTE *)p->pixels + y * p->pitch, ab.data() + (size_t)y * w, (size_t)w);
    if (SDL_SetColorKey(p, SDL_TRUE | SDL_RLEACCEL, 0) != 0) sFail("no colour key");
    return p;
  }
  SdlFixture() {
    Fixture &f = sFixture();
    pDst = SDL_CreateRGBSurfaceWithFormat(0, SURF_W, SURF_H, 8, SDL_PIXELFORMAT_INDEX8);
    if (!pDst || pDst->pitch != SURF_W) sFail("no SDL surface");
    pPalette = SDL_AllocPalette(256);
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = {(Uint8)i, (Uint8)(i * 7), (Uint8)(i * 13), 255};
    SDL_SetPaletteColors(pPalette, colors, 0, 256);
    SDL_SetSurfacePalette(pDst, pPalette);
    pFloor = Picture(f.floor, FLOOR_W, FLOOR_H);
    pWall = Picture(f.wall, WALL_W, WALL_H);
    pSolid = Picture(f.solid, FLOOR_W, FLOOR_H);
    // Every placement both ways from the same surface: the same pixels.
    const struct {
      SDL_Surface *p;
      const std::vector<SubTile> &v;
    } cases[] = {{pFloor, f.floor}, {pWall, f.wall}, {pSolid, f.solid}};
    for (int nPlace : {PLACE_INSIDE, PLACE_TOPLEFT, PLACE_BOTTOMRIGHT})
      for (const auto &k : cases) {
        for (int i = 0; i < SURF_W * SURF_H; ++i) f.surface[(size_t)i] = (BYTE)(i * 13 + i / SURF_W);
        std::memcpy(pDst->pixels, f.surface.data(), f.surface.size());
        int x, y;
        sPlace(nPlace, k.p->w, k.p->h, &x, &y);
        Blit(k.p, x, y);
        f.Draw(k.v, x, y);
        if (std::memcmp(pDst->pixels, f.surface.data(), f.surface.size()) != 0) sFail("SDL and ours disagree");
        if (!(k.p->flags & SDL_RLEACCEL)) sFail("SDL_RLEACCEL not set");
      }
  }
  void Blit(SDL_Surface *p, int x, int y) {
    SDL_Rect r{x, y, p->w, p->h};
    SDL_BlitSurface(p, nullptr, pDst, &r);
  }
};

SdlFixture &sSdl() {
  static SdlFixture s;
  return s;
}

void BM_SubTiles_Floor_SDL(benchmark::State &state) {
  SdlFixture &s = sSdl();
  int x, y;
  sPlace((int)state.range(0), FLOOR_W, FLOOR_H, &x, &y);
  for (auto _ : state) {
    s.Blit(s.pFloor, x, y);
    benchmark::ClobberMemory();
  }
}
void BM_SubTiles_SolidFloor_SDL(benchmark::State &state) {
  SdlFixture &s = sSdl();
  int x, y;
  sPlace((int)state.range(0), FLOOR_W, FLOOR_H, &x, &y);
  for (auto _ : state) {
    s.Blit(s.pSolid, x, y);
    benchmark::ClobberMemory();
  }
}
void BM_SubTiles_Wall_SDL(benchmark::State &state) {
  SdlFixture &s = sSdl();
  int x, y;
  sPlace((int)state.range(0), WALL_W, WALL_H, &x, &y);
  for (auto _ : state) {
    s.Blit(s.pWall, x, y);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SubTiles_Floor_SDL)->Arg(PLACE_INSIDE)->Arg(PLACE_TOPLEFT)->Arg(PLACE_BOTTOMRIGHT);
BENCHMARK(BM_SubTiles_SolidFloor_SDL)->Arg(PLACE_INSIDE)->Arg(PLACE_TOPLEFT)->Arg(PLACE_BOTTOMRIGHT);
BENCHMARK(BM_SubTiles_Wall_SDL)->Arg(PLACE_INSIDE)->Arg(PLACE_TOPLEFT)->Arg(PLACE_BOTTOMRIGHT);
#endif

}  // namespace

BENCHMARK_MAIN();
