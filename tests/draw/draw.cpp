// Cel drawing against a plain reference drawer written from the drawing rules:
// a seeded sweep over cels, positions, windows, line orders and tables, in
// both draw modes, with guard bytes around the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cel/CelFile.h"
#include "draw/FastCmp.h"
#include "draw/FastCmpDraw.h"

namespace {

using Bytes = std::vector<BYTE>;
constexpr size_t GUARD = 512;
constexpr BYTE GUARDBYTE = 0xA5;

struct TestCel {
  DWORD w = 0, h = 0, flags = 0;
  int offX = 0, offY = 0;
  Bytes image;   // h rows of w, top row first
  Bytes record;  // the CEL record
  const CEL *cel() const { return reinterpret_cast<const CEL *>(record.data()); }
  BYTE px(DWORD row, DWORD col) const { return image[(size_t)row * w + col]; }
};

TestCel MakeCel(std::mt19937 &rng, DWORD w, DWORD h, DWORD flags, int offX, int offY) {
  TestCel t;
  t.w = w, t.h = h, t.flags = flags, t.offX = offX, t.offY = offY;
  t.image.resize((size_t)w * h);
  const int density = rng() % 5;
  for (BYTE &b : t.image) b = (int)(rng() % 4) < density ? (BYTE)(1 + rng() % 255) : 0;
  if (rng() % 2)  // long runs of one kind
    for (size_t i = rng() % t.image.size(), n = rng() % 300; n-- && i < t.image.size(); ++i)
      t.image[i] = rng() % 2 ? 0 : (BYTE)(1 + rng() % 255);
  BYTE *pCode;
  DWORD dwSize;
  EncodeImage(t.image.data(), w, h, flags, &pCode, &dwSize);
  t.record.assign(CEL_HEADSIZE + dwSize + CEL_SPARE, 0);
  CEL *p = reinterpret_cast<CEL *>(t.record.data());
  p->dwFlags = flags, p->dwWidth = w, p->dwHeight = h, p->nOffsetX = offX, p->nOffsetY = offY;
  p->dwControlSize = dwSize;
  std::memcpy(p->bControlData, pCode, dwSize);
  KoFree(pCode, __FILE__, __LINE__, 0);
  return t;
}

struct Surface {
  int W, H;
  DWORD S;
  Bytes buf;
  Surface(int w, int h, DWORD stride, std::mt19937 &rng) : W(w), H(h), S(stride), buf(2 * GUARD + (size_t)h * stride) {
    for (BYTE &b : buf) b = (BYTE)rng();
    std::fill(buf.begin(), buf.begin() + GUARD, GUARDBYTE);
    std::fill(buf.end() - GUARD, buf.end(), GUARDBYTE);
  }
  BYTE *base() { return buf.data() + GUARD; }
  BYTE &at(int row, int col) { return buf[GUARD + (size_t)row * S + col]; }
};

struct Tables {
  const BYTE *remap = nullptr, *blend = nullptr, *pre = nullptr;
};

BYTE Combine(const Tables &t, BYTE s, BYTE d) {
  if (t.remap && t.blend) return t.blend[256 * d + t.remap[s]];
  if (t.remap && t.pre) return t.remap[t.pre[s]];
  if (t.remap) return t.remap[s];
  if (t.blend && t.pre) return t.blend[256 * d + t.pre[s]];
  if (t.blend) return t.blend[256 * d + s];
  if (t.pre) return t.pre[s];
  return s;
}

// Control line L of the cel as an image row (line order from bit 0).
DWORD ImageRow(const TestCel &c, int64_t line) { return (c.flags & 1) ? (DWORD)line : c.h - 1 - (DWORD)line; }

// Draws lines [skip, skip + lines) starting at surface row y, column x. Rows
// go upward for bottom-first cels and downward for top-first ones; a row outside
// the surface is not written.
void RefLines(Surface &s, const TestCel &c, int64_t x, int64_t y, int64_t skip, int64_t lines, int L, int R,
              const Tables &t) {
  const bool window = L != 0 || R != 0;
  for (int64_t j = 0; j < lines; ++j) {
    const int64_t row = (c.flags & 1) ? y + j : y - j;
    if (row < 0 || row >= s.H) continue;
    const DWORD imgRow = ImageRow(c, skip + j);
    for (DWORD col = 0; col < c.w; ++col) {
      const BYTE v = c.px(imgRow, col);
      const int64_t X = x + col;
      if (!v || (window && (X < L || X >= R))) continue;
      s.at((int)row, (int)X) = Combine(t, v, s.at((int)row, (int)X));
    }
  }
}

void RefDraw(Surface &s, const TestCel &c, int nX, int nY, int L, int R, const Tables &t) {
  const int64_t x = (int64_t)nX + c.offX;
  int64_t y = (int64_t)nY + c.offY, lines = c.h, skip = 0;
  if (y - (int64_t)c.h < 0) lines = y + 1;
  if (lines <= 0) return;
  if (y >= s.H) {
    skip = y - s.H + 1;
    lines -= skip;
    if (lines <= 0) return;
    y = s.H - 1;
  }
  if (L == 0 && R == 0 && (x < 0 || y < 0)) return;
  RefLines(s, c, x, y, skip, lines, L, R, t);
}

void RefDrawEx(Surface &s, const TestCel &c, int nX, int nY, int L, int R, const Tables &t, int start, int count) {
  const int64_t x = (int64_t)nX + c.offX, y = (int64_t)nY + c.offY;
  int64_t bottom = y - start, top = bottom - count;
  if (bottom < 0 || top >= s.H) return;
  top = std::max<int64_t>(top, -1);
  bottom = std::min<int64_t>(bottom, s.H - 1);
  if (bottom - top <= 0) return;
  RefLines(s, c, x, bottom, y - bottom, bottom - top, L, R, t);
}

void RefShadow(Surface &s, const TestCel &c, int nX, int nY, int L, int R, const BYTE *blend, BYTE color) {
  const int64_t half = c.offY / 2;  // toward zero
  int64_t x = (int64_t)nX + c.offX + half, y = (int64_t)nY + half, lines = c.h / 2, skip = 0;
  if (y - (int64_t)(c.h / 2) < 0) lines = y + 1;
  if (lines <= 0) return;
  if (y >= s.H) {
    skip = y - s.H + 1;
    lines -= skip;
    if (lines <= 0) return;
    y = s.H - 1;
  }
  x -= skip;
  const bool window = L != 0 || R != 0;
  for (int64_t j = 0; j < lines; ++j) {
    const int64_t row = y - j, x0 = x - j;
    const DWORD imgRow = ImageRow(c, 2 * skip + 2 * j);
    for (DWORD col = 0; col < c.w; ++col) {
      const int64_t X = x0 + col;
      if (!c.px(imgRow, col)) continue;
      if (window ? (X < L || X >= R) : X < 0) continue;  // without a window: never left of column 0
      BYTE &d = s.at((int)row, (int)X);
      d = blend ? blend[256 * d + color] : color;
    }
  }
}

std::string gsTrace;
void CaptureTrace(int32_t nChannel, const char *pszText) {
  if (nChannel == VEL_CHANNEL_TRACE) gsTrace += std::string(pszText) + "|";  // one line a call
}

DWORD DrawMode() {
  // The mode is only observable through the toggle's trace: toggle twice.
  gsTrace.clear();
  KoCMPToggleCelDrawMode();
  const DWORD now = gsTrace == "Draw Mode: 1|" ? 1 : 0;
  KoCMPToggleCelDrawMode();
  return 1 - now;
}

class CelDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { VelSetOutputSink(CaptureTrace); }
  void TearDown() override { VelSetOutputSink(nullptr); }
};

