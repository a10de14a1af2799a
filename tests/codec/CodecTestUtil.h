// Test helpers for the compressed sprite codec: a plain bit writer, hand-built
// .kcc directions, stored cel files, a generator of animated test sprites, and
// the writers' and whole-image decoder's calls returning plain bytes and cels.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "codec/CodecWrite.h"
#include "common/ReferenceEncode.h"
#include "kocmp.h"
#include "vel.h"

namespace codectest {

using Bytes = std::vector<uint8_t>;

// ---- the codec's calls on a sprite record ---------------------------------
struct TBlock {
  int32_t nOffsets[KCC_OFFSETS] = {};
};
inline void *Decompress(const BYTE *pData, HKOPOOL hPool, DWORD nBytes, const KCCSPRITE *ptSprite, TBlock *ptBlock,
                        int nFirst, int nCount, DWORD *pdwSize, const char *pszName) {
  return CodecDecompress(pData, hPool, nBytes, &ptSprite->tHeader, ptSprite->dwOffsets, ptBlock->nOffsets, nFirst,
                         nCount, pdwSize, pszName);
}
inline BOOL ReadHeader(const char *pszPath, KCCSPRITE *ptSprite) {
  return CodecReadHeader(pszPath, &ptSprite->tHeader, ptSprite->dwOffsets);
}

// ---- output capture ------------------------------------------------------
inline std::vector<std::string> &LogLines() {
  static std::vector<std::string> v;
  return v;
}
inline void CaptureSink(int32_t nChannel, const char *psz) {
  if (nChannel == VEL_CHANNEL_LOG) {
    std::string s(psz);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    LogLines().push_back(s);
  }
}
// Drops everything; for tests that feed the decoder much damaged data.
inline void QuietSink(int32_t, const char *) {}
inline void StartCapture() {
  LogLines().clear();
  VelSetOutputSink(CaptureSink);
}
inline bool LogHas(const std::string &sPrefix) {
  for (const std::string &s : LogLines())
    if (s.compare(0, sPrefix.size(), sPrefix) == 0) return true;
  return false;
}

// ---- bits, least significant first ---------------------------------------
struct Bits {
  Bytes b;
  size_t n = 0;
  void put(uint64_t v, int nBits) {
    for (int i = 0; i < nBits; ++i, ++n) {
      if (n % 8 == 0) b.push_back(0);
      if (i < 64 && ((v >> i) & 1)) b.back() |= (uint8_t)(1u << (n % 8));
    }
  }
  void align() {
    while (n % 8) put(0, 1);
  }
  void append(const Bits &o) {
    for (size_t i = 0; i < o.n; ++i) put((o.b[i / 8] >> (i % 8)) & 1, 1);
  }
};

// Bits of each width code.
inline int WidthBits(int nCode) {
  static const int an[16] = {0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 26, 28, 30, 32};
  return an[nCode];
}

// ---- run-length control data: the tests' one plain encoder ------------------
// rows: top row first, w bytes each.
inline Bytes RleEncode(const uint8_t *pRows, size_t nStride, uint32_t w, uint32_t h, bool fTopDown) {
  return ReferenceEncode(pRows, nStride, w, h, fTopDown);
}

// ---- hand-built .kcc directions ---------------------------------------------
struct TCell {
  uint32_t flags = 0, w = 0, h = 0;
  int32_t x = 0, y = 0;
  uint32_t extra = 0, coded = 0;
  uint32_t topDown = 0;
};

struct TDir {
  uint32_t decodedSize = 0;
  uint32_t cflags = 0;
  std::array<int, 7> codes = {0, 0, 0, 0, 0, 0, 0};  // width codes of the seven cell fields
  std::vector<TCell> cells;
  Bytes extraData;
  bool presence[256] = {};
  Bits repeat, change, rawFlags, rawColors, steps, pixels;

