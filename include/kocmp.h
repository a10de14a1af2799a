/*
 * kocmp.h - the graphics asset library: cel files, drawing, compressed sprites, the sprite cache, palettes and
 * tiles, as one C interface for C and C++ programs (C99 or later, C++17 or later).
 *
 * This header is the manual. It opens with the contract that holds for every call (threads, lifetimes and
 * frames, ownership, preconditions, errors), then the records that cross the interface, then the exports by
 * family, one prototype a line with a short comment. Each family opens with what it does that a caller would
 * not guess. docs/game-guide.md shows the same points as small programs.
 *
 *   1. The contract                       3. Exports
 *      threads                               cel file accessors, directions, cel handles and hardware records,
 *      lifetimes and frames                  cel file transforms, drawing and lens, the cel builder,
 *      ownership                             compressed sprites, the sprite cache, palettes, tiles,
 *      preconditions                         the library (version)
 *      errors, the log and the fatal hook
 *      untrusted images
 *   2. Records
 *
 * All records are plain C structs with natural alignment on x86-64; stored byte formats are exact.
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

/* The version of this header; KoCMPGetVersion gives the library's. */
#define KOCMP_VERSION_MAJOR 1
#define KOCMP_VERSION_MINOR 1
#define KOCMP_VERSION_PATCH 0

/* ======================================================================================================== */
/* 1. The contract                                                                                          */
/* ======================================================================================================== */

/* ---- threads ----------------------------------------------------------------------------------------- */
/* Every call runs on the caller's thread. The host's loading thread runs only the completion calls of background
 * sprite loads (the read of a block and, for a .kcc file, its decode) and never gives a block back.
 *
 * Which calls may run at the same time as which:
 *   Any thread, at any time, each on its own objects: the checkers (KoCMPCheckCelFile, KoCMPCheckCompressedSprite,
 *     KoCMPCheckTileProject); the cel accessors and direction mappings; the palette record calls (CreateKoPalette,
 *     CreateKoPaletteByteStream, DestroyKoPalette, UpdateKoTransparencyTable, GetClosestColor, GetFurthestColor);
 *     the cel builder (CelCompress*: each call takes the builder registry's lock; one builder per thread); the .kcc
 *     writer and decoder (KoCMPCompressCelFile, ..Ex, ..Lossy, KoCMPDecompressToCelFile,
 *     KoCMPCheckCompressedSprite: each thread decodes in work areas of its own, so decodes run at the same
 *     time); drawing into separate surfaces (CelDraw, CelDrawEx,
 *     CelDrawShadow, CelDrawShadowMapped, TileDrawSubTile) and the lens (CmpDoLensEffect), which only read the
 *     cel and the tables and write the caller's surface; CelShadowMapBuild.
 *   The sprite cache (KoCMPSprite*, KoCMPSpriteCache*, KoCMPCelDataCache*, KoCMPSetNoCompress): one call at a
 *     time, from any thread. A program with a loader thread holds one lock of its own around every sprite cache
 *     call of either thread (KoCMPSpriteCacheGetUsedMemory and KoCMPSpriteCacheGetMaxMemory need none). The cels
 *     of a frame may be drawn without that lock while the other thread calls the cache.
 *   One thread at a time, under the program's own lock if it has several: the tile cache, the tile library and
 *     project records (the other Tile* and KoCMPTile* calls); the cel file transforms and hardware records
 *     (CelFileNormalize, ..Ex, CelFileFree, CelFileFreeHardware, CelCheckHardwareMemory, CelSetHardwareFreeCallback
 *     and the other CelFile* calls); the conversion palette and its switches (PaletteInit, Palette24BitTo8Bit*,
 *     PaletteSetTransparency, PaletteTestBackground, PaletteSetMask, PaletteFixBlack); the palette shifts
 *     (KoCMPPalShift*); KoCMPToggleCelDrawMode.
 *
 * The two-thread pattern (examples/game-loop --loader-thread): the loader thread requests the coming frames'
 * sprites through contexts of its own (two threads never share a context), taking the lock for each few
 * requests; the main thread takes the lock, begins a frame and validates the visible units, releases it, sorts
 * and draws them, and takes it again to end the frame.
 *
 * "The next call" in the lifetimes below is the next such call made by any thread of the program, not only by the
 * thread that got the pointer: a cel validated on one thread is given back by a request made on another.
 */

/* ---- lifetimes and frames ---------------------------------------------------------------------------- */
/* Sprite cels. The cel that KoCMPSpriteValidate puts in hCel lies in a cached block, which the cache may give
 * back to make room (least recently used first).
 *   Inside a frame, from KoCMPSpriteCacheBeginFrame to KoCMPSpriteCacheEndFrame, every cel handed out since
 *   BeginFrame stays valid until EndFrame, whichever thread calls the cache meanwhile: no block that served a
 *   cel in the frame is given back before EndFrame, which then trims the cache to its limit. The counted use may
 *   pass the limit inside a frame by what the frame holds (dwPeakOverLimit counts it); a block larger than the
 *   whole limit is still refused. BeginFrame while a frame is open is a caller error.
 *   Outside a frame a cel stays valid only until the next call, from any thread, that may give blocks back:
 *   KoCMPSpriteRequest, KoCMPSpriteValidate, KoCMPSpriteFreeAsyncLoads, KoCMPSpriteCacheEndFrame,
 *   KoCMPSpriteCacheDestroy, KoCMPSpriteCacheInit.
 * So a game that validates its units, sorts them by depth and then draws them, or that has a loader thread
 * requesting ahead, validates and draws inside a frame.
 *
 * Tile data. A tile's sub-tile records and data (TileGetSubTiles, TileGetSubTileData) lie in its tile cache
 * block, valid until the block is given back: by a KoCMPTileValidate that needs the room (least recently
 * validated first; inside a tile frame, KoCMPTileCacheBeginFrame to KoCMPTileCacheEndFrame, none that served the
 * frame goes before EndFrame), KoCMPTileFreeAsyncLoads, KoCMPTileCacheDestroy, or the release of its project
 * (KoCMPDestroyTileHeaders, TileProjectDestroy).
 *
 * Other pointers. Tile handles and TileGetFilename live as long as their loaded project, and a TILELIBRARY's
 * find-tile handles until KoCMPDestroyTileHeaders (empty the library then); KoCMPPalShiftGetTransform
 * tables and KoCMPGetGfxFileExtension strings for the life of the process; a cel of the caller's own file
 * (CelGetHandle, pCelFile) as long as that file.
 *
 * Shutdown, in this order: no request from any other thread any more, and the frames ended; the background loads
 * finished or dropped (KoCMPSpriteNumAsyncLoads() == 0, or KoCMPSpriteFreeAsyncLoads); KoCMPSpriteCacheDestroy(TRUE)
 * (it also waits for a read still running); KoCMPTileCacheDestroy(TRUE), which frees the loaded tile projects (or
 * KoCMPDestroyTileHeaders); CelFileFree of the program's normalized files; CelCheckHardwareMemory, which halts
 * with a report when a hardware record was never released; then the pools (KoPoolDestroy) and the palette
 * records (DestroyKoPalette).
 */

