/*
 * kocmp.hpp - C++17 over the C interface of kocmp.h, header only.
 *
 * Owning handles, each with the one release its object needs:
 *   StoredCelFile      a stored (.kc6) image in KoAlloc memory, and a decoded
 *                      .kcc (KoCMPDecompressToCelFile), which is one: CelFileFreeSerialized
 *   NormalizedCelFile  CelFileNormalize(Ex) of a stored image: CelFileFree (its
 *                      hardware records, then its block)
 *   BuiltCelFile       CelCompressCreateCelFile, CelFileConvert24To8: CelFileFreeBuilt
 *   Buffer             any other KoAlloc block handed out (.kcc images,
 *                      serialized tile projects): KoFree
 *   Palette            CreateKoPalette: DestroyKoPalette
 *   TileProject        a built, converted or normalized project: TileProjectDestroy
 *   TileList           TileListCreate: TileListDestroy
 *   CelBuilder         CelCompressCreate: CelCompressDestroy
 *   TileLibrary        a TILELIBRARY whose projects are released with it
 *   Pool               KoPoolCreate: KoPoolDestroy
 * Handles move, never copy; an empty handle releases nothing. Get() lends the C
 * pointer; Release() gives it up.
 *
 * Scope guards: SpriteCacheScope and TileCacheScope set a cache up and tear it
 * down (freeing everything); SpriteFrameScope brackets a frame of the sprite
 * cache (cels handed out inside stay valid until its end).
 *
 * Spans: Span<const BYTE> over a cel's control data, a 24-bit cel's pixels, a
 * sub-tile's data, a buffer's bytes.
 *
 * Errors: nothing here throws, and no exception crosses the C interface (this
 * header passes no callbacks). What can fail returns a Result<T>: a value, or
 * an error code (the library's: KOCMP_KCC_E_*, CELCMP_ERROR_*, 0x85200004, or
 * KOCMPHPP_E_* below) with a one-line reason. Arguments the library would
 * assert on (and end the process) are checked here first where the header
 * can see them, and refused with KOCMPHPP_E_ARGS.
 */
#ifndef KOCMP_HPP
#define KOCMP_HPP

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kocmp.h"
#include "vel.h"

#define KOCMPHPP_E_ARGS    0x85200201u  /* an argument the library would assert on */
#define KOCMPHPP_E_DAMAGED 0x85200202u  /* a file image the library's checks refuse */
#define KOCMPHPP_E_MEMORY  0x85200203u  /* the library had no memory */

namespace kocmp {

// ---- results and spans ---------------------------------------------------------

template <class T>
class Span {
 public:
  constexpr Span() = default;
  constexpr Span(T *p, size_t n) : m_p(p), m_n(p ? n : 0) {}
  constexpr T *data() const { return m_p; }
  constexpr size_t size() const { return m_n; }
  constexpr bool empty() const { return m_n == 0; }
  constexpr T &operator[](size_t i) const { return m_p[i]; }
  constexpr T *begin() const { return m_p; }
  constexpr T *end() const { return m_p + m_n; }

 private:
  T *m_p = nullptr;
  size_t m_n = 0;
};

// A value or an error: test it, then take the value with * or ->.
template <class T>
class Result {
 public:
  Result(T tValue) : m_tValue(std::move(tValue)) {}  // NOLINT: a value converts
  static Result Fail(DWORD dwError, std::string sWhy) {
    Result r{T()};
    r.m_dwError = dwError ? dwError : KOCMPHPP_E_ARGS;
    r.m_sWhy = std::move(sWhy);
    return r;
  }
  explicit operator bool() const { return m_dwError == 0; }
  DWORD Error() const { return m_dwError; }    // 0 on success
  const std::string &Why() const { return m_sWhy; }
  T &operator*() { return m_tValue; }
  T *operator->() { return &m_tValue; }
  const T &operator*() const { return m_tValue; }
  const T *operator->() const { return &m_tValue; }
  T Take() { return std::move(m_tValue); }