TEST_F(CelDrawTest, ToggleTracesAndReturns) {
  gsTrace.clear();
  KoCMPToggleCelDrawMode();
  KoCMPToggleCelDrawMode();
  EXPECT_EQ(gsTrace, "Draw Mode: 1|Draw Mode: 0|");
  EXPECT_EQ(DrawMode(), 0u);
}

TEST_F(CelDrawTest, SeededSweepMatchesReference) {
  std::mt19937 rng(20240611);
  Bytes remap(256), pre(256), blend(65536);
  for (BYTE &b : remap) b = (BYTE)rng();
  for (BYTE &b : pre) b = (BYTE)rng();
  for (BYTE &b : blend) b = (BYTE)rng();
  // A built-form file naming format 0, for the calls that consult the file.
  Bytes fileHead(CelFileBuiltHeadSize(1), 0);
  CELFILE *pFile = reinterpret_cast<CELFILE *>(fileHead.data());
  pFile->dwVersion = CELFILE_VERSION, pFile->dwNumDirections = 1, pFile->dwCelsPerDirection = 1;

  ASSERT_EQ(DrawMode(), 0u);
  int nDrawn = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    const bool wide = rng() % 8 == 0;
    const DWORD w = 1 + rng() % (wide ? 200 : 40), h = 1 + rng() % 30;
    const int W = (int)w + (int)(rng() % 60), H = 1 + (int)(rng() % 50);
    const DWORD S = (DWORD)W + rng() % 9;
    TestCel c = MakeCel(rng, w, h, rng() % 2, (int)(rng() % 21) - 10, (int)(rng() % 21) - 10);
    Tables t;
    const int mask = rng() % 8;
    if (mask & 1) t.remap = remap.data();
    if (mask & 2) t.blend = blend.data();
    if (mask & 4) t.pre = pre.data();

    // Window: none, the whole surface, or a random one inside it; sometimes
    // ending exactly at the cel's right edge.
    int L = 0, R = 0;
    const int windowKind = rng() % 4;
    if (windowKind == 1) L = 0, R = W;
    if (windowKind >= 2) {
      L = rng() % W;
      R = L + 1 + rng() % (W - L);
    }
    // Position: with a window anywhere around the surface; without one the
    // cel's columns stay inside it (the caller's part), except x < 0, which
    // CelDraw refuses.
    int x, nY = (int)(rng() % (H + 2 * h + 4)) - (int)h - 2;
    const bool windowed = L != 0 || R != 0;
    if (windowed) {
      x = (int)(rng() % (W + 2 * w + 6)) - (int)w - 3;
      if (windowKind == 3 && R - (int)w >= -50) x = R - (int)w;  // nX + dwWidth == nClipRight
    } else {
      x = (int)(rng() % (W - w + 1));
    }
    const int nX = x - c.offX;
    const int start = rng() % (h + 1), count = rng() % (h - start + 1);
    const BYTE color = (BYTE)rng();
    const BYTE *shadowBlend = rng() % 2 ? blend.data() : nullptr;
    // The shadow leans left; without a window its right edge stays inside.
    const int64_t shadowX = (int64_t)nX + c.offX + c.offY / 2;
    const bool shadowOk = windowed || shadowX + (int64_t)w <= W;

    CELCONTEXT ctx = {};
    ctx.hCel = const_cast<CEL *>(c.cel());
    ctx.pCelFile = rng() % 2 ? pFile : nullptr;

    for (int call = 0; call < 3; ++call) {
      if (call == 2 && !shadowOk) continue;
      Surface ref(W, H, S, rng);
      const Bytes before = ref.buf;
      if (call == 0) RefDraw(ref, c, nX, nY, L, R, t);
      if (call == 1) RefDrawEx(ref, c, nX, nY, L, R, t, start, count);
      if (call == 2) RefShadow(ref, c, nX, nY, L, R, shadowBlend, color);
      nDrawn += ref.buf != before;
      for (int mode = 0; mode < 2; ++mode) {
        Surface got = ref;
        got.buf = before;
        if (call == 0) CelDraw(&ctx, nX, nY, L, R, got.base(), H, S, t.remap, t.blend, t.pre);
        if (call == 1) CelDrawEx(&ctx, nX, nY, L, R, got.base(), H, S, t.remap, t.blend, start, count, t.pre);
        if (call == 2) CelDrawShadow(&ctx, nX, nY, L, R, got.base(), H, S, shadowBlend, color | 0x300);
        ASSERT_EQ(got.buf, ref.buf) << "iter " << iter << " call " << call << " mode " << mode << " w " << w
                                    << " h " << h << " x " << x << " y " << nY << " win " << L << "," << R
                                    << " flags " << c.flags << " tables " << mask;
        KoCMPToggleCelDrawMode();
      }
    }
  }
  EXPECT_EQ(DrawMode(), 0u);
  EXPECT_GT(nDrawn, 2000);  // the sweep really draws
}

