// One transparency rule for every command that reads art: the same small
// indexed and true-colour images through build (with and without a palette,
// with and without --keep-indices), tiles build, palette make and unit
// build, and the same pixels come out transparent.
#include <set>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

class TransparencyTest : public ToolTestBase {};

constexpr int W = 32, H = 32;  // one wall block
// Six kinds of pixel, in diagonal stripes.
int sKind(int x, int y) { return (x + 3 * y) % 6; }

// Kind k of the indexed images is index k; their colours, all distinct.
const uint8_t gabColours[6][3] = {{200, 10, 10}, {10, 200, 10}, {30, 30, 200}, {90, 90, 90}, {250, 250, 0}, {0, 250, 250}};

PngImage sIndexed(const uint8_t *pbAlpha) {
  PngImage t;
  t.nWidth = W, t.nHeight = H, t.bIndexed = true;
  t.abPalette.assign(1024, 0);
  for (int k = 0; k < 256; k++) {
    for (int c = 0; c < 3; c++) t.abPalette[(size_t)(4 * k + c)] = k < 6 ? gabColours[k][c] : (uint8_t)k;
    t.abPalette[(size_t)(4 * k + 3)] = k < 6 ? pbAlpha[k] : 255;
  }
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) t.abPixels.push_back((uint8_t)sKind(x, y));
  return t;
}

// True colour: kind 0 clear, 1 magenta, 2 alpha 100, 3 alpha 200, 4 opaque,
// 5 alpha 128, each kind in its own colour but magenta.
PngImage sTrueColour() {
  const uint8_t abAlpha[6] = {0, 255, 100, 200, 255, 128};
  PngImage t;
  t.nWidth = W, t.nHeight = H;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      int k = sKind(x, y);
      if (k == 1) t.abPixels.insert(t.abPixels.end(), {255, 0, 255});
      else t.abPixels.insert(t.abPixels.end(), gabColours[k], gabColours[k] + 3);
      t.abPixels.push_back(abAlpha[k]);
    }
  return t;
}