 private:
  T m_tValue;
  DWORD m_dwError = 0;
  std::string m_sWhy;
};

// ---- handles -------------------------------------------------------------------

namespace detail {
// One owner of a T*, released by Free::operator().
template <class T, class Free>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T *p) : m_p(p) {}
  Handle(Handle &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  Handle &operator=(Handle &&o) noexcept {
    if (this != &o) Reset(std::exchange(o.m_p, nullptr));
    return *this;
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { Reset(); }
  T *Get() const { return m_p; }
  T *operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T *Release() { return std::exchange(m_p, nullptr); }
  void Reset(T *p = nullptr) {
    T *pOld = std::exchange(m_p, p);
    if (pOld) Free()(pOld);
  }

 private:
  T *m_p = nullptr;
};

struct FreeKo {
  void operator()(void *p) const { KoFree(p, "kocmp.hpp", __LINE__, 0); }
};
struct FreeSerialized {
  void operator()(CELFILE *p) const { CelFileFreeSerialized(p); }
};
struct FreeNormalized {
  void operator()(CELFILE *p) const { CelFileFree(p); }
};
struct FreeBuilt {
  void operator()(CELFILE *p) const { CelFileFreeBuilt(p); }
};
struct FreePalette {
  void operator()(KoPalette *p) const { DestroyKoPalette(p); }
};
struct FreeProject {
  void operator()(TILEPROJECT *p) const { TileProjectDestroy(p, FALSE); }
};
struct FreeTileList {
  void operator()(struct TILELIST *p) const { TileListDestroy(p); }
};
struct FreePool {
  void operator()(struct VELPOOL *p) const { KoPoolDestroy(p); }
};

inline void *CopyToKo(const void *pData, size_t nBytes) {
  void *p = KoAlloc(nBytes ? (DWORD)nBytes : 1, "kocmp.hpp", __LINE__, 0);
  if (nBytes) memcpy(p, pData, nBytes);
  return p;
}
inline bool FitsDword(size_t n) { return n <= 0xFFFFFFFFu; }
}  // namespace detail

// KoAlloc bytes handed out by the library; size() as the library gave it.
class Buffer : public detail::Handle<void, detail::FreeKo> {
 public:
  Buffer() = default;
  Buffer(void *p, size_t nBytes) : Handle(p), m_nBytes(p ? nBytes : 0) {}
  size_t size() const { return Get() ? m_nBytes : 0; }
  Span<const BYTE> Bytes() const { return Span<const BYTE>(static_cast<const BYTE *>(Get()), size()); }

 private:
  size_t m_nBytes = 0;
};

class Pool : public detail::Handle<struct VELPOOL, detail::FreePool> {
 public:
  using Handle::Handle;
  static Pool Create(const char *pszName) { return Pool(KoPoolCreate(pszName)); }
  uint64_t Allocated() const { return KoPoolGetAllocated(Get()); }
  uint64_t Blocks() const { return KoPoolGetBlockCount(Get()); }
};

// A cel record's fields and data.
inline Span<const BYTE> ControlData(const CEL *pCel) {
  return pCel ? Span<const BYTE>(CelGetControlData(pCel), pCel->dwControlSize) : Span<const BYTE>();
}
// The raw pixels of a cel of a 24-bit file: width x height x 3 bytes, rows top first.
inline Span<const BYTE> RawPixels(const CELFILE *pFile, const CEL *pCel) {
  if (!pFile || !pCel || !(pFile->dwFlags & CELFILE_24BIT)) return Span<const BYTE>();
  size_t n = (size_t)pCel->dwWidth * pCel->dwHeight * 3;
  return Span<const BYTE>(CelGetControlData(pCel), n < pCel->dwControlSize ? n : pCel->dwControlSize);
}

class NormalizedCelFile;

// Whether the file's slots hold addresses: normalized (which keeps the stored
// flag) or built (neither flag).
inline bool HasAddresses(const CELFILE *pFile) {
  return pFile && pFile->dwVersion == CELFILE_VERSION &&
         ((pFile->dwFlags & CELFILE_NORMALIZED) || !(pFile->dwFlags & CELFILE_SERIALIZED));
}
// Whether a context may be passed to CelGetHandle (its assertion, checked here).
inline bool ValidCel(const CELFILE *pFile, DWORD dwGameDirection, DWORD dwCel) {
  return HasAddresses(pFile) && dwGameDirection < CELFILE_NUMGAMEDIRECTIONS && dwCel < pFile->dwCelsPerDirection;
}
// The cel of a normalized or built file at a game direction and frame; NULL outside the file.
inline CEL *GetCel(CELFILE *pFile, DWORD dwGameDirection, DWORD dwCel) {
  if (!ValidCel(pFile, dwGameDirection, dwCel)) return nullptr;
  CELCONTEXT tContext{};
  tContext.pCelFile = pFile;
  tContext.dwDirection = dwGameDirection;
  tContext.dwCel = dwCel;
  return CelGetHandle(&tContext);
}

// A stored cel file image: read from a file, serialized, or decoded from .kcc.
class StoredCelFile : public detail::Handle<CELFILE, detail::FreeSerialized> {
 public:
  StoredCelFile() = default;
  StoredCelFile(CELFILE *p, size_t nBytes) : Handle(p), m_nBytes(p ? nBytes : 0) {}
  size_t size() const { return Get() ? m_nBytes : 0; }
  Span<const BYTE> Bytes() const { return Span<const BYTE>(reinterpret_cast<const BYTE *>(Get()), size()); }

