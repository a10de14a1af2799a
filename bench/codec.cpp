// Compressed sprite decoding on real-looking art. Two sprites: the demo's hero
// (16 directions of 8 frames, 56 x 84, flat shaded) and a photo-textured one
// (16 directions of 16 frames, 96 x 128, multi-octave noise over a 216-colour
// palette cut to 4 colours a block). Rows, each timing one whole sprite:
//   Decode*          this library: the .kcc to its run-length cel records
//                    (the default kernel; *Portable: the portable kernel).
//   EncodeImage*     floor: the run-length encoder over the same frames'
//                    pixels (a fresh buffer a cel, as cel builders call it),
//                    which a decode must also do; DrawEncoder* the same
//                    into one reused buffer.
//   Lz4Kc6*, Zstd19Kc6*
//                    other stores of the same sprite: LZ4 (default level) and
//                    zstd (level 19) of its stored cel file (.kc6, the bytes
//                    that KoCMPDecompressToCelFile makes of the .kcc),
//                    decompressed into a reused buffer. Their counters give
//                    both sizes; kcc_bytes is the .kcc's.
//   Png*             the PNG path: each cel's colour indices stored as an
//                    8-bit grey PNG (libpng's default compression), read
//                    back with libpng and run-length encoded.
// All rows report the bytes of cel records they yield per second.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <png.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "DemoArt.h"
#include "codec/Codec.h"
#include "codec/CodecInternal.h"
#include "codec/CodecTestUtil.h"
#include "codec/CodecWrite.h"
#include "draw/FastCmp.h"

using namespace codectest;