/* ---- ownership --------------------------------------------------------------------------------------- */
/* Every call that hands out memory or a handle, and the call that releases it. "KoAlloc" blocks come from
 * libvel's default pool and are released with KoFree (or the named call); what the library keeps is released
 * by the library and must not be freed by the caller.
 *
 *   handed out by                                    released by
 *   ---------------------------------------------    -------------------------------------------------------
 *   CelCompressCreate (a builder handle)             CelCompressDestroy (the images it copied go with it)
 *   CelCompressCreateCelFile (a built file)          CelFileFreeBuilt
 *   CelFileConvert24To8 (a built file)               CelFileFreeBuilt
 *   CelFileSerialize (a stored file, KoAlloc)        CelFileFreeSerialized
 *   CelFileConvertOldToNew, ..Ex (stored, KoAlloc)   CelFileFreeSerialized; once normalized, CelFileFree
 *   KoCMPDecompressToCelFile (stored, KoAlloc)       CelFileFreeSerialized; once normalized, CelFileFree
 *   CelFileNormalize, ..Ex (hardware records of      CelFileFree (records and the block, which must be the
 *     the caller's stored file, made in place)         caller's KoAlloc block) or CelFileFreeHardware (records
 *                                                      only; the block stays the caller's)
 *   KoCMPCompressCelFile, ..Ex (a .kcc image)        KoFree
 *   KoCMPSpriteValidate (hCel, in a cached block)    the sprite cache: see lifetimes and frames
 *   CelGetHandle (a cel of the caller's file)        the caller's file
 *   CelGetHardwareData (a hardware record)           the file or cached block it belongs to; each record goes
 *                                                      through the hardware free callback first
 *   KoCMPSpriteCacheInit (the caches, in hPool)      KoCMPSpriteCacheDestroy(TRUE); with FALSE the memory
 *                                                      stays in hPool for the caller's KoPoolDestroy
 *   CreateKoPalette, CreateKoPaletteByteStream       DestroyKoPalette
 *   KoCMPPalShiftGetTransform (a 256-byte table)     never: the library's, valid for the life of the process
 *   KoCMPGetGfxFileExtension (a constant string)     never
 *   TileListCreate (a tile list; its HTILEADDs)      TileListDestroy
 *   TileListCreateProject, TileProjectConvert24To8   TileProjectDestroy(ptProject, FALSE)
 *   TileProjectSerialize (a file image, KoAlloc)     KoFree
 *   TileProjectNormalize, ..Ex (the caller's image   TileProjectDestroy(ptProject, FALSE), which KoFrees the
 *     made usable in place)                            image: it must be a KoAlloc block
 *   TileLibraryAddProject, KoCMPLoadProjectRecord    KoCMPDestroyTileHeaders or KoCMPTileCacheDestroy (every
 *     (the library's loaded project)                   loaded project; TileLibraryReleaseProject only empties a
 *                                                      slot of the caller's library, the project stays loaded)
 *   TileGetSubTiles, TileGetSubTileData              the tile cache: see lifetimes and frames
 *   KoCMPTileCacheInit (the tile cache, in hPool)    KoCMPTileCacheDestroy
 *   KoPoolCreate (vel.h: a pool)                     KoPoolDestroy, after the caches that use it are destroyed
 */

/* ---- preconditions ----------------------------------------------------------------------------------- */
/* A caller error, never file data, shows its assertion text (the expression, the source file and line) and
 * ends the process with status 255: no call returns after a violated precondition. The library has no error
 * result for a caller error, because the state it would return into is already wrong (a cel index outside its
 * sprite, a cache used before it exists): going on would read or write memory that is not there. Examples: a
 * NULL context, surface or cel; an unsupported unit type or item mode; a missing or 32-character file name; a
 * cel index or direction outside the sprite; a cache limit at or below one record (216 bytes for the sprite
 * cache, 192 for cel data); a cache call before KoCMPSpriteCacheInit or KoCMPTileCacheInit (a line saying so
 * comes before the assertion text); a cel accessor or direction mapping outside its range; a format without
 * operations; a second KoCMPSpriteCacheBeginFrame; a stored file given to CelFileFreeBuilt. The lines below name
 * further requirements where a call has them.
 */

/* ---- errors, the log and the fatal hook -------------------------------------------------------------- */
/* A damaged, missing or too large file is refused, never fatal: the call answers FALSE, NULL, 0 or a sprite
 * marked missing, writes a log line naming the file and the reason (the sprite cache says each file once per
 * set-up, and counts every refusal), and the game goes on. Everything the library writes goes through libvel's
 * output sink (VelSetOutputSink, vel.h): channel 0 log, 1 trace, 2 debugger output, 3 reports. With no sink, the
 * log and the reports reach standard error, the trace and debugger output nothing.
 *
 * A violated precondition, a halt (DisplayHalt) or an out-of-memory halt writes its report and ends the process
 * with _exit(255): no destructor, atexit handler or stack unwinding runs, and no exception is thrown (none ever
 * crosses this interface). VelSetFatalHook (vel.h) gives a program a last word: its hook is called once, on the
 * failing thread, with the report, after the sink and before the end; it may save, flush its own log or show a
 * dialog. The process ends when the hook returns; a failure inside the hook ends it at once, and it must not call
 * back into the library's caches (their state is what failed).
 */

/* ---- untrusted images -------------------------------------------------------------------------------- */
/* KoCMPCheckCelFile, KoCMPCheckCompressedSprite and KoCMPCheckTileProject check a whole file image in memory
 * before a call that trusts it (the cel file and tile project transforms); the ..Ex forms of those calls check
 * first and answer FALSE with a log line. The sprite and tile caches check what they read from the data root
 * themselves. A file never ends the process.
 */

/* ======================================================================================================== */
/* 2. Records                                                                                               */
/* ======================================================================================================== */

/* ---- cel files --------------------------------------------------------------------------------------- */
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
  /* A flexible array member: ISO C++ has none, so C++ takes the GNU one (__extension__; clang also needs its
     warning off), which has the same layout and name. */
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif
  __extension__ BYTE bControlData[];
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic pop
#endif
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

/* ---- cel context and unit info ----------------------------------------------------------------------- */
/* A cel context asks for one cel of a unit and receives it (see the sprite cache's exports for what each unit
 * type needs filled). The library sets CELCONTEXTFLAG_COMPRESSED and CELCONTEXTFLAG_MISSING and never clears them:
 * a program reusing a context for another unit clears dwFlags first. */
#define CELCONTEXTFLAG_COMPRESSED  0x1u  /* set by the library: the unit's file is the .kcc one */
#define CELCONTEXTFLAG_ONEDIRBLOCK 0x2u  /* players: cache one direction a block, not eight */
#define CELCONTEXTFLAG_MISSING     0x4u  /* set by KoCMPSpriteRequest: the file was found missing before */

