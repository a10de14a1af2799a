// Bit stream reader: field order, word boundaries, width codes, alignment, the
// partial last word, and the overrun flag of the reads of file data.
#include <gtest/gtest.h>

#include <memory>

#include "codec/BitBuffer.h"

namespace {

// The data in an exactly sized heap block, so that any read past it is seen
// by the address sanitizer.
struct Exact {
  std::unique_ptr<BYTE[]> p;
  explicit Exact(std::initializer_list<BYTE> v) : p(new BYTE[v.size()]) { std::copy(v.begin(), v.end(), p.get()); }
};

// Reads and skips that stay inside the data: none may raise the overrun flag.
DWORD Read(BITBUFFER *ptBuffer, int nBits) {
  bool fOverrun = false;
  const DWORD dw = BitBufferReadChecked(ptBuffer, nBits, &fOverrun);
  EXPECT_FALSE(fOverrun) << nBits << " bits at " << BitBufferPosition(ptBuffer);
  return dw;
}
void Skip(BITBUFFER *ptBuffer, int nBits) {
  bool fOverrun = false;
  EXPECT_TRUE(BitBufferSkipChecked(ptBuffer, nBits, &fOverrun));
  EXPECT_FALSE(fOverrun);
}

TEST(BitBuffer, FieldsAreTakenLeastSignificantBitFirstAcrossBytes) {
  Exact d{0xB5, 0x01};
  BITBUFFER t;
  BitBufferInit(&t, d.p.get(), 2);
  EXPECT_EQ(Read(&t, 3), 5u);
  EXPECT_EQ(Read(&t, 4), 6u);
  EXPECT_EQ(Read(&t, 9), 3u);
  EXPECT_EQ(BitBufferPosition(&t), 16);
  EXPECT_EQ(Read(&t, 0), 0u);  // nothing left, and a 0-bit read is still fine
}

TEST(BitBuffer, WholeWordsAndReadsThatCrossAWord) {
  Exact d{0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0xAB};
  BITBUFFER t;
  BitBufferInit(&t, d.p.get(), 9);
  EXPECT_EQ(Read(&t, 32), 0x12345678u);
  EXPECT_EQ(t.nCurBit, 0);
  EXPECT_EQ(t.pdwCurr, t.pdwData + 1);

  BitBufferInit(&t, d.p.get(), 9);
  Skip(&t, 28);
  // 4 bits from word 0 (0x1) and 6 from word 1 (0x30 of 0xF0): 0x30 << 4 | 0x1.
  EXPECT_EQ(Read(&t, 10), (0x30u << 4) | 0x1u);
  EXPECT_EQ(t.nCurBit, 6);
  // The last byte alone is a partial word, assembled from the byte that exists.
  BitBufferInit(&t, d.p.get(), 9);
  Skip(&t, 60);
  EXPECT_EQ(Read(&t, 12), 0xAB9u);
  EXPECT_EQ(BitBufferPosition(&t), 72);
}

TEST(BitBuffer, CopiesAreIndependentCursors) {
  Exact d{0x21, 0x43};
  BITBUFFER a;
  BitBufferInit(&a, d.p.get(), 2);
  Read(&a, 4);
  BITBUFFER b = a;
  EXPECT_EQ(Read(&a, 4), 2u);
  EXPECT_EQ(Read(&a, 4), 3u);
  EXPECT_EQ(Read(&b, 4), 2u);
  EXPECT_EQ(BitBufferPosition(&b), 8);
}

TEST(BitBuffer, SignedAndUnsignedFields) {
  struct {
    BYTE b;
    int nCode;
    BOOL bSigned;
    DWORD dwExpect;
  } const aCase[] = {
      {0x0F, 3, TRUE, 0xFFFFFFFFu},  // 4-bit 0xF signed: -1
      {0x07, 3, TRUE, 7},
      {0x0F, 3, FALSE, 15},
      {0xFF, 0, TRUE, 0},            // width code 0 reads nothing
      {0xFF, 0, FALSE, 0},
      {0x20, 4, TRUE, 0xFFFFFFE0u},  // 6-bit 0x20 signed: -32
      {0x80, 5, TRUE, 0xFFFFFF80u},
      {0x80, 5, FALSE, 0x80},
  };
  for (const auto &c : aCase) {
    Exact d{c.b, 0, 0, 0, 0};
    BITBUFFER t;
    BitBufferInit(&t, d.p.get(), 5);
    bool fOverrun = false;
    EXPECT_EQ(BitBufferReadFieldChecked(&t, c.nCode, c.bSigned, &fOverrun), c.dwExpect)
        << (int)c.b << " code " << c.nCode;
    EXPECT_FALSE(fOverrun);
    EXPECT_EQ(BitBufferPosition(&t), sgnBitBufferWidth[c.nCode]);
  }
  // 32-bit field (code 15) is the whole word, signed or not.
  Exact d{0xFE, 0xFF, 0xFF, 0xFF};
  BITBUFFER t;
  BitBufferInit(&t, d.p.get(), 4);
  bool fOverrun = false;
  EXPECT_EQ(BitBufferReadFieldChecked(&t, 15, TRUE, &fOverrun), 0xFFFFFFFEu);
  EXPECT_FALSE(fOverrun);
}

TEST(BitBuffer, TablesHoldTheFormatsWidthsAndMasks) {
  const int anWidth[16] = {0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 26, 28, 30, 32};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(sgnBitBufferWidth[c], anWidth[c]);
  for (int n = 0; n < 32; ++n) EXPECT_EQ(sgdwBitBufferMask[n], (1u << n) - 1);
  EXPECT_EQ(sgdwBitBufferMask[32], 0xFFFFFFFFu);
}

TEST(BitBuffer, AlignAndBytePointer) {
  Exact d{0, 0, 0, 0, 0, 0, 0, 0};
  const BYTE *p = d.p.get();
  struct {
    int nFrom, nTo;
  } const aCase[] = {{9, 16}, {16, 16}, {31, 32}, {0, 0}, {33, 40}};
  for (const auto &c : aCase) {
    BITBUFFER t;
    BitBufferInit(&t, p, 8);
    Skip(&t, c.nFrom);
    EXPECT_EQ(BitBufferBytePointer(&t), p + c.nTo / 8) << c.nFrom;
    EXPECT_EQ(BitBufferPosition(&t), c.nFrom);
    BitBufferAlign(&t);
    EXPECT_EQ(BitBufferPosition(&t), c.nTo) << c.nFrom;
    EXPECT_EQ(t.nCurBit, c.nTo % 32);
  }
}

TEST(BitBuffer, CheckedReadsStopAtTheEndAndRaiseTheFlag) {
  Exact d{0xFF, 0x01, 0xAA};
  BITBUFFER t;
  BitBufferInit(&t, d.p.get(), 3);
  bool fOverrun = false;
  EXPECT_EQ(BitBufferReadChecked(&t, 20, &fOverrun), 0xA01FFu);
  EXPECT_FALSE(fOverrun);
  EXPECT_EQ(BitBufferBitsLeft(&t), 4);
  EXPECT_EQ(BitBufferReadChecked(&t, 5, &fOverrun), 0u);  // one bit too many: nothing moves
  EXPECT_TRUE(fOverrun);
  EXPECT_EQ(BitBufferPosition(&t), 20);
  EXPECT_EQ(BitBufferReadChecked(&t, 4, &fOverrun), 0xAu);  // the flag stays raised
  EXPECT_TRUE(fOverrun);

  fOverrun = false;
  BitBufferInit(&t, d.p.get(), 3);
  EXPECT_TRUE(BitBufferSkipChecked(&t, 24, &fOverrun));
  EXPECT_FALSE(BitBufferSkipChecked(&t, 1, &fOverrun));
  EXPECT_TRUE(fOverrun);
  fOverrun = false;
  BitBufferInit(&t, d.p.get(), 3);
  EXPECT_FALSE(BitBufferSkipChecked(&t, int64_t(1) << 40, &fOverrun));
  EXPECT_EQ(BitBufferPosition(&t), 0);
}

// The decoder's cursor gives the word reader's values at every position and
// width, also over the last bytes (assembled, never read past), takes zeros
// past the end, and reports an overrun only once a read passed the last bit.
TEST(BitBuffer, CursorOfTheBlockLoopsMatchesTheWordReader) {
  Exact d{0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0xAB, 0x5C, 0xE1, 0x07, 0x9F};
  const int nBits = 13 * 8;
  for (int nPos = 0; nPos <= nBits; ++nPos)
    for (int nWidth = 0; nWidth <= 56 && nPos + nWidth <= nBits; ++nWidth) {
      BITBUFFER t;
      BitBufferInit(&t, d.p.get(), 13);
      Skip(&t, nPos);
      uint64_t qwWant = nWidth > 32 ? Read(&t, 32) : Read(&t, nWidth);
      if (nWidth > 32) qwWant |= (uint64_t)Read(&t, nWidth - 32) << 32;
      BITBUFFER u;
      BitBufferInit(&u, d.p.get(), 13);
      Skip(&u, nPos);
      BITCURSOR c = BitCursorFrom(&u);
      ASSERT_EQ(BitCursorRead(&c, nWidth), qwWant) << nPos << " " << nWidth;
      EXPECT_FALSE(BitCursorOverrun(c));
      BitCursorStore(c, &u);
      EXPECT_EQ(BitBufferPosition(&u), nPos + nWidth);
    }
  BITBUFFER t;
  BitBufferInit(&t, d.p.get(), 13);
  Skip(&t, nBits - 3);
  BITCURSOR c = BitCursorFrom(&t);
  EXPECT_EQ(BitCursorRead(&c, 8), 0x9Fu >> 5);  // 3 bits of data, then zeros
  EXPECT_TRUE(BitCursorOverrun(c));
  EXPECT_EQ(BitCursorRead(&c, 32), 0u);
}

// The register-held reader against the format's bit order taken bit by bit:
// runs of reads of one width from every start, so that refills fall at every
// place; zeros past the end, and an overrun only once a read passed the last bit.
TEST(BitBuffer, HeldReaderMatchesTheBitOrderAcrossRefills) {
  Exact d{0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0xAB, 0x5C, 0xE1, 0x07,
          0x9F, 0x31, 0xC4, 0x8E, 0x02, 0x6D, 0xF7, 0x59, 0xA0, 0x13, 0xBE};
  const int nBits = 23 * 8;
  auto bit = [&](int k) -> uint64_t { return k < nBits ? (d.p[k / 8] >> (k % 8)) & 1 : 0; };
  for (int nStart = 0; nStart < 64; ++nStart)
    for (int nWidth = 0; nWidth <= 56; ++nWidth) {
      BITBUFFER t;
      BitBufferInit(&t, d.p.get(), 23);
      Skip(&t, nStart);
      BITREADER r = BitReaderFrom(BitCursorFrom(&t));
      for (int nPos = nStart; nPos + nWidth <= nBits + 64; nPos += nWidth) {
        uint64_t qwWant = 0;
        for (int i = 0; i < nWidth; ++i) qwWant |= bit(nPos + i) << i;
        ASSERT_EQ(BitReaderRead(&r, nWidth), qwWant) << nStart << " " << nWidth << " " << nPos;
        EXPECT_EQ(BitReaderPosition(r), nPos + nWidth);
        EXPECT_EQ(BitReaderOverrun(r), nPos + nWidth > nBits);
        EXPECT_EQ(BitReaderCursor(r).nPos, nPos + nWidth);
        if (nWidth == 0) break;
      }
    }
}

}  // namespace