// The routines every x86-64 runs (16-byte moves) and the AVX2 ones write the
// same pixels: a seeded sweep draws each case with both, forcing the fallback.
TEST_F(CelDrawTest, VectorWidthsWriteTheSamePixels) {
  const DWORD dwChosen = CelDrawVectorWidth();
  ASSERT_TRUE(dwChosen == 16 || dwChosen == 32);
  CelDrawSetVectorWidth(16);
  EXPECT_EQ(CelDrawVectorWidth(), 16u);
  if (!__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(dwChosen, 16u);
    GTEST_SKIP() << "no AVX2: only the fallback runs here";
  }
  EXPECT_EQ(dwChosen, 32u);  // the widest the processor has
  std::mt19937 rng(16032);
  Bytes remap(256), pre(256), blend(65536);
  for (BYTE &b : remap) b = (BYTE)rng();
  for (BYTE &b : pre) b = (BYTE)rng();
  for (BYTE &b : blend) b = (BYTE)rng();
  for (int iter = 0; iter < 1500; ++iter) {
    const DWORD w = 1 + rng() % 200, h = 1 + rng() % 20;  // runs of every length up to 127
    const int W = (int)w + (int)(rng() % 40), H = 1 + (int)(rng() % 30);
    TestCel c = MakeCel(rng, w, h, rng() % 2, 0, 0);
    CELCONTEXT ctx = {};
    ctx.hCel = const_cast<CEL *>(c.cel());
    const int mask = rng() % 8;
    const BYTE *r = mask & 1 ? remap.data() : nullptr, *b = mask & 2 ? blend.data() : nullptr,
               *p = mask & 4 ? pre.data() : nullptr;
    int L = 0, R = 0;
    if (rng() % 2) L = rng() % W, R = L + 1 + rng() % (W - L);
    const int nX = L || R ? (int)(rng() % (W + 2 * w)) - (int)w : (int)(rng() % (W - w + 1));
    const int nY = (int)(rng() % (H + 2 * h)) - (int)h;
    const int nShadowX = L || R ? nX : (int)(rng() % (W - w + 1));
    const BYTE bColor = (BYTE)rng();
    Surface s16(W, H, W, rng), s32 = s16;
    for (DWORD dwWidth : {16u, 32u}) {
      Surface &s = dwWidth == 16 ? s16 : s32;
      CelDrawSetVectorWidth(dwWidth);
      CelDraw(&ctx, nX, nY, L, R, s.base(), H, W, r, b, p);
      CelDrawShadow(&ctx, nShadowX, nY, L, R, s.base(), H, W, b, bColor);
    }
    ASSERT_EQ(s16.buf, s32.buf) << "iter " << iter << " w " << w << " tables " << mask << " win " << L << "," << R;
  }
  CelDrawSetVectorWidth(dwChosen);
}

