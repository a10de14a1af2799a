// libFuzzer target: JSON frame tables through the two commands that take
// them, kocmp build and kocmp tiles build, run on a temporary folder holding
// a small patterned sheet, a large transparent one and a palette. The input
// is the table; a hash of it picks the options (directions, --trim, floor or
// wall, --fit). A table nested deep, naming a sheet many times or giving huge
// sizes must end as a ToolError or a file, in bounded memory: any other
// exception, a library precondition or the memory limit is a finding.
// Tables that are sound but would take long to build (many frames of large
// sizes) are not run through the command concerned: their cost is time, not
// a fault, and the seeds of large tables stay within the budgets below.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Commands.h"
#include "PngFile.h"
#include "SpriteSheet.h"
#include "TileBuild.h"
#include "common/TempDir.h"
#include "Tool.h"

namespace {

std::string sgsRoot;

std::string sPath(const char *pszName) { return sgsRoot + "/" + pszName; }

// The harness writes its files itself: the tool's writer refuses to replace
// a file it has read as an input.
void sWriteFile(const std::string &sFile, const void *pData, size_t nSize) {
  FILE *pFile = fopen(sFile.c_str(), "wb");
  if (!pFile || fwrite(pData, 1, nSize, pFile) != nSize || fclose(pFile) != 0) abort();
}

void sWriteSheet(const char *pszName, int w, int h, bool bPattern) {
  PngImage t;
  t.nWidth = w, t.nHeight = h, t.bIndexed = true;
  t.abPalette.assign(1024, 255);
  for (int i = 0; i < 256; i++) t.abPalette[4 * (size_t)i] = (BYTE)i, t.abPalette[4 * (size_t)i + 3] = i ? 255 : 0;
  t.abPixels.assign((size_t)w * (size_t)h, 0);
  if (bPattern)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) t.abPixels[(size_t)y * (size_t)w + (size_t)x] = (x / 3 + y) % 4 ? 0 : (BYTE)(1 + (x + y) % 200);
  std::vector<uint8_t> ab;
  if (!PngEncode(t, &ab).empty()) abort();
  sWriteFile(sPath(pszName), ab.data(), ab.size());
}

void sSetUp() {
  sgsRoot = TestMakeTempDir("kocmp-fuzz-frametable-");
  if (sgsRoot.empty()) abort();
  std::vector<BYTE> abPalette(768);
  for (size_t i = 0; i < 768; i++) abPalette[i] = (BYTE)(i * 7);
  sWriteFile(sPath("p.pal"), abPalette.data(), abPalette.size());
  sWriteSheet("s.png", 64, 64, true);
  sWriteSheet("big.png", 1024, 1024, false);
  InstallOutputSink();
}

int sRun(int (*pfnCommand)(int, char **), std::vector<std::string> asArgs) {
  std::vector<char *> apsz;
  for (std::string &s : asArgs) apsz.push_back(s.data());
  apsz.push_back(nullptr);
  try {
    return pfnCommand((int)asArgs.size(), apsz.data());
  } catch (const ToolError &) {
    return EXIT_FAILED;
  }
}

// Pixels each command would handle: every frame for build, every (fitted)
// untrimmed frame for tiles build, or none when the table is refused before
// any image is made.
constexpr uint64_t FUZZ_BUILD_PIXELS = 1u << 26, FUZZ_TILE_PIXELS = 1u << 24;

void sCosts(const std::vector<uint8_t> &abTable, bool bFloor, TILEFIT eFit, uint64_t *pqwBuild, uint64_t *pqwTiles) {
  *pqwBuild = *pqwTiles = 0;
  try {
    std::string sImage;
    uint32_t nMetaW, nMetaH;
    std::vector<SheetFrame> atFrames = SheetReadFrameTable("f.json", abTable, &sImage, &nMetaW, &nMetaH);
    for (const SheetFrame &f : atFrames) *pqwBuild += (uint64_t)f.nW * (uint64_t)f.nH;
    for (const SheetFrame &f : atFrames) {
      int nW = f.nSourceW, nH = f.nSourceH;
      if ((uint32_t)nW > TILEBUILD_MAX_SIDE || (uint32_t)nH > TILEBUILD_MAX_SIDE) {
        *pqwTiles = 0;
        break;
      }
      uint64_t qwFrame = (uint64_t)nW * (uint64_t)nH;
      TileFitSize(f.nSourceW, f.nSourceH, bFloor, eFit, f.sName, &nW, &nH);
      *pqwTiles += qwFrame + (uint64_t)nW * (uint64_t)nH;
    }
  } catch (const ToolError &) {
    *pqwTiles = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t nSize) {
  if (sgsRoot.empty()) sSetUp();
  const std::string sTable = sPath("f.json");
  sWriteFile(sTable, pbData, nSize);
  uint32_t dwHash = 2166136261u;
  for (size_t i = 0; i < nSize; i++) dwHash = (dwHash ^ pbData[i]) * 16777619u;

  const bool bFloor = !((dwHash >> 8) & 1);
  const TILEFIT eFit = (TILEFIT)((dwHash >> 4) % 3);
  uint64_t qwBuild, qwTiles;
  sCosts(std::vector<uint8_t>(pbData, pbData + nSize), bFloor, eFit, &qwBuild, &qwTiles);

  std::vector<std::string> asBuild = {sTable, "-q", "-o", sPath("o.kc6"), "--directions",
                                      std::to_string(1u << ((dwHash >> 1) % 3))};
  if (dwHash & 1) asBuild.push_back("--trim");
  if (qwBuild <= FUZZ_BUILD_PIXELS) sRun(CmdBuild, asBuild);

  std::vector<std::string> asTiles = {"build", "-q", "--palette", sPath("p.pal"), "-o", sPath("o.kt")};
  static const char *const apszFit[] = {nullptr, "pad", "scale"};
  if (eFit != TILEFIT_NONE) asTiles.insert(asTiles.end(), {"--fit", apszFit[eFit]});
  asTiles.push_back((bFloor ? "floor:0,0,0:" : "wall:1,2,3:") + sTable);
  if (qwTiles <= FUZZ_TILE_PIXELS) sRun(CmdTiles, asTiles);
  return 0;
}