namespace {

struct Fixture {
  std::vector<TCel> vCels;     // as decoded
  std::vector<Bytes> vPixels;  // top row first, per cel
  Bytes kcc;
  KCCSPRITE tCel{};
  uint64_t qwDecodedBytes = 0;
  uint64_t qwEncodedBytes = 0;
  Bytes vDecoded;  // the decoder's output
  Bytes kc6;       // the same sprite as a stored cel file, and its LZ4, zstd and PNG forms
  std::vector<char> vLz4;
  Bytes vZstd;
  std::vector<Bytes> vPng;  // one per cel with pixels
  uint64_t qwPngBytes = 0;
  // What the .kcc was written from: the stored file, its cels' pixels, the
  // palette (256 x r, g, b) and its shape.
  Bytes kc6Source;
  std::vector<Bytes> vSourcePixels;
  std::vector<TCel> vSourceCels;
  BYTE abRgb[768] = {};
  uint32_t dirs = 0, frames = 0;
};

void sSizes(benchmark::State &state, const Fixture &f) {
  state.SetBytesProcessed((int64_t)(state.iterations() * f.qwDecodedBytes));
  state.counters["kcc_bytes"] = (double)f.kcc.size();
  state.counters["kc6_bytes"] = (double)f.kc6.size();
}

Bytes sControl(const Bytes &px, uint32_t w, uint32_t h) { return RleEncode(px.data(), w, w, h, false); }

// Decodes the whole file once and keeps the cels and their pixels.
void sFinish(Fixture &f, uint32_t dirs, uint32_t frames) {
  f.tCel.tHeader.dwNumDirections = dirs;
  f.tCel.tHeader.dwCelsPerDirection = frames;
  for (DWORD d = 0; d < dirs; ++d) f.tCel.dwOffsets[d] = Rd32(&f.kcc[15 + 4 * d]);
  f.tCel.dwOffsets[dirs] = (DWORD)f.kcc.size();
  TBlock tBlock{};
  DWORD dwSize = 0;
  BYTE *p = static_cast<BYTE *>(Decompress(f.kcc.data() + f.tCel.dwOffsets[0], nullptr,
                                                (DWORD)(f.kcc.size() - f.tCel.dwOffsets[0]), &f.tCel, &tBlock, 0,
                                                (int)dirs, &dwSize, "bench.kcc"));
  if (!p) abort();
  f.vDecoded.assign(p, p + dwSize);
  KoFreePool(nullptr, p, __FILE__, __LINE__, 0);
  f.vCels = ParseRecords(f.vDecoded.data(), f.vDecoded.size(), (size_t)dirs * frames);
  for (const TCel &c : f.vCels) {
    f.vPixels.push_back(CelPixels(c));
    f.qwDecodedBytes += 35 + c.control.size();
    f.qwEncodedBytes += c.control.size();
  }
  CELFILE *pFile = nullptr;
  DWORD dwFile = 0;
  if (KoCMPDecompressToCelFile(f.kcc.data(), (DWORD)f.kcc.size(), &pFile, &dwFile) != 0) abort();
  f.kc6.assign(reinterpret_cast<const BYTE *>(pFile), reinterpret_cast<const BYTE *>(pFile) + dwFile);
  KoFree(pFile, __FILE__, __LINE__, 0);
  f.vLz4.resize((size_t)LZ4_compressBound((int)f.kc6.size()));
  const int n = LZ4_compress_default(reinterpret_cast<const char *>(f.kc6.data()), f.vLz4.data(), (int)f.kc6.size(),
                                     (int)f.vLz4.size());
  if (n <= 0) abort();
  f.vLz4.resize((size_t)n);
  f.vZstd.resize(ZSTD_compressBound(f.kc6.size()));
  const size_t nZstd = ZSTD_compress(f.vZstd.data(), f.vZstd.size(), f.kc6.data(), f.kc6.size(), 19);
  if (ZSTD_isError(nZstd)) abort();
  f.vZstd.resize(nZstd);
  for (size_t i = 0; i < f.vCels.size(); ++i) {
    const TCel &c = f.vCels[i];
    if (c.w == 0 || c.h == 0) continue;
    png_image t{};
    t.version = PNG_IMAGE_VERSION;
    t.width = c.w;
    t.height = c.h;
    t.format = PNG_FORMAT_GRAY;
    png_alloc_size_t nPng = 0;
    if (!png_image_write_get_memory_size(t, nPng, 0, f.vPixels[i].data(), 0, nullptr)) abort();
    Bytes v(nPng);
    if (!png_image_write_to_memory(&t, v.data(), &nPng, 0, f.vPixels[i].data(), 0, nullptr)) abort();
    v.resize(nPng);
    f.qwPngBytes += nPng;
    f.vPng.push_back(std::move(v));
  }
}

void sCompress(Fixture &f, const std::vector<TCel> &vCels, uint32_t dirs, uint32_t frames, const BYTE *pbRgb) {
  const Bytes kc6 = MakeStoredCelFile(vCels, dirs, frames);
  f.kc6Source = kc6;
  for (const TCel &c : vCels) f.vSourcePixels.push_back(CelPixels(c));
  f.vSourceCels = vCels;
  if (pbRgb) std::memcpy(f.abRgb, pbRgb, 768);
  f.dirs = dirs;
  f.frames = frames;
  BYTE *p = nullptr;
  DWORD dwSize = 0;
  if (KoCMPCompressCelFileEx(reinterpret_cast<const CELFILE *>(kc6.data()), pbRgb, pbRgb ? KOCMP_KCC_REDUCE : 0, &p,
                             &dwSize) != 0)
    abort();
  f.kcc.assign(p, p + dwSize);
  KoFree(p, __FILE__, __LINE__, 0);
  sFinish(f, dirs, frames);
}

Fixture &sHero() {
  static Fixture t = [] {
    Fixture f;
    std::vector<TCel> vCels;
    for (const SpriteFrame &s : DemoHeroFrames(16, 8)) {
      TCel c;
      c.w = (uint32_t)s.nWidth;
      c.h = (uint32_t)s.nHeight;
      c.x = s.nOffsetX;
      c.y = s.nOffsetY;
      c.control = sControl(s.abPixels, c.w, c.h);
      vCels.push_back(c);
    }
    BYTE abEntries[256 * 4];
    DemoMakePalette(abEntries);
    BYTE abRgb[768];
    for (int i = 0; i < 256; ++i) std::memcpy(abRgb + 3 * i, abEntries + 4 * i, 3);
    sCompress(f, vCels, 16, 8, nullptr);
    std::memcpy(f.abRgb, abRgb, 768);
    return f;
  }();
  return t;
}

// Smooth noise in [0, 1) from a lattice hash, bilinear between lattice points.
double sNoise(double x, double y, uint32_t seed) {
  auto h = [&](int64_t i, int64_t j) {
    uint32_t v = (uint32_t)i * 0x9E3779B1u ^ (uint32_t)j * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return (v & 0xFFFF) / 65536.0;
  };
  const double fx = std::floor(x), fy = std::floor(y), tx = x - fx, ty = y - fy;
  const int64_t i = (int64_t)fx, j = (int64_t)fy;
  const double a = h(i, j) + (h(i + 1, j) - h(i, j)) * tx, b = h(i, j + 1) + (h(i + 1, j + 1) - h(i, j + 1)) * tx;
  return a + (b - a) * ty;
}

double sPhoto(double x, double y, uint32_t seed) {
  double v = 0, amp = 0.5, freq = 1.0 / 24;
  for (int o = 0; o < 5; ++o, amp *= 0.5, freq *= 2) v += amp * sNoise(x * freq, y * freq, seed + (uint32_t)o);
  return v / 0.97;
}

// A 6 x 6 x 6 colour cube at indices 1 to 216.
void sCubePalette(BYTE abRgb[768]) {
  std::memset(abRgb, 0, 768);
  for (int i = 0; i < 216; ++i) {
    abRgb[3 * (i + 1)] = (BYTE)(51 * (i / 36));
    abRgb[3 * (i + 1) + 1] = (BYTE)(51 * (i / 6 % 6));
    abRgb[3 * (i + 1) + 2] = (BYTE)(51 * (i % 6));
  }
}

// The photo-textured figure, each pixel's colour (r, g, b in [0, 1)) made an
// index by fnIndex, written with KOCMP_KCC_REDUCE through abRgb.
template <class F>
Fixture sPhotoWith(const BYTE abRgb[768], F &&fnIndex) {
  Fixture f;
  std::vector<TCel> vCels;
  constexpr uint32_t W = 96, H = 128;
  for (uint32_t d = 0; d < 16; ++d)
    for (uint32_t fr = 0; fr < 16; ++fr) {
      Bytes px(W * H, 0);
      const double phi = 2 * 3.14159265358979 * d / 16, sway = std::sin(2 * 3.14159265358979 * fr / 16) * 3;
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
          // A figure: an ellipse body whose width turns with the direction.
          const double dx = (x + 0.5 - 48 - sway * (1 - y / 128.0)) / (30 + 12 * std::cos(phi)),
                       dy = (y + 0.5 - 66) / 60;
          if (dx * dx + dy * dy > 1) continue;
          const double u = x + 40 * d + 2 * fr, v = y + 3 * fr;
          px[y * W + x] = fnIndex(sPhoto(u, v, 1), sPhoto(u, v, 7), sPhoto(u, v, 13));
        }
      TCel c;
      c.w = W;
      c.h = H;
      c.x = -48;
      c.y = 8;
      c.control = sControl(px, W, H);
      vCels.push_back(c);
    }
  sCompress(f, vCels, 16, 16, abRgb);
  return f;
}

