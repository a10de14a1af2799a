/*
 * kocmp.h - the graphics asset library: cel files, drawing, compressed
 * sprites, the sprite cache, palettes and tiles.
 *
 * This header is the contract: the records that cross the interface, then the
 * exports grouped by family, one prototype a line. All records are plain C
 * structs with natural alignment on x86-64; stored byte formats are exact.
 */
#ifndef KOCMP_H
#define KOCMP_H

#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>
#include "vel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KOCMP_API __attribute__((visibility("default")))

/* ======================================================================== */
/* Records                                                                  */
/* ======================================================================== */

/* ---- cel files ----------------------------------------------------------- */
#define CELFILE_VERSION 6
#define CELFILE_NUMGAMEDIRECTIONS 64
#define NUM_CELFORMATS 2

#define CELFILE_SERIALIZED 0x1u  /* one contiguous block, slots hold offsets */
#define CELFILE_NORMALIZED 0x2u  /* slots resolved on access, hardware records set */
#define CELFILE_24BIT      0x4u  /* cels hold raw 24-bit pixels */
#define CELFILE_MAXSIDE    8192u /* largest cel width or height a sound stored file holds (KoCMPCheckCelFile) */

/* Cel file header, 24 bytes, followed by dwNumDirections * dwCelsPerDirection
 * slots: 32-bit offsets from the start of the block in the stored and
 * normalized forms, native CEL pointers (at byte 24, 8 bytes each) in the built
 * form (neither CELFILE_SERIALIZED nor CELFILE_NORMALIZED). */
typedef struct CELFILE {
  DWORD dwVersion;
  DWORD dwFlags;
  DWORD format;
  DWORD dwTransparentColor;
  DWORD dwNumDirections;
  DWORD dwCelsPerDirection;
} CELFILE;

/* Cel record: a 32-byte head, dwControlSize bytes of control data, 3 spare
 * bytes, then (stored files only) dwDataSize bytes of hardware data.
 * ptHardwareCelData is a file offset in a stored file and a 32-bit
 * hardware-record handle (0 none) in a normalized file or cached sprite.
 * Records follow one another at 35 + dwControlSize (+ dwDataSize) bytes, so a
 * record may start at any byte: the type has alignment 1 (the layout is the
 * natural one, 32-byte head). */
typedef struct __attribute__((packed)) CEL {
  DWORD dwFlags;
  DWORD dwWidth;
  DWORD dwHeight;
  int32_t nOffsetX;
  int32_t nOffsetY;
  DWORD dwDataSize;
  DWORD ptHardwareCelData;
  DWORD dwControlSize;
  BYTE bControlData[];
} CEL;

/* Hardware record of one cel: 40 bytes of the caller's, then the address of
 * the cel's hardware data block (dwDataSize bytes), read by CelFileSerialize. */
typedef struct CELHARDWARE {
  BYTE bCaller[40];
  void *pHardwareData;
} CELHARDWARE;

typedef void (*CELHARDWAREFREEFUNC)(void *pHardwareRecord);
typedef BYTE (*PALETTEQUANTIZEFUNC)(BYTE b0, BYTE b1, BYTE b2);
typedef void (*PIXELVISITFUNC)(DWORD dwColor);

/* ---- cel context and unit info ------------------------------------------ */
#define CELCONTEXTFLAG_COMPRESSED  0x1u
#define CELCONTEXTFLAG_ONEDIRBLOCK 0x2u
#define CELCONTEXTFLAG_MISSING     0x4u

#define UNITINFOFLAG_OVERLAY 0x2u
#define UNITINFOFLAG_ALTDIR  0x4u
#define UNITINFOFLAG_PRELOAD 0x8u

enum {
  UNIT_PLAYER = 0,
  UNIT_MONSTER = 1,
  UNIT_OBJECT = 2,
  UNIT_MISSILE = 3,
  UNIT_ITEM = 4,
  NUM_UNITTYPE = 6
};

typedef struct UNITINFO {        /* 48 bytes */
  BYTE bFlags;
  int32_t nTOU;
  int32_t nClass;
  int32_t nMode;
  int32_t nOverlay;
  char aszCodes[5][4];
  const char *pszFileName;       /* offset 40 */
} UNITINFO;

typedef struct CELCONTEXT {      /* 88 bytes */
  CEL *hCel;                     /* out: the cel, or NULL */
  CELFILE *pCelFile;             /* in: the caller's own file, or NULL */
  DWORD dwCel;
  DWORD dwDirection;             /* game direction; may be rewritten */
  DWORD dwReserved;
  DWORD dwCelsPerDir;            /* out */
  DWORD dwFlags;                 /* offset 32 */
  UNITINFO tUnitInfo;            /* offset 40 */
} CELCONTEXT;

