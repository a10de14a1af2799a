// kocmp._kocmp: the library's calls for Python, over numpy arrays.
//
// The file checks, palette files, sprite loading and writing are the
// command-line tool's own code (tools/kocmp), built into this module, so that
// a file reads and writes here exactly as the tool does. Every argument the
// library would assert on is checked here first and raised as kocmp.Error: a
// caller's mistake never ends the interpreter. The tool's failures (ToolError)
// become kocmp.Error with their text.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
// This has to stand before the numpy header. It hides the array struct's fields, so the code below
// reads arrays through accessors such as PyArray_DIM and PyArray_DATA.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cstring>
#include <string>
#include <vector>

#include "PalFile.h"
#include "Quantize.h"
#include "Sprite.h"
#include "SpriteBuild.h"
#include "SpriteWrite.h"
#include "TileCheck.h"
#include "Tool.h"
#include "kocmp.h"

namespace {

// Set once in PyInit__kocmp, which keeps a reference for this pointer beside the one the module
// owns. sRaise relies on it being set.
PyObject *sgpError = nullptr;

// Python references released on scope exit.
struct Ref {
  PyObject *p;
  // Takes over the caller's reference without adding one, so it suits calls that return a new
  // reference and not borrowed ones.
  explicit Ref(PyObject *p_ = nullptr) : p(p_) {}
  // Py_XDECREF ignores null, so a Ref may wrap a call that failed; the user tests p afterwards.
  ~Ref() { Py_XDECREF(p); }
  // A copy would release the same reference a second time.
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  // Gives the reference up to the caller and leaves null behind, so the destructor then does
  // nothing. It is used for a plain return and for the "N" arguments of Py_BuildValue, which take
  // a reference over.
  PyObject *Release() {
    PyObject *q = p;
    p = nullptr;
    return q;
  }
};

// Returns null so that a method can end with "return sRaise(...)". Functions that return bool
// write "return sRaise(...), false", where the comma operator drops the null.
PyObject *sRaise(const std::string &s) {
  PyErr_SetString(sgpError, s.c_str());
  return nullptr;
}

// Runs fn, turning a tool failure into kocmp.Error.
template <class F>
PyObject *sGuard(F fn) {
  // A C++ exception must not unwind into the interpreter's C code, so the tool's throwing calls
  // run inside fn. Objects declared outside fn, such as a Ref or a Built, are released when the
  // method returns, after the exception has been translated.
  try {
    return fn();
  } catch (const ToolError &e) {
    return sRaise(e.what());
  } catch (const std::bad_alloc &) {
    // std::bad_alloc derives from std::exception, so this handler has to precede the general one
    // to give Python a MemoryError.
    return PyErr_NoMemory();
  } catch (const std::exception &e) {
    return sRaise(e.what());
  }
}

// The array is C-ordered and starts as zeros. Callers count on that: pixels that a cel or sub-tile
// does not supply stay 0. The const_cast is there because the numpy macro takes a non-const
// pointer.
PyObject *sNewArray(int nDims, const npy_intp *anShape) {
  return PyArray_ZEROS(nDims, const_cast<npy_intp *>(anShape), NPY_UINT8, 0);
}

// A C-contiguous uint8 array of nDims dimensions (the last of size nLast when
// nLast > 0), or NULL with kocmp.Error naming pszWhat.
PyArrayObject *sUint8Array(PyObject *pObject, int nMinDims, int nMaxDims, const char *pszWhat) {
  // Only the element type and the number of dimensions are checked here; the size of each
  // dimension is left to the caller. On null a Python error is already set, so callers just
  // return.
  if (!PyArray_Check(pObject)) {
    sRaise(Format("%s: a numpy array is needed", pszWhat));
    return nullptr;
  }
  PyArrayObject *pa = reinterpret_cast<PyArrayObject *>(pObject);
  // Other element types are refused and not converted, since a cast from float or a wider integer
  // would change values silently.
  if (PyArray_TYPE(pa) != NPY_UINT8) {
    sRaise(Format("%s: a uint8 array is needed", pszWhat));
    return nullptr;
  }
  int nDims = PyArray_NDIM(pa);
  if (nDims < nMinDims || nDims > nMaxDims) {
    if (nMinDims == nMaxDims)
      sRaise(Format("%s: an array of %d dimensions is needed, not %d", pszWhat, nMinDims, nDims));
    else
      sRaise(Format("%s: an array of %d to %d dimensions is needed, not %d", pszWhat, nMinDims, nMaxDims, nDims));
    return nullptr;
  }
  // Gives a new reference either way: to the same array when it is already contiguous, else to a
  // packed copy, as for a slice like a[:, ::2]. Callers can therefore index the data as plain rows
  // without strides, and must release the result.
  return reinterpret_cast<PyArrayObject *>(PyArray_GETCONTIGUOUS(pa));
}

// A (256, 3) uint8 palette as the 1024 bytes red, green, blue, 0 of a palette
// record's entries.
bool sPaletteEntries(PyObject *pPalette, BYTE abEntries[1024]) {
  Ref tArray(reinterpret_cast<PyObject *>(sUint8Array(pPalette, 2, 2, "palette")));
  if (!tArray.p) return false;
  PyArrayObject *pa = reinterpret_cast<PyArrayObject *>(tArray.p);
  // The loop below reads exactly 768 bytes, so both dimensions have to be right and not just their
  // product.
  if (PyArray_DIM(pa, 0) != 256 || PyArray_DIM(pa, 1) != 3) {
    sRaise(Format("palette: a (256, 3) array is needed, not (%ld, %ld)", (long)PyArray_DIM(pa, 0),
                  (long)PyArray_DIM(pa, 1)));
    return false;
  }
  const BYTE *pb = static_cast<const BYTE *>(PyArray_DATA(pa));
  // Widens three bytes a colour to four: colour 5 is read from bytes 15 to 17 and stored at 20 to
  // 22, with byte 23 set to 0.
  for (int i = 0; i < 256; i++) {
    abEntries[4 * i + 0] = pb[3 * i + 0];
    abEntries[4 * i + 1] = pb[3 * i + 1];
    abEntries[4 * i + 2] = pb[3 * i + 2];
    abEntries[4 * i + 3] = 0;
  }
  return true;
}

// The reverse of sPaletteEntries: the first three bytes of each four-byte entry are kept and the
// fourth is dropped.
PyObject *sEntriesArray(const BYTE abEntries[1024]) {
  npy_intp anShape[2] = {256, 3};
  PyObject *p = sNewArray(2, anShape);
  if (!p) return nullptr;
  BYTE *pb = static_cast<BYTE *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(p)));
  for (int i = 0; i < 256; i++) memcpy(pb + 3 * i, abEntries + 4 * i, 3);
  return p;
}

