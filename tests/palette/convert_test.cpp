// The conversion palette: palette files, the quantizer and its switches, the
// image conversion against a plain search written from the quantizer's rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/Capture.h"
#include "common/TempDir.h"
#include "kocmp.h"

namespace {

std::vector<std::string> &DebugTexts() { return capture::Texts(VEL_CHANNEL_DEBUG); }

struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<BYTE> &bytes) {
    int fd = -1;
    path = TestMakeTempFile("palette_convert_", &fd);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

// Raw files: blue, green, red per entry.
std::vector<BYTE> RawFile(const std::vector<std::array<BYTE, 3>> &rgb) {
  std::vector<BYTE> v(768, 255);
  for (size_t i = 0; i < rgb.size(); ++i) {
    v[3 * i] = rgb[i][2];
    v[3 * i + 1] = rgb[i][1];
    v[3 * i + 2] = rgb[i][0];
  }
  return v;
}

// PCX files: a 128-byte header, some image bytes, 0x0C and 256 x (red, green, blue).
std::vector<BYTE> PcxFile(const std::vector<std::array<BYTE, 3>> &rgb, BYTE bBitsPerPixel = 8, BYTE bMarker = 0x0C,
                          size_t nImageBytes = 300) {
  std::vector<BYTE> v(128 + nImageBytes, 0x55);
  v[0] = 0x0A;
  v[1] = 5;
  v[2] = 1;
  v[3] = bBitsPerPixel;
  v.push_back(bMarker);
  for (size_t i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) v.push_back(i < rgb.size() ? rgb[i][c] : 255);
  return v;
}

void AllowAll() {
  BYTE abMask[256];
  std::memset(abMask, 1, sizeof abMask);
  PaletteSetMask(abMask);
}

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    capture::Start();
    ASSERT_TRUE(PaletteInit("", 1, 255));
    PaletteTestBackground(FALSE);
    PaletteFixBlack(FALSE);
    AllowAll();
  }
  void TearDown() override { capture::Stop(); }
};

TEST_F(Convert, GreyRamp) {
  EXPECT_EQ(Palette24BitTo8BitPixel(200, 200, 200), 200);
  EXPECT_EQ(Palette24BitTo8BitPixel(0, 0, 0), 1);  // entry 0 is never a match
  EXPECT_EQ(Palette24BitTo8BitPixel(255, 0, 255), 170);  // 2 (255 - g)^2 + g^2 is least at 170
  ASSERT_TRUE(PaletteInit("", 0, 100));
  EXPECT_EQ(Palette24BitTo8BitPixel(200, 200, 200), 100);  // the range ends at 100
}

TEST_F(Convert, BackgroundTest) {
  PaletteSetTransparency(0x00FF00FF);  // blue 255, green 0, red 255
  PaletteTestBackground(TRUE);
  EXPECT_EQ(Palette24BitTo8BitPixel(255, 0, 255), 0);
  EXPECT_EQ(Palette24BitTo8BitPixel(255, 0, 254), 170);
  PaletteTestBackground(FALSE);
  EXPECT_EQ(Palette24BitTo8BitPixel(255, 0, 255), 170);
  // PaletteInit makes black transparent again and keeps the test flag.
  PaletteTestBackground(TRUE);
  ASSERT_TRUE(PaletteInit("", 1, 255));
  EXPECT_EQ(Palette24BitTo8BitPixel(255, 0, 255), 170);
  EXPECT_EQ(Palette24BitTo8BitPixel(0, 0, 0), 0);
  BYTE abSrc[6] = {0, 0, 0, 9, 9, 9}, abDst[2] = {77, 77};
  Palette24BitTo8BitImage(abSrc, abDst, 2, nullptr);
  EXPECT_EQ(abDst[0], 0);
  EXPECT_EQ(abDst[1], 9);
}

TEST_F(Convert, Masks) {
  BYTE abMask[256] = {};
  abMask[7] = 1;
  PaletteSetMask(abMask);
  for (int v : {0, 7, 100, 255}) EXPECT_EQ(Palette24BitTo8BitPixel(v, v, v), 7);
  std::memset(abMask, 0, sizeof abMask);
  PaletteSetMask(abMask);
  EXPECT_EQ(Palette24BitTo8BitPixel(7, 7, 7), 0);
  EXPECT_EQ(Palette24BitTo8BitPixel(200, 10, 30), 0);
  // The mask outlives PaletteInit.
  ASSERT_TRUE(PaletteInit("", 1, 255));
  EXPECT_EQ(Palette24BitTo8BitPixel(7, 7, 7), 0);
  for (int i = 0; i < 256; i += 2) abMask[i] = 1;
  PaletteSetMask(abMask);
  EXPECT_EQ(Palette24BitTo8BitPixel(7, 7, 7), 6);  // 6 and 8 tie: the lower wins
  EXPECT_EQ(Palette24BitTo8BitPixel(9, 9, 9), 8);
}