/* @records: codec */
#define KOCMP_KCC_REDUCE    0x00000001u  /* KoCMPCompressCelFileEx: cut blocks of more than 4 colours down to 4 (lossy) */
#define KOCMP_KCC_E_ARGS    0x85200106u  /* KoCMPCompressCelFileEx: unknown flag, or KOCMP_KCC_REDUCE without a palette */
/* Results of the .kcc writer and of the decode of a .kcc image to a cel file. */
#define KOCMP_KCC_E_FILE    0x85200101u  /* not an 8-bit run-length cel file of at most 32 directions of 256 cels */
#define KOCMP_KCC_E_CELDATA 0x85200102u  /* a cel has hardware data, or control data not in canonical form */
#define KOCMP_KCC_E_COLORS  0x85200103u  /* some block of a cel (at most 5 x 5 pixels) has more than 4 colours */
#define KOCMP_KCC_E_LIMIT   0x85200104u  /* a direction passes the decoder's limits (image, blocks, sizes) */
#define KOCMP_KCC_E_CORRUPT 0x85200105u  /* the data is not a decodable compressed sprite */
/* @records: palette */
/* A colour entry: red, green, blue and a byte that is copied but never used. */
typedef struct KOPALENTRY {
  BYTE bRed;
  BYTE bGreen;
  BYTE bBlue;
  BYTE bUnused;
} KOPALENTRY;

#define NUMBER_PALETTE_ENTRIES 256
#define KOPALETTE_SIZE 443175u       /* bytes of a KoPalette and of its byte stream */
#define KOPALETTE_NUMSHADES 32
#define KOPALETTE_NUMLIGHTS 16
#define KOPALETTE_NUMALPHAS 3        /* source weights 191, 127, 63 */
#define KOPALETTE_NUMCOLORTABLES 128
#define KOPALETTE_NUMTINTS 13

/* The palette record, one block of 443175 bytes without pointers (it is its own
 * byte stream). Every 65536-byte table is indexed by 256 * surface + source. */
typedef struct KoPalette {
  KOPALENTRY tEntries[256];                          /* 0x00000 */
  BYTE bShadeTables[KOPALETTE_NUMSHADES][256];       /* 0x00400 */
  BYTE bLightTables[KOPALETTE_NUMLIGHTS][256];       /* 0x02400 */
  BYTE bBrightTable[256];                            /* 0x03400 */
  BYTE bAlphaTables[KOPALETTE_NUMALPHAS][65536];     /* 0x03500 */
  BYTE bAddTable[65536];                             /* 0x33500 */
  BYTE bMultiplyTable[65536];                        /* 0x43500 */
  BYTE bColorTables[KOPALETTE_NUMCOLORTABLES][256];  /* 0x53500 */
  BYTE bGlowTable[65536];                            /* 0x5B500 */
  BYTE bDimTable[256];                               /* 0x6B500 */
  BYTE bTintColors[KOPALETTE_NUMTINTS * 3];          /* 0x6B600: red, green, blue */
  BYTE bTintTables[KOPALETTE_NUMTINTS][256];         /* 0x6B627; table 0 not computed */
} KoPalette;

/* Item palette shifts: 9 colour classes of 21 colour tables each. */
#define NUM_ICLASSES 9
#define NUM_ITRANSFORMS 21
/* @records: tiles */
/* Tile project file: a 276-byte header, nNumTiles tile records of 96 bytes,
 * then each tile's sub-tile block (nCompCount records of 20 bytes, then their
 * data). All integers little-endian. The 4-byte reference slots cannot hold
 * addresses here: in memory ptTileArray holds the offset 276 (the tile array
 * follows the header in every form), a tile's ptCompArray is 1 while its
 * sub-tile records are in memory (TileGetSubTiles) and 0 otherwise,
 * pszFileName holds the library's private 32-bit link to the tile's project
 * (TileGetFilename), ptLRUCache is 0 or the tile cache's block number + 1, and
 * a sub-tile's ptData holds the offset of its data in the tile's sub-tile block
 * (TileGetSubTileData). */
#define TILEPROJECT_VERSION 7
#define TILEPROJECT_FLAG_24BIT   0x1u  /* sub-tile data 3 bytes a pixel */
#define TILEPROJECT_FLAG_OFFSETS 0x2u  /* references hold file offsets (serialized) */
#define TILEPROJECT_FLAG_ONEBLOCK 0x4u /* one allocation, freed as one */
#define TILEPROJECT_FEWBLOCKS    0x8u  /* never set here; destroy refuses it without ONEBLOCK */
#define TILEPROJECT_HEADERSIZE 276
#define TILE_RECORDSIZE 96
#define TILECOMP_RECORDSIZE 20