// Accepts an object that offers a contiguous buffer, such as bytes, bytearray or memoryview. When
// there is none, the error set by PyObject_GetBuffer stands, so Python sees its type and not
// kocmp.Error.
bool sBytesArg(PyObject *pObject, std::vector<BYTE> *pab) {
  Py_buffer tView;
  if (PyObject_GetBuffer(pObject, &tView, PyBUF_SIMPLE) != 0) return false;
  const BYTE *pb = static_cast<const BYTE *>(tView.buf);
  // The bytes are copied before the view is released, because pb may not be used afterwards. The
  // parsers then work on data that Python code cannot change or resize.
  pab->assign(pb, pb + tView.len);
  PyBuffer_Release(&tView);
  return true;
}

// ---- sprites -------------------------------------------------------------------

// The pixels of an 8-bit cel as a (height, width) array, drawn by the library.
PyObject *sCelPixels(CELFILE *pFile, CEL *pCel) {
  const npy_intp h = (npy_intp)pCel->dwHeight, w = (npy_intp)pCel->dwWidth;
  npy_intp anShape[2] = {h, w};
  // An empty cel gives an empty array without drawing; with h = 0 the start row h - 1 used below
  // would be -1.
  if (!h || !w) return sNewArray(2, anShape);
  CELCONTEXT tContext{};
  tContext.pCelFile = pFile;
  tContext.hCel = pCel;
  // Lines run upward from the bottom row unless bit 0 of the cel's flags says
  // they run downward from the top: then the cel is drawn into a surface of
  // 2h - 1 rows whose row h - 1 is the top row, and the lower h rows kept.
  const bool bDown = pCel->dwFlags & 1;
  // For a cel 4 rows high that runs downward, the surface has 7 rows and drawing starts at row 3,
  // so the lines fall on rows 3 to 6. An upward cel starts at the same row 3 and fills rows 3 to 0
  // of a 4-row surface.
  npy_intp anDraw[2] = {bDown ? 2 * h - 1 : h, w};
  Ref tDraw(sNewArray(2, anDraw));
  if (!tDraw.p) return nullptr;
  BYTE *pb = static_cast<BYTE *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(tDraw.p)));
  // The cel's offsets are subtracted from the position so that the image fills the array from
  // column 0. sLoadSprite reports the offsets separately as x and y.
  CelDraw(&tContext, -pCel->nOffsetX, (int32_t)(h - 1) - pCel->nOffsetY, 0, (int32_t)w, pb, (int32_t)anDraw[0],
          (DWORD)w, nullptr, nullptr, nullptr);
  // An upward cel was drawn into a surface of exactly its own size, so that array is the result
  // and no copy is needed.
  if (!bDown) return tDraw.Release();
  Ref tOut(sNewArray(2, anShape));
  if (!tOut.p) return nullptr;
  // Skips the h - 1 rows above the top line, which is (h - 1) * w bytes, and keeps the h rows that
  // follow.
  memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject *>(tOut.p)), pb + (size_t)(h - 1) * (size_t)w,
         (size_t)h * (size_t)w);
  return tOut.Release();
}

// The raw pixels of a 24-bit cel, (height, width, 3) in stored order (blue first).
PyObject *sCelRaw(CEL *pCel) {
  npy_intp anShape[3] = {(npy_intp)pCel->dwHeight, (npy_intp)pCel->dwWidth, 3};
  PyObject *p = sNewArray(3, anShape);
  if (!p) return nullptr;
  size_t n = (size_t)pCel->dwWidth * pCel->dwHeight * 3;
  // Copies no more than the cel has stored. A 2x2 cel needs 12 bytes; with a dwControlSize of 9
  // the first three pixels are filled and the last stays 0.
  if (n > pCel->dwControlSize) n = pCel->dwControlSize;
  memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject *>(p)), pCel->bControlData, n);
  return p;
}

