// Lens effect against a reference written from the lens rules, for two
// strides in one process (the tables follow the stride of each call).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kocmp.h"

namespace {

int ISqrt(int q) {
  int r = 0;
  while ((r + 1) * (r + 1) <= q) ++r;
  return r;
}

bool Inside(int r, int c) { return (c - 40) * (c - 40) + (r - 40) * (r - 40) < 1600; }

// Source (row, column) of an inside pixel.
void Source(int r, int c, int *sr, int *sc) {
  int dx = c - 40, dy = r - 40;
  const int q = dx * dx + dy * dy, d = ISqrt(q);
  int t = ISqrt(q * q / 1600);
  if (t < d / 2) t = d / 2;
  if (d) dx = dx * t / d, dy = dy * t / d;
  *sc = std::min(std::max(dx + 40, 0), 79);
  *sr = std::min(std::max(dy + 40, 0), 79);
}

// The effect in its order: rows 0..39 then 79..40; left half rightward, right
// half leftward, each over the row's inside span.
void RefLens(std::vector<BYTE> &buf, size_t origin, size_t stride) {
  auto row = [&](int r) {
    int start = -1, end = -1;
    for (int c = 0; c < 80; ++c)
      if (Inside(r, c)) {
        if (start < 0) start = c;
        end = c + 1;
      }
    if (start < 0) return;
    auto put = [&](int c) {
      int sr, sc;
      Source(r, c, &sr, &sc);
      buf[origin + r * stride + c] = buf[origin + sr * stride + sc];
    };
    for (int c = start; c < std::min(end, 41); ++c) put(c);
    for (int c = end - 1; c > std::max(40, start); --c) put(c);
  };
  for (int r = 0; r < 40; ++r) row(r);
  for (int r = 79; r >= 40; --r) row(r);
}

TEST(Lens, TwoStridesInOneProcess) {
  std::mt19937 rng(42);
  for (size_t stride : {100u, 257u, 100u, 80u}) {
    const size_t rows = 90, origin = 3 * stride + 7 * (stride > 80);
    std::vector<BYTE> buf(rows * stride + 16);
    for (BYTE &b : buf) b = (BYTE)rng();
    const std::vector<BYTE> orig = buf;
    std::vector<BYTE> ref = buf;
    RefLens(ref, origin, stride);
    CmpDoLensEffect(buf.data() + origin, (DWORD)stride);
    ASSERT_EQ(buf, ref) << stride;

    auto at = [&](const std::vector<BYTE> &v, int r, int c) { return v[origin + r * stride + c]; };
    EXPECT_EQ(at(buf, 40, 40), at(orig, 40, 40));  // the centre keeps its value
    EXPECT_EQ(at(buf, 40, 50), at(orig, 40, 45));  // d = 10 takes column 45
    for (int c = 0; c < 80; ++c) EXPECT_EQ(at(buf, 0, c), at(orig, 0, c));  // row 0 untouched
    for (int c = 0; c < 80; ++c) EXPECT_EQ(Inside(1, c), c >= 32 && c <= 48);  // row 1: span 32..49
    // Nothing outside the circle changes, inside or outside the square.
    for (size_t i = 0; i < buf.size(); ++i) {
      const ptrdiff_t off = (ptrdiff_t)i - (ptrdiff_t)origin;
      const ptrdiff_t r = off >= 0 ? off / (ptrdiff_t)stride : -1, c = off >= 0 ? off % (ptrdiff_t)stride : -1;
      const bool inCircle = r >= 0 && r < 80 && c < 80 && Inside((int)r, (int)c);
      if (!inCircle) {
        ASSERT_EQ(buf[i], orig[i]) << stride << " " << r << " " << c;
      }
    }
  }
}

}  // namespace