#define TILECOMP_DATA       0x0001u   /* has wLength bytes of data */
#define TILECOMP_RLE        0x0004u   /* 8-bit floor diamond, run-length coded */
#define TILECOMP_WALLBLOCK  0x1000u   /* 32 by 32 wall block */
#define TILECOMP_GAMESQUARE 0x2000u   /* floor diamond of 32 by 15 */
#define TILETYPEFLAG_GAMESQAURE24 0x08u

#define MAX_TILEPROJECT 32
#define FIND_TILE_HASH_SIZE 128

typedef struct TILEPROJECT {      /* 276 bytes */
  DWORD dwVersion;
  DWORD dwFlags;
  char szFileName[260];
  int32_t nNumTiles;
  DWORD ptTileArray;              /* offset of the tile array: 276 */
} TILEPROJECT;

typedef struct TILE {             /* 96 bytes; a tile handle is its address */
  DWORD dwTileLight;
  WORD wRoofHeight;
  WORD wTileFlags;
  int32_t nTotalHeight;
  int32_t nWidth;
  int32_t nHeightToBottom;
  int32_t nType;
  int32_t nStyle;
  int32_t nSequence;
  int32_t nRarity;
  DWORD dwTransparentColor;
  BYTE bCollisionInfo[25];
  BYTE bReserved1[5];
  BYTE bTypeFlag;                 /* offset 70 */
  BYTE bReserved2;
  int32_t nCompOffset;            /* offset 72 */
  int32_t nCompSize;
  int32_t nCompCount;
  DWORD ptCompArray;              /* offset 84 */
  DWORD pszFileName;
  DWORD ptLRUCache;
} TILE;

typedef struct TILECOMP {         /* 20 bytes */
  WORD wOffsetX;
  WORD wOffsetY;
  WORD wReserved1;
  BYTE bGridX;
  BYTE bGridY;
  WORD wFlags;
  WORD wLength;
  DWORD dwReserved2;
  DWORD ptData;                   /* offset of the data in the sub-tile block */
} TILECOMP;

typedef struct TILELIST *HTILELIST;        /* tile list builder */
typedef struct TILEADD *HTILEADD;          /* one tile of a tile list */
typedef struct FINDTILEHASH *HFINDTILE;    /* find-tile hash of a loaded project */

typedef struct TILELIBRARY {               /* caller-owned; create with all slots 0 */
  HFINDTILE hFindTile[MAX_TILEPROJECT];
} TILELIBRARY;

typedef void (*TILEVISITFUNC)(void *hTile, void *pUser);
typedef void (*TILEHARDWAREFREEFUNC)(void *hTile);

/* ======================================================================== */
/* Exports                                                                  */
/* ======================================================================== */

/* ---- cel file accessors --------------------------------------------------- */
/* @exports: cel accessors */
KOCMP_API DWORD CelGetWidth(const CEL *pCel);                      /* dwWidth */
KOCMP_API DWORD CelGetHeight(const CEL *pCel);                     /* dwHeight */
KOCMP_API int32_t CelGetOffsetX(const CEL *pCel);                  /* nOffsetX */
KOCMP_API int32_t CelGetOffsetY(const CEL *pCel);                  /* nOffsetY */
KOCMP_API BYTE *CelGetControlData(const CEL *ptCel);               /* address of bControlData */
KOCMP_API DWORD CelFileGetNumDirections(const CELFILE *pFile);     /* dwNumDirections, any form */
KOCMP_API DWORD CelFileGetCelsPerDirection(const CELFILE *pFile);  /* dwCelsPerDirection, any form */

/* ---- direction mapping ---------------------------------------------------- */
/* @exports: directions */
KOCMP_API DWORD CelGameDirToNormalDir(int32_t nGameDirection, int32_t nLevelOfRotation);     /* nearest normal direction */
KOCMP_API DWORD CelGameDirToFileDir(int32_t nGameDirection, int32_t nLevelOfRotation);       /* its file direction */
KOCMP_API DWORD CelGameDirToShadowGameDir(int32_t nGameDirection, int32_t nLevelOfRotation); /* game direction of the shadow */
KOCMP_API DWORD CelNormalDirToFileDir(int32_t nNormalDirection, int32_t nNumberOfDirections);
KOCMP_API DWORD CelConvertDir(int32_t nDirection, int32_t nStartDirs, int32_t nBlockDirs, BOOL bAlternate); /* substitute in the first block */
KOCMP_API DWORD CelConvertBlock(int32_t nBlockDirs, int32_t nStartDirs);  /* a normal direction of the second block */