// load_sprite(data, name) -> (directions, frames per direction, format, flags,
// transparent colour, [(pixels, x, y, cel flags), ...] direction by direction
// in circular order).
PyObject *sLoadSprite(PyObject *, PyObject *args) {
  PyObject *pData;
  const char *pszName;
  // "O" gives a borrowed reference and "s" a pointer into the Python string. Both stay valid
  // during the call because args holds the objects, so neither is released here.
  if (!PyArg_ParseTuple(args, "Os", &pData, &pszName)) return nullptr;
  std::vector<BYTE> abData;
  if (!sBytesArg(pData, &abData)) return nullptr;
  return sGuard([&]() -> PyObject * {
    LoadedSprite tSprite;
    SpriteLoadBytes(pszName, abData, &tSprite);
    const DWORD n = tSprite.dwNumDirections, c = tSprite.dwCelsPerDirection;
    const bool b24 = tSprite.pFile->dwFlags & CELFILE_24BIT;
    // Format 1 is a sound number with no operations: its cels cannot be drawn.
    if (!b24 && tSprite.pFile->format != 0)
      return sRaise(Format("%s: cel format %u has no pixel decoder", pszName, tSprite.pFile->format));
    // The slots start as null and are filled in order. If a later frame fails, the Ref releases
    // the list along with the frames already stored in it.
    Ref tFrames(PyList_New((Py_ssize_t)n * c));
    if (!tFrames.p) return nullptr;
    for (DWORD d = 0; d < n; d++)
      for (DWORD f = 0; f < c; f++) {
        CEL *pCel = SpriteGetCel(tSprite, d, f);
        PyObject *pPixels = b24 ? sCelRaw(pCel) : sCelPixels(tSprite.pFile, pCel);
        if (!pPixels) return nullptr;
        // "N" moves pPixels into the tuple, so it is not released here. The flags go as unsigned
        // long, so a set bit 31 does not turn them negative.
        PyObject *pFrame = Py_BuildValue("(Niik)", pPixels, (int)pCel->nOffsetX, (int)pCel->nOffsetY,
                                         (unsigned long)pCel->dwFlags);
        if (!pFrame) return nullptr;
        // PyList_SET_ITEM takes over pFrame and checks no bounds. With 15 frames a direction,
        // frame 3 of direction 2 goes to slot 2 * 15 + 3 = 33.
        PyList_SET_ITEM(tFrames.p, (Py_ssize_t)(d * c + f), pFrame);
      }
    // Of the file's flags only the 24-bit bit is passed on. It tells the caller whether the pixel
    // arrays have two dimensions or three.
    return Py_BuildValue("(kkkkkN)", (unsigned long)n, (unsigned long)c, (unsigned long)tSprite.pFile->format,
                         (unsigned long)(tSprite.pFile->dwFlags & CELFILE_24BIT),
                         (unsigned long)tSprite.pFile->dwTransparentColor, tFrames.Release());
  });
}

// A built file released on scope exit.
struct Built {
  // Null until sBuild stores a file here. The destructor passes the pointer on even when the build
  // failed, so CelFileFreeBuilt has to accept null.
  CELFILE *p = nullptr;
  ~Built() { CelFileFreeBuilt(p); }
};

