// A game with a loader thread: it requests the sprites of the coming frames
// while the main thread validates the visible units inside a frame, sorts
// them by depth and draws them outside the game's lock. Every sprite-cache
// call holds the game's lock; the draws do not.
#include <algorithm>
#include <atomic>

#include "SpriteFixture.h"

namespace {

constexpr int NUM_SPRITES = 240;
constexpr int NUM_VISIBLE = 80;
constexpr int NUM_FRAMES = 20;
constexpr int FRAME_STEP = 10;  // units the view moves on by each frame
constexpr DWORD CELS = 2;

class LoaderThreadTest : public SpriteFixture {
protected:
  std::vector<std::vector<TestCel>> tCels;
  void SetUp() override {
    SpriteFixture::SetUp();
    TestCompressedOn();
    for (int i = 0; i < NUM_SPRITES; i++) {
      std::vector<TestCel> t;
      for (DWORD k = 0; k < CELS; k++) t.push_back(TestMakeCel(500 + CELS * i + k, 64, 64, true));
      TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/LT" / Code(i) / ("LT" + Code(i) + ".KCC"),
                    TestCompress(TestSerialize(t, 1, CELS)));
      tCels.push_back(std::move(t));
    }
  }
  static std::string Code(int i) {
    char b[16];
    snprintf(b, sizeof b, "%03d", i % 1000);
    return b;
  }
  static CELCONTEXT Unit(int i, DWORD dwCel) {
    CELCONTEXT c;
    memset(&c, 0, sizeof c);
    c.tUnitInfo.nTOU = UNIT_MONSTER;
    c.tUnitInfo.nMode = 1;
    TestCodes(&c, "LT", Code(i).c_str());
    c.dwCel = dwCel;
    return c;
  }
};

TEST_F(LoaderThreadTest, RequestsAheadWhileTheMainThreadDrawsInsideFrames) {
  for (DWORD dwLimit : {256u << 10, 512u << 10, 1u << 20}) {
    SCOPED_TRACE(testing::Message() << "cache of " << (dwLimit >> 10) << " KB");
    Init(dwLimit, 192 * 512);
    std::mutex tGame;  // the game's lock around every sprite-cache call
    std::atomic<int> nShown{0};
    std::atomic<bool> bStop{false};
    std::thread tLoader([&] {
      while (!bStop.load()) {
        // The units of the next two frames, a few per holding of the lock.
        int nFirst = (nShown.load() + 1) * FRAME_STEP;
        for (int k = 0; k < NUM_VISIBLE + FRAME_STEP && !bStop.load(); k += 8) {
          std::lock_guard<std::mutex> tLock(tGame);
          for (int j = k; j < k + 8; j++) {
            CELCONTEXT c = Unit((nFirst + j) % NUM_SPRITES, 0);
            KoCMPSpriteRequest(&c);
          }
          KoCMPSpriteNumAsyncLoads();
        }
        std::this_thread::yield();
      }
    });
    std::vector<BYTE> tSurface(256 * 256);
    for (int nFrame = 0; nFrame < NUM_FRAMES; nFrame++) {
      std::vector<CELCONTEXT> tUnits;
      std::vector<int> tSprite;
      {
        std::lock_guard<std::mutex> tLock(tGame);
        KoCMPSpriteCacheBeginFrame();
        for (int j = 0; j < NUM_VISIBLE; j++) {
          int i = (nFrame * FRAME_STEP + j) % NUM_SPRITES;
          tUnits.push_back(Unit(i, (DWORD)(i + nFrame) % CELS));
          tSprite.push_back(i);
          ASSERT_EQ(KoCMPSpriteValidate(&tUnits.back(), 0, 0), 1) << TestLog();
        }
      }
      nShown.store(nFrame);
      std::vector<int> tOrder(NUM_VISIBLE);
      for (int j = 0; j < NUM_VISIBLE; j++) tOrder[j] = j;
      std::sort(tOrder.begin(), tOrder.end(),
                [](int a, int b) { return (a * 29) % NUM_VISIBLE < (b * 29) % NUM_VISIBLE; });
      // Drawn without the lock, while the loader thread requests.
      for (int j : tOrder) {
        ASSERT_TRUE(TestCelEquals(tUnits[j].hCel, tCels[tSprite[j]][tUnits[j].dwCel])) << "sprite " << tSprite[j];
        CelDraw(&tUnits[j], 100, 200, 0, 256, tSurface.data(), 256, 256, nullptr, nullptr, nullptr);
      }
      std::lock_guard<std::mutex> tLock(tGame);
      KoCMPSpriteCacheEndFrame();
    }
    bStop.store(true);
    tLoader.join();
    KOCMPSPRITESTATS t;
    t.dwSize = sizeof t;
    ASSERT_TRUE(KoCMPSpriteCacheGetStats(&t));
    EXPECT_EQ(t.dwValidations, (DWORD)(NUM_FRAMES * NUM_VISIBLE));
    EXPECT_GT(t.dwAsyncLoads, 0u);
    EXPECT_GT(t.dwGivenBack, 0u);
    if (dwLimit < (512u << 10)) {
      EXPECT_GT(t.dwPeakOverLimit, 0u);  // a frame holds more than 256 KB
    }
    KoCMPSpriteFreeAsyncLoads();
    KoCMPSpriteCacheDestroy(1);
    EXPECT_EQ(KoPoolGetAllocated(hPool), 0u);
  }
}

}  // namespace