/* ---- cel handles and hardware records ------------------------------------- */
/* @exports: hardware */
/* Cel records of normalized or built files; hardware records are CELHARDWARE. */
KOCMP_API CEL *CelGetHandle(CELCONTEXT *pCelContext);                    /* the cel of pCelFile at (dwDirection, dwCel) */
KOCMP_API void *CelGetHardwareData(const CEL *ptCel);                     /* its hardware record (CELHARDWARE *), NULL for none */
KOCMP_API void CelSetHardwareFreeCallback(CELHARDWAREFREEFUNC pfnFree);   /* called with each record before release; NULL for none */
KOCMP_API CELHARDWAREFREEFUNC CelGetHardwareFreeCallback(void);           /* the stored callback */
KOCMP_API BOOL CelFileFreeHardware(CELFILE *ptFile);                      /* releases a normalized file's records, clears CELFILE_NORMALIZED; 0 for NULL */
KOCMP_API void CelCheckHardwareMemory(void);                              /* shutdown check: halts with a report on unreleased records */

/* ---- cel file transforms -------------------------------------------------- */
/* @exports: transforms */
/* Checks a stored version 6 image of nBytes (untrusted data): TRUE when every later call on it is safe, else FALSE
   and a one-line reason naming the field in pszWhy (NULL or nWhy 0: no reason). */
KOCMP_API BOOL KoCMPCheckCelFile(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy);
/* Trusts its input: a damaged image is undefined. For untrusted data use CelFileNormalizeEx or KoCMPCheckCelFile. */
KOCMP_API void CelFileNormalize(CELFILE *pFile, CELFILE **ppNormalized, const char *pszSourceFile, int32_t nLine,
                                int32_t nSpecVersion, const char *pszArchive);   /* stored -> normalized in place; *ppNormalized = pFile */
/* As CelFileNormalize on an image of nBytes, checked first (KoCMPCheckCelFile): FALSE and a log line when damaged,
   already normalized or of another version than nSpecVersion; the image is then untouched. */
KOCMP_API BOOL CelFileNormalizeEx(CELFILE *pFile, size_t nBytes, CELFILE **ppNormalized, const char *pszSourceFile,
                                  int32_t nLine, int32_t nSpecVersion, const char *pszArchive);
KOCMP_API BOOL CelFileSerialize(const CELFILE *pFile, CELFILE **ppSerialized, DWORD *pdwSize); /* new stored copy (KoAlloc); 1 */
KOCMP_API void CelFileFreeSerialized(CELFILE *pSerializedFile);                 /* KoFree of a stored file */
KOCMP_API void CelFileFree(CELFILE *pCelFile);                                  /* releases a stored or normalized file; built files untouched */
/* Trusts its input: a damaged image is undefined; for untrusted data use CelFileConvertOldToNewEx. */
KOCMP_API void CelFileConvertOldToNew(CELFILE *pOldFile, CELFILE **ppNewFile, DWORD *pdwSize); /* version 5 -> new stored version 6 file */
/* As CelFileConvertOldToNew on a version 5 image of nBytes, checked first: FALSE and a log line when damaged
   (nothing allocated, the image untouched); a TRUE result passes KoCMPCheckCelFile. */
KOCMP_API BOOL CelFileConvertOldToNewEx(CELFILE *pOldFile, size_t nBytes, CELFILE **ppNewFile, DWORD *pdwSize);
KOCMP_API BOOL CelFileConvert24To8(const CELFILE *pFile, CELFILE **ppNewFile, PALETTEQUANTIZEFUNC pfnQuantize,
                                   DWORD dwTransparentColor);                   /* new built 8-bit file; 1 */
KOCMP_API void CelFileTransform(CELFILE *pCelFile, const BYTE *pbTable);        /* remaps every cel's colours through 256 bytes */
KOCMP_API void CelFileIteratePixels(const CELFILE *pFile, PIXELVISITFUNC pfnVisit); /* every opaque 24-bit pixel, slot order */
KOCMP_API void CelFileHalve(CELFILE *hFile, DWORD dwUnused);                    /* no effect */

/* ---- drawing and lens ----------------------------------------------------- */
/* @exports: drawing */
KOCMP_API void CelDraw(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft, int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride, const BYTE *pbRemapTable, const BYTE *pbBlendTable, const BYTE *pbPreRemapTable); /* the whole cel, bottom row at nY */
KOCMP_API void CelDrawEx(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft, int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride, const BYTE *pbRemapTable, const BYTE *pbBlendTable, int32_t nStartLine, int32_t nLineCount, const BYTE *pbPreRemapTable); /* nLineCount lines above the nStartLine lowest */
KOCMP_API void CelDrawShadow(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft, int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride, const BYTE *pbBlendTable, DWORD bShadowColor); /* half-height silhouette leaning left; low byte of bShadowColor */
KOCMP_API BOOL CelGetRawData(const CELFILE *pCelFile, int32_t nGameDirection, int32_t nFrame, BYTE *pbDest); /* copies a 24-bit cel's pixels */
KOCMP_API void KoCMPToggleCelDrawMode(void);  /* specialised routines <-> general loop; traces "Draw Mode: %d\n" */
KOCMP_API void CmpDoLensEffect(BYTE *pbSurface, DWORD dwStride);  /* magnifies the radius-40 circle of the 80 x 80 square in place */