// Checks what the cel builder asserts on, then builds.
bool sBuild(PyObject *pFrames, unsigned long dwDirections, bool b24, unsigned long dwTransparent, Built *ptBuilt) {
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8 and is
  // refused. Zero would pass that test, so the range is checked first.
  if (dwDirections < 1 || dwDirections > 32 || (dwDirections & (dwDirections - 1)))
    return sRaise(Format("directions: %lu is not a power of two from 1 to 32", dwDirections)), false;
  // The PyList_GET macros used below do not check their argument, so other sequences, tuples
  // included, are refused here.
  if (!PyList_Check(pFrames)) return sRaise("frames: a list is needed"), false;
  const Py_ssize_t nFrames = PyList_GET_SIZE(pFrames);
  if (nFrames == 0) return sRaise("a sprite needs at least one frame"), false;
  // Each direction must have the same number of frames: 33 frames in 8 directions leave 1 over and
  // are refused.
  if (nFrames % (Py_ssize_t)dwDirections)
    return sRaise(Format("%zd frames do not divide into %lu directions", (ssize_t)nFrames, dwDirections)), false;
  if (nFrames / (Py_ssize_t)dwDirections > 65535)
    return sRaise(Format("%zd frames a direction are more than a cel file holds", (ssize_t)(nFrames / dwDirections))),
           false;
  // Holds a converted frame from its check until the builder has been given it. The Ref keeps the
  // pixel memory alive, and the vector releases all the arrays on any return.
  struct Image {
    Ref tArray;
    long x, y;
    unsigned long dwFlags;
  };
  // Sized once and filled in place. Image holds a Ref, which can be neither copied nor moved, so
  // this vector cannot grow.
  std::vector<Image> atImages((size_t)nFrames);
  for (Py_ssize_t i = 0; i < nFrames; i++) {
    PyObject *pItem = PyList_GET_ITEM(pFrames, i), *pPixels;
    Image &t = atImages[(size_t)i];
    if (!PyArg_ParseTuple(pItem, "Ollk", &pPixels, &t.x, &t.y, &t.dwFlags)) return false;
    std::string sWhat = Format("frame %zd", (ssize_t)i);
    // The dimension count is exact here: three for 24-bit pixels, two for 8-bit indices. The frame
    // number goes into the error text.
    t.tArray.p = reinterpret_cast<PyObject *>(sUint8Array(pPixels, b24 ? 3 : 2, b24 ? 3 : 2, sWhat.c_str()));
    if (!t.tArray.p) return false;
    PyArrayObject *pa = reinterpret_cast<PyArrayObject *>(t.tArray.p);
    npy_intp h = PyArray_DIM(pa, 0), w = PyArray_DIM(pa, 1);
    if (b24 && PyArray_DIM(pa, 2) != 3) return sRaise(sWhat + ": 24-bit pixels are (height, width, 3)"), false;
    if (h < 1 || w < 1) return sRaise(Format("%s: an empty image (%ldx%ld); a cel has at least one pixel", sWhat.c_str(),
                                             (long)w, (long)h)), false;
    if ((uint64_t)h > CELFILE_MAXSIDE || (uint64_t)w > CELFILE_MAXSIDE)
      return sRaise(Format("%s: %ldx%ld is larger than a cel (%u a side)", sWhat.c_str(), (long)w, (long)h,
                           CELFILE_MAXSIDE)), false;
    // Tested while the values are still long, before they are narrowed to int32_t for the builder,
    // so an out-of-range offset is reported and does not wrap.
    if (t.x < -SPRITE_MAX_OFFSET || t.x > SPRITE_MAX_OFFSET || t.y < -SPRITE_MAX_OFFSET || t.y > SPRITE_MAX_OFFSET)
      return sRaise(Format("%s: offsets %ld,%ld outside -%lld to %lld", sWhat.c_str(), t.x, t.y,
                           (long long)SPRITE_MAX_OFFSET, (long long)SPRITE_MAX_OFFSET)), false;
    // Where unsigned long has 64 bits, the cast to DWORD below would drop the upper half without
    // notice.
    if (t.dwFlags > 0xFFFFFFFFul) return sRaise(sWhat + ": cel flags are 32 bits"), false;
  }
  DWORD dwClear = (DWORD)dwTransparent;
  // The builder is created only after all frames have passed their checks, so no return above can
  // leave one behind. An 8-bit sprite gets no transparent colour, shown by the null pointer.
  DWORD hBuilder = CelCompressCreate(0, (DWORD)dwDirections, b24 ? &dwClear : nullptr, b24 ? TRUE : FALSE);
  for (Image &t : atImages) {
    PyArrayObject *pa = reinterpret_cast<PyArrayObject *>(t.tArray.p);
    DWORD h = (DWORD)PyArray_DIM(pa, 0), w = (DWORD)PyArray_DIM(pa, 1);
    // The second pixel argument is the bytes in a row: a 24-bit image 10 pixels wide has 30, an
    // 8-bit one 10. No direction is passed along, so frames must come in list order, one direction
    // after another.
    CelCompressAddImage(hBuilder, static_cast<const BYTE *>(PyArray_DATA(pa)), b24 ? 3 * w : w, h, w, (int32_t)t.x,
                        (int32_t)t.y, (DWORD)t.dwFlags);
  }
  DWORD dwResult = CelCompressCreateCelFile(hBuilder, &ptBuilt->p);
  // Runs before the result is examined, so a refused build releases its builder as well. The built
  // file is separate and belongs to ptBuilt.
  CelCompressDestroy(hBuilder);
  if (dwResult != 0 || !ptBuilt->p)
    return sRaise(Format("the cel builder refused the images (error 0x%08x)", dwResult)), false;
  return true;
}

// save_sprite(path, frames, directions, kind "kc6" | "kcc", palette or None,
// 24-bit, transparent colour) -> bytes written.
PyObject *sSaveSprite(PyObject *, PyObject *args) {
  const char *pszPath, *pszKind;
  PyObject *pFrames, *pPalette;
  unsigned long dwDirections, dwTransparent;
  // The "p" format stores the truth value of an argument into an int, so this cannot be a bool.
  int b24;
  if (!PyArg_ParseTuple(args, "sOksOpk", &pszPath, &pFrames, &dwDirections, &pszKind, &pPalette, &b24,
                        &dwTransparent))
    return nullptr;
  const std::string sKind = pszKind;
  if (sKind != "kc6" && sKind != "kcc") return sRaise(Format("%s: not a kind of sprite file (kc6 or kcc)", pszKind));
  if (sKind == "kcc" && b24) return sRaise(Format("%s: a compressed sprite holds 8-bit cels only", pszPath));
  // The entries have four bytes a colour and the writer's palette three. abRgb is filled only when
  // a palette was given, and is passed on only then.
  BYTE abEntries[1024], abRgb[768];
  // Passing a palette is what asks for lossy compression; with None the writer gets a null
  // pointer.
  const bool bLossy = pPalette != Py_None;
  if (bLossy) {
    if (sKind != "kcc") return sRaise("a palette is for a lossy .kcc only");
    if (!sPaletteEntries(pPalette, abEntries)) return nullptr;
    for (int i = 0; i < 256; i++) memcpy(abRgb + 3 * i, abEntries + 4 * i, 3);
  }
  // Declared outside the guarded call, so the built file lives through the write and is released
  // whether the write succeeds or throws.
  Built tBuilt;
  if (!sBuild(pFrames, dwDirections, b24, dwTransparent, &tBuilt)) return nullptr;
  return sGuard([&]() -> PyObject * {
    DWORD dwSize = sKind == "kc6" ? SpriteWriteStored(pszPath, tBuilt.p)
                                  : SpriteWriteCompressed(pszPath, tBuilt.p, bLossy ? abRgb : nullptr);
    return PyLong_FromUnsignedLong(dwSize);
  });
}