// On the 216-colour cube (a lattice: a block's own colours are as close as any).
Fixture &sPhotoSprite() {
  static Fixture t = [] {
    BYTE abRgb[768];
    sCubePalette(abRgb);
    return sPhotoWith(abRgb, [](double r, double g, double b) {
      auto q = [](double c) { return std::min(5, std::max(0, (int)(c * 6))); };
      return (BYTE)(1 + 36 * q(r) + 6 * q(g) + q(b));
    });
  }();
  return t;
}

// On the demo's palette (ramps of unequal steps), each pixel its nearest entry.
Fixture &sPhotoDemoSprite() {
  static Fixture t = [] {
    BYTE abEntries[256 * 4], abRgb[768];
    DemoMakePalette(abEntries);
    for (int i = 0; i < 256; ++i) std::memcpy(abRgb + 3 * i, abEntries + 4 * i, 3);
    // Nearest opaque entry of each of 32 x 32 x 32 boxes, from its centre.
    std::vector<BYTE> vNear(32 * 32 * 32);
    for (int k = 0; k < 32 * 32 * 32; ++k) {
      const int r = (k >> 10) * 8 + 4, g = ((k >> 5) & 31) * 8 + 4, b = (k & 31) * 8 + 4;
      int nBest = INT32_MAX;
      for (int e = 1; e < 256; ++e) {
        const int dr = r - abRgb[3 * e], dg = g - abRgb[3 * e + 1], db = b - abRgb[3 * e + 2];
        const int n = dr * dr + dg * dg + db * db;
        if (n < nBest) nBest = n, vNear[(size_t)k] = (BYTE)e;
      }
    }
    return sPhotoWith(abRgb, [&](double r, double g, double b) {
      auto q = [](double c) { return std::min(31, std::max(0, (int)(c * 32))); };
      return vNear[(size_t)(q(r) << 10 | q(g) << 5 | q(b))];
    });
  }();
  return t;
}