  // A checked copy of nBytes of untrusted data (KoCMPCheckCelFile).
  static Result<StoredCelFile> FromBytes(const void *pData, size_t nBytes) {
    char szWhy[256] = "";
    if (!pData || !detail::FitsDword(nBytes) || !KoCMPCheckCelFile(pData, nBytes, szWhy, sizeof szWhy))
      return Result<StoredCelFile>::Fail(KOCMPHPP_E_DAMAGED, szWhy[0] ? szWhy : "not a stored cel file");
    return StoredCelFile(static_cast<CELFILE *>(detail::CopyToKo(pData, nBytes)), nBytes);
  }
  // The .kcc image decoded (KoCMPDecompressToCelFile): a stored file.
  static Result<StoredCelFile> Decompress(const void *pData, size_t nBytes) {
    char szWhy[256] = "";
    if (!pData || !detail::FitsDword(nBytes) || !KoCMPCheckCompressedSprite(pData, nBytes, szWhy, sizeof szWhy))
      return Result<StoredCelFile>::Fail(KOCMP_KCC_E_CORRUPT, szWhy[0] ? szWhy : "not a compressed sprite");
    CELFILE *p = nullptr;
    DWORD dwSize = 0;
    DWORD dwResult = KoCMPDecompressToCelFile(static_cast<const BYTE *>(pData), (DWORD)nBytes, &p, &dwSize);
    if (dwResult != 0 || !p) {
      if (p) CelFileFreeSerialized(p);
      return Result<StoredCelFile>::Fail(dwResult, dwResult == KOCMP_KCC_E_LIMIT
                                                       ? "its cels do not fit a stored cel file"
                                                       : "not a decodable compressed sprite");
    }
    return StoredCelFile(p, dwSize);
  }
  // A stored copy of a normalized or built file (CelFileSerialize).
  static Result<StoredCelFile> Serialize(const CELFILE *pFile) {
    if (!HasAddresses(pFile))
      return Result<StoredCelFile>::Fail(KOCMPHPP_E_ARGS, "only a normalized or built file is serialized");
    CELFILE *p = nullptr;
    DWORD dwSize = 0;
    CelFileSerialize(pFile, &p, &dwSize);
    return StoredCelFile(p, dwSize);
  }