BYTE gArgs[3];
BYTE RecordingQuantizer(BYTE b0, BYTE b1, BYTE b2) {
  gArgs[0] = b0;
  gArgs[1] = b1;
  gArgs[2] = b2;
  return 42;
}

TEST_F(Convert, FixBlack) {
  const struct {
    BYTE in[3];
    BOOL bFix;
    BYTE expect[3];
  } cases[] = {
      {{10, 10, 10}, TRUE, {4, 0, 0}},    {{0, 0, 0}, TRUE, {4, 0, 0}},      {{11, 10, 10}, TRUE, {11, 10, 10}},
      {{10, 10, 11}, TRUE, {10, 10, 11}}, {{10, 10, 10}, FALSE, {10, 10, 10}},
  };
  for (const auto &c : cases) {
    PaletteFixBlack(c.bFix);
    BYTE bOut = 0;
    Palette24BitTo8BitImage(c.in, &bOut, 1, RecordingQuantizer);
    EXPECT_EQ(bOut, 42);
    EXPECT_EQ(std::vector<BYTE>(gArgs, gArgs + 3), std::vector<BYTE>(c.expect, c.expect + 3))
        << (int)c.in[0] << "," << (int)c.in[1] << "," << (int)c.in[2] << " fix " << c.bFix;
  }
  // With the built-in quantizer on the grey ramp: (4, 0, 0) is nearest grey 1.
  PaletteFixBlack(TRUE);
  BYTE abSrc[3] = {10, 10, 10}, bOut = 0;
  EXPECT_EQ(Palette24BitTo8BitImage(abSrc, &bOut, 1, nullptr), 0);
  EXPECT_EQ(bOut, 1);
  EXPECT_EQ(Palette24BitTo8BitPixel(10, 10, 10), 10);  // the quantizer itself does not lift
}

TEST_F(Convert, RawFileByteOrder) {
  // Entry 1 stored as bytes 1, 2, 3: blue 1, green 2, red 3; entry 2 the reverse.
  std::vector<BYTE> raw(768, 255);
  raw[3] = 1, raw[4] = 2, raw[5] = 3;
  raw[6] = 3, raw[7] = 2, raw[8] = 1;
  TempFile f(raw);
  ASSERT_TRUE(PaletteInit(f.path.c_str(), 0, 255));
  EXPECT_EQ(Palette24BitTo8BitPixel(1, 2, 3), 1);
  EXPECT_EQ(Palette24BitTo8BitPixel(3, 2, 1), 2);
  EXPECT_EQ(Palette24BitTo8BitPixel(250, 250, 250), 3);  // the first of the white entries
  EXPECT_TRUE(DebugTexts().empty());
}

TEST_F(Convert, PcxFileByteOrder) {
  // Palette block 0x0C, then entry 0 red, green, blue; entry 1 is (1, 2, 3).
  TempFile f(PcxFile({{9, 9, 9}, {1, 2, 3}, {3, 2, 1}}));
  ASSERT_TRUE(PaletteInit(f.path.c_str(), 0, 255));
  EXPECT_EQ(Palette24BitTo8BitPixel(3, 2, 1), 1);  // blue 3, green 2, red 1
  EXPECT_EQ(Palette24BitTo8BitPixel(1, 2, 3), 2);
  EXPECT_TRUE(DebugTexts().empty());
  // The 768 bytes of a PCX file of exactly 768 bytes would be read as raw; a
  // PCX file with no image bytes (897 bytes) is still a PCX file.
  TempFile g(PcxFile({{9, 9, 9}, {1, 2, 3}}, 8, 0x0C, 0));
  ASSERT_TRUE(PaletteInit(g.path.c_str(), 0, 255));
  EXPECT_EQ(Palette24BitTo8BitPixel(3, 2, 1), 1);
}

