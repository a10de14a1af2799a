// Compressed sprite (.kcc) codec: header reader and block decoder.
#pragma once

#include "frame/KoInternal.h"

static constexpr DWORD KCC_MAX_DIRECTIONS = 32;
// Entries of a direction offset table: one per direction, then the file size.
static constexpr int KCC_OFFSETS = KCC_MAX_DIRECTIONS + 1;

// What the codec knows of a .kcc file: its header as a cel file header (format
// 0, the decoded cels being run-length) and where each direction starts
// (dwOffsets[dwNumDirections] is the file size). The sprite cache keeps the
// same two fields in its cel data record and passes them as they are.
struct KCCSPRITE {
  CELFILE tHeader;
  DWORD dwOffsets[KCC_OFFSETS];
};

// The decoder's work areas, one record per thread that decodes (the loading
// thread's, a checker's, a tool's): decodes on two records run at once.
struct CODECWORK;
CODECWORK *CodecWorkCreate(void);
void CodecWorkDestroy(CODECWORK *ptWork);

// Decodes share no state, so there is no lock: these two only stay for callers.
void CodecLockInit(void);
void CodecLockDestroy(void);
// Reads the header and direction table of the file at pszPath (under the data
// root) into ptHeader and pdwOffsets (KCC_OFFSETS entries). FALSE when the file
// is missing or not a valid sprite.
BOOL CodecReadHeader(const char *pszPath, CELFILE *ptHeader, DWORD *pdwOffsets);
// Decodes directions nFirstDirection .. nFirstDirection + nDirections - 1 from
// pData (nDataBytes bytes starting at the first of them) into cel records in a
// buffer from hPool. Writes each direction's offset in the result into
// pnOffsets[d]. NULL when the sprite is rejected (message in the log). Runs on
// the calling thread's own record (made on its first decode).
void *CodecDecompress(const BYTE *pData, HKOPOOL hPool, DWORD nDataBytes, const CELFILE *ptHeader,
                      const DWORD *pdwOffsets, int32_t *pnOffsets, int nFirstDirection, int nDirections,
                      DWORD *pdwSize, const char *pszFileName);
// The same on the caller's record.
void *CodecDecompressWith(CODECWORK *ptWork, const BYTE *pData, HKOPOOL hPool, DWORD nDataBytes,
                          const CELFILE *ptHeader, const DWORD *pdwOffsets, int32_t *pnOffsets, int nFirstDirection,
                          int nDirections, DWORD *pdwSize, const char *pszFileName);
