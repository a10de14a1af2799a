// libFuzzer target: the sprite cache reading a damaged sprite file. The input
// is stored as the .kc6 file and as the .kcc file of a monster and of a player
// under a temporary data root. For each of the four the cache is set up afresh,
// every game direction and a few cels of it are validated synchronously (one
// direction of a compressed file first through a background request), and every
// cel handed out is drawn with each table combination, with and without a
// column window, in both draw modes, into a surface with a margin around the
// cel's box. A write outside the box (or outside the surface, which ASan sees),
// two draw modes that disagree, or pool blocks or hardware handles left after
// the cache is torn down are findings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cache/SpriteCache.h"
#include "common/TempDir.h"
#include "kocmp.h"

namespace {

namespace fs = std::filesystem;

// Where the input goes and the unit that names it.
struct SPRITECASE {
  const char *pszPath;  // under the data root
  int32_t nTOU;
  int32_t nMode;
  BYTE bFlags;
  bool bCompressed;     // the compressed-data setting the name needs
  const char *pszCode0, *pszCode1;
};

const SPRITECASE sgatCases[] = {
    {"DATA/GLOBAL/MONSTERS/FZ/M6/FZM6.KC6", UNIT_MONSTER, 1, 0, false, "FZ", "M6"},                      // monster, stored
    {"DATA/GLOBAL/CHARS/FZ/P6/FZP6.KC6", UNIT_PLAYER, 1, UNITINFOFLAG_PRELOAD, false, "FZ", "P6"},       // player, stored
    {"DATA/GLOBAL/MONSTERS/FZ/MC/FZMC.KCC", UNIT_MONSTER, 1, 0, true, "FZ", "MC"},                       // monster, compressed
    {"DATA/GLOBAL/CHARS/FZ/PC/FZPC.KCC", UNIT_PLAYER, 1, UNITINFOFLAG_PRELOAD, true, "FZ", "PC"},        // player, compressed
};

constexpr DWORD SPRITE_LIMIT = 64u << 20;  // no eviction: a cel handed out stays valid for the case
constexpr DWORD CELDATA_LIMIT = 192 * 64;
constexpr int MARGIN = 8;                  // untouched bytes around the cel's box
constexpr size_t MAX_DRAWN_CELS = 64;      // cels drawn for one file: keeps a run short

std::string sgsRoot;
HKOPOOL sghPool;
std::vector<BYTE> sgabRemap, sgabPreRemap, sgabBlend;

void sQuiet(int32_t, const char *) {}

[[noreturn]] void sFinding(const char *pszWhat, const char *pszPath) {
  fprintf(stderr, "fuzz_sprites: %s (%s)\n", pszWhat, pszPath);
  abort();
}

void sSetCompressed(bool bOn) {
  setenv("OSTRAVINE_COMPRESSEDDATA", bOn ? "1" : "0", 1);
  KoCMPSetNoCompress(1);
}

void sSetUp() {
  sgsRoot = TestMakeTempDir("kocmp-fuzz-sprites-");
  if (sgsRoot.empty()) abort();
  for (const SPRITECASE &t : sgatCases) fs::create_directories(fs::path(sgsRoot) / fs::path(t.pszPath).parent_path());
  VelSetDataRoot(sgsRoot.c_str());
  VelSetOutputSink(sQuiet);
  sghPool = KoPoolCreate("fuzz sprites");
  sgabRemap.resize(256);
  sgabPreRemap.resize(256);
  sgabBlend.resize(65536);
  for (int i = 0; i < 256; i++) {
    sgabRemap[i] = (BYTE)(i * 7 + 3);
    sgabPreRemap[i] = (BYTE)(255 - i);
  }
  for (int i = 0; i < 65536; i++) sgabBlend[i] = (BYTE)((i >> 8) * 3 + (i & 255));
}

CELCONTEXT sContext(const SPRITECASE &t, DWORD dwDirection, DWORD dwCel) {
  CELCONTEXT c{};
  c.tUnitInfo.nTOU = t.nTOU;
  c.tUnitInfo.nClass = 7;
  c.tUnitInfo.nMode = t.nMode;
  c.tUnitInfo.bFlags = t.bFlags;
  memcpy(c.tUnitInfo.aszCodes[0], t.pszCode0, 2);
  memcpy(c.tUnitInfo.aszCodes[1], t.pszCode1, 2);
  c.dwDirection = dwDirection;
  c.dwCel = dwCel;
  return c;
}

// The byte every untouched surface position holds.
BYTE sPattern(size_t i) { return (BYTE)(i * 31 + 5); }
const std::vector<BYTE> &sPatternBytes() {
  static const std::vector<BYTE> s = [] {
    std::vector<BYTE> t(1 << 20);
    for (size_t i = 0; i < t.size(); i++) t[i] = sPattern(i);
    return t;
  }();
  return s;
}

// A surface of nWidth x nHeight filled with the pattern.
struct Surface {
  int nWidth, nHeight;
  std::vector<BYTE> ab;  // exactly the surface: ASan sees a write past either end
  Surface(int w, int h) : nWidth(w), nHeight(h), ab(sPatternBytes().begin(), sPatternBytes().begin() + (size_t)w * h) {}
  // Only the box [nLeft, nRight) x [nTop, nBottom) may have changed.
  void CheckOutside(int nLeft, int nTop, int nRight, int nBottom, const char *pszWhat, const char *pszPath) const {
    const BYTE *pbPattern = sPatternBytes().data();
    for (int y = 0; y < nHeight; y++) {
      size_t nRow = (size_t)y * nWidth;
      bool bInside = y >= nTop && y < nBottom;
      size_t nA = bInside ? (size_t)nLeft : (size_t)nWidth, nB = bInside ? (size_t)nRight : (size_t)nWidth;
      if (memcmp(ab.data() + nRow, pbPattern + nRow, nA) != 0 ||
          memcmp(ab.data() + nRow + nB, pbPattern + nRow + nB, (size_t)nWidth - nB) != 0)
        sFinding(pszWhat, pszPath);
    }
  }
};

bool sFits32(int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; }

void sSetDrawMode(DWORD dwMode) {
  static DWORD sdwMode = 0;
  if (sdwMode != dwMode) {
    KoCMPToggleCelDrawMode();
    sdwMode = dwMode;
  }
}

// Every table combination, unclipped and clipped, in both draw modes.
void sDrawCel(const CELCONTEXT &c, const char *pszPath) {
  const CEL tHead = CelHead(c.hCel);
  const int w = (int)tHead.dwWidth, h = (int)tHead.dwHeight;  // at most 256: checked on load
  const int nSurfW = w + 2 * MARGIN, nSurfH = h + 2 * MARGIN;
  const int64_t nX = (int64_t)MARGIN - tHead.nOffsetX, nY = (int64_t)MARGIN + h - 1 - tHead.nOffsetY;
  if (!sFits32(nX) || !sFits32(nY)) return;  // the caller's position plus the offset must be an int
  const BYTE *apbRemap[2] = {nullptr, sgabRemap.data()};
  const BYTE *apbBlend[2] = {nullptr, sgabBlend.data()};
  const BYTE *apbPre[2] = {nullptr, sgabPreRemap.data()};
  for (int nTables = 0; nTables < 8; nTables++)
    for (int nWindow = 0; nWindow < 2; nWindow++) {
      int nClipLeft = 0, nClipRight = 0;
      if (nWindow) {
        if (w < 2) continue;
        nClipLeft = MARGIN + w / 4;
        nClipRight = MARGIN + w - w / 4;
      }
      Surface tMode0(nSurfW, nSurfH), tMode1(nSurfW, nSurfH);
      for (DWORD dwMode = 0; dwMode < 2; dwMode++) {
        sSetDrawMode(dwMode);
        CelDraw(&c, (int32_t)nX, (int32_t)nY, nClipLeft, nClipRight, dwMode ? tMode1.ab.data() : tMode0.ab.data(),
                nSurfH, (DWORD)nSurfW, apbRemap[nTables & 1], apbBlend[(nTables >> 1) & 1],
                apbPre[(nTables >> 2) & 1]);
      }
      sSetDrawMode(0);
      tMode0.CheckOutside(MARGIN, MARGIN, MARGIN + w, MARGIN + h, "CelDraw wrote outside the cel", pszPath);
      if (tMode0.ab != tMode1.ab) sFinding("the two draw modes wrote different pixels", pszPath);
    }
  // A band of lines.
  {
    Surface t(nSurfW, nSurfH);
    CelDrawEx(&c, (int32_t)nX, (int32_t)nY, 0, 0, t.ab.data(), nSurfH, (DWORD)nSurfW, nullptr, nullptr, h / 3,
              h / 2, nullptr);
    t.CheckOutside(MARGIN, MARGIN, MARGIN + w, MARGIN + h, "CelDrawEx wrote outside the cel", pszPath);
  }
  // The shadow: h / 2 lines from the bottom row up, leaning one column left a line.
  {
    const int nLean = h / 2;
    const int nShadowW = w + nLean + 2 * MARGIN, nShadowH = nLean + 1 + 2 * MARGIN;
    const int64_t nHalf = tHead.nOffsetY / 2;
    const int64_t nSX = (int64_t)MARGIN + nLean - tHead.nOffsetX - nHalf, nSY = (int64_t)MARGIN + nLean - nHalf;
    if (!sFits32(nSX) || !sFits32(nSY)) return;
    Surface t(nShadowW, nShadowH);
    CelDrawShadow(&c, (int32_t)nSX, (int32_t)nSY, 0, 0, t.ab.data(), nShadowH, (DWORD)nShadowW, nullptr, 0x33);
    t.CheckOutside(MARGIN, MARGIN, MARGIN + nLean + w, MARGIN + nLean + 1, "CelDrawShadow wrote outside the cel",
                   pszPath);
  }
}

void sRunCase(const SPRITECASE &t, const uint8_t *pbData, size_t nSize) {
  const std::string sPath = sgsRoot + "/" + t.pszPath;
  FILE *pf = fopen(sPath.c_str(), "wb");
  if (!pf) abort();
  if (nSize) fwrite(pbData, 1, nSize, pf);
  fclose(pf);

  sSetCompressed(t.bCompressed);
  KoCMPSpriteCacheInit(sghPool, SPRITE_LIMIT, CELDATA_LIMIT, 0x10000000);
  std::set<const CEL *> tDrawn;
  std::vector<DWORD> adwHandles;
  auto sServe = [&](CELCONTEXT &c) {
    if (!KoCMPSpriteValidate(&c, 0, 0)) return false;
    if (!c.hCel) sFinding("validation succeeded without a cel", t.pszPath);
    if (tDrawn.size() < MAX_DRAWN_CELS && tDrawn.insert(c.hCel).second) {
      adwHandles.push_back(CelHead(c.hCel).ptHardwareCelData);
      sDrawCel(c, t.pszPath);
    }
    return true;
  };
  for (DWORD g = 0; g < CELFILE_NUMGAMEDIRECTIONS; g++) {
    CELCONTEXT c = sContext(t, g, 0);
    if (t.bCompressed && g == 40) KoCMPSpriteRequest(&c);  // decoded on the loading thread
    c = sContext(t, g, 0);
    if (!sServe(c)) continue;
    const DWORD n = c.dwCelsPerDir;
    for (DWORD dwCel : {1u, 2u, n / 2, n - 1})
      if (dwCel > 0 && dwCel < n) {
        CELCONTEXT d = sContext(t, g, dwCel);
        sServe(d);
      }
  }
  if (getenv("FUZZ_SPRITES_VERBOSE")) fprintf(stderr, "%s: %zu cels drawn\n", t.pszPath, tDrawn.size());
  KoCMPSpriteCacheDestroy(1);
  if (KoPoolGetBlockCount(sghPool) != 0) sFinding("pool blocks left after the cache was torn down", t.pszPath);
  for (DWORD dw : adwHandles)
    if (dw && CelHardwareHandleResolve(dw)) sFinding("hardware handle left after the cache was torn down", t.pszPath);
  fs::remove(sPath);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t nSize) {
  if (sgsRoot.empty()) sSetUp();
  for (const SPRITECASE &t : sgatCases) sRunCase(t, pbData, nSize);
  return 0;
}
