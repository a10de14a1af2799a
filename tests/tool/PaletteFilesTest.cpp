// Palette files of every kind read and written back byte for byte, the order
// of raw files, entry 0 kept for transparency, and palettes made from art.
#include <array>
#include <climits>
#include <cmath>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

std::vector<uint8_t> sBytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class PaletteFilesTest : public ToolTestBase {
 protected:
  // 768 bytes of the fixture palette (entry i: red i, green 255 - i, blue 7 i) in red, green, blue order.
  std::vector<uint8_t> Rgb768() const {
    std::vector<uint8_t> ab;
    for (int i = 0; i < 256; i++) ab.insert(ab.end(), {abRgba[4 * i], abRgba[4 * i + 1], abRgba[4 * i + 2]});
    return ab;
  }
  // The 256-colour PCX file of the fixture palette as the tool writes it: a
  // 16 x 16 picture of indices 0 to 255, each byte of 0xC0 or more as 0xC1, byte.
  std::vector<uint8_t> Pcx() const {
    std::vector<uint8_t> ab(128, 0);
    ab[0] = 0x0A, ab[1] = 5, ab[2] = 1, ab[3] = 8;
    ab[8] = 15, ab[10] = 15, ab[12] = 72, ab[14] = 72, ab[65] = 1, ab[66] = 16, ab[68] = 1;
    for (int i = 0; i < 256; i++) {
      if (i >= 0xC0) ab.push_back(0xC1);
      ab.push_back((uint8_t)i);
    }
    ab.push_back(0x0C);
    std::vector<uint8_t> abRgb = Rgb768();
    ab.insert(ab.end(), abRgb.begin(), abRgb.end());
    return ab;
  }
  // info --json's "colors" array of a palette.
  std::string JsonColors(const std::string &sArgs) {
    ToolRun t = Tool("info --json " + sArgs);
    EXPECT_EQ(t.nStatus, 0) << t.sErr;
    size_t n = t.sOut.find("\"colors\":[");
    return n == std::string::npos ? "" : t.sOut.substr(n + 10, t.sOut.find("]]", n) - n - 9);
  }
};

// Text and short palettes: three colours, the rest black.
const char gszGpl[] = "GIMP Palette\nName: Test\nColumns: 4\n#\n  0   0   0\tclear\n255 128   1\tOrange\n 10  20  30\n";
const char gszJasc[] = "JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n255 128 1\r\n10 20 30\r\n";
const char gszThree[] = "[0,0,0],[255,128,1],[10,20,30],[0,0,0]";

TEST_F(PaletteFilesTest, EveryKindIsReadAndWrittenBackByteForByte) {
  // Three colours red, green, blue, zeros to 768 bytes, then 3 colours and no transparent index.
  std::vector<uint8_t> abAct772 = {0, 0, 0, 255, 128, 1, 10, 20, 30};
  abAct772.resize(768, 0);
  abAct772.insert(abAct772.end(), {0, 3, 0xFF, 0xFF});
  std::vector<uint8_t> abRaw = ReadBytes(Path("p.pal"));
  ASSERT_EQ(Tool("palette " + Path("p.pal") + " -o " + Path("record.dat")).nStatus, 0);
  struct Case {
    const char *pszName;
    std::vector<uint8_t> ab;
    std::string sArgs;  // how it is written back
    const char *pszStart;  // the start of info --json's colours
  } atCases[] = {
      {"a.gpl", sBytes(gszGpl), "--format gpl", gszThree},
      {"a.txt", sBytes(gszJasc), "--format jasc", gszThree},
      {"b.act", abAct772, "", gszThree},
      {"c.act", Rgb768(), "", "[0,255,0],[1,254,7],[2,253,14]"},
      {"d.pal", abRaw, "", "[0,255,0],[1,254,7],[2,253,14]"},
      {"e.pal", Rgb768(), "--rgb", "[0,255,0],[1,254,7],[2,253,14]"},
      {"f.pcx", Pcx(), "", "[0,255,0],[1,254,7],[2,253,14]"},
      {"record.dat", ReadBytes(Path("record.dat")), "", "[0,255,0],[1,254,7],[2,253,14]"},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszName);
    if (std::string(c.pszName) != "record.dat") WriteBytes(Path(c.pszName), c.ab);
    std::string sRgb = c.sArgs == "--rgb" ? " --rgb" : "";
    EXPECT_EQ(JsonColors(Path(c.pszName) + sRgb).rfind(c.pszStart, 0), 0u) << JsonColors(Path(c.pszName) + sRgb);
    std::string sOut = Path(std::string("out-") + c.pszName);
    ToolRun t = Tool("palette " + Path(c.pszName) + " -o " + sOut + " " + c.sArgs);
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_EQ(ReadBytes(sOut), c.ab);
  }
  // The fixture palette written as PCX is the hand-made file.
  ASSERT_EQ(Tool("palette " + Path("p.pal") + " -o " + Path("g.pcx")).nStatus, 0);
  EXPECT_EQ(ReadBytes(Path("g.pcx")), Pcx());
  // Raw with --rgb, written without: each colour's bytes turn round.
  ASSERT_EQ(Tool("palette " + Path("e.pal") + " --rgb -o " + Path("h.dat") + " --format raw").nStatus, 0);
  EXPECT_EQ(ReadBytes(Path("h.dat")), abRaw);
}

