// Bit stream reader of the compressed sprite format.
//
// The data is a run of little-endian 32-bit words read least significant bit
// first: stream bit k is bit (k mod 32) of word (k div 32), which is bit
// (k mod 8) of byte (k div 8). A field of n bits read at position k has stream
// bit k as its lowest bit. A cursor is a plain record; copying it gives a second
// cursor that moves on its own.
#pragma once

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
// Next nBits (0..32) bits; reading past nLength is a violated precondition.
DWORD BitBufferRead(BITBUFFER *ptBuffer, int nBits);
// Advances by nBits (>= 0); passing nLength is a violated precondition.
void BitBufferSkip(BITBUFFER *ptBuffer, int nBits);
// Rounds the position up to a byte boundary (unchecked).
void BitBufferAlign(BITBUFFER *ptBuffer);
// The byte at the position rounded up to a byte boundary; the position stays.
const BYTE *BitBufferBytePointer(const BITBUFFER *ptBuffer);
int32_t BitBufferPosition(const BITBUFFER *ptBuffer);
// A field of the width named by nWidthCode, sign-extended when bSigned.
DWORD BitBufferReadField(BITBUFFER *ptBuffer, int nWidthCode, BOOL bSigned);

// Checked forms for data from files. A read or skip that would pass nLength
// moves nothing, returns 0 (false) and sets *pfOverrun; the flag is never
// cleared here, so a caller may test it once after a run of reads.
int64_t BitBufferBitsLeft(const BITBUFFER *ptBuffer);
DWORD BitBufferReadChecked(BITBUFFER *ptBuffer, int nBits, bool *pfOverrun);
bool BitBufferSkipChecked(BITBUFFER *ptBuffer, int64_t nBits, bool *pfOverrun);
DWORD BitBufferReadFieldChecked(BITBUFFER *ptBuffer, int nWidthCode, BOOL bSigned, bool *pfOverrun);
