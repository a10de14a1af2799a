// The .kcc writer.
//
// The writer lays out each direction exactly as the decoder will (the
// direction image, its 4-pixel grid and the block walk of Codec.cpp) and runs
// the decoder's two passes alongside, so that every choice is checked against
// the image the decoder will have at that moment:
//   - a block whose pixels the decoder would reproduce by repeating the block
//     last at its grid position is sent as one repeat bit;
//   - otherwise its colour list is chosen by cost among every change mask
//     (colours kept from the predecessor), raw colours or colour steps, and
//     every list the decoder can build from at most four written codes,
//     counting the index bits its pixels then need;
//   - each cell-header field gets the narrowest width code that holds it.
// Limits: a block holds at most four colours, so a cel in which some block
// of the grid (at most 5 x 5 pixels) has five or more colours cannot be
// written (KOCMP_KCC_E_COLORS) unless the caller asks for reduction, which
// first cuts each such block down to four colours (opaque pixels stay opaque)
// and then writes the reduced cels losslessly; nor can a cel with hardware
// data, control data that is not in the canonical run-length form (it would
// not decode to the same bytes), or a direction beyond the decoder's work areas.
#include "codec/CodecWrite.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "cel/CelFile.h"
#include "codec/BitBuffer.h"
#include "codec/Codec.h"
#include "codec/CodecInternal.h"
#include "draw/FastCmp.h"

namespace {

// Bits written least significant first, the order the reader takes them.
struct BITWRITER {
  std::vector<BYTE> vbData;
  uint64_t qwBits = 0;

  void Put(uint64_t qwValue, int nBits) {
    while (nBits > 0) {
      const int nUsed = (int)(qwBits & 7);
      if (nUsed == 0) vbData.push_back(0);
      const int nTake = std::min(8 - nUsed, nBits);
      vbData.back() |= (BYTE)((qwValue & ((1u << nTake) - 1)) << nUsed);
      qwValue >>= nTake;
      nBits -= nTake;
      qwBits += (uint64_t)nTake;
    }
  }
  void Align() {
    if (qwBits & 7) qwBits += 8 - (qwBits & 7);
  }
  void Append(const BITWRITER &tOther) {
    uint64_t qwLeft = tOther.qwBits;
    for (size_t i = 0; qwLeft > 0; ++i) {
      const int n = (int)std::min<uint64_t>(8, qwLeft);
      Put(tOther.vbData[i], n);
      qwLeft -= (uint64_t)n;
    }
  }
};

struct WCELL {
  const CEL *pCel;
  DWORD dwFlags, dwWidth, dwHeight;
  int32_t nOffsetX, nOffsetY;
  bool fTopDown;
  DWORD dwCodedBytes;
  DWORD dwExtraBytes;
  std::vector<BYTE> vbPixels;  // dwHeight rows of dwWidth, top row first as placed
  int64_t nImageX, nImageY;
};

struct WGRID {
  bool fSet;
  BYTE abEntry[4];  // pass-1 view: colour codes of the last coded block here
  size_t nPixels;   // pass-2 view: where the last block here lies in the image
  int nWidth, nHeight;
};

struct WSTREAMS {
  BITWRITER tRepeat, tChange, tRawFlags, tRawColors, tSteps, tPixels;
  uint64_t qwRepeats = 0, qwRawBlocks = 0;
  // With repeats that may differ from the art: each cell's control data size
  // as decoded (empty: the cells' own).
  std::vector<DWORD> vdwCodedBytes;
};

// The colour list chosen for one coded block.
struct WCHOICE {
  int nCost;
  DWORD dwMask;
  bool fRaw;
  int nWrites;
  BYTE abWrites[4];
  BYTE abEntry[4];
  int nIndexBits;
};

inline int sStepCost(int nFrom, int nTo) { return 4 * ((((nTo - nFrom) & 0xFF) / 15) + 1); }

inline int sIndexBits(const BYTE *E) { return E[1] == E[0] ? 0 : (E[2] == E[1] ? 1 : 2); }

// What the decoder's list end makes of an entry (see the first pass).
inline void sListEnd(BYTE *E, DWORD dwMask, int i, const BYTE *pbPrev) {
  BYTE abV[4];
  int nV = 0;
  for (int s = i + 1; s < 4; ++s)
    if (dwMask & (1u << s)) abV[nV++] = E[s];
  int k = 0;
  for (int s = 0; s < 4; ++s) {
    if (dwMask & (1u << s))
      E[s] = k < nV ? abV[k++] : 0;
    else if (s < i)
      E[s] = pbPrev[s];
  }
}

// Depth-first search over the codes written for one mask and colour source.
struct WSEARCH {
  const BYTE *pbColors;  // distinct codes of the block
  int nColors;
  const BYTE *pbAlphabet;
  int nAlphabet;
  int nPixels;
  int nMinIndexCost;
  const BYTE *pbPrev;  // predecessor entry (zeros when none)
  DWORD dwMask;
  bool fRaw;
  int anSlots[4];  // changing slots, highest first
  int nSlots;
  WCHOICE tBest;

  void Evaluate(const BYTE *E, int nCost, const BYTE *pbWrites, int nWrites) {
    const int n = sIndexBits(E);
    const int nAddressable = 1 << n;
    for (int c = 0; c < nColors; ++c) {
      bool fFound = false;
      for (int s = 0; s < nAddressable; ++s) fFound |= E[s] == pbColors[c];
      if (!fFound) return;
    }
    nCost += n * nPixels;
    if (nCost >= tBest.nCost) return;
    tBest.nCost = nCost;
    tBest.dwMask = dwMask;
    tBest.fRaw = fRaw;
    tBest.nWrites = nWrites;
    std::memcpy(tBest.abWrites, pbWrites, 4);
    std::memcpy(tBest.abEntry, E, 4);
    tBest.nIndexBits = n;
  }

