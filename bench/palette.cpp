// Palette benchmarks, each beside its references:
//   building a KoPalette with the cell search against the plain search;
//   converting a photograph-like image (1024 x 1024 and 256 x 256) through the
//   conversion palette, against an exact AVX2 brute-force search (ties to the
//   lowest index), the plain per-pixel search and SDL's SDL_MapRGB. Two
//   conversion palettes: one made for the image by median cut, and a game
//   palette of hue ramps. "first" times a first image: the search is reset by
//   PaletteSetMask before every conversion, so all its preparation is timed;
//   "warm" converts the same image again with nothing reset. The first image
//   is timed again with the kernels held to AVX2's width.
// Every fast result is checked byte for byte against its references first.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "kocmp.h"
#include "frame/Cpu.h"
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

// A lit scene: a sky-to-ground gradient, fifty shaded objects of many colours
// with highlights, fine texture and sensor-like noise. Like a photograph it
// has about a fifth as many distinct colours as pixels, spread widely over
// colour space.
std::vector<BYTE> MakePhoto(int nSide) {
  std::vector<BYTE> v(3 * (size_t)nSide * nSide);
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  struct BALL {
    double x, y, r, c[3];
  };
  std::vector<BALL> balls(50);
  for (BALL &b : balls) {
    b = {unit(rng), unit(rng), 0.03 + 0.12 * unit(rng), {30 + 225 * unit(rng), 30 + 225 * unit(rng), 30 + 225 * unit(rng)}};
  }
  for (int y = 0; y < nSide; ++y)
    for (int x = 0; x < nSide; ++x) {
      const double fx = x / (double)nSide, fy = y / (double)nSide;
      const double glow = std::exp(-((fx - 0.6) * (fx - 0.6) + (fy - 0.3) * (fy - 0.3)) * 8);
      const double texture = 4 * std::sin(fx * 90 + 3 * std::sin(fy * 40)) * std::sin(fy * 70);
      double c[3] = {40 + 150 * fy + 60 * glow + texture, 60 + 120 * fx * (1 - fy) + 70 * glow + texture,
                     90 + 50 * std::sin(fx * 3 + fy * 2) + 80 * glow};
      for (const BALL &b : balls) {
        const double dx = (fx - b.x) / b.r, dy = (fy - b.y) / b.r, d2 = dx * dx + dy * dy;
        if (d2 < 1) {
          const double shade = 0.25 + 0.75 * std::sqrt(1 - d2) * (0.6 - 0.4 * dx - 0.4 * dy);
          const double spot = 60 * std::pow(std::max(0.0, 1 - 4 * ((dx + 0.4) * (dx + 0.4) + (dy + 0.4) * (dy + 0.4))), 2);
          for (int k = 0; k < 3; ++k) c[k] = b.c[k] * shade + spot + texture;
        }
      }
      for (int k = 0; k < 3; ++k) {
        const double d = c[2 - k] + noise(rng);  // stored blue, green, red
        v[3 * ((size_t)y * nSide + x) + k] = (BYTE)(d < 0 ? 0 : d > 255 ? 255 : d);
      }
    }
  return v;
}

const std::vector<BYTE> &Photo(int nSide) {
  static const std::vector<BYTE> big = MakePhoto(1024), small = MakePhoto(256);
  return nSide == 1024 ? big : small;
}

// Median cut over the image's pixels into 255 boxes, whose means become
// entries 1 to 255 (entry 0, black, is never a match of the conversion).
std::vector<KOPALENTRY> MedianCutPalette(const std::vector<BYTE> &img) {
  struct PIX {
    BYTE c[3];  // red, green, blue
  };
  std::vector<PIX> px(img.size() / 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = {{img[3 * i + 2], img[3 * i + 1], img[3 * i]}};
  struct BOX {
    size_t lo, hi;
  };
  std::vector<BOX> boxes{{0, px.size()}};
  auto extent = [&](const BOX &b, int *pnAxis) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (size_t i = b.lo; i < b.hi; ++i)
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], (int)px[i].c[k]), hi[k] = std::max(hi[k], (int)px[i].c[k]);
    int best = 0;
    for (int k = 1; k < 3; ++k)
      if (hi[k] - lo[k] > hi[best] - lo[best]) best = k;
    *pnAxis = best;
    return hi[best] - lo[best];
  };
  while (boxes.size() < 255) {
    size_t nPick = 0;
    int nBest = -1, nAxis = 0;
    for (size_t j = 0; j < boxes.size(); ++j) {
      int nA = 0;
      const int n = boxes[j].hi - boxes[j].lo > 1 ? extent(boxes[j], &nA) : 0;
      if (n > nBest) nBest = n, nPick = j, nAxis = nA;
    }
    const BOX b = boxes[nPick];
    const size_t mid = (b.lo + b.hi) / 2;
    std::nth_element(px.begin() + b.lo, px.begin() + mid, px.begin() + b.hi,
                     [nAxis](const PIX &p, const PIX &q) { return p.c[nAxis] < q.c[nAxis]; });
    boxes[nPick] = {b.lo, mid};
    boxes.push_back({mid, b.hi});
  }
  std::vector<KOPALENTRY> e(256, KOPALENTRY{0, 0, 0, 0});
  for (size_t j = 0; j < boxes.size(); ++j) {
    double s[3] = {0, 0, 0};
    for (size_t i = boxes[j].lo; i < boxes[j].hi; ++i)
      for (int k = 0; k < 3; ++k) s[k] += px[i].c[k];
    const double n = (double)(boxes[j].hi - boxes[j].lo);
    e[j + 1] = {(BYTE)(s[0] / n + 0.5), (BYTE)(s[1] / n + 0.5), (BYTE)(s[2] / n + 0.5), 0};
  }
  return e;
}