#define UNITINFOFLAG_OVERLAY 0x2u  /* with nTOU NUM_UNITTYPE: an overlay graphic */
#define UNITINFOFLAG_ALTDIR  0x4u  /* the other table of neighbouring directions (CelConvertDir's bAlternate) */
#define UNITINFOFLAG_PRELOAD 0x8u  /* players: load the second direction block as well (see the sprite cache) */

enum {
  UNIT_PLAYER = 0,
  UNIT_MONSTER = 1,
  UNIT_OBJECT = 2,
  UNIT_MISSILE = 3,
  UNIT_ITEM = 4,
  NUM_UNITTYPE = 6               /* with UNITINFOFLAG_OVERLAY: overlays */
};

typedef struct UNITINFO {        /* 48 bytes */
  BYTE bFlags;                   /* UNITINFOFLAG_* */
  int32_t nTOU;                  /* type of unit: UNIT_* */
  int32_t nClass;                /* monster, object, item or missile number */
  int32_t nMode;                 /* animation mode; items 3 or 4 */
  int32_t nOverlay;              /* overlay number */
  char aszCodes[5][4];           /* five name codes of up to 3 characters; 0 where a type has none */
  const char *pszFileName;       /* offset 40: items, missiles, overlays; shorter than 32 characters */
} UNITINFO;

typedef struct CELCONTEXT {      /* 88 bytes */
  CEL *hCel;                     /* out: the cel, or NULL */
  CELFILE *pCelFile;             /* in: the caller's own file (the cache is not used), or NULL */
  DWORD dwCel;                   /* in: cel within its direction, below the sprite's cels per direction */
  DWORD dwDirection;             /* in: game direction 0 to 63; the cache may rewrite it: set it before each call */
  DWORD dwReserved;              /* never read or written */
  DWORD dwCelsPerDir;            /* out: cels per direction of the sprite served */
  DWORD dwFlags;                 /* offset 32: CELCONTEXTFLAG_* */
  UNITINFO tUnitInfo;            /* offset 40 */
} CELCONTEXT;

/* ---- sprite cache counters --------------------------------------------------------------------------- */
/* Counters of the sprite cache since KoCMPSpriteCacheInit (KoCMPSpriteCacheGetStats), readable after the teardown
 * too. Every validation of a context without its own file is a hit or a miss; dwGivenBack counts the blocks given
 * back to make room or at EndFrame, not those of the teardown. Fields may be added at the end: a caller sets dwSize
 * to the size of the record it was built with. */
typedef struct KOCMPSPRITESTATS {
  DWORD dwSize;            /* caller sets sizeof(KOCMPSPRITESTATS) */
  DWORD dwValidations;     /* KoCMPSpriteValidate calls */
  DWORD dwHits;            /* served from a cached block */
  DWORD dwMisses;          /* not cached: 0 returned or loaded synchronously */
  DWORD dwSynchLoads;      /* blocks loaded by a validation, the caller waiting */
  DWORD dwAsyncLoads;      /* background loads started */
  DWORD dwFallbacks;       /* served from a neighbouring direction */
  DWORD dwGivenBack;       /* blocks given back */
  DWORD dwRefused;         /* files refused: missing, damaged, too big */
  DWORD dwPeakUsed;        /* highest counted use, bytes */
  DWORD dwPeakOverLimit;   /* highest use above the limit inside a frame, bytes */
} KOCMPSPRITESTATS;

/* ---- compressed sprites ------------------------------------------------------------------------------ */
/* KoCMPCompressCelFileEx: its flag, cut blocks of more than 4 colours down to 4 (lossy), and its result for an
   unknown flag or KOCMP_KCC_REDUCE without a palette. */
#define KOCMP_KCC_REDUCE    0x00000001u
#define KOCMP_KCC_E_ARGS    0x85200106u
/* Results of the .kcc writer and of the decode of a .kcc image to a cel file. */
#define KOCMP_KCC_E_FILE    0x85200101u  /* not an 8-bit run-length cel file of at most 32 directions of 256 cels */
#define KOCMP_KCC_E_CELDATA 0x85200102u  /* a cel has hardware data, or control data not in canonical form */
#define KOCMP_KCC_E_COLORS  0x85200103u  /* some block of a cel (at most 5 x 5 pixels) has more than 4 colours */
#define KOCMP_KCC_E_LIMIT   0x85200104u  /* a direction passes the decoder's limits (image, blocks, sizes) */
#define KOCMP_KCC_E_CORRUPT 0x85200105u  /* the data is not a decodable compressed sprite */

/* ---- palettes ---------------------------------------------------------------------------------------- */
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

/* ---- tile cache counters ----------------------------------------------------------------------------- */
/* Counters of the tile cache since KoCMPTileCacheInit (KoCMPTileCacheGetStats), kept after KoCMPTileCacheDestroy;
 * each refused file is logged once a set-up. The caller sets dwSize as for KOCMPSPRITESTATS. */
typedef struct KOCMPTILESTATS {
  DWORD dwSize;            /* caller sets sizeof(KOCMPTILESTATS) */
  DWORD dwRequests;        /* sub-tile data asked for, since KoCMPTileCacheInit */
  DWORD dwHits;            /* served from a loaded block */
  DWORD dwMisses;          /* not loaded when asked */
  DWORD dwLoads;           /* blocks read */
  DWORD dwGivenBack;       /* blocks given back */
  DWORD dwRefused;         /* files refused: missing, damaged, too big */
  DWORD dwPeakUsed;        /* highest counted use, bytes */
  DWORD dwPeakOverLimit;   /* highest use above the limit inside a frame, bytes */
} KOCMPTILESTATS;

/* ---- tiles ------------------------------------------------------------------------------------------- */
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


/* ======================================================================================================== */
/* 3. Exports                                                                                               */
/* ======================================================================================================== */

/* ---- cel file accessors ------------------------------------------------------------------------------ */
KOCMP_API DWORD CelGetWidth(const CEL *pCel);                      /* dwWidth */
KOCMP_API DWORD CelGetHeight(const CEL *pCel);                     /* dwHeight */
KOCMP_API int32_t CelGetOffsetX(const CEL *pCel);                  /* nOffsetX */
KOCMP_API int32_t CelGetOffsetY(const CEL *pCel);                  /* nOffsetY */
KOCMP_API BYTE *CelGetControlData(const CEL *ptCel);               /* address of bControlData */
KOCMP_API DWORD CelFileGetNumDirections(const CELFILE *pFile);     /* dwNumDirections, any form */
KOCMP_API DWORD CelFileGetCelsPerDirection(const CELFILE *pFile);  /* dwCelsPerDirection, any form */

/* ---- direction mapping ------------------------------------------------------------------------------- */
/* A game direction has 64 steps; a sprite of n directions (a power of two up to 64) holds them in file order.
 * Direction 0 faces down the screen, towards the viewer, and the order turns anticlockwise on the screen. */