  // nIdx codes written so far (also the index of the next one).
  void Search(int nIdx, int nLast, BYTE *E, int nCost, BYTE *pbWrites) {
    if (nCost + nMinIndexCost >= tBest.nCost) return;
    if (nIdx >= nSlots || nIdx >= 4) {
      Evaluate(E, nCost, pbWrites, nIdx);
      return;
    }
    const int nSlot = anSlots[nIdx] & 3;
    const int nWrites = nIdx;
    // End the list here: the written code repeats the last one.
    {
      BYTE abE[4];
      std::memcpy(abE, E, 4);
      abE[nSlot] = (BYTE)nLast;
      sListEnd(abE, dwMask, nSlot, pbPrev);
      pbWrites[nWrites] = (BYTE)nLast;
      Evaluate(abE, nCost + (fRaw ? 8 : 4), pbWrites, nWrites + 1);
    }
    for (int a = 0; a < nAlphabet; ++a) {
      const int v = pbAlphabet[a];
      if (v == nLast) continue;
      const BYTE bSaved = E[nSlot];
      E[nSlot] = (BYTE)v;
      pbWrites[nWrites] = (BYTE)v;
      Search(nIdx + 1, v, E, nCost + (fRaw ? 8 : sStepCost(nLast, v)), pbWrites);
      E[nSlot] = bSaved;
    }
  }
};

// Picks the cheapest colour list for a coded block.
WCHOICE sChooseBlock(const BYTE *pbColors, int nColors, int nPixels, const WGRID *ptPrev, bool fRawStream,
                     bool fRawAllowed, const CODECWRITEOPTIONS &tOpt) {
  BYTE abAlphabet[5];
  int nAlphabet = 0;
  abAlphabet[nAlphabet++] = 0;
  for (int c = 0; c < nColors; ++c)
    if (pbColors[c] != 0) abAlphabet[nAlphabet++] = pbColors[c];

  static const BYTE abZero[4] = {0, 0, 0, 0};
  WSEARCH s{};
  s.pbColors = pbColors;
  s.nColors = nColors;
  s.pbAlphabet = abAlphabet;
  s.nAlphabet = nAlphabet;
  s.nPixels = nPixels;
  s.nMinIndexCost = (nColors <= 1 ? 0 : nColors == 2 ? 1 : 2) * nPixels;
  s.pbPrev = ptPrev ? ptPrev->abEntry : abZero;
  s.tBest.nCost = 1 << 30;

  const bool fMasks = ptPrev && !tOpt.fNoMask;
  for (int m = fMasks ? 0 : 15; m <= 15; ++m) {
    for (int r = 0; r < 2; ++r) {
      const bool fRaw = r == 1;
      if (fRaw && (!fRawStream || !fRawAllowed || m == 0)) continue;
      if (!fRaw && tOpt.fPreferRaw && fRawStream && fRawAllowed && m != 0) continue;
      s.dwMask = (DWORD)m;
      s.fRaw = fRaw;
      s.nSlots = 0;
      for (int i = 3; i >= 0; --i)
        if (m & (1 << i)) s.anSlots[s.nSlots++] = i;
      BYTE E[4], abWrites[4] = {0, 0, 0, 0};
      std::memcpy(E, s.pbPrev, 4);
      const int nBase = (ptPrev ? 4 : 0) + ((fRawStream && m != 0) ? 1 : 0);
      s.Search(0, 0, E, nBase, abWrites);
    }
  }
  return s.tBest;
}

// Kept-colour search of CodecReduceBlock: every set of nKeep of the block's
// colours, in increasing index order, so that the first set of least error wins.
struct WREDUCE {
  int nColors;
  int nKeep;
  int anCount[25];
  int anDist[25][25];  // squared RGB distance between colours i and j
  int anSet[4], anBest[4];
  int nBestError;

