// The .kcc file around the decoder: its header and direction table read from a
// file or from memory and checked, the checker of a whole image, and the decode
// of a whole image to a stored cel file.
//
// File: a 15-byte header (0x74, version, directions, cells per direction,
// flags word, unused word), a table of one 32-bit file offset per direction,
// then each direction's bit stream (Codec.cpp), the first at or past the end
// of the table, each one starting where the one before it ends.
#include <cstdio>
#include <vector>

#include "cel/CelFile.h"
#include "codec/Codec.h"
#include "codec/CodecInternal.h"
#include "frame/Check.h"

// Formats one message into a 2048-byte buffer and writes it to the log.
#define CODEC_HEADER_LOG(...)                            \
  do {                                                   \
    char szMessage_[2048];                               \
    PylonFormat(szMessage_, sizeof szMessage_, __VA_ARGS__); \
    LogMessage("%s", szMessage_);                        \
  } while (0)

// Turns the bytes of a .kcc into a checked header and offset table, and decodes whole in-memory
// sprites on top of that. Both readers, the one for a file and the one for memory, take the same
// path: the 15 header bytes go through CodecFillHeader, the table is loaded, the total size is
// stored as one more offset, and CodecCheckOffsets judges the result. The size entry has to be in
// place before that last check, which reads it. The two whole-image functions start from the
// memory reader, then hand the decoder the data from the first direction's offset on, so offsets
// are proven in order before any subtraction uses them.
bool CodecFillHeader(const BYTE *pbHeader, CELFILE *ptHeader, const char *pszName, char *pszWhy, size_t nWhy) {
  if (pbHeader[0] != KCC_SIGNATURE) {
    return KoCheckFail(pszWhy, nWhy, "signature == 0x%02x, not 0x%02x", pbHeader[0], KCC_SIGNATURE);
  }
  ptHeader->dwVersion = pbHeader[1];
  // The fields sit unaligned: cells per direction in bytes 3 to 6, flags in bytes 7 to 10. Bytes
  // 11 to 14 are not looked at.
  ptHeader->dwFlags = KoReadLE32(pbHeader + 7);
  ptHeader->format = 0;
  ptHeader->dwTransparentColor = 0;
  ptHeader->dwNumDirections = pbHeader[2];
  ptHeader->dwCelsPerDirection = KoReadLE32(pbHeader + 3);
  // The count comes from one byte and could be as high as 255, while offset arrays hold
  // KCC_OFFSETS (33) entries. Callers load the table only after this test, which keeps them inside
  // the array. On a rejection ptHeader has already been written.
  if (ptHeader->dwNumDirections > KCC_MAX_DIRECTIONS) {
    if (pszName)
      CODEC_HEADER_LOG("Sprite Header Error -- FILENAME:%s   EXP: (header.spriteDirections <= 32)   VALUE: "
                       "header.spriteDirections == %u   FILE: %s   LINE: %d",
                       pszName, ptHeader->dwNumDirections, __FILE_NAME__, __LINE__);
    return KoCheckFail(pszWhy, nWhy, "header.spriteDirections == %u (rejected as header.spriteDirections > 32)",
                       ptHeader->dwNumDirections);
  }
  return true;
}