  Bytes build() const {
    Bits o;
    o.put(decodedSize, 32);
    o.put(cflags, 2);
    for (int c : codes) o.put((uint32_t)c, 4);
    uint64_t nExtra = 0;
    for (const TCell &c : cells) {
      o.put(c.flags, WidthBits(codes[0]));
      o.put(c.w, WidthBits(codes[1]));
      o.put(c.h, WidthBits(codes[2]));
      o.put((uint32_t)c.x, WidthBits(codes[3]));
      o.put((uint32_t)c.y, WidthBits(codes[4]));
      o.put(c.extra, WidthBits(codes[5]));
      o.put(c.coded, WidthBits(codes[6]));
      o.put(c.topDown, 1);
      nExtra += c.extra;
    }
    if (nExtra) {
      o.align();
      for (uint8_t b : extraData) o.put(b, 8);
    }
    if (cflags & 2) o.put(repeat.n, 20);
    o.put(change.n, 20);
    if (cflags & 1) {
      o.put(rawFlags.n, 20);
      o.put(rawColors.n, 20);
    }
    for (bool f : presence) o.put(f ? 1 : 0, 1);
    if (cflags & 2) o.append(repeat);
    o.append(change);
    if (cflags & 1) {
      o.append(rawFlags);
      o.append(rawColors);
    }
    o.append(steps);
    o.append(pixels);
    o.align();
    return o.b;
  }
};

// A .kcc file of the given directions.
inline Bytes MakeKcc(const std::vector<Bytes> &vDirs, uint32_t dwCels, uint8_t bDirs = 0xFF) {
  Bytes f = {0x74, 6, (uint8_t)(bDirs == 0xFF ? vDirs.size() : bDirs)};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back((uint8_t)(v >> (8 * i)));
  };
  put32(dwCels);
  put32(0);
  put32(0);
  uint32_t off = 15 + 4 * (uint32_t)vDirs.size();
  for (const Bytes &d : vDirs) {
    put32(off);
    off += (uint32_t)d.size();
  }
  for (const Bytes &d : vDirs) f.insert(f.end(), d.begin(), d.end());
  return f;
}

// One cell, 1 x 1 pixel of colour 5: decodedSize 38, width codes 0 1 1 0 0 0 3.
inline TDir OnePixel() {
  TDir d;
  d.decodedSize = 38;
  d.codes = {0, 1, 1, 0, 0, 0, 3};
  d.cells.push_back(TCell{.w = 1, .h = 1, .coded = 3});
  d.presence[5] = true;
  d.steps.put(0, 4);
  return d;
}

// ---- cel records -------------------------------------------------------------
struct TCel {
  uint32_t flags = 0, w = 0, h = 0;
  int32_t x = 0, y = 0;
  Bytes control;
};

inline uint32_t Rd32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Cel records back to back (35 + control bytes each), as the decoder writes them.
inline std::vector<TCel> ParseRecords(const uint8_t *p, size_t nSize, size_t nCount, size_t *pnUsed = nullptr) {
  std::vector<TCel> v;
  size_t pos = 0;
  for (size_t i = 0; i < nCount && pos + 35 <= nSize; ++i) {
    TCel c;
    c.flags = Rd32(p + pos);
    c.w = Rd32(p + pos + 4);
    c.h = Rd32(p + pos + 8);
    c.x = (int32_t)Rd32(p + pos + 12);
    c.y = (int32_t)Rd32(p + pos + 16);
    const uint32_t ds = Rd32(p + pos + 20), hw = Rd32(p + pos + 24), cs = Rd32(p + pos + 28);
    if (ds != 0 || hw != 0 || pos + 35 + cs > nSize) break;
    c.control.assign(p + pos + 32, p + pos + 32 + cs);
    v.push_back(c);
    pos += 35 + cs;
  }
  if (pnUsed) *pnUsed = pos;
  return v;
}

// A cel from pixels (top row first); control data in the cel's line order.
inline TCel MakeCel(const Bytes &px, uint32_t w, uint32_t h, int32_t x, int32_t y, uint32_t flags = 0) {
  TCel c;
  c.flags = flags;
  c.w = w;
  c.h = h;
  c.x = x;
  c.y = y;
  if (w == 0)
    c.control.assign(h, 0x80);
  else
    c.control = RleEncode(px.data(), w, w, h, (flags & 1) != 0);
  return c;
}

// Pixels (top row first) of a cel's control data.
inline Bytes CelPixels(const TCel &c) {
  Bytes px((size_t)c.w * c.h, 0);
  size_t pos = 0;
  for (uint32_t line = 0; line < c.h; ++line) {
    BYTE *row = px.data() + (size_t)((c.flags & 1) ? line : c.h - 1 - line) * c.w;
    for (uint32_t x = 0;;) {
      const BYTE b = c.control.at(pos++);
      if (b == 0x80) break;
      if (b > 0x80) {
        x += b & 0x7F;
      } else {
        std::memcpy(row + x, &c.control.at(pos), b);
        pos += b;
        x += b;
      }
    }
  }
  return px;
}

// Stored (.kc6) cel file image of the cels, slot order.
inline Bytes MakeStoredCelFile(const std::vector<TCel> &cels, uint32_t dirs, uint32_t per) {
  Bytes f(24 + 4 * cels.size());
  const uint32_t head[6] = {CELFILE_VERSION, CELFILE_SERIALIZED, 0, 0, dirs, per};
  std::memcpy(f.data(), head, 24);
  for (size_t i = 0; i < cels.size(); ++i) {
    const uint32_t off = (uint32_t)f.size();
    std::memcpy(f.data() + 24 + 4 * i, &off, 4);
    const TCel &c = cels[i];
    const uint32_t rec[8] = {c.flags, c.w, c.h, (uint32_t)c.x, (uint32_t)c.y, 0, 0, (uint32_t)c.control.size()};
    const size_t at = f.size();
    f.resize(at + 32);
    std::memcpy(f.data() + at, rec, 32);
    f.insert(f.end(), c.control.begin(), c.control.end());
    f.insert(f.end(), {0, 0, 0});
  }
  return f;
}