  // pnMin: each colour's distance to the nearest colour chosen so far. The
  // distances are symmetric, so row i serves as column i (contiguous loops).
  void Search(int nDepth, int nStart, const int *pnMin) {
    int anMin[25];
    for (int i = nStart; i <= nColors - (nKeep - nDepth); ++i) {
      anSet[nDepth] = i;
      const int *pnDist = anDist[i];
      if (nDepth + 1 == nKeep) {
        int nError = 0;
        for (int c = 0; c < nColors; ++c) nError += anCount[c] * std::min(pnMin[c], pnDist[c]);
        if (nError < nBestError) {
          nBestError = nError;
          std::memcpy(anBest, anSet, sizeof(anSet));
        }
        continue;
      }
      for (int c = 0; c < nColors; ++c) anMin[c] = std::min(pnMin[c], pnDist[c]);
      Search(nDepth + 1, i + 1, anMin);
    }
  }
};

struct WDIRECTION {
  std::vector<WCELL> vtCells;
  int64_t nLeft, nTop, nWidth, nHeight, nBlocksPerRow, nBlocksPerFrame, nBlockCount;
  BYTE abCode[KCC_COLORS];  // colour index -> colour code
  bool afPresent[KCC_COLORS];
  uint64_t qwDecodedSize;
};

// Runs the decoder's block walk over every cell with pixels.
template <class F>
bool sWalk(WDIRECTION &tDir, F &&fn) {
  for (size_t nCell = 0; nCell < tDir.vtCells.size(); ++nCell) {
    const WCELL &c = tDir.vtCells[nCell];
    if (c.dwWidth == 0 || c.dwHeight == 0) continue;
    const int nW = (int)c.dwWidth, nH = (int)c.dwHeight;
    const int nPhaseX = (int)(c.nImageX & 3), nPhaseY = (int)(c.nImageY & 3);
    int64_t nRowStart = (c.nImageY >> 2) * tDir.nBlocksPerRow + (c.nImageX >> 2);
    for (int y = 0, bh; y < nH; y += bh, nRowStart += tDir.nBlocksPerRow) {
      bh = CodecBlockPiece(nPhaseY, nH, y);
      int64_t g = nRowStart;
      for (int x = 0, bw; x < nW; x += bw, ++g) {
        bw = CodecBlockPiece(nPhaseX, nW, x);
        if (!fn(c, (size_t)g, x, y, bw, bh)) return false;
      }
    }
  }
  return true;
}

// Encodes the blocks of one direction into its streams; KOCMP_KCC_E_COLORS
// when a block has more than four colours.
// ptRepeat: the palette through which a repeat's error is measured when
// tOpt.dwRepeatError lets repeats differ from the art (else NULL).
DWORD sEncodeBlocks(WDIRECTION &tDir, bool fRepeat, bool fRaw, const CODECWRITEOPTIONS &tOpt,
                    const CODECPALETTE *ptRepeat, WSTREAMS *ptOut) {
  std::vector<WGRID> vtGrid((size_t)tDir.nBlocksPerFrame, WGRID{});
  std::vector<BYTE> vbImage((size_t)(tDir.nWidth * tDir.nHeight), 0);
  const size_t nStride = (size_t)tDir.nWidth;
  DWORD dwResult = 0;
  const bool fLossy = ptRepeat && tOpt.dwRepeatError != 0;
  if (fLossy) {
    ptOut->vdwCodedBytes.resize(tDir.vtCells.size());
    for (size_t i = 0; i < tDir.vtCells.size(); ++i) ptOut->vdwCodedBytes[i] = tDir.vtCells[i].dwCodedBytes;
  }
  std::vector<BYTE> vbCode;
  // A cell's control data as the decoder will make it, once its last block
  // (the walk's last of the cell: bottom right) is done.
  auto fnCellDone = [&](const WCELL &c) {
    const uint64_t qwWorst = (uint64_t)c.dwHeight + 2ull * c.dwWidth * c.dwHeight;
    vbCode.resize((size_t)qwWorst);
    const int64_t n = EncodeImageInto(vbImage.data() + (size_t)c.nImageY * nStride + (size_t)c.nImageX, nStride,
                                      c.dwWidth, c.dwHeight, c.fTopDown, vbCode.data(), vbCode.size());
    ptOut->vdwCodedBytes[(size_t)(&c - tDir.vtCells.data())] = (DWORD)n;
  };
  sWalk(tDir, [&](const WCELL &c, size_t g, int x, int y, int bw, int bh) {
    const bool fLast = fLossy && x + bw == (int)c.dwWidth && y + bh == (int)c.dwHeight;
    WGRID &P = vtGrid[g];
    const size_t nPos = (size_t)(c.nImageY + y) * nStride + (size_t)(c.nImageX + x);
    BYTE abTarget[25];
    for (int r = 0; r < bh; ++r)
      std::memcpy(abTarget + r * bw, c.vbPixels.data() + (size_t)(y + r) * c.dwWidth + x, (size_t)bw);
    const int nPixels = bw * bh;

    if (P.fSet && fRepeat) {
      // What a repeat would leave in the image.
      BYTE abRepeat[25];
      for (int r = 0; r < bh; ++r) {
        if (bw != P.nWidth || bh != P.nHeight)
          std::memset(abRepeat + r * bw, 0, (size_t)bw);
        else
          std::memcpy(abRepeat + r * bw, vbImage.data() + P.nPixels + r * nStride, (size_t)bw);
      }
      bool fTake = std::memcmp(abRepeat, abTarget, (size_t)nPixels) == 0;
      if (!fTake && fLossy) {
        // Within the tolerance, transparency kept exactly.
        bool fShape = true;
        uint64_t qwError = 0;
        for (int i = 0; i < nPixels; ++i) {
          fShape &= (abRepeat[i] == 0) == (abTarget[i] == 0);
          qwError += (uint64_t)ptRepeat->anDist[abRepeat[i]][abTarget[i]];
        }
        fTake = fShape && qwError <= (uint64_t)tOpt.dwRepeatError * (uint64_t)nPixels;
      }
      if (fTake) {
        ptOut->tRepeat.Put(1, 1);
        ++ptOut->qwRepeats;
        // The image holds what the decoder will have: the repeat, not the art.
        for (int r = 0; r < bh; ++r) std::memcpy(vbImage.data() + nPos + r * nStride, abRepeat + r * bw, (size_t)bw);
        P.nPixels = nPos;
        P.nWidth = bw;
        P.nHeight = bh;
        if (fLast) fnCellDone(c);
        return true;
      }
      ptOut->tRepeat.Put(0, 1);
    }

    // Colour codes of the block and its distinct colours.
    BYTE abCodes[25], abColors[4];
    int nColors = 0;
    for (int i = 0; i < nPixels; ++i) {
      const BYTE b = tDir.abCode[abTarget[i]];
      abCodes[i] = b;
      int k = 0;
      while (k < nColors && abColors[k] != b) ++k;
      if (k == nColors) {
        if (nColors == 4) {
          dwResult = KOCMP_KCC_E_COLORS;
          return false;
        }
        abColors[nColors++] = b;
      }
    }
    const bool fRawAllowed = ptOut->tRawColors.qwBits + 32 < (1u << KCC_STREAMSIZE_BITS);
    const WCHOICE t = sChooseBlock(abColors, nColors, nPixels, P.fSet ? &P : nullptr, fRaw, fRawAllowed, tOpt);
    if (P.fSet) ptOut->tChange.Put(t.dwMask, 4);
    if (fRaw && t.dwMask != 0) ptOut->tRawFlags.Put(t.fRaw ? 1 : 0, 1);
    if (t.fRaw) ++ptOut->qwRawBlocks;
    int nLast = 0;
    for (int w = 0; w < t.nWrites; ++w) {
      const int v = t.abWrites[w];
      if (t.fRaw) {
        ptOut->tRawColors.Put((DWORD)v, 8);
      } else {
        int nDelta = (v - nLast) & 0xFF;
        for (; nDelta >= 15; nDelta -= 15) ptOut->tSteps.Put(15, 4);
        ptOut->tSteps.Put((DWORD)nDelta, 4);
      }
      nLast = v;
    }
    if (t.nIndexBits != 0) {
      for (int i = 0; i < nPixels; ++i) {
        int s = 0;
        while (t.abEntry[s] != abCodes[i]) ++s;
        ptOut->tPixels.Put((DWORD)s, t.nIndexBits);
      }
    }
    for (int r = 0; r < bh; ++r) std::memcpy(vbImage.data() + nPos + r * nStride, abTarget + r * bw, (size_t)bw);
    P.fSet = true;
    std::memcpy(P.abEntry, t.abEntry, 4);
    P.nPixels = nPos;
    P.nWidth = bw;
    P.nHeight = bh;
    if (fLast) fnCellDone(c);
    return true;
  });
  return dwResult;
}

int sUnsignedCode(uint64_t qwMax) {
  int nBits = 0;
  while (nBits < 64 && (qwMax >> nBits) != 0) ++nBits;
  for (int c = 0; c < BITBUFFER_WIDTHCODES; ++c)
    if (sgnBitBufferWidth[c] >= nBits) return c;
  return BITBUFFER_WIDTHCODES - 1;
}

int sSignedCode(int64_t nMin, int64_t nMax) {
  if (nMin == 0 && nMax == 0) return 0;
  for (int c = 1; c < BITBUFFER_WIDTHCODES; ++c) {
    const int w = sgnBitBufferWidth[c];
    const int64_t nLow = -(int64_t(1) << (w - 1)), nHigh = (int64_t(1) << (w - 1)) - 1;
    if (nMin >= nLow && nMax <= nHigh) return c;
  }
  return BITBUFFER_WIDTHCODES - 1;
}

// Pixels of one cel from its control data; false unless the data is exactly
// the canonical encoding of those pixels.
bool sReadCel(WCELL &c) {
  const DWORD dwSize = c.pCel->dwControlSize;
  const BYTE *pb = c.pCel->bControlData;
  c.vbPixels.assign((size_t)c.dwWidth * c.dwHeight, 0);
  DWORD dwPos = 0;
  for (DWORD dwLine = 0; dwLine < c.dwHeight; ++dwLine) {
    const DWORD dwRow = c.fTopDown ? dwLine : c.dwHeight - 1 - dwLine;
    BYTE *pRow = c.vbPixels.data() + (size_t)dwRow * c.dwWidth;
    uint64_t x = 0;
    for (;;) {
      if (dwPos >= dwSize) return false;
      const BYTE b = pb[dwPos++];
      if (b == 0x80) break;
      if (b > 0x80) {
        x += b & 0x7F;
        if (x > c.dwWidth) return false;
        continue;
      }
      if (b == 0 || (uint64_t)dwPos + b > dwSize || x + b > c.dwWidth) return false;
      std::memcpy(pRow + x, pb + dwPos, b);
      dwPos += b;
      x += b;
    }
  }
  if (dwPos != dwSize) return false;
  std::vector<BYTE> vbCheck(dwSize + 1);
  const int64_t n = EncodeImageInto(c.vbPixels.data(), c.dwWidth, c.dwWidth, c.dwHeight, c.fTopDown,
                                    vbCheck.data(), vbCheck.size());
  return n == (int64_t)dwSize && std::memcmp(vbCheck.data(), pb, dwSize) == 0;
}

// Reduces every block of a cell, cut as the decoder cuts it (blocks of one cell
// never overlap, so their order does not matter); then its run-length size.
DWORD sReduceCell(WCELL &c, const CODECPALETTE &tPalette, bool fFromPalette) {
  const int nW = (int)c.dwWidth, nH = (int)c.dwHeight;
  const int nPhaseX = (int)(c.nImageX & 3), nPhaseY = (int)(c.nImageY & 3);
  for (int y = 0, bh; y < nH; y += bh) {
    bh = CodecBlockPiece(nPhaseY, nH, y);
    for (int x = 0, bw; x < nW; x += bw) {
      bw = CodecBlockPiece(nPhaseX, nW, x);
      BYTE abBlock[25];
      BYTE *pbTop = c.vbPixels.data() + (size_t)y * c.dwWidth + x;
      for (int r = 0; r < bh; ++r) std::memcpy(abBlock + r * bw, pbTop + (size_t)r * c.dwWidth, (size_t)bw);
      CodecReduceBlock(abBlock, bw * bh, tPalette, fFromPalette);
      for (int r = 0; r < bh; ++r) std::memcpy(pbTop + (size_t)r * c.dwWidth, abBlock + r * bw, (size_t)bw);
    }
  }
  const uint64_t qwWorst = (uint64_t)c.dwHeight + 2ull * c.dwWidth * c.dwHeight;
  std::vector<BYTE> vbCode((size_t)qwWorst);
  const int64_t nBytes = EncodeImageInto(c.vbPixels.data(), c.dwWidth, c.dwWidth, c.dwHeight, c.fTopDown,
                                         vbCode.data(), vbCode.size());
  if (nBytes < 0 || (uint64_t)nBytes > 0xFFFFFFFFull) return KOCMP_KCC_E_LIMIT;
  c.dwCodedBytes = (DWORD)nBytes;
  return 0;
}

// Cells, image and colours of direction d.
// ptReduce: the palette of tOpt.pbReducePalette (NULL when not reducing).
DWORD sPrepareDirection(const CELFILE *pFile, DWORD d, const CODECWRITEOPTIONS &tOpt, const CODECPALETTE *ptReduce,
                        WDIRECTION *ptDir) {
  const DWORD dwCels = pFile->dwCelsPerDirection;
  ptDir->vtCells.resize(dwCels);
  ptDir->qwDecodedSize = 0;
  for (DWORD i = 0; i < dwCels; ++i) {
    WCELL &c = ptDir->vtCells[i];
    const DWORD dwSlot = d * dwCels + i;
    c.pCel = CelFileGetSlot(pFile, dwSlot);
    if (!c.pCel) return KOCMP_KCC_E_CELDATA;
    c.dwFlags = c.pCel->dwFlags;
    c.dwWidth = c.pCel->dwWidth;
    c.dwHeight = c.pCel->dwHeight;
    c.nOffsetX = c.pCel->nOffsetX;
    c.nOffsetY = c.pCel->nOffsetY;
    c.fTopDown = (c.dwFlags & 1) != 0;
    c.dwCodedBytes = c.pCel->dwControlSize;
    c.dwExtraBytes = tOpt.pdwExtraBytes ? tOpt.pdwExtraBytes[dwSlot] : 0;
    if (c.pCel->dwDataSize != 0) return KOCMP_KCC_E_CELDATA;
    if ((uint64_t)c.dwWidth * c.dwHeight > (uint64_t)LOCAL_IMAGE_CACHE) return KOCMP_KCC_E_LIMIT;
    if (!sReadCel(c)) return KOCMP_KCC_E_CELDATA;
    ptDir->qwDecodedSize += CEL_HEADSIZE + (uint64_t)c.dwCodedBytes + CEL_SPARE;
  }
  if (ptDir->qwDecodedSize > LOCAL_MAX_DIRECTION_BYTES) return KOCMP_KCC_E_LIMIT;

  // The direction image exactly as the decoder lays it out.
  const CODECIMAGE tImage = CodecImageOf(dwCels, [&](int64_t i) {
    const WCELL &c = ptDir->vtCells[(size_t)i];
    return CODECPLACE{c.nOffsetX, c.nOffsetY, c.dwWidth, c.dwHeight, c.fTopDown};
  });
  ptDir->nLeft = tImage.nLeft;
  ptDir->nTop = tImage.nTop;
  ptDir->nWidth = tImage.nWidth;
  ptDir->nHeight = tImage.nHeight;
  ptDir->nBlocksPerRow = tImage.nBlocksPerRow;
  ptDir->nBlocksPerFrame = tImage.nBlocksPerFrame;
  ptDir->nBlockCount = 0;
  std::fill(std::begin(ptDir->afPresent), std::end(ptDir->afPresent), false);
  if (CodecDirectionLimit(dwCels, tImage, 0) != CODEC_FITS) return KOCMP_KCC_E_LIMIT;
  if (tOpt.pbReducePalette) ptDir->qwDecodedSize = 0;
  for (WCELL &c : ptDir->vtCells) {
    c.nImageX = c.nOffsetX - tImage.nLeft;
    c.nImageY = CodecCellTop(c.nOffsetY, c.dwHeight, c.fTopDown) - tImage.nTop;
    if (tOpt.pbReducePalette) {
      if (c.dwWidth != 0 && c.dwHeight != 0)
        if (DWORD dwResult = sReduceCell(c, *ptReduce, tOpt.fReduceFromPalette)) return dwResult;
      ptDir->qwDecodedSize += CEL_HEADSIZE + (uint64_t)c.dwCodedBytes + CEL_SPARE;
    }
    if (c.dwWidth == 0 || c.dwHeight == 0) continue;
    ptDir->nBlockCount +=
        CodecBlockPieces((int)(c.nImageX & 3), c.dwWidth) * CodecBlockPieces((int)(c.nImageY & 3), c.dwHeight);
    for (BYTE b : c.vbPixels) ptDir->afPresent[b] = true;
  }
  if (CodecDirectionLimit(dwCels, tImage, ptDir->nBlockCount) != CODEC_FITS ||
      ptDir->qwDecodedSize > LOCAL_MAX_DIRECTION_BYTES)
    return KOCMP_KCC_E_LIMIT;
  int nCode = 0;
  for (int v = 0; v < KCC_COLORS; ++v) ptDir->abCode[v] = ptDir->afPresent[v] ? (BYTE)nCode++ : 0;
  return 0;
}

// The bit stream of one direction, from its header to the final padding.
void sAssembleDirection(const WDIRECTION &tDir, const WSTREAMS &tStreams, DWORD dwFirstSlot,
                        BITWRITER *ptOut) {
  const bool fRepeat = tStreams.tRepeat.qwBits != 0, fRaw = tStreams.tRawFlags.qwBits != 0;
  uint64_t aqwMax[7] = {0, 0, 0, 0, 0, 0, 0};
  int64_t nMinX = 0, nMaxX = 0, nMinY = 0, nMaxY = 0;
  uint64_t qwExtra = 0, qwDecodedSize = 0;
  // Each cell's control data size as the decoder will make it.
  auto fnCoded = [&](const WCELL &c) {
    return tStreams.vdwCodedBytes.empty() ? c.dwCodedBytes
                                          : tStreams.vdwCodedBytes[(size_t)(&c - tDir.vtCells.data())];
  };
  for (const WCELL &c : tDir.vtCells) {
    qwDecodedSize += CEL_HEADSIZE + (uint64_t)fnCoded(c) + CEL_SPARE;
    aqwMax[0] = std::max<uint64_t>(aqwMax[0], c.dwFlags);
    aqwMax[1] = std::max<uint64_t>(aqwMax[1], c.dwWidth);
    aqwMax[2] = std::max<uint64_t>(aqwMax[2], c.dwHeight);
    nMinX = std::min<int64_t>(nMinX, c.nOffsetX);
    nMaxX = std::max<int64_t>(nMaxX, c.nOffsetX);
    nMinY = std::min<int64_t>(nMinY, c.nOffsetY);
    nMaxY = std::max<int64_t>(nMaxY, c.nOffsetY);
    aqwMax[5] = std::max<uint64_t>(aqwMax[5], c.dwExtraBytes);
    aqwMax[6] = std::max<uint64_t>(aqwMax[6], fnCoded(c));
    qwExtra += c.dwExtraBytes;
  }
  int anCode[7];
  for (int f : {0, 1, 2, 5, 6}) anCode[f] = sUnsignedCode(aqwMax[f]);
  anCode[3] = sSignedCode(nMinX, nMaxX);
  anCode[4] = sSignedCode(nMinY, nMaxY);

  BITWRITER &o = *ptOut;
  o.Put(qwDecodedSize, 32);
  o.Put((fRepeat ? 2u : 0u) | (fRaw ? 1u : 0u), 2);
  for (int c : anCode) o.Put((DWORD)c, 4);
  for (const WCELL &c : tDir.vtCells) {
    o.Put(c.dwFlags, sgnBitBufferWidth[anCode[0]]);
    o.Put(c.dwWidth, sgnBitBufferWidth[anCode[1]]);
    o.Put(c.dwHeight, sgnBitBufferWidth[anCode[2]]);
    o.Put((DWORD)c.nOffsetX, sgnBitBufferWidth[anCode[3]]);
    o.Put((DWORD)c.nOffsetY, sgnBitBufferWidth[anCode[4]]);
    o.Put(c.dwExtraBytes, sgnBitBufferWidth[anCode[5]]);
    o.Put(fnCoded(c), sgnBitBufferWidth[anCode[6]]);
    o.Put(c.fTopDown ? 1 : 0, 1);
  }
  if (qwExtra != 0) {
    o.Align();
    DWORD dwSlot = dwFirstSlot;
    for (const WCELL &c : tDir.vtCells) {
      for (DWORD i = 0; i < c.dwExtraBytes; ++i) o.Put((dwSlot * 7 + i) & 0xFF, 8);
      ++dwSlot;
    }
  }
  if (fRepeat) o.Put(tStreams.tRepeat.qwBits, KCC_STREAMSIZE_BITS);
  o.Put(tStreams.tChange.qwBits, KCC_STREAMSIZE_BITS);
  if (fRaw) {
    o.Put(tStreams.tRawFlags.qwBits, KCC_STREAMSIZE_BITS);
    o.Put(tStreams.tRawColors.qwBits, KCC_STREAMSIZE_BITS);
  }
  for (int v = 0; v < KCC_COLORS; ++v) o.Put(tDir.afPresent[v] ? 1 : 0, 1);
  if (fRepeat) o.Append(tStreams.tRepeat);
  o.Append(tStreams.tChange);
  if (fRaw) {
    o.Append(tStreams.tRawFlags);
    o.Append(tStreams.tRawColors);
  }
  o.Append(tStreams.tSteps);
  o.Append(tStreams.tPixels);
  o.Align();
}

uint64_t sStreamBits(const WSTREAMS &t) {
  return t.tRepeat.qwBits + t.tChange.qwBits + t.tRawFlags.qwBits + t.tRawColors.qwBits + t.tSteps.qwBits +
         t.tPixels.qwBits + (t.tRepeat.qwBits ? KCC_STREAMSIZE_BITS : 0) +
         (t.tRawFlags.qwBits ? 2 * KCC_STREAMSIZE_BITS : 0);
}

// The palettes: ptReduce for reducing (or NULL), ptRepeat for repeats that
// may differ from the art (or NULL).
DWORD sWriteDirection(const CELFILE *pFile, DWORD d, const CODECWRITEOPTIONS &tOpt, const CODECPALETTE *ptReduce,
                      const CODECPALETTE *ptRepeat, BITWRITER *ptOut) {
  WDIRECTION tDir;
  DWORD dwResult = sPrepareDirection(pFile, d, tOpt, ptReduce, &tDir);
  if (dwResult) return dwResult;
  // Try with every stream allowed, then without the ones that went unused.
  const bool fRepeat = !tOpt.fNoRepeat, fRaw = !tOpt.fNoRaw;
  WSTREAMS tBest;
  if ((dwResult = sEncodeBlocks(tDir, fRepeat, fRaw, tOpt, ptRepeat, &tBest))) return dwResult;
  const bool fRepeat2 = fRepeat && tBest.qwRepeats != 0, fRaw2 = fRaw && tBest.qwRawBlocks != 0;
  if (fRepeat2 != fRepeat || fRaw2 != fRaw) {
    WSTREAMS tOther;
    if ((dwResult = sEncodeBlocks(tDir, fRepeat2, fRaw2, tOpt, ptRepeat, &tOther))) return dwResult;
    if (sStreamBits(tOther) < sStreamBits(tBest)) tBest = std::move(tOther);
  }
  // Repeats that differ from the art change the cells' control data, which
  // may then grow past the decoder's room.
  uint64_t qwDecoded = 0;
  for (size_t i = 0; i < tBest.vdwCodedBytes.size(); ++i) qwDecoded += CEL_HEADSIZE + (uint64_t)tBest.vdwCodedBytes[i] + CEL_SPARE;
  if (qwDecoded > LOCAL_MAX_DIRECTION_BYTES) return KOCMP_KCC_E_LIMIT;
  sAssembleDirection(tDir, tBest, d * pFile->dwCelsPerDirection, ptOut);
  return 0;
}

// Palette search of CodecReduceBlock. Candidates: the CODEC_NEAR opaque
// entries nearest each of the block's colours (the colours among them), in
// increasing index order. A few rounds of moving each kept colour to the
// candidate nearest the mean of the colours it serves give a good set fast;
// its error bounds a search of every set of nKeep candidates, each colour's
// least distance to what is kept so far and to the candidates still to come
// bounding a branch below. The first set of least error in index order wins.
constexpr int PICK_BUDGET = 4096;
struct WPICK {
  static constexpr int MAX_CAND = 25 * CODEC_NEAR;
  int nColors = 0, nKeep = 0, nCand = 0;
  const int *pnCount = nullptr;
  BYTE abCand[MAX_CAND];
  int aanDist[MAX_CAND][25];       // candidate x colour
  int aanSuffix[MAX_CAND + 1][25];  // least distance of a colour to candidates i and after
  int anSet[4], anBest[4];
  int64_t nBest = 0;