void sDecodeBench(benchmark::State &state, Fixture &f) {
  const BYTE *pData = f.kcc.data() + f.tCel.dwOffsets[0];
  const DWORD dwBytes = (DWORD)(f.kcc.size() - f.tCel.dwOffsets[0]);
  const int nDirs = (int)f.tCel.tHeader.dwNumDirections;
  for (auto _ : state) {
    TBlock tBlock{};
    DWORD dwSize = 0;
    void *p = Decompress(pData, nullptr, dwBytes, &f.tCel, &tBlock, 0, nDirs, &dwSize, "bench.kcc");
    if (!p) abort();
    benchmark::DoNotOptimize(p);
    KoFreePool(nullptr, p, __FILE__, __LINE__, 0);
  }
  sSizes(state, f);
  state.counters["decoded_bytes"] = (double)f.qwDecodedBytes;
}

// The draw encoder, as cel builders call it (a fresh buffer per cel).
void sEncodeBench(benchmark::State &state, Fixture &f) {
  for (auto _ : state) {
    for (size_t i = 0; i < f.vCels.size(); ++i) {
      const TCel &c = f.vCels[i];
      if (c.w == 0 || c.h == 0) continue;
      BYTE *p = nullptr;
      DWORD dwSize = 0;
      EncodeImage(f.vPixels[i].data(), c.w, c.h, c.flags, &p, &dwSize);
      benchmark::DoNotOptimize(p);
      KoFree(p, __FILE__, __LINE__, 0);
    }
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * f.qwEncodedBytes));
}

// The encoder into one reused buffer, so only the encoding is timed.
template <class F>
void sEncodeIntoBench(benchmark::State &state, Fixture &f, F &&fnEncode) {
  std::vector<BYTE> vOut(1 << 20);
  for (auto _ : state) {
    for (size_t i = 0; i < f.vCels.size(); ++i) {
      const TCel &c = f.vCels[i];
      if (c.w == 0 || c.h == 0) continue;
      const int64_t n = fnEncode(f.vPixels[i].data(), c.w, c.h, vOut.data(), vOut.size());
      if (n != (int64_t)c.control.size()) abort();
      benchmark::DoNotOptimize(vOut.data());
    }
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * f.qwEncodedBytes));
}

int64_t sDrawEncoder(const BYTE *pb, uint32_t w, uint32_t h, BYTE *pOut, size_t n) {
  return EncodeImageInto(pb, w, w, h, false, pOut, n);
}

void sLz4Bench(benchmark::State &state, Fixture &f) {
  std::vector<char> vOut(f.kc6.size());
  for (auto _ : state) {
    const int n = LZ4_decompress_safe(f.vLz4.data(), vOut.data(), (int)f.vLz4.size(), (int)vOut.size());
    if (n != (int)f.kc6.size()) abort();
    benchmark::DoNotOptimize(vOut.data());
  }
  sSizes(state, f);
  state.counters["lz4_bytes"] = (double)f.vLz4.size();
}