 private:
  size_t m_nBytes = 0;
};
using DecodedCelFile = StoredCelFile;  // KoCMPDecompressToCelFile's result is a stored file

// A stored image normalized in place: its cels are reachable through GetCel.
class NormalizedCelFile : public detail::Handle<CELFILE, detail::FreeNormalized> {
 public:
  using Handle::Handle;
  // Takes the stored file over (CelFileNormalizeEx, which checks it again).
  static Result<NormalizedCelFile> From(StoredCelFile &&tStored, const char *pszName = "") {
    if (!tStored) return Result<NormalizedCelFile>::Fail(KOCMPHPP_E_ARGS, "no stored file");
    CELFILE *pOut = nullptr;
    size_t nBytes = tStored.size();
    if (!CelFileNormalizeEx(tStored.Get(), nBytes, &pOut, "kocmp.hpp", __LINE__, -1, pszName) || !pOut)
      return Result<NormalizedCelFile>::Fail(KOCMPHPP_E_DAMAGED, "the library refused the stored file");
    tStored.Release();
    return NormalizedCelFile(pOut);
  }
  CEL *Cel(DWORD dwGameDirection, DWORD dwCel) const { return GetCel(Get(), dwGameDirection, dwCel); }
};

class BuiltCelFile : public detail::Handle<CELFILE, detail::FreeBuilt> {
 public:
  using Handle::Handle;
  CEL *Cel(DWORD dwGameDirection, DWORD dwCel) const { return GetCel(Get(), dwGameDirection, dwCel); }
  // The 8-bit file of a 24-bit one (CelFileConvert24To8). The quantizer must never return 0.
  static Result<BuiltCelFile> Convert24To8(const CELFILE *pFile, PALETTEQUANTIZEFUNC pfnQuantize,
                                           DWORD dwTransparentColor) {
    if (!HasAddresses(pFile) || !pfnQuantize || !(pFile->dwFlags & CELFILE_24BIT) || pFile->format != 0)
      return Result<BuiltCelFile>::Fail(KOCMPHPP_E_ARGS, "a normalized or built 24-bit file of format 0 is needed");
    CELFILE *p = nullptr;
    CelFileConvert24To8(pFile, &p, pfnQuantize, dwTransparentColor);
    return BuiltCelFile(p);
  }
};

// The .kcc image of an 8-bit cel file, lossless, or with blocks of more than 4
// colours reduced through pbPaletteRGB (256 x r, g, b).
inline Result<Buffer> Compress(const CELFILE *pFile, const BYTE *pbPaletteRGB = nullptr) {
  if (!pFile) return Result<Buffer>::Fail(KOCMPHPP_E_ARGS, "no cel file");
  BYTE *p = nullptr;
  DWORD dwSize = 0;
  DWORD dwResult = pbPaletteRGB ? KoCMPCompressCelFileEx(pFile, pbPaletteRGB, KOCMP_KCC_REDUCE, &p, &dwSize)
                                : KoCMPCompressCelFile(pFile, &p, &dwSize);
  if (dwResult != 0 || !p) {
    if (p) KoFree(p, "kocmp.hpp", __LINE__, 0);
    return Result<Buffer>::Fail(dwResult, "the compressed sprite writer refused the file");
  }
  return Buffer(p, dwSize);
}

// Collects images, then builds cel files (CelCompress*).
class CelBuilder {
 public:
  CelBuilder() = default;
  CelBuilder(CelBuilder &&o) noexcept : m_h(std::exchange(o.m_h, 0)), m_b24(o.m_b24) {}
  CelBuilder &operator=(CelBuilder &&o) noexcept {
    if (this != &o) {
      Reset();
      m_h = std::exchange(o.m_h, 0);
      m_b24 = o.m_b24;
    }
    return *this;
  }
  CelBuilder(const CelBuilder &) = delete;
  CelBuilder &operator=(const CelBuilder &) = delete;
  ~CelBuilder() { Reset(); }
  explicit operator bool() const { return m_h != 0; }
  DWORD Get() const { return m_h; }