KOCMP_API DWORD CelGameDirToNormalDir(int32_t nGameDirection, int32_t nLevelOfRotation);     /* nearest normal */
KOCMP_API DWORD CelGameDirToFileDir(int32_t nGameDirection, int32_t nLevelOfRotation);       /* its file direction */
KOCMP_API DWORD CelGameDirToShadowGameDir(int32_t nGameDirection, int32_t nLevelOfRotation); /* that of the shadow */
KOCMP_API DWORD CelNormalDirToFileDir(int32_t nNormalDirection, int32_t nNumberOfDirections);
/* A substitute for normal direction nDirection that lies in the first block of nBlockDirs file directions. */
KOCMP_API DWORD CelConvertDir(int32_t nDirection, int32_t nStartDirs, int32_t nBlockDirs, BOOL bAlternate);
KOCMP_API DWORD CelConvertBlock(int32_t nBlockDirs, int32_t nStartDirs);  /* a normal direction of the 2nd block */

/* ---- cel handles and hardware records ---------------------------------------------------------------- */
/* Cel records of normalized or built files; hardware records are CELHARDWARE, one per cel of a normalized file
 * or of a cached sprite block, released through the hardware free callback. */
KOCMP_API CEL *CelGetHandle(CELCONTEXT *pCelContext);                   /* pCelFile's cel at (dwDirection, dwCel) */
KOCMP_API void *CelGetHardwareData(const CEL *ptCel);                   /* its record (CELHARDWARE *), NULL for none */
KOCMP_API void CelSetHardwareFreeCallback(CELHARDWAREFREEFUNC pfnFree); /* called with each record before release */
KOCMP_API CELHARDWAREFREEFUNC CelGetHardwareFreeCallback(void);         /* the stored callback, NULL for none */
/* Releases a normalized file's records and clears CELFILE_NORMALIZED; 0 for NULL. */
KOCMP_API BOOL CelFileFreeHardware(CELFILE *ptFile);
KOCMP_API void CelCheckHardwareMemory(void);  /* shutdown check: halts with a report on unreleased records */

/* ---- cel file transforms ----------------------------------------------------------------------------- */
/* A cel file is in one of three forms: stored (one block as read from a .kc6 file, CELFILE_SERIALIZED),
 * normalized (the same block made usable in place, with hardware records, CELFILE_NORMALIZED) or built (a
 * header with a table of cel pointers, from the builder or a conversion; neither flag). */
/* Checks a stored version 6 image of nBytes (untrusted data): TRUE when every later call on it is safe, else
   FALSE and a one-line reason naming the field in pszWhy (NULL or nWhy 0: no reason). */
KOCMP_API BOOL KoCMPCheckCelFile(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy);
/* Stored -> normalized in place; *ppNormalized = pFile. Trusts its input: a damaged image is undefined. For
   untrusted data use CelFileNormalizeEx or KoCMPCheckCelFile. */
KOCMP_API void CelFileNormalize(CELFILE *pFile, CELFILE **ppNormalized, const char *pszSourceFile, int32_t nLine,
                                int32_t nSpecVersion, const char *pszArchive);
/* As CelFileNormalize on an image of nBytes, checked first (KoCMPCheckCelFile): FALSE and a log line when damaged,
   already normalized or of another version than nSpecVersion; the image is then untouched. */
KOCMP_API BOOL CelFileNormalizeEx(CELFILE *pFile, size_t nBytes, CELFILE **ppNormalized, const char *pszSourceFile,
                                  int32_t nLine, int32_t nSpecVersion, const char *pszArchive);
/* A new stored copy (KoAlloc) of a file in any form, *pdwSize its bytes; 1. */
KOCMP_API BOOL CelFileSerialize(const CELFILE *pFile, CELFILE **ppSerialized, DWORD *pdwSize);
KOCMP_API void CelFileFreeSerialized(CELFILE *pSerializedFile);  /* KoFree of a stored file */
/* Releases a stored or normalized file (its records, then the block, with KoFree); a built file is left untouched:
   release that with CelFileFreeBuilt. */
KOCMP_API void CelFileFree(CELFILE *pCelFile);
/* Releases a built file (CelCompressCreateCelFile, CelFileConvert24To8): its cels, slot table and header block.
   NULL is ignored; a stored or normalized file is a caller error (CelFileFree releases those). */
KOCMP_API void CelFileFreeBuilt(CELFILE *pBuilt);
/* Version 5 -> a new stored version 6 file (KoAlloc). Trusts its input: a damaged image is undefined; for
   untrusted data use CelFileConvertOldToNewEx. */
KOCMP_API void CelFileConvertOldToNew(CELFILE *pOldFile, CELFILE **ppNewFile, DWORD *pdwSize);
/* As CelFileConvertOldToNew on a version 5 image of nBytes, checked first: FALSE and a log line when damaged
   (nothing allocated, the image untouched); a TRUE result passes KoCMPCheckCelFile. */
KOCMP_API BOOL CelFileConvertOldToNewEx(CELFILE *pOldFile, size_t nBytes, CELFILE **ppNewFile, DWORD *pdwSize);
/* A new built 8-bit file of a 24-bit one, each pixel through pfnQuantize (dwTransparentColor -> 0); 1. */
KOCMP_API BOOL CelFileConvert24To8(const CELFILE *pFile, CELFILE **ppNewFile, PALETTEQUANTIZEFUNC pfnQuantize,
                                   DWORD dwTransparentColor);
KOCMP_API void CelFileTransform(CELFILE *pCelFile, const BYTE *pbTable);  /* every cel's colours through 256 bytes */
KOCMP_API void CelFileIteratePixels(const CELFILE *pFile, PIXELVISITFUNC pfnVisit); /* opaque 24-bit pixels */
KOCMP_API void CelFileHalve(CELFILE *hFile, DWORD dwUnused);                         /* no effect */

/* ---- drawing and lens -------------------------------------------------------------------------------- */
/* Where a cel goes. (nX, nY) is the sprite's origin on the surface, the point the unit stands on: the cel's
 * left column is nX + nOffsetX and its bottom row nY + nOffsetY (the cel record's offsets), and it is drawn
 * upward from that row, dwHeight rows, dwWidth columns. pDestSurface is row 0, column 0 of an 8-bit surface of
 * nSurfaceHeight rows, dwStride bytes apart (at least the cel's width).
 *
 * Clipping. Rows are clipped to the surface. Columns are clipped to the window [nClipLeft, nClipRight): columns
 * nClipLeft to nClipRight - 1 are written, others are not; the window must lie inside the surface. nClipLeft
 * and nClipRight both 0 mean no window: then a cel whose left column or bottom row is negative is not drawn at
 * all, and otherwise every column is written, so the cel must lie inside the surface's columns. Pass the window
 * [0, surface width) unless the cel is known to fit.
 *
 * Colour tables (each NULL when not used): pbPreRemapTable and pbRemapTable map a source index to another (256
 * bytes), pbBlendTable gives the new surface byte as pbBlendTable[256 * surface byte + source index] (65536
 * bytes, the KoPalette's blend tables). The pre-remap applies first, then the remap; with a remap and a blend
 * table both given, the pre-remap is not used. Index 0 of a cel is transparent and never written.
 *
 * Shadows. CelDrawShadow draws a silhouette half as high as the cel, leaning one column left for each row up: its
 * base row is nY + nOffsetY / 2 and its left column nX + nOffsetX + nOffsetY / 2 (divisions toward zero). Each
 * opaque pixel of every other row of the cel (from its first stored row) makes the surface byte d
 * pbBlendTable[256*d+c], c the low byte of bShadowColor, or c itself with no table. A translucent dark shadow is a
 * KoPalette's bAlphaTables[k] with c the palette's black: k 0 keeps a quarter of what lies beneath, 1 half, 2 three
 * quarters. Pick black among entries 1 to 255, 1 + GetClosestColor(ptPalette->tEntries + 1, 255, 0, 0, 0), since
 * entry 0's colour is the cels' transparency. Draw the shadow first, then the cel.
 *
 * Drawing only reads the cel and writes the caller's surface: draws into separate surfaces may run on separate
 * threads, and so may the lens. A cel from the sprite cache must still be valid (see lifetimes and frames).
 */