// ---- tile projects ---------------------------------------------------------------

PyObject *sSubTilePixels(const BYTE *pbData, const TILECOMP &tComp, bool b24) {
  // A wall block has 32 rows. Other blocks have 15 rows when drawn from 8-bit data, but 16 in
  // 24-bit projects, where the pixels are copied as stored.
  const bool bWall = tComp.wFlags & TILECOMP_WALLBLOCK;
  if (b24) {
    npy_intp anShape[3] = {bWall ? 32 : 16, 32, 3};
    PyObject *p = sNewArray(3, anShape);
    if (!p) return nullptr;
    size_t n = (size_t)anShape[0] * 32 * 3;
    // The copy needs both the data flag and a full block: 16 * 32 * 3 = 1536 bytes, or 3072 for a
    // wall block. Otherwise the array stays zero, but the sub-tile is still listed.
    if ((tComp.wFlags & TILECOMP_DATA) && tComp.wLength >= n) memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject *>(p)), pbData, n);
    return p;
  }
  npy_intp anShape[2] = {bWall ? 32 : 15, 32};
  PyObject *p = sNewArray(2, anShape);
  if (!p) return nullptr;
  // A sub-tile without data keeps its zeroed array, so Python gets pixels of the usual shape for
  // it too.
  if (tComp.wFlags & TILECOMP_DATA)
    TileDrawSubTile(&tComp, pbData, static_cast<BYTE *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(p))), 32,
                    (int32_t)anShape[0], 32, 0, 0);
  return p;
}

// load_tiles(data, name) -> (project flags, [tile dict, ...]).
PyObject *sLoadTiles(PyObject *, PyObject *args) {
  PyObject *pData;
  const char *pszName;
  if (!PyArg_ParseTuple(args, "Os", &pData, &pszName)) return nullptr;
  std::vector<BYTE> abData;
  if (!sBytesArg(pData, &abData)) return nullptr;
  return sGuard([&]() -> PyObject * {
    TileProjectSummary tSummary;
    // Has to run first: the copies below use the tile counts and offsets in the summary and make
    // no bounds tests of their own. An empty string means the project passed.
    std::string sError = TileCheckProject(abData.data(), abData.size(), &tSummary);
    if (!sError.empty()) return sRaise(Format("%s: %s", pszName, sError.c_str()));
    const bool b24 = tSummary.dwFlags & TILEPROJECT_FLAG_24BIT;
    Ref tTiles(PyList_New((Py_ssize_t)tSummary.atTiles.size()));
    if (!tTiles.p) return nullptr;
    for (size_t i = 0; i < tSummary.atTiles.size(); i++) {
      const TileSummary &t = tSummary.atTiles[i];
      TILE tTile;
      // Tile records follow the header back to back, so record i starts TILE_RECORDSIZE * i bytes
      // after it. Copying into a local avoids reading a struct through a pointer that may not be
      // aligned.
      memcpy(&tTile, abData.data() + TILEPROJECT_HEADERSIZE + TILE_RECORDSIZE * i, sizeof tTile);
      Ref tSubs(PyList_New((Py_ssize_t)t.atSubTiles.size()));
      if (!tSubs.p) return nullptr;
      for (size_t k = 0; k < t.atSubTiles.size(); k++) {
        TILECOMP tComp;
        memcpy(&tComp, abData.data() + (size_t)t.nCompOffset + TILECOMP_RECORDSIZE * k, sizeof tComp);
        // qwData counts from the start of the file's bytes, as nCompOffset does, and not from the
        // tile or its sub-tile records.
        PyObject *pPixels = sSubTilePixels(abData.data() + t.atSubTiles[k].qwData, tComp, b24);
        if (!pPixels) return nullptr;
        PyObject *pSub = Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:N}", "x", (int)tComp.wOffsetX, "y", (int)tComp.wOffsetY,
                                       "grid_x", (int)tComp.bGridX, "grid_y", (int)tComp.bGridY, "flags",
                                       (int)tComp.wFlags, "pixels", pPixels);
        if (!pSub) return nullptr;
        PyList_SET_ITEM(tSubs.p, (Py_ssize_t)k, pSub);
      }
      // The format codes and arguments must match pair by pair, hence the casts: "k" reads an
      // unsigned long, and "y#" a pointer and a Py_ssize_t length. "y#" makes a bytes object of
      // the full length, zero bytes included.
      PyObject *pTile = Py_BuildValue(
          "{s:i,s:i,s:i,s:i,s:i,s:k,s:i,s:i,s:i,s:k,s:i,s:k,s:y#,s:i,s:N}", "type", (int)tTile.nType, "style",
          (int)tTile.nStyle, "sequence", (int)tTile.nSequence, "rarity", (int)tTile.nRarity, "flags",
          (int)tTile.wTileFlags, "light", (unsigned long)tTile.dwTileLight, "roof_height", (int)tTile.wRoofHeight,
          "width", (int)tTile.nWidth, "total_height", (int)tTile.nTotalHeight, "transparent_color",
          (unsigned long)tTile.dwTransparentColor, "height_to_bottom", (int)tTile.nHeightToBottom, "type_flag",
          (unsigned long)tTile.bTypeFlag, "collision", reinterpret_cast<const char *>(tTile.bCollisionInfo),
          (Py_ssize_t)sizeof tTile.bCollisionInfo, "index", (int)i, "subtiles", tSubs.Release());
      if (!pTile) return nullptr;
      PyList_SET_ITEM(tTiles.p, (Py_ssize_t)i, pTile);
    }
    return Py_BuildValue("(kN)", (unsigned long)tSummary.dwFlags, tTiles.Release());
  });
}