TEST_F(Convert, RefusedFiles) {
  BYTE abSrc[3] = {200, 200, 200}, bOut;
  const std::vector<BYTE> valid = PcxFile({});
  const std::vector<BYTE> shortHeader(valid.begin(), valid.begin() + 100);
  std::vector<BYTE> badVersion = PcxFile({});
  badVersion[1] = 3;
  std::vector<BYTE> badMaker = PcxFile({});
  badMaker[0] = 0x0B;
  const std::vector<BYTE> headerOnly(valid.begin(), valid.begin() + 200);  // shorter than 769 bytes
  // The log line's reason, after "PaletteInit: \"PATH\" refused: " (PcxFile({}) is 128 + 300 + 769 = 1197 bytes).
  const char *pszNotPcx = " bytes, neither a raw palette (768 bytes) nor a ";
  const struct {
    const char *name;
    std::vector<BYTE> bytes;
    const char *text;
    std::string reason;
  } cases[] = {
      {"byte 3 is 4", PcxFile({}, 4), "File is not a valid 256-color PCX file.",
       std::string("1197") + pszNotPcx + "256-colour PCX file (bytes 0, 1, 3 are 0x0A 0x05 0x04, not 0x0A 0x05 0x08)"},
      {"version 3", badVersion, "File is not a valid 256-color PCX file.",
       std::string("1197") + pszNotPcx + "256-colour PCX file (bytes 0, 1, 3 are 0x0A 0x03 0x08, not 0x0A 0x05 0x08)"},
      {"manufacturer", badMaker, "File is not a valid 256-color PCX file.",
       std::string("1197") + pszNotPcx + "256-colour PCX file (bytes 0, 1, 3 are 0x0B 0x05 0x08, not 0x0A 0x05 0x08)"},
      {"short header", shortHeader, "File is not a valid 256-color PCX file.",
       std::string("100") + pszNotPcx + "PCX file (shorter than its 128-byte header)"},
      {"empty", {}, "File is not a valid 256-color PCX file.",
       std::string("0") + pszNotPcx + "PCX file (shorter than its 128-byte header)"},
      {"no marker", PcxFile({}, 8, 0x0D), "Unable to extract palette from",
       "a PCX file of 1197 bytes whose palette block (its last 769 bytes) does not start with 0x0C (it starts with "
       "0x0D)"},
      {"shorter than the palette block", headerOnly, "Unable to extract palette from",
       "a PCX file of 200 bytes, shorter than its 769-byte palette block"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PaletteInit("", 1, 255));
    DebugTexts().clear();
    TempFile f(c.bytes);
    EXPECT_FALSE(PaletteInit(f.path.c_str(), 1, 255));
    ASSERT_EQ(DebugTexts().size(), 1u);
    EXPECT_EQ(DebugTexts()[0], c.text);  // the host strips the closing line feed
    // The log says which file, its kind and size, and why.
    EXPECT_EQ(capture::Texts(VEL_CHANNEL_LOG), std::vector<std::string>{"PaletteInit: \"" + f.path + "\" refused: " +
                                                                         c.reason});
    capture::Texts(VEL_CHANNEL_LOG).clear();
    // The loaded flag is clear: the image conversion does nothing.
    bOut = 77;
    EXPECT_EQ(Palette24BitTo8BitImage(abSrc, &bOut, 1, nullptr), 0);
    EXPECT_EQ(bOut, 77);
  }
}

TEST_F(Convert, MissingFileKeepsLoadedFlag) {
  EXPECT_FALSE(PaletteInit("/nonexistent/dir/pal.pcx", 1, 255));
  ASSERT_EQ(DebugTexts().size(), 1u);
  EXPECT_EQ(DebugTexts()[0], "Unable to open /nonexistent/dir/pal.pcx");
  EXPECT_EQ(capture::Texts(VEL_CHANNEL_LOG),
            std::vector<std::string>{"PaletteInit: cannot open \"/nonexistent/dir/pal.pcx\" (No such file or directory)"});
  BYTE abSrc[3] = {200, 200, 200}, bOut = 0;
  Palette24BitTo8BitImage(abSrc, &bOut, 1, nullptr);
  EXPECT_EQ(bOut, 200);  // the grey ramp is still loaded
}

// ---- the quantizer against a plain search --------------------------------------