/* The whole cel. */
KOCMP_API void CelDraw(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft, int32_t nClipRight,
                       BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride, const BYTE *pbRemapTable,
                       const BYTE *pbBlendTable, const BYTE *pbPreRemapTable);
/* The nLineCount lines above the nStartLine lowest lines of the cel; a negative nStartLine or nLineCount is a
   caller error. */
KOCMP_API void CelDrawEx(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft, int32_t nClipRight,
                         BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride, const BYTE *pbRemapTable,
                         const BYTE *pbBlendTable, int32_t nStartLine, int32_t nLineCount,
                         const BYTE *pbPreRemapTable);
/* The cel's shadow: a silhouette half as high, leaning one column left a row (see above). */
KOCMP_API void CelDrawShadow(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft,
                             int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride,
                             const BYTE *pbBlendTable, DWORD bShadowColor);
/* A blended shadow with the table's column taken once: pbShadowMap (256 bytes) gives what each surface byte d
   becomes, pbShadowMap[d] = pbBlendTable[256*d+c] as CelShadowMapBuild fills it for a table and a colour c (the
   low byte of bShadowColor). CelDrawShadowMapped with that map draws the pixels CelDrawShadow draws with that
   table and colour, reading 256 bytes instead of one byte in each of 256 rows of the table; a program builds
   its map when it builds or changes the table. A NULL table or map is a caller error. */
KOCMP_API void CelShadowMapBuild(const BYTE *pbBlendTable, DWORD bShadowColor, BYTE *pbShadowMap);
KOCMP_API void CelDrawShadowMapped(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft,
                                   int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride,
                                   const BYTE *pbShadowMap);
/* Copies the pixels of a 24-bit cel (game direction, frame) to pbDest: width x height x 3 bytes; TRUE. */
KOCMP_API BOOL CelGetRawData(const CELFILE *pCelFile, int32_t nGameDirection, int32_t nFrame, BYTE *pbDest);
KOCMP_API void KoCMPToggleCelDrawMode(void);  /* specialised routines <-> general loop; traces "Draw Mode: %d\n" */
/* Magnifies in place the radius-40 circle of the 80 x 80 square at pbSurface. */
KOCMP_API void CmpDoLensEffect(BYTE *pbSurface, DWORD dwStride);

/* ---- cel compression builder ------------------------------------------------------------------------- */
/* A builder collects images direction by direction in normal (circular) order and makes one built file. Each call
 * takes the builder registry's lock: several threads may build at once, each with its own builder. */
#define CELCMP_ERROR_NOIMAGES   0x85200001u  /* CelCompressCreateCelFile: no image added */
#define CELCMP_ERROR_DIRECTIONS 0x85200002u  /* CelCompressCreateCelFile: images not a multiple of the directions */
/* A new builder (its handle) of format 0, dwNumDirections (a power of two up to 32), 8- or 24-bit images. */
KOCMP_API DWORD CelCompressCreate(DWORD format, DWORD dwNumDirections, const DWORD *pdwTransparentColor, BOOL b24Bit);
/* Adds one image of dwPixelWidth x dwPixelHeight, rows dwImageByteStride bytes apart, with its offsets: an 8-bit
 * format-0 image is encoded as its cel at once (the pixels are not kept); other images are copied. */
KOCMP_API void CelCompressAddImage(DWORD hBuilder, const BYTE *pbImage, DWORD dwImageByteStride, DWORD dwPixelHeight,
                                   DWORD dwPixelWidth, int32_t nOffsetX, int32_t nOffsetY, DWORD dwFlags);
/* 0 and a built file (release it with CelFileFreeBuilt), or CELCMP_ERROR_* and NULL. */
KOCMP_API DWORD CelCompressCreateCelFile(DWORD hBuilder, CELFILE **ppCelFile);
KOCMP_API void CelCompressDestroy(DWORD hBuilder);  /* frees the images or cels and the builder */

/* ---- compressed sprites ------------------------------------------------------------------------------ */
/* Any thread may call the .kcc writer and decoder; each thread decodes in work areas of its own (about 1.1 MB,
 * kept until the thread ends), so several decodes run at once. */
/* As KoCMPCompressCelFile; with KOCMP_KCC_REDUCE each block of more than 4 colours (transparency counted) first
   keeps 4 (3 beside transparency) opaque palette entries of least squared RGB error through pbPaletteRGB
   (256 x r, g, b), taken from the 8 entries nearest each of the block's colours (so not only the block's own
   colours: a kept colour may be one the block did not have), each pixel becoming its nearest kept colour;
   transparency stays exactly as it was. */
KOCMP_API DWORD KoCMPCompressCelFileEx(const CELFILE *pFile, const BYTE *pbPaletteRGB, DWORD dwFlags, BYTE **ppOut,
                                       DWORD *pdwSize);
/* As KoCMPCompressCelFileEx (a reduced block's colours chosen the same way), and with dwRepeatError (which needs
 * pbPaletteRGB) a block may repeat the one before it at its place when that costs at most dwRepeatError a pixel
 * (mean squared RGB distance; transparency kept exactly). */
KOCMP_API DWORD KoCMPCompressCelFileLossy(const CELFILE *pFile, const BYTE *pbPaletteRGB, DWORD dwFlags,
                                          DWORD dwRepeatError, BYTE **ppOut, DWORD *pdwSize);
/* .kcc image of a cel file (8-bit run-length cels; see KOCMP_KCC_E_*); buffer from KoAlloc, 0 on success. */
KOCMP_API DWORD KoCMPCompressCelFile(const CELFILE *pFile, BYTE **ppOut, DWORD *pdwSize);
/* Decodes a whole .kcc image to a stored (.kc6) cel file from KoAlloc (release: CelFileFreeSerialized); 0,
   KOCMP_KCC_E_CORRUPT, or KOCMP_KCC_E_LIMIT when the sprite decodes but its cels do not fit a stored file
   (KoCMPCheckCelFile refuses them; a line is logged). */