void sZstdBench(benchmark::State &state, Fixture &f) {
  std::vector<BYTE> vOut(f.kc6.size());
  ZSTD_DCtx *ptCtx = ZSTD_createDCtx();
  for (auto _ : state) {
    const size_t n = ZSTD_decompressDCtx(ptCtx, vOut.data(), vOut.size(), f.vZstd.data(), f.vZstd.size());
    if (n != f.kc6.size()) abort();
    benchmark::DoNotOptimize(vOut.data());
  }
  ZSTD_freeDCtx(ptCtx);
  sSizes(state, f);
  state.counters["zstd19_bytes"] = (double)f.vZstd.size();
}

// Each cel's PNG read into one reused pixel buffer, then run-length encoded
// into one reused buffer: what a loader of PNG frames would do.
void sPngBench(benchmark::State &state, Fixture &f) {
  std::vector<BYTE> vPixels(1 << 20), vOut(1 << 21);
  for (auto _ : state) {
    size_t k = 0;
    for (size_t i = 0; i < f.vCels.size(); ++i) {
      const TCel &c = f.vCels[i];
      if (c.w == 0 || c.h == 0) continue;
      const Bytes &v = f.vPng[k++];
      png_image t{};
      t.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_memory(&t, v.data(), v.size())) abort();
      t.format = PNG_FORMAT_GRAY;
      if (!png_image_finish_read(&t, nullptr, vPixels.data(), 0, nullptr)) abort();
      const int64_t n = EncodeImageInto(vPixels.data(), c.w, c.w, c.h, false, vOut.data(), vOut.size());
      if (n != (int64_t)c.control.size()) abort();
      benchmark::DoNotOptimize(vOut.data());
    }
  }
  sSizes(state, f);
  state.counters["png_bytes"] = (double)f.qwPngBytes;
}

// PSNR of a .kcc's cels against the art it was written from, over the opaque
// pixels of every cel, through the fixture's palette (per channel, peak 255).
double sPsnr(const Fixture &f, const Bytes &kcc) {
  const std::vector<TCel> v = DecodeWhole(kcc);
  if (v.size() != f.vSourcePixels.size()) abort();
  double fError = 0;
  uint64_t qwPixels = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const Bytes px = CelPixels(v[i]);
    const Bytes &src = f.vSourcePixels[i];
    if (px.size() != src.size()) abort();
    for (size_t k = 0; k < px.size(); ++k) {
      if ((px[k] == 0) != (src[k] == 0)) abort();
      if (src[k] == 0) continue;
      ++qwPixels;
      for (int c = 0; c < 3; ++c) {
        const double d = (double)f.abRgb[3 * px[k] + c] - (double)f.abRgb[3 * src[k] + c];
        fError += d * d;
      }
    }
  }
  if (fError == 0) return 99.0;  // lossless
  return 10 * std::log10(255.0 * 255.0 * 3 * (double)qwPixels / fError);
}

// Writing the sprite: Compress* as the exported lossy-on-request call does it
// (KOCMP_KCC_REDUCE: each reduced block's colours from the palette) and
// CompressLossy*/N with the call that also trades repeats for error (within N
// a pixel). Counters: the .kcc's size and its PSNR against the art.
void sCompressBench(benchmark::State &state, Fixture &f, bool fLossy, DWORD dwRepeatError) {
  const CELFILE *pFile = reinterpret_cast<const CELFILE *>(f.kc6Source.data());
  const DWORD dwFlags = f.vSourcePixels.empty() || &f == &sHero() ? 0 : KOCMP_KCC_REDUCE;
  Bytes kcc;
  for (auto _ : state) {
    BYTE *p = nullptr;
    DWORD dwSize = 0;
    const DWORD dwResult = fLossy ? KoCMPCompressCelFileLossy(pFile, f.abRgb, dwFlags, dwRepeatError, &p, &dwSize)
                                  : KoCMPCompressCelFileEx(pFile, f.abRgb, dwFlags, &p, &dwSize);
    if (dwResult != 0) abort();
    state.PauseTiming();
    kcc.assign(p, p + dwSize);
    KoFree(p, __FILE__, __LINE__, 0);
    state.ResumeTiming();
  }
  state.counters["kcc_bytes"] = (double)kcc.size();
  state.counters["psnr_db"] = sPsnr(f, kcc);
}