// ---- palettes ------------------------------------------------------------------

// What a palette file keeps beside its colours, as a dict, so that a file read
// is written back as it was.
PyObject *sPaletteMeta(const PaletteFile &t) {
  Ref tNames(PyList_New((Py_ssize_t)t.asColorNames.size()));
  if (!tNames.p) return nullptr;
  for (size_t i = 0; i < t.asColorNames.size(); i++) {
    // Bytes that are not valid UTF-8 become the replacement character, so an odd colour name does
    // not stop the file from loading.
    PyObject *p = PyUnicode_DecodeUTF8(t.asColorNames[i].data(), (Py_ssize_t)t.asColorNames[i].size(), "replace");
    if (!p) return nullptr;
    PyList_SET_ITEM(tNames.p, (Py_ssize_t)i, p);
  }
  // "O" adds a reference to the shared True or False, while "N" takes over the list of names.
  return Py_BuildValue("{s:i,s:i,s:O,s:s#,s:i,s:N}", "colors", t.nColors, "act_transparent", t.nActTransparent,
                       "act_count", t.bActCount ? Py_True : Py_False, "name", t.sName.data(),
                       (Py_ssize_t)t.sName.size(), "columns", t.nColumns, "color_names", tNames.Release());
}

// The keys are those sPaletteMeta writes. None, or a key left out, keeps the value that the
// palette already has.
bool sMetaToPalette(PyObject *pMeta, PaletteFile *pt) {
  if (pMeta == Py_None) return true;
  if (!PyDict_Check(pMeta)) return sRaise("palette details: a dict is needed"), false;
  auto fnInt = [&](const char *pszKey, int *pn) {
    // The dict keeps ownership of what this returns, so the value is not released.
    PyObject *p = PyDict_GetItemString(pMeta, pszKey);
    if (!p) return true;
    long n = PyLong_AsLong(p);
    // -1 is also a proper value, as in act_transparent for no index, so only a pending Python
    // error shows that the conversion failed.
    if (n == -1 && PyErr_Occurred()) return false;
    *pn = (int)n;
    return true;
  };
  if (!fnInt("colors", &pt->nColors) || !fnInt("act_transparent", &pt->nActTransparent) ||
      !fnInt("columns", &pt->nColumns))
    return false;
  // Checked before the transparent index, whose upper limit depends on it: with 16 colours the
  // index may run from -1 to 15.
  if (pt->nColors < 1 || pt->nColors > 256) return sRaise(Format("palette colours: %d (1 to 256)", pt->nColors)), false;
  if (pt->nActTransparent < -1 || pt->nActTransparent >= pt->nColors)
    return sRaise(Format("palette transparent index %d is not one of its %d colours", pt->nActTransparent, pt->nColors)),
           false;
  if (PyObject *p = PyDict_GetItemString(pMeta, "act_count")) pt->bActCount = PyObject_IsTrue(p) == 1;
  if (PyObject *p = PyDict_GetItemString(pMeta, "name")) {
    const char *psz = PyUnicode_AsUTF8(p);
    if (!psz) return false;
    // The text from PyUnicode_AsUTF8 belongs to the Python string, so it is copied into the
    // palette, which may outlive it.
    pt->sName = psz;
  }
  if (PyObject *p = PyDict_GetItemString(pMeta, "color_names")) {
    // Takes lists, tuples and other iterables. The result is a new reference that the Ref must
    // hold while the items, which are borrowed, are read.
    Ref tSeq(PySequence_Fast(p, "palette colour names: a list is needed"));
    if (!tSeq.p) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(tSeq.p); i++) {
      const char *psz = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(tSeq.p, i));
      if (!psz) return false;
      pt->asColorNames.push_back(psz);
    }
  }
  return true;
}

