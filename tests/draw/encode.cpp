// Run-length encoder, line skipper and run counters, against hand-computed
// bytes and a plain reader.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "draw/Count.h"
#include "draw/FastCmp.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes Encode(const Bytes &pixels, DWORD w, DWORD h, DWORD flags = 0) {
  BYTE *p = nullptr;
  DWORD n = 0;
  EncodeImage(pixels.data(), w, h, flags, &p, &n);
  Bytes out(p, p + n);
  KoFree(p, __FILE__, __LINE__, 0);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A plain reader: decodes control data to rows of w pixels, top row first.
// Returns false when the data breaks the canonical form.
bool Decode(const Bytes &code, DWORD w, DWORD h, DWORD flags, Bytes *pImage) {
  pImage->assign((size_t)w * h, 0);
  size_t i = 0;
  for (DWORD line = 0; line < h; ++line) {
    const DWORD row = (flags & 1) ? line : h - 1 - line;
    DWORD x = 0;
    BYTE prev = 0;  // previous code of the line, 0 at its start
    for (;;) {
      if (i >= code.size()) return false;
      const BYTE b = code[i++];
      const bool prevShortLiteral = prev != 0 && prev < 0x7F;
      const bool prevShortSkip = prev > 0x80 && prev < 0xFF;
      if (b == 0x80) {
        if (prev > 0x80) return false;  // a skip run before a line end
        break;
      }
      if (b == 0) return false;  // never written
      if (b < 0x80) {
        if (prevShortLiteral) return false;  // the literal before was not maximal
        for (int k = 0; k < b; ++k) {
          if (x >= w || i >= code.size() || code[i] == 0) return false;
          (*pImage)[(size_t)row * w + x++] = code[i++];
        }
      } else {
        if (prevShortSkip) return false;  // the skip before was not maximal
        x += b & 0x7F;
        if (x > w) return false;
      }
      prev = b;
    }
  }
  return i == code.size();
}

TEST(Encode, CanonicalExamples) {
  EXPECT_EQ(Encode({0}, 1, 1), (Bytes{0x80}));
  EXPECT_EQ(Encode({7}, 1, 1), (Bytes{0x01, 0x07, 0x80}));
  EXPECT_EQ(Encode(Bytes(300, 0), 300, 1), (Bytes{0x80}));

  Bytes row(301, 0);
  row[300] = 9;
  EXPECT_EQ(Encode(row, 301, 1), (Bytes{0xFF, 0xFF, 0xAE, 0x01, 0x09, 0x80}));

  Bytes op128(128);
  for (int i = 0; i < 128; ++i) op128[i] = (BYTE)(1 + i % 200);
  const Bytes op127(op128.begin(), op128.begin() + 127);
  EXPECT_EQ(Encode(op127, 127, 1), Cat({{0x7F}, op127, {0x80}}));
  EXPECT_EQ(Encode(op128, 128, 1),
            Cat({{0x7F}, Bytes(op128.begin(), op128.begin() + 127), {0x01, op128[127], 0x80}}));

  EXPECT_EQ(Encode({5, 6, 0, 0, 0}, 5, 1), (Bytes{0x02, 5, 6, 0x80}));
  EXPECT_EQ(Encode({0, 0, 4, 0, 3, 0}, 6, 1), (Bytes{0x82, 0x01, 4, 0x81, 0x01, 3, 0x80}));

  // Two rows: bottom row first when bit 0 is clear, top row first when set.
  EXPECT_EQ(Encode({1, 0, 2, 0}, 2, 2, 0), (Bytes{0x01, 2, 0x80, 0x01, 1, 0x80}));
  EXPECT_EQ(Encode({1, 0, 2, 0}, 2, 2, 1), (Bytes{0x01, 1, 0x80, 0x01, 2, 0x80}));
}

