// Building every file of a unit; the stages are described in UnitBuild.h.
#include "UnitBuild.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CelCheck.h"
#include "Files.h"
#include "PalFile.h"
#include "PngFile.h"
#include "Quantize.h"
#include "Sprite.h"
#include "SpriteAlpha.h"
#include "SpriteBuild.h"
#include "SpriteSheet.h"
#include "SpriteWrite.h"
#include "Tool.h"
#include "UnitDirections.h"

using Json = nlohmann::ordered_json;

namespace {

// Builds the palette and sprite files of each description in turn. Inputs are read whole and
// hashed with the settings and palette into keys, which a saved state file is compared with;
// animations with a stale output are then decoded, given decided alpha, quantized, cut into
// directions and encoded. One Unit carries all this, its Anim entries filled stage by stage; the
// heavy stages run through sParallel, and each ends before the next reads its results. The palette
// must be settled before the keys, and the state is written after the files it describes.
constexpr int STATE_VERSION = 1;
// 16 MiB. A larger state file is treated like a missing one, so everything is built again.
constexpr size_t STATE_MAX_BYTES = 16u << 20;

// Normalizing and freeing a cel file update the library's hardware-memory
// records, and loading a sprite clears and reads the library's kept
// messages: both are one table for the process, used under this lock.
std::mutex sgLibraryTables;

// ---- threads -----------------------------------------------------------------

// fn(0..nTasks-1) on up to nJobs threads; the failure of the lowest task
// index is rethrown, so a run fails the same way whatever the thread count.
void sParallel(unsigned nJobs, size_t nTasks, const std::function<void(size_t)> &fn) {
  // One slot a task, so threads store failures without a lock and the scan from index 0 below
  // finds the lowest.
  std::vector<std::exception_ptr> aErrors(nTasks);
  std::atomic<size_t> nNext{0};
  auto fnWork = [&]() {
    for (;;) {
      // The atomic increment gives each index to one thread. The counter runs past nTasks by one
      // for each worker that finds no more work.
      size_t i = nNext++;
      if (i >= nTasks) return;
      try {
        fn(i);
      } catch (...) {
        // The failure is kept rather than let out, because an exception leaving a thread function
        // ends the process. The other tasks still run.
        aErrors[i] = std::current_exception();
      }
    }
  };
  // Zero jobs count as one, and there are no more threads than tasks: 8 jobs for 3 tasks start 3.
  // With one thread or no task the work stays on the calling thread.
  unsigned nThreads = (unsigned)std::min<size_t>(nJobs ? nJobs : 1, nTasks);
  if (nThreads <= 1) {
    fnWork();
  } else {
    std::vector<std::thread> at;
    for (unsigned k = 0; k < nThreads; k++) at.emplace_back(fnWork);
    // The joins must come before aErrors is read, since until then a thread may still write to it.
    for (std::thread &t : at) t.join();
  }
  for (std::exception_ptr &e : aErrors)
    if (e) std::rethrow_exception(e);
}

// ---- inputs --------------------------------------------------------------------

struct InputFile {
  std::string sPath;
  // An image is hashed for the key and decoded from this same buffer, so a file edited during the
  // build cannot be recorded under a key of other bytes.
  std::vector<BYTE> abData;
};

// One image of an animation with where its frames lie.
struct ArtImage {
  size_t nInput = 0;  // in Anim::atInputs
  PngImage tImage;
  std::vector<BYTE> abRgba;     // decided alpha
  std::vector<BYTE> abIndices;  // quantized
  bool bDecoded = false;
};

// The working data of one animation. The vectors marked per output share the index of atOutputs;
// atPlan, aatFrames, aabDirections and adwDirResults share the direction's index in the plan,
// which is not its place in the file (see sJoinDirections).
struct Anim {
  std::vector<InputFile> atInputs;  // tables first where given, then the images
  std::vector<ArtImage> atImages;
  std::vector<SheetFrame> atSheetFrames;
  std::vector<UnitOutput> atOutputs;
  std::vector<std::string> asKeys;  // per output
  std::vector<bool> abUpToDate;
  // Set when at least one output is stale. The whole animation is then made, but the outputs still
  // up to date are not written.
  bool bBuild = false;
  // Making a palette already decides alpha and places frames, and the main build calls the same
  // functions again; these flags make the second call do nothing.
  bool bAlphaDecided = false, bPlaced = false;
  AlphaReport tAlpha;
  // what was made
  std::vector<DirectionSource> atPlan;
  // Frames in one direction: all the frames divided by the drawn directions.
  size_t nCels = 0;
  std::vector<std::vector<SpriteFrame>> aatFrames;  // per direction
  std::vector<std::vector<BYTE>> aabFiles;           // per output
  std::vector<BYTE> abStored;                        // the stored file
  std::vector<std::vector<BYTE>> aabDirections;      // each direction compressed alone
  std::vector<DWORD> adwDirResults;                  // and the writer's answers
  bool bFidelity = false;
  SpriteFidelity tFidelity;                          // of the lossy compressed file
};

// Everything about one description. jState stays as read, while jNewState collects what this run
// confirms or writes, so an output the description no longer names drops out of the state.
struct Unit {
  UnitDesc tDesc;
  std::vector<Anim> atAnims;
  PaletteFile tPalette;
  std::vector<InputFile> atPaletteInputs;  // the palette file, or the keep file
  std::string sStatePath;
  Json jState;  // as read
  Json jNewState;
  std::string sPaletteKey;
};

// Game paths may use backslashes. With an empty root, "a\b.cel" becomes "./a/b.cel".
std::string sRootPath(const UnitBuildOptions &o, const std::string &sGamePath) {
  std::string s = sGamePath;
  std::replace(s.begin(), s.end(), '\\', '/');
  return (o.sRoot.empty() ? std::string(".") : o.sRoot) + "/" + s;
}

// The check comes before the read, so a path it fails on is not opened.
InputFile sRead(const UnitDesc &tDesc, const std::string &sPath, const std::string &sWhere) {
  UnitCheckInside(tDesc, sPath, sWhere);
  return InputFile{sPath, ReadWholeFile(sPath)};
}

// Names in the order people number frames: runs of digits by their value
// ("walk-2" before "walk-10"), everything else byte by byte.
bool sNaturalLess(const std::string &a, const std::string &b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isdigit((unsigned char)a[i]) && isdigit((unsigned char)b[j])) {
      // Leading zeros are skipped so that they do not add to the length compared below.
      size_t i0 = i, j0 = j;
      while (i0 < a.size() && a[i0] == '0') i0++;
      while (j0 < b.size() && b[j0] == '0') j0++;
      size_t i1 = i0, j1 = j0;
      while (i1 < a.size() && isdigit((unsigned char)a[i1])) i1++;
      while (j1 < b.size() && isdigit((unsigned char)b[j1])) j1++;
      // Without leading zeros the longer run is the larger number, so "2" (length 1) comes before
      // "10" (length 2). Nothing is converted, so long runs cannot overflow.
      if (i1 - i0 != j1 - j0) return i1 - i0 < j1 - j0;
      int c = a.compare(i0, i1 - i0, b, j0, j1 - j0);
      if (c) return c < 0;
      // Equal values go on with what follows the digits, even when their zeros differ.
      i = i1, j = j1;
      continue;
    }
    // Compared as unsigned, so bytes from 128 up sort after ASCII whatever the sign of char.
    if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
    i++, j++;
  }
  // At least one name is used up here, and the one with nothing left comes first. "a01" and "a1"
  // both end, so neither is less and a stable sort keeps their order.
  return a.size() - i < b.size() - j;
}