  int nBudget = 0;  // sets and branches still to look at

  void Search(int nDepth, int nStart, const int *pnMin) {
    if (nDepth >= 4) return;  // nKeep is at most 4
    int anMin[25];
    const int nLast = nCand - (nKeep - nDepth);
    for (int i = nStart; i <= nLast && nBudget > 0; ++i, --nBudget) {
      const int *pnDist = aanDist[i];
      anSet[nDepth] = i;
      if (nDepth + 1 == nKeep) {
        int64_t nError = 0;
        for (int c = 0; c < nColors; ++c) nError += (int64_t)pnCount[c] * std::min(pnMin[c], pnDist[c]);
        if (nError < nBest) {
          nBest = nError;
          std::memcpy(anBest, anSet, sizeof(anSet));
        }
        continue;
      }
      int64_t nBound = 0;
      const int *pnAfter = aanSuffix[i + 1];
      for (int c = 0; c < nColors; ++c) {
        anMin[c] = std::min(pnMin[c], pnDist[c]);
        nBound += (int64_t)pnCount[c] * std::min(anMin[c], pnAfter[c]);
      }
      if (nBound < nBest) Search(nDepth + 1, i + 1, anMin);
    }
  }
};

int64_t sKeptError(const BYTE *abColor, const int *pnCount, int nColors, const BYTE *abKept, int nKeep,
                   const CODECPALETTE &tPalette) {
  int64_t nError = 0;
  for (int c = 0; c < nColors; ++c) {
    int nMin = INT32_MAX;
    for (int k = 0; k < nKeep; ++k) nMin = std::min(nMin, tPalette.anDist[abColor[c]][abKept[k]]);
    nError += (int64_t)pnCount[c] * nMin;
  }
  return nError;
}

// abKept: the best nKeep of the block's own colours (error nOwnError) on
// entry, the kept palette entries on return.
void sPickFromPalette(const BYTE *abColor, const int *pnCount, int nColors, int nKeep, int64_t nOwnError,
                      const CODECPALETTE &tPalette, BYTE *abKept) {
  WPICK t;
  t.nColors = nColors;
  t.nKeep = nKeep;
  t.pnCount = pnCount;
  uint64_t aqwSeen[4] = {0, 0, 0, 0};
  for (int c = 0; c < nColors; ++c)
    for (int k = 0; k < CODEC_NEAR; ++k) {
      const BYTE b = tPalette.aabNear[abColor[c]][k];
      aqwSeen[b >> 6] |= 1ull << (b & 63);
    }
  for (int b = 1; b < 256; ++b)
    if (aqwSeen[b >> 6] & (1ull << (b & 63))) t.abCand[t.nCand++] = (BYTE)b;

  // Rounds of moving each kept colour to the candidate nearest the mean of
  // the colours nearest it, while that lowers the error.
  int64_t nError = nOwnError;
  for (int nRound = 0; nRound < 8; ++nRound) {
    int64_t aanSum[4][3] = {}, anWeight[4] = {};
    for (int c = 0; c < nColors; ++c) {
      int nSlot = 0;
      for (int k = 1; k < nKeep; ++k)
        if (tPalette.anDist[abColor[c]][abKept[k]] < tPalette.anDist[abColor[c]][abKept[nSlot]]) nSlot = k;
      const BYTE *pb = tPalette.pbRGB + 3 * abColor[c];
      for (int ch = 0; ch < 3; ++ch) aanSum[nSlot][ch] += (int64_t)pnCount[c] * pb[ch];
      anWeight[nSlot] += pnCount[c];
    }
    BYTE abNext[4];
    std::memcpy(abNext, abKept, 4);
    for (int k = 0; k < nKeep; ++k) {
      if (anWeight[k] == 0) continue;
      int64_t nNear = INT64_MAX;
      for (int i = 0; i < t.nCand; ++i) {
        const BYTE *pb = tPalette.pbRGB + 3 * t.abCand[i];
        int64_t n = 0;
        for (int ch = 0; ch < 3; ++ch) {
          const int64_t d = anWeight[k] * pb[ch] - aanSum[k][ch];
          n += d * d;
        }
        if (n < nNear) nNear = n, abNext[k] = t.abCand[i];
      }
    }
    const int64_t nNext = sKeptError(abColor, pnCount, nColors, abNext, nKeep, tPalette);
    if (nNext >= nError) break;
    nError = nNext;
    std::memcpy(abKept, abNext, 4);
  }

  // The search, bounded by that error (a set as good is found again, in
  // order). An entry kept in a best set serves some colour c at distance d,
  // and count(c) * d is at most that error: no other candidate is needed.
  int nKept = 0;
  for (int i = 0; i < t.nCand; ++i) {
    bool fNeeded = false;
    for (int c = 0; c < nColors; ++c)
      fNeeded |= (int64_t)pnCount[c] * tPalette.anDist[t.abCand[i]][abColor[c]] <= nError;
    if (fNeeded) t.abCand[nKept++] = t.abCand[i];
  }
  t.nCand = nKept;
  for (int i = 0; i < t.nCand; ++i)
    for (int c = 0; c < nColors; ++c) t.aanDist[i][c] = tPalette.anDist[t.abCand[i]][abColor[c]];
  for (int c = 0; c < nColors; ++c) t.aanSuffix[t.nCand][c] = INT32_MAX;
  for (int i = t.nCand - 1; i >= 0; --i)
    for (int c = 0; c < nColors; ++c) t.aanSuffix[i][c] = std::min(t.aanSuffix[i + 1][c], t.aanDist[i][c]);
  // Art of many scattered colours can make the search long: it stops after a
  // fixed number of steps with the best set found by then.
  t.nBudget = PICK_BUDGET;
  t.nBest = nError + 1;
  int anStart[25];
  for (int c = 0; c < nColors; ++c) anStart[c] = INT32_MAX;
  t.Search(0, 0, anStart);
  if (t.nBest <= nError)
    for (int k = 0; k < nKeep; ++k) abKept[k] = t.abCand[t.anBest[k]];
}

}  // namespace