// Hand-checked placements from the drawing rules.
TEST_F(CelDrawTest, EdgePlacements) {
  std::mt19937 rng(5);
  // A 3 x 5 cel, fully opaque: line i (bottom first) holds 10 * i + col + 1.
  TestCel c;
  c.w = 3, c.h = 5;
  c.image.resize(15);
  for (DWORD r = 0; r < 5; ++r)
    for (DWORD col = 0; col < 3; ++col) c.image[r * 3 + col] = (BYTE)(10 * (4 - r) + col + 1);
  {
    BYTE *p;
    DWORD n;
    EncodeImage(c.image.data(), 3, 5, 0, &p, &n);
    c.record.assign(CEL_HEADSIZE + n + CEL_SPARE, 0);
    CEL *pc = reinterpret_cast<CEL *>(c.record.data());
    pc->dwWidth = 3, pc->dwHeight = 5, pc->dwControlSize = n;
    std::memcpy(pc->bControlData, p, n);
    KoFree(p, __FILE__, __LINE__, 0);
  }
  CELCONTEXT ctx = {};
  ctx.hCel = const_cast<CEL *>(c.cel());

  // Bottom row 0: exactly the lowest line; CelDrawEx(0, 1) the same.
  Surface a(8, 4, 8, rng), b = a;
  const Bytes orig = a.buf;
  CelDraw(&ctx, 2, 0, 0, 0, a.base(), 4, 8, nullptr, nullptr, nullptr);
  CelDrawEx(&ctx, 2, 0, 0, 0, b.base(), 4, 8, nullptr, nullptr, 0, 1, nullptr);
  EXPECT_EQ(a.buf, b.buf);
  EXPECT_EQ(a.at(0, 2), 1);
  EXPECT_EQ(a.at(0, 4), 3);
  a.at(0, 2) = orig[GUARD + 2], a.at(0, 3) = orig[GUARD + 3], a.at(0, 4) = orig[GUARD + 4];
  EXPECT_EQ(a.buf, orig);

  // Bottom row below a 4-row surface (y = 5): lines 0 and 1 passed over, line 2
  // at row 3 and up.
  Surface d(8, 4, 8, rng);
  CelDraw(&ctx, 0, 5, 0, 0, d.base(), 4, 8, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.at(3, 0), 21);
  EXPECT_EQ(d.at(2, 0), 31);
  EXPECT_EQ(d.at(1, 0), 41);

  // x = -1: nothing without a window; first column cut with one.
  Surface e(8, 6, 8, rng);
  const Bytes eOrig = e.buf;
  CelDraw(&ctx, -1, 5, 0, 0, e.base(), 6, 8, nullptr, nullptr, nullptr);
  EXPECT_EQ(e.buf, eOrig);
  CelDraw(&ctx, -1, 5, 0, 8, e.base(), 6, 8, nullptr, nullptr, nullptr);
  EXPECT_EQ(e.at(5, 0), 2);
  EXPECT_EQ(e.at(5, 1), 3);
  EXPECT_EQ(e.at(1, 0), 42);

  // Shadow of the 5-line cel: 2 lines (cel lines 0 and 2), the second one row
  // up and one column left.
  Surface f(8, 6, 8, rng);
  const Bytes fOrig = f.buf;
  CelDrawShadow(&ctx, 3, 5, 0, 0, f.base(), 6, 8, nullptr, 0x77);
  Bytes want = fOrig;
  for (int col = 3; col < 6; ++col) want[GUARD + 5 * 8 + col] = 0x77;
  for (int col = 2; col < 5; ++col) want[GUARD + 4 * 8 + col] = 0x77;
  EXPECT_EQ(f.buf, want);
}