// The bound that KOCMP_KCC_REDUCE's choice is measured against: for every
// block the writer reduces (cut as the decoder cuts it), the least error of
// any nKeep opaque palette entries, each pixel taking its nearest. Found by
// branch and bound over every entry that could serve some colour of the
// block: an entry e serving colour c in an optimal set costs at least
// count(c) * d(c, e), so no e for which that passes the writer's own error for
// every c is needed. Returns the PSNR of the whole sprite with every block at
// its bound, and in *pfWriter the PSNR the writer's choice gives.
struct EXACT {
  int n = 0, nKeep = 0;
  int anCount[25] = {};
  std::vector<int> vnDist;    // candidate-major: dist[i * 25 + c]
  std::vector<int> vnSuffix;  // least distance of colour c to candidates i and after
  int nCand = 0;
  int64_t nBest = 0;
  void Search(int nDepth, int nStart, const int *pnMin) {
    int anMin[25];
    for (int i = nStart; i + (nKeep - nDepth) <= nCand; ++i) {
      const int *pnDist = &vnDist[(size_t)i * 25];
      if (nDepth + 1 == nKeep) {
        int64_t e = 0;
        for (int c = 0; c < n; ++c) e += (int64_t)anCount[c] * std::min(pnMin[c], pnDist[c]);
        nBest = std::min(nBest, e);
        continue;
      }
      const int *pnAfter = &vnSuffix[(size_t)(i + 1) * 25];
      int64_t nBound = 0;
      for (int c = 0; c < n; ++c) {
        anMin[c] = std::min(pnMin[c], pnDist[c]);
        nBound += (int64_t)anCount[c] * std::min(anMin[c], pnAfter[c]);
      }
      if (nBound < nBest) Search(nDepth + 1, i + 1, anMin);
    }
  }
};

int sDist(const BYTE *pbRgb, int a, int b) {
  int n = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const int d = pbRgb[3 * a + ch] - pbRgb[3 * b + ch];
    n += d * d;
  }
  return n;
}

// Error of one block (nPixels indices) at its bound; *pnWriter: the writer's.
int64_t sBlockBound(const BYTE *pbBlock, int nPixels, const CODECPALETTE &tPalette, const BYTE *pbRgb,
                    int64_t *pnWriter) {
  int anColor[25], anCount[25], n = 0;
  bool fTransparent = false;
  for (int p = 0; p < nPixels; ++p) {
    if (pbBlock[p] == 0) {
      fTransparent = true;
      continue;
    }
    int k = 0;
    while (k < n && anColor[k] != pbBlock[p]) ++k;
    if (k == n) anColor[n] = pbBlock[p], anCount[n++] = 0;
    ++anCount[k];
  }
  const int nKeep = fTransparent ? 3 : 4;
  *pnWriter = 0;
  if (n <= nKeep) return 0;
  BYTE abOut[25];
  std::memcpy(abOut, pbBlock, (size_t)nPixels);
  CodecReduceBlock(abOut, nPixels, tPalette, true);
  for (int p = 0; p < nPixels; ++p) *pnWriter += sDist(pbRgb, pbBlock[p], abOut[p]);
  const int64_t nBound = *pnWriter;
  EXACT t;
  t.n = n;
  t.nKeep = nKeep;
  std::copy(anCount, anCount + n, t.anCount);
  // Entries that could serve some colour, the closest first.
  std::vector<std::pair<int64_t, int>> vCand;
  for (int e = 1; e < 256; ++e) {
    int64_t nLeast = INT64_MAX;
    for (int c = 0; c < n; ++c) nLeast = std::min(nLeast, (int64_t)anCount[c] * sDist(pbRgb, anColor[c], e));
    if (nLeast <= nBound) vCand.push_back({nLeast, e});
  }
  std::sort(vCand.begin(), vCand.end());
  t.nCand = (int)vCand.size();
  t.vnDist.assign((size_t)t.nCand * 25, 0);
  t.vnSuffix.assign((size_t)(t.nCand + 1) * 25, INT32_MAX);
  for (int i = 0; i < t.nCand; ++i)
    for (int c = 0; c < n; ++c) t.vnDist[(size_t)i * 25 + c] = sDist(pbRgb, anColor[c], vCand[(size_t)i].second);
  for (int i = t.nCand - 1; i >= 0; --i)
    for (int c = 0; c < n; ++c)
      t.vnSuffix[(size_t)i * 25 + c] = std::min(t.vnSuffix[(size_t)(i + 1) * 25 + c], t.vnDist[(size_t)i * 25 + c]);
  t.nBest = nBound;
  int anStart[25];
  std::fill(anStart, anStart + 25, INT32_MAX);
  if (t.nCand >= nKeep) t.Search(0, 0, anStart);
  return t.nBest;
}