void CodecPaletteInit(CODECPALETTE *ptPalette, const BYTE *pbPaletteRGB) {
  ptPalette->pbRGB = pbPaletteRGB;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const BYTE *p = pbPaletteRGB + 3 * a, *q = pbPaletteRGB + 3 * b;
      const int dr = p[0] - q[0], dg = p[1] - q[1], db = p[2] - q[2];
      ptPalette->anDist[a][b] = dr * dr + dg * dg + db * db;
    }
  for (int a = 0; a < 256; ++a) {
    // The nearest opaque entries, a itself first when it is opaque.
    std::array<int, 255> anOrder;
    for (int b = 1; b < 256; ++b) anOrder[(size_t)b - 1] = b;
    std::partial_sort(anOrder.begin(), anOrder.begin() + CODEC_NEAR, anOrder.end(), [&](int x, int y) {
      const int dx = x == a ? -1 : ptPalette->anDist[a][x], dy = y == a ? -1 : ptPalette->anDist[a][y];
      return dx != dy ? dx < dy : x < y;
    });
    for (int k = 0; k < CODEC_NEAR; ++k) ptPalette->aabNear[a][k] = (BYTE)anOrder[(size_t)k];
  }
}

void CodecReduceBlock(BYTE *pbPixels, int nPixels, const CODECPALETTE &tPalette, bool fFromPalette) {
  KOASSERT(nPixels >= 0 && nPixels <= 25);
  BYTE abColor[25];  // distinct opaque colours, increasing
  WREDUCE t;
  t.nColors = 0;
  bool fTransparent = false;
  for (int p = 0; p < nPixels; ++p) {
    const BYTE b = pbPixels[p];
    if (b == 0) {
      fTransparent = true;
      continue;
    }
    int k = 0;
    while (k < t.nColors && abColor[k] < b) ++k;
    if (k < t.nColors && abColor[k] == b) {
      ++t.anCount[k];
      continue;
    }
    std::memmove(abColor + k + 1, abColor + k, (size_t)(t.nColors - k));
    std::memmove(t.anCount + k + 1, t.anCount + k, sizeof(int) * (size_t)(t.nColors - k));
    abColor[k] = b;
    t.anCount[k] = 1;
    ++t.nColors;
  }
  t.nKeep = fTransparent ? 3 : 4;
  if (t.nColors <= t.nKeep) return;
  for (int i = 0; i < t.nColors; ++i)
    for (int j = 0; j < t.nColors; ++j) t.anDist[i][j] = tPalette.anDist[abColor[i]][abColor[j]];
  int anStart[25];
  for (int c = 0; c < t.nColors; ++c) anStart[c] = 1 << 30;
  t.nBestError = INT32_MAX;
  t.Search(0, 0, anStart);

  BYTE abKept[4];
  for (int k = 0; k < t.nKeep; ++k) abKept[k] = abColor[t.anBest[k]];
  if (fFromPalette) sPickFromPalette(abColor, t.anCount, t.nColors, t.nKeep, t.nBestError, tPalette, abKept);
  // Each colour to its nearest kept colour, the lowest index on a tie.
  std::sort(abKept, abKept + t.nKeep);
  BYTE abTo[25];
  for (int c = 0; c < t.nColors; ++c) {
    int nBest = 0;
    for (int k = 1; k < t.nKeep; ++k)
      if (tPalette.anDist[abColor[c]][abKept[k]] < tPalette.anDist[abColor[c]][abKept[nBest]]) nBest = k;
    abTo[c] = abKept[nBest];
  }
  for (int p = 0; p < nPixels; ++p) {
    if (pbPixels[p] == 0) continue;
    int k = 0;
    while (abColor[k] != pbPixels[p]) ++k;
    pbPixels[p] = abTo[k];
  }
}