// Where each animation's frames lie, its files read (not decoded yet).
void sReadInputs(Unit &u) {
  const UnitDesc &d = u.tDesc;
  // atAnims and d.atAnimations share their index from here on.
  u.atAnims.resize(d.atAnimations.size());
  for (size_t i = 0; i < d.atAnimations.size(); i++) {
    const UnitAnimation &a = d.atAnimations[i];
    Anim &n = u.atAnims[i];
    if (a.eSource == UNITSOURCE_TABLES) {
      // Pages of one atlas: every frame of every table, in frame-name order.
      std::vector<std::pair<std::string, SheetFrame>> at;
      for (const std::string &sTable : a.asFiles) {
        n.atInputs.push_back(sRead(d, sTable, d.sPath));
        std::string sImage;
        uint32_t nMetaW = 0, nMetaH = 0;
        std::vector<SheetFrame> atFrames = SheetReadFrameTable(sTable, n.atInputs.back().abData, &sImage, &nMetaW, &nMetaH);
        // The index the table's image is about to get; each of its frames carries it, since
        // sorting by name mixes the frames of several pages.
        size_t nImage = n.atImages.size();
        n.atInputs.push_back(sRead(d, sImage, sTable + ": meta.image"));
        ArtImage tImage;
        tImage.nInput = n.atInputs.size() - 1;
        tImage.tImage.nWidth = (int)nMetaW, tImage.tImage.nHeight = (int)nMetaH;  // checked once decoded
        n.atImages.push_back(std::move(tImage));
        for (SheetFrame &f : atFrames) {
          f.nImage = nImage;
          // The frame's name is the part of sName after 'frame "'.
          std::string sKey = f.sName;
          // The 7 characters of 'frame "' and the closing quote are cut off. For 'a.json: frame
          // "w1"' k is 8 and the size 18, so 2 characters from position 15 remain: w1.
          size_t k = sKey.rfind("frame \"");
          sKey = k == std::string::npos ? sKey : sKey.substr(k + 7, sKey.size() - k - 8);
          at.emplace_back(sKey, f);
        }
      }
      // Stable, so names that compare equal without being the same keep the order of the tables.
      std::stable_sort(at.begin(), at.end(), [](const auto &x, const auto &y) { return sNaturalLess(x.first, y.first); });
      for (size_t k = 1; k < at.size(); k++)
        if (at[k].first == at[k - 1].first)
          Fail("%s: %s: frame \"%s\" is in two frame tables", d.sPath.c_str(), a.sLabel.c_str(), Printable(at[k].first).c_str());
      for (auto &p : at) n.atSheetFrames.push_back(p.second);
    } else {
      for (const std::string &sFile : a.asFiles) {
        n.atInputs.push_back(sRead(d, sFile, d.sPath));
        ArtImage tImage;
        tImage.nInput = n.atInputs.size() - 1;
        n.atImages.push_back(std::move(tImage));
      }
    }
    // Tables count as well as images, so each atlas page takes two of the allowed files.
    if (n.atInputs.size() > UNIT_MAX_FILES)
      Fail("%s: %s reads more than %zu files", d.sPath.c_str(), a.sLabel.c_str(), UNIT_MAX_FILES);
  }
}

std::string sHashOf(const std::vector<BYTE> &ab) { return UnitHash(ab.data(), ab.size()); }

// The key of everything an output of animation i is made from.
std::string sAnimKey(const Unit &u, size_t i, const UnitBuildOptions &o) {
  const Anim &n = u.atAnims[i];
  // The tool's version and STATE_VERSION lead the key, so a change of either makes every saved
  // output stale.
  std::string s = Format("kocmp %s unit build %d\n", KOCMP_TOOL_VERSION, STATE_VERSION);
  s += UnitSettingsKey(u.tDesc, i) + Format(" mirror-option %d\n", o.bMirror);
  // The palette goes in by its entries, not its path: another file with the same colours changes
  // nothing here.
  s += "palette " + UnitHash(u.tPalette.abEntries, sizeof u.tPalette.abEntries) + "\n";
  // Only the base name and the contents go in, so this line does not notice an art folder that
  // moved. The order of the files does count, as it sets the order of the frames.
  for (const InputFile &f : n.atInputs) s += BaseName(f.sPath) + " " + sHashOf(f.abData) + "\n";
  return UnitHash(s.data(), s.size());
}

// ---- state ----------------------------------------------------------------------

// Reads one of the tool's own outputs (the state, a file written before)
// without making it an input that an output may not replace; false when it
// is not a regular file of at most qwMax bytes.
bool sReadOwn(const std::string &sPath, uint64_t qwMax, std::vector<BYTE> *pab) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe; such a file is
  // then turned away by the S_ISREG test.
  int fd = open(sPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  // Type and size are asked of the open descriptor, so they belong to the file that is read even
  // when the path is replaced meanwhile.
  bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= qwMax;
  if (bOk) {
    pab->resize((size_t)st.st_size);
    size_t n = 0;
    while (n < pab->size()) {
      ssize_t k = read(fd, pab->data() + n, pab->size() - n);
      // A read broken off by a signal is tried again. An error or an early end leaves n short of
      // the size, and the result is false.
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      n += (size_t)k;
    }
    bOk = n == pab->size();
  }
  close(fd);
  return bOk;
}

// Whatever is wrong with the state file, the answer is an empty object: no key is found in it, so
// the outputs count as stale and are built again.
Json sReadState(const std::string &sPath) {
  std::vector<BYTE> ab;
  if (!sReadOwn(sPath, STATE_MAX_BYTES, &ab)) return Json::object();
  size_t nValues = 0;
  // Bounds what a damaged or foreign file can make the parser keep: 8 levels and about a million
  // parse events. The state written here nests three objects. A false drops the value at hand
  // rather than failing the parse.
  auto fnBound = [&nValues](int nDepth, nlohmann::json::parse_event_t, Json &) {
    return nDepth <= 8 && ++nValues <= (1u << 20);
  };
  // The last argument turns parse exceptions off; broken text gives a discarded value, tested
  // next.
  Json j = Json::parse(ab.begin(), ab.end(), fnBound, false);
  // A version of another type simply compares unequal, so it is handled like an older one.
  if (j.is_discarded() || !j.is_object() || !j.contains("version") || j["version"] != STATE_VERSION) return Json::object();
  return j;
}