double sExactBound(const Fixture &f, double *pfWriter) {
  auto tPalette = std::make_unique<CODECPALETTE>();
  CodecPaletteInit(tPalette.get(), f.abRgb);
  int64_t nBound = 0, nWriter = 0;
  uint64_t qwOpaque = 0;
  for (const Bytes &px : f.vSourcePixels)
    for (BYTE b : px) qwOpaque += b != 0;
  // Directions in parallel (at most 6 threads: the machine is shared).
  const uint32_t nThreads = std::min<uint32_t>(6, f.dirs);
  std::vector<int64_t> vnBound(f.dirs), vnWriter(f.dirs);
  std::vector<std::thread> vThreads;
  for (uint32_t k = 0; k < nThreads; ++k)
    vThreads.emplace_back([&, k] {
      for (uint32_t d = k; d < f.dirs; d += nThreads) {
        const TCel *ptCels = &f.vSourceCels[(size_t)d * f.frames];
        const CODECIMAGE tImage = CodecImageOf(f.frames, [&](int64_t i) {
          const TCel &c = ptCels[i];
          return CODECPLACE{c.x, c.y, c.w, c.h, false};
        });
        for (uint32_t i = 0; i < f.frames; ++i) {
          const TCel &c = ptCels[i];
          const Bytes &px = f.vSourcePixels[(size_t)d * f.frames + i];
          const int nPhaseX = (int)((c.x - tImage.nLeft) & 3), nPhaseY = (int)((c.y - (int64_t)c.h - tImage.nTop) & 3);
          for (int y = 0, bh; y < (int)c.h; y += bh) {
            bh = CodecBlockPiece(nPhaseY, (int)c.h, y);
            for (int x = 0, bw; x < (int)c.w; x += bw) {
              bw = CodecBlockPiece(nPhaseX, (int)c.w, x);
              BYTE abBlock[25];
              for (int r = 0; r < bh; ++r) std::memcpy(abBlock + r * bw, &px[(size_t)(y + r) * c.w + x], (size_t)bw);
              int64_t nW = 0;
              vnBound[d] += sBlockBound(abBlock, bw * bh, *tPalette, f.abRgb, &nW);
              vnWriter[d] += nW;
            }
          }
        }
      }
    });
  for (std::thread &t : vThreads) t.join();
  for (uint32_t d = 0; d < f.dirs; ++d) nBound += vnBound[d], nWriter += vnWriter[d];
  auto fnPsnr = [&](int64_t e) {
    return e == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * 3 * (double)qwOpaque / (double)e);
  };
  *pfWriter = fnPsnr(nWriter);
  return fnPsnr(nBound);
}