TEST(Encode, RandomImagesSurviveAndAreCanonical) {
  std::mt19937 rng(1234);
  for (int iter = 0; iter < 400; ++iter) {
    const DWORD w = 1 + rng() % 300, h = 1 + rng() % 12, flags = rng() % 2;
    const int density = rng() % 5;  // from mostly transparent to fully opaque
    Bytes img((size_t)w * h);
    for (BYTE &b : img) {
      const bool opaque = (int)(rng() % 4) < density;
      b = opaque ? (BYTE)(1 + rng() % 255) : 0;
    }
    // Long runs of each kind, to cross the 127 limit.
    if (iter % 3 == 0)
      for (size_t i = rng() % img.size(), n = rng() % 400; n-- && i < img.size(); ++i) img[i] = iter % 2 ? 0 : 77;
    const Bytes code = Encode(img, w, h, flags);
    Bytes back;
    ASSERT_TRUE(Decode(code, w, h, flags, &back)) << iter;
    ASSERT_EQ(back, img) << iter;

    // The strided form gives the same bytes, and never writes past its capacity.
    const size_t stride = w + rng() % 5;
    Bytes strided(stride * h, 0xEE);
    for (DWORD r = 0; r < h; ++r) std::copy_n(img.begin() + (size_t)r * w, w, strided.begin() + r * stride);
    Bytes out(code.size() + 16, 0xCC);
    ASSERT_EQ(EncodeImageInto(strided.data(), stride, w, h, flags, out.data(), code.size()), (int64_t)code.size());
    EXPECT_TRUE(std::equal(code.begin(), code.end(), out.begin()));
    const size_t short_by = 1 + rng() % code.size();
    std::fill(out.begin(), out.end(), 0xCC);
    EXPECT_EQ(EncodeImageInto(strided.data(), stride, w, h, flags, out.data(), code.size() - short_by), -1);
    for (size_t i = code.size() - short_by; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << iter;

    // Line skipper: the start of every line.
    size_t pos = 0;
    for (DWORD line = 0; line <= h; ++line) {
      EXPECT_EQ(SkipControlLines(code.data(), (int)line), code.data() + pos);
      if (line == h) break;
      for (;;) {
        const BYTE b = code[pos++];
        if (b == 0x80) break;
        if (b < 0x80) pos += b;
      }
    }
  }
}

TEST(Encode, SkipperReadsZeroAsEmptyLiteral) {
  const Bytes code = {0x00, 0x02, 1, 2, 0x85, 0x80, 0x80};
  EXPECT_EQ(SkipControlLines(code.data(), 0), code.data());
  EXPECT_EQ(SkipControlLines(code.data(), 1), code.data() + 6);
  EXPECT_EQ(SkipControlLines(code.data(), 2), code.data() + 7);
}

TEST(Count, FlagsAndLimits) {
  BOOL end = 2, same = 2;
  const Bytes a = {3, 3, 3, 3, 3};
  EXPECT_EQ(CountSame(a.data(), a.data() + 5, 127, &end, &same), 5);
  EXPECT_TRUE(end);
  EXPECT_FALSE(same);
  EXPECT_EQ(CountSame(a.data(), a.data() + 5, 3, &end, &same), 3);
  EXPECT_FALSE(end);
  EXPECT_TRUE(same);  // cut by nMax, the rest still the same
  const Bytes b = {3, 3, 4, 3};
  EXPECT_EQ(CountSame(b.data(), b.data() + 4, 127, &end, &same), 2);
  EXPECT_FALSE(end);
  EXPECT_FALSE(same);
  EXPECT_EQ(CountSame(b.data(), b.data() + 4, 1, &end, &same), 1);
  EXPECT_FALSE(same);  // 3, 4, 3 after the cut: not all the same

  EXPECT_EQ(CountEqual(0, b.data(), b.data() + 4, 127, &end, &same), 0);
  EXPECT_FALSE(end);
  EXPECT_FALSE(same);
  const Bytes z = {0, 0, 0, 9};
  EXPECT_EQ(CountEqual(0, z.data(), z.data() + 4, 127, &end, &same), 3);
  EXPECT_FALSE(end);
  EXPECT_FALSE(same);
  EXPECT_EQ(CountEqual(0, z.data(), z.data() + 3, 2, &end, &same), 2);
  EXPECT_FALSE(end);
  EXPECT_TRUE(same);

  const Bytes n = {5, 6, 7, 0, 0};
  EXPECT_EQ(CountNotEqual(n.data(), n.data() + 5, 0, 127, &end, &same), 3);
  EXPECT_FALSE(end);
  EXPECT_FALSE(same);  // bytes after the run are 0, not "not equal"
  EXPECT_EQ(CountNotEqual(n.data(), n.data() + 3, 0, 127, &end, &same), 3);
  EXPECT_TRUE(end);
  EXPECT_FALSE(same);
  EXPECT_EQ(CountNotEqual(n.data(), n.data() + 3, 0, 2, &end, &same), 2);
  EXPECT_FALSE(end);
  EXPECT_TRUE(same);
}

TEST(FormatOps, OnlyFormatZeroHasOps) {
  EXPECT_EQ(sgpfnTransformFunc[1], nullptr);
  EXPECT_EQ(sgpfnDecodeFunc[1], nullptr);
}

TEST(CountDeath, Preconditions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto exits = ::testing::ExitedWithCode(255);
  const BYTE one = 1;
  BOOL e, s;
  EXPECT_EXIT(CountSame(&one, &one, 127, &e, &s), exits, "pSrc < pEnd");
  EXPECT_EXIT(CountEqual(0, &one, &one, 127, &e, &s), exits, "pSrc < pEnd");
  EXPECT_EXIT(CountNotEqual(&one, &one, 0, 127, &e, &s), exits, "pSrc < pEnd");
}

}  // namespace