enum { PAL_MEDIANCUT = 0, PAL_GAME = 1 };

const std::vector<KOPALENTRY> &ConversionEntries(int nPalette) {
  static const std::vector<KOPALENTRY> cut = MedianCutPalette(Photo(1024)), game = GamePalette();
  return nPalette == PAL_MEDIANCUT ? cut : game;
}

// Loads a conversion palette through a raw file (blue, green, red) over the
// range 1 to 255, with every entry allowed.
void LoadConversionPalette(int nPalette) {
  static int sLoaded = -1;
  if (sLoaded == nPalette) return;
  const auto &e = ConversionEntries(nPalette);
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
  const BOOL bOk = PaletteInit(szPath, 0, 255);
  unlink(szPath);
  if (!bOk) std::abort();
  sLoaded = nPalette;
}

void AllowAllEntries() {
  // Also the way to start a first image: the search is rebuilt from nothing.
  BYTE abMask[256];
  std::memset(abMask, 1, sizeof abMask);
  PaletteSetMask(abMask);
}

// ---- the exact AVX2 brute force -----------------------------------------------

// Eligible entries (1 to 255 here) eight to a group: red and green as 16-bit
// pairs, blue beside a zero, and the index. The last group is filled up with
// copies of the first entry, which changes no least key.
struct BRUTEGROUPS {
  std::vector<int32_t> anRG, anB, anIndex;  // 8 per group
  int nGroups = 0;
};

BRUTEGROUPS BruteGroups(const std::vector<KOPALENTRY> &e, int nFirst, int nLast) {
  BRUTEGROUPS t;
  std::vector<int> idx;
  for (int i = nFirst; i <= nLast; ++i) idx.push_back(i);
  while (idx.size() % 8) idx.push_back(nFirst);
  t.nGroups = (int)idx.size() / 8;
  for (int i : idx) {
    t.anRG.push_back(e[i].bRed | e[i].bGreen << 16);
    t.anB.push_back(e[i].bBlue);
    t.anIndex.push_back(i);
  }
  return t;
}

#ifdef __x86_64__
// Per pixel, the least of (squared distance << 8 | index) over every eligible
// entry, eight entries per step: the least distance, ties to the lowest index.
__attribute__((target("avx2"))) void ConvertBruteAVX2(const BRUTEGROUPS &t, const BYTE *pbSrc, BYTE *pbDst,
                                                     int nPixels) {
  const __m256i *pRG = (const __m256i *)t.anRG.data(), *pB = (const __m256i *)t.anB.data(),
                *pI = (const __m256i *)t.anIndex.data();
  for (int p = 0; p < nPixels; ++p, pbSrc += 3) {
    const __m256i vRG = _mm256_set1_epi32(pbSrc[2] | pbSrc[1] << 16);
    const __m256i vB = _mm256_set1_epi32(pbSrc[0]);
    __m256i vBest = _mm256_set1_epi32(0x7FFFFFFF);
    for (int g = 0; g < t.nGroups; ++g) {
      const __m256i dRG = _mm256_sub_epi16(_mm256_loadu_si256(pRG + g), vRG);
      const __m256i dB = _mm256_sub_epi16(_mm256_loadu_si256(pB + g), vB);
      const __m256i vDist = _mm256_add_epi32(_mm256_madd_epi16(dRG, dRG), _mm256_madd_epi16(dB, dB));
      vBest = _mm256_min_epi32(vBest, _mm256_or_si256(_mm256_slli_epi32(vDist, 8), _mm256_loadu_si256(pI + g)));
    }
    __m128i v = _mm_min_epi32(_mm256_castsi256_si128(vBest), _mm256_extracti128_si256(vBest, 1));
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    pbDst[p] = (BYTE)_mm_cvtsi128_si32(v);
  }
}
#endif

