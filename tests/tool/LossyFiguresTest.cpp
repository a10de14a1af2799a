// What a lossy compressed sprite kept of its source, per direction and in
// all: printed by compress --lossy and by build -o OUT.kcc --lossy, shown by
// info --against, and measured here again from the drawn cels.
#include <cmath>
#include <random>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

class LossyFiguresTest : public ToolTestBase {
 protected:
  std::vector<uint8_t> Cel(const std::string &sFile, int d) { return RenderCel(sFile, d, 0).abPixels; }
  // The figures of one direction by hand: the palette's entry i is (i, 255 - i, 7 i).
  std::string Figures(const std::vector<uint8_t> &abSource, const std::vector<uint8_t> &abResult, double *pdSquares,
                      int *pnOpaque, int *pnExact) {
    double dSquares = 0;
    int nOpaque = 0, nExact = 0;
    for (size_t i = 0; i < abSource.size(); i++) {
      if (!abSource[i]) continue;
      nOpaque++;
      nExact += abSource[i] == abResult[i];
      for (int c = 0; c < 3; c++) {
        double e = (double)abRgba[4 * abSource[i] + c] - abRgba[4 * abResult[i] + c];
        dSquares += e * e;
      }
    }
    *pdSquares += dSquares, *pnOpaque += nOpaque, *pnExact += nExact;
    return Text(dSquares, nOpaque, nExact);
  }
  static std::string Text(double dSquares, int nOpaque, int nExact) {
    if (dSquares == 0) return Format("exact, all %d opaque pixels kept", nOpaque);
    return Format("%.2f dB PSNR, %.1f%% of %d opaque pixels kept exactly",
                  10 * std::log10(255.0 * 255.0 * 3 * nOpaque / dSquares), (double)(1000 * nExact / nOpaque) / 10.0, nOpaque);
  }
};

