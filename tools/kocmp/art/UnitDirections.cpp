// Direction plans and mirrored frames.
#include "UnitDirections.h"

#include <algorithm>

#include "Tool.h"

// Decides which group of drawn frames supplies each direction of a sprite, and cuts single frames
// out of an index image to match. The plan holds one group number and flip flag per direction, and
// an order that breaks the rules ends in FailUsage, which throws. A plan entry steers the cutting
// step: size and offsets are set from the origin, the frame is trimmed if asked, and a flip comes
// last, copying the pixels in reverse.
std::vector<DirectionSource> DirectionPlan(const std::string &sOrder, uint32_t dwDirections, bool bMirror,
                                           size_t *pnGroups, const char *pszWhat) {
  if (bMirror && dwDirections < 4) FailUsage("%s: mirroring needs 4 or more directions, not %u", pszWhat, dwDirections);
  // With 8 mirrored directions, 8 / 2 + 1 = 5 are drawn.
  const size_t nDrawn = bMirror ? dwDirections / 2 + 1 : dwDirections;
  std::vector<DirectionSource> at;
  if (sOrder.empty()) {
    for (size_t k = 0; k < nDrawn; k++) at.push_back(DirectionSource{(long)k, false});
  } else {
    size_t nStart = 0;
    while (true) {
      size_t n = sOrder.find(',', nStart);
      std::string s = sOrder.substr(nStart, n == std::string::npos ? std::string::npos : n - nStart);
      DirectionSource t;
      if (!s.empty() && s[0] == 'm') t.bFlipped = true, s.erase(0, 1);
      t.nGroup = ParseInt(s, pszWhat, 0, (long)nDrawn - 1);
      if (at.size() >= nDrawn) FailUsage("%s: more than %zu entries for %u directions%s", pszWhat, nDrawn, dwDirections,
                                         bMirror ? " mirrored" : "");
      at.push_back(t);
      if (n == std::string::npos) break;
      nStart = n + 1;
    }
    if (at.size() != nDrawn)
      FailUsage("%s: %zu entries for %u directions%s (%zu needed)", pszWhat, at.size(), dwDirections,
                bMirror ? " mirrored" : "", nDrawn);
  }
  // Every group from 0 up is used; a group twice only once flipped and once not.
  std::vector<int> anSeen(nDrawn, 0);
  long nHighest = -1;
  for (const DirectionSource &t : at) {
    // Bit 1 marks a plain use and bit 2 a flipped one, so 0,m0 passes the next test but 0,0 fails.
    int nBit = t.bFlipped ? 2 : 1;
    if (anSeen[(size_t)t.nGroup] & nBit) FailUsage("%s: group %s%ld is given twice", pszWhat, t.bFlipped ? "m" : "", t.nGroup);
    // Mirroring makes the flipped copies itself, so here even 0,m0 is refused.
    if (bMirror && anSeen[(size_t)t.nGroup]) FailUsage("%s: group %ld is given twice", pszWhat, t.nGroup);
    anSeen[(size_t)t.nGroup] |= nBit;
    nHighest = std::max(nHighest, t.nGroup);
  }
  for (long g = 0; g <= nHighest; g++)
    if (!anSeen[(size_t)g]) FailUsage("%s: group %ld is not used (groups are numbered from 0)", pszWhat, g);
  *pnGroups = (size_t)nHighest + 1;
  if (bMirror)
    for (size_t k = nDrawn; k < dwDirections; k++) {
      // Of 8 directions, 5 comes from 3, 6 from 2 and 7 from 1. The flag is toggled rather than
      // set, so an entry m1 yields group 1 unflipped.
      DirectionSource t = at[dwDirections - k];
      t.bFlipped = !t.bFlipped;
      at.push_back(t);
    }
  return at;
}

SpriteFrame DirectionMirrorFrame(const SpriteFrame &tFrame) {
  SpriteFrame t;
  t.nWidth = tFrame.nWidth, t.nHeight = tFrame.nHeight;
  t.sName = tFrame.sName + " (mirrored)";
  // Offset -4 and width 10 cover columns -4 to 5; mirrored they are -5 to 4, and 4 - 9 = -5.
  t.nOffsetX = SpriteOffset(-(int64_t)tFrame.nOffsetX - (tFrame.nWidth - 1), t.sName);
  t.nOffsetY = tFrame.nOffsetY;
  t.abPixels.resize((size_t)t.nWidth * (size_t)t.nHeight);
  for (int y = 0; y < t.nHeight; y++) {
    const BYTE *pRow = tFrame.Row(y);
    BYTE *pOut = &t.abPixels[(size_t)y * (size_t)t.nWidth];
    for (int x = 0; x < t.nWidth; x++) pOut[x] = pRow[t.nWidth - 1 - x];
  }
  return t;
}

SpriteFrame DirectionFrame(const SheetFrame &f, const std::vector<uint8_t> &abIndices, size_t nImageWidth,
                           bool bOrigin, long nOriginX, long nOriginY, bool bTrim, const DirectionSource &tSource) {
  SpriteFrame t;
  t.sName = f.sName;
  t.nWidth = f.nW, t.nHeight = f.nH;
  // The frame's pixels stay in the image: a sheet named by many frames is
  // held once, whatever their sizes.
  t.pbView = &abIndices[(size_t)f.nY * nImageWidth + (size_t)f.nX];
  // An unflipped frame still points into abIndices, so that vector must outlive it and not be
  // resized.
  t.nViewStride = nImageWidth;
  int64_t ox = f.nSourceW / 2, oy = f.nSourceH - 1;
  if (bOrigin) ox = nOriginX, oy = nOriginY;
  else if (f.bHasOrigin) ox = f.nOriginX, oy = f.nOriginY;
  t.nOffsetX = SpriteOffset((int64_t)f.nSourceX - ox, f.sName);
  // The Y offset is that of the bottom row: source row 5, height 40 and origin row 47 give 5 + 40
  // - 1 - 47 = -3.
  t.nOffsetY = SpriteOffset((int64_t)f.nSourceY + f.nH - 1 - oy, f.sName);
  if (bTrim) SpriteFrameTrim(&t);
  if (tSource.bFlipped) t = DirectionMirrorFrame(t);
  return t;
}