  // dwNumDirections a power of two up to 32; 8-bit builders take format 0 only
  // (format 1 has no create operation).
  static Result<CelBuilder> Create(DWORD dwNumDirections, bool b24Bit = false, DWORD dwTransparentColor = 0,
                                   DWORD format = 0) {
    if (dwNumDirections == 0 || dwNumDirections > 32 || (dwNumDirections & (dwNumDirections - 1)) || format != 0)
      return Result<CelBuilder>::Fail(KOCMPHPP_E_ARGS, "directions a power of two from 1 to 32, format 0");
    CelBuilder t;
    t.m_h = CelCompressCreate(format, dwNumDirections, &dwTransparentColor, b24Bit ? TRUE : FALSE);
    t.m_b24 = b24Bit;
    return t;
  }
  // One image, rows dwStride bytes apart (at least the row's bytes); false when refused.
  bool AddImage(const BYTE *pbImage, DWORD dwStride, DWORD dwWidth, DWORD dwHeight, int32_t nOffsetX,
                int32_t nOffsetY, DWORD dwFlags = 0) {
    const uint64_t qwRow = (uint64_t)dwWidth * (m_b24 ? 3 : 1);
    if (!m_h || !pbImage || !dwWidth || !dwHeight || dwStride < qwRow || dwWidth > CELFILE_MAXSIDE ||
        dwHeight > CELFILE_MAXSIDE)
      return false;
    CelCompressAddImage(m_h, pbImage, dwStride, dwHeight, dwWidth, nOffsetX, nOffsetY, dwFlags);
    return true;
  }
  Result<BuiltCelFile> Build() const {
    if (!m_h) return Result<BuiltCelFile>::Fail(KOCMPHPP_E_ARGS, "no builder");
    CELFILE *p = nullptr;
    DWORD dwResult = CelCompressCreateCelFile(m_h, &p);
    if (dwResult != 0 || !p)
      return Result<BuiltCelFile>::Fail(dwResult, dwResult == CELCMP_ERROR_NOIMAGES ? "no image added"
                                                                                   : "images not a multiple of the directions");
    return BuiltCelFile(p);
  }
  void Reset() {
    if (m_h) CelCompressDestroy(std::exchange(m_h, 0));
  }

 private:
  DWORD m_h = 0;
  bool m_b24 = false;
};

class Palette : public detail::Handle<KoPalette, detail::FreePalette> {
 public:
  using Handle::Handle;
  static Result<Palette> Create(const KOPALENTRY atEntries[256]) {
    if (!atEntries) return Result<Palette>::Fail(KOCMPHPP_E_ARGS, "no entries");
    KoPalette *p = CreateKoPalette(atEntries);
    if (!p) return Result<Palette>::Fail(KOCMPHPP_E_MEMORY, "no memory for a palette record");
    return Palette(p);
  }
};

// A tile project in memory: built, converted to 8 bits, or a normalized image.
class TileProject : public detail::Handle<TILEPROJECT, detail::FreeProject> {
 public:
  using Handle::Handle;
  // A checked copy of nBytes of untrusted data, normalized (TileProjectNormalizeEx).
  static Result<TileProject> FromBytes(const void *pData, size_t nBytes, const char *pszName = "") {
    char szWhy[256] = "";
    if (!pData || !detail::FitsDword(nBytes) || !KoCMPCheckTileProject(pData, nBytes, szWhy, sizeof szWhy))
      return Result<TileProject>::Fail(KOCMPHPP_E_DAMAGED, szWhy[0] ? szWhy : "not a tile project");
    void *pCopy = detail::CopyToKo(pData, nBytes);
    TILEPROJECT *p = nullptr;
    if (!TileProjectNormalizeEx(pCopy, nBytes, &p, pszName ? pszName : "") || !p) {
      KoFree(pCopy, "kocmp.hpp", __LINE__, 0);
      return Result<TileProject>::Fail(KOCMPHPP_E_DAMAGED, "the library refused the tile project");
    }
    return TileProject(p);
  }
  // The coded 8-bit project of a 24-bit one. The quantizer must never return 0.
  Result<TileProject> ConvertTo8(PALETTEQUANTIZEFUNC pfnQuantize) const {
    if (!Get() || !pfnQuantize || !(Get()->dwFlags & TILEPROJECT_FLAG_24BIT))
      return Result<TileProject>::Fail(KOCMPHPP_E_ARGS, "a 24-bit project and a quantizer are needed");
    TILEPROJECT *p = nullptr;
    TileProjectConvert24To8(Get(), &p, pfnQuantize);
    return TileProject(p);
  }
  // The file image (TileProjectSerialize).
  Buffer Serialize() const {
    if (!Get()) return Buffer();
    void *p = nullptr;
    int32_t nSize = 0;
    TileProjectSerialize(Get(), &p, &nSize);
    return Buffer(p, nSize > 0 ? (size_t)nSize : 0);
  }
  int32_t NumTiles() const { return Get() ? Get()->nNumTiles : 0; }
  // Tile nIndex (a tile handle), NULL outside the project.
  TILE *Tile(int32_t nIndex) const {
    if (!Get() || nIndex < 0 || nIndex >= Get()->nNumTiles) return nullptr;
    return reinterpret_cast<TILE *>(reinterpret_cast<BYTE *>(Get()) + TILEPROJECT_HEADERSIZE) + nIndex;
  }
};

// Tiles collected from 24-bit images (TileList*).
class TileList : public detail::Handle<struct TILELIST, detail::FreeTileList> {
 public:
  using Handle::Handle;
  static TileList Create(bool b24Bit, DWORD dwTransparentColor) {
    return TileList(TileListCreate(b24Bit ? 1 : 0, dwTransparentColor));
  }
  // A tile, or NULL when the collision bytes (25) are missing.
  HTILEADD AddTile(DWORD wTileFlags, DWORD wRoofHeight, int32_t nType, int32_t nStyle, int32_t nSequence,
                   int32_t nRarity, DWORD dwTileLight, const BYTE *pbCollisionInfo) {
    if (!Get() || !pbCollisionInfo) return nullptr;
    return TileListAddTile(Get(), wTileFlags, wRoofHeight, nType, nStyle, nSequence, nRarity, dwTileLight,
                           pbCollisionInfo);
  }
  Result<TileProject> CreateProject() const {
    if (!Get()) return Result<TileProject>::Fail(KOCMPHPP_E_ARGS, "no tile list");
    TILEPROJECT *p = nullptr;
    DWORD dwResult = TileListCreateProject(Get(), &p);
    if (dwResult != 0 || !p) return Result<TileProject>::Fail(dwResult, "a tile list without tiles");
    return TileProject(p);
  }
};

// A tile library: projects loaded by name (their headers kept by the project
// records until KoCMPDestroyTileHeaders or the tile cache's teardown), each
// slot emptied again when the library goes.
class TileLibrary {
 public:
  TileLibrary() = default;
  TileLibrary(TileLibrary &&o) noexcept : m_tLibrary(o.m_tLibrary), m_apProjects(std::move(o.m_apProjects)) {
    o.m_tLibrary = TILELIBRARY{};
    o.m_apProjects.clear();
  }
  TileLibrary &operator=(TileLibrary &&o) noexcept {
    if (this != &o) {
      ReleaseAll();
      m_tLibrary = std::exchange(o.m_tLibrary, TILELIBRARY{});
      m_apProjects = std::move(o.m_apProjects);
      o.m_apProjects.clear();
    }
    return *this;
  }
  TileLibrary(const TileLibrary &) = delete;
  TileLibrary &operator=(const TileLibrary &) = delete;
  ~TileLibrary() { ReleaseAll(); }