/* ---- cel compression builder ---------------------------------------------- */
/* @exports: builder */
#define CELCMP_ERROR_NOIMAGES   0x85200001u  /* CelCompressCreateCelFile: no image added */
#define CELCMP_ERROR_DIRECTIONS 0x85200002u  /* CelCompressCreateCelFile: images not a multiple of the directions */
KOCMP_API DWORD CelCompressCreate(DWORD format, DWORD dwNumDirections, const DWORD *pdwTransparentColor, BOOL b24Bit); /* hBuilder */
KOCMP_API void CelCompressAddImage(DWORD hBuilder, const BYTE *pbImage, DWORD dwImageByteStride, DWORD dwPixelHeight,
                                   DWORD dwPixelWidth, int32_t nOffsetX, int32_t nOffsetY, DWORD dwFlags); /* copies one image (an 8-bit one encoded as its cel) */
KOCMP_API DWORD CelCompressCreateCelFile(DWORD hBuilder, CELFILE **ppCelFile); /* 0 and a built file, or an error code */
KOCMP_API void CelCompressDestroy(DWORD hBuilder);                             /* frees the images and the builder */

/* ---- compressed sprites --------------------------------------------------- */
/* @exports: codec */
/* As KoCMPCompressCelFile; with KOCMP_KCC_REDUCE each block of more than 4 colours (transparency counted) first
   keeps the 4 (3 beside transparency) of its own colours of least squared RGB error through pbPaletteRGB
   (256 x r, g, b), the others becoming their nearest kept colour; transparency stays exactly as it was. */
KOCMP_API DWORD KoCMPCompressCelFileEx(const CELFILE *pFile, const BYTE *pbPaletteRGB, DWORD dwFlags, BYTE **ppOut, DWORD *pdwSize);
/* As KoCMPCompressCelFileEx, keeping more of the art: a reduced block's 4 colours come from the whole palette, and with dwRepeatError (which needs pbPaletteRGB) a block may repeat the one before it at its place when that costs at most dwRepeatError a pixel (mean squared RGB distance; transparency kept exactly). */
KOCMP_API DWORD KoCMPCompressCelFileLossy(const CELFILE *pFile, const BYTE *pbPaletteRGB, DWORD dwFlags, DWORD dwRepeatError, BYTE **ppOut, DWORD *pdwSize);
/* .kcc image of a cel file (8-bit run-length cels; see KOCMP_KCC_E_*); buffer from KoAlloc, 0 on success. */
KOCMP_API DWORD KoCMPCompressCelFile(const CELFILE *pFile, BYTE **ppOut, DWORD *pdwSize);
/* Decodes a whole .kcc image to a stored (.kc6) cel file from KoAlloc; 0, KOCMP_KCC_E_CORRUPT, or KOCMP_KCC_E_LIMIT
   when the sprite decodes but its cels do not fit a stored file (KoCMPCheckCelFile refuses them; a line is logged). */
KOCMP_API DWORD KoCMPDecompressToCelFile(const BYTE *pData, DWORD dwSize, CELFILE **ppFile, DWORD *pdwSize);
/* TRUE when the nBytes at pData are a sound, decodable .kcc image; else FALSE and a one-line reason in pszWhy. */
KOCMP_API BOOL KoCMPCheckCompressedSprite(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy);

/* ---- sprite cache --------------------------------------------------------- */
/* Threads. Every export runs on the caller's thread. The host's loading thread
 * runs only the completion calls of background sprite loads: it decodes a
 * compressed block and counts its size, and never gives a block back or
 * changes a list. The sprite cache, the tile cache and the cel files keep no
 * per-thread state and expect one caller at a time: a program calling them
 * from several threads serialises those calls itself. The drawing calls only
 * read the cel and write the caller's surface.
 *
 * Lifetimes. The cel put in hCel by KoCMPSpriteValidate lies in a cached block
 * and stays valid until the caller's next call that may give blocks back:
 * KoCMPSpriteRequest, KoCMPSpriteValidate, KoCMPSpriteFreeAsyncLoads and
 * KoCMPSpriteCacheDestroy. Blocks go least recently used first, so the cels of
 * the latest validations go last. Background decodes may take the counted use
 * above the limit until that next call; a block larger than the whole limit is
 * refused with a log line. A tile's sub-tile records and data (TileGetSubTiles,
 * TileGetSubTileData) lie in its tile cache block, valid until the block is
 * given back: by a KoCMPTileValidate that needs the room (least recently
 * validated first), KoCMPTileFreeAsyncLoads, KoCMPTileCacheDestroy with
 * freeing, or the release of the tile's project.
 *
 * Preconditions. A caller error, never file data, shows its assertion text and
 * ends the process with status 255: a NULL context, an unsupported unit type or
 * item mode, a missing or 32-character file name, a cel index or direction
 * outside the sprite, a limit at or below one record (216 bytes for the sprite
 * cache, 192 for cel data), a cache call before KoCMPSpriteCacheInit, a cel
 * accessor or direction mapping outside its range. Damaged or missing files are
 * refused with a log line and the game goes on (FALSE, NULL or a sprite marked
 * missing).
 *
 * Untrusted images. KoCMPCheckCelFile, KoCMPCheckCompressedSprite and
 * KoCMPCheckTileProject check a whole file image in memory before a call that
 * trusts it (the cel file and tile project transforms); the sprite and tile
 * caches check what they read from the data root themselves. */