// Each level's type is tested before it is used, so a state edited by hand cannot throw here. ""
// means not known, and it never equals a key, which has 32 digits.
std::string sStateString(const Json &j, const char *pszSection, const std::string &sName, const char *pszField) {
  if (!j.contains(pszSection) || !j[pszSection].is_object() || !j[pszSection].contains(sName)) return "";
  const Json &e = j[pszSection][sName];
  if (!e.is_object() || !e.contains(pszField) || !e[pszField].is_string()) return "";
  return e[pszField].get<std::string>();
}

// True when the file holds the bytes the state says were written.
bool sStillThere(const std::string &sPath, const std::string &sHash) {
  std::vector<BYTE> ab;
  // No recorded hash means stale, without opening the file. An output deleted or changed since
  // fails here too, although its key still matches.
  if (sHash.empty() || !sReadOwn(sPath, FILE_MAX_INPUT_BYTES, &ab)) return false;
  return sHashOf(ab) == sHash;
}

// ---- art ------------------------------------------------------------------------

// Decodes an image of an animation.
void sDecode(const Unit &u, size_t i, Anim &n, ArtImage &t) {
  const UnitAnimation &a = u.tDesc.atAnimations[i];
  const InputFile &f = n.atInputs[t.nInput];
  // Frame tables and grid sheets both count as sheets. Only an image that is a cel by itself is
  // held to CELCHECK_MAX_SIDE on each side.
  const bool bSheet = a.eSource != UNITSOURCE_IMAGES;
  PngLimits tLimits{bSheet ? "a sheet" : "a cel"};
  if (!bSheet) tLimits.nMaxWidth = tLimits.nMaxHeight = CELCHECK_MAX_SIDE;
  // Saved first, because decoding overwrites the sizes sReadInputs put there from the table. Zero
  // means the table gave none, and the comparison is skipped.
  int nMetaW = t.tImage.nWidth, nMetaH = t.tImage.nHeight;
  std::string sError = PngDecode(f.abData.data(), f.abData.size(), &t.tImage, tLimits);
  if (!sError.empty()) Fail("%s: %s", f.sPath.c_str(), sError.c_str());
  if (a.eSource == UNITSOURCE_TABLES && nMetaW && (nMetaW != t.tImage.nWidth || nMetaH != t.tImage.nHeight))
    Fail("%s: meta.size says %dx%d, but the sheet is %dx%d", f.sPath.c_str(), nMetaW, nMetaH, t.tImage.nWidth,
         t.tImage.nHeight);
  t.bDecoded = true;
}

AlphaOptions sAlphaOptions(const UnitSettings &s) {
  AlphaOptions t;
  t.nThreshold = s.nAlphaThreshold;
  t.bNoBakedShadow = s.bDropShadow;
  t.nShadowAlpha = s.nShadowAlpha;
  t.bOpaqueIndex0 = s.bOpaqueIndex0;
  t.bKeyColour = s.bKeyColour;
  memcpy(t.abKey, s.abKey, 3);
  return t;
}

// The transparency rule over the animation's images (once its frames are
// placed): RGBA, every pixel opaque or transparent; only the pixels some frame
// uses are counted.
void sDecideAlpha(const UnitAnimation &a, Anim &n) {
  // A second run would find the pixels already released and count into the report again.
  if (n.bAlphaDecided) return;
  n.bAlphaDecided = true;
  const AlphaOptions tOptions = sAlphaOptions(a.tSettings);
  for (size_t k = 0; k < n.atImages.size(); k++) {
    ArtImage &t = n.atImages[k];
    const int w = t.tImage.nWidth, h = t.tImage.nHeight;
    // One byte a pixel, 1 where some frame lies. Being a mask, it counts a pixel shared by
    // overlapping frames once. Rows and widths are cut at the image's edge.
    std::vector<BYTE> abUsed((size_t)w * (size_t)h, 0);
    for (const SheetFrame &f : n.atSheetFrames)
      if (f.nImage == k)
        for (int y = f.nY; y < f.nY + f.nH && y < h; y++) memset(&abUsed[(size_t)y * (size_t)w + (size_t)f.nX], 1, (size_t)std::min(f.nW, w - f.nX));
    t.abRgba = AlphaImageRgba(t.tImage, tOptions, &n.tAlpha, &abUsed);
    // From here abRgba replaces the decoded pixels; clear alone would keep their memory.
    t.tImage.abPixels.clear();
    t.tImage.abPixels.shrink_to_fit();
  }
}

// Where an animation's frames lie, once its images are decoded.
void sPlaceFrames(const Unit &u, size_t i, Anim &n) {
  const UnitAnimation &a = u.tDesc.atAnimations[i];
  // Grid sheets and single images append to atSheetFrames, so a second run would double the
  // frames.
  if (n.bPlaced) return;
  n.bPlaced = true;
  // Tables already gave the frames in name order, so they are only checked against the decoded
  // size, which was unknown when the table was read. The frames of a page are picked out first
  // because the pages are mixed in that order.
  if (a.eSource == UNITSOURCE_TABLES) {
    for (size_t k = 0; k < n.atImages.size(); k++) {
      std::vector<SheetFrame> at;
      for (const SheetFrame &f : n.atSheetFrames)
        if (f.nImage == k) at.push_back(f);
      SheetCheckFrames(at, n.atInputs[n.atImages[k].nInput].sPath, n.atImages[k].tImage.nWidth,
                       n.atImages[k].tImage.nHeight);
    }
    return;
  }
  for (size_t k = 0; k < n.atImages.size(); k++) {
    const ArtImage &t = n.atImages[k];
    const std::string &sPath = n.atInputs[t.nInput].sPath;
    if (a.eSource == UNITSOURCE_SHEETS) {
      std::vector<SheetFrame> at = SheetCutGrid(a.tGrid, k, sPath, t.tImage.nWidth, t.tImage.nHeight);
      SheetApplySheetOffset(at, t.tImage);
      // Sheets follow one another in the order given, so a direction may begin on one sheet and go
      // on in the next.
      n.atSheetFrames.insert(n.atSheetFrames.end(), at.begin(), at.end());
    } else {
      n.atSheetFrames.push_back(SheetWholeImage(k, t.tImage, sPath));
    }
  }
}

// The frames of direction k, cut from the quantized images.
void sDirectionFrames(const UnitAnimation &a, Anim &n, size_t k) {
  const DirectionSource &p = n.atPlan[k];
  // Each task fills only the list of its own direction, so the directions of one animation can run
  // side by side. aatFrames must have its full size before they start.
  std::vector<SpriteFrame> &at = n.aatFrames[k];
  for (size_t c = 0; c < n.nCels; c++) {
    // Frames lie group by group: with 8 cels, cel 3 of group 2 is frame 2 * 8 + 3 = 19. Directions
    // outnumber groups when some are mirrored, and then share a group.
    const SheetFrame &f = n.atSheetFrames[(size_t)p.nGroup * n.nCels + c];
    const ArtImage &i = n.atImages[f.nImage];
    at.push_back(DirectionFrame(f, i.abIndices, (size_t)i.tImage.nWidth, a.tSettings.bOrigin, a.tSettings.nOriginX,
                                a.tSettings.nOriginY, a.tSettings.bTrim, p));
  }
}

