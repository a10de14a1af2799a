// The checker of run-length control data, beside the encoder and the draw
// routines of the format it checks (FastCmp.h).
#include "draw/FastCmp.h"
#include "frame/Check.h"

// Walks the codes line by line and stops at the first breach, testing bounds before each read or
// jump so that nothing past nBytes is read. Only structure is judged: runs need not be canonical.
BOOL CelCheckControlData(const BYTE *pbControl, size_t nBytes, DWORD dwWidth, DWORD dwHeight, char *pszWhy,
                         size_t nWhy) {
  size_t nPos = 0;
  for (DWORD dwLine = 0; dwLine < dwHeight; ++dwLine) {
    uint64_t qwColumn = 0;
    for (;;) {
      if (nPos >= nBytes)
        return KoCheckFail(pszWhy, nWhy, "dwControlSize %zu ends inside line %u of dwHeight %u", nBytes, dwLine,
                           dwHeight);
      const BYTE b = pbControl[nPos++];
      if (b == 0x80) break;
      if (b & 0x80) {
        qwColumn += b & 0x7F;
      } else {
        // nPos is at most nBytes here, so the difference cannot wrap: with nBytes 10 and nPos 8, a
        // run of 3 fails as 3 > 2.
        if (b > nBytes - nPos)
          return KoCheckFail(pszWhy, nWhy, "line %u: literal run of %u bytes runs past dwControlSize %zu", dwLine, b,
                             nBytes);
        nPos += b;
        qwColumn += b;
      }
      // Tested after each code; a line exactly dwWidth wide passes.
      if (qwColumn > dwWidth) return KoCheckFail(pszWhy, nWhy, "line %u is wider than dwWidth %u", dwLine, dwWidth);
    }
  }
  // With dwHeight 0 no line is read, so only nBytes 0 passes.
  if (nPos != nBytes)
    return KoCheckFail(pszWhy, nWhy, "dwControlSize %zu holds %zu bytes after the last of dwHeight %u lines", nBytes,
                       nBytes - nPos, dwHeight);
  return TRUE;
}
