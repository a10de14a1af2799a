// Cel drawing speed beside its references: memcpy of the same opaque runs, flat
// table loops over the same opaque pixels, and SDL2's run-length colour-key
// blit of the same sprite onto an 8-bit surface; then a scene of 10,000 draws
// of 64 distinct cels into a 1920 x 1080 surface beside the same three; then
// the lens effect, on one surface and on two of different strides in turn.
//
// Placement: a copy's speed moves with where its source sits against its
// destination (modulo the page, a store may alias a later load). The plain
// draw and its memcpy reference therefore each run over the same eight source
// placements spread across a page, and surfaces are page aligned.
//
// Compare the per_draw column, not Time: an iteration of the plain draw and
// of its memcpy reference is eight draws, one of a scene 10,000 draws, one of
// every other benchmark (SDL2's blit included) a single draw.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "cel/CelFile.h"
#include "draw/FastCmp.h"
#include "draw/FastCmpDraw.h"
#include "PageBytes.h"
#include "frame/Cpu.h"

#ifdef KOCMP_HAVE_SDL2
#include <SDL2/SDL.h>
#endif

namespace {

constexpr int CEL_W = 96, CEL_H = 128;
constexpr int SURF_W = 640, SURF_H = 480;
constexpr int POS_X = 200, POS_Y = 300;  // left column and bottom row of the cel
constexpr int NUM_PLACEMENTS = 8;
// Source offsets within a page, spread over it and not multiples of 64.
constexpr size_t PlacementOffset(int k) { return (size_t)k * (PAGE / NUM_PLACEMENTS) + 8 * (size_t)k; }

// A figure-like image: an ellipse body over two legs, about half opaque.
std::vector<BYTE> FigureImage(int w, int h, std::mt19937 &rng) {
  std::vector<BYTE> image((size_t)w * h);
  const double cx = w / 2.0, rx = w * 0.36, cy = h * 0.33, ry = h * 0.33;
  const int legTop = (int)(h * 0.56), legW = std::max(1, (int)(w * 0.19));
  const int leg1 = (int)(w * 0.27), leg2 = (int)(w * 0.54);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double ex = (x - cx) / rx, ey = (y - cy) / ry;
      const bool body = ex * ex + ey * ey < 1.0;
      const bool legs = y >= legTop && ((x >= leg1 && x < leg1 + legW) || (x >= leg2 && x < leg2 + legW));
      image[(size_t)y * w + x] = (body || legs) ? (BYTE)(1 + rng() % 255) : 0;
    }
  return image;
}

// The record of an image (bottom line first) written at pbAt.
size_t RecordSize(const std::vector<BYTE> &image, int w, int h, BYTE **ppCode, DWORD *pdwSize) {
  EncodeImage(image.data(), (DWORD)w, (DWORD)h, 0, ppCode, pdwSize);
  return CEL_HEADSIZE + *pdwSize + CEL_SPARE;
}
CEL *PutRecord(BYTE *pbAt, int w, int h, BYTE *pCode, DWORD dwSize) {
  CEL *pCel = reinterpret_cast<CEL *>(pbAt);
  std::memset(pbAt, 0, CEL_HEADSIZE + dwSize + CEL_SPARE);
  pCel->dwWidth = (DWORD)w, pCel->dwHeight = (DWORD)h, pCel->dwControlSize = dwSize;
  std::memcpy(pCel->bControlData, pCode, dwSize);
  KoFree(pCode, __FILE__, __LINE__, 0);
  return pCel;
}

struct Run {
  size_t nDest;   // offset in the surface
  size_t nSrc;    // offset in the packed opaque bytes
  int nLength;
};

struct Fixture {
  std::vector<BYTE> image;    // CEL_H rows of CEL_W, top first
  std::vector<BYTE> record;   // the cel
  PageBytes surface;          // SURF_H rows of SURF_W
  std::vector<BYTE> opaque;   // the opaque pixels packed, in run order
  std::vector<BYTE> flat;     // a destination of opaque.size() bytes
  std::vector<Run> runs;
  std::vector<BYTE> remap, pre, blend;
  CELCONTEXT ctx{};
  // The record and the packed opaque bytes again, once per placement.
  PageBytes placedRecords, placedOpaque;
  CELCONTEXT placedCtx[NUM_PLACEMENTS]{};
  const BYTE *placedSrc[NUM_PLACEMENTS]{};