// Distinct colours of every opaque pixel to be built, matched once through
// the library's quantizer; then each image's pixels looked up.
void sQuantize(Unit &u, unsigned nJobs) {
  // Pointers into atImages stay good because no image is added or removed once the inputs are
  // read.
  std::vector<ArtImage *> apImages;
  for (Anim &n : u.atAnims)
    if (n.bBuild)
      for (ArtImage &t : n.atImages) apImages.push_back(&t);
  std::unordered_map<uint32_t, BYTE> tIndex;
  for (ArtImage *p : apImages)
    for (size_t k = 0; k + 3 < p->abRgba.size(); k += 4)
      if (p->abRgba[k + 3])
        tIndex.emplace((uint32_t)p->abRgba[k] | (uint32_t)p->abRgba[k + 1] << 8 | (uint32_t)p->abRgba[k + 2] << 16, 0);
  std::vector<uint32_t> adwColors;
  for (auto &e : tIndex) adwColors.push_back(e.first);
  // The order of an unordered_map is unspecified; sorting hands the quantizer the same sequence in
  // each run.
  std::sort(adwColors.begin(), adwColors.end());
  std::vector<BYTE> abRgba;
  // The colours become one row of opaque pixels, red from the low byte: 0x0000FF gives 255, 0, 0,
  // 255. Result k then belongs to colour k.
  for (uint32_t c : adwColors) abRgba.insert(abRgba.end(), {(BYTE)c, (BYTE)(c >> 8), (BYTE)(c >> 16), 255});
  if (!abRgba.empty()) QuantizeCheckFit(abRgba, u.tPalette);  // loads it, and warns when it fits the art badly
  else QuantizerInit(u.tPalette);
  std::vector<BYTE> abIndices = QuantizeRgba(abRgba);
  QuantizeWarnEntryZero();  // counted per colour here; counted per pixel below
  for (size_t k = 0; k < adwColors.size(); k++) tIndex[adwColors[k]] = abIndices[k];
  std::atomic<uint64_t> qwEntryZero{0};
  const BYTE *pbZero = u.tPalette.abEntries;
  const uint32_t dwZero = (uint32_t)pbZero[0] | (uint32_t)pbZero[1] << 8 | (uint32_t)pbZero[2] << 16;
  sParallel(nJobs, apImages.size(), [&](size_t i) {
    ArtImage &t = *apImages[i];
    const size_t nPixels = t.abRgba.size() / 4;
    // Transparent pixels keep index 0. An opaque pixel may match entry 0 as well, which is what
    // the warning counts.
    t.abIndices.assign(nPixels, 0);
    uint64_t qw = 0;
    for (size_t k = 0; k < nPixels; k++) {
      const BYTE *p = &t.abRgba[4 * k];
      if (!p[3]) continue;
      uint32_t c = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
      // find only reads, so the threads can share the map, where operator[] could insert. It does
      // not miss, as the first pass entered every opaque colour of these same images.
      t.abIndices[k] = tIndex.find(c)->second;
      qw += c == dwZero;
    }
    // Added once an image, so the threads do not contend for the atomic at every pixel.
    qwEntryZero += qw;
    // The last use of the RGBA pixels; frames are cut from abIndices.
    t.abRgba.clear();
    t.abRgba.shrink_to_fit();
  });
  // The same warning build gives, with the count of pixels.
  const BYTE abBgr[3] = {pbZero[2], pbZero[1], pbZero[0]};
  // One call a pixel, made after the threads have ended so that the quantizer's count is touched
  // by one thread.
  for (uint64_t q = 0; q < qwEntryZero; q++) QuantizeNoteBgr(abBgr, 1, 0xFFFFFFFFu);
  QuantizeWarnEntryZero();
}

// A built cel file as stored bytes, checked.
std::vector<BYTE> sStoredBytes(const std::vector<SpriteFrame> &atFrames, DWORD dwDirections, const std::string &sName) {
  CELFILE *pBuilt = SpriteBuildCelFile(atFrames, dwDirections);
  CELFILE *pStored = nullptr;
  DWORD dwSize = 0;
  CelFileSerialize(pBuilt, &pStored, &dwSize);
  SpriteFreeBuilt(pBuilt);
  // Copied so that the library's block can be freed at once, and a failing check below leaves
  // nothing allocated.
  std::vector<BYTE> ab((const BYTE *)pStored, (const BYTE *)pStored + dwSize);
  CelFileFreeSerialized(pStored);
  std::string sError = CelCheckStored(ab.data(), ab.size(), nullptr);
  if (!sError.empty()) Fail("%s: the serialized cel file is not sound: %s", sName.c_str(), sError.c_str());
  return ab;
}

// The normalized copy of stored bytes, and its release, under the lock.
CELFILE *sNormalize(const std::string &sName, const std::vector<BYTE> &ab) {
  // Held for the normalizing only. Compressing happens outside the lock, which is what lets
  // directions be compressed at the same time.
  std::lock_guard<std::mutex> tLock(sgLibraryTables);
  CelFileSummary tSummary;
  return SpriteNormalizeStored(sName, ab, &tSummary);
}
// Takes the lock itself, so it must not be called while sgLibraryTables is held: the mutex is not
// recursive.
void sFree(CELFILE *pFile) {
  std::lock_guard<std::mutex> tLock(sgLibraryTables);
  CelFileFree(pFile);
}

// Palette entries are 4 bytes and the writer takes 3, so the last byte of each is left out: 1024
// bytes become 768.
std::vector<BYTE> sPaletteRgb(const Unit &u) {
  std::vector<BYTE> ab;
  for (int c = 0; c < 256; c++) ab.insert(ab.end(), u.tPalette.abEntries + 4 * c, u.tPalette.abEntries + 4 * c + 3);
  return ab;
}

// The library's writer on a normalized file: 0 and the bytes, or its error.
DWORD sCompress(const UnitSettings &s, const CELFILE *pFile, const std::vector<BYTE> &abRgb, std::vector<BYTE> *pab) {
  BYTE *pData = nullptr;
  DWORD dwBytes = 0;
  // Lossless unless the settings say lossy. A repeat tolerance of 0 or more is passed on; a
  // negative one means none was set and takes the call without that argument.
  DWORD dwResult =
      !s.bLossy ? KoCMPCompressCelFile(pFile, &pData, &dwBytes)
      : s.nRepeatTolerance >= 0
          ? KoCMPCompressCelFileLossy(pFile, abRgb.data(), KOCMP_KCC_REDUCE, (DWORD)s.nRepeatTolerance, &pData, &dwBytes)
          : KoCMPCompressCelFileEx(pFile, abRgb.data(), KOCMP_KCC_REDUCE, &pData, &dwBytes);
  if (pData) {
    if (dwResult == 0) pab->assign(pData, pData + dwBytes);
    // The block is freed whatever the result, but its bytes are handed over only on success.
    KoFree(pData, "kocmp", __LINE__, 0);
  }
  // A result of 0 without data becomes KOCMP_KCC_E_FILE, so 0 always means that pab was filled.
  return pData ? dwResult : dwResult ? dwResult : KOCMP_KCC_E_FILE;
}

