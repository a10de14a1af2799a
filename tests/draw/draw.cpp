// Cel drawing checked two ways: a table of placements whose pixels were worked
// out by hand (edges, corners, windows, top-down cels, bands, shadows), and a
// seeded sweep against a reference that only decodes runs. The reference
// draws the whole cel onto a surface with wide margins, where nothing is ever
// clipped, and the drawn surface must equal that picture inside the rows and
// the window and its old bytes everywhere else. Guard bytes surround every
// surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cel/CelDraw.h"
#include "cel/CelFile.h"
#include "common/CpuLevels.h"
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
};

// The one cel-record builder: the image encoded behind a 32-byte head.
TestCel MakeCel(Bytes image, DWORD w, DWORD h, DWORD flags = 0, int offX = 0, int offY = 0) {
  TestCel t;
  t.w = w, t.h = h, t.flags = flags, t.offX = offX, t.offY = offY;
  t.image = std::move(image);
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

// A random image of a random density, sometimes with long runs of one kind.
TestCel RandomCel(std::mt19937 &rng, DWORD w, DWORD h, DWORD flags, int offX, int offY) {
  Bytes image((size_t)w * h);
  const int density = rng() % 5;
  for (BYTE &b : image) b = (int)(rng() % 4) < density ? (BYTE)(1 + rng() % 255) : 0;
  if (rng() % 2)
    for (size_t i = rng() % image.size(), n = rng() % 300; n-- && i < image.size(); ++i)
      image[i] = rng() % 2 ? 0 : (BYTE)(1 + rng() % 255);
  return MakeCel(std::move(image), w, h, flags, offX, offY);
}

CELCONTEXT Context(const TestCel &c, CELFILE *pFile = nullptr) {
  CELCONTEXT ctx = {};
  ctx.hCel = const_cast<CEL *>(c.cel());
  ctx.pCelFile = pFile;
  return ctx;
}

struct Surface {
  int W, H;
  DWORD S;
  Bytes buf;
  Surface(int w, int h, DWORD stride) : W(w), H(h), S(stride), buf(2 * GUARD + (size_t)h * stride, GUARDBYTE) {}
  Surface(int w, int h, DWORD stride, std::mt19937 &rng) : Surface(w, h, stride) {
    for (size_t i = GUARD; i < buf.size() - GUARD; ++i) buf[i] = (BYTE)rng();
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

// A surface with margins wide enough that no cel of the sweep leaves it; the
// real surface sits at (MARGIN_ROWS, MARGIN_COLS).
constexpr int MARGIN_COLS = 448, MARGIN_ROWS = 128;
struct Canvas {
  int W, H;
  Bytes px;
  explicit Canvas(const Surface &s) : W(s.W + 2 * MARGIN_COLS), H(s.H + 2 * MARGIN_ROWS), px((size_t)W * H, 0x5C) {
    for (int r = 0; r < s.H; ++r)
      for (int c = 0; c < s.W; ++c) at(r, c) = s.buf[GUARD + (size_t)r * s.S + c];
  }
  // Surface coordinates; the margins lie at negative ones and past the edges.
  BYTE &at(int64_t row, int64_t col) {
    const int64_t r = row + MARGIN_ROWS, c = col + MARGIN_COLS;
    if (r < 0 || r >= H || c < 0 || c >= W) ADD_FAILURE() << "the canvas margin is too small: " << row << "," << col;
    return px[(size_t)std::clamp<int64_t>(r, 0, H - 1) * W + (size_t)std::clamp<int64_t>(c, 0, W - 1)];
  }
};

// The runs of one control line: calls visit(x, colour) for each opaque pixel,
// x counted from the line's first column. Returns the next line.
template <class VISIT>
const BYTE *ReadLine(const BYTE *p, VISIT visit) {
  int64_t x = 0;
  for (;;) {
    const BYTE b = *p++;
    if (b == 0x80) return p;
    if (b > 0x80) {
      x += b & 0x7F;
    } else {
      for (int k = 0; k < b; ++k) visit(x++, *p++);
    }
  }
}

// Control lines [first, first + count) of a bottom-first cel whose lowest line
// lies on row y, left column x: line i goes to row y - i.
void RefLines(Canvas &cv, const TestCel &c, int64_t x, int64_t y, int64_t first, int64_t count, const Tables &t) {
  const BYTE *p = c.cel()->bControlData;
  for (int64_t i = 0; i < first + count; ++i)
    p = ReadLine(p, [&](int64_t dx, BYTE v) {
      if (i >= first) cv.at(y - i, x + dx) = Combine(t, v, cv.at(y - i, x + dx));
    });
}

// The shadow: control line 2j on row y - j, starting at column x - j.
void RefShadowLines(Canvas &cv, const TestCel &c, int64_t x, int64_t y, const BYTE *blend, BYTE color) {
  const BYTE *p = c.cel()->bControlData;
  for (int64_t i = 0; i < 2 * (int64_t)(c.h / 2); ++i)
    p = ReadLine(p, [&](int64_t dx, BYTE) {
      if (i % 2) return;
      BYTE &d = cv.at(y - i / 2, x - i / 2 + dx);
      d = blend ? blend[256 * d + color] : color;
    });
}

// The expected surface: the canvas inside the rows and columns [L, R) (the
// whole width without a window), the surface's own bytes elsewhere.
Surface Expect(const Surface &before, Canvas &cv, int L, int R) {
  Surface want = before;
  if (L == 0 && R == 0) R = before.W;
  for (int r = 0; r < before.H; ++r)
    for (int c = L; c < R; ++c) want.at(r, c) = cv.at(r, c);
  return want;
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

// A test that stops on a failed assertion with the general loop switched on
// leaves it off again for the tests after it.
class CelDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { VelSetOutputSink(CaptureTrace); }
  void TearDown() override {
    if (DrawMode() != 0) KoCMPToggleCelDrawMode();
    VelSetOutputSink(nullptr);
  }
};

TEST_F(CelDrawTest, ToggleTracesAndReturns) {
  gsTrace.clear();
  KoCMPToggleCelDrawMode();
  KoCMPToggleCelDrawMode();
  EXPECT_EQ(gsTrace, "Draw Mode: 1|Draw Mode: 0|");
  EXPECT_EQ(DrawMode(), 0u);
}

TEST_F(CelDrawTest, SeededSweepMatchesTheCanvas) {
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
  int nDrawn = 0, nChecked = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    const bool wide = rng() % 8 == 0;
    const DWORD w = 1 + rng() % (wide ? 200 : 40), h = 1 + rng() % 30;
    const int W = (int)w + (int)(rng() % 60), H = 1 + (int)(rng() % 50);
    const DWORD S = (DWORD)W + rng() % 9;
    TestCel c = RandomCel(rng, w, h, rng() % 2, (int)(rng() % 21) - 10, (int)(rng() % 21) - 10);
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

    const CELCONTEXT ctx = Context(c, rng() % 2 ? pFile : nullptr);
    const int64_t cx = (int64_t)nX + c.offX, cy = (int64_t)nY + c.offY;  // left column, bottom row

    for (int call = 0; call < 3; ++call) {
      if (call == 2 && !shadowOk) continue;
      const Surface before(W, H, S, rng);
      // Bottom-first cels and every shadow against the canvas; a top-down cel
      // is drawn from the clipped bottom row downward (the placement table has
      // its cases), so here all ways of drawing it only have to agree.
      const bool bReference = call == 2 || !(c.flags & 1);
      Surface want = before;
      if (bReference) {
        Canvas cv(before);
        if (call == 0) RefLines(cv, c, cx, cy, 0, h, t);
        if (call == 1) RefLines(cv, c, cx, cy, start, count, t);
        if (call == 2) RefShadowLines(cv, c, cx + c.offY / 2, nY + c.offY / 2, shadowBlend, color);
        want = Expect(before, cv, L, R);
        nDrawn += want.buf != before.buf;
        ++nChecked;
      }
      for (int way = 0; way < 3; ++way) {  // draw mode 0, draw mode 1, mode 0 with the portable routines
        if (way == 1) KoCMPToggleCelDrawMode();
        if (way == 2) KoCMPToggleCelDrawMode();
        const KOCPUFORCE tLevel(way == 2 ? KOCPU_PORTABLE : KOCPU_NUMLEVELS);
        Surface got = before;
        if (call == 0) CelDraw(&ctx, nX, nY, L, R, got.base(), H, S, t.remap, t.blend, t.pre);
        if (call == 1) CelDrawEx(&ctx, nX, nY, L, R, got.base(), H, S, t.remap, t.blend, start, count, t.pre);
        if (call == 2) CelDrawShadow(&ctx, nX, nY, L, R, got.base(), H, S, shadowBlend, color | 0x300);
        if (!bReference && way == 0) want = got;
        ASSERT_EQ(got.buf, want.buf) << "iter " << iter << " call " << call << " way " << way << " w " << w
                                     << " h " << h << " x " << x << " y " << nY << " win " << L << "," << R
                                     << " flags " << c.flags << " tables " << mask;
        // The drawn surface's guards (a top-down cel's first way is its own expectation).
        ASSERT_TRUE(std::equal(before.buf.begin(), before.buf.begin() + GUARD, got.buf.begin())) << "iter " << iter;
        ASSERT_TRUE(std::equal(before.buf.end() - GUARD, before.buf.end(), got.buf.end() - GUARD)) << "iter " << iter;
      }
    }
  }
  EXPECT_EQ(DrawMode(), 0u);
  EXPECT_GT(nDrawn, nChecked / 4);  // the sweep really draws
}

// Each processor level's routines write the pixels of the portable ones (16-byte
// moves, any x86-64): a seeded sweep draws each case at both levels.
class CelDrawLevelTest : public CelDrawTest, public ::testing::WithParamInterface<int> {};

TEST_P(CelDrawLevelTest, WritesThePortablePixels) {
  KOCPU_SKIP_UNLESS(GetParam());
  {
    const KOCPUFORCE tLevel(GetParam());
    EXPECT_EQ(CelDrawVectorWidth(), GetParam() >= KOCPU_AVX2 ? 32u : 16u);
  }
  std::mt19937 rng(16032);
  Bytes remap(256), pre(256), blend(65536);
  for (BYTE &b : remap) b = (BYTE)rng();
  for (BYTE &b : pre) b = (BYTE)rng();
  for (BYTE &b : blend) b = (BYTE)rng();
  for (int iter = 0; iter < 1500; ++iter) {
    const DWORD w = 1 + rng() % 200, h = 1 + rng() % 20;  // runs of every length up to 127
    const int W = (int)w + (int)(rng() % 40), H = 1 + (int)(rng() % 30);
    const TestCel c = RandomCel(rng, w, h, rng() % 2, 0, 0);
    const CELCONTEXT ctx = Context(c);
    const int mask = rng() % 8;
    const BYTE *r = mask & 1 ? remap.data() : nullptr, *b = mask & 2 ? blend.data() : nullptr,
               *p = mask & 4 ? pre.data() : nullptr;
    int L = 0, R = 0;
    if (rng() % 2) L = rng() % W, R = L + 1 + rng() % (W - L);
    const int nX = L || R ? (int)(rng() % (W + 2 * w)) - (int)w : (int)(rng() % (W - w + 1));
    const int nY = (int)(rng() % (H + 2 * h)) - (int)h;
    const int nShadowX = L || R ? nX : (int)(rng() % (W - w + 1));
    const BYTE bColor = (BYTE)rng();
    Surface sPortable(W, H, W, rng), sLevel = sPortable;
    for (int k = 0; k < 2; ++k) {
      Surface &s = k == 0 ? sPortable : sLevel;
      const KOCPUFORCE tLevel(k == 0 ? KOCPU_PORTABLE : GetParam());
      CelDraw(&ctx, nX, nY, L, R, s.base(), H, W, r, b, p);
      CelDrawShadow(&ctx, nShadowX, nY, L, R, s.base(), H, W, b, bColor);
    }
    ASSERT_EQ(sPortable.buf, sLevel.buf) << "iter " << iter << " w " << w << " tables " << mask << " win " << L
                                         << "," << R;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, CelDrawLevelTest, KoCpuAllLevels(), KoCpuLevelTestName);

// Placements worked out by hand from the drawing rules, on an 8 x 6 surface
// (stride 9) of 0xEE. The cel is 3 x 5: its line i (bottom first) holds
// 0x10 * (i + 1) + column + 1, except line 2's middle pixel, which is
// transparent. Expected rows list the surface top row first, "." for a byte
// left alone; the stride's ninth byte and the guards must stay as they were.
enum DRAWCALL { CALL_DRAW, CALL_DRAWEX, CALL_SHADOW };
struct Placement {
  const char *pszWhat;
  DRAWCALL eCall;
  bool bTopDown;
  int nOffX, nOffY, nX, nY, nClipLeft, nClipRight, nStart, nCount;
  bool bBlend;  // a blend table: remap s over d to d ^ s; shadows blend 0x77
  const char *pszRows[6];
};

const Placement kPlacements[] = {
    {"inside", CALL_DRAW, false, 0, 0, 2, 4, 0, 0, 0, 0, false,
     {". . 51 52 53 . . .", ". . 41 42 43 . . .", ". . 31 . 33 . . .", ". . 21 22 23 . . .", ". . 11 12 13 . . .",
      ". . . . . . . ."}},
    {"offsets add to the position", CALL_DRAW, false, 3, -2, -1, 6, 0, 0, 0, 0, false,
     {". . 51 52 53 . . .", ". . 41 42 43 . . .", ". . 31 . 33 . . .", ". . 21 22 23 . . .", ". . 11 12 13 . . .",
      ". . . . . . . ."}},
    {"bottom row 0: only the lowest line", CALL_DRAW, false, 0, 0, 5, 0, 0, 0, 0, 0, false,
     {". . . . . 11 12 13", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"band of the lowest line at row 0", CALL_DRAWEX, false, 0, 0, 5, 0, 0, 0, 0, 1, false,
     {". . . . . 11 12 13", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"top edge", CALL_DRAW, false, 0, 0, 0, 1, 0, 0, 0, 0, false,
     {"21 22 23 . . . . .", "11 12 13 . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"bottom edge: two lines passed over", CALL_DRAW, false, 0, 0, 1, 7, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". 51 52 53 . . . .", ". 41 42 43 . . . .",
      ". 31 . 33 . . . ."}},
    {"left edge without a window: not drawn", CALL_DRAW, false, 0, 0, -1, 4, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"left edge with the surface as window", CALL_DRAW, false, 0, 0, -1, 4, 0, 8, 0, 0, false,
     {"52 53 . . . . . .", "42 43 . . . . . .", ". 33 . . . . . .", "22 23 . . . . . .", "12 13 . . . . . .",
      ". . . . . . . ."}},
    {"right edge with the surface as window", CALL_DRAW, false, 0, 0, 6, 5, 0, 8, 0, 0, false,
     {". . . . . . . .", ". . . . . . 51 52", ". . . . . . 41 42", ". . . . . . 31 .", ". . . . . . 21 22",
      ". . . . . . 11 12"}},
    {"top-left corner", CALL_DRAW, false, 0, 0, -2, 2, 0, 8, 0, 0, false,
     {"33 . . . . . . .", "23 . . . . . . .", "13 . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"bottom-right corner", CALL_DRAW, false, 0, 0, 7, 8, 0, 8, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . 51",
      ". . . . . . . 41"}},
    {"window of one column", CALL_DRAW, false, 0, 0, 2, 4, 3, 4, 0, 0, false,
     {". . . 52 . . . .", ". . . 42 . . . .", ". . . . . . . .", ". . . 22 . . . .", ". . . 12 . . . .",
      ". . . . . . . ."}},
    {"window cutting both sides of the cel", CALL_DRAW, false, 0, 0, 1, 4, 2, 3, 0, 0, false,
     {". . 52 . . . . .", ". . 42 . . . . .", ". . . . . . . .", ". . 22 . . . . .", ". . 12 . . . . .",
      ". . . . . . . ."}},
    {"right edge on the window's end", CALL_DRAW, false, 0, 0, 2, 4, 1, 5, 0, 0, false,
     {". . 51 52 53 . . .", ". . 41 42 43 . . .", ". . 31 . 33 . . .", ". . 21 22 23 . . .", ". . 11 12 13 . . .",
      ". . . . . . . ."}},
    {"blend through the window", CALL_DRAW, false, 0, 0, 2, 4, 3, 8, 0, 0, true,
     {". . . BC BD . . .", ". . . AC AD . . .", ". . . . DD . . .", ". . . CC CD . . .", ". . . FC FD . . .",
      ". . . . . . . ."}},
    {"band in the middle", CALL_DRAWEX, false, 0, 0, 2, 4, 0, 0, 1, 2, false,
     {". . . . . . . .", ". . . . . . . .", ". . 31 . 33 . . .", ". . 21 22 23 . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"band reaching below the surface", CALL_DRAWEX, false, 0, 0, 2, 7, 0, 0, 0, 5, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . 51 52 53 . . .", ". . 41 42 43 . . .",
      ". . 31 . 33 . . ."}},
    {"band reaching above the surface", CALL_DRAWEX, false, 0, 0, 2, 3, 0, 0, 2, 3, false,
     {". . 41 42 43 . . .", ". . 31 . 33 . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"band wholly above the surface", CALL_DRAWEX, false, 0, 0, 2, 2, 0, 0, 3, 2, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"band with a window", CALL_DRAWEX, false, 0, 0, 4, 4, 0, 5, 3, 2, false,
     {". . . . 51 . . .", ". . . . 41 . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"top-down: drawn down from the bottom row", CALL_DRAW, true, 0, 0, 2, 0, 0, 0, 0, 0, false,
     {". . 51 52 53 . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"top-down: rows that fit below", CALL_DRAW, true, 0, 0, 2, 3, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . 51 52 53 . . .", ". . 41 42 43 . . .",
      ". . 31 . 33 . . ."}},
    {"top-down: bottom row on the last one", CALL_DRAW, true, 0, 0, 2, 5, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . 51 52 53 . . ."}},
    {"top-down: below the surface", CALL_DRAW, true, 0, 0, 2, 7, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . 31 . 33 . . ."}},
    {"top-down: band with a window", CALL_DRAWEX, true, 0, 0, 1, 2, 2, 8, 1, 2, false,
     {". . . . . . . .", ". . 42 43 . . . .", ". . . 33 . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"shadow: lines 0 and 2, the second up and left", CALL_SHADOW, false, 0, 0, 3, 5, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . 77 . 77 . . .",
      ". . . 77 77 77 . ."}},
    {"shadow: half the y offset moves both ways", CALL_SHADOW, false, 1, 4, 2, 1, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . 77 . 77 .", ". . . . . 77 77 77", ". . . . . . . .",
      ". . . . . . . ."}},
    {"shadow: a negative y offset halves toward zero", CALL_SHADOW, false, 0, -3, 4, 6, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . 77 . 77 . . .",
      ". . . 77 77 77 . ."}},
    {"shadow: below the surface, one line passed over", CALL_SHADOW, false, 0, 0, 3, 6, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . 77 . 77 . . ."}},
    {"shadow: top edge", CALL_SHADOW, false, 0, 0, 3, 0, 0, 0, 0, 0, false,
     {". . . 77 77 77 . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .",
      ". . . . . . . ."}},
    {"shadow: window", CALL_SHADOW, false, 0, 0, 3, 5, 4, 8, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . 77 . . .",
      ". . . . 77 77 . ."}},
    {"shadow: left edge without a window, cut at column 0", CALL_SHADOW, false, 0, 0, 0, 5, 0, 0, 0, 0, false,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". 77 . . . . . .",
      "77 77 77 . . . . ."}},
    {"shadow: blended", CALL_SHADOW, false, 0, 0, 3, 5, 0, 0, 0, 0, true,
     {". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . . . . . . .", ". . 99 . 99 . . .",
      ". . . 99 99 99 . ."}},
};

TEST_F(CelDrawTest, PlacementsWorkedOutByHand) {
  constexpr int W = 8, H = 6, S = 9;
  Bytes image(15);
  for (int row = 0; row < 5; ++row)  // image row 0 is the top, line 4
    for (int col = 0; col < 3; ++col) image[row * 3 + col] = (BYTE)(0x10 * (5 - row) + col + 1);
  image[2 * 3 + 1] = 0;  // line 2, middle
  Bytes blend(65536);
  for (int i = 0; i < 65536; ++i) blend[i] = (BYTE)((i >> 8) ^ (i & 0xFF));
  for (const Placement &k : kPlacements) {
    const TestCel c = MakeCel(image, 3, 5, k.bTopDown ? 1 : 0, k.nOffX, k.nOffY);
    const CELCONTEXT ctx = Context(c);
    Surface want(W, H, S);
    for (int r = 0; r < H; ++r) {
      std::istringstream in(k.pszRows[r]);
      std::string tok;
      for (int col = 0; col < S; ++col) {
        if (col < W) in >> tok;
        want.at(r, col) = col < W && tok != "." ? (BYTE)std::stoi(tok, nullptr, 16) : 0xEE;
      }
    }
    const BYTE *pbBlend = k.bBlend ? blend.data() : nullptr;
    // Draw mode 1, then draw mode 0 at each processor level this one has.
    for (int way = 0; way <= 1 + KoCpuDetectedLevel(); ++way) {
      if (way <= 1) KoCMPToggleCelDrawMode();
      const KOCPUFORCE tLevel(way == 0 ? KOCPU_NUMLEVELS : way - 1);
      Surface got(W, H, S);
      std::fill(got.base(), got.base() + H * S, 0xEE);
      if (k.eCall == CALL_DRAW)
        CelDraw(&ctx, k.nX, k.nY, k.nClipLeft, k.nClipRight, got.base(), H, S, nullptr, pbBlend, nullptr);
      if (k.eCall == CALL_DRAWEX)
        CelDrawEx(&ctx, k.nX, k.nY, k.nClipLeft, k.nClipRight, got.base(), H, S, nullptr, pbBlend, k.nStart,
                  k.nCount, nullptr);
      if (k.eCall == CALL_SHADOW)
        CelDrawShadow(&ctx, k.nX, k.nY, k.nClipLeft, k.nClipRight, got.base(), H, S, pbBlend, 0x77);
      EXPECT_EQ(got.buf, want.buf) << k.pszWhat << ", "
                                   << (way == 0 ? std::string("draw mode 1") : KoCpuLevelName(way - 1));
    }
  }
  EXPECT_EQ(DrawMode(), 0u);
}

// The shadow leans left past column 0 near the surface's left edge: those
// pixels are cut instead of landing in the row above or before the surface.
TEST_F(CelDrawTest, ShadowStaysInsideAtTheLeftEdge) {
  std::mt19937 rng(9);
  const TestCel c = MakeCel(Bytes(6 * 20, 9), 6, 20);
  const CELCONTEXT ctx = Context(c);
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

// A shadow's line index holds where control lines 0, 2, 4, ... start. Here
// the bottom line [7 0 0] is 01 07 80, the next [0 0 0] is 80, the third
// [1 2 3] is 03 01 02 03 80: lines 0 and 2 start at bytes 0 and 4.
TEST(CelShadowIndex, HoldsTheStartOfEveryOtherLine) {
  const TestCel c = MakeCel({9, 9, 9, 0, 5, 0, 1, 2, 3, 0, 0, 0, 7, 0, 0}, 3, 5);
  ASSERT_EQ(CelShadowIndexCount(c.cel()), 2u);
  DWORD adw[2] = {99, 99};
  CelShadowIndexBuild(c.cel(), adw);
  EXPECT_EQ(adw[0], 0u);
  EXPECT_EQ(adw[1], 4u);
}

// Drawn with its index, a shadow writes what CelDrawShadow writes: a seeded
// sweep of cels, places, windows and both tables, at each processor level.
TEST_F(CelDrawTest, ShadowWithItsIndexWritesTheSamePixels) {
  std::mt19937 rng(4242);
  Bytes blend(65536);
  for (BYTE &b : blend) b = (BYTE)rng();
  for (int iter = 0; iter < 2000; ++iter) {
    const DWORD w = 1 + rng() % 90, h = 1 + rng() % 60;
    const TestCel c = RandomCel(rng, w, h, rng() % 2, (int)(rng() % 21) - 10, (int)(rng() % 21) - 10);
    std::vector<DWORD> index(CelShadowIndexCount(c.cel()) + 1, 0xDEADBEEF);
    CelShadowIndexBuild(c.cel(), index.data());
    ASSERT_EQ(index.back(), 0xDEADBEEFu) << "the index is CelShadowIndexCount long";
    const int W = (int)w + 40 + (int)(rng() % 60), H = 1 + (int)(rng() % 70);
    const DWORD S = (DWORD)W + rng() % 9;
    int L = 0, R = 0;
    if (rng() % 2) L = (int)(rng() % W), R = L + 1 + (int)(rng() % (W - L));
    // Without a window the shadow's right edge stays inside (the caller's part).
    const int nX = L || R ? (int)(rng() % (W + 2 * w)) - (int)w : (int)(rng() % (W - w - 20)) + 10 - c.offX - c.offY / 2;
    const int nY = (int)(rng() % (H + h + 20)) - 10;
    const BYTE *pbBlend = rng() % 2 ? blend.data() : nullptr;
    const BYTE color = (BYTE)rng();
    const CELCONTEXT ctx = Context(c);
    const Surface before(W, H, S, rng);
    for (int nLevel = 0; nLevel <= KoCpuDetectedLevel(); ++nLevel) {
      const KOCPUFORCE tLevel(nLevel);
      Surface want = before, got = before;
      CelDrawShadow(&ctx, nX, nY, L, R, want.base(), H, S, pbBlend, color);
      CelDrawShadowWithIndex(&ctx, index.data(), nX, nY, L, R, got.base(), H, S, pbBlend, color);
      ASSERT_EQ(got.buf, want.buf) << "iter " << iter << " level " << KoCpuLevelName(nLevel);
    }
  }
}

// A shadow map is the blend table's column of the shadow colour: with the
// table t[256*d+s] = d ^ s, map[d] = d ^ c.
TEST(CelShadowMap, IsTheColumnOfTheShadowColour) {
  Bytes blend(65536);
  for (size_t i = 0; i < blend.size(); ++i) blend[i] = (BYTE)((i >> 8) ^ (i & 0xFF));
  BYTE map[256];
  CelShadowMapBuild(blend.data(), 0x1A5, map);  // the low byte is the colour
  for (int d = 0; d < 256; ++d) ASSERT_EQ(map[d], (BYTE)(d ^ 0xA5)) << "d " << d;
}

// Drawn through its map, a blended shadow writes what CelDrawShadow writes
// with the table, with and without the line index, at each processor level.
TEST_F(CelDrawTest, ShadowThroughItsMapWritesTheSamePixels) {
  std::mt19937 rng(4343);
  Bytes blend(65536);
  for (BYTE &b : blend) b = (BYTE)rng();
  for (int iter = 0; iter < 2000; ++iter) {
    const DWORD w = 1 + rng() % 90, h = 1 + rng() % 60;
    const TestCel c = RandomCel(rng, w, h, rng() % 2, (int)(rng() % 21) - 10, (int)(rng() % 21) - 10);
    std::vector<DWORD> index(CelShadowIndexCount(c.cel()) + 1);
    CelShadowIndexBuild(c.cel(), index.data());
    const int W = (int)w + 40 + (int)(rng() % 60), H = 1 + (int)(rng() % 70);
    const DWORD S = (DWORD)W + rng() % 9;
    int L = 0, R = 0;
    if (rng() % 2) L = (int)(rng() % W), R = L + 1 + (int)(rng() % (W - L));
    const int nX = L || R ? (int)(rng() % (W + 2 * w)) - (int)w : (int)(rng() % (W - w - 20)) + 10 - c.offX - c.offY / 2;
    const int nY = (int)(rng() % (H + h + 20)) - 10;
    const BYTE color = (BYTE)rng();
    BYTE map[256];
    CelShadowMapBuild(blend.data(), color, map);
    const CELCONTEXT ctx = Context(c);
    const Surface before(W, H, S, rng);
    for (int nLevel = 0; nLevel <= KoCpuDetectedLevel(); ++nLevel) {
      const KOCPUFORCE tLevel(nLevel);
      Surface want = before, got = before, indexed = before;
      CelDrawShadow(&ctx, nX, nY, L, R, want.base(), H, S, blend.data(), color);
      CelDrawShadowMapped(&ctx, nX, nY, L, R, got.base(), H, S, map);
      CelDrawShadowWithIndex(&ctx, index.data(), nX, nY, L, R, indexed.base(), H, S, map, 0, true);
      ASSERT_EQ(got.buf, want.buf) << "iter " << iter << " level " << KoCpuLevelName(nLevel);
      ASSERT_EQ(indexed.buf, want.buf) << "iter " << iter << " level " << KoCpuLevelName(nLevel) << " indexed";
    }
  }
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
  TestCel c = RandomCel(rng, 4, 4, 0, 0, 0);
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
  EXPECT_EXIT(CelDrawShadowMapped(&ctx, 0, 3, 0, 0, surface, 8, 8, nullptr), exits, "pbShadowMap");
  EXPECT_EXIT(CelShadowMapBuild(nullptr, 1, surface), exits, "pbBlendTable");
  pFile->format = 1;
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0), exits, "sgpfnDecodeFunc\\[eFormat\\]");
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0, 1, 0), exits,
              "sgpfnDecodeFunc\\[pCelFile->format\\]");
  pFile->format = 0;
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, surface, 8, 3, 0, 0, 0), exits, "dwStride >= pCel->dwWidth");
  EXPECT_EXIT(CelDrawShadow(&ctx, 0, 7, 0, 0, surface, 8, 3, 0, 1), exits, "dwStride >= pCel->dwWidth");
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 7, 0, 0, surface, 8, 8, 0, 0, 2, 3, 0), exits,
              "nLinesToSkip \\+ nLinesToDraw <= \\(int\\)pCel->dwHeight");
  // A negative start line or count: (-2, 5) would read past the record,
  // (-1, 2) would draw the band one row low.
  const struct {
    int32_t nStart, nCount;
    const char *pszText;
  } atBands[] = {{-2, 5, "nStartLine >= 0"}, {-1, 2, "nStartLine >= 0"}, {0, -1, "nLineCount >= 0"}};
  for (const auto &b : atBands)
    EXPECT_EXIT(CelDrawEx(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, b.nStart, b.nCount, 0), exits, b.pszText)
        << b.nStart << ", " << b.nCount;
  ctx.hCel = nullptr;
  EXPECT_EXIT(CelDraw(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0), exits, "pCel");
  EXPECT_EXIT(CelDrawEx(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 0, 0, 1, 0), exits, "pCel");
  EXPECT_EXIT(CelDrawShadow(&ctx, 0, 3, 0, 0, surface, 8, 8, 0, 1), exits, "pCel");

  BYTE raw[64];
  pFile->dwVersion = 5;
  EXPECT_EXIT(CelGetRawData(pFile, 0, 0, raw), exits, "pCelFile->dwVersion == CELFILE_VERSION");
  pFile->dwVersion = CELFILE_VERSION;
  EXPECT_EXIT(CelGetRawData(pFile, 0, 0, raw), exits, "pCelFile->dwFlags & CELFILE_24BIT");
}

}  // namespace