// The shadow leans left past column 0 near the surface's left edge: those
// pixels are cut instead of landing in the row above or before the surface.
TEST_F(CelDrawTest, ShadowStaysInsideAtTheLeftEdge) {
  std::mt19937 rng(9);
  TestCel c = MakeCel(rng, 6, 20, 0, 0, 0);
  std::fill(c.image.begin(), c.image.end(), 9);
  c = [&] {
    TestCel t = c;
    BYTE *p;
    DWORD n;
    EncodeImage(t.image.data(), 6, 20, 0, &p, &n);
    t.record.assign(CEL_HEADSIZE + n + CEL_SPARE, 0);
    CEL *pc = reinterpret_cast<CEL *>(t.record.data());
    pc->dwWidth = 6, pc->dwHeight = 20, pc->dwControlSize = n;
    std::memcpy(pc->bControlData, p, n);
    KoFree(p, __FILE__, __LINE__, 0);
    return t;
  }();
  CELCONTEXT ctx = {};
  ctx.hCel = const_cast<CEL *>(c.cel());
  Surface s(6, 10, 6, rng);
  const Bytes orig = s.buf;
  CelDrawShadow(&ctx, 0, 9, 0, 0, s.base(), 10, 6, nullptr, 0x44);
  // Row 9 - j starts at column -j; ten lines.
  for (int j = 0; j < 10; ++j)
    for (int col = 0; col < 6; ++col) {
      const bool inShadow = col < 6 - j;
      EXPECT_EQ(s.at(9 - j, col), inShadow ? 0x44 : orig[GUARD + (9 - j) * 6 + col]) << j << " " << col;
    }
  EXPECT_TRUE(std::equal(orig.begin(), orig.begin() + GUARD, s.buf.begin()));
  EXPECT_TRUE(std::equal(orig.end() - GUARD, orig.end(), s.buf.end() - GUARD));
}