/* @exports: sprite cache */
KOCMP_API void KoCMPSetNoCompress(BOOL bAllowCompressed);                           /* reads "CompressedData"; 0 turns compressed files off */
KOCMP_API const char *KoCMPGetGfxFileExtension(BOOL bCompressed);                   /* ".kcc" or ".kc6" */
KOCMP_API void KoCMPBuildFileName(char *pszDest, BOOL bCompressed, const char *pszFormat, va_list args); /* formats, appends the extension */
KOCMP_API void KoCMPSpriteCacheInit(HKOPOOL hPool, DWORD dwSpriteCacheMax, DWORD dwCelDataCacheMax, DWORD dwMemorySize); /* sets up the caches */
KOCMP_API void KoCMPSpriteCacheDestroy(BOOL bFreeAll);                              /* tears them down, freeing all when asked */
KOCMP_API BOOL KoCMPSpriteRequest(CELCONTEXT *ptCelContext);                        /* starts the background load of the context's block */
KOCMP_API BOOL KoCMPSpriteValidate(CELCONTEXT *ptCelContext, BOOL bAsync, BOOL bAsyncPreload); /* puts the cel in hCel when available */
KOCMP_API DWORD KoCMPSpriteNumAsyncLoads(void);                                     /* background loads still pending */
KOCMP_API BOOL KoCMPSpriteFindAsynchSiblings(DWORD dwTag, int32_t nMode, int32_t nClass); /* 1 while such a sprite still loads */
KOCMP_API void KoCMPSpriteFreeAsyncLoads(void);                                     /* drops the data of pending loads */
KOCMP_API void KoCMPVerifyGfxHashTable(void);                                       /* reports duplicate graphics hash entries */
KOCMP_API DWORD KoCMPSpriteCacheGetUsedMemory(void);                                /* bytes counted in the sprite cache */
KOCMP_API DWORD KoCMPSpriteCacheGetMaxMemory(void);                                 /* its limit */
KOCMP_API void KoCMPSpriteCacheDumpHashTableStats(void);                            /* graphics hash bucket counts to the trace */
KOCMP_API DWORD KoCMPCelDataCacheGetUsedMemory(void);                               /* bytes of cel data records */
KOCMP_API DWORD KoCMPCelDataCacheGetMaxMemory(void);                                /* their limit */
KOCMP_API void KoCMPCelDataCacheDumpHashTableStats(void);                           /* cel data hash bucket counts to the trace */
/* The cel data cache keeps one 192-byte record per sprite file, 4096 by
 * default. With more files in use than records, every request or validation
 * of a file whose record was given back reads its header again: a file open,
 * tens to hundreds of microseconds, where a hit costs tens of nanoseconds.
 * This sets the record count of the next KoCMPSpriteCacheInit (0: the default);
 * its dwCelDataCacheMax must hold 192 bytes a record. */
KOCMP_API void KoCMPCelDataCacheSetNumRecords(DWORD dwNumRecords);

