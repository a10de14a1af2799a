// Lens effect against a reference written from the lens rules, for several
// strides in one process (the tables follow the stride of each call). More
// strides than the effect keeps tables for, so both of its paths run; a stride
// seen before comes back after the others.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "LensReference.h"

namespace {

using namespace lensref;

TEST(Lens, ManyStridesInOneProcess) {
  std::mt19937 rng(42);
  for (size_t stride : {100u, 257u, 100u, 80u, 81u, 96u, 128u, 300u, 640u, 1000u, 1920u, 4096u, 257u}) {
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
