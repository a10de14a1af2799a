// Cel drawing speed beside its references: memcpy of the same opaque runs, flat
// table loops over the same opaque pixels, and SDL2's run-length colour-key
// blit of the same sprite onto an 8-bit surface.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "cel/CelFile.h"
#include "draw/FastCmp.h"

#ifdef KOCMP_HAVE_SDL2
#include <SDL2/SDL.h>
#endif

namespace {

constexpr int CEL_W = 96, CEL_H = 128;
constexpr int SURF_W = 640, SURF_H = 480;
constexpr int POS_X = 200, POS_Y = 300;  // left column and bottom row of the cel

struct Run {
  size_t nDest;   // offset in the surface
  size_t nSrc;    // offset in the packed opaque bytes
  int nLength;
};

struct Fixture {
  std::vector<BYTE> image;    // CEL_H rows of CEL_W, top first
  std::vector<BYTE> record;   // the cel
  std::vector<BYTE> surface;  // SURF_H rows of SURF_W
  std::vector<BYTE> opaque;   // the opaque pixels packed, in run order
  std::vector<BYTE> flat;     // a destination of opaque.size() bytes
  std::vector<Run> runs;
  std::vector<BYTE> remap, pre, blend;
  CELCONTEXT ctx{};

  Fixture() : image(CEL_W * CEL_H), surface(SURF_W * SURF_H), remap(256), pre(256), blend(65536) {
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
    EncodeImage(image.data(), CEL_W, CEL_H, 0, &pCode, &dwSize);
    record.assign(CEL_HEADSIZE + dwSize + CEL_SPARE, 0);
    CEL *pCel = reinterpret_cast<CEL *>(record.data());
    pCel->dwWidth = CEL_W, pCel->dwHeight = CEL_H, pCel->dwControlSize = dwSize;
    std::memcpy(pCel->bControlData, pCode, dwSize);
    KoFree(pCode, __FILE__, __LINE__, 0);
    ctx.hCel = pCel;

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
    flat.assign(opaque.size(), 3);
    for (BYTE &b : remap) b = (BYTE)rng();
    for (BYTE &b : pre) b = (BYTE)rng();
    for (BYTE &b : blend) b = (BYTE)rng();
    for (BYTE &b : surface) b = (BYTE)rng();
  }
  void draw(const BYTE *r, const BYTE *b, const BYTE *p, int nClipLeft = 0, int nClipRight = 0) {
    CelDraw(&ctx, POS_X, POS_Y, nClipLeft, nClipRight, surface.data(), SURF_H, SURF_W, r, b, p);
  }
};

Fixture &F() {
  static Fixture f;
  return f;
}

void SetPixels(benchmark::State &state) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)F().opaque.size());
  state.counters["opaque"] = (double)F().opaque.size() / (CEL_W * CEL_H);
}

void BM_Memcpy_Runs(benchmark::State &state) {
  Fixture &f = F();
  for (auto _ : state) {
    BYTE *pSurface = f.surface.data();
    const BYTE *pSrc = f.opaque.data();
    for (const Run &r : f.runs) std::memcpy(pSurface + r.nDest, pSrc + r.nSrc, (size_t)r.nLength);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
}
void BM_CelDraw_Plain(benchmark::State &state) {
  for (auto _ : state) {
    F().draw(nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  SetPixels(state);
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
    std::vector<BYTE> mine = f.surface;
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

}  // namespace

BENCHMARK_MAIN();
