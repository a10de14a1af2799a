// Bit stream reader: fields of 0 to 32 bits, least significant bit first, out of
// little-endian 32-bit words. Every read touches at most two words. The last
// word of a buffer whose length is not a multiple of 4 is assembled from the
// bytes that exist, so no read ever leaves the buffer.
#include "codec/BitBuffer.h"

// Entry 32 is why this is a table: (1u << n) - 1 would shift by the full word width there, which
// C++ leaves undefined.
const DWORD sgdwBitBufferMask[DWORD_BITS + 1] = {
    0x00000000u, 0x00000001u, 0x00000003u, 0x00000007u, 0x0000000Fu, 0x0000001Fu, 0x0000003Fu,
    0x0000007Fu, 0x000000FFu, 0x000001FFu, 0x000003FFu, 0x000007FFu, 0x00000FFFu, 0x00001FFFu,
    0x00003FFFu, 0x00007FFFu, 0x0000FFFFu, 0x0001FFFFu, 0x0003FFFFu, 0x0007FFFFu, 0x000FFFFFu,
    0x001FFFFFu, 0x003FFFFFu, 0x007FFFFFu, 0x00FFFFFFu, 0x01FFFFFFu, 0x03FFFFFFu, 0x07FFFFFFu,
    0x0FFFFFFFu, 0x1FFFFFFFu, 0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu,
};

// Code 0 is a field that takes no bits from the stream and reads as 0. No entry exceeds 32, the
// widest read BitBufferRead accepts.
const int sgnBitBufferWidth[BITBUFFER_WIDTHCODES] = {0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 26, 28, 30, 32};

namespace {

inline int64_t sPosition(const BITBUFFER *ptBuffer) {
  return (int64_t)(ptBuffer->pdwCurr - ptBuffer->pdwData) * DWORD_BITS + ptBuffer->nCurBit;
}

inline void sSkip(BITBUFFER *ptBuffer, int64_t nBits) {
  // Needs nBits >= 0, since / and % round toward zero and a negative sum would leave nCurBit below
  // 0. From bit 20, skipping 50 gives 70: two words on, bit 6.
  const int64_t v = ptBuffer->nCurBit + nBits;
  ptBuffer->nCurBit = (int32_t)(v % DWORD_BITS);
  ptBuffer->pdwCurr += v / DWORD_BITS;
}

inline DWORD sSignExtend(DWORD dwValue, int nWidth, BOOL bSigned) {
  // Width 0 has no sign bit, and testing for one would shift by -1. At width 4, 0xD has bit 3 set
  // and becomes 0xFFFFFFFD, which is -3; at width 32 the inverted mask is 0 and nothing changes.
  if (bSigned && nWidth != 0 && (dwValue & (1u << (nWidth - 1)))) dwValue |= ~sgdwBitBufferMask[nWidth];
  return dwValue;
}

}  // namespace

void BitBufferInit(BITBUFFER *ptBuffer, const void *pData, int32_t nBytes) {
  // The upper limit keeps nBytes * 8 within int32_t: 0x0FFFFFFF bytes give 0x7FFFFFF8 bits.
  KOASSERT(nBytes >= 0 && (DWORD)nBytes <= BITBUFFER_MAX_BYTES);
  ptBuffer->pdwData = static_cast<const DWORD *>(pData);
  ptBuffer->pdwCurr = ptBuffer->pdwData;
  ptBuffer->nLength = nBytes * 8;
  ptBuffer->nCurBit = 0;
}

void BitBufferAlign(BITBUFFER *ptBuffer) {
  const int v = ptBuffer->nCurBit + 7;
  // From bit 27, v is 34, which rounds down to 32 and wraps to bit 0, while v / 32 moves on one
  // word. From bit 24, v is 31 and the position stays.
  ptBuffer->nCurBit = (v & ~7) & (DWORD_BITS - 1);
  ptBuffer->pdwCurr += v / DWORD_BITS;
}

const BYTE *BitBufferBytePointer(const BITBUFFER *ptBuffer) {
  // Bits 25 to 31 give byte 4, the first of the next word, where BitBufferAlign would also land.
  return reinterpret_cast<const BYTE *>(ptBuffer->pdwCurr) + (ptBuffer->nCurBit + 7) / 8;
}

int32_t BitBufferPosition(const BITBUFFER *ptBuffer) { return (int32_t)sPosition(ptBuffer); }

bool BitBufferSkipChecked(BITBUFFER *ptBuffer, int64_t nBits, bool *pfOverrun) {
  // A skip of exactly the bits left is accepted and puts the cursor at the end. The comparison is
  // done in 64 bits, before the cursor moves.
  if (nBits < 0 || nBits > BitBufferBitsLeft(ptBuffer)) {
    *pfOverrun = true;
    return false;
  }
  sSkip(ptBuffer, nBits);
  return true;
}

DWORD BitBufferReadFieldChecked(BITBUFFER *ptBuffer, int nWidthCode, BOOL bSigned, bool *pfOverrun) {
  KOASSERT(nWidthCode >= 0 && nWidthCode < BITBUFFER_WIDTHCODES);
  const int nWidth = sgnBitBufferWidth[nWidthCode];
  // An overrun yields 0, whose sign bit is clear, so extension keeps it 0.
  return sSignExtend(BitBufferReadChecked(ptBuffer, nWidth, pfOverrun), nWidth, bSigned);
}