TEST_F(LossyFiguresTest, CompressBuildAndInfoGiveTheFiguresOfEveryDirection) {
  // Direction 0: two colours, kept exactly. Direction 1: many colours in
  // every block, some transparent pixels.
  std::vector<uint8_t> abTwo(64), abMany(64);
  std::mt19937 tRandom(5);
  for (size_t i = 0; i < 64; i++) {
    abTwo[i] = i % 3 ? 40 : 41;
    abMany[i] = tRandom() % 6 == 0 ? 0 : (uint8_t)(1 + tRandom() % 250);
  }
  WriteIndexed("d0.png", 8, 8, abTwo, true, -4, -8);
  WriteIndexed("d1.png", 8, 8, abMany, true, -4, -8);
  ASSERT_EQ(Tool("build " + Path("d0.png") + " " + Path("d1.png") + " --directions 2 -o " + Path("s.kc6")).nStatus, 0);
  ToolRun t = Tool("compress " + Path("s.kc6") + " --lossy --palette " + Path("p.pal") + " -o " + Path("s.kcc"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;

  double dSquares = 0;
  int nOpaque = 0, nExact = 0;
  const std::string s0 = Figures(Cel("s.kc6", 0), Cel("s.kcc", 0), &dSquares, &nOpaque, &nExact);
  const std::string s1 = Figures(Cel("s.kc6", 1), Cel("s.kcc", 1), &dSquares, &nOpaque, &nExact);
  EXPECT_EQ(s0, "exact, all 64 opaque pixels kept");
  EXPECT_NE(s1.find("dB PSNR"), std::string::npos) << s1;  // the art really lost something
  const std::string sLines = "  direction 0: " + s0 + "\n  direction 1: " + s1 + "\n  in all: " +
                             Text(dSquares, nOpaque, nExact) + "\n";
  EXPECT_NE(t.sErr.find(Path("s.kcc") + ": lossy, against " + Path("s.kc6") + ":\n" + sLines), std::string::npos) << t.sErr;

  // build -o OUT.kcc makes the same file and says the same.
  t = Tool("build " + Path("d0.png") + " " + Path("d1.png") + " --directions 2 --lossy --palette " + Path("p.pal") +
           " -o " + Path("b.kcc"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(ReadBytes(Path("b.kcc")), ReadBytes(Path("s.kcc")));
  EXPECT_NE(t.sErr.find(sLines), std::string::npos) << t.sErr;

  // info shows them again, given the source.
  t = Tool("info " + Path("s.kcc") + " --against " + Path("s.kc6") + " --palette " + Path("p.pal"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  std::string sIndented;
  for (size_t a = 0; a < sLines.size();) {
    size_t b = sLines.find('\n', a);
    sIndented += "  " + sLines.substr(a, b + 1 - a);
    a = b + 1;
  }
  EXPECT_NE(t.sOut.find("  against " + Path("s.kc6") + ":\n" + sIndented), std::string::npos) << t.sOut;
  t = Tool("info --json " + Path("s.kcc") + " --against " + Path("s.kc6") + " --palette " + Path("p.pal"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  ASSERT_TRUE(IsJson(t.sOut)) << t.sOut;
  nlohmann::json j = nlohmann::json::parse(t.sOut)[0]["against"]["fidelity"];
  EXPECT_TRUE(j["directions"][0]["psnr"].is_null());
  EXPECT_EQ(j["directions"][0]["exact"].get<double>(), 1.0);
  EXPECT_NEAR(j["total"]["psnr"].get<double>(), 10 * std::log10(255.0 * 255.0 * 3 * nOpaque / dSquares), 1e-3);
  EXPECT_NEAR(j["total"]["exact"].get<double>(), (double)nExact / nOpaque, 1e-6);
  EXPECT_EQ(j["total"]["opaque"].get<int>(), nOpaque);

  // Wrong command lines.
  for (const std::string &s : {"info " + Path("s.kcc") + " --against " + Path("s.kc6"),
                               "info " + Path("s.kcc") + " --palette " + Path("p.pal"),
                               "info " + Path("s.kcc") + " " + Path("s.kc6") + " --against " + Path("s.kc6") + " --palette " + Path("p.pal"),
                               "build " + Path("d0.png") + " --lossy --palette " + Path("p.pal") + " -o " + Path("x.kc6")}) {
    EXPECT_EQ(Tool(s).nStatus, 2) << s;
  }
  t = Tool("info " + Path("s.kc6") + " --against " + Path("s.kc6") + " --palette " + Path("p.pal"));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("--against is for a compressed sprite"), std::string::npos) << t.sErr;
}

TEST_F(LossyFiguresTest, ARepeatToleranceTradesErrorForSize) {
  // Three frames at one place: the second is the first one entry on
  // (entry i + 1 is 1, 1 and 7 off: a squared error of 51 a pixel), the
  // third the first again, two colours to a block.
  std::vector<uint8_t> abFirst(256), abSecond(256);
  for (size_t i = 0; i < 256; i++) {
    const size_t x = i % 16, y = i / 16;
    abFirst[i] = (uint8_t)(20 + 8 * (x / 4 + 4 * (y / 4)) + (x + y) % 2);
    abSecond[i] = (uint8_t)(abFirst[i] + 1);
  }
  WriteIndexed("f0.png", 16, 16, abFirst, true, -8, -16);
  WriteIndexed("f1.png", 16, 16, abSecond, true, -8, -16);
  ASSERT_EQ(Tool("build " + Path("f0.png") + " " + Path("f1.png") + " " + Path("f0.png") + " -o " + Path("r.kc6")).nStatus, 0);
  const std::vector<uint8_t> abSource[3] = {abFirst, abSecond, abFirst};
  size_t anSize[2];
  double adSquares[2];
  for (int k = 0; k < 2; k++) {
    const int nTolerance = k ? 60 : 0;
    SCOPED_TRACE(nTolerance);
    ToolRun t = Tool(Format("compress %s --lossy --palette %s --repeat-tolerance %d -o %s", Path("r.kc6").c_str(),
                            Path("p.pal").c_str(), nTolerance, Path("r.kcc").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    anSize[k] = ReadBytes(Path("r.kcc")).size();
    double dSquares = 0;
    int nOpaque = 0, nExact = 0;
    for (int f = 0; f < 3; f++) {
      ToolRun r = Tool(Format("render %s --palette %s --frame %d --indexed -o %s", Path("r.kcc").c_str(),
                              Path("p.pal").c_str(), f, Path("cel.png").c_str()));
      ASSERT_EQ(r.nStatus, 0) << r.sErr;
      Figures(abSource[f], ReadPng("cel.png").abPixels, &dSquares, &nOpaque, &nExact);
    }
    adSquares[k] = dSquares;
    EXPECT_NE(t.sErr.find("  in all: " + Text(dSquares, nOpaque, nExact) + "\n"), std::string::npos) << t.sErr;
  }
  // Nothing is off without a tolerance; with 60 blocks of the second frame
  // repeat the first one's, each pixel of them 51 off.
  EXPECT_EQ(adSquares[0], 0);
  EXPECT_GT(adSquares[1], 0);
  EXPECT_LE(adSquares[1], 51.0 * 256);
  EXPECT_EQ(std::fmod(adSquares[1], 51.0), 0);
  EXPECT_LT(anSize[1], anSize[0]);
  EXPECT_EQ(Tool("compress " + Path("r.kc6") + " --repeat-tolerance 5 -o " + Path("x.kcc")).nStatus, 2);
  EXPECT_EQ(Tool("build " + Path("f0.png") + " --palette " + Path("p.pal") + " --repeat-tolerance 5 -o " + Path("x.kc6")).nStatus, 2);
  EXPECT_EQ(Tool("compress " + Path("r.kc6") + " --lossy --palette " + Path("p.pal") + " --repeat-tolerance 195076 -o " +
                 Path("x.kcc")).nStatus, 2);
}

}  // namespace