// Asked once to plan the direction tasks and again to choose how the files are made. Both answers
// must agree, so abUpToDate may not change in between.
bool sNeedsCompressed(const Anim &n) {
  for (size_t k = 0; k < n.atOutputs.size(); k++)
    if (n.atOutputs[k].bCompressed && !n.abUpToDate[k]) return true;
  return false;
}

// The stored file of an animation.
void sMakeStored(const Unit &u, size_t i, Anim &n) {
  const UnitAnimation &a = u.tDesc.atAnimations[i];
  std::vector<SpriteFrame> atFrames;
  // Directions follow one another in plan order, each with its nCels frames.
  for (const std::vector<SpriteFrame> &at : n.aatFrames) atFrames.insert(atFrames.end(), at.begin(), at.end());
  n.abStored = sStoredBytes(atFrames, a.tSettings.dwDirections, u.tDesc.sPath + ": " + a.sLabel);
}

// One direction compressed on its own. The writer codes each direction by
// itself, from a byte boundary, so a sprite's compressed file is its
// directions' data side by side (see sJoinDirections).
void sCompressDirection(const Unit &u, size_t i, Anim &n, size_t k) {
  const UnitAnimation &a = u.tDesc.atAnimations[i];
  std::string sName = u.tDesc.sPath + ": " + a.sLabel;
  // A complete cel file with a direction count of 1, which the writer then handles like any other.
  std::vector<BYTE> abStored = sStoredBytes(n.aatFrames[k], 1, sName);
  CELFILE *pFile = sNormalize(sName, abStored);
  // A refusal is only noted here. sMakeCompressed then asks for the whole file, where the message
  // can name the real direction instead of the first of one.
  n.adwDirResults[k] = sCompress(a.tSettings, pFile, sPaletteRgb(u), &n.aabDirections[k]);
  sFree(pFile);
}

// A compressed file of n directions from n files of one direction each: the
// 15-byte header (with the count of directions), the table of n offsets, then
// each direction's data in file order. "" when the pieces are not as expected.
std::vector<BYTE> sJoinDirections(const Anim &n, DWORD dwDirections) {
  // A file of one direction has a single 4-byte offset after its header, so its data starts at
  // byte 19.
  constexpr size_t HEADER = 15, ONE = HEADER + 4;
  for (const std::vector<BYTE> &ab : n.aabDirections) {
    if (ab.size() <= ONE || ab[2] != 1) return {};
    uint32_t dwOffset = (uint32_t)ab[15] | (uint32_t)ab[16] << 8 | (uint32_t)ab[17] << 16 | (uint32_t)ab[18] << 24;
    // The pieces can share one header only if theirs are identical and their data starts where
    // expected. Otherwise the empty result makes the caller compress the whole file.
    if (dwOffset != ONE || memcmp(ab.data(), n.aabDirections[0].data(), HEADER) != 0) return {};
  }
  // The pieces are numbered by normal direction while the file has its own order. k is first
  // scaled to a game direction, then turned into its place in the file.
  std::vector<size_t> anNormal(dwDirections);  // file direction -> normal direction
  for (DWORD k = 0; k < dwDirections; k++)
    anNormal[CelGameDirToFileDir(k * CELFILE_NUMGAMEDIRECTIONS / dwDirections, dwDirections)] = k;
  std::vector<BYTE> ab(n.aabDirections[0].begin(), n.aabDirections[0].begin() + HEADER);
  ab[2] = (BYTE)dwDirections;
  // The data begins after the header and all offsets: with 8 directions at 15 + 32 = 47.
  uint64_t qwOffset = HEADER + 4ull * dwDirections;
  for (DWORD f = 0; f < dwDirections; f++) {
    for (int b = 0; b < 4; b++) ab.push_back((BYTE)(qwOffset >> (8 * b)));
    // Each piece counts without its own 19 bytes: one of 119 bytes moves the next offset on by
    // 100, from 47 to 147.
    qwOffset += n.aabDirections[anNormal[f]].size() - ONE;
  }
  // The sum is now the size of the file. Offsets are stored in 32 bits, so a larger file is given
  // up here, its cut offsets with it.
  if (qwOffset > 0xFFFFFFFFu) return {};
  for (DWORD f = 0; f < dwDirections; f++)
    ab.insert(ab.end(), n.aabDirections[anNormal[f]].begin() + ONE, n.aabDirections[anNormal[f]].end());
  return ab;
}

// The compressed file from its directions, or, when one of them was
// refused, the writer's answer on the whole file (which names the
// direction, cel and block); then what a lossy file kept.
void sMakeCompressed(const Unit &u, size_t i, Anim &n) {
  const UnitAnimation &a = u.tDesc.atAnimations[i];
  std::string sName = u.tDesc.sPath + ": " + a.sLabel;
  std::vector<BYTE> abKcc;
  bool bPieces = true;
  for (DWORD r : n.adwDirResults) bPieces = bPieces && r == 0;
  if (bPieces) abKcc = sJoinDirections(n, a.tSettings.dwDirections);
  // The pieces are joined or of no use by now, so their memory goes before the whole file is
  // normalized.
  n.aabDirections.clear();
  const std::vector<BYTE> abRgb = sPaletteRgb(u);
  CELFILE *pFile = sNormalize(sName, n.abStored);
  // Also reached when each direction was accepted but the pieces could not be joined; the writer
  // may then well succeed on the whole.
  if (abKcc.empty()) {
    DWORD dwResult = sCompress(a.tSettings, pFile, abRgb, &abKcc);
    if (dwResult != 0) {
      // The reason is worked out from the cel file, so it has to come before the file is freed.
      std::string sWhy = SpriteCompressWhy(pFile, dwResult);
      sFree(pFile);
      // The description's way of saying what the command line's --lossy says.
      std::string sText = sWhy.empty() ? SpriteCompressError(dwResult) : sWhy;
      size_t k = sText.find("--lossy reduces them");
      // 20 is the length of the phrase searched for, so exactly that phrase is replaced.
      if (k != std::string::npos) sText.replace(k, 20, "\"lossy\": true reduces them");
      Fail("%s: %s", sName.c_str(), sText.c_str());
    }
  }
  if (a.tSettings.bLossy) {
    // What the lossy file kept, from the file as the game decodes it.
    try {
      // Declared before tResult so that it is released after it: the loaded sprite is destroyed
      // while the lock is still held.
      std::lock_guard<std::mutex> tLock(sgLibraryTables);
      LoadedSprite tResult;
      SpriteLoadBytes(sName, abKcc, &tResult);
      n.tFidelity = SpriteMeasureFidelity(pFile, tResult.pFile, abRgb.data());
      n.bFidelity = true;
    } catch (...) {
      // The guard of the try block is already gone here, so sFree can take the lock. Without this
      // call a failed load would leak pFile.
      sFree(pFile);
      throw;
    }
  }
  sFree(pFile);
  // Outputs still up to date keep an empty entry, as they are not written.
  n.aabFiles.assign(n.atOutputs.size(), {});
  for (size_t k = 0; k < n.atOutputs.size(); k++)
    if (!n.abUpToDate[k]) n.aabFiles[k] = n.atOutputs[k].bCompressed ? abKcc : n.abStored;
}