TEST_F(TransparencyTest, EveryCommandMakesTheSamePixelsTransparent) {
  // With tRNS: index 0 and 1 clear, 2 at alpha 100, 3 at 200, 4 opaque, 5 at 128.
  const uint8_t abWithTrns[6] = {0, 0, 100, 200, 255, 128};
  const uint8_t abOpaque[6] = {255, 255, 255, 255, 255, 255};
  ASSERT_EQ(WritePngFile(Path("trns.png"), sIndexed(abWithTrns)), "");
  ASSERT_EQ(WritePngFile(Path("plain.png"), sIndexed(abOpaque)), "");
  ASSERT_EQ(WritePngFile(Path("rgba.png"), sTrueColour()), "");
  // The plain file really has no tRNS chunk, the other one has.
  auto fnHasTrns = [this](const char *psz) {
    std::string s = ReadText(Path(psz));
    return s.find("tRNS") != std::string::npos;
  };
  ASSERT_FALSE(fnHasTrns("plain.png"));
  ASSERT_TRUE(fnHasTrns("trns.png"));

  struct Input {
    const char *pszImage, *pszOptions;
    const char *pszUnitFields;  // the same options in a unit description
    std::set<int> tClear;       // the kinds of pixel that are transparent
  };
  const Input atInputs[] = {
      // tRNS alpha below 128: kinds 0, 1, 2.
      {"trns.png", "", "", {0, 1, 2}},
      {"trns.png", "--alpha-threshold 201", "\"alphaThreshold\": 201, ", {0, 1, 2, 3, 5}},
      // No tRNS: index 0, the game's convention.
      {"plain.png", "", "", {0}},
      // True colour by its alpha, and the key colour.
      {"rgba.png", "", "", {0, 2}},
      {"rgba.png", "--key-colour FF00ff", "\"keyColour\": \"FF00ff\", ", {0, 1, 2}},
  };
  struct Command {
    const char *pszName;
    bool bTrueColour;  // takes true-colour art
    std::string sRun;  // IN and OPTIONS replaced
    std::string sShow; // gives out.png, index 0 transparent
  };
  const std::string sPal = Path("p.pal");
  const Command atCommands[] = {
      {"build", false, "build IN --origin 0,0 OPTIONS -o " + Path("b.kc6"),
       "render " + Path("b.kc6") + " --palette " + sPal + " --indexed -o " + Path("out.png")},
      {"build --palette", true, "build IN --origin 0,0 --palette " + sPal + " OPTIONS -o " + Path("b.kc6"),
       "render " + Path("b.kc6") + " --palette " + sPal + " --indexed -o " + Path("out.png")},
      {"build --keep-indices", false, "build IN --origin 0,0 --palette " + sPal + " --keep-indices OPTIONS -o " + Path("b.kc6"),
       "render " + Path("b.kc6") + " --palette " + sPal + " --indexed -o " + Path("out.png")},
      {"tiles build", true, "tiles build --palette " + sPal + " OPTIONS -o " + Path("t.kt") + " wall:1,0,0:IN",
       "render " + Path("t.kt") + " --palette " + sPal + " --indexed -o " + Path("out.png")},
      {"palette make", true, "palette make IN OPTIONS --quantized " + Path("out.png") + " -o " + Path("m.pal"), ""},
      {"unit build", true, "unit build " + Path("u.json") + " -o " + Path("root"),
       "render " + Path("root/DATA/GLOBAL/MONSTERS/SL/WL/SLWL.KC6") + " --palette " + sPal + " --indexed -o " + Path("out.png")},
  };
  auto fnReplace = [](std::string s, const std::string &a, const std::string &b) {
    size_t n = s.find(a);
    if (n != std::string::npos) s.replace(n, a.size(), b);
    return s;
  };
  for (const Input &in : atInputs) {
    const bool bTrueColour = std::string(in.pszImage) == "rgba.png";
    for (const Command &c : atCommands) {
      if (bTrueColour && !c.bTrueColour) continue;
      const std::string sRun = fnReplace(fnReplace(c.sRun, "IN", Path(in.pszImage)), "OPTIONS", in.pszOptions);
      SCOPED_TRACE(sRun + " " + in.pszUnitFields);
      const std::string sUnit = Format("{\"type\": \"monster\", \"class\": 242, \"codes\": [\"SL\", \"\", \"\", \"\", \"\"], "
                                       "\"palette\": \"p.pal\", \"origin\": [0, 0], %s\"animations\": [{\"mode\": \"WL\", "
                                       "\"images\": [\"%s\"]}]}", in.pszUnitFields, in.pszImage);
      WriteBytes(Path("u.json"), std::vector<uint8_t>(sUnit.begin(), sUnit.end()));
      ToolRun t = Tool(sRun);
      ASSERT_EQ(t.nStatus, 0) << t.sErr;
      if (!c.sShow.empty()) {
        t = Tool(c.sShow);
        ASSERT_EQ(t.nStatus, 0) << t.sErr;
      }
      PngImage o = ReadPng("out.png");
      ASSERT_EQ(o.nWidth, W);
      ASSERT_EQ(o.nHeight, H);
      ASSERT_TRUE(o.bIndexed);
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          EXPECT_EQ(o.abPixels[(size_t)(y * W + x)] == 0, in.tClear.count(sKind(x, y)) == 1) << x << "," << y;
      if (std::string(c.pszName) != "palette make") continue;
      // Transparent pixels and key colours are no colours of the art: the
      // palette holds only the opaque kinds' colours (and entry 0 its own).
      std::set<int> tOpaque;
      for (int k = 0; k < 6; k++)
        if (!in.tClear.count(k)) tOpaque.insert(k);
      EXPECT_NE(t.sErr.find(Format("of %zu distinct colours", tOpaque.size())), std::string::npos) << t.sErr;
      std::vector<uint8_t> abPal = ReadBytes(Path("m.pal"));
      ASSERT_EQ(abPal.size(), 768u);
      for (int i = 1; i < 256; i++)
        for (int k : in.tClear) {
          const uint8_t *p = k == 1 && bTrueColour ? (const uint8_t *)"\xff\x00\xff" : gabColours[k];
          EXPECT_FALSE(abPal[(size_t)(3 * i + 2)] == p[0] && abPal[(size_t)(3 * i + 1)] == p[1] && abPal[(size_t)(3 * i)] == p[2])
              << "entry " << i << " holds the colour of transparent kind " << k;
        }
    }
  }
}

TEST_F(TransparencyTest, IndexZeroIsAColourOnlyWhenAsked) {
  const uint8_t abOpaque[6] = {255, 255, 255, 255, 255, 255};
  ASSERT_EQ(WritePngFile(Path("plain.png"), sIndexed(abOpaque)), "");
  const std::string sPal = Path("p.pal");
  // Through the palette index 0's colour is a colour like any other.
  ToolRun t = Tool("build " + Path("plain.png") + " --opaque-index-0 --origin 0,0 --palette " + sPal + " -o " + Path("b.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  ASSERT_EQ(Tool("render " + Path("b.kc6") + " --palette " + sPal + " --indexed -o " + Path("out.png")).nStatus, 0);
  for (uint8_t b : ReadPng("out.png").abPixels) EXPECT_NE(b, 0);
  t = Tool("palette make " + Path("plain.png") + " --opaque-index-0 -o " + Path("m.pal"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find(Format("from %d opaque pixels of 6 distinct colours", W * H)), std::string::npos) << t.sErr;
  // Kept as indices, an opaque index 0 cannot be a colour of a cel: it is
  // transparent, and the tool says how many pixels that was.
  t = Tool("build " + Path("plain.png") + " --opaque-index-0 --origin 0,0 -o " + Path("b.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  int nZero = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) nZero += sKind(x, y) == 0;
  EXPECT_NE(t.sErr.find(Format("warning: %d opaque pixels of index 0 became transparent", nZero)), std::string::npos) << t.sErr;
  // The options are checked.
  EXPECT_EQ(Tool("build " + Path("plain.png") + " --key-colour 12345 -o " + Path("b.kc6")).nStatus, 2);
  EXPECT_EQ(Tool("build " + Path("plain.png") + " --shadow-alpha 100 -o " + Path("b.kc6")).nStatus, 2);
}

}  // namespace