KOCMP_API DWORD KoCMPDecompressToCelFile(const BYTE *pData, DWORD dwSize, CELFILE **ppFile, DWORD *pdwSize);
/* TRUE when the nBytes at pData are a sound, decodable .kcc image; else FALSE and a one-line reason in pszWhy. */
KOCMP_API BOOL KoCMPCheckCompressedSprite(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy);

/* ---- sprite cache ------------------------------------------------------------------------------------ */
/* The sprite cache turns a cel context into a cel to draw. A game fills tUnitInfo (the type and what that type
 * needs: players nMode and the codes; monsters nClass, nMode and the codes; objects nClass and the codes; items
 * nClass, nMode and pszFileName; missiles nClass and pszFileName; overlays nOverlay and pszFileName; codes 0 where
 * a type has none), dwDirection (0 to 63) and dwCel, with hCel, pCelFile and dwFlags 0.
 *
 * Unit codes to file paths, under the data root (VelSetDataRoot; each component matches without regard to case).
 * Players, monsters and objects are named by their five codes (a space or NUL ends a code):
 *   FOLDER\code0\code1\code0code1code2code3code4.KCC, or .KC6
 * with FOLDER DATA\GLOBAL\CHARS for players, DATA\GLOBAL\MONSTERS, DATA\GLOBAL\OBJECTS: a player of codes HR WL
 * LIT HTH A is DATA\GLOBAL\CHARS\HR\WL\HRWLLITHTHA.KCC. Items, missiles and overlays are named by pszFileName:
 * DATA\GLOBAL\items\NAME.kc6, DATA\GLOBAL\MISSILES\NAME.kcc, DATA\GLOBAL\OVERLAYS\NAME.kcc.
 * Which units read stored .kc6 files rather than .kcc: all, once compressed files are off (KoCMPSetNoCompress(0),
 * or the setting OSTRAVINE_COMPRESSEDDATA=0 that KoCMPSetNoCompress reads); otherwise always items, overlay 122,
 * monster classes 242, 251, 367 and 521, monster classes 243, 284, 544 and 570 in mode 0, and object classes 342
 * and 563. The choice sets CELCONTEXTFLAG_COMPRESSED, which stays: clear dwFlags to reuse a context. A sprite is
 * known by its base name: once one of its two files is read, all its blocks come from that file while it is cached,
 * whichever one a later context names (another class, compressed files turned on or off).
 *
 * Direction blocks. A sprite is cached a block of file directions at a time: players 8 a block (1 in modes 0 and 17
 * or with CELCONTEXTFLAG_ONEDIRBLOCK), monsters of exactly 8 directions 4 a block, every other sprite one direction
 * a block (objects always direction 0; items take dwDirection as the file direction). So a 16-direction player and
 * an 8-direction monster have two blocks (what follows applies to sprites of exactly two blocks; other blocks load
 * when asked for). While the second block is not in, a direction of it is served by a neighbouring direction of the
 * first block (CelConvertDir; UNITINFOFLAG_ALTDIR picks the other table), and dwDirection is rewritten to that
 * direction: set dwDirection again before every call.
 *
 * The preload. Once a validation serves the first block of a two-block sprite, it loads the second block too:
 * synchronously, or in the background when bAsyncPreload is TRUE. It does so for monsters always, and for players
 * only when bFlags has UNITINFOFLAG_PRELOAD, nMode is not 0 or 17, and the memory size is not low (dwMemorySize
 * below). A player without the flag keeps being served its first block's neighbours.
 *
 * Requests and validations. KoCMPSpriteRequest starts the background read (and decode) of the context's block and
 * returns at once. KoCMPSpriteValidate with bAsync TRUE only tells whether that block is cached and loaded (1) or
 * not (0): it never fills hCel, never loads and never waits. With bAsync FALSE it puts the cel in hCel, waiting for
 * a load already started or loading the block now. A monster sprite whose file has neither 1 nor 8 directions is
 * never read in the background: its request answers 0 and starts nothing (validate it with bAsync FALSE). A request
 * answers 0 too for a missing file (later requests set CELCONTEXTFLAG_MISSING and answer 1) and when the cache is
 * full of blocks used in the last 15 seconds (ask again later).
 *
 * KoCMPSpriteCacheInit(hPool, dwSpriteCacheMax, dwCelDataCacheMax, dwMemorySize). dwSpriteCacheMax limits the
 * bytes of sprite blocks: 216 a block, plus the bytes read for a block read in the background, plus the decoded
 * cels of a .kcc block. dwCelDataCacheMax limits the records of sprite files (192 bytes each). dwMemorySize is
 * not a limit: it is the machine memory to judge low memory by, 0 to ask the system (its memory less 11 MiB);
 * below 64 MiB, players never preload. A block that alone passes dwSpriteCacheMax is refused (a log line, the
 * sprite missing).
 *
 * Sizing. Give the sprite cache room for a frame's blocks, their second blocks and the next frames' requests.
 * Too small a cache does not fail loudly with background loads: a block decoded in the background pushes another
 * out before the frame that needs both, and a background request never gives back a block used in the last 15
 * seconds (it answers 0), so units stay undrawn. KoCMPSpriteCacheGetStats tells: dwPeakOverLimit above 0 means
 * a frame held more than the limit; dwGivenBack and the loads climbing every frame mean the cache gives back
 * what the next frame needs. A refused file is logged once per set-up and counted each time.
 */
KOCMP_API void KoCMPSetNoCompress(BOOL bAllowCompressed);          /* reads "CompressedData"; 0 turns .kcc files off */
KOCMP_API const char *KoCMPGetGfxFileExtension(BOOL bCompressed);  /* ".kcc" or ".kc6" */
/* Formats into pszDest and appends the extension, with no bound: the caller's buffer must hold the result (a
   trap: prefer KoCMPBuildFileNameEx). */