  Fixture()
      : image(CEL_W * CEL_H),
        surface(SURF_W * SURF_H),
        remap(256),
        pre(256),
        blend(65536),
        placedRecords(NUM_PLACEMENTS * 4 * PAGE),
        placedOpaque(NUM_PLACEMENTS * 4 * PAGE) {
    std::mt19937 rng(77);
    // A standing figure: a body ellipse over two legs, about half the box.
    for (int y = 0; y < CEL_H; ++y)
      for (int x = 0; x < CEL_W; ++x) {
        const double ex = (x - 48) / 34.0, ey = (y - 42) / 42.0;
        const bool body = ex * ex + ey * ey < 1.0;
        const bool legs = y >= 72 && ((x >= 26 && x < 44) || (x >= 52 && x < 70));
        image[y * CEL_W + x] = (body || legs) ? (BYTE)(1 + rng() % 255) : 0;
      }
    BYTE *pCode;
    DWORD dwSize;
    record.assign(RecordSize(image, CEL_W, CEL_H, &pCode, &dwSize), 0);
    ctx.hCel = PutRecord(record.data(), CEL_W, CEL_H, pCode, dwSize);

    // The same opaque runs, bottom row first like the control data.
    for (int line = 0; line < CEL_H; ++line) {
      const int y = CEL_H - 1 - line;
      for (int x = 0; x < CEL_W;) {
        if (!image[y * CEL_W + x]) {
          ++x;
          continue;
        }
        int n = 0;
        while (x + n < CEL_W && image[y * CEL_W + x + n]) ++n;
        runs.push_back({(size_t)(POS_Y - line) * SURF_W + POS_X + x, opaque.size(), n});
        opaque.insert(opaque.end(), image.begin() + y * CEL_W + x, image.begin() + y * CEL_W + x + n);
        x += n;
      }
    }
    if (record.size() > 3 * PAGE || opaque.size() > 3 * PAGE) std::abort();
    for (int k = 0; k < NUM_PLACEMENTS; ++k) {
      BYTE *pbRecord = placedRecords.data() + 4 * PAGE * k + PlacementOffset(k);
      std::memcpy(pbRecord, record.data(), record.size());
      placedCtx[k].hCel = reinterpret_cast<CEL *>(pbRecord);
      BYTE *pbOpaque = placedOpaque.data() + 4 * PAGE * k + PlacementOffset(k);
      std::memcpy(pbOpaque, opaque.data(), opaque.size());
      placedSrc[k] = pbOpaque;
    }
    flat.assign(opaque.size(), 3);
    for (BYTE &b : remap) b = (BYTE)rng();
    for (BYTE &b : pre) b = (BYTE)rng();
    for (BYTE &b : blend) b = (BYTE)rng();
    for (size_t i = 0; i < surface.n; ++i) surface.data()[i] = (BYTE)rng();
  }
  void draw(const BYTE *r, const BYTE *b, const BYTE *p, int nClipLeft = 0, int nClipRight = 0) {
    CelDraw(&ctx, POS_X, POS_Y, nClipLeft, nClipRight, surface.data(), SURF_H, SURF_W, r, b, p);
  }
};

Fixture &F() {
  static Fixture f;
  return f;
}

// Every benchmark's Time column is one iteration; "per_draw" is the time of
// one draw (or one copy of a draw's runs), the figure to compare across them:
// the plain draw and its memcpy reference make eight draws an iteration, the
// scenes 10,000, the others one.
void SetDraws(benchmark::State &state, int64_t nDraws) {
  state.counters["per_draw"] =
      benchmark::Counter((double)state.iterations() * (double)nDraws, benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
}
void SetPixels(benchmark::State &state) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)F().opaque.size());
  state.counters["opaque"] = (double)F().opaque.size() / (CEL_W * CEL_H);
  SetDraws(state, 1);
}