// Reads one entry more than there are directions, so the caller must have stored the size there.
// With 2 directions the table ends at 15 + 8 = 23: offsets 23, 100 and size 400 pass, while 23,
// 100 and size 100 fail at i == 1.
bool CodecCheckOffsets(const CELFILE *ptHeader, const DWORD *pdwOffsets, const char *pszName, char *pszWhy,
                       size_t nWhy) {
  const DWORD dwDirections = ptHeader->dwNumDirections;
  const DWORD dwTableEnd = KCC_HEADERSIZE + 4 * dwDirections;
  // Without directions, entry 0 is the file size and not a direction's start, so it is not held
  // against the table end.
  if (dwDirections != 0 && pdwOffsets[0] < dwTableEnd) {
    if (pszName)
      CODEC_HEADER_LOG(
          "Sprite Header Error -- FILENAME:%s   EXP: (ptCelData->dwOffsets[0] >= 15 + 4 * header.spriteDirections)"
          "   VALUE: dwOffsets[0] == %u   FILE: %s   LINE: %d",
          pszName, pdwOffsets[0], __FILE_NAME__, __LINE__);
    return KoCheckFail(pszWhy, nWhy, "dwOffsets[0] == %u, inside the header and direction table of %u bytes",
                       pdwOffsets[0], dwTableEnd);
  }
  for (DWORD i = 0; i < dwDirections; ++i) {
    // Equal offsets fail too, so each direction has at least one byte and the last one starts
    // before the end of the data.
    if (pdwOffsets[i] < pdwOffsets[i + 1]) continue;
    if (pszName)
      CODEC_HEADER_LOG(
          "Sprite Header Error -- FILENAME:%s   EXP: (ptCelData->dwOffsets[i] < ptCelData->dwOffsets[i+1])   "
          "VALUE: i == %u   dwOffsets[i] == %u   dwOffsets[i+1] == %u   FILE: %s   LINE: %d",
          pszName, i, pdwOffsets[i], pdwOffsets[i + 1], __FILE_NAME__, __LINE__);
    return KoCheckFail(pszWhy, nWhy, "dwOffsets[%u] == %u, not below %s == %u", i, pdwOffsets[i],
                       i + 1 == dwDirections ? "the size" : "the next offset", pdwOffsets[i + 1]);
  }
  return true;
}

// The outputs may be partly written when this returns FALSE; they count only after TRUE.
BOOL CodecReadHeader(const char *pszPath, CELFILE *ptHeader, DWORD *pdwOffsets) {
  KOASSERT(ptHeader && pdwOffsets);
  HVELFILE hFile;
  if (!pszPath || !FOpenFile(pszPath, &hFile)) return FALSE;
  BYTE abHeader[KCC_HEADERSIZE];
  DWORD dwRead = 0;
  // A short read is a failure even if the call succeeds, and the header is parsed only once all 15
  // bytes are there.
  if (!FReadFile(hFile, abHeader, KCC_HEADERSIZE, &dwRead, nullptr, nullptr, nullptr) || dwRead != KCC_HEADERSIZE ||
      !CodecFillHeader(abHeader, ptHeader, pszPath)) {
    FCloseFile(hFile);
    return FALSE;
  }
  const DWORD dwDirections = ptHeader->dwNumDirections;
  const DWORD dwTableBytes = dwDirections * 4;
  // The entries are read straight into the array, as the file's byte order is the processor's. A
  // sprite without directions has no table, and the read is skipped.
  if (dwTableBytes != 0 &&
      (!FReadFile(hFile, pdwOffsets, dwTableBytes, &dwRead, nullptr, nullptr, nullptr) ||
       dwRead != dwTableBytes)) {
    FCloseFile(hFile);
    return FALSE;
  }
  DWORD dwHigh = 0;
  const DWORD dwFileSize = FGetFileSize(hFile, &dwHigh);
  FCloseFile(hFile);
  if (dwHigh != 0) return FALSE;  // offsets are 32-bit: no such sprite is 4 GiB long
  pdwOffsets[dwDirections] = dwFileSize;
  return CodecCheckOffsets(ptHeader, pdwOffsets, pszPath) ? TRUE : FALSE;
}

