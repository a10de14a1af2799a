// Palette benchmarks, each beside its reference:
//   building a KoPalette with the cell search against the plain search;
//   converting a 1024 x 1024 photograph-like image against the plain per-pixel
//   search and against SDL's brute-force SDL_MapRGB on an 8-bit format.
// Every fast result is checked byte for byte against its plain reference first.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kocmp.h"
#include "palette/PaletteMatch.h"

#ifdef KOCMP_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

// A game-like palette: 16 hue ramps of 15 shades plus a grey ramp.
std::vector<KOPALENTRY> GamePalette() {
  std::vector<KOPALENTRY> e(256);
  for (int i = 0; i < 16; ++i) e[i] = {(BYTE)(i * 17), (BYTE)(i * 17), (BYTE)(i * 17), 0};
  for (int h = 0; h < 16; ++h) {
    const double a = h * 2 * M_PI / 16;
    const double cr = 0.5 + 0.5 * std::cos(a), cg = 0.5 + 0.5 * std::cos(a - 2.1), cb = 0.5 + 0.5 * std::cos(a + 2.1);
    for (int s = 0; s < 15; ++s) {
      const double l = (s + 1) / 15.0;
      const int i = 16 + h * 15 + s;
      e[i] = {(BYTE)(255 * l * cr), (BYTE)(255 * l * cg), (BYTE)(255 * l * cb), 0};
    }
  }
  return e;
}

std::vector<KOPALENTRY> RandomPalette() {
  std::mt19937 rng(2024);
  std::vector<KOPALENTRY> e(256);
  for (auto &c : e) c = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng(), 0};
  return e;
}

const std::vector<KOPALENTRY> &PaletteFor(int64_t n) {
  static const std::vector<KOPALENTRY> game = GamePalette(), random = RandomPalette();
  return n == 0 ? game : random;
}

