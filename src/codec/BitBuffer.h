// Bit stream reader of the compressed sprite format.
//
// The data is a run of little-endian 32-bit words read least significant bit
// first: stream bit k is bit (k mod 32) of word (k div 32), which is bit
// (k mod 8) of byte (k div 8). A field of n bits read at position k has stream
// bit k as its lowest bit. A cursor is a plain record; copying it gives a second
// cursor that moves on its own.
#pragma once

#include <bit>

#include "frame/KoInternal.h"

static constexpr int DWORD_BITS = 32;
static constexpr int BITBUFFER_WIDTHCODES = 16;
// Longest buffer a cursor can cover: nLength counts bits in a signed 32-bit value.
static constexpr DWORD BITBUFFER_MAX_BYTES = 0x0FFFFFFFu;

struct BITBUFFER {
  const DWORD *pdwData;  // start of the data (any alignment; words are read bytewise)
  const DWORD *pdwCurr;  // the word holding the next unread bit
  int32_t nLength;       // bits in the data (bytes * 8)
  int32_t nCurBit;       // bits of *pdwCurr already read, 0..31
};

// sgdwBitBufferMask[n] = 2^n - 1 for n = 0..32.
extern const DWORD sgdwBitBufferMask[DWORD_BITS + 1];
// Field width in bits of each 4-bit width code.
extern const int sgnBitBufferWidth[BITBUFFER_WIDTHCODES];

void BitBufferInit(BITBUFFER *ptBuffer, const void *pData, int32_t nBytes);
// Rounds the position up to a byte boundary (unchecked).
void BitBufferAlign(BITBUFFER *ptBuffer);
// The byte at the position rounded up to a byte boundary; the position stays.
const BYTE *BitBufferBytePointer(const BITBUFFER *ptBuffer);
int32_t BitBufferPosition(const BITBUFFER *ptBuffer);

// Checked forms for data from files. A read or skip that would pass nLength
// moves nothing, returns 0 (false) and sets *pfOverrun; the flag is never
// cleared here, so a caller may test it once after a run of reads. The reads
// are inline: the decoder calls them for every block.
bool BitBufferSkipChecked(BITBUFFER *ptBuffer, int64_t nBits, bool *pfOverrun);
DWORD BitBufferReadFieldChecked(BITBUFFER *ptBuffer, int nWidthCode, BOOL bSigned, bool *pfOverrun);

// The word at pdw, zero-filled past the end of the data.
inline DWORD BitBufferWordAt(const BITBUFFER *ptBuffer, const DWORD *pdw) {
  const BYTE *p = reinterpret_cast<const BYTE *>(pdw);
  const BYTE *pEnd = reinterpret_cast<const BYTE *>(ptBuffer->pdwData) + (ptBuffer->nLength >> 3);
  if (pEnd - p >= 4) return KoReadLE32(p);
  DWORD dw = 0;
  for (int i = 0; p + i < pEnd; ++i) dw |= (DWORD)p[i] << (8 * i);
  return dw;
}

inline int64_t BitBufferBitsLeft(const BITBUFFER *ptBuffer) {
  return ptBuffer->nLength - ((int64_t)(ptBuffer->pdwCurr - ptBuffer->pdwData) * DWORD_BITS + ptBuffer->nCurBit);
}

// The next nBits (1..32), which the caller knows to be inside the data.
inline DWORD BitBufferTake(BITBUFFER *ptBuffer, int nBits) {
  const int nLeft = DWORD_BITS - ptBuffer->nCurBit;
  const DWORD dwWord = BitBufferWordAt(ptBuffer, ptBuffer->pdwCurr);
  if (nBits <= nLeft) {
    const DWORD dwValue = (dwWord >> ptBuffer->nCurBit) & sgdwBitBufferMask[nBits];
    ptBuffer->nCurBit += nBits;
    if (ptBuffer->nCurBit == DWORD_BITS) {
      ++ptBuffer->pdwCurr;
      ptBuffer->nCurBit = 0;
    }
    return dwValue;
  }
  // nCurBit >= 1 here, so both shifts stay below 32.
  const DWORD dwLow = dwWord >> ptBuffer->nCurBit;
  ++ptBuffer->pdwCurr;
  ptBuffer->nCurBit = nBits - nLeft;
  const DWORD dwHigh = BitBufferWordAt(ptBuffer, ptBuffer->pdwCurr) & sgdwBitBufferMask[ptBuffer->nCurBit];
  return dwLow | (dwHigh << nLeft);
}

inline DWORD BitBufferReadChecked(BITBUFFER *ptBuffer, int nBits, bool *pfOverrun) {
  if (nBits <= 0) return 0;
  if (nBits > BitBufferBitsLeft(ptBuffer)) {
    *pfOverrun = true;
    return 0;
  }
  return BitBufferTake(ptBuffer, nBits);
}