// Once: the PSNR at the exact bound beside the writer's (bound_psnr_db,
// writer_psnr_db; the writer's as its blocks give it, which its .kcc decodes to).
void sBoundBench(benchmark::State &state, Fixture &f) {
  double fBound = 0, fWriter = 0;
  for (auto _ : state) fBound = sExactBound(f, &fWriter);
  state.counters["bound_psnr_db"] = fBound;
  state.counters["writer_psnr_db"] = fWriter;
}
void BM_ReduceBoundPhoto(benchmark::State &s) { sBoundBench(s, sPhotoSprite()); }
void BM_ReduceBoundPhotoDemo(benchmark::State &s) { sBoundBench(s, sPhotoDemoSprite()); }
BENCHMARK(BM_ReduceBoundPhoto)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReduceBoundPhotoDemo)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DecodeHero(benchmark::State &s) { sDecodeBench(s, sHero()); }
void BM_DecodePhoto(benchmark::State &s) { sDecodeBench(s, sPhotoSprite()); }
void BM_DecodePhotoDemo(benchmark::State &s) { sDecodeBench(s, sPhotoDemoSprite()); }
// The portable kernel, as on a processor without AVX2 or fast BMI2.
template <Fixture &(*fnFixture)()>
void BM_DecodePortable(benchmark::State &s) {
  Fixture &f = fnFixture();
  CodecForceKernel(CODEC_KERNEL_SCALAR);
  sDecodeBench(s, f);
  CodecForceKernel(CODEC_KERNEL_AUTO);
}
void BM_EncodeImageHero(benchmark::State &s) { sEncodeBench(s, sHero()); }
void BM_EncodeImagePhoto(benchmark::State &s) { sEncodeBench(s, sPhotoSprite()); }
void BM_DrawEncoderHero(benchmark::State &s) { sEncodeIntoBench(s, sHero(), sDrawEncoder); }
void BM_DrawEncoderPhoto(benchmark::State &s) { sEncodeIntoBench(s, sPhotoSprite(), sDrawEncoder); }
void BM_Lz4Kc6Hero(benchmark::State &s) { sLz4Bench(s, sHero()); }
void BM_Lz4Kc6Photo(benchmark::State &s) { sLz4Bench(s, sPhotoSprite()); }
void BM_Zstd19Kc6Hero(benchmark::State &s) { sZstdBench(s, sHero()); }
void BM_Zstd19Kc6Photo(benchmark::State &s) { sZstdBench(s, sPhotoSprite()); }
void BM_PngHero(benchmark::State &s) { sPngBench(s, sHero()); }
void BM_PngPhoto(benchmark::State &s) { sPngBench(s, sPhotoSprite()); }
void BM_CompressHero(benchmark::State &s) { sCompressBench(s, sHero(), false, 0); }
void BM_CompressHeroLossy(benchmark::State &s) { sCompressBench(s, sHero(), true, (DWORD)s.range(0)); }
void BM_CompressPhoto(benchmark::State &s) { sCompressBench(s, sPhotoSprite(), false, 0); }
void BM_CompressPhotoLossy(benchmark::State &s) { sCompressBench(s, sPhotoSprite(), true, (DWORD)s.range(0)); }
void BM_CompressPhotoDemo(benchmark::State &s) { sCompressBench(s, sPhotoDemoSprite(), false, 0); }
void BM_CompressPhotoDemoLossy(benchmark::State &s) {
  sCompressBench(s, sPhotoDemoSprite(), true, (DWORD)s.range(0));
}
BENCHMARK(BM_CompressHero)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressHeroLossy)->Arg(0)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPhotoLossy)->Arg(0)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPhotoDemo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressPhotoDemoLossy)->Arg(0)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeHero);
BENCHMARK(BM_DecodePortable<sHero>)->Name("BM_DecodeHeroPortable");
BENCHMARK(BM_EncodeImageHero);
BENCHMARK(BM_DrawEncoderHero);
BENCHMARK(BM_Lz4Kc6Hero);
BENCHMARK(BM_Zstd19Kc6Hero);
BENCHMARK(BM_PngHero);
BENCHMARK(BM_DecodePhoto);
BENCHMARK(BM_DecodePhotoDemo);
BENCHMARK(BM_DecodePortable<sPhotoSprite>)->Name("BM_DecodePhotoPortable");
BENCHMARK(BM_EncodeImagePhoto);
BENCHMARK(BM_DrawEncoderPhoto);
BENCHMARK(BM_Lz4Kc6Photo);
BENCHMARK(BM_Zstd19Kc6Photo);
BENCHMARK(BM_PngPhoto);

}  // namespace

BENCHMARK_MAIN();