/* ---- palettes ------------------------------------------------------------- */
/* @exports: palettes */
KOCMP_API KoPalette *CreateKoPalette(const KOPALENTRY *pPal);                         /* a new record from 256 entries, NULL without memory */
KOCMP_API KoPalette *CreateKoPaletteByteStream(const KOPALENTRY *pPal, DWORD *pdwSize); /* the same; *pdwSize = 443175 */
KOCMP_API void DestroyKoPalette(KoPalette *pPalette);                                 /* releases a record; NULL ignored */
KOCMP_API void UpdateKoTransparencyTable(KoPalette *pPalette, DWORD dwUnused);        /* rebuilds bAddTable from tEntries */
KOCMP_API BYTE GetClosestColor(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen, int32_t nBlue);  /* nearest entry, lowest index on ties */
KOCMP_API BYTE GetFurthestColor(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen, int32_t nBlue); /* furthest entry, lowest index on ties */
KOCMP_API BOOL PaletteInit(const char *pszPalette, int32_t PaletteStartEntry, int32_t PaletteEndEntry); /* loads the conversion palette ("" grey ramp, raw or PCX file) */
KOCMP_API BYTE Palette24BitTo8BitPixel(BYTE bBlue, BYTE bGreen, BYTE bRed);           /* the quantizer over the conversion palette */
KOCMP_API int32_t Palette24BitTo8BitImage(const BYTE *pbSrc24, BYTE *pbDst8, int32_t nPixels, PALETTEQUANTIZEFUNC pfnQuantize); /* 24 to 8 bits; returns 0 */
KOCMP_API void PaletteSetTransparency(DWORD dwColor);                                 /* transparent colour: blue, green, red from the low byte */
KOCMP_API void PaletteTestBackground(BOOL bTest);                                     /* transparent colour maps to 0 while set */
KOCMP_API void PaletteSetMask(const BYTE *pbMask);                                    /* copies 256 bytes: entry i allowed when mask[i] != 0 */
KOCMP_API void PaletteFixBlack(BOOL bFix);                                            /* image conversion lifts near-black pixels */
KOCMP_API void KoCMPPalShiftInit(void);                                               /* loads the item palette-shift files */
KOCMP_API const BYTE *KoCMPPalShiftGetTransform(DWORD eClass, DWORD eTransform);      /* 256-byte colour table, NULL for classes 0, 3, 4 */
KOCMP_API void KoCMPPalShiftSetAct(int32_t nAct);                                     /* stores the act number (1 to 5) */

/* ---- tiles ---------------------------------------------------------------- */
/* @exports: tiles */
KOCMP_API HTILELIST TileListCreate(DWORD b24Bit, DWORD dwTransparentColor);          /* new empty tile list */
KOCMP_API void TileListDestroy(HTILELIST ptList);                                     /* frees the list and what it still owns */
KOCMP_API HTILEADD TileListAddTile(HTILELIST ptList, DWORD wTileFlags, DWORD wRoofHeight, int32_t nType, int32_t nStyle, int32_t nSequence, int32_t nRarity, DWORD dwTileLight, const BYTE *pbCollisionInfo); /* a tile with 25 collision bytes */
KOCMP_API void TileAddAddSubTile(HTILEADD hTileAdd, const BYTE *ptImage, int32_t nPitch, int32_t nOffsetX, int32_t nOffsetY); /* one 32x32 24-bit wall block unless wholly transparent */
KOCMP_API void TileAddAddFloorTile(HTILEADD ptTileAdd, const BYTE *ptImage);          /* the 25 diamonds of a 160-wide 24-bit floor image */
KOCMP_API DWORD TileListCreateProject(HTILELIST ptTileList, TILEPROJECT **pptProject); /* 0, or 0x85200004 for a list without tiles */
KOCMP_API void TileProjectConvert24To8(TILEPROJECT *ptProject24, TILEPROJECT **pptProject8, PALETTEQUANTIZEFUNC pfnQuantize); /* new coded 8-bit project */
KOCMP_API void TileProjectSerialize(TILEPROJECT *ptProject, void **ptptData, int32_t *ptnSize); /* file image, KoAlloc'd, the caller's */
/* Checks a serialized tile project image of nBytes (untrusted data): TRUE when every later call on it is safe, else
   FALSE and a one-line reason naming the field in pszWhy (NULL or nWhy 0: no reason). */
KOCMP_API BOOL KoCMPCheckTileProject(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy);
/* Trusts its input: a damaged image is undefined. For untrusted data use TileProjectNormalizeEx or KoCMPCheckTileProject. */
KOCMP_API void TileProjectNormalize(void *ptProject, TILEPROJECT **pptProject, const char *pszName); /* file image usable in place */
/* As TileProjectNormalize on an image of nBytes, checked first (KoCMPCheckTileProject): FALSE and a log line when
   damaged or already normalized; the image is then untouched. */
KOCMP_API BOOL TileProjectNormalizeEx(void *ptProject, size_t nBytes, TILEPROJECT **pptProject, const char *pszName);
KOCMP_API void TileProjectIteratePixels(TILEPROJECT *ptProject, PIXELVISITFUNC pfnCallback); /* every 24-bit pixel */
KOCMP_API void TileProjectDestroy(TILEPROJECT *ptProject, BOOL bKeep);                /* frees a project; bKeep non-zero: nothing */
KOCMP_API const void *TileGetSubTiles(void *hTile);                                   /* TILECOMP records, or NULL when not in memory */
KOCMP_API const BYTE *TileGetSubTileData(void *hTile, int32_t nIndex);                /* data of sub-tile nIndex, or NULL */
/* Draws one 8-bit sub-tile (record ptSubTile, data pbData of its wLength bytes)
 * with the top-left corner of its 32-pixel-wide box (wall 32x32, diamond 32x15)
 * at (nX, nY) of the 8-bit surface, clipped to the surface; index 0 is not drawn.
 * Wall and floor run-length forms and the packed diamond (wFlags 0x0001) are
 * drawn; other forms (24-bit, empty) draw nothing. Reads at most wLength bytes. */