// Each size test comes before the read it covers: 15 bytes for the header, then the table, which
// for 32 directions means 15 + 128 = 143 bytes.
bool CodecReadImageHeader(const BYTE *pData, size_t nBytes, KCCSPRITE *ptSprite, char *pszWhy, size_t nWhy) {
  *ptSprite = KCCSPRITE{};
  if (nBytes < KCC_HEADERSIZE) {
    return KoCheckFail(pszWhy, nWhy, "size == %zu, shorter than the %u-byte header", nBytes, KCC_HEADERSIZE);
  }
  if (!CodecFillHeader(pData, &ptSprite->tHeader, nullptr, pszWhy, nWhy)) return false;
  const DWORD dwDirections = ptSprite->tHeader.dwNumDirections;
  if ((uint64_t)KCC_HEADERSIZE + 4ull * dwDirections > nBytes) {
    return KoCheckFail(pszWhy, nWhy, "size == %zu, shorter than the table of spriteDirections == %u offsets", nBytes,
                       dwDirections);
  }
  // From here on the size fits a DWORD, so the cast that stores it as the closing offset loses
  // nothing.
  if (nBytes > 0xFFFFFFFFu) {
    return KoCheckFail(pszWhy, nWhy, "size == %zu, past the 32-bit direction offsets", nBytes);
  }
  for (DWORD d = 0; d < dwDirections; ++d) ptSprite->dwOffsets[d] = KoReadLE32(pData + KCC_HEADERSIZE + 4 * d);
  ptSprite->dwOffsets[dwDirections] = (DWORD)nBytes;
  return CodecCheckOffsets(&ptSprite->tHeader, ptSprite->dwOffsets, nullptr, pszWhy, nWhy);
}

// The reason is built in a local buffer, so pszWhy may be null or short; it is cut to nWhy and set
// to an empty string for a sound sprite.
KOCMP_API BOOL KoCMPCheckCompressedSprite(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy) {
  char szWhy[512];
  szWhy[0] = 0;
  bool fSound = false;
  KCCSPRITE tCelData;
  if (!pData) {
    std::snprintf(szWhy, sizeof szWhy, "no data");
  } else if (CodecReadImageHeader(static_cast<const BYTE *>(pData), nBytes, &tCelData, szWhy, sizeof szWhy)) {
    const DWORD dwDirections = tCelData.tHeader.dwNumDirections;
    fSound = true;
    // Tested here and not left to the decoder, which is not run for a sprite without directions.
    if (tCelData.tHeader.dwCelsPerDirection > (DWORD)LOCAL_MAX_CELLS) {
      std::snprintf(szWhy, sizeof szWhy,
                    "sprite.cellsPerDirection == %u (rejected as sprite.cellsPerDirection > LOCAL_MAX_CELLS)",
                    tCelData.tHeader.dwCelsPerDirection);
      fSound = false;
    } else if (dwDirections != 0) {
      // Sound means decodable: the decoder is the one place of its rules.
      const DWORD dwFirst = tCelData.dwOffsets[0];
      int32_t anOffsets[KCC_OFFSETS];
      DWORD dwSize = 0;
      // Only success matters, so the cels are freed at once. Passing szWhy makes the decoder
      // describe a rejection there instead of logging it.
      void *p = CodecDecode(CodecThreadWork(), static_cast<const BYTE *>(pData) + dwFirst, nullptr,
                            (DWORD)(nBytes - dwFirst), &tCelData.tHeader, tCelData.dwOffsets, anOffsets, 0,
                            (int)dwDirections, &dwSize, nullptr, szWhy, sizeof szWhy);
      fSound = p != nullptr;
      if (p) KOFREEPOOL(nullptr, p);
    }
  }
  if (pszWhy && nWhy) std::snprintf(pszWhy, nWhy, "%s", fSound ? "" : szWhy);
  return fSound ? TRUE : FALSE;
}

