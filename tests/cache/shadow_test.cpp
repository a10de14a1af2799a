// Shadows of cached cels: the cache keeps each cel's line index with its
// hardware records, and CelDrawShadow draws from it the pixels it draws from a
// copy of the same cel that has no index (the walk of every line).
#include <cstring>

#include "SpriteFixture.h"
#include "cel/CelDraw.h"

namespace {

class ShadowTest : public SpriteFixture {
protected:
  void SetUp() override {
    SpriteFixture::SetUp();
    KoCMPSetNoCompress(0);
  }
  void TearDown() override {
    SpriteFixture::TearDown();
    TestCompressedOn();
  }
};

// Odd and even heights, lines that start and end transparent, a cel of one line.
TEST_F(ShadowTest, CachedCelsDrawTheShadowsOfTheirCopies) {
  std::vector<TestCel> tCels;
  for (DWORD k = 0; k < 4; k++) tCels.push_back(TestMakeCel(700 + k, 20 + 7 * k, 1 + 17 * k));
  TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/SH/A1/SHA1.KC6", TestSerialize(tCels, 1, 4));
  Init();
  // A blend table whose every entry says where it was read from.
  std::vector<BYTE> tBlend(65536);
  for (size_t i = 0; i < tBlend.size(); i++) tBlend[i] = (BYTE)(i * 7 + (i >> 8) * 3 + 1);
  constexpr int W = 96, H = 80;
  struct Case {
    int x, y, nClipLeft, nClipRight;
  };
  const Case atCases[] = {
      {40, 60, 0, W},  {40, 60, 0, 0},  {2, 60, 0, 0},   {40, 3, 0, W},    {40, 90, 0, W},
      {-5, 40, 0, W},  {80, 50, 0, W},  {50, 50, 45, 60}, {30, 79, 10, 90}, {40, 200, 0, W},
  };
  KoCMPSpriteCacheBeginFrame();
  for (DWORD k = 0; k < tCels.size(); k++) {
    CELCONTEXT c = TestUnit(UNIT_MONSTER, "SH", "A1", 0, k);
    ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1) << TestLog();
    ASSERT_TRUE(TestCelEquals(c.hCel, tCels[k]));
    EXPECT_NE(CelShadowIndexOf(c.hCel), nullptr) << "cel " << k;
    const size_t nBytes = CEL_HEADSIZE + CelHead(c.hCel).dwControlSize;
    std::vector<DWORD> tCopy(nBytes / 4 + 1);
    std::memcpy(tCopy.data(), c.hCel, nBytes);
    CELCONTEXT tCopyContext = c;
    tCopyContext.hCel = reinterpret_cast<CEL *>(tCopy.data());
    EXPECT_EQ(CelShadowIndexOf(tCopyContext.hCel), nullptr) << "cel " << k;
    for (const Case &t : atCases)
      for (const BYTE *pbBlend : {(const BYTE *)nullptr, (const BYTE *)tBlend.data()}) {
        SCOPED_TRACE(testing::Message() << "cel " << k << " at " << t.x << "," << t.y << " clip " << t.nClipLeft
                                        << ".." << t.nClipRight << (pbBlend ? " blended" : " solid"));
        std::vector<BYTE> tGot(W * H), tWant(W * H);
        for (size_t i = 0; i < tGot.size(); i++) tGot[i] = tWant[i] = (BYTE)(i * 13);
        CelDrawShadow(&c, t.x, t.y, t.nClipLeft, t.nClipRight, tGot.data(), H, W, pbBlend, 200);
        CelDrawShadow(&tCopyContext, t.x, t.y, t.nClipLeft, t.nClipRight, tWant.data(), H, W, pbBlend, 200);
        EXPECT_EQ(tGot, tWant);
      }
  }
  KoCMPSpriteCacheEndFrame();
}

}  // namespace