  TILELIBRARY *Get() { return &m_tLibrary; }
  // Loads the project once by name; NULL for a bad file, a full library or a
  // project it holds already (both of which the library asserts on).
  TILEPROJECT *AddProject(const char *pszName) {
    if (!pszName || m_apProjects.size() >= MAX_TILEPROJECT) return nullptr;
    HFINDTILE hFind = KoCMPGetFindTile(pszName);
    for (HFINDTILE h : m_tLibrary.hFindTile)
      if (hFind && h == hFind) return nullptr;
    TILEPROJECT *p = TileLibraryAddProject(&m_tLibrary, pszName);
    if (p) m_apProjects.push_back(p);
    return p;
  }
  // Handles of the tiles of a type, style and sequence.
  std::vector<void *> GetTiles(int32_t nType, int32_t nStyle, int32_t nSequence, int32_t nMax = 256) {
    std::vector<void *> ap((size_t)(nMax > 0 ? nMax : 0));
    if (ap.empty()) return ap;
    int32_t n = TileLibraryGetTiles(&m_tLibrary, nType, nStyle, nSequence, ap.data(), nMax);
    ap.resize((size_t)(n > 0 ? n : 0));
    return ap;
  }
  void ReleaseAll() {
    for (TILEPROJECT *p : m_apProjects) TileLibraryReleaseProject(&m_tLibrary, p);
    m_apProjects.clear();
  }

