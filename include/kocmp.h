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
 * hardware-record handle (0 none) in a normalized file or cached sprite. */
typedef struct CEL {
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
/* @records: palette */
/* @records: tiles */

/* ======================================================================== */
/* Exports                                                                  */
/* ======================================================================== */

/* ---- cel file accessors --------------------------------------------------- */
/* @exports: cel accessors */

/* ---- direction mapping ---------------------------------------------------- */
/* @exports: directions */

/* ---- cel handles and hardware records ------------------------------------- */
/* @exports: hardware */

/* ---- cel file transforms -------------------------------------------------- */
/* @exports: transforms */

/* ---- drawing and lens ----------------------------------------------------- */
/* @exports: drawing */

/* ---- cel compression builder ---------------------------------------------- */
/* @exports: builder */

/* ---- compressed sprites --------------------------------------------------- */
/* @exports: codec */

/* ---- sprite cache --------------------------------------------------------- */
/* @exports: sprite cache */

/* ---- palettes ------------------------------------------------------------- */
/* @exports: palettes */

/* ---- tiles ---------------------------------------------------------------- */
/* @exports: tiles */

#ifdef __cplusplus
}
#endif
#endif /* KOCMP_H */