// The decoder's cursor for its block loops: a bit position over the same data,
// read with one unaligned 8-byte load while 8 bytes are left from the
// position's byte (the last bytes are assembled, zero-filled past the end).
// Reads are not checked one by one: the position may pass nLength, and the
// caller tests BitCursorOverrun after a run of reads, as often as it must to
// bound what the reads past the end can make it do.
static_assert(std::endian::native == std::endian::little, "the 8-byte loads take the stream's bytes in order");
struct BITCURSOR {
  const BYTE *pbData;
  int64_t nPos;        // bits
  int64_t nLength;     // bits
  int64_t nFastBytes;  // a byte at or below this has 8 bytes from it in the data
};

inline BITCURSOR BitCursorFrom(const BITBUFFER *ptBuffer) {
  const int64_t nBytes = ptBuffer->nLength >> 3;
  return BITCURSOR{reinterpret_cast<const BYTE *>(ptBuffer->pdwData),
                   (int64_t)(ptBuffer->pdwCurr - ptBuffer->pdwData) * DWORD_BITS + ptBuffer->nCurBit,
                   ptBuffer->nLength, nBytes - 8};
}

// Back to the word cursor; only while the position is inside the data.
inline void BitCursorStore(const BITCURSOR &tCursor, BITBUFFER *ptBuffer) {
  ptBuffer->pdwCurr = ptBuffer->pdwData + tCursor.nPos / DWORD_BITS;
  ptBuffer->nCurBit = (int32_t)(tCursor.nPos % DWORD_BITS);
}

inline bool BitCursorOverrun(const BITCURSOR &tCursor) { return tCursor.nPos > tCursor.nLength; }

// At least the next 57 bits, lowest first; the position stays.
[[gnu::always_inline]] inline uint64_t BitCursorPeek(const BITCURSOR &tCursor) {
  const int64_t nByte = tCursor.nPos >> 3;
  uint64_t qw = 0;
  if (nByte <= tCursor.nFastBytes) [[likely]] {
    std::memcpy(&qw, tCursor.pbData + nByte, 8);
  } else {
    for (int64_t i = nByte; i < (tCursor.nLength >> 3); ++i) qw |= (uint64_t)tCursor.pbData[i] << (8 * (i - nByte));
  }
  return qw >> (tCursor.nPos & 7);
}

// The same without the test of the end, where BitCursorNear has told that
// every read up to nBits further starts at a byte with 8 bytes after it.
[[gnu::always_inline]] inline uint64_t BitCursorPeekNear(const BITCURSOR &tCursor) {
  uint64_t qw;
  std::memcpy(&qw, tCursor.pbData + (tCursor.nPos >> 3), 8);
  return qw >> (tCursor.nPos & 7);
}
inline bool BitCursorNear(const BITCURSOR &tCursor, int64_t nBits) {
  return ((tCursor.nPos + nBits) >> 3) <= tCursor.nFastBytes;
}
[[gnu::always_inline]] inline uint64_t BitCursorReadNear(BITCURSOR *ptCursor, int nBits) {
  const uint64_t qw = BitCursorPeekNear(*ptCursor) & ((uint64_t(1) << nBits) - 1);
  ptCursor->nPos += nBits;
  return qw;
}
// The next nBits (0..56).
[[gnu::always_inline]] inline uint64_t BitCursorRead(BITCURSOR *ptCursor, int nBits) {
  const uint64_t qw = BitCursorPeek(*ptCursor) & ((uint64_t(1) << nBits) - 1);
  ptCursor->nPos += nBits;
  return qw;
}

// A cursor whose next bits are held in a register: a read of 0 to 56 bits is a
// mask and a shift, and only a read that needs more than is held refills, with
// 56 bits from one peek. Its position may pass nLength like the cursor's.
struct BITREADER {
  BITCURSOR tAt;  // tAt.nPos: the first bit not held
  uint64_t qwHeld;
  int nHeld;
};

inline BITREADER BitReaderFrom(const BITCURSOR &tCursor) { return BITREADER{tCursor, 0, 0}; }

inline int64_t BitReaderPosition(const BITREADER &tReader) { return tReader.tAt.nPos - tReader.nHeld; }

inline bool BitReaderOverrun(const BITREADER &tReader) { return BitReaderPosition(tReader) > tReader.tAt.nLength; }

// Back to a plain cursor at the reader's position.
inline BITCURSOR BitReaderCursor(const BITREADER &tReader) {
  BITCURSOR t = tReader.tAt;
  t.nPos = BitReaderPosition(tReader);
  return t;
}

[[gnu::always_inline]] inline uint64_t BitReaderRead(BITREADER *ptReader, int nBits) {
  if (ptReader->nHeld < nBits) [[unlikely]] {
    ptReader->tAt.nPos -= ptReader->nHeld;
    ptReader->qwHeld = BitCursorPeek(ptReader->tAt);
    ptReader->tAt.nPos += 56;
    ptReader->nHeld = 56;
  }
  const uint64_t qw = ptReader->qwHeld & ((uint64_t(1) << nBits) - 1);
  ptReader->qwHeld >>= nBits;
  ptReader->nHeld -= nBits;
  return qw;
}