bool HaveAVX2() {
#ifdef __x86_64__
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::vector<BYTE> ConvertNaive(const std::vector<BYTE> &src) {
  std::vector<BYTE> dst(src.size() / 3);
  for (size_t i = 0; i < dst.size(); ++i) dst[i] = PaletteQuantizeNaive(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
  return dst;
}

// Distinct colours, and distinct cells of 16 x 16 x 16 colours.
size_t DistinctColours(const std::vector<BYTE> &src, int nShift) {
  std::unordered_set<uint32_t> t;
  for (size_t i = 0; i < src.size(); i += 3)
    t.insert(src[i] >> nShift | (src[i + 1] >> nShift) << 8 | (src[i + 2] >> nShift) << 16);
  return t.size();
}

// Arguments: image side, palette, first image (1) or warm (0).
void BM_ImageConvert(benchmark::State &state) {
  const int nSide = (int)state.range(0), nPalette = (int)state.range(1);
  const bool bFirst = state.range(2) != 0;
  LoadConversionPalette(nPalette);
  AllowAllEntries();
  const auto &src = Photo(nSide);
  const int nPixels = nSide * nSide;
  std::vector<BYTE> dst(nPixels);
  Palette24BitTo8BitImage(src.data(), dst.data(), nPixels, nullptr);
  if (dst != ConvertNaive(src)) state.SkipWithError("conversion differs from the plain search");
#ifdef __x86_64__
  if (HaveAVX2()) {
    std::vector<BYTE> brute(nPixels);
    ConvertBruteAVX2(BruteGroups(ConversionEntries(nPalette), 1, 255), src.data(), brute.data(), nPixels);
    if (dst != brute) state.SkipWithError("conversion differs from the brute force");
  }
#endif
  for (auto _ : state) {
    if (bFirst) AllowAllEntries();
    Palette24BitTo8BitImage(src.data(), dst.data(), nPixels, nullptr);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * nPixels);
  state.counters["colours"] = (double)DistinctColours(src, 0);
  state.counters["cells"] = (double)DistinctColours(src, 4);
}
BENCHMARK(BM_ImageConvert)
    ->ArgNames({"side", "game", "first"})
    ->ArgsProduct({{1024, 256}, {PAL_MEDIANCUT, PAL_GAME}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// A first image with the kernels forced to AVX2's width, as on a processor
// without AVX-512 (the same answers: checked above and in the tests).
void BM_ImageConvertAtAVX2Width(benchmark::State &state) {
  const KOCPUFORCE tLevel(KOCPU_AVX2);
  BM_ImageConvert(state);
}
BENCHMARK(BM_ImageConvertAtAVX2Width)
    ->ArgNames({"side", "game", "first"})
    ->ArgsProduct({{1024, 256}, {PAL_MEDIANCUT, PAL_GAME}, {1}})
    ->Unit(benchmark::kMillisecond);

#ifdef __x86_64__
void BM_ImageConvertBruteAVX2(benchmark::State &state) {
  if (!HaveAVX2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const int nSide = (int)state.range(0), nPalette = (int)state.range(1);
  const auto &e = ConversionEntries(nPalette);
  const auto &src = Photo(nSide);
  const int nPixels = nSide * nSide;
  std::vector<BYTE> dst(nPixels);
  for (auto _ : state) {
    ConvertBruteAVX2(BruteGroups(e, 1, 255), src.data(), dst.data(), nPixels);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * nPixels);
}
BENCHMARK(BM_ImageConvertBruteAVX2)
    ->ArgNames({"side", "game"})
    ->ArgsProduct({{1024, 256}, {PAL_MEDIANCUT, PAL_GAME}})
    ->Unit(benchmark::kMillisecond);
#endif

void BM_ImageConvertNaive(benchmark::State &state) {
  const int nSide = (int)state.range(0), nPalette = (int)state.range(1);
  LoadConversionPalette(nPalette);
  AllowAllEntries();
  const auto &src = Photo(nSide);
  const int nPixels = nSide * nSide;
  std::vector<BYTE> dst(nPixels);
  for (auto _ : state) {
    for (int i = 0; i < nPixels; ++i) dst[i] = PaletteQuantizeNaive(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * nPixels);
}
BENCHMARK(BM_ImageConvertNaive)
    ->ArgNames({"side", "game"})
    ->ArgsProduct({{1024, 256}, {PAL_MEDIANCUT, PAL_GAME}})
    ->Unit(benchmark::kMillisecond);

#ifdef KOCMP_HAVE_SDL2
void BM_ImageConvertSDLMapRGB(benchmark::State &state) {
  const auto &e = ConversionEntries(PAL_GAME);
  SDL_PixelFormat *pFormat = SDL_AllocFormat(SDL_PIXELFORMAT_INDEX8);
  SDL_Palette *pPalette = SDL_AllocPalette(256);
  SDL_Color colors[256];
  for (int i = 0; i < 256; ++i) colors[i] = {e[i].bRed, e[i].bGreen, e[i].bBlue, 255};
  SDL_SetPaletteColors(pPalette, colors, 0, 256);
  SDL_SetPixelFormatPalette(pFormat, pPalette);
  const auto &src = Photo(1024);
  std::vector<BYTE> dst(src.size() / 3);
  for (auto _ : state) {
    for (size_t i = 0; i < dst.size(); ++i)
      dst[i] = (BYTE)SDL_MapRGB(pFormat, src[3 * i + 2], src[3 * i + 1], src[3 * i]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * dst.size());
  SDL_FreePalette(pPalette);
  SDL_FreeFormat(pFormat);
}
BENCHMARK(BM_ImageConvertSDLMapRGB)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