KOCMP_API void KoCMPBuildFileName(char *pszDest, BOOL bCompressed, const char *pszFormat, va_list args);
/* The same into nDest bytes: TRUE when the name and its extension fit with their NUL, else FALSE and "". */
KOCMP_API BOOL KoCMPBuildFileNameEx(char *pszDest, size_t nDest, BOOL bCompressed, const char *pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
/* Sets up the caches (see above); everything they hold comes from hPool. */
KOCMP_API void KoCMPSpriteCacheInit(HKOPOOL hPool, DWORD dwSpriteCacheMax, DWORD dwCelDataCacheMax,
                                    DWORD dwMemorySize);
KOCMP_API void KoCMPSpriteCacheDestroy(BOOL bFreeAll);  /* tears them down; TRUE gives every block back */
/* A frame: every cel handed out from BeginFrame on stays valid until EndFrame, whichever thread calls the cache
   meanwhile; EndFrame trims the cache to its limit. BeginFrame inside a frame is a caller error. */
KOCMP_API void KoCMPSpriteCacheBeginFrame(void);
KOCMP_API void KoCMPSpriteCacheEndFrame(void);
/* Starts the background load of the context's block: 1 cached, loading, known missing or started now (or the
   context holds its own file); 0 not started: the file missing or refused (too big for the cache), the cache full
   of recent blocks, or a monster file of neither 1 nor 8 directions (those load only synchronously). */
KOCMP_API BOOL KoCMPSpriteRequest(CELCONTEXT *ptCelContext);
/* bAsync FALSE: 1 and the cel in hCel (loading or waiting for its block), 0 and hCel NULL for a missing or
   damaged sprite. bAsync TRUE: 1 when the block is cached and loaded, else 0; hCel is always NULL and nothing is
   loaded. bAsyncPreload: how a second direction block is preloaded (FALSE now, TRUE in the background). */
KOCMP_API BOOL KoCMPSpriteValidate(CELCONTEXT *ptCelContext, BOOL bAsync, BOOL bAsyncPreload);
KOCMP_API DWORD KoCMPSpriteNumAsyncLoads(void);                     /* background loads still pending */
KOCMP_API BOOL KoCMPSpriteFindAsynchSiblings(DWORD dwTag, int32_t nMode, int32_t nClass); /* 1: one still loads */
KOCMP_API void KoCMPSpriteFreeAsyncLoads(void);                     /* drops the data of pending loads */
KOCMP_API void KoCMPVerifyGfxHashTable(void);                       /* reports duplicate graphics hash entries */
KOCMP_API DWORD KoCMPSpriteCacheGetUsedMemory(void);                /* bytes counted in the sprite cache */
KOCMP_API DWORD KoCMPSpriteCacheGetMaxMemory(void);                 /* its limit */
KOCMP_API BOOL KoCMPSpriteCacheGetStats(KOCMPSPRITESTATS *ptStats); /* FALSE when dwSize is not a size it knows */
KOCMP_API void KoCMPSpriteCacheDumpHashTableStats(void);            /* graphics hash bucket counts to the trace */
KOCMP_API DWORD KoCMPCelDataCacheGetUsedMemory(void);               /* bytes of cel data records */
KOCMP_API DWORD KoCMPCelDataCacheGetMaxMemory(void);                /* their limit */
KOCMP_API void KoCMPCelDataCacheDumpHashTableStats(void);           /* cel data hash bucket counts to the trace */
/* The cel data cache keeps one 192-byte record per sprite file, 4096 by default. With more files in use than
 * records, every request or validation of a file whose record was given back reads its header again: a file open,
 * tens to hundreds of microseconds, where a hit costs tens of nanoseconds. This sets the record count of the next
 * KoCMPSpriteCacheInit (0: the default); its dwCelDataCacheMax must hold 192 bytes a record. */
KOCMP_API void KoCMPCelDataCacheSetNumRecords(DWORD dwNumRecords);

/* ---- palettes ---------------------------------------------------------------------------------------- */
/* A KoPalette holds the game palette and every colour table drawn through (see its record): 256-byte tables are
 * colour tables (pbRemapTable), 65536-byte ones blend tables (pbBlendTable). Records are independent: any thread
 * may build, read or destroy its own. The conversion palette (PaletteInit and the calls after it, for 24-bit
 * data) and the palette shifts are module-level and unguarded: one thread at a time, not during a conversion. */
KOCMP_API KoPalette *CreateKoPalette(const KOPALENTRY *pPal);   /* a new record of 256 entries; NULL without memory */
KOCMP_API KoPalette *CreateKoPaletteByteStream(const KOPALENTRY *pPal, DWORD *pdwSize); /* the same; *pdwSize 443175 */
KOCMP_API void DestroyKoPalette(KoPalette *pPalette);           /* releases a record; NULL ignored */
KOCMP_API void UpdateKoTransparencyTable(KoPalette *pPalette, DWORD dwUnused); /* rebuilds bAddTable from tEntries */
/* The nearest (furthest) of the first nEntries entries, lowest index on ties. */
KOCMP_API BYTE GetClosestColor(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen,
                               int32_t nBlue);
KOCMP_API BYTE GetFurthestColor(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen,
                                int32_t nBlue);
/* Loads the conversion palette: "" the grey ramp, else a raw (768 bytes) or 256-colour PCX file at the caller's
   own path (not under the data root). FALSE, with a log line naming the file, its kind, size and the reason,
   when the file is refused. */
KOCMP_API BOOL PaletteInit(const char *pszPalette, int32_t PaletteStartEntry, int32_t PaletteEndEntry);
KOCMP_API BYTE Palette24BitTo8BitPixel(BYTE bBlue, BYTE bGreen, BYTE bRed);  /* the quantizer: never 0 for a colour */
/* 24 to 8 bits through pfnQuantize (NULL: Palette24BitTo8BitPixel); nothing before a palette is loaded; 0. */
KOCMP_API int32_t Palette24BitTo8BitImage(const BYTE *pbSrc24, BYTE *pbDst8, int32_t nPixels,
                                          PALETTEQUANTIZEFUNC pfnQuantize);
KOCMP_API void PaletteSetTransparency(DWORD dwColor);  /* transparent colour: blue, green, red from the low byte */
KOCMP_API void PaletteTestBackground(BOOL bTest);      /* transparent colour maps to 0 while set */
KOCMP_API void PaletteSetMask(const BYTE *pbMask);     /* copies 256 bytes: entry i allowed when mask[i] != 0 */
KOCMP_API void PaletteFixBlack(BOOL bFix);             /* image conversion lifts near-black pixels */
/* Loads the item palette-shift files "Data\Global\Items\Palette\<class>.dat"; a missing one leaves its class's
   tables zero with a log line naming it and the warning "0". */
KOCMP_API void KoCMPPalShiftInit(void);
KOCMP_API const BYTE *KoCMPPalShiftGetTransform(DWORD eClass, DWORD eTransform); /* 256 bytes; NULL: classes 0, 3, 4 */
KOCMP_API void KoCMPPalShiftSetAct(int32_t nAct);                               /* stores the act number (1 to 5) */

/* ---- tiles ------------------------------------------------------------------------------------------- */
/* A tile project file holds tiles (records of 96 bytes: geometry, collision, type, style, sequence, rarity) and
 * each tile's sub-tiles (32-pixel-wide wall blocks and floor diamonds). TileLibraryAddProject loads a project's
 * headers by name once; TileLibraryGetTiles finds tiles; KoCMPTileValidate reads a tile's sub-tiles into the tile
 * cache before TileGetSubTiles, TileGetSubTileData and TileDrawSubTile use them (valid as lifetimes and frames
 * say). The tile cache, library and project records take one caller at a time (see threads). */
KOCMP_API HTILELIST TileListCreate(DWORD b24Bit, DWORD dwTransparentColor);  /* a new empty tile list */
KOCMP_API void TileListDestroy(HTILELIST ptList);                             /* frees the list and what it owns */
/* A tile with 25 collision bytes. */
KOCMP_API HTILEADD TileListAddTile(HTILELIST ptList, DWORD wTileFlags, DWORD wRoofHeight, int32_t nType,
                                   int32_t nStyle, int32_t nSequence, int32_t nRarity, DWORD dwTileLight,
                                   const BYTE *pbCollisionInfo);
/* One 32x32 24-bit wall block unless wholly transparent. */
KOCMP_API void TileAddAddSubTile(HTILEADD hTileAdd, const BYTE *ptImage, int32_t nPitch, int32_t nOffsetX,
                                 int32_t nOffsetY);
KOCMP_API void TileAddAddFloorTile(HTILEADD ptTileAdd, const BYTE *ptImage);  /* the 25 diamonds of a 160-wide floor */
KOCMP_API DWORD TileListCreateProject(HTILELIST ptTileList, TILEPROJECT **pptProject); /* 0, or 0x85200004: no tiles */
/* A new coded 8-bit project of a 24-bit one. */
KOCMP_API void TileProjectConvert24To8(TILEPROJECT *ptProject24, TILEPROJECT **pptProject8,
                                       PALETTEQUANTIZEFUNC pfnQuantize);
KOCMP_API void TileProjectSerialize(TILEPROJECT *ptProject, void **ptptData, int32_t *ptnSize); /* image, KoAlloc */
/* Checks a serialized tile project image of nBytes (untrusted data): TRUE when every later call on it is safe,
   else FALSE and a one-line reason naming the field in pszWhy (NULL or nWhy 0: no reason). */
KOCMP_API BOOL KoCMPCheckTileProject(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy);
/* A file image made usable in place. Trusts its input: a damaged image is undefined. For untrusted data use
   TileProjectNormalizeEx or KoCMPCheckTileProject. */
KOCMP_API void TileProjectNormalize(void *ptProject, TILEPROJECT **pptProject, const char *pszName);
/* As TileProjectNormalize on an image of nBytes, checked first (KoCMPCheckTileProject): FALSE and a log line when
   damaged or already normalized; the image is then untouched. */
KOCMP_API BOOL TileProjectNormalizeEx(void *ptProject, size_t nBytes, TILEPROJECT **pptProject, const char *pszName);
KOCMP_API void TileProjectIteratePixels(TILEPROJECT *ptProject, PIXELVISITFUNC pfnCallback); /* every 24-bit pixel */
KOCMP_API void TileProjectDestroy(TILEPROJECT *ptProject, BOOL bKeep);  /* frees a project; bKeep non-zero: nothing */
KOCMP_API const void *TileGetSubTiles(void *hTile);                     /* TILECOMP records, NULL when not in memory */
KOCMP_API const BYTE *TileGetSubTileData(void *hTile, int32_t nIndex);  /* data of sub-tile nIndex, or NULL */
/* Draws one 8-bit sub-tile (record ptSubTile, data pbData of its wLength bytes) with the top-left corner of its
 * 32-pixel-wide box (wall 32x32, diamond 32x15) at (nX, nY) of the 8-bit surface, clipped to the surface; index
 * 0 is not drawn. Wall and floor run-length forms and the packed diamond (wFlags 0x0001) are drawn; other forms
 * (24-bit, empty) draw nothing. Reads at most wLength bytes. */
KOCMP_API void TileDrawSubTile(const void *ptSubTile, const BYTE *pbData, BYTE *pbSurface, int32_t nSurfaceWidth,
                               int32_t nSurfaceHeight, DWORD dwStride, int32_t nX, int32_t nY);
KOCMP_API TILEPROJECT *TileLibraryAddProject(TILELIBRARY *ptTileLibrary, const char *szName); /* loads once by name */
KOCMP_API void TileLibraryReleaseProject(TILELIBRARY *ptTileLibrary, TILEPROJECT *ptProject); /* empties its slot */
/* Up to nMax handles of the tiles of that type, style and sequence; their count. */
KOCMP_API int32_t TileLibraryGetTiles(TILELIBRARY *ptTileLibrary, int32_t nType, int32_t nStyle, int32_t nSequence,
                                      void **ptTiles, int32_t nMax);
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
KOCMP_API TILEPROJECT *KoCMPLoadProjectRecord(HFINDTILE *phFindTile, const char *szName); /* headers, NULL: bad file */
KOCMP_API HFINDTILE KoCMPGetFindTile(const char *szName);     /* the loaded project's find-tile hash, or NULL */
KOCMP_API TILEPROJECT *KoCMPFindTileProject(void *hTile);     /* the loaded project holding the tile, or NULL */
KOCMP_API int32_t KoCMPIterateAllTiles(TILEVISITFUNC pfnCallback, void *pUser); /* every loaded tile, newest first */
KOCMP_API void KoCMPDestroyTileHeaders(void);                 /* frees every loaded project */
KOCMP_API void KoCMPTileCacheInit(HKOPOOL hPool, DWORD dwMaxBytes);   /* sets up the tile cache */
KOCMP_API void KoCMPTileCacheDestroy(BOOL bFreeBlocks);       /* tears it down and frees every loaded project */
/* 1: the tile's sub-tiles are in memory; 0: it has none or its file was refused. Before KoCMPTileCacheInit: a
   caller error. */
KOCMP_API BOOL KoCMPTileValidate(void *hTile, DWORD dwUnused1, DWORD dwUnused2);
/* A frame: no block that served a KoCMPTileValidate since BeginFrame is given back (by the cache or by
   KoCMPTileFreeAsyncLoads) before EndFrame, which trims to the limit; the use may pass the limit meanwhile by
   what the frame holds. BeginFrame inside a frame is a caller error; destroying a project frees its blocks. */
KOCMP_API void KoCMPTileCacheBeginFrame(void);
KOCMP_API void KoCMPTileCacheEndFrame(void);
KOCMP_API BOOL KoCMPTileCacheGetStats(KOCMPTILESTATS *ptStats); /* FALSE when dwSize is not a size it knows */
/* The cache's limit, blocks read, uses and fullness in percent. */
KOCMP_API void KoCMPGetTileCacheHits(DWORD *pdwMaxBytes, DWORD *pdwLoads, DWORD *pdwUses, DWORD *pdwPercentFull);
KOCMP_API void KoCMPResetTileCacheHits(void);                 /* load and use counts to 0 */
KOCMP_API void KoCMPTileFreeAsyncLoads(void);  /* gives back every cached block but a frame's; cache stays usable */
KOCMP_API void TileSetHardwareFreeCallback(TILEHARDWAREFREEFUNC pfn); /* called with a tile whose block goes back */
KOCMP_API void KoCMPTileCacheGroupTileLoads(void);            /* does nothing */
KOCMP_API void KoCMPTileCacheIndividualTileLoads(void);       /* does nothing */
KOCMP_API void KoCMPTileCachePreLoadMarkedTiles(void);        /* does nothing */
KOCMP_API void KoCMPTileCacheMarkTileForPreLoad(void *hTile, DWORD dwReserved); /* does nothing */

/* ---- the library ------------------------------------------------------------------------------------- */
KOCMP_API DWORD KoCMPGetVersion(void);  /* KOCMP_VERSION_MAJOR << 16 | MINOR << 8 | PATCH of the library */

#ifdef __cplusplus
}
#endif
#endif /* KOCMP_H */
