// Run counters of the run-length coders (cel encoder, sub-tile coder).
//
// Each counter looks at bytes pSrc .. pEnd - 1, counts at most nMax of those
// that meet its condition, and reports through two flags how the run ended:
//   *pbEndReached  the counted run itself reached pEnd
//   *pbRestSame    (only when it did not) every byte from the end of the run up
//                  to pEnd still meets the condition: the run was cut by nMax
#include "draw/Count.h"

namespace {

// One counter for every condition; the predicate is inlined into both loops.
template <typename PRED>
inline int sCountRun(const BYTE *pSrc, const BYTE *pEnd, int nMax, BOOL *pbEndReached, BOOL *pbRestSame,
                     PRED fnMeets) {
  KOASSERT(pSrc < pEnd);
  const ptrdiff_t nAvail = pEnd - pSrc;
  const ptrdiff_t nLimit = nMax < nAvail ? (nMax > 0 ? nMax : 0) : nAvail;
  ptrdiff_t n = 0;
  while (n < nLimit && fnMeets(pSrc[n])) ++n;

  const BYTE *pRunEnd = pSrc + n;
  *pbEndReached = pRunEnd == pEnd;
  *pbRestSame = FALSE;
  if (!*pbEndReached) {
    const BYTE *p = pRunEnd;
    while (p < pEnd && fnMeets(*p)) ++p;
    *pbRestSame = p == pEnd;
  }
  return (int)n;
}

}  // namespace

int CountSame(const BYTE *pSrc, const BYTE *pEnd, int nMax, BOOL *pbEndReached, BOOL *pbRestSame) {
  KOASSERT(pSrc < pEnd);
  const BYTE bFirst = *pSrc;
  return sCountRun(pSrc, pEnd, nMax, pbEndReached, pbRestSame, [bFirst](BYTE b) { return b == bFirst; });
}

int CountEqual(BYTE bValue, const BYTE *pSrc, const BYTE *pEnd, int nMax, BOOL *pbEndReached, BOOL *pbRestSame) {
  return sCountRun(pSrc, pEnd, nMax, pbEndReached, pbRestSame, [bValue](BYTE b) { return b == bValue; });
}

int CountNotEqual(const BYTE *pSrc, const BYTE *pEnd, BYTE bValue, int nMax, BOOL *pbEndReached,
                  BOOL *pbRestSame) {
  return sCountRun(pSrc, pEnd, nMax, pbEndReached, pbRestSame, [bValue](BYTE b) { return b != bValue; });
}