DWORD CodecWriteCelFile(const CELFILE *pFile, const CODECWRITEOPTIONS *ptOptions, BYTE **ppOut, DWORD *pdwSize) {
  if (ppOut) *ppOut = nullptr;
  if (pdwSize) *pdwSize = 0;
  if (!pFile || !ppOut || !pdwSize) return KOCMP_KCC_E_FILE;
  if (pFile->dwVersion != CELFILE_VERSION || pFile->format != 0 || (pFile->dwFlags & CELFILE_24BIT) ||
      pFile->dwNumDirections > KCC_MAX_DIRECTIONS || pFile->dwCelsPerDirection > (DWORD)LOCAL_MAX_CELLS)
    return KOCMP_KCC_E_FILE;
  const CODECWRITEOPTIONS tOpt = ptOptions ? *ptOptions : CODECWRITEOPTIONS{};
  const DWORD dwDirections = pFile->dwNumDirections;

  // The palettes' search tables, made once a file.
  std::unique_ptr<CODECPALETTE> ptReduce, ptRepeat;
  if (tOpt.pbReducePalette) {
    ptReduce = std::make_unique<CODECPALETTE>();
    CodecPaletteInit(ptReduce.get(), tOpt.pbReducePalette);
  }
  if (tOpt.pbRepeatPalette && tOpt.dwRepeatError != 0) {
    if (tOpt.pbRepeatPalette != tOpt.pbReducePalette) {
      ptRepeat = std::make_unique<CODECPALETTE>();
      CodecPaletteInit(ptRepeat.get(), tOpt.pbRepeatPalette);
    }
  }
  const CODECPALETTE *ptRepeatPalette =
      tOpt.pbRepeatPalette && tOpt.dwRepeatError != 0 ? (ptRepeat ? ptRepeat.get() : ptReduce.get()) : nullptr;

  std::vector<BITWRITER> vtDirs(dwDirections);
  uint64_t qwSize = KCC_HEADERSIZE + 4ull * dwDirections;
  for (DWORD d = 0; d < dwDirections; ++d) {
    if (DWORD dwResult = sWriteDirection(pFile, d, tOpt, ptReduce.get(), ptRepeatPalette, &vtDirs[d]))
      return dwResult;
    qwSize += vtDirs[d].qwBits / 8;
  }
  if (qwSize > 0xFFFFFFFFull) return KOCMP_KCC_E_LIMIT;

  BYTE *pbOut = static_cast<BYTE *>(KOALLOC(qwSize));
  BYTE *p = pbOut;
  const DWORD dwFlagsWord = pFile->dwFlags & ~(CELFILE_SERIALIZED | CELFILE_NORMALIZED);
  *p++ = KCC_SIGNATURE;
  *p++ = (BYTE)CELFILE_VERSION;
  *p++ = (BYTE)dwDirections;
  std::memcpy(p, &pFile->dwCelsPerDirection, 4);
  std::memcpy(p + 4, &dwFlagsWord, 4);
  std::memset(p + 8, 0, 4);
  p += 12;
  DWORD dwOffset = KCC_HEADERSIZE + 4 * dwDirections;
  for (DWORD d = 0; d < dwDirections; ++d) {
    std::memcpy(p, &dwOffset, 4);
    p += 4;
    dwOffset += (DWORD)(vtDirs[d].qwBits / 8);
  }
  for (DWORD d = 0; d < dwDirections; ++d) {
    vtDirs[d].vbData.resize(vtDirs[d].qwBits / 8);  // the final padding byte may not exist yet
    std::memcpy(p, vtDirs[d].vbData.data(), vtDirs[d].vbData.size());
    p += vtDirs[d].vbData.size();
  }
  *ppOut = pbOut;
  *pdwSize = (DWORD)qwSize;
  return 0;
}