// Returns 0 on success, when the caller owns the KOALLOC buffer in *ppFile. Both outputs are
// cleared first, so a failure leaves null and 0.
KOCMP_API DWORD KoCMPDecompressToCelFile(const BYTE *pData, DWORD dwSize, CELFILE **ppFile, DWORD *pdwSize) {
  if (ppFile) *ppFile = nullptr;
  if (pdwSize) *pdwSize = 0;
  if (!pData || !ppFile || !pdwSize) return KOCMP_KCC_E_CORRUPT;
  static const char szName[] = "<memory>";
  KCCSPRITE tCelData;
  char szWhy[256];
  if (!CodecReadImageHeader(pData, dwSize, &tCelData, szWhy, sizeof szWhy)) {
    LogMessage("Compressed sprite %s rejected: %s", szName, szWhy);
    return KOCMP_KCC_E_CORRUPT;
  }
  const DWORD dwDirections = tCelData.tHeader.dwNumDirections;
  const DWORD dwCels = tCelData.tHeader.dwCelsPerDirection;
  // Bounds the slots to 32 * 256 = 8192, so the slot product and the table size below cannot
  // overflow.
  if (dwCels > (DWORD)LOCAL_MAX_CELLS) return KOCMP_KCC_E_CORRUPT;

  BYTE *pbDecoded = nullptr;
  DWORD dwDecoded = 0;
  int32_t anOffsets[KCC_OFFSETS] = {};
  if (dwDirections != 0) {
    const DWORD dwFirst = tCelData.dwOffsets[0];
    pbDecoded = static_cast<BYTE *>(CodecDecompress(pData + dwFirst, nullptr, dwSize - dwFirst, &tCelData.tHeader,
                                                    tCelData.dwOffsets, anOffsets, 0, (int)dwDirections,
                                                    &dwDecoded, szName));
    if (!pbDecoded) return KOCMP_KCC_E_CORRUPT;
  }

  // Stored form: header, slot offsets, then the records in slot order.
  const DWORD dwSlots = dwDirections * dwCels;
  uint64_t qwSize = CELFILE_HEADSIZE + 4ull * dwSlots;
  std::vector<uint64_t> vqwRecord(dwSlots);
  for (DWORD d = 0; d < dwDirections; ++d) {
    // Only a direction's first record has a known offset; the others are found by stepping over
    // each record's length, which depends on its control size. With 8 cells a direction, cell 2 of
    // direction 1 is slot 10.
    uint64_t qwPos = (uint64_t)anOffsets[d];
    for (DWORD c = 0; c < dwCels; ++c) {
      vqwRecord[d * dwCels + c] = qwPos;
      DWORD dwControl;
      std::memcpy(&dwControl, pbDecoded + qwPos + offsetof(CEL, dwControlSize), 4);
      const uint64_t qwLen = CEL_HEADSIZE + (uint64_t)dwControl + CEL_SPARE;
      qwPos += qwLen;
      qwSize += qwLen;
    }
  }
  // Stored offsets and the returned size are 32-bit, so this must precede the casts below.
  // pbDecoded is not null here: without directions the size is just the header's.
  if (qwSize > 0xFFFFFFFFull) {
    KOFREEPOOL(nullptr, pbDecoded);
    return KOCMP_KCC_E_LIMIT;
  }
  BYTE *pbFile = static_cast<BYTE *>(KOALLOC(qwSize));
  CELFILE tHead{CELFILE_VERSION, CELFILE_SERIALIZED, 0, 0, dwDirections, dwCels};
  std::memcpy(pbFile, &tHead, CELFILE_HEADSIZE);
  // Starts where the sizing pass did and adds the same lengths, so the copy ends exactly at
  // qwSize.
  uint64_t qwOut = CELFILE_HEADSIZE + 4ull * dwSlots;
  for (DWORD s = 0; s < dwSlots; ++s) {
    const DWORD dwOffset = (DWORD)qwOut;
    std::memcpy(pbFile + CELFILE_HEADSIZE + 4 * s, &dwOffset, 4);
    DWORD dwControl;
    std::memcpy(&dwControl, pbDecoded + vqwRecord[s] + offsetof(CEL, dwControlSize), 4);
    const uint64_t qwLen = CEL_HEADSIZE + (uint64_t)dwControl + CEL_SPARE;
    std::memcpy(pbFile + qwOut, pbDecoded + vqwRecord[s], qwLen);
    qwOut += qwLen;
  }
  // The records are all copied by now; the pointer is null when there were no directions.
  if (pbDecoded) KOFREEPOOL(nullptr, pbDecoded);
  // A sound sprite may hold cels no stored file holds (a side past
  // CELFILE_MAXSIDE, an offset past the stored range): refused, not handed out.
  if (!KoCMPCheckCelFile(pbFile, qwSize, szWhy, sizeof szWhy)) {
    LogMessage("Compressed sprite %s decodes to cels a stored cel file cannot hold: %s", szName, szWhy);
    KOFREE(pbFile);
    return KOCMP_KCC_E_LIMIT;
  }
  *ppFile = reinterpret_cast<CELFILE *>(pbFile);
  *pdwSize = (DWORD)qwSize;
  return 0;
}