// parse_palette(name, data, rgb) -> (colours (256, 3), kind name, details, record bytes or None).
PyObject *sParsePalette(PyObject *, PyObject *args) {
  const char *pszName;
  PyObject *pData;
  int bRgb;
  if (!PyArg_ParseTuple(args, "sOp", &pszName, &pData, &bRgb)) return nullptr;
  std::vector<BYTE> abData;
  if (!sBytesArg(pData, &abData)) return nullptr;
  return sGuard([&]() -> PyObject * {
    PaletteFile t;
    bool bSaved = gtToolOptions.bRawRgb;
    gtToolOptions.bRawRgb = bRgb;
    std::string sError = PaletteParse(pszName, abData, &t);
    gtToolOptions.bRawRgb = bSaved;
    // Parse errors come back as text and not as an exception; an empty string is success.
    if (!sError.empty()) return sRaise(Format("%s: %s", pszName, sError.c_str()));
    PyObject *pColours = sEntriesArray(t.abEntries);
    if (!pColours) return nullptr;
    PyObject *pMeta = sPaletteMeta(t);
    // pColours is a plain pointer with no Ref around it, so it has to be released by hand on this
    // path.
    if (!pMeta) return Py_DECREF(pColours), nullptr;
    // The tuple has three items: the colours, the kind's name and the details. Both "N" arguments
    // are taken over by it.
    return Py_BuildValue("(NsN)", pColours, PaletteKindName(t.eKind), pMeta);
  });
}

// encode_palette(colours, kind name or "", path for the kind by extension, details or None) -> (bytes, kind).
PyObject *sEncodePalette(PyObject *, PyObject *args) {
  PyObject *pColours, *pMeta;
  const char *pszKind, *pszPath;
  if (!PyArg_ParseTuple(args, "OssO", &pColours, &pszKind, &pszPath, &pMeta)) return nullptr;
  BYTE abEntries[1024];
  if (!sPaletteEntries(pColours, abEntries)) return nullptr;
  // The palette starts from the colours alone, and the details are then laid over it. Both must be
  // done before the encoding, which reads the whole record.
  PaletteFile t = PaletteFromEntries(abEntries);
  if (!sMetaToPalette(pMeta, &t)) return nullptr;
  return sGuard([&]() -> PyObject * {
    // The kind name and the path are resolved to one kind here, inside the guard so that a tool
    // failure becomes kocmp.Error. The name of the chosen kind is returned with the bytes.
    PALETTEKIND eKind = PaletteKindForOutput(pszPath, pszKind);
    std::vector<BYTE> ab = PaletteEncode(t, eKind);
    return Py_BuildValue("(y#s)", reinterpret_cast<const char *>(ab.data()), (Py_ssize_t)ab.size(),
                         PaletteKindName(eKind));
  });
}

// quantize(image (h, w, 3) rgb or (h, w, 4) rgba, palette) -> (h, w) indices.
PyObject *sQuantize(PyObject *, PyObject *args) {
  PyObject *pImage, *pPalette;
  if (!PyArg_ParseTuple(args, "OO", &pImage, &pPalette)) return nullptr;
  BYTE abEntries[1024];
  if (!sPaletteEntries(pPalette, abEntries)) return nullptr;
  Ref tImage(reinterpret_cast<PyObject *>(sUint8Array(pImage, 3, 3, "image")));
  if (!tImage.p) return nullptr;
  PyArrayObject *pa = reinterpret_cast<PyArrayObject *>(tImage.p);
  const npy_intp h = PyArray_DIM(pa, 0), w = PyArray_DIM(pa, 1), nChannels = PyArray_DIM(pa, 2);
  if (nChannels != 3 && nChannels != 4) return sRaise("image: (height, width, 3) RGB or (height, width, 4) RGBA");
  // Multiplied as 64-bit numbers so that the product does not wrap. 46340 x 46340 pixels pass,
  // while 46341 x 46341 make 2147488281, above the limit of 2147483647.
  if ((uint64_t)h * (uint64_t)w > 0x7FFFFFFF) return sRaise("image: more pixels than the library converts at once");
  return sGuard([&]() -> PyObject * {
    const size_t n = (size_t)h * (size_t)w;
    const BYTE *pb = static_cast<const BYTE *>(PyArray_DATA(pa));
    std::vector<BYTE> abRgba(n * 4);
    // The converter takes four bytes a pixel. RGB pixel 2 is read from bytes 6 to 8, stored at 8
    // to 10, and gets 255 at byte 11, which makes it opaque; an RGBA pixel keeps its own alpha.
    for (size_t i = 0; i < n; i++) {
      memcpy(&abRgba[4 * i], pb + (size_t)nChannels * i, 3);
      abRgba[4 * i + 3] = nChannels == 4 ? pb[4 * i + 3] : 255;
    }
    PaletteFile t = PaletteFromEntries(abEntries);
    t.sPath = "palette";
    // QuantizeRgba is not given a palette and works from what was set up here, so this must come
    // first and be repeated for each call, as the palette may differ.
    QuantizerInit(t);
    std::vector<BYTE> abOut = QuantizeRgba(abRgba);
    npy_intp anShape[2] = {h, w};
    PyObject *pOut = sNewArray(2, anShape);
    if (!pOut) return nullptr;
    // An empty image leaves the vector empty, and its data pointer may then be null, which memcpy
    // must not be given.
    if (n) memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject *>(pOut)), abOut.data(), n);
    return pOut;
  });
}