KOCMP_API void TileDrawSubTile(const void *ptSubTile, const BYTE *pbData, BYTE *pbSurface, int32_t nSurfaceWidth, int32_t nSurfaceHeight, DWORD dwStride, int32_t nX, int32_t nY);
KOCMP_API TILEPROJECT *TileLibraryAddProject(TILELIBRARY *ptTileLibrary, const char *szName); /* loads once by name, fills a slot */
KOCMP_API void TileLibraryReleaseProject(TILELIBRARY *ptTileLibrary, TILEPROJECT *ptProject); /* empties the project's slot */
KOCMP_API int32_t TileLibraryGetTiles(TILELIBRARY *ptTileLibrary, int32_t nType, int32_t nStyle, int32_t nSequence, void **ptTiles, int32_t nMax); /* matching tile handles */
KOCMP_API int32_t TileGetType(void *hTile);              /* nType */
KOCMP_API int32_t TileGetStyle(void *hTile);             /* nStyle */
KOCMP_API int32_t TileGetSequence(void *hTile);          /* nSequence */
KOCMP_API DWORD TileGetFlags(void *hTile);               /* wTileFlags, zero-extended */
KOCMP_API int32_t TileGetWidth(void *hTile);             /* nWidth */
KOCMP_API int32_t TileGetRarity(void *hTile);            /* nRarity */
KOCMP_API DWORD TileGetTileLight(void *hTile);           /* dwTileLight */
KOCMP_API int32_t TileGetTotalHeight(void *hTile);       /* nTotalHeight */
KOCMP_API int32_t TileGetHeightToBottom(void *hTile);    /* nHeightToBottom */
KOCMP_API WORD TileGetRoofHeight(void *hTile);           /* wRoofHeight */
KOCMP_API const BYTE *TileGetCollisionInfo(void *hTile); /* the 25 collision bytes */
KOCMP_API const char *TileGetFilename(void *hTile);      /* the project's file name, or NULL for a built project */
KOCMP_API TILEPROJECT *KoCMPLoadProjectRecord(HFINDTILE *phFindTile, const char *szName); /* loaded headers, or NULL for a bad file */
KOCMP_API HFINDTILE KoCMPGetFindTile(const char *szName);     /* the loaded project's find-tile hash, or NULL */
KOCMP_API TILEPROJECT *KoCMPFindTileProject(void *hTile);     /* the loaded project holding the tile, or NULL */
KOCMP_API int32_t KoCMPIterateAllTiles(TILEVISITFUNC pfnCallback, void *pUser); /* visits every loaded tile, newest project first */
KOCMP_API void KoCMPDestroyTileHeaders(void);                 /* frees every loaded project */
KOCMP_API void KoCMPTileCacheInit(HKOPOOL hPool, DWORD dwMaxBytes);   /* sets up the tile cache */
KOCMP_API void KoCMPTileCacheDestroy(BOOL bFreeBlocks);       /* tears it down and frees every loaded project */
KOCMP_API BOOL KoCMPTileValidate(void *hTile, DWORD dwUnused1, DWORD dwUnused2); /* 1: sub-tile block in memory; 0: none or bad file */
KOCMP_API void KoCMPGetTileCacheHits(DWORD *pdwMaxBytes, DWORD *pdwLoads, DWORD *pdwUses, DWORD *pdwPercentFull); /* cache figures */
KOCMP_API void KoCMPResetTileCacheHits(void);                 /* load and use counts to 0 */
KOCMP_API void KoCMPTileFreeAsyncLoads(void);                 /* gives back every cached block; cache stays usable */
KOCMP_API void TileSetHardwareFreeCallback(TILEHARDWAREFREEFUNC pfn); /* called with a tile whose block is given back */
KOCMP_API void KoCMPTileCacheGroupTileLoads(void);            /* does nothing */
KOCMP_API void KoCMPTileCacheIndividualTileLoads(void);       /* does nothing */
KOCMP_API void KoCMPTileCachePreLoadMarkedTiles(void);        /* does nothing */
KOCMP_API void KoCMPTileCacheMarkTileForPreLoad(void *hTile, DWORD dwReserved); /* does nothing */

#ifdef __cplusplus
}
#endif
#endif /* KOCMP_H */
