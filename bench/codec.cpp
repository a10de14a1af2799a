// Compressed sprite decoding against its floor: decoding a 16-direction,
// 16-frame sprite produces the run-length cels of its frames, so encoding the
// same frames' pixels with EncodeImage is the reference. Both report output
// bytes per second. The counters of the decode also give the .kcc size beside
// the .kc6 size of the same cels.
#include <benchmark/benchmark.h>

#include <vector>

#include "codec/Codec.h"
#include "codec/CodecTestUtil.h"
#include "draw/FastCmp.h"

using namespace codectest;

namespace {

struct Fixture {
  std::vector<TCel> vCels;
  std::vector<Bytes> vPixels;  // top row first, per cel
  Bytes kc6, kcc;
  CELDATA tCel{};
  uint64_t qwDecodedBytes = 0;
  uint64_t qwEncodedBytes = 0;

  Fixture() {
    SpriteSpec s;
    s.dirs = 16;
    s.frames = 16;
    s.nSize = 64;
    vCels = GenerateSprite(s);
    kc6 = MakeStoredCelFile(vCels, s.dirs, s.frames);
    BYTE *p = nullptr;
    DWORD dwSize = 0;
    if (KoCMPCompressCelFile(reinterpret_cast<const CELFILE *>(kc6.data()), &p, &dwSize) != 0) abort();
    kcc.assign(p, p + dwSize);
    KoFree(p, __FILE__, __LINE__, 0);
    tCel.tHeader.dwNumDirections = s.dirs;
    tCel.tHeader.dwCelsPerDirection = s.frames;
    for (DWORD d = 0; d < s.dirs; ++d) tCel.dwOffsets[d] = Rd32(&kcc[15 + 4 * d]);
    tCel.dwOffsets[s.dirs] = (DWORD)kcc.size();
    // Pixels of each cel, back from its control data (bottom row first).
    for (const TCel &c : vCels) {
      Bytes px((size_t)c.w * c.h, 0);
      size_t pos = 0;
      for (uint32_t line = 0; line < c.h; ++line) {
        BYTE *row = px.data() + (size_t)(c.h - 1 - line) * c.w;
        uint32_t x = 0;
        for (;;) {
          const BYTE b = c.control[pos++];
          if (b == 0x80) break;
          if (b > 0x80) {
            x += b & 0x7F;
          } else {
            std::memcpy(row + x, &c.control[pos], b);
            pos += b;
            x += b;
          }
        }
      }
      vPixels.push_back(px);
      qwDecodedBytes += 35 + c.control.size();
      qwEncodedBytes += c.control.size();
    }
  }
};

Fixture &sFixture() {
  static Fixture t;
  return t;
}

void BM_CodecDecompress(benchmark::State &state) {
  Fixture &f = sFixture();
  const BYTE *pData = f.kcc.data() + f.tCel.dwOffsets[0];
  const DWORD dwBytes = (DWORD)(f.kcc.size() - f.tCel.dwOffsets[0]);
  for (auto _ : state) {
    GFXBLOCK tBlock{};
    DWORD dwSize = 0;
    void *p = CodecDecompress(pData, nullptr, dwBytes, &f.tCel, &tBlock, 0, 16, &dwSize, "bench.kcc");
    if (!p) abort();
    benchmark::DoNotOptimize(p);
    KoFreePool(nullptr, p, __FILE__, __LINE__, 0);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * f.qwDecodedBytes));
  state.counters["kcc_bytes"] = (double)f.kcc.size();
  state.counters["kc6_bytes"] = (double)f.kc6.size();
  state.counters["kcc_per_kc6"] = (double)f.kcc.size() / (double)f.kc6.size();
}
BENCHMARK(BM_CodecDecompress);

void BM_EncodeImageSameFrames(benchmark::State &state) {
  Fixture &f = sFixture();
  for (auto _ : state) {
    for (size_t i = 0; i < f.vCels.size(); ++i) {
      const TCel &c = f.vCels[i];
      if (c.w == 0) continue;
      BYTE *p = nullptr;
      DWORD dwSize = 0;
      EncodeImage(f.vPixels[i].data(), c.w, c.h, c.flags, &p, &dwSize);
      benchmark::DoNotOptimize(p);
      KoFree(p, __FILE__, __LINE__, 0);
    }
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * f.qwEncodedBytes));
}
BENCHMARK(BM_EncodeImageSameFrames);

}  // namespace

BENCHMARK_MAIN();