inline std::vector<TCel> CelsOfStoredFile(const uint8_t *p, size_t nSize) {
  std::vector<TCel> v;
  if (nSize < 24) return v;
  const uint32_t slots = Rd32(p + 16) * Rd32(p + 20);
  for (uint32_t s = 0; s < slots && 24 + 4 * (size_t)s + 4 <= nSize; ++s) {
    const uint32_t off = Rd32(p + 24 + 4 * s);
    size_t used = 0;
    std::vector<TCel> one = ParseRecords(p + off, nSize - off, 1, &used);
    if (one.size() != 1) break;
    v.push_back(one[0]);
  }
  return v;
}

inline bool SameCels(const std::vector<TCel> &a, const std::vector<TCel> &b, std::string *pWhy = nullptr) {
  if (a.size() != b.size()) {
    if (pWhy) *pWhy = "count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const TCel &x = a[i], &y = b[i];
    if (x.flags != y.flags || x.w != y.w || x.h != y.h || x.x != y.x || x.y != y.y || x.control != y.control) {
      if (pWhy) *pWhy = "cel " + std::to_string(i);
      return false;
    }
  }
  return true;
}

// ---- the block decoder ----------------------------------------------------------
// What the block decoder made of directions nFirst .. nFirst + nCount - 1.
struct Decoded {
  bool fOk = false;
  DWORD dwSize = 0;
  TBlock tBlock{};
  std::vector<std::vector<TCel>> vDirs;
};

// Decodes those directions of the .kcc image f, its header and offsets in
// *ptSprite, from an exactly sized copy of bytes nFrom .. nTo of f (so a read
// past them is a read past the block).
inline Decoded DecodeBlock(const Bytes &f, size_t nFrom, size_t nTo, const KCCSPRITE *ptSprite, int nFirst,
                           int nCount, const char *pszName) {
  std::unique_ptr<BYTE[]> pChunk(new BYTE[nTo - nFrom]);
  std::memcpy(pChunk.get(), f.data() + nFrom, nTo - nFrom);
  Decoded r;
  BYTE *p = static_cast<BYTE *>(Decompress(pChunk.get(), nullptr, (DWORD)(nTo - nFrom), ptSprite, &r.tBlock, nFirst,
                                           nCount, &r.dwSize, pszName));
  if (!p) return r;
  r.fOk = true;
  for (int d = nFirst; d < nFirst + nCount; ++d) {
    const size_t nAt = (size_t)r.tBlock.nOffsets[d];
    r.vDirs.push_back(ParseRecords(p + nAt, r.dwSize - nAt, ptSprite->tHeader.dwCelsPerDirection));
  }
  KoFreePool(nullptr, p, __FILE__, __LINE__, 0);
  return r;
}

// ---- generated sprites -------------------------------------------------------
// Each direction: a striped body (stripes 6 rows high, so a block sees at most
// two stripes) and a disc that moves around it and changes colour every few
// frames; background 0. No block of the grid sees more than four colours.
struct SpriteSpec {
  uint32_t dirs = 8, frames = 16;
  int nSize = 40;                   // body size
  std::vector<uint32_t> emptyFrames = {};  // frames that are 0 x 0 cels
  uint32_t zeroWidthFrame = ~0u;      // a frame 0 pixels wide and 3 high
  std::vector<uint32_t> topDownFrames = {};
  uint32_t seed = 1;
};