// Makes the folder of an output below the root, and fails when a link
// there leads it out of the root.
void sMakeOutputDir(const UnitBuildOptions &o, const std::string &sPath) {
  std::string sDir = DirName(sPath);
  // realpath needs an existing folder, so it is made before being resolved.
  MakeDirs(sDir);
  char szRoot[PATH_MAX], szDir[PATH_MAX];
  if (!realpath(o.sRoot.empty() ? "." : o.sRoot.c_str(), szRoot) || !realpath(sDir.c_str(), szDir))
    Fail("%s: cannot resolve its folder", sPath.c_str());
  std::string r = szRoot, d = szDir;
  // A common prefix alone is not enough: for the root /out, /out2 begins with it too, but its next
  // character is not a slash. The root / ends in its slash already and contains everything.
  if (d.compare(0, r.size(), r) != 0 || (d.size() > r.size() && r != "/" && d[r.size()] != '/'))
    Fail("%s: a link leads its folder out of the output root %s", sPath.c_str(), o.sRoot.c_str());
}

// Decoded images of a unit, in pixels: every one's size is read from its
// header before any is decoded.
constexpr uint64_t UNIT_MAX_PIXELS = 1ull << 28;
// Each pair is an animation and an image in it. The limit of 268,435,456 pixels comes to 1 GiB as
// RGBA.
void sCheckPixels(const Unit &u, const std::vector<std::pair<size_t, size_t>> &aImages) {
  uint64_t qw = 0;
  for (const auto &p : aImages) {
    const Anim &n = u.atAnims[p.first];
    const InputFile &f = n.atInputs[n.atImages[p.second].nInput];
    uint32_t w = 0, h = 0;
    std::string sError = PngPeekSize(f.abData.data(), f.abData.size(), &w, &h);
    if (!sError.empty()) Fail("%s: %s", f.sPath.c_str(), sError.c_str());
    // Widened before multiplying, since 65536 x 65536 would be 0 in 32 bits. Testing after each
    // image keeps the sum itself from overflowing.
    qw += (uint64_t)w * h;
    if (qw > UNIT_MAX_PIXELS)
      Fail("%s: the unit's images pass %llu pixels in all with %s", u.tDesc.sPath.c_str(),
           (unsigned long long)UNIT_MAX_PIXELS, f.sPath.c_str());
  }
}

// ---- the palette -------------------------------------------------------------------

void sPalette(Unit &u, const UnitBuildOptions &o) {
  const UnitDesc &d = u.tDesc;
  // A given palette gets no state entry; its colours reach the outputs' keys through sAnimKey.
  if (!d.bMakePalette) {
    u.atPaletteInputs.push_back(sRead(d, d.sPalette, d.sPath + ": palette"));
    u.tPalette = PaletteLoad(d.sPalette);
    return;
  }
  // Made from all the art: up to date while the art, the kept colours and
  // the alpha settings are.
  std::string s = Format("kocmp %s palette %d\n", KOCMP_TOOL_VERSION, STATE_VERSION);
  if (!d.sKeep.empty()) {
    u.atPaletteInputs.push_back(sRead(d, d.sKeep, d.sPath + ": palette.keep"));
    s += "keep " + sHashOf(u.atPaletteInputs.back().abData) + "\n";
    s += "reserve " + UnitHash(d.abReserved, sizeof d.abReserved) + "\n";
  }
  // The alpha settings belong in the key because they decide which pixels are opaque and so which
  // colours are counted.
  for (size_t i = 0; i < u.atAnims.size(); i++) {
    const UnitSettings &t = d.atAnimations[i].tSettings;
    s += Format("alpha %d %d %d %d %d %02x%02x%02x\n", t.nAlphaThreshold, t.bDropShadow, t.nShadowAlpha, t.bOpaqueIndex0,
                t.bKeyColour, t.abKey[0], t.abKey[1], t.abKey[2]);
    for (const InputFile &f : u.atAnims[i].atInputs) s += sHashOf(f.abData) + "\n";
  }
  u.sPaletteKey = UnitHash(s.data(), s.size());
  std::string sOut = sRootPath(o, d.sPaletteOut);
  std::string sHash = sStateString(u.jState, "palette", d.sPaletteOut, "hash");
  // Both must hold: the same key, and a file that still has the recorded bytes. Either alone would
  // accept old art or an edited palette.
  if (!o.bForce && sStateString(u.jState, "palette", d.sPaletteOut, "key") == u.sPaletteKey && sStillThere(sOut, sHash)) {
    u.tPalette = PaletteLoad(sOut);
    // Carried over, or the next run would find no entry and make the palette again.
    u.jNewState["palette"][d.sPaletteOut] = {{"key", u.sPaletteKey}, {"hash", sHash}};
    Status("%s: palette up to date\n", sOut.c_str());
    return;
  }
  // Every animation's art is needed here.
  std::vector<std::pair<size_t, size_t>> aImages;
  for (size_t i = 0; i < u.atAnims.size(); i++)
    for (size_t k = 0; k < u.atAnims[i].atImages.size(); k++) aImages.emplace_back(i, k);
  sCheckPixels(u, aImages);
  sParallel(o.nJobs, aImages.size(), [&](size_t j) {
    Anim &n = u.atAnims[aImages[j].first];
    ArtImage &t = n.atImages[aImages[j].second];
    sDecode(u, aImages[j].first, n, t);
  });
  std::vector<const std::vector<BYTE> *> apRgba;
  for (size_t i = 0; i < u.atAnims.size(); i++) {
    Anim &n = u.atAnims[i];
    // Placing comes first, because the alpha report counts only pixels inside frames.
    sPlaceFrames(u, i, n);
    sDecideAlpha(d.atAnimations[i], n);
    // Pointers, not copies: the images must stay where they are until the palette is made.
    for (ArtImage &t : n.atImages) apRgba.push_back(&t.abRgba);
  }
  PaletteMakeResult r;
  // Stays -1 without a keep file, which leaves the count of changed entries out of the message.
  int nChanged = -1;
  if (d.sKeep.empty()) {
    r = PaletteMake(apRgba, {});
  } else {
    PaletteKeep tKeep;
    memcpy(tKeep.abOld, PaletteLoad(d.sKeep).abEntries, sizeof tKeep.abOld);
    memcpy(tKeep.abReserved, d.abReserved, sizeof tKeep.abReserved);
    PaletteKeepResult t = PaletteMakeKeeping(apRgba, tKeep);
    r = t.tMade, nChanged = t.nChanged;
  }
  u.tPalette = PaletteFromEntries(r.abEntries);
  u.tPalette.sPath = sOut;
  std::vector<BYTE> abFile = PaletteEncode(u.tPalette, PaletteKindForOutput(sOut, ""));
  sMakeOutputDir(o, sOut);
  // Written before any sprite. Should a later stage fail, the new state is not saved, so the next
  // run makes the palette again.
  WriteWholeFile(sOut, abFile.data(), abFile.size());
  u.jNewState["palette"][d.sPaletteOut] = {{"key", u.sPaletteKey}, {"hash", sHashOf(abFile)}};
  Status("%s: palette from %llu opaque pixels of %zu distinct colours, %zu bytes%s\n", sOut.c_str(),
         (unsigned long long)r.qwPixels, r.nDistinct, abFile.size(),
         nChanged < 0 ? "" : Format("; %d of 256 entries changed against %s", nChanged, d.sKeep.c_str()).c_str());
}