KoPalette *CreateNaive(const KOPALENTRY *pPal) {
  void *p = mmap(nullptr, KOPALETTE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  KoPalette *pPalette = static_cast<KoPalette *>(p);
  std::memcpy(pPalette->tEntries, pPal, 1024);
  PaletteBuildTablesNaive(pPalette);
  return pPalette;
}

bool SameRecord(const KOPALENTRY *pPal) {
  KoPalette *a = CreateKoPalette(pPal), *b = CreateNaive(pPal);
  const bool bSame = std::memcmp(a, b, KOPALETTE_SIZE) == 0;
  DestroyKoPalette(a);
  munmap(b, KOPALETTE_SIZE);
  return bSame;
}

void BM_CreateKoPalette(benchmark::State &state) {
  const auto &e = PaletteFor(state.range(0));
  if (!SameRecord(e.data())) state.SkipWithError("records differ from the plain build");
  for (auto _ : state) {
    KoPalette *p = CreateKoPalette(e.data());
    benchmark::DoNotOptimize(p);
    DestroyKoPalette(p);
  }
}
BENCHMARK(BM_CreateKoPalette)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

void BM_CreateKoPaletteNaive(benchmark::State &state) {
  const auto &e = PaletteFor(state.range(0));
  for (auto _ : state) {
    KoPalette *p = CreateNaive(e.data());
    benchmark::DoNotOptimize(p);
    munmap(p, KOPALETTE_SIZE);
  }
}
BENCHMARK(BM_CreateKoPaletteNaive)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

// ---- image conversion -------------------------------------------------------

constexpr int IMAGE_SIDE = 1024;
constexpr int IMAGE_PIXELS = IMAGE_SIDE * IMAGE_SIDE;

// Smooth gradients with a soft highlight, plus sensor-like noise.
const std::vector<BYTE> &PhotoImage() {
  static const std::vector<BYTE> img = [] {
    std::vector<BYTE> v(3 * IMAGE_PIXELS);
    std::mt19937 rng(77);
    std::normal_distribution<double> noise(0.0, 4.0);
    for (int y = 0; y < IMAGE_SIDE; ++y)
      for (int x = 0; x < IMAGE_SIDE; ++x) {
        const double fx = x / (double)IMAGE_SIDE, fy = y / (double)IMAGE_SIDE;
        const double glow = std::exp(-((fx - 0.6) * (fx - 0.6) + (fy - 0.3) * (fy - 0.3)) * 8);
        const double c[3] = {40 + 150 * fy + 60 * glow, 60 + 120 * fx * (1 - fy) + 70 * glow,
                             90 + 100 * std::sin(fx * 3 + fy * 2) * 0.5 + 80 * glow};
        for (int k = 0; k < 3; ++k) {
          const double d = c[k] + noise(rng);
          v[3 * (y * IMAGE_SIDE + x) + k] = (BYTE)(d < 0 ? 0 : d > 255 ? 255 : d);
        }
      }
    return v;
  }();
  return img;
}

// Loads the game palette as the conversion palette (a raw file: blue, green, red).
void LoadConversionPalette() {
  static bool bDone = false;
  if (bDone) return;
  const auto &e = GamePalette();
  char szPath[] = "/tmp/bench_palette_XXXXXX";
  const int fd = mkstemp(szPath);
  BYTE raw[768];
  for (int i = 0; i < 256; ++i) {
    raw[3 * i] = e[i].bBlue;
    raw[3 * i + 1] = e[i].bGreen;
    raw[3 * i + 2] = e[i].bRed;
  }
  if (fd < 0 || write(fd, raw, sizeof raw) != (ssize_t)sizeof raw) std::abort();
  close(fd);
  if (!PaletteInit(szPath, 0, 255)) std::abort();
  unlink(szPath);
  bDone = true;
}

void AllowAllEntries() {
  // Also the way to start a conversion cold: the search and its cache are rebuilt.
  BYTE abMask[256];
  std::memset(abMask, 1, sizeof abMask);
  PaletteSetMask(abMask);
}

std::vector<BYTE> ConvertNaive(const std::vector<BYTE> &src) {
  std::vector<BYTE> dst(IMAGE_PIXELS);
  for (int i = 0; i < IMAGE_PIXELS; ++i) dst[i] = PaletteQuantizeNaive(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
  return dst;
}

void BM_ImageConvert(benchmark::State &state) {
  LoadConversionPalette();
  const auto &src = PhotoImage();
  std::vector<BYTE> dst(IMAGE_PIXELS);
  AllowAllEntries();
  Palette24BitTo8BitImage(src.data(), dst.data(), IMAGE_PIXELS, nullptr);
  if (dst != ConvertNaive(src)) state.SkipWithError("conversion differs from the plain search");
  for (auto _ : state) {
    AllowAllEntries();  // cold cache every time
    Palette24BitTo8BitImage(src.data(), dst.data(), IMAGE_PIXELS, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * IMAGE_PIXELS);
}
BENCHMARK(BM_ImageConvert)->Unit(benchmark::kMillisecond);

void BM_ImageConvertNaive(benchmark::State &state) {
  LoadConversionPalette();
  AllowAllEntries();
  const auto &src = PhotoImage();
  std::vector<BYTE> dst(IMAGE_PIXELS);
  for (auto _ : state) {
    for (int i = 0; i < IMAGE_PIXELS; ++i) dst[i] = PaletteQuantizeNaive(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * IMAGE_PIXELS);
}
BENCHMARK(BM_ImageConvertNaive)->Unit(benchmark::kMillisecond);

#ifdef KOCMP_HAVE_SDL2
void BM_ImageConvertSDLMapRGB(benchmark::State &state) {
  const auto &e = GamePalette();
  SDL_PixelFormat *pFormat = SDL_AllocFormat(SDL_PIXELFORMAT_INDEX8);
  SDL_Palette *pPalette = SDL_AllocPalette(256);
  SDL_Color colors[256];
  for (int i = 0; i < 256; ++i) colors[i] = {e[i].bRed, e[i].bGreen, e[i].bBlue, 255};
  SDL_SetPaletteColors(pPalette, colors, 0, 256);
  SDL_SetPixelFormatPalette(pFormat, pPalette);
  const auto &src = PhotoImage();
  std::vector<BYTE> dst(IMAGE_PIXELS);
  for (auto _ : state) {
    for (int i = 0; i < IMAGE_PIXELS; ++i)
      dst[i] = (BYTE)SDL_MapRGB(pFormat, src[3 * i + 2], src[3 * i + 1], src[3 * i]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * IMAGE_PIXELS);
  SDL_FreePalette(pPalette);
  SDL_FreeFormat(pFormat);
}
BENCHMARK(BM_ImageConvertSDLMapRGB)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