KOCMP_API DWORD KoCMPCompressCelFile(const CELFILE *pFile, BYTE **ppOut, DWORD *pdwSize) {
  return CodecWriteCelFile(pFile, nullptr, ppOut, pdwSize);
}

KOCMP_API DWORD KoCMPCompressCelFileLossy(const CELFILE *pFile, const BYTE *pbPaletteRGB, DWORD dwFlags,
                                             DWORD dwRepeatError, BYTE **ppOut, DWORD *pdwSize) {
  if (ppOut) *ppOut = nullptr;
  if (pdwSize) *pdwSize = 0;
  if ((dwFlags & ~KOCMP_KCC_REDUCE) != 0 || ((dwFlags & KOCMP_KCC_REDUCE) && !pbPaletteRGB) ||
      (dwRepeatError != 0 && !pbPaletteRGB))
    return KOCMP_KCC_E_ARGS;
  CODECWRITEOPTIONS tOpt{};
  if (dwFlags & KOCMP_KCC_REDUCE) tOpt.pbReducePalette = pbPaletteRGB;
  tOpt.fReduceFromPalette = true;
  tOpt.pbRepeatPalette = dwRepeatError ? pbPaletteRGB : nullptr;
  tOpt.dwRepeatError = dwRepeatError;
  return CodecWriteCelFile(pFile, &tOpt, ppOut, pdwSize);
}

KOCMP_API DWORD KoCMPCompressCelFileEx(const CELFILE *pFile, const BYTE *pbPaletteRGB, DWORD dwFlags, BYTE **ppOut,
                                       DWORD *pdwSize) {
  if (ppOut) *ppOut = nullptr;
  if (pdwSize) *pdwSize = 0;
  if ((dwFlags & ~KOCMP_KCC_REDUCE) != 0 || ((dwFlags & KOCMP_KCC_REDUCE) && !pbPaletteRGB)) return KOCMP_KCC_E_ARGS;
  CODECWRITEOPTIONS tOpt{};
  if (dwFlags & KOCMP_KCC_REDUCE) tOpt.pbReducePalette = pbPaletteRGB;
  tOpt.fReduceFromPalette = true;
  return CodecWriteCelFile(pFile, &tOpt, ppOut, pdwSize);
}