// The plain pair: one iteration is one draw from each of the eight placements.
void SetPlacedPixels(benchmark::State &state) {
  state.SetBytesProcessed((int64_t)state.iterations() * NUM_PLACEMENTS * (int64_t)F().opaque.size());
  state.counters["opaque"] = (double)F().opaque.size() / (CEL_W * CEL_H);
  SetDraws(state, NUM_PLACEMENTS);
}
void BM_Memcpy_Runs(benchmark::State &state) {
  Fixture &f = F();
  for (auto _ : state) {
    BYTE *pSurface = f.surface.data();
    for (const BYTE *pSrc : f.placedSrc)
      for (const Run &r : f.runs) std::memcpy(pSurface + r.nDest, pSrc + r.nSrc, (size_t)r.nLength);
    benchmark::ClobberMemory();
  }
  SetPlacedPixels(state);
}
void BM_CelDraw_Plain(benchmark::State &state) {
  Fixture &f = F();
  for (auto _ : state) {
    for (const CELCONTEXT &ctx : f.placedCtx)
      CelDraw(&ctx, POS_X, POS_Y, 0, 0, f.surface.data(), SURF_H, SURF_W, nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  SetPlacedPixels(state);
}
// The same with the routines every x86-64 runs (16-byte moves).
void BM_CelDraw_Plain_Vector16(benchmark::State &state) {
  Fixture &f = F();
  const KOCPUFORCE tLevel(KOCPU_PORTABLE);
  for (auto _ : state) {
    for (const CELCONTEXT &ctx : f.placedCtx)
      CelDraw(&ctx, POS_X, POS_Y, 0, 0, f.surface.data(), SURF_H, SURF_W, nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  SetPlacedPixels(state);
}
#if defined(__clang__)
#define KO_SCALAR_LOOP __attribute__((noinline))
#else
#define KO_SCALAR_LOOP __attribute__((noinline, optimize("no-tree-vectorize")))
#endif
// The flat references as plain scalar loops with the pointers declared apart:
// otherwise their speed follows where the heap put the buffers (a store may
// alias the next load) and how the compiler packs bytes into vectors.
KO_SCALAR_LOOP void sFlatRemap(BYTE *__restrict d, const BYTE *__restrict s, const BYTE *__restrict t,
                                          size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = t[s[i]];
}
KO_SCALAR_LOOP void sFlatBlend(BYTE *__restrict d, const BYTE *__restrict s, const BYTE *__restrict t,
                                          size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = t[256 * d[i] + s[i]];
}
void BM_Flat_Remap(benchmark::State &state) {
  Fixture &f = F();
  for (auto _ : state) {
    const BYTE *s = f.opaque.data(), *t = f.remap.data();
    BYTE *d = f.flat.data();
    sFlatRemap(d, s, t, f.opaque.size());
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
void BM_CelDraw_Remap(benchmark::State &state) {
  for (auto _ : state) {
    F().draw(F().remap.data(), nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
void BM_Flat_Blend(benchmark::State &state) {
  Fixture &f = F();
  for (auto _ : state) {
    const BYTE *s = f.opaque.data(), *t = f.blend.data();
    BYTE *d = f.flat.data();
    sFlatBlend(d, s, t, f.opaque.size());
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
void BM_CelDraw_Blend(benchmark::State &state) {
  for (auto _ : state) {
    F().draw(nullptr, F().blend.data(), nullptr);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
void BM_CelDraw_PreRemapBlend(benchmark::State &state) {
  for (auto _ : state) {
    F().draw(nullptr, F().blend.data(), F().pre.data());
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
// A window that cuts runs on both sides of the cel.
void BM_CelDraw_PlainClipped(benchmark::State &state) {
  for (auto _ : state) {
    F().draw(nullptr, nullptr, nullptr, POS_X + 30, POS_X + 70);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
void BM_CelDraw_RemapClipped(benchmark::State &state) {
  for (auto _ : state) {
    F().draw(F().remap.data(), nullptr, nullptr, POS_X + 30, POS_X + 70);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
void BM_CelDraw_BlendClipped(benchmark::State &state) {
  for (auto _ : state) {
    F().draw(nullptr, F().blend.data(), nullptr, POS_X + 30, POS_X + 70);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}

BENCHMARK(BM_Memcpy_Runs);
BENCHMARK(BM_CelDraw_Plain);
BENCHMARK(BM_CelDraw_Plain_Vector16);
BENCHMARK(BM_Flat_Remap);
BENCHMARK(BM_CelDraw_Remap);
BENCHMARK(BM_Flat_Blend);
BENCHMARK(BM_CelDraw_Blend);
BENCHMARK(BM_CelDraw_PreRemapBlend);
BENCHMARK(BM_CelDraw_PlainClipped);
BENCHMARK(BM_CelDraw_RemapClipped);
BENCHMARK(BM_CelDraw_BlendClipped);

#ifdef KOCMP_HAVE_SDL2
struct SdlFixture {
  SDL_Surface *pSrc = nullptr, *pDst = nullptr;
  SDL_Palette *pPalette = nullptr;
  SDL_Rect tDest{POS_X, POS_Y - CEL_H + 1, CEL_W, CEL_H};
  SdlFixture() {
    Fixture &f = F();
    pSrc = SDL_CreateRGBSurfaceWithFormat(0, CEL_W, CEL_H, 8, SDL_PIXELFORMAT_INDEX8);
    pDst = SDL_CreateRGBSurfaceWithFormat(0, SURF_W, SURF_H, 8, SDL_PIXELFORMAT_INDEX8);
    if (!pSrc || !pDst) Fail("surfaces");
    pPalette = SDL_AllocPalette(256);
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = {(Uint8)i, (Uint8)(i * 7), (Uint8)(i * 13), 255};
    SDL_SetPaletteColors(pPalette, colors, 0, 256);
    SDL_SetSurfacePalette(pSrc, pPalette);
    SDL_SetSurfacePalette(pDst, pPalette);
    // Our own copy of the pixels stays in the fixture: encoding frees the surface's.
    for (int y = 0; y < CEL_H; ++y)
      std::memcpy((BYTE *)pSrc->pixels + y * pSrc->pitch, f.image.data() + y * CEL_W, CEL_W);
    for (int y = 0; y < SURF_H; ++y)
      std::memcpy((BYTE *)pDst->pixels + y * pDst->pitch, f.surface.data() + y * SURF_W, SURF_W);
    if (SDL_SetColorKey(pSrc, SDL_TRUE | SDL_RLEACCEL, 0) != 0) Fail("colour key");
    SDL_Rect r = tDest;
    if (SDL_BlitSurface(pSrc, nullptr, pDst, &r) != 0) Fail("blit");
    if (!(pSrc->flags & SDL_RLEACCEL)) Fail("SDL_RLEACCEL not set after the first blit");
    // The same pixels as ours.
    std::vector<BYTE> mine(f.surface.data(), f.surface.data() + f.surface.n);
    CelDraw(&f.ctx, POS_X, POS_Y, 0, 0, mine.data(), SURF_H, SURF_W, nullptr, nullptr, nullptr);
    for (int y = 0; y < SURF_H; ++y)
      if (std::memcmp((BYTE *)pDst->pixels + y * pDst->pitch, mine.data() + y * SURF_W, SURF_W) != 0)
        Fail("SDL and CelDraw disagree");
  }
  static void Fail(const char *pszWhat) {
    std::fprintf(stderr, "SDL fixture: %s (%s)\n", pszWhat, SDL_GetError());
    std::exit(1);
  }
};

SdlFixture &Sdl() {
  static SdlFixture s;
  return s;
}

void BM_SDL_RleBlit(benchmark::State &state) {
  SdlFixture &s = Sdl();
  for (auto _ : state) {
    SDL_Rect r = s.tDest;
    SDL_BlitSurface(s.pSrc, nullptr, s.pDst, &r);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
BENCHMARK(BM_SDL_RleBlit);
#endif

// The scene: 64 distinct figures of 32-96 x 32-128 pixels, about half opaque,
// drawn 10,000 times at seeded positions inside a 1920 x 1080 surface. Records
// and packed opaque bytes lie back to back in page-aligned arenas, so their
// placements spread over the page like a sprite cache's blocks do.
constexpr int SCENE_W = 1920, SCENE_H = 1080, SCENE_CELS = 64, SCENE_DRAWS = 10000;

struct SceneRun {
  ptrdiff_t nDest;  // from the cel's bottom-left pixel
  size_t nSrc;      // offset in the cel's packed opaque bytes
  int nLength;
};
struct SceneCel {
  int w = 0, h = 0;
  std::vector<BYTE> image;
  CELCONTEXT ctx{};
  const BYTE *pOpaque = nullptr;
  std::vector<SceneRun> runs;
};
struct SceneDraw {
  int nCel, nX, nY;  // nY: bottom row
};

struct Scene {
  std::vector<SceneCel> cels;
  std::vector<SceneDraw> draws;
  PageBytes records, opaque, surface, start;
  int64_t nOpaquePixels = 0;  // over all draws

  Scene()
      : cels(SCENE_CELS), records(SCENE_CELS * 26 * 1024), opaque(SCENE_CELS * 13 * 1024),
        surface((size_t)SCENE_W * SCENE_H), start((size_t)SCENE_W * SCENE_H) {
    std::mt19937 rng(1080);
    size_t nRecordAt = 0, nOpaqueAt = 0;
    for (SceneCel &c : cels) {
      c.w = 32 + (int)(rng() % 65), c.h = 32 + (int)(rng() % 97);
      c.image = FigureImage(c.w, c.h, rng);
      BYTE *pCode;
      DWORD dwSize;
      const size_t nRecord = RecordSize(c.image, c.w, c.h, &pCode, &dwSize);
      if (nRecordAt + nRecord > records.n) std::abort();
      c.ctx.hCel = PutRecord(records.data() + nRecordAt, c.w, c.h, pCode, dwSize);
      nRecordAt += nRecord;
      c.pOpaque = opaque.data() + nOpaqueAt;
      size_t nPacked = 0;
      for (int line = 0; line < c.h; ++line) {
        const BYTE *pRow = c.image.data() + (size_t)(c.h - 1 - line) * c.w;
        for (int x = 0; x < c.w;) {
          if (!pRow[x]) {
            ++x;
            continue;
          }
          int n = 0;
          while (x + n < c.w && pRow[x + n]) ++n;
          c.runs.push_back({-(ptrdiff_t)line * SCENE_W + x, nPacked, n});
          if (nOpaqueAt + nPacked + n > opaque.n) std::abort();
          std::memcpy(opaque.data() + nOpaqueAt + nPacked, pRow + x, (size_t)n);
          nPacked += (size_t)n;
          x += n;
        }
      }
      nOpaqueAt += nPacked;
    }
    for (int i = 0; i < SCENE_DRAWS; ++i) {
      SceneDraw d;
      d.nCel = (int)(rng() % SCENE_CELS);
      const SceneCel &c = cels[d.nCel];
      d.nX = (int)(rng() % (SCENE_W - c.w + 1));
      d.nY = c.h - 1 + (int)(rng() % (SCENE_H - c.h + 1));
      draws.push_back(d);
      for (const SceneRun &r : c.runs) nOpaquePixels += r.nLength;
    }
    for (size_t i = 0; i < start.n; ++i) start.data()[i] = (BYTE)rng();
    reset();
  }
  void reset() { std::memcpy(surface.data(), start.data(), surface.n); }
  void drawAll() {
    for (const SceneDraw &d : draws)
      CelDraw(&cels[d.nCel].ctx, d.nX, d.nY, 0, 0, surface.data(), SCENE_H, SCENE_W, nullptr, nullptr, nullptr);
  }
  void copyAll() {
    BYTE *pSurface = surface.data();
    for (const SceneDraw &d : draws) {
      const SceneCel &c = cels[d.nCel];
      BYTE *pBase = pSurface + (ptrdiff_t)d.nY * SCENE_W + d.nX;
      for (const SceneRun &r : c.runs) std::memcpy(pBase + r.nDest, c.pOpaque + r.nSrc, (size_t)r.nLength);
    }
  }
};

Scene &TheScene() {
  static Scene s;
  return s;
}

void SetScenePixels(benchmark::State &state) {
  state.SetBytesProcessed((int64_t)state.iterations() * TheScene().nOpaquePixels);
  SetDraws(state, SCENE_DRAWS);
}

void BM_Scene_CelDraw(benchmark::State &state) {
  Scene &s = TheScene();
  for (auto _ : state) {
    s.drawAll();
    benchmark::ClobberMemory();
  }
  SetScenePixels(state);
}
void BM_Scene_Memcpy_Runs(benchmark::State &state) {
  Scene &s = TheScene();
  for (auto _ : state) {
    s.copyAll();
    benchmark::ClobberMemory();
  }
  SetScenePixels(state);
}
BENCHMARK(BM_Scene_Memcpy_Runs);
BENCHMARK(BM_Scene_CelDraw);
void BM_Scene_CelDraw_Vector16(benchmark::State &state) {
  Scene &s = TheScene();
  const KOCPUFORCE tLevel(KOCPU_PORTABLE);
  for (auto _ : state) {
    s.drawAll();
    benchmark::ClobberMemory();
  }
  SetScenePixels(state);
}
BENCHMARK(BM_Scene_CelDraw_Vector16);

}  // namespace

// The draw routines again, each code read by a plain load instead of the asm
// one (the form the address sanitizer builds): the Format0 rows below call
// the two side by side, past CelDraw. Only the portable routines are built
// again here (the AVX2 ones take their own flags), so both rows run at the
// portable level.
#include "draw/FastCmpDrawKernels.h"
namespace plaincodes {
#define KODRAW_PLAIN_CODES 1
#include "draw/FastCmpDraw.cpp"
#undef KODRAW_PLAIN_CODES
}  // namespace plaincodes

namespace {

template <decltype(&CelDecodeFormat0) pfnDecode>
void BM_Format0_Plain(benchmark::State &state) {
  Fixture &f = F();
  const KOCPUFORCE tLevel(KOCPU_PORTABLE);
  BYTE *pDest = f.surface.data() + (size_t)POS_Y * SURF_W + POS_X;
  for (auto _ : state) {
    for (const CELCONTEXT &ctx : f.placedCtx)
      pfnDecode(ctx.hCel, pDest, POS_X, 0, 0, SURF_W, 0, CEL_H, nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  SetPlacedPixels(state);
}
template <decltype(&CelDecodeFormat0) pfnDecode>
void BM_Scene_Format0(benchmark::State &state) {
  Scene &s = TheScene();
  const KOCPUFORCE tLevel(KOCPU_PORTABLE);
  for (auto _ : state) {
    for (const SceneDraw &d : s.draws) {
      const CEL *pCel = s.cels[d.nCel].ctx.hCel;
      pfnDecode(pCel, s.surface.data() + (size_t)d.nY * SCENE_W + d.nX, d.nX, 0, 0, SCENE_W, 0,
                (int)pCel->dwHeight, nullptr, nullptr, nullptr);
    }
    benchmark::ClobberMemory();
  }
  SetScenePixels(state);
}
BENCHMARK(BM_Format0_Plain<CelDecodeFormat0>)->Name("BM_Format0_Plain_AsmCodes");
BENCHMARK(BM_Format0_Plain<plaincodes::CelDecodeFormat0>)->Name("BM_Format0_Plain_PlainCodes");
BENCHMARK(BM_Scene_Format0<CelDecodeFormat0>)->Name("BM_Scene_Format0_AsmCodes");
BENCHMARK(BM_Scene_Format0<plaincodes::CelDecodeFormat0>)->Name("BM_Scene_Format0_PlainCodes");

#ifdef KOCMP_HAVE_SDL2
struct SdlScene {
  std::vector<SDL_Surface *> cels;
  SDL_Surface *pDst = nullptr;
  SDL_Palette *pPalette = nullptr;
  SdlScene() {
    Scene &s = TheScene();
    pDst = SDL_CreateRGBSurfaceWithFormat(0, SCENE_W, SCENE_H, 8, SDL_PIXELFORMAT_INDEX8);
    if (!pDst) SdlFixture::Fail("scene surface");
    pPalette = SDL_AllocPalette(256);
    SDL_Color colors[256];
    for (int i = 0; i < 256; ++i) colors[i] = {(Uint8)i, (Uint8)(i * 7), (Uint8)(i * 13), 255};
    SDL_SetPaletteColors(pPalette, colors, 0, 256);
    SDL_SetSurfacePalette(pDst, pPalette);
    for (const SceneCel &c : s.cels) {
      SDL_Surface *p = SDL_CreateRGBSurfaceWithFormat(0, c.w, c.h, 8, SDL_PIXELFORMAT_INDEX8);
      if (!p) SdlFixture::Fail("scene cel");
      SDL_SetSurfacePalette(p, pPalette);
      for (int y = 0; y < c.h; ++y) std::memcpy((BYTE *)p->pixels + y * p->pitch, c.image.data() + y * c.w, c.w);
      if (SDL_SetColorKey(p, SDL_TRUE | SDL_RLEACCEL, 0) != 0) SdlFixture::Fail("scene colour key");
      cels.push_back(p);
    }
    // One pass each from the same start: the same pixels as ours and as the runs'.
    reset();
    blitAll();
    for (SDL_Surface *p : cels)
      if (!(p->flags & SDL_RLEACCEL)) SdlFixture::Fail("scene SDL_RLEACCEL not set after the first blit");
    s.reset();
    s.drawAll();
    std::vector<BYTE> mine(s.surface.data(), s.surface.data() + s.surface.n);
    s.reset();
    s.copyAll();
    if (std::memcmp(mine.data(), s.surface.data(), mine.size()) != 0) SdlFixture::Fail("scene CelDraw and runs disagree");
    for (int y = 0; y < SCENE_H; ++y)
      if (std::memcmp((BYTE *)pDst->pixels + y * pDst->pitch, mine.data() + (size_t)y * SCENE_W, SCENE_W) != 0)
        SdlFixture::Fail("scene SDL and CelDraw disagree");
  }
  void reset() {
    Scene &s = TheScene();
    for (int y = 0; y < SCENE_H; ++y)
      std::memcpy((BYTE *)pDst->pixels + y * pDst->pitch, s.start.data() + (size_t)y * SCENE_W, SCENE_W);
  }
  void blitAll() {
    Scene &s = TheScene();
    for (const SceneDraw &d : s.draws) {
      const SceneCel &c = s.cels[d.nCel];
      SDL_Rect r{d.nX, d.nY - c.h + 1, c.w, c.h};
      SDL_BlitSurface(cels[d.nCel], nullptr, pDst, &r);
    }
  }
};

SdlScene &TheSdlScene() {
  static SdlScene s;
  return s;
}

void BM_Scene_SDL_RleBlit(benchmark::State &state) {
  SdlScene &s = TheSdlScene();
  for (auto _ : state) {
    s.blitAll();
    benchmark::ClobberMemory();
  }
  SetScenePixels(state);
}
BENCHMARK(BM_Scene_SDL_RleBlit);
#endif

// The lens moves the same bytes whatever they hold, so applying it again and
// again to the same square costs the same each time.
struct LensSurfaces {
  PageBytes narrow{(size_t)SURF_W * SURF_H}, wide{(size_t)SCENE_W * SCENE_H};
  LensSurfaces() {
    std::mt19937 rng(80);
    for (size_t i = 0; i < narrow.n; ++i) narrow.data()[i] = (BYTE)rng();
    for (size_t i = 0; i < wide.n; ++i) wide.data()[i] = (BYTE)rng();
  }
  BYTE *narrowSquare() const { return narrow.data() + (size_t)150 * SURF_W + 200; }
  BYTE *wideSquare() const { return wide.data() + (size_t)500 * SCENE_W + 900; }
};
LensSurfaces &Lens() {
  static LensSurfaces s;
  return s;
}
void BM_Lens(benchmark::State &state) {
  LensSurfaces &s = Lens();
  for (auto _ : state) {
    CmpDoLensEffect(s.narrowSquare(), SURF_W);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Lens);
// Two callers' surfaces in turn, 640 and 1920 bytes a row: one iteration is
// one effect on each.
void BM_Lens_TwoStrides(benchmark::State &state) {
  LensSurfaces &s = Lens();
  for (auto _ : state) {
    CmpDoLensEffect(s.narrowSquare(), SURF_W);
    CmpDoLensEffect(s.wideSquare(), SCENE_W);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Lens_TwoStrides);

}  // namespace

BENCHMARK_MAIN();