struct Plain {
  BYTE pal[256][3];  // red, green, blue
  int first = 1, last = 255;
  bool mask = false;
  BYTE maskBytes[256] = {};
  bool test = false;
  DWORD transparent = 0;
  BYTE Quantize(BYTE b, BYTE g, BYTE r) const {
    if (test && (DWORD)(b | g << 8 | r << 16) == (transparent & 0xFFFFFF)) return 0;
    int best = 0x7FFFFFFF, result = 0;
    for (int i = first; i <= last; ++i) {
      if (mask && !maskBytes[i]) continue;
      int d = (b - pal[i][2]) * (b - pal[i][2]) + (g - pal[i][1]) * (g - pal[i][1]) + (r - pal[i][0]) * (r - pal[i][0]);
      if (d < best) best = d, result = i;
    }
    return (BYTE)result;
  }
};

TEST_F(Convert, ImageMatchesPlainSearch) {
  std::mt19937 rng(31337);
  Plain plain;
  std::vector<std::array<BYTE, 3>> rgb(256);
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i][c] = (BYTE)rng();
    if (i % 17 == 0) rgb[i] = rgb[i / 2];  // duplicates
  }
  std::memcpy(plain.pal, rgb.data(), sizeof plain.pal);
  TempFile f(RawFile(rgb));

  const int nPixels = 20000;
  std::vector<BYTE> src(3 * nPixels);
  for (int i = 0; i < nPixels; ++i) {
    // Smooth runs (repeated colours) and noise.
    const int base = (i / 50) % 256;
    for (int c = 0; c < 3; ++c) src[3 * i + c] = (BYTE)(i % 3 == 0 ? rng() : base + c * 40 + rng() % 4);
  }
  src[0] = 30, src[1] = 20, src[2] = 10;  // the transparent colour below

  const struct {
    const char *name;
    int last;
    int maskEvery;  // 0: all allowed
    bool test;
  } cases[] = {{"all", 255, 0, false}, {"range 1 to 100", 100, 0, false}, {"every third", 255, 3, false},
               {"background test", 255, 0, true}, {"range 1 to 1", 1, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PaletteInit(f.path.c_str(), 0, c.last));
    plain.last = c.last;
    BYTE abMask[256];
    for (int i = 0; i < 256; ++i) abMask[i] = c.maskEvery == 0 || i % c.maskEvery == 0;
    PaletteSetMask(abMask);
    plain.mask = true;
    std::memcpy(plain.maskBytes, abMask, 256);
    PaletteTestBackground(c.test);
    PaletteSetTransparency(0x0A141E);  // blue 30, green 20, red 10
    plain.test = c.test;
    plain.transparent = 0x0A141E;

    std::vector<BYTE> dst(nPixels, 0xEE);
    EXPECT_EQ(Palette24BitTo8BitImage(src.data(), dst.data(), nPixels, nullptr), 0);
    int nDiff = 0;
    for (int i = 0; i < nPixels; ++i) {
      const BYTE want = plain.Quantize(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
      nDiff += dst[i] != want;
      nDiff += Palette24BitTo8BitPixel(src[3 * i], src[3 * i + 1], src[3 * i + 2]) != want;
    }
    EXPECT_EQ(nDiff, 0);
  }
  PaletteTestBackground(FALSE);
}

// ---- before any PaletteInit (a fresh process each) -------------------------------

// Run in a child process, where no PaletteInit has happened yet.
void CheckBeforeInit() {
  BYTE abSrc[3] = {200, 100, 50}, bOut = 77;
  Palette24BitTo8BitImage(abSrc, &bOut, 1, nullptr);
  const bool bOk = bOut == 77 && Palette24BitTo8BitPixel(200, 100, 50) == 0 && Palette24BitTo8BitPixel(0, 0, 0) == 0;
  std::exit(bOk ? 0 : 1);
}

TEST(ConvertFresh, BeforeInit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckBeforeInit(), ::testing::ExitedWithCode(0), "");
}

TEST(ConvertDeath, ArgumentChecks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PaletteInit(nullptr, 0, 255), ::testing::ExitedWithCode(255), "pszPalette != NULL");
  EXPECT_EXIT(PaletteInit("", 5, 4), ::testing::ExitedWithCode(255), "PaletteStartEntry <= PaletteEndEntry");
  EXPECT_EXIT(PaletteInit("", -1, 4), ::testing::ExitedWithCode(255), "PaletteStartEntry >= 0");
  EXPECT_EXIT(PaletteInit("", 0, 256), ::testing::ExitedWithCode(255), "PaletteEndEntry < NUMBER_PALETTE_ENTRIES");
}

}  // namespace