TEST_F(PaletteFilesTest, PngPaletteIsAPictureOfTheEntries) {
  // Read from an indexed PNG of the fixture palette, written as a PNG of its own.
  WriteIndexed("art.png", 2, 1, {3, 4});
  ToolRun t = Tool("palette " + Path("art.png") + " -o " + Path("p.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  PngImage o = ReadPng("p.png");
  ASSERT_EQ(o.nWidth, 16);
  ASSERT_EQ(o.nHeight, 16);
  ASSERT_TRUE(o.bIndexed);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(o.abPixels[(size_t)i], i);
    for (int c = 0; c < 3; c++) EXPECT_EQ(o.abPalette[4 * (size_t)i + (size_t)c], abRgba[4 * i + c]) << i;
  }
  // Read back and written again: the same bytes; as raw, the fixture's own file.
  ASSERT_EQ(Tool("palette " + Path("p.png") + " -o " + Path("q.png")).nStatus, 0);
  EXPECT_EQ(ReadBytes(Path("q.png")), ReadBytes(Path("p.png")));
  ASSERT_EQ(Tool("palette " + Path("p.png") + " -o " + Path("r.pal")).nStatus, 0);
  EXPECT_EQ(ReadBytes(Path("r.pal")), ReadBytes(Path("p.pal")));
  // Three colours: one row of 16, the rest index 0.
  WriteBytes(Path("three.gpl"), sBytes(gszGpl));
  ASSERT_EQ(Tool("palette " + Path("three.gpl") + " -o " + Path("three.png")).nStatus, 0);
  o = ReadPng("three.png");
  EXPECT_EQ(o.nWidth, 16);
  EXPECT_EQ(o.nHeight, 1);
  EXPECT_EQ(o.nPaletteEntries, 3);
  EXPECT_EQ(o.abPixels, std::vector<uint8_t>({0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PaletteFilesTest, RawFilesAreBlueGreenRedUnlessNamedActOrGivenRgb) {
  std::vector<uint8_t> ab(768, 0);
  ab[6] = 8, ab[7] = 6, ab[8] = 5;  // entry 2
  WriteBytes(Path("x.pal"), ab);
  WriteBytes(Path("x.act"), ab);
  ToolRun t = Tool("info " + Path("x.pal"));
  EXPECT_NE(t.sOut.find("palette (raw, blue-green-red)"), std::string::npos) << t.sOut;
  EXPECT_NE(t.sOut.find("entries as RRGGBB (red, green, blue)"), std::string::npos) << t.sOut;
  EXPECT_NE(t.sOut.find("    0: 000000 000000 050608 000000"), std::string::npos) << t.sOut;
  t = Tool("info --rgb " + Path("x.pal"));
  EXPECT_NE(t.sOut.find("palette (raw, red-green-blue)"), std::string::npos) << t.sOut;
  EXPECT_NE(t.sOut.find("    0: 000000 000000 080605 000000"), std::string::npos) << t.sOut;
  t = Tool("info " + Path("x.act"));
  EXPECT_NE(t.sOut.find("palette (act, red-green-blue)"), std::string::npos) << t.sOut;
  EXPECT_NE(t.sOut.find("    0: 000000 000000 080605 000000"), std::string::npos) << t.sOut;
  EXPECT_NE(Tool("palette --help").sOut.find("768 bytes, each colour blue, green, red"), std::string::npos);
  // A true-colour pixel of red 8, green 6, blue 5 is exact at entry 2 only when read as --rgb.
  WriteRgba("px.png", 1, 1, {8, 6, 5, 255});
  ASSERT_EQ(Tool("build " + Path("px.png") + " --rgb --palette " + Path("x.pal") + " -o " + Path("px.kc6")).nStatus, 0);
  ASSERT_EQ(Tool("render " + Path("px.kc6") + " --palette " + Path("x.act") + " --indexed -o " + Path("px-out.png")).nStatus, 0);
  EXPECT_EQ(ReadPng("px-out.png").abPixels, std::vector<uint8_t>({2}));
}

TEST_F(PaletteFilesTest, DamagedPaletteFilesSayWhatIsWrong) {
  std::vector<uint8_t> abPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, abHeader(13, 0);
  abHeader[3] = 1, abHeader[7] = 1, abHeader[8] = 8, abHeader[9] = 2;
  for (auto &c : {Chunk("IHDR", abHeader), Chunk("IDAT", {1, 2}), Chunk("IEND", {})}) abPng.insert(abPng.end(), c.begin(), c.end());
  std::vector<uint8_t> abBadCrc = abPng;
  abBadCrc.resize(33);
  auto abPlte = Chunk("PLTE", {1, 2, 3});
  abPlte.back() ^= 1;
  abBadCrc.insert(abBadCrc.end(), abPlte.begin(), abPlte.end());
  struct Case {
    const char *pszName;
    std::vector<uint8_t> ab;
    const char *pszWhy;
  } atCases[] = {
      {"a.gpl", sBytes("GIMP Palette\n1 2\n"), "line 2: '1 2' is not R G B (0 to 255)"},
      {"b.gpl", sBytes("GIMP Palette\n1 2 256\n"), "line 2: '1 2 256' is not R G B (0 to 255)"},
      {"c.gpl", sBytes("GIMP Palette\n#\n"), "a GIMP palette without colours"},
      {"d.pal", sBytes("JASC-PAL\r\n0100\r\n4\r\n0 0 0\r\n"), "a JASC palette of 4 colours has 1 lines of them"},
      {"e.pal", sBytes("JASC-PAL\r\n0100\r\n257\r\n"), "a JASC palette of '257' colours (1 to 256)"},
      {"f.png", abPng, "a PNG without a palette (PLTE)"},
      {"g.png", abBadCrc, "damaged PNG: the palette's CRC does not match"},
      {"h.png", std::vector<uint8_t>(abPng.begin(), abPng.begin() + 20), "truncated PNG"},
      {"i.pcx", std::vector<uint8_t>(900, 0x0A), "not a valid 256-colour PCX file"},
  };
  for (const Case &c : atCases) {
    WriteBytes(Path(c.pszName), c.ab);
    ToolRun t = Tool("palette " + Path(c.pszName) + " -o " + Path("out.pal"));
    EXPECT_EQ(t.nStatus, 1) << c.pszName;
    EXPECT_NE(t.sErr.find(Path(c.pszName) + ": " + c.pszWhy), std::string::npos) << c.pszName << "\n" << t.sErr;
    t = Tool("info --json " + Path(c.pszName));
    EXPECT_EQ(t.nStatus, 1) << c.pszName;
    EXPECT_TRUE(IsJson(t.sOut)) << c.pszName << "\n" << t.sOut;
  }
  // 772 bytes are an act palette only by name.
  WriteBytes(Path("j.bin"), std::vector<uint8_t>(772, 1));
  EXPECT_EQ(Tool("palette " + Path("j.bin") + " -o " + Path("out.pal")).nStatus, 1);
  ToolRun t = Tool("palette " + Path("p.pal") + " -o " + Path("out.pal") + " --format nosuch");
  EXPECT_EQ(t.nStatus, 2);
  EXPECT_NE(t.sErr.find("--format: 'nosuch' is none of raw, rgb, act, gpl, jasc, png, pcx, record"), std::string::npos);
}

TEST_F(PaletteFilesTest, EntryZeroIsNeverGivenToAnOpaquePixelAndItsColourIsWarnedOf) {
  // Entry 0 of the fixture palette is (0, 255, 0); entry 1 (1, 254, 7) is the
  // nearest other (distance 1 + 1 + 49), entry 2 (2, 253, 14) the next.
  std::vector<uint8_t> ab = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 2, 253, 14, 255};
  WriteRgba("green.png", 4, 1, ab);
  ToolRun t = Tool("build " + Path("green.png") + " --palette " + Path("p.pal") + " -o " + Path("g.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("warning: " + Path("p.pal") + ": entry 0 holds 00ff00 (red 0, green 255, blue 0), a colour "
                        "of the art, but entry 0 is the transparent index: 3 pixels of that colour went to entry 1 "
                        "(01fe07), the nearest other entry"),
            std::string::npos)
      << t.sErr;
  ASSERT_EQ(Tool("render " + Path("g.kc6") + " --palette " + Path("p.pal") + " --indexed -o " + Path("g-out.png")).nStatus, 0);
  EXPECT_EQ(ReadPng("g-out.png").abPixels, std::vector<uint8_t>({1, 1, 1, 2}));
  // Tiles too; and no warning when the art does not use entry 0's colour.
  std::vector<uint8_t> abFloor(160 * 80 * 4, 0);
  for (size_t i = 0; i < 160 * 80; i++) abFloor[4 * i + 1] = 255, abFloor[4 * i + 3] = 255;
  WriteRgba("floor.png", 160, 80, abFloor);
  t = Tool("tiles build --palette " + Path("p.pal") + " -o " + Path("t.kt") + " floor:0,0,0:" + Path("floor.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("a colour of the art, but entry 0 is the transparent index"), std::string::npos) << t.sErr;
  WriteRgba("other.png", 1, 1, {2, 253, 14, 255});
  t = Tool("build " + Path("other.png") + " --palette " + Path("p.pal") + " -o " + Path("o.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(t.sErr.find("warning"), std::string::npos) << t.sErr;
}

TEST_F(PaletteFilesTest, MadeFromArtWithFewColoursIsExactAndKeepsEntryZeroFree) {
  // Three opaque colours, magenta among them, and a clear pixel of a fourth.
  WriteRgba("art.png", 4, 1, {255, 0, 255, 255, 10, 20, 30, 255, 10, 20, 30, 200, 1, 2, 3, 100});
  ToolRun t = Tool("palette make " + Path("art.png") + " -o " + Path("m0.gpl"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("from 3 opaque pixels of 2 distinct colours (0 kept entries"), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find("PSNR of the art through it: exact"), std::string::npos) << t.sErr;
  // Entry 0: magenta is taken by the art, so the colour after it (255, 1, 0);
  // the art's colours in order, then the rest repeat entry 1.
  EXPECT_EQ(JsonColors(Path("m0.gpl")).rfind("[255,1,0],[10,20,30],[255,0,255],[10,20,30]", 0), 0u) << JsonColors(Path("m0.gpl"));
  // Kept against an old palette of two colours, the rest black: entry 1 holds
  // the art's (10, 20, 30) and is the nearest for magenta too, so it stays;
  // magenta takes entry 2, the first the art does not use; entry 0 keeps its
  // (9, 9, 9), a colour of neither the art nor another entry. One entry changed.
  WriteBytes(Path("keep.gpl"), sBytes("GIMP Palette\n  9   9   9\n 10  20  30\n"));
  t = Tool("palette make " + Path("art.png") + " --keep " + Path("keep.gpl") + " -o " + Path("m.gpl"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("from 3 opaque pixels of 2 distinct colours (1 kept entry)"), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find("PSNR of the art through it: exact"), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find("1 of 256 entries changed against " + Path("keep.gpl")), std::string::npos) << t.sErr;
  std::string sColors = JsonColors(Path("m.gpl"));
  EXPECT_EQ(sColors.rfind("[9,9,9],[10,20,30],[255,0,255],[0,0,0],[0,0,0]", 0), 0u) << sColors;
  // Without the art's magenta, entry 0 is magenta; --alpha-threshold 100 lets the fourth pixel in.
  WriteRgba("art2.png", 2, 1, {10, 20, 30, 255, 1, 2, 3, 100});
  ASSERT_EQ(Tool("palette make " + Path("art2.png") + " --alpha-threshold 100 -o " + Path("m2.pal")).nStatus, 0);
  EXPECT_EQ(JsonColors(Path("m2.pal")).rfind("[255,0,255],[1,2,3],[10,20,30],[1,2,3]", 0), 0u) << JsonColors(Path("m2.pal"));
  // Usage.
  EXPECT_EQ(Tool("palette make -o " + Path("x.pal")).nStatus, 2);
  EXPECT_EQ(Tool("palette make " + Path("art.png")).nStatus, 2);
  EXPECT_EQ(Tool("palette " + Path("p.pal") + " --keep " + Path("keep.gpl") + " -o " + Path("x.pal")).nStatus, 2);
}

TEST_F(PaletteFilesTest, MadeFromArtWithManyColoursPrintsThePsnrOfTheArtThroughIt) {
  // 64 x 64 pixels of 4096 colours: red and green in steps of 4, blue from both.
  int w = 64, h = 64;
  std::vector<uint8_t> ab;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) ab.insert(ab.end(), {(uint8_t)(4 * x), (uint8_t)(4 * y), (uint8_t)((2 * x + 2 * y) & 255), 255});
  WriteRgba("grad.png", w, h, ab);
  ToolRun t = Tool("palette make " + Path("grad.png") + " -o " + Path("g.pal") + " --quantized " + Path("gq.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  size_t n = t.sErr.find("PSNR of the art through it: ");
  ASSERT_NE(n, std::string::npos) << t.sErr;
  double dPrinted = atof(t.sErr.c_str() + n + 28);
  // The same measure here: each pixel to the nearest of entries 1 to 255 (lowest on ties).
  std::vector<uint8_t> abPal = ReadBytes(Path("g.pal"));
  ASSERT_EQ(abPal.size(), 768u);
  PngImage q = ReadPng("gq.png");
  double dSquares = 0;
  for (size_t i = 0; i < (size_t)(w * h); i++) {
    int nBest = 1;
    long nBestD = LONG_MAX;
    for (int k = 1; k < 256; k++) {
      long d = 0;
      for (int c = 0; c < 3; c++) {
        long e = (long)ab[4 * i + (size_t)c] - abPal[3 * (size_t)k + 2 - (size_t)c];
        d += e * e;
      }
      if (d < nBestD) nBestD = d, nBest = k;
    }
    dSquares += (double)nBestD;
    EXPECT_EQ(q.abPixels[i], nBest) << i;
  }
  double dExpected = 10 * std::log10(255.0 * 255.0 * 3 * w * h / dSquares);
  EXPECT_NEAR(dPrinted, dExpected, 0.006);
  // A bound by hand: 4 x 4 blocks of pixels, each given its mean, leave a
  // squared error of 20 in red and in green (the spread of 0, 4, 8, 12) and 10
  // in blue (of 2i + 2j) a pixel: 16.7 a channel, 35.9 dB with 256 entries.
  // The refined palette of 255 entries does at least about as well.
  EXPECT_GT(dPrinted, 35.0);
  // Entry 0 holds no colour of the art.
  for (size_t i = 0; i < (size_t)(w * h); i++)
    EXPECT_FALSE(ab[4 * i] == abPal[2] && ab[4 * i + 1] == abPal[1] && ab[4 * i + 2] == abPal[0]) << i;
}

// Art of w x h pixels, colour fn(x, y) as red, green, blue, all opaque.
template <typename FN>
std::vector<uint8_t> sArt(int w, int h, FN fn) {
  std::vector<uint8_t> ab;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      std::array<uint8_t, 3> c = fn(x, y);
      ab.insert(ab.end(), {c[0], c[1], c[2], 255});
    }
  return ab;
}

// A raw palette file (blue, green, red) as 256 red, green, blue triples.
std::vector<std::array<int, 3>> sReadRaw(const std::vector<uint8_t> &ab) {
  std::vector<std::array<int, 3>> at(256);
  for (size_t i = 0; i < 256 && 3 * i + 2 < ab.size(); i++) at[i] = {ab[3 * i + 2], ab[3 * i + 1], ab[3 * i]};
  return at;
}

// The entry build gives a colour: the nearest of 1 to 255, lowest on ties.
int sNearest(const std::vector<std::array<int, 3>> &at, const uint8_t *p) {
  int nBest = 1;
  long nBestD = LONG_MAX;
  for (int k = 1; k < 256; k++) {
    long d = 0;
    for (int c = 0; c < 3; c++) d += (long)(p[c] - at[(size_t)k][(size_t)c]) * (p[c] - at[(size_t)k][(size_t)c]);
    if (d < nBestD) nBestD = d, nBest = k;
  }
  return nBest;
}

int sChangedCount(const std::string &sErr) {
  size_t n = sErr.find(" of 256 entries changed against ");
  if (n == std::string::npos) return -1;
  size_t a = sErr.rfind("; ", n);
  return atoi(sErr.c_str() + a + 2);
}

TEST_F(PaletteFilesTest, KeepMovesNoEntryTheUnchangedArtUses) {
  struct Case {
    const char *pszWhat;
    int nColours;  // a side of each frame's colour grid
    bool bExact;   // every colour fits
  };
  // Frames of 10 x 10 = 100 colours each fit, with room for an edit; frames
  // of 64 x 64 = 4096 colours do not: the palette is lossy, and the entries
  // the unchanged frame's pixels go to still stay.
  for (const Case &c : {Case{"few colours", 10, true}, Case{"many colours", 64, false}}) {
    SCOPED_TRACE(c.pszWhat);
    const int n = c.nColours, q = 256 / n;
    WriteRgba("a.png", n, n, sArt(n, n, [q](int x, int y) { return std::array<uint8_t, 3>{(uint8_t)(q * x), (uint8_t)(q * y), 7}; }));
    WriteRgba("b.png", n, n, sArt(n, n, [q](int x, int y) { return std::array<uint8_t, 3>{9, (uint8_t)(q * x), (uint8_t)(q * y)}; }));
    ToolRun t = Tool("palette make " + Path("a.png") + " " + Path("b.png") + " -o " + Path("old.pal"));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    // The second frame is drawn again in other colours.
    WriteRgba("b.png", n, n, sArt(n, n, [q](int x, int y) { return std::array<uint8_t, 3>{(uint8_t)(q * y), 3, (uint8_t)(q * x)}; }));
    t = Tool("palette make " + Path("a.png") + " " + Path("b.png") + " --keep " + Path("old.pal") + " -o " + Path("new.pal"));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_EQ(t.sErr.find("PSNR of the art through it: exact") != std::string::npos, c.bExact) << t.sErr;
    const auto atOld = sReadRaw(ReadBytes(Path("old.pal"))), atNew = sReadRaw(ReadBytes(Path("new.pal")));
    std::vector<uint8_t> abA = ReadPng("a.png").abPixels;
    int nUsed = 0;
    std::vector<bool> abUsed(256, false);
    for (size_t i = 0; i < abA.size(); i += 4) abUsed[(size_t)sNearest(atOld, &abA[i])] = true;
    for (int k = 1; k < 256; k++) {
      if (!abUsed[(size_t)k]) continue;
      nUsed++;
      EXPECT_EQ(atNew[(size_t)k], atOld[(size_t)k]) << "entry " << k << " of the unchanged frame moved";
    }
    EXPECT_GT(nUsed, 50);
    int nChanged = 0;
    for (int k = 0; k < 256; k++) nChanged += atNew[(size_t)k] != atOld[(size_t)k];
    EXPECT_EQ(sChangedCount(t.sErr), nChanged) << t.sErr;
    EXPECT_GT(nChanged, 0);
  }
}

TEST_F(PaletteFilesTest, ReservedEntriesStayAsTheyAre) {
  // An old palette of grey entries, 240 to 249 a colour of their own that
  // the art does not use; art of 400 colours needs every free entry.
  std::vector<uint8_t> abOld;
  for (int k = 0; k < 256; k++) {
    uint8_t r = (uint8_t)k, g = (uint8_t)k, b = (uint8_t)k;
    if (k >= 240 && k < 250) r = 250, g = 1, b = (uint8_t)k;
    abOld.insert(abOld.end(), {b, g, r});
  }
  WriteBytes(Path("old.pal"), abOld);
  WriteRgba("art.png", 20, 20, sArt(20, 20, [](int x, int y) { return std::array<uint8_t, 3>{(uint8_t)(12 * x), 40, (uint8_t)(12 * y)}; }));
  const auto atOld = sReadRaw(abOld);
  for (bool bReserve : {false, true}) {
    SCOPED_TRACE(bReserve ? "reserved" : "not reserved");
    ToolRun t = Tool("palette make " + Path("art.png") + " --keep " + Path("old.pal") +
                     (bReserve ? " --reserve 240-244 --reserve 245-249" : "") + " -o " + Path("new.pal"));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    const auto atNew = sReadRaw(ReadBytes(Path("new.pal")));
    int nSame = 0;
    for (int k = 240; k < 250; k++) nSame += atNew[(size_t)k] == atOld[(size_t)k];
    EXPECT_EQ(nSame == 10, bReserve) << nSame;
  }
  EXPECT_EQ(Tool("palette make " + Path("art.png") + " --reserve 1-3 -o " + Path("x.pal")).nStatus, 2);
  EXPECT_EQ(Tool("palette make " + Path("art.png") + " --keep " + Path("old.pal") + " --reserve 5-3 -o " + Path("x.pal")).nStatus, 2);
  EXPECT_EQ(Tool("palette make " + Path("art.png") + " --keep " + Path("old.pal") + " --reserve 1-256 -o " + Path("x.pal")).nStatus, 2);
}

}  // namespace
