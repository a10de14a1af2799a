// The cel compression builder: slot placement, error codes, strides, repeat
// builds and the control data of every built cel.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cel/CelFile.h"
#include "cel/CelTestUtil.h"
#include "common/ReferenceEncode.h"
#include "common/Sanitizer.h"

namespace {

// Builds cel files from raw images and checks where the cels land, their control data, the error
// codes, the memory needed and the use from several threads. Images are added to a builder handle
// in order of normal direction, and each build turns them into a file of its own. File and builder
// are released separately and in either order, the file through sFreeBuilt and the builder through
// CelCompressDestroy. Expected control data comes from ReferenceEncode, not from the builder.
// Calls that must stop the process, and the build under a memory limit, run in child processes.
std::vector<BYTE> sReferenceEncode(const BYTE *pb, DWORD w, DWORD h, DWORD dwFlags) {
  return ReferenceEncode(pb, w, h, dwFlags);
}

void sFreeBuilt(CELFILE *pFile) { CelFileFreeBuilt(pFile); }

// Adds images 1 x 1 whose x offset is the image's number.
DWORD sBuilderOfNumberedImages(DWORD dwDirections, DWORD dwImages) {
  DWORD h = CelCompressCreate(0, dwDirections, nullptr, FALSE);
  for (DWORD i = 0; i < dwImages; ++i) {
    // The pixel is nonzero for the few images added here, and so not transparent. It lives for one
    // round only, so the builder must be done with it when the add call returns.
    BYTE b = (BYTE)(i + 1);
    CelCompressAddImage(h, &b, 1, 1, 1, (int32_t)i, 0, 0);
  }
  return h;
}

TEST(Builder, ImagesLandInTheFileDirectionOfTheirNormalDirection) {
  const DWORD h = sBuilderOfNumberedImages(8, 16);
  CELFILE *pFile = nullptr;
  ASSERT_EQ(CelCompressCreateCelFile(h, &pFile), 0u);
  EXPECT_EQ(pFile->dwVersion, 6u);
  EXPECT_EQ(pFile->dwFlags, 0u);
  EXPECT_EQ(pFile->dwNumDirections, 8u);
  EXPECT_EQ(pFile->dwCelsPerDirection, 2u);
  // File order of 8 directions: normal direction k is file direction FO[k].
  const DWORD FO8[8] = {4, 0, 5, 1, 6, 2, 7, 3};
  for (DWORD i = 0; i < 16; ++i) {
    // Image i is cel i % 2 of normal direction i / 2. Image 5 belongs to direction 2, which is
    // file direction 5, and so lies in slot 5 * 2 + 1 = 11.
    const CEL *pCel = CelFilePointerSlots(pFile)[FO8[i / 2] * 2 + i % 2];
    EXPECT_EQ(pCel->nOffsetX, (int32_t)i);
  }
  // The same placement with slots written out, so that a mistake in FO8 cannot hide: the first two
  // images lie in slots 8 and 9, the next two in 0 and 1.
  EXPECT_EQ(CelFilePointerSlots(pFile)[4 * 2 + 0]->nOffsetX, 0);
  EXPECT_EQ(CelFilePointerSlots(pFile)[4 * 2 + 1]->nOffsetX, 1);
  EXPECT_EQ(CelFilePointerSlots(pFile)[0 * 2 + 0]->nOffsetX, 2);
  EXPECT_EQ(CelFilePointerSlots(pFile)[0 * 2 + 1]->nOffsetX, 3);
  sFreeBuilt(pFile);
  CelCompressDestroy(h);
}

TEST(Builder, OneDirectionKeepsTheOrderAdded) {
  const DWORD h = sBuilderOfNumberedImages(1, 5);
  CELFILE *pFile = nullptr;
  ASSERT_EQ(CelCompressCreateCelFile(h, &pFile), 0u);
  EXPECT_EQ(pFile->dwCelsPerDirection, 5u);
  for (DWORD i = 0; i < 5; ++i) EXPECT_EQ(CelFilePointerSlots(pFile)[i]->nOffsetX, (int32_t)i);
  sFreeBuilt(pFile);
  CelCompressDestroy(h);
}

TEST(Builder, ImageCountsThatDoNotFillTheDirectionsAreErrors) {
  const DWORD hPartial = sBuilderOfNumberedImages(8, 15);
  // The pointer starts out non-null to show that a failed build sets it to null.
  CELFILE *pFile = reinterpret_cast<CELFILE *>(0x1);
  EXPECT_EQ(CelCompressCreateCelFile(hPartial, &pFile), 0x85200002u);
  EXPECT_EQ(pFile, nullptr);
  const DWORD hEmpty = CelCompressCreate(0, 4, nullptr, FALSE);
  pFile = reinterpret_cast<CELFILE *>(0x1);
  EXPECT_EQ(CelCompressCreateCelFile(hEmpty, &pFile), 0x85200001u);
  EXPECT_EQ(pFile, nullptr);
  // The lock was given back: the builders still answer.
  BYTE b = 9;
  // The sixteenth image completes 8 x 2, which also shows that the failed build kept the fifteen
  // images already added.
  CelCompressAddImage(hPartial, &b, 1, 1, 1, 15, 0, 0);
  ASSERT_EQ(CelCompressCreateCelFile(hPartial, &pFile), 0u);
  sFreeBuilt(pFile);
  CelCompressDestroy(hPartial);
  CelCompressDestroy(hEmpty);
}

TEST(Builder, StrideWiderThanTheWidthKeepsOnlyTheWidth) {
  // 3 x 2 images in rows 8 (and, 24-bit, 12) bytes apart; the rest of each row
  // is filler that must not be copied.
  BYTE bRows[24];
  // The bytes run from 0xA0 to 0xB7, all different and nonzero, so a byte copied from the wrong
  // place shows where it came from.
  for (int i = 0; i < 24; ++i) bRows[i] = (BYTE)(0xA0 + i);
  const DWORD h8 = CelCompressCreate(0, 1, nullptr, FALSE);
  CelCompressAddImage(h8, bRows, 8, 2, 3, 0, 0, 1);
  CELFILE *pFile;
  ASSERT_EQ(CelCompressCreateCelFile(h8, &pFile), 0u);
  // Row 0 is bytes 0 to 2 and row 1, one stride of 8 further on, bytes 8 to 10.
  const BYTE bImage[6] = {0xA0, 0xA1, 0xA2, 0xA8, 0xA9, 0xAA};
  const CEL *pCel = CelFilePointerSlots(pFile)[0];
  EXPECT_EQ(std::vector<BYTE>(pCel->bControlData, pCel->bControlData + pCel->dwControlSize),
            sReferenceEncode(bImage, 3, 2, 1));
  sFreeBuilt(pFile);
  CelCompressDestroy(h8);

  // The stride is compared with the pixel width, so 8 is accepted for a
  // 24-bit width of 3 (rows then overlap) as well as 12.
  for (DWORD dwStride : {8u, 12u}) {
    const DWORD dwKey = 0x00FF00FF;
    const DWORD h24 = CelCompressCreate(0, 1, &dwKey, TRUE);
    CelCompressAddImage(h24, bRows, dwStride, 2, 3, -4, 7, 0);
    ASSERT_EQ(CelCompressCreateCelFile(h24, &pFile), 0u);
    EXPECT_EQ(pFile->dwFlags, CELFILE_24BIT);
    EXPECT_EQ(pFile->dwTransparentColor, dwKey);
    pCel = CelFilePointerSlots(pFile)[0];
    // 24-bit pixels are stored as they are: 2 rows of 3 pixels of 3 bytes make 18.
    ASSERT_EQ(pCel->dwControlSize, 18u);
    EXPECT_EQ(pCel->dwWidth, 3u);
    EXPECT_EQ(pCel->dwHeight, 2u);
    EXPECT_EQ(pCel->nOffsetX, -4);
    EXPECT_EQ(pCel->nOffsetY, 7);
    EXPECT_EQ(pCel->dwDataSize, 0u);
    EXPECT_EQ(pCel->ptHardwareCelData, 0u);
    // The cel packs its rows 9 bytes apart whatever the stride was. With a stride of 8, bRows[8]
    // is both the last byte of row 0 and the first of row 1.
    for (DWORD r = 0; r < 2; ++r)
      for (DWORD x = 0; x < 9; ++x) EXPECT_EQ(pCel->bControlData[r * 9 + x], bRows[r * dwStride + x]);
    sFreeBuilt(pFile);
    CelCompressDestroy(h24);
  }
}

TEST(Builder, EveryCelHoldsTheCanonicalEncodingOfItsImage) {
  // Widths and contents that reach the 127 limits, long transparent runs,
  // opaque runs up to the row end and fully transparent rows.
  struct IMAGE {
    DWORD w, h, dwFlags;
    // The pixels lie row by row without padding, so the width also serves as the stride.
    std::vector<BYTE> px;
  };
  std::vector<IMAGE> tImages;
  // The fixed seed gives the same pixels on every run, so a failing image number can be
  // reproduced.
  DWORD dwSeed = 12345;
  auto fnRand = [&] { return (dwSeed = dwSeed * 1103515245 + 12345) >> 16; };
  // 127 and 128 lie on either side of the run limit, and a run of 300 exceeds it twice over.
  const DWORD dwWidths[] = {1, 7, 127, 128, 300};
  for (DWORD w : dwWidths) {
    for (DWORD dwFlags : {0u, 1u}) {
      IMAGE t{w, 5, dwFlags, std::vector<BYTE>((size_t)w * 5)};
      for (DWORD y = 0; y < 5; ++y)
        for (DWORD x = 0; x < w; ++x) {
          BYTE &b = t.px[(size_t)y * w + x];
          switch (y) {
            case 0: b = 0; break;                                       // transparent row
            // x % 255 + 1 stays within 1 to 255, so no pixel of this row turns transparent, not
            // even at widths above 255.
            case 1: b = (BYTE)(1 + x % 255); break;                     // opaque to the end
            case 2: b = x < w / 2 ? 0 : 9; break;                        // skip then literal
            case 3: b = (fnRand() % 3) ? 0 : (BYTE)(1 + fnRand() % 255); break;
            // A width of 7 gives five opaque pixels and two transparent ones. At width 1 the third
            // rounds to 0 and the row stays opaque to its end.
            default: b = x < w - w / 3 ? (BYTE)7 : 0; break;            // literal, then transparent end
          }
        }
      tImages.push_back(t);
    }
  }
  const DWORD h = CelCompressCreate(0, 1, nullptr, FALSE);
  for (size_t i = 0; i < tImages.size(); ++i)
    CelCompressAddImage(h, tImages[i].px.data(), tImages[i].w, tImages[i].h, tImages[i].w, (int32_t)i, -(int32_t)i,
                        tImages[i].dwFlags);
  CELFILE *pFile;
  ASSERT_EQ(CelCompressCreateCelFile(h, &pFile), 0u);
  // The loop below indexes the slots by image number, so the count must match before it runs.
  ASSERT_EQ(pFile->dwCelsPerDirection, tImages.size());
  for (size_t i = 0; i < tImages.size(); ++i) {
    const CEL *pCel = CelFilePointerSlots(pFile)[i];
    const IMAGE &t = tImages[i];
    EXPECT_EQ(pCel->dwFlags, t.dwFlags);
    EXPECT_EQ(pCel->dwWidth, t.w);
    EXPECT_EQ(pCel->dwHeight, t.h);
    EXPECT_EQ(pCel->nOffsetX, (int32_t)i);
    EXPECT_EQ(pCel->nOffsetY, -(int32_t)i);
    EXPECT_EQ(pCel->dwDataSize, 0u);
    EXPECT_EQ(pCel->ptHardwareCelData, 0u);
    EXPECT_EQ(std::vector<BYTE>(pCel->bControlData, pCel->bControlData + pCel->dwControlSize),
              sReferenceEncode(t.px.data(), t.w, t.h, t.dwFlags))
        << "image " << i;
  }
  sFreeBuilt(pFile);
  CelCompressDestroy(h);
}

TEST(Builder, BuildingTwiceGivesEqualIndependentFiles) {
  const DWORD h = CelCompressCreate(0, 4, nullptr, FALSE);
  for (DWORD i = 0; i < 8; ++i) {
    BYTE px[12];
    // Every third pixel is 0 and the others are not, as j is at least 1 there, so each row mixes
    // transparent and opaque pixels.
    for (DWORD j = 0; j < 12; ++j) px[j] = (BYTE)((i * 12 + j) % 3 ? i + j : 0);
    CelCompressAddImage(h, px, 4, 3, 4, (int32_t)i, 2, 0);
  }
  CELFILE *pA, *pB;
  ASSERT_EQ(CelCompressCreateCelFile(h, &pA), 0u);
  ASSERT_EQ(CelCompressCreateCelFile(h, &pB), 0u);
  CelCompressDestroy(h);  // the files copy the pixels
  ASSERT_NE(pA, pB);
  // Only the heads are compared in one piece. The slots behind them are pointers, which differ
  // between the two files.
  EXPECT_EQ(std::memcmp(pA, pB, CELFILE_HEADSIZE), 0);
  for (DWORD i = 0; i < 8; ++i) {
    const CEL *a = CelFilePointerSlots(pA)[i], *b = CelFilePointerSlots(pB)[i];
    ASSERT_NE(a, b);
    // The comparison includes the spare bytes behind the control data, so they have to come out
    // the same in both builds.
    EXPECT_EQ(std::memcmp(a, b, CEL_HEADSIZE + a->dwControlSize + CEL_SPARE), 0);
  }
  // A change in one file must not show in the other: the two share no control data.
  CelFilePointerSlots(pA)[0]->bControlData[0] ^= 0xFF;
  EXPECT_NE(CelFilePointerSlots(pA)[0]->bControlData[0], CelFilePointerSlots(pB)[0]->bControlData[0]);
  sFreeBuilt(pA);
  sFreeBuilt(pB);
}

// 16 transparent images of 8192 x 8192 are 1 GiB of pixels but 16 cels of
// 8192 line ends: under 768 MiB of address space they build. Exits 0 when
// they did and every cel is as it should be.
void sBuildLargeClearImagesUnderALimit() {
  // The limit holds for the whole process, which is why this function runs in a child that ends
  // with it. The exit codes 2, 3 and 4 tell a failed limit, a failed build and a wrong cel apart.
  const rlimit tLimit{768u << 20, 768u << 20};
  if (setrlimit(RLIMIT_AS, &tLimit) != 0) std::exit(2);
  // One buffer of 64 MiB serves all sixteen images, so the input fits under the limit and only
  // kept copies of the pixels would exceed it.
  std::vector<BYTE> abClear((size_t)8192 * 8192, 0);
  const DWORD h = CelCompressCreate(0, 1, nullptr, FALSE);
  for (int32_t i = 0; i < 16; ++i) CelCompressAddImage(h, abClear.data(), 8192, 8192, 8192, i, 0, 0);
  CELFILE *pFile;
  if (CelCompressCreateCelFile(h, &pFile) != 0) std::exit(3);
  CelCompressDestroy(h);
  for (DWORD i = 0; i < 16; ++i) {
    const CEL *pCel = CelFilePointerSlots(pFile)[i];
    // A fully transparent row takes the single byte 0x80, so 8192 rows make 8192 control bytes.
    if (pCel->dwWidth != 8192 || pCel->dwHeight != 8192 || pCel->nOffsetX != (int32_t)i ||
        pCel->dwControlSize != 8192 || pCel->bControlData[0] != 0x80 || pCel->bControlData[8191] != 0x80)
      std::exit(4);
  }
  sFreeBuilt(pFile);
  std::exit(0);
}

TEST(Builder, ImagesAreHeldAsTheirCelsNotAsCopiesOfTheirPixels) {
  // The address sanitizer reserves far more address space than the limit allows, so the child
  // would fail whatever the builder does.
  if (TestUnderAddressSanitizer()) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  EXPECT_EXIT(sBuildLargeClearImagesUnderALimit(), ::testing::ExitedWithCode(0), "");
}

// Builder calls of several threads are serialised by the registry's lock.
TEST(Builder, BuildersOfSeveralThreadsStayIntact) {
  // Each thread works on its own builders and writes only its own flag; what the threads share
  // lies behind the builder calls.
  auto fnWork = [](DWORD dwThread, bool *pfGood) {
    *pfGood = true;
    for (int n = 0; n < 50; ++n) {
      const DWORD h = CelCompressCreate(0, 1, nullptr, FALSE);
      for (DWORD i = 0; i < 4; ++i) {
        BYTE b = (BYTE)(1 + dwThread);
        // The offset names thread and image, 302 for image 2 of thread 3, so an image that ended
        // up in another thread's builder is noticed.
        CelCompressAddImage(h, &b, 1, 1, 1, (int32_t)(dwThread * 100 + i), 0, 0);
      }
      CELFILE *pFile;
      if (CelCompressCreateCelFile(h, &pFile) != 0) {
        *pfGood = false;
        continue;
      }
      for (DWORD i = 0; i < 4; ++i)
        if (CelFilePointerSlots(pFile)[i]->nOffsetX != (int32_t)(dwThread * 100 + i)) *pfGood = false;
      sFreeBuilt(pFile);
      CelCompressDestroy(h);
    }
  };
  bool fGood[4];
  std::vector<std::thread> tThreads;
  for (DWORD t = 0; t < 4; ++t) tThreads.emplace_back(fnWork, t, &fGood[t]);
  // The flags are plain bools without a lock, so they may be read only after every thread has been
  // joined.
  for (std::thread &t : tThreads) t.join();
  for (bool f : fGood) EXPECT_TRUE(f);
}

TEST(Builder, ViolatedPreconditionsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The texts are plain, not patterns, because ExpectAllStop escapes them. The lambdas capture
  // nothing, as they have to convert to function pointers.
  const celtest::STOPCASE tCases[] = {
      {[] { CelCompressCreate(0, 3, nullptr, FALSE); }, "BITCOUNT( dwNumDirections ) == 1"},
      {[] { CelCompressCreate(0, 0, nullptr, FALSE); }, "BITCOUNT( dwNumDirections ) == 1"},
      {[] { CelCompressCreate(0, 64, nullptr, FALSE); }, "dwNumDirections <= 32"},
      {[] { CelCompressCreate(2, 8, nullptr, FALSE); }, "format < NUM_CELFORMATS"},
      {[] {
         BYTE b[4] = {};
         // The arguments after the pixels are stride, height and width, so this case has a height
         // of 0, and the next a stride of 3 under a width of 4.
         CelCompressAddImage(CelCompressCreate(0, 1, nullptr, FALSE), b, 4, 0, 4, 0, 0, 0);
       },
       "dwPixelHeight && dwPixelWidth"},
      {[] {
         BYTE b[4] = {};
         CelCompressAddImage(CelCompressCreate(0, 1, nullptr, FALSE), b, 3, 1, 4, 0, 0, 0);
       },
       "dwImageByteStride >= dwPixelWidth"},
      {[] {
         BYTE b = 1;
         // Format 1 passes the range check on creation and takes an image; the stop comes only in
         // the build, where the function for the format is looked up.
         const DWORD h = CelCompressCreate(1, 1, nullptr, FALSE);
         CelCompressAddImage(h, &b, 1, 1, 1, 0, 0, 0);
         CELFILE *p;
         CelCompressCreateCelFile(h, &p);
       },
       "sgpfnCreateFunc[pList->format]"},
  };
  celtest::ExpectAllStop(tCases);
}

}  // namespace