inline std::vector<TCel> GenerateSprite(const SpriteSpec &s) {
  std::vector<TCel> cels;
  for (uint32_t d = 0; d < s.dirs; ++d) {
    const uint8_t bA = (uint8_t)(1 + (d * 37 + s.seed * 11) % 250), bB = (uint8_t)(1 + (d * 91 + 120) % 250);
    for (uint32_t f = 0; f < s.frames; ++f) {
      auto has = [&](const std::vector<uint32_t> &v) {
        for (uint32_t e : v)
          if (e == f) return true;
        return false;
      };
      if (has(s.emptyFrames)) {
        cels.push_back(MakeCel({}, 0, 0, 0, 0));
        continue;
      }
      if (f == s.zeroWidthFrame) {
        cels.push_back(MakeCel({}, 0, 3, 2, 5));
        continue;
      }
      const int N = s.nSize;
      const double a = 6.2831853 * (double)f / (double)s.frames + d;
      const int cxD = (int)(N / 2 + (N * 0.6) * std::cos(a)), cyD = (int)(N / 2 + (N * 0.5) * std::sin(a));
      const int r = 5 + (int)(f % 3);
      const uint8_t bD = (uint8_t)(1 + ((f / 4) * 53 + d * 7 + s.seed) % 254);
      // Bounding box of body [0,N) and disc.
      const int x0 = std::min(0, cxD - r), y0 = std::min(0, cyD - r);
      const int x1 = std::max(N, cxD + r + 1), y1 = std::max(N, cyD + r + 1);
      const uint32_t w = (uint32_t)(x1 - x0), h = (uint32_t)(y1 - y0);
      Bytes px((size_t)w * h, 0);
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          uint8_t v = 0;
          // A body with a notch that moves, so frames differ a little.
          if (x >= 0 && x < N && y >= 0 && y < N && !(x > N - 8 && y > (int)(f % 5) * 4 && y < (int)(f % 5) * 4 + 6))
            v = ((y / 6) & 1) ? bA : bB;
          if ((x - cxD) * (x - cxD) + (y - cyD) * (y - cyD) <= r * r) v = bD;
          px[(size_t)(y - y0) * w + (size_t)(x - x0)] = v;
        }
      const uint32_t flags = has(s.topDownFrames) ? 1u : 0u;
      // Anchor: x offset = left column; y offset = bottom row (top row when top-down).
      const int32_t ox = x0 - 20, oy = flags ? y0 - 20 : y1 - 20;
      cels.push_back(MakeCel(px, w, h, ox, oy, flags));
    }
  }
  return cels;
}

// A generated sprite and its stored cel file.
struct TSprite {
  std::vector<TCel> cels;
  Bytes kc6;
};
inline TSprite MakeSprite(const SpriteSpec &s) {
  TSprite t;
  t.cels = GenerateSprite(s);
  t.kc6 = MakeStoredCelFile(t.cels, s.dirs, s.frames);
  return t;
}

// ---- the writers and the whole-image decoder, on plain bytes ---------------
// A writer's result code and, when it wrote, the .kcc bytes it returned.
struct Written {
  DWORD dwResult = 0;
  Bytes kcc;
};
// Runs fWrite(&p, &dwSize) and takes over the buffer it returns.
template <class FWrite>
Written TakeWritten(FWrite fWrite) {
  BYTE *p = nullptr;
  DWORD dwSize = 0;
  Written w;
  w.dwResult = fWrite(&p, &dwSize);
  if (p) {
    w.kcc.assign(p, p + dwSize);
    KoFree(p, __FILE__, __LINE__, 0);
  }
  return w;
}
inline const CELFILE *AsCelFile(const Bytes &kc6) { return reinterpret_cast<const CELFILE *>(kc6.data()); }
// The exported lossless writer.
inline Written WriteLossless(const Bytes &kc6) {
  return TakeWritten([&](BYTE **pp, DWORD *pdw) { return KoCMPCompressCelFile(AsCelFile(kc6), pp, pdw); });
}
// The exported writer with a palette and flags.
inline Written WriteEx(const Bytes &kc6, const BYTE *pbPalette, DWORD dwFlags) {
  return TakeWritten(
      [&](BYTE **pp, DWORD *pdw) { return KoCMPCompressCelFileEx(AsCelFile(kc6), pbPalette, dwFlags, pp, pdw); });
}
// The exported writer that keeps more of the art.
inline Written WriteLossy(const Bytes &kc6, const BYTE *pbPalette, DWORD dwFlags, DWORD dwRepeatError) {
  return TakeWritten([&](BYTE **pp, DWORD *pdw) {
    return KoCMPCompressCelFileLossy(AsCelFile(kc6), pbPalette, dwFlags, dwRepeatError, pp, pdw);
  });
}
// The codec's own writer, with its stream choices.
inline Written Write(const Bytes &kc6, const CODECWRITEOPTIONS *ptOpt = nullptr) {
  return TakeWritten([&](BYTE **pp, DWORD *pdw) { return CodecWriteCelFile(AsCelFile(kc6), ptOpt, pp, pdw); });
}

// Whole-image decode through the exported call; no cels when it is refused.
inline std::vector<TCel> DecodeWhole(const Bytes &kcc) {
  CELFILE *pFile = nullptr;
  DWORD dwSize = 0;
  if (KoCMPDecompressToCelFile(kcc.data(), (DWORD)kcc.size(), &pFile, &dwSize) != 0) return {};
  std::vector<TCel> v = CelsOfStoredFile(reinterpret_cast<const uint8_t *>(pFile), dwSize);
  KoFree(pFile, __FILE__, __LINE__, 0);
  return v;
}

}  // namespace codectest