 private:
  TILELIBRARY m_tLibrary{};
  std::vector<TILEPROJECT *> m_apProjects;
};

// The data of sub-tile nIndex of a tile whose block is in memory (after
// KoCMPTileValidate), empty otherwise.
inline Span<const BYTE> SubTileData(void *hTile, int32_t nIndex) {
  const TILE *ptTile = static_cast<const TILE *>(hTile);
  if (!ptTile || nIndex < 0 || nIndex >= ptTile->nCompCount) return Span<const BYTE>();
  const TILECOMP *ptComps = static_cast<const TILECOMP *>(TileGetSubTiles(hTile));
  const BYTE *pb = TileGetSubTileData(hTile, nIndex);
  if (!ptComps || !pb) return Span<const BYTE>();
  return Span<const BYTE>(pb, ptComps[nIndex].wLength);
}

// ---- scope guards ----------------------------------------------------------------

// KoCMPSpriteCacheInit now, KoCMPSpriteCacheDestroy(TRUE) at the end of the scope.
class SpriteCacheScope {
 public:
  SpriteCacheScope() = default;
  // Limits above one record (216 bytes of sprite cache, 192 of cel data).
  static Result<SpriteCacheScope> Open(HKOPOOL hPool, DWORD dwSpriteCacheMax, DWORD dwCelDataCacheMax,
                                       DWORD dwMemorySize) {
    if (dwSpriteCacheMax <= 216 || dwCelDataCacheMax <= 192)
      return Result<SpriteCacheScope>::Fail(KOCMPHPP_E_ARGS, "cache limits at or below one record");
    KoCMPSpriteCacheInit(hPool, dwSpriteCacheMax, dwCelDataCacheMax, dwMemorySize);
    SpriteCacheScope t;
    t.m_bOpen = true;
    return t;
  }
  SpriteCacheScope(SpriteCacheScope &&o) noexcept : m_bOpen(std::exchange(o.m_bOpen, false)) {}
  SpriteCacheScope &operator=(SpriteCacheScope &&o) noexcept {
    if (this != &o) {
      Close();
      m_bOpen = std::exchange(o.m_bOpen, false);
    }
    return *this;
  }
  SpriteCacheScope(const SpriteCacheScope &) = delete;
  SpriteCacheScope &operator=(const SpriteCacheScope &) = delete;
  ~SpriteCacheScope() { Close(); }
  explicit operator bool() const { return m_bOpen; }
  void Close() {
    if (std::exchange(m_bOpen, false)) KoCMPSpriteCacheDestroy(TRUE);
  }

 private:
  bool m_bOpen = false;
};

// KoCMPTileCacheInit now, KoCMPTileCacheDestroy(TRUE) (which frees every loaded
// project) at the end of the scope.
class TileCacheScope {
 public:
  TileCacheScope() = default;
  static TileCacheScope Open(HKOPOOL hPool, DWORD dwMaxBytes) {
    KoCMPTileCacheInit(hPool, dwMaxBytes);
    TileCacheScope t;
    t.m_bOpen = true;
    return t;
  }
  TileCacheScope(TileCacheScope &&o) noexcept : m_bOpen(std::exchange(o.m_bOpen, false)) {}
  TileCacheScope &operator=(TileCacheScope &&o) noexcept {
    if (this != &o) {
      Close();
      m_bOpen = std::exchange(o.m_bOpen, false);
    }
    return *this;
  }
  TileCacheScope(const TileCacheScope &) = delete;
  TileCacheScope &operator=(const TileCacheScope &) = delete;
  ~TileCacheScope() { Close(); }
  explicit operator bool() const { return m_bOpen; }
  void Close() {
    if (std::exchange(m_bOpen, false)) KoCMPTileCacheDestroy(TRUE);
  }

 private:
  bool m_bOpen = false;
};

// A frame of the sprite cache: cels handed out inside stay valid until its end,
// which trims the cache to its limit. Inside a SpriteCacheScope.
class SpriteFrameScope {
 public:
  SpriteFrameScope() { KoCMPSpriteCacheBeginFrame(); }
  ~SpriteFrameScope() { KoCMPSpriteCacheEndFrame(); }
  SpriteFrameScope(const SpriteFrameScope &) = delete;
  SpriteFrameScope &operator=(const SpriteFrameScope &) = delete;
};


}  // namespace kocmp

#endif /* KOCMP_HPP */