// make_palette([rgba (h, w, 4), ...]) -> (256, 3): entry 0 for transparency, the rest from the art.
PyObject *sMakePalette(PyObject *, PyObject *args) {
  PyObject *pImages;
  if (!PyArg_ParseTuple(args, "O", &pImages)) return nullptr;
  Ref tSeq(PySequence_Fast(pImages, "images: a list of (height, width, 4) RGBA arrays is needed"));
  if (!tSeq.p) return nullptr;
  // Holds a copy of each image's pixels, so a converted array can be released at the end of its
  // turn in the loop. The images may differ in size.
  std::vector<std::vector<BYTE>> aab;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(tSeq.p); i++) {
    std::string sWhat = Format("image %zd", (ssize_t)i);
    Ref tArray(reinterpret_cast<PyObject *>(sUint8Array(PySequence_Fast_GET_ITEM(tSeq.p, i), 3, 3, sWhat.c_str())));
    if (!tArray.p) return nullptr;
    PyArrayObject *pa = reinterpret_cast<PyArrayObject *>(tArray.p);
    if (PyArray_DIM(pa, 2) != 4) return sRaise(sWhat + ": (height, width, 4) RGBA is needed");
    const BYTE *pb = static_cast<const BYTE *>(PyArray_DATA(pa));
    // The array is contiguous, so its byte count is height * width * 4 and the block can be copied
    // as it lies.
    aab.emplace_back(pb, pb + PyArray_NBYTES(pa));
  }
  return sGuard([&]() -> PyObject * {
    std::vector<const std::vector<BYTE> *> ap;
    // Pointers are taken only once the outer vector is complete. Adding an image could move its
    // elements and leave earlier pointers dangling.
    for (const auto &ab : aab) ap.push_back(&ab);
    PaletteMakeResult tResult = PaletteMake(ap, {});
    return sEntriesArray(tResult.abEntries);
  });
}

// Python keeps pointers into this table, so it has to be static. The entry of nulls marks its end
// and must stay last.
PyMethodDef sgatMethods[] = {
    {"load_sprite", sLoadSprite, METH_VARARGS, "load_sprite(data, name) -> header and frames"},
    {"save_sprite", sSaveSprite, METH_VARARGS, "save_sprite(path, frames, directions, kind, palette, b24, clear)"},
    {"load_tiles", sLoadTiles, METH_VARARGS, "load_tiles(data, name) -> (flags, tiles)"},
    {"parse_palette", sParsePalette, METH_VARARGS, "parse_palette(name, data, rgb) -> (colours, kind, details)"},
    {"encode_palette", sEncodePalette, METH_VARARGS, "encode_palette(colours, kind, path, details) -> (bytes, kind)"},
    {"quantize", sQuantize, METH_VARARGS, "quantize(image, palette) -> indices"},
    {"make_palette", sMakePalette, METH_VARARGS, "make_palette(images) -> colours"},
    {nullptr, nullptr, 0, nullptr}};

// The size -1 says that the module keeps its state in globals, such as sgpError, and so cannot be
// set up separately for sub-interpreters.
PyModuleDef sgtModule = {PyModuleDef_HEAD_INIT, "_kocmp", "The kocmp library's calls over numpy arrays.", -1,
                         sgatMethods, nullptr, nullptr, nullptr, nullptr};

// Reached only through a check this module lacks: says where the report came
// from before the process ends (the interpreter cannot be called here).
void sFatalHook(const char *) {
  fputs("kocmp (Python): the library stopped the process on a call this module should have refused\n", stderr);
  // The process ends through _exit, which does not flush stdio, so buffered output of all streams
  // is written out here.
  fflush(nullptr);
}

}  // namespace

// Steps that can fail come first: numpy, the module, the error class and the version constant. The
// library's process-wide sink, hook and quiet option are set afterwards, so a failed import leaves
// them untouched.
PyMODINIT_FUNC PyInit__kocmp(void) {
  // Fills numpy's function table, without which the PyArray calls in this module would go through
  // a null pointer. The macro itself returns from this function when numpy cannot be loaded.
  import_array();
  PyObject *pModule = PyModule_Create(&sgtModule);
  if (!pModule) return nullptr;
  sgpError = PyErr_NewExceptionWithDoc("kocmp.Error", "A file the library refused, or an argument it would not take.",
                                       nullptr, nullptr);
  // PyModule_AddObject takes the reference over only when it succeeds. After a failure it is still
  // held here and has to be released, as does the module.
  if (!sgpError || PyModule_AddObject(pModule, "Error", sgpError) != 0) {
    Py_XDECREF(sgpError);
    Py_DECREF(pModule);
    return nullptr;
  }
  // The module now owns the first reference. This second one belongs to sgpError, so the class
  // survives even if Python code deletes the module's Error attribute.
  Py_INCREF(sgpError);
  if (PyModule_AddIntConstant(pModule, "library_version", (long)KoCMPGetVersion()) != 0) {
    Py_DECREF(pModule);
    return nullptr;
  }
  // Log and report lines are kept for the messages of failures, not printed.
  InstallOutputSink();
  VelSetFatalHook(sFatalHook);
  gtToolOptions.bQuiet = true;
  return pModule;
}
