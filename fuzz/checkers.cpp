// libFuzzer target: the checkers of stored images, and what a TRUE promises.
// Every input a checker accepts goes to the calls that trust their input:
//   cel files   normalize, accessors, every cel drawn (whole, a band, shadow)
//               into a surface with guard bytes around its window, raw data,
//               colour transform, 24-to-8 conversion, serialize (the copy
//               must pass the checker again);
//   version 5   converted (the new file must pass the cel checker, then as above);
//   tile images normalized in place, every tile's accessors and sub-tiles drawn
//               into a guarded surface, pixel visits, 24-to-8 conversion and
//               serialize (the copies must pass the checker again);
//   .kcc        decoded (the stored file must pass the cel checker).
// Each image is copied into a block of exactly its size, so a read past it is caught.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cel/CelFile.h"
#include "kocmp.h"

namespace {

// Log lines are dropped; a report (a precondition the caller broke) is shown,
// since the process ends right after it.
void sQuiet(int32_t nChannel, const char *pszText) {
  if (nChannel == VEL_CHANNEL_REPORT) std::fprintf(stderr, "%s\n", pszText);
}

// A fault of a trusting call on an accepted image: stop the run here.
void sRequire(bool f) {
  if (!f) std::abort();
}

BYTE *sCopy(const uint8_t *pData, size_t nSize) {
  BYTE *p = (BYTE *)KoAlloc((DWORD)(nSize ? nSize : 1), __FILE__, __LINE__, 0);
  if (nSize) std::memcpy(p, pData, nSize);
  return p;
}

// ---- guarded surface --------------------------------------------------------
// Rows 0 .. ROWS-1 of columns [W, 2W) may be written (the draw's window); the
// rest of the block, ROWS guard rows above and below included, must keep GUARD.
constexpr int ROWS = 48;
constexpr BYTE GUARD = 0xA5;

struct SURFACE {
  std::vector<BYTE> v;
  int nWindow = 0;  // W
  DWORD dwStride = 0;
  BYTE *Origin() { return v.data() + (size_t)ROWS * dwStride; }
  void Reset(int nWidth) {
    nWindow = nWidth < 16 ? 16 : nWidth;
    dwStride = 3 * (DWORD)nWindow;
    v.assign((size_t)3 * ROWS * dwStride, GUARD);
  }
  void CheckGuards() const {
    for (size_t i = 0; i < v.size(); ++i) {
      const size_t nRow = i / dwStride, nCol = i % dwStride;
      const bool bInside = nRow >= (size_t)ROWS && nRow < (size_t)2 * ROWS && nCol >= (size_t)nWindow &&
                           nCol < (size_t)2 * nWindow;
      if (!bInside) sRequire(v[i] == GUARD);
    }
  }
};

BYTE sgabRemap[256];
std::vector<BYTE> sgvBlend(65536);

void sDrawCel(const CELFILE *pFile, CEL *pCel, SURFACE &s) {
  CELCONTEXT t{};
  t.pCelFile = const_cast<CELFILE *>(pFile);
  t.hCel = pCel;
  const int W = s.nWindow, w = (int)pCel->dwWidth, h = (int)pCel->dwHeight;
  const int nL = W, nR = 2 * W;
  // Inside, at each edge and corner, and past them; the anchor offsets count too.
  const int anX[] = {W - w / 2, W, 2 * W - 1, 2 * W - w, W + W / 2};
  const int anY[] = {0, h / 2, ROWS - 1, ROWS + h / 2, ROWS / 2};
  for (int i = 0; i < 5; ++i) {
    const int x = anX[i] - pCel->nOffsetX, y = anY[i] - pCel->nOffsetY;
    CelDraw(&t, x, y, nL, nR, s.Origin(), ROWS, s.dwStride, i & 1 ? sgabRemap : nullptr,
            i & 2 ? sgvBlend.data() : nullptr, nullptr);
    const int nStart = i < h ? i : h;  // a band inside the cel
    CelDrawEx(&t, x, y, nL, nR, s.Origin(), ROWS, s.dwStride, sgabRemap, nullptr, nStart, (h - nStart) / (1 + (i & 1)),
              nullptr);
    CelDrawShadow(&t, x, y, nL, nR, s.Origin(), ROWS, s.dwStride, i & 1 ? sgvBlend.data() : nullptr, 7);
  }
  s.CheckGuards();
}

DWORD sgdwVisits;
void sVisit(DWORD dwColor) { sgdwVisits += dwColor & 1; }
BYTE sQuantize(BYTE b0, BYTE b1, BYTE b2) { return (BYTE)(1 + (b0 ^ b1 ^ b2) % 255); }

void sFreeBuilt(CELFILE *pFile) {
  const DWORD dwSlots = CelFileNumSlots(pFile);
  for (DWORD i = 0; i < dwSlots; ++i) KoFree(CelFilePointerSlots(pFile)[i], __FILE__, __LINE__, 0);
  KoFree(pFile, __FILE__, __LINE__, 0);
}

// A stored file of nSize bytes that the checker accepted, in a KoAlloc block.
void sUseCelFile(CELFILE *pFile, size_t nSize) {
  CELFILE *pOut = nullptr;
  CelFileNormalize(pFile, &pOut, __FILE__, __LINE__, -1, "fuzz.kc6");
  sRequire(pOut == pFile);
  const DWORD dwDirs = CelFileGetNumDirections(pFile), dwCels = CelFileGetCelsPerDirection(pFile);
  const bool b24 = (pFile->dwFlags & CELFILE_24BIT) != 0, bDraw = !b24 && pFile->format == 0;
  SURFACE s;
  std::vector<BYTE> vRaw;
  for (DWORD d = 0; d < dwDirs; ++d) {
    const int32_t nGameDir = (int32_t)(d * CELFILE_NUMGAMEDIRECTIONS / dwDirs);
    for (DWORD c = 0; c < dwCels; ++c) {
      CELCONTEXT t{};
      t.pCelFile = pFile;
      t.dwDirection = (DWORD)nGameDir;
      t.dwCel = c;
      CEL *pCel = CelGetHandle(&t);
      const DWORD w = CelGetWidth(pCel), h = CelGetHeight(pCel);
      (void)CelGetOffsetX(pCel), (void)CelGetOffsetY(pCel), (void)CelGetControlData(pCel);
      sRequire(CelGetHardwareData(pCel) != nullptr);
      if (bDraw && (c < 4 || c + 1 == dwCels)) {
        s.Reset((int)w);
        sDrawCel(pFile, pCel, s);
      }
      if (b24) {
        vRaw.assign((size_t)w * h * 3 + 1, 0x5A);
        CelGetRawData(pFile, nGameDir, (int32_t)c, vRaw.data());
        sRequire(vRaw.back() == 0x5A);
      }
    }
  }
  if (bDraw) CelFileTransform(pFile, sgabRemap);
  if (b24 && pFile->format == 0) {
    sgdwVisits = 0;
    CelFileIteratePixels(pFile, sVisit);
    CELFILE *pBuilt = nullptr;
    CelFileConvert24To8(pFile, &pBuilt, sQuantize, pFile->dwTransparentColor);
    CELFILE *pStored = nullptr;
    DWORD dwSize = 0;
    CelFileSerialize(pBuilt, &pStored, &dwSize);
    sRequire(KoCMPCheckCelFile(pStored, dwSize, nullptr, 0));
    CelFileFreeSerialized(pStored);
    sFreeBuilt(pBuilt);
  }
  CELFILE *pStored = nullptr;
  DWORD dwSize = 0;
  CelFileSerialize(pFile, &pStored, &dwSize);
  sRequire(dwSize <= nSize && KoCMPCheckCelFile(pStored, dwSize, nullptr, 0));
  CelFileFreeSerialized(pStored);
  CelFileFree(pFile);
}

// ---- tile projects --------------------------------------------------------------

void sUseTileProject(void *pImage, size_t nSize) {
  TILEPROJECT *ptProject = nullptr;
  TileProjectNormalize(pImage, &ptProject, "fuzz.tp");
  sRequire(ptProject == pImage);
  TILE *ptTiles = (TILE *)((BYTE *)ptProject + TILEPROJECT_HEADERSIZE);
  SURFACE s;
  s.Reset(64);
  for (int32_t i = 0; i < ptProject->nNumTiles; ++i) {
    void *hTile = &ptTiles[i];
    (void)TileGetType(hTile), (void)TileGetWidth(hTile), (void)TileGetCollisionInfo(hTile);
    sRequire(TileGetFilename(hTile) != nullptr);
    const BYTE *pbComps = (const BYTE *)TileGetSubTiles(hTile);
    sRequire(pbComps != nullptr || ptTiles[i].nCompCount == 0);
    for (int32_t j = 0; pbComps && j < ptTiles[i].nCompCount; ++j)
      TileDrawSubTile(pbComps + TILECOMP_RECORDSIZE * j, TileGetSubTileData(hTile, j), s.Origin() + s.nWindow, 64,
                      ROWS, s.dwStride, (j * 37) % 100 - 20, (j * 53) % 80 - 20);
  }
  s.CheckGuards();
  if (ptProject->nNumTiles > 0) {
    if (ptProject->dwFlags & TILEPROJECT_FLAG_24BIT) {
      TileProjectIteratePixels(ptProject, sVisit);
      TILEPROJECT *pt8 = nullptr;
      TileProjectConvert24To8(ptProject, &pt8, sQuantize);
      void *pv = nullptr;
      int32_t n = 0;
      TileProjectSerialize(pt8, &pv, &n);
      sRequire(KoCMPCheckTileProject(pv, (size_t)n, nullptr, 0));
      KoFree(pv, __FILE__, __LINE__, 0);
      TileProjectDestroy(pt8, 0);
    }
    void *pv = nullptr;
    int32_t n = 0;
    TileProjectSerialize(ptProject, &pv, &n);
    sRequire((size_t)n <= nSize && KoCMPCheckTileProject(pv, (size_t)n, nullptr, 0));
    KoFree(pv, __FILE__, __LINE__, 0);
  }
  TileProjectDestroy(ptProject, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  static const bool fSetUp = [] {
    VelSetOutputSink(sQuiet);
    for (int i = 0; i < 256; ++i) sgabRemap[i] = (BYTE)(255 - i);
    for (size_t i = 0; i < sgvBlend.size(); ++i) sgvBlend[i] = (BYTE)(i * 7);
    return true;
  }();
  (void)fSetUp;

  BYTE *p = sCopy(pData, nSize);
  if (KoCMPCheckCelFile(p, nSize, nullptr, 0)) {
    sUseCelFile((CELFILE *)p, nSize);
    p = sCopy(pData, nSize);
  } else if (nSize >= 4 && p[0] == CELFILE_VERSION - 1 && !p[1] && !p[2] && !p[3]) {
    CELFILE *pNew = nullptr;
    DWORD dwSize = 0;
    if (CelFileConvertOldToNewEx((CELFILE *)p, nSize, &pNew, &dwSize)) {
      sRequire(KoCMPCheckCelFile(pNew, dwSize, nullptr, 0));
      sUseCelFile(pNew, dwSize);
    }
  }
  KoFree(p, __FILE__, __LINE__, 0);

  p = sCopy(pData, nSize);
  if (KoCMPCheckTileProject(p, nSize, nullptr, 0)) {
    sUseTileProject(p, nSize);
    p = sCopy(pData, nSize);
  }
  if (KoCMPCheckCompressedSprite(p, nSize, nullptr, 0)) {
    CELFILE *pFile = nullptr;
    DWORD dwSize = 0;
    const DWORD dwResult = KoCMPDecompressToCelFile(p, (DWORD)nSize, &pFile, &dwSize);
    sRequire(dwResult == 0 || (dwResult == KOCMP_KCC_E_LIMIT && pFile == nullptr));
    sRequire(dwResult != 0 || KoCMPCheckCelFile(pFile, dwSize, nullptr, 0));
    KoFree(pFile, __FILE__, __LINE__, 0);
  }
  KoFree(p, __FILE__, __LINE__, 0);
  CelCheckHardwareMemory();
  return 0;
}