TEST(CelRawData, CopiesTheCelOfTheMappedDirection) {
  // 8 directions x 2 frames of 2 x 3 pixel 24-bit cels in a built file.
  Bytes head(CelFileBuiltHeadSize(16), 0);
  CELFILE *pFile = reinterpret_cast<CELFILE *>(head.data());
  pFile->dwVersion = CELFILE_VERSION, pFile->dwFlags = CELFILE_24BIT;
  pFile->dwNumDirections = 8, pFile->dwCelsPerDirection = 2;
  std::vector<Bytes> recs(16);
  for (int i = 0; i < 16; ++i) {
    recs[i].assign(CEL_HEADSIZE + 18 + CEL_SPARE, 0);
    CEL *p = reinterpret_cast<CEL *>(recs[i].data());
    p->dwWidth = 2, p->dwHeight = 3, p->dwControlSize = 18;
    for (int k = 0; k < 18; ++k) p->bControlData[k] = (BYTE)(i * 18 + k);
    CelFilePointerSlots(pFile)[i] = p;
  }
  Bytes out(20, 0xEE);
  EXPECT_EQ(CelGetRawData(pFile, 16, 1, out.data()), TRUE);  // game 16 -> file direction 5, slot 11
  for (int k = 0; k < 18; ++k) EXPECT_EQ(out[k], (BYTE)(11 * 18 + k));
  EXPECT_EQ(out[18], 0xEE);
}

TEST(CelDrawDeath, Preconditions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto exits = ::testing::ExitedWithCode(255);
  std::mt19937 rng(3);
  TestCel c = MakeCel(rng, 4, 4, 0, 0, 0);
  BYTE surface[64];
  Bytes fileHead(CelFileBuiltHeadSize(1), 0);
  CELFILE *pFile = reinterpret_cast<CELFILE *>(fileHead.data());
  pFile->dwVersion = CELFILE_VERSION, pFile->dwNumDirections = 1, pFile->dwCelsPerDirection = 1;
  CELCONTEXT ctx = {};
  ctx.hCel = const_cast<CEL *>(c.cel());
  ctx.pCelFile = pFile;

  pFile->dwVersion = 5;
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0), exits, "pCelFile->dwVersion == CELFILE_VERSION");
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0, 1, 0), exits,
              "pCelFile->dwVersion == CELFILE_VERSION");
  EXPECT_EXIT(CelDrawShadow(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 1), exits, "pCelFile->dwVersion == CELFILE_VERSION");
  pFile->dwVersion = CELFILE_VERSION;
  pFile->dwFlags = CELFILE_24BIT;
  const char *k24 = "!\\( pCelFile->dwFlags & CELFILE_24BIT \\)";
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0), exits, k24);
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0, 1, 0), exits, k24);
  EXPECT_EXIT(CelDrawShadow(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 1), exits, k24);
  pFile->dwFlags = 0;
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, nullptr, 8, 8, 0, 0, 0), exits, "pDestSurface");
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 3, 0, 0, nullptr, 8, 8, 0, 0, 0, 1, 0), exits, "pDestSurface");
  EXPECT_EXIT(CelDrawShadow(&ctx, 0, 3, 0, 0, nullptr, 8, 8, 0, 1), exits, "pDestSurface");
  pFile->format = 1;
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0), exits, "sgpfnDecodeFunc\\[eFormat\\]");
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0, 1, 0), exits,
              "sgpfnDecodeFunc\\[pCelFile->format\\]");
  pFile->format = 0;
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, surface, 8, 3, 0, 0, 0), exits, "dwStride >= pCel->dwWidth");
  EXPECT_EXIT(CelDrawShadow(&ctx, 0, 7, 0, 0, surface, 8, 3, 0, 1), exits, "dwStride >= pCel->dwWidth");
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 7, 0, 0, surface, 8, 8, 0, 0, 2, 3, 0), exits,
              "nLinesToSkip \\+ nLinesToDraw <= \\(int\\)pCel->dwHeight");
  ctx.hCel = nullptr;
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0), exits, "pCel");
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0, 1, 0), exits, "pCel");
  EXPECT_EXIT(CelDrawShadow(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 1), exits, "pCel");

  EXPECT_EXIT(CelDrawSetVectorWidth(24), exits, "dwBytes == 16");

  BYTE raw[64];
  pFile->dwVersion = 5;
  EXPECT_EXIT(CelGetRawData(pFile, 0, 0, raw), exits, "pCelFile->dwVersion == CELFILE_VERSION");
  pFile->dwVersion = CELFILE_VERSION;
  EXPECT_EXIT(CelGetRawData(pFile, 0, 0, raw), exits, "pCelFile->dwFlags & CELFILE_24BIT");
}

}  // namespace