std::string sDepEscape(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' || c == '#' || c == '\\') r += '\\';
    if (c == '$') r += '$';
    r += c;
  }
  return r;
}

}  // namespace

// Two 64-bit values are fed every byte and printed as 32 hex digits; the length also seeds the
// second. Saved keys and the names of state files depend on it, so any change here makes all
// outputs stale.
std::string UnitHash(const void *pData, size_t nBytes) {
  const BYTE *pb = static_cast<const BYTE *>(pData);
  uint64_t a = 0xcbf29ce484222325ull, b = 0x9e3779b97f4a7c15ull ^ nBytes;
  for (size_t i = 0; i < nBytes; i++) {
    a = (a ^ pb[i]) * 0x100000001b3ull;
    b = (b ^ pb[i]) * 0xff51afd7ed558ccdull;
    b = (b << 29) | (b >> 35);
  }
  // The shifts bring high bits down to the low ones, so the last bytes reach the whole value.
  b ^= b >> 33, b *= 0xc4ceb9fe1a85ec53ull, b ^= b >> 33;
  return Format("%016llx%016llx", (unsigned long long)a, (unsigned long long)b);
}

// Descriptions are finished one after another. When one fails, the files and states of those
// before it stay, but no dependency file is written.
std::vector<UnitBuilt> UnitBuildAll(const std::vector<std::string> &asDescs, const UnitBuildOptions &o) {
  std::vector<UnitBuilt> atBuilt;
  std::string sDeps;
  for (const std::string &sDescPath : asDescs) {
    Unit u;
    u.tDesc = UnitReadDesc(sDescPath);
    UnitDesc &d = u.tDesc;
    // The command's choice must be in the settings before the plans and keys are made from them.
    if (o.bMirror)
      for (UnitAnimation &a : d.atAnimations) a.tSettings.bMirror = true;
    std::string sResolved = d.sDir + "/" + BaseName(sDescPath);
    std::string sStem = BaseName(sDescPath);
    if (Extension(sStem) == ".json") sStem.resize(sStem.size() - 5);
    // Eight digits of the path's hash keep apart descriptions of the same name in different
    // folders, such as two called walk.json.
    u.sStatePath = (o.sRoot.empty() ? std::string(".") : o.sRoot) + "/.kocmp-state/" + sStem + "-" +
                   UnitHash(sResolved.data(), sResolved.size()).substr(0, 8) + ".json";
    // A forced build starts from an empty state, so no saved key can match.
    u.jState = o.bForce ? Json::object() : sReadState(u.sStatePath);
    u.jNewState = {{"version", STATE_VERSION}, {"description", sResolved}, {"outputs", Json::object()}};

    sReadInputs(u);
    // Plans are checked before any work.
    for (size_t i = 0; i < d.atAnimations.size(); i++) {
      const UnitAnimation &a = d.atAnimations[i];
      size_t nGroups = 0;
      u.atAnims[i].atPlan = DirectionPlan(a.tSettings.sDirectionOrder, a.tSettings.dwDirections, a.tSettings.bMirror,
                                          &nGroups, (d.sPath + ": " + a.sLabel + ": directionOrder").c_str());
    }
    // Has to come before the keys below, which hash the palette's entries. When it makes the
    // palette it also decodes every image.
    sPalette(u, o);

    // What is up to date.
    for (size_t i = 0; i < d.atAnimations.size(); i++) {
      Anim &n = u.atAnims[i];
      n.atOutputs = UnitOutputs(d, i);
      std::string sKey = sAnimKey(u, i, o);
      for (const UnitOutput &t : n.atOutputs) {
        // The game path makes the key differ between outputs of one animation and makes a renamed
        // output stale.
        std::string sOutKey = UnitHash((sKey + t.sGamePath).data(), sKey.size() + t.sGamePath.size());
        n.asKeys.push_back(sOutKey);
        std::string sHash = sStateString(u.jState, "outputs", t.sGamePath, "hash");
        bool bUpToDate = !o.bForce && sStateString(u.jState, "outputs", t.sGamePath, "key") == sOutKey &&
                         sStillThere(sRootPath(o, t.sGamePath), sHash);
        n.abUpToDate.push_back(bUpToDate);
        if (!bUpToDate) n.bBuild = true;
      }
    }

    // Decode (unless the palette did), alpha, placing, plans.
    std::vector<std::pair<size_t, size_t>> aImages;
    for (size_t i = 0; i < u.atAnims.size(); i++)
      if (u.atAnims[i].bBuild)
        for (size_t k = 0; k < u.atAnims[i].atImages.size(); k++)
          if (!u.atAnims[i].atImages[k].bDecoded) aImages.emplace_back(i, k);
    // Empty when the palette step decoded everything, which was then held to the same limit.
    sCheckPixels(u, aImages);
    sParallel(o.nJobs, aImages.size(), [&](size_t j) {
      Anim &n = u.atAnims[aImages[j].first];
      sDecode(u, aImages[j].first, n, n.atImages[aImages[j].second]);
    });
    std::vector<size_t> anBuild;
    for (size_t i = 0; i < u.atAnims.size(); i++)
      if (u.atAnims[i].bBuild) anBuild.push_back(i);
    // One task an animation, not an image: both steps write the animation's shared frame list and
    // report.
    sParallel(o.nJobs, anBuild.size(), [&](size_t j) {
      size_t i = anBuild[j];
      Anim &n = u.atAnims[i];
      sPlaceFrames(u, i, n);
      sDecideAlpha(d.atAnimations[i], n);
    });
    for (size_t i : anBuild) {
      Anim &n = u.atAnims[i];
      const UnitAnimation &a = d.atAnimations[i];
      size_t nGroups = 0;
      // Called again only for the number of groups; the plan itself is already kept in atPlan.
      DirectionPlan(a.tSettings.sDirectionOrder, a.tSettings.dwDirections, a.tSettings.bMirror, &nGroups);
      size_t nFrames = n.atSheetFrames.size();
      // With 8 groups, 40 frames give 5 cels each, while 42 would leave two over and are refused.
      if (nFrames % nGroups)
        Fail("%s: %s: %zu frames are not a multiple of %zu %s", d.sPath.c_str(), a.sLabel.c_str(), nFrames, nGroups,
             nGroups == a.tSettings.dwDirections ? "directions" : "drawn directions");
      n.nCels = nFrames / nGroups;
      if (n.nCels > UNIT_MAX_CELS_PER_DIRECTION)
        Fail("%s: %s: %zu frames a direction, more than the %zu a sprite may have", d.sPath.c_str(), a.sLabel.c_str(),
             n.nCels, UNIT_MAX_CELS_PER_DIRECTION);
      // Sized before the direction tasks start, since each of them writes to its own element.
      n.aatFrames.assign(a.tSettings.dwDirections, {});
    }
    // Done once over all animations to be built, so a colour they share is matched a single time.
    sQuantize(u, o.nJobs);

    // Directions of every animation at once, then the files of each.
    std::vector<std::pair<size_t, size_t>> aDirections;
    for (size_t i : anBuild)
      for (size_t k = 0; k < d.atAnimations[i].tSettings.dwDirections; k++) aDirections.emplace_back(i, k);
    sParallel(o.nJobs, aDirections.size(), [&](size_t j) {
      size_t i = aDirections[j].first;
      sDirectionFrames(d.atAnimations[i], u.atAnims[i], aDirections[j].second);
    });
    // The stored files; each compressed one a direction at a time, joined.
    sParallel(o.nJobs, anBuild.size(), [&](size_t j) { sMakeStored(u, anBuild[j], u.atAnims[anBuild[j]]); });
    std::vector<std::pair<size_t, size_t>> aCompress;
    for (size_t i : anBuild) {
      Anim &n = u.atAnims[i];
      if (!sNeedsCompressed(n)) continue;
      // Results and answers get their slots before the tasks run, so no vector grows under another
      // thread.
      n.aabDirections.assign(d.atAnimations[i].tSettings.dwDirections, {});
      n.adwDirResults.assign(d.atAnimations[i].tSettings.dwDirections, 0);
      for (size_t k = 0; k < n.aabDirections.size(); k++) aCompress.emplace_back(i, k);
    }
    sParallel(o.nJobs, aCompress.size(), [&](size_t j) {
      size_t i = aCompress[j].first;
      sCompressDirection(u, i, u.atAnims[i], aCompress[j].second);
    });
    sParallel(o.nJobs, anBuild.size(), [&](size_t j) {
      size_t i = anBuild[j];
      Anim &n = u.atAnims[i];
      if (sNeedsCompressed(n)) {
        sMakeCompressed(u, i, n);
      } else {
        n.aabFiles.assign(n.atOutputs.size(), {});
        // With no compressed output stale, each one to be written is the stored file. One that is
        // up to date gets these bytes too, but is skipped when writing.
        for (size_t k = 0; k < n.atOutputs.size(); k++) n.aabFiles[k] = n.abStored;
      }
      // The files are made, so the cut frames can go.
      n.aatFrames.clear();
    });

    // Written and reported in order.
    std::string sOutputs, sInputs = sDepEscape(sDescPath);
    // An image or table used by several animations is listed once in the dependency rule.
    std::set<std::string> tListed;
    auto fnInput = [&](const std::string &sPath) {
      if (tListed.insert(sPath).second) sInputs.append(" ").append(sDepEscape(sPath));
    };
    for (const InputFile &f : u.atPaletteInputs) fnInput(f.sPath);
    for (size_t i = 0; i < u.atAnims.size(); i++) {
      Anim &n = u.atAnims[i];
      const UnitAnimation &a = d.atAnimations[i];
      std::string sAlpha = AlphaReportText(n.tAlpha, sAlphaOptions(a.tSettings));
      if (!sAlpha.empty()) Status("%s: %s: %s\n", d.sPath.c_str(), a.sLabel.c_str(), sAlpha.c_str());
      for (const InputFile &f : n.atInputs) fnInput(f.sPath);
      for (size_t k = 0; k < n.atOutputs.size(); k++) {
        const UnitOutput &t = n.atOutputs[k];
        std::string sPath = sRootPath(o, t.sGamePath);
        if (!sOutputs.empty()) sOutputs.append(" ");
        sOutputs.append(sDepEscape(sPath));
        UnitBuilt b{t.sGamePath, sPath, !n.abUpToDate[k]};
        std::string sHash;
        if (n.abUpToDate[k]) {
          // Already compared with the file on disk, so it is carried into the new state as it was.
          sHash = sStateString(u.jState, "outputs", t.sGamePath, "hash");
          Status("%s: up to date\n", sPath.c_str());
        } else {
          const std::vector<BYTE> &ab = n.aabFiles[k];
          sMakeOutputDir(o, sPath);
          WriteWholeFile(sPath, ab.data(), ab.size());
          sHash = sHashOf(ab);
          std::string sLossy;
          if (t.bCompressed && n.bFidelity) {
            const FidelityFigures &f = n.tFidelity.tTotal;
            // PSNR is infinite when nothing differs, which would not print as a useful number.
            sLossy = std::isinf(f.Psnr()) ? ", lossy: exact"
                                          : Format(", lossy: %.2f dB PSNR, %.1f%% of %llu opaque pixels kept exactly",
                                                   f.Psnr(), 100 * f.ExactShare(), (unsigned long long)f.qwOpaque);
          }
          Status("%s: %u directions x %zu cels, %zu bytes%s\n", sPath.c_str(), a.tSettings.dwDirections, n.nCels,
                 ab.size(), sLossy.c_str());
          if (t.bCompressed && n.bFidelity) Status("%s", SpriteFidelityText(n.tFidelity, "  ").c_str());
        }
        // Entered for outputs that were up to date as well, because the new state replaces the old
        // one completely.
        u.jNewState["outputs"][t.sGamePath] = {{"key", n.asKeys[k]}, {"hash", sHash}};
        atBuilt.push_back(b);
      }
    }
    std::string sState = u.jNewState.dump(1) + "\n";
    // An unchanged state is left alone, which keeps its file time. ordered_json keeps the order of
    // insertion, so equal content gives equal text.
    if (sState != u.jState.dump(1) + "\n") {
      sMakeOutputDir(o, u.sStatePath);
      // Comes after the outputs: a run broken off earlier leaves the old state, whose hashes do
      // not fit files changed since, and those are built again.
      WriteWholeFile(u.sStatePath, sState.data(), sState.size());
    }
    // One rule a description: its sprite files depend on the description, the palette input and
    // every table and image read.
    sDeps += sOutputs + ": " + sInputs + "\n";
  }
  if (!o.sDepfile.empty()) WriteWholeFile(o.sDepfile, sDeps.data(), sDeps.size());
  return atBuilt;
}
