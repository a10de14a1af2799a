// Reading unit descriptions, and the sprite cache's names for their files.
#include "UnitDesc.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstring>
#include <set>

#include "Tool.h"

using Json = nlohmann::ordered_json;

namespace {

// The position in this list is cast to UNITKIND in UnitReadDesc, so the order has to match the
// enum, as does that of anTou in UnitInfo.
const char *const sgapszKinds[] = {"player", "monster", "object", "item", "missile", "overlay"};

// Keys a unit and an animation may hold; anything else is a mistake worth naming.
const std::set<std::string> sgtSettingKeys = {"directions", "mirror", "directionOrder", "origin",
                                               "alphaThreshold", "shadow", "shadowAlpha", "opaqueIndex0",
                                               "keyColour", "trim", "lossy", "repeatTolerance"};
const std::set<std::string> sgtUnitKeys = {"type", "class", "overlay", "codes", "palette", "forms", "animations"};
const std::set<std::string> sgtAnimationKeys = {"mode", "modeNumber", "file", "sheet", "sheets", "grid", "cell",
                                                "framesAlong", "frameTables", "images"};

// This helper and the next two expect the key to be present: operator[] on a const Json must not
// be given a missing one. Callers test contains() first.
std::string sString(const Json &j, const char *pszKey, const std::string &sWhere) {
  if (!j[pszKey].is_string()) Fail("%s: \"%s\" is not a string", sWhere.c_str(), pszKey);
  return j[pszKey].get<std::string>();
}

// Accepts 8 and 8.0 but not 8.5. The range is compared as a double before the cast, so a number
// too large for a long is refused instead of overflowing.
long sNumber(const Json &j, const char *pszKey, const std::string &sWhere, long nMin, long nMax) {
  const Json &v = j[pszKey];
  if (!v.is_number() || (v.is_number_float() && std::floor(v.get<double>()) != v.get<double>()))
    Fail("%s: \"%s\" is not a whole number", sWhere.c_str(), pszKey);
  double d = v.get<double>();
  if (d < (double)nMin || d > (double)nMax)
    Fail("%s: \"%s\" is %g, outside %ld to %ld", sWhere.c_str(), pszKey, d, nMin, nMax);
  return (long)d;
}

bool sBool(const Json &j, const char *pszKey, const std::string &sWhere) {
  if (!j[pszKey].is_boolean()) Fail("%s: \"%s\" is not true or false", sWhere.c_str(), pszKey);
  return j[pszKey].get<bool>();
}

// Letters, digits, '_' and '-': safe as a file name and as a code.
bool sPlainName(const std::string &s) {
  // An empty string passes, so callers that need a name test for emptiness themselves. The cast
  // matters because isalnum is undefined for negative char values.
  for (char c : s)
    if (!isalnum((unsigned char)c) && c != '_' && c != '-') return false;
  return true;
}

// A lone string is a list of one, so a description can write one file without brackets. An empty
// list is refused, but an empty string inside passes; for paths UnitInsidePath catches it.
std::vector<std::string> sStrings(const Json &j, const char *pszKey, const std::string &sWhere) {
  std::vector<std::string> as;
  const Json &v = j[pszKey];
  if (v.is_string()) return {v.get<std::string>()};
  if (!v.is_array() || v.empty()) Fail("%s: \"%s\" is not a string or a list of strings", sWhere.c_str(), pszKey);
  if (v.size() > UNIT_MAX_FILES) Fail("%s: \"%s\" names more than %zu files", sWhere.c_str(), pszKey, UNIT_MAX_FILES);
  for (const Json &e : v) {
    if (!e.is_string()) Fail("%s: \"%s\" holds something other than strings", sWhere.c_str(), pszKey);
    as.push_back(e.get<std::string>());
  }
  return as;
}

// Writes only the fields whose keys are present and leaves the rest of *pt alone. UnitReadDesc
// depends on this: it reads the unit's settings once, copies them into each animation and calls
// this again on the copy, so an animation overrides just what it names.
void sReadSettings(const Json &j, const std::string &sWhere, UnitSettings *pt) {
  if (j.contains("directions")) {
    pt->dwDirections = (uint32_t)sNumber(j, "directions", sWhere, 1, 32);
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4 and is
    // refused.
    if (pt->dwDirections & (pt->dwDirections - 1))
      Fail("%s: \"directions\" is %u, not a power of two (1, 2, 4, 8, 16 or 32)", sWhere.c_str(), pt->dwDirections);
  }
  if (j.contains("mirror")) pt->bMirror = sBool(j, "mirror", sWhere);
  if (j.contains("directionOrder")) {
    const Json &v = j["directionOrder"];
    if (v.is_string()) {
      pt->sDirectionOrder = v.get<std::string>();
    } else if (v.is_array()) {
      // A list is turned into the comma form that SheetDirectionOrder takes, so [2, 0, 1, 3]
      // becomes "2,0,1,3". Clearing first matters because the string may hold the unit's order,
      // which an animation replaces rather than extends. Whether it is a permutation is not
      // checked here, as the number of directions may be given elsewhere.
      pt->sDirectionOrder.clear();
      for (const Json &e : v) {
        if (!pt->sDirectionOrder.empty()) pt->sDirectionOrder += ",";
        if (e.is_number_integer()) pt->sDirectionOrder += std::to_string(e.get<long long>());
        else if (e.is_string()) pt->sDirectionOrder += e.get<std::string>();
        else Fail("%s: \"directionOrder\" holds something other than groups", sWhere.c_str());
      }
    } else {
      Fail("%s: \"directionOrder\" is neither a list nor a string", sWhere.c_str());
    }
    if (pt->sDirectionOrder.size() > 1024) Fail("%s: \"directionOrder\" is too long", sWhere.c_str());
  }
  if (j.contains("origin")) {
    const Json &v = j["origin"];
    if (!v.is_array() || v.size() != 2) Fail("%s: \"origin\" is not [x, y]", sWhere.c_str());
    // The pair is wrapped in an object so that sNumber can check it and name "x" or "y" in its
    // message.
    Json o = {{"x", v[0]}, {"y", v[1]}};
    pt->bOrigin = true;
    pt->nOriginX = sNumber(o, "x", sWhere + ": origin", -65536, 65536);
    pt->nOriginY = sNumber(o, "y", sWhere + ": origin", -65536, 65536);
  }
  if (j.contains("alphaThreshold")) pt->nAlphaThreshold = (int)sNumber(j, "alphaThreshold", sWhere, 1, 255);
  if (j.contains("shadow")) {
    std::string s = sString(j, "shadow", sWhere);
    if (s != "keep" && s != "drop") Fail("%s: \"shadow\" is \"keep\" or \"drop\", not \"%s\"", sWhere.c_str(), s.c_str());
    pt->bDropShadow = s == "drop";
  }
  if (j.contains("shadowAlpha")) pt->nShadowAlpha = (int)sNumber(j, "shadowAlpha", sWhere, 1, 255);
  if (j.contains("opaqueIndex0")) pt->bOpaqueIndex0 = sBool(j, "opaqueIndex0", sWhere);
  if (j.contains("keyColour")) {
    std::string s = sString(j, "keyColour", sWhere);
    // Exactly six hex digits are required before strtoul, which would otherwise accept a sign, a
    // prefix or a shorter number. "FF8000" becomes the bytes 255, 128, 0.
    if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      Fail("%s: \"keyColour\" \"%s\" is not RRGGBB", sWhere.c_str(), Printable(s).c_str());
    unsigned long n = strtoul(s.c_str(), nullptr, 16);
    pt->bKeyColour = true;
    pt->abKey[0] = (uint8_t)(n >> 16), pt->abKey[1] = (uint8_t)(n >> 8), pt->abKey[2] = (uint8_t)n;
  }
  if (j.contains("trim")) pt->bTrim = sBool(j, "trim", sWhere);
  if (j.contains("lossy")) pt->bLossy = sBool(j, "lossy", sWhere);
  // 0 is a valid tolerance; a negative value stands for one that was not given, which UnitReadDesc
  // relies on when it checks "lossy".
  if (j.contains("repeatTolerance")) pt->nRepeatTolerance = sNumber(j, "repeatTolerance", sWhere, 0, 3 * 255 * 255);
}

// A misspelt key would otherwise be ignored and its setting silently lost. The settings' keys are
// accepted at both levels, the others only at the level whose set is passed in.
void sCheckKeys(const Json &j, const std::set<std::string> &tKeys, const std::string &sWhere) {
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!tKeys.count(it.key()) && !sgtSettingKeys.count(it.key()))
      Fail("%s: \"%s\" is not a field of a unit description (see docs/unit.schema.json)", sWhere.c_str(),
           it.key().c_str());
}

// These kinds build their file names from five codes, with the animation's mode as code 1. The
// others take a file name from each animation. UnitReadDesc and UnitOutputs both branch on this,
// so they have to agree.
bool sIsCodeKind(UNITKIND e) { return e == UNITKIND_PLAYER || e == UNITKIND_MONSTER || e == UNITKIND_OBJECT; }

// The folder is resolved to an absolute path without symbolic links, because UnitCheckInside
// compares it with other resolved paths as text.
std::string sResolvedDir(const std::string &sPath) {
  char sz[PATH_MAX];
  std::string sDir = DirName(sPath);
  if (!realpath(sDir.c_str(), sz)) Fail("%s: cannot resolve its folder", sPath.c_str());
  return sz;
}

}  // namespace

// Guards each path in two steps: the text may not be absolute, hold a backslash or climb with
// "..", and then UnitCheckInside follows symbolic links, which the text cannot show. tDesc needs
// its sPath and sDir set before this is called.
std::string UnitInsidePath(const UnitDesc &tDesc, const std::string &sRelative, const std::string &sWhere) {
  if (sRelative.empty()) Fail("%s: an empty path", sWhere.c_str());
  if (sRelative[0] == '/' || sRelative.find('\\') != std::string::npos)
    Fail("%s: \"%s\" is not a path relative to the description's folder", sWhere.c_str(), sRelative.c_str());
  // Whole components are compared, so "art/../x.png" is refused while a name such as "walk..png"
  // is fine.
  size_t nStart = 0;
  while (true) {
    size_t n = sRelative.find('/', nStart);
    std::string s = sRelative.substr(nStart, n == std::string::npos ? std::string::npos : n - nStart);
    if (s == "..") Fail("%s: \"%s\" leads out of the description's folder", sWhere.c_str(), sRelative.c_str());
    if (n == std::string::npos) break;
    nStart = n + 1;
  }
  // Named as the description was, for messages and dependency lines.
  std::string sFolder = DirName(tDesc.sPath);
  // For a description in the current folder the path is left as written, without a leading "./".
  std::string sPath = sFolder == "." ? sRelative : sFolder + "/" + sRelative;
  UnitCheckInside(tDesc, sPath, sWhere);
  return sPath;
}

// Compares resolved paths, so a link inside the folder that points elsewhere is caught. A path
// that cannot be resolved gets no verdict here.
void UnitCheckInside(const UnitDesc &tDesc, const std::string &sPath, const std::string &sWhere) {
  char sz[PATH_MAX];
  if (!realpath(sPath.c_str(), sz)) return;  // missing: the read says so
  std::string s = sz;
  // A matching prefix is not enough: with the folder /a/hero, the file /a/hero2/x.png begins with
  // the same text, and only the character after the prefix, '2' instead of '/', shows that it lies
  // outside.
  if (s.compare(0, tDesc.sDir.size(), tDesc.sDir) != 0 || (s.size() > tDesc.sDir.size() && s[tDesc.sDir.size()] != '/'))
    Fail("%s: %s leads out of the description's folder", sWhere.c_str(), sPath.c_str());
}

// Checks run from the whole to the parts, and the order matters: the folder is resolved before any
// path is read, the kind is known before the codes and animations that depend on it, and the
// unit's settings are complete before the animations copy them. The first mistake ends the reading
// through Fail, so a returned description has passed every check here. Image files are not opened.
UnitDesc UnitReadDesc(const std::string &sPath) {
  UnitDesc t;
  t.sPath = sPath;
  std::vector<BYTE> abData = ReadWholeFile(sPath);
  if (abData.size() > UNIT_MAX_DESC_BYTES) Fail("%s: a unit description of more than 1 MiB", sPath.c_str());
  t.sDir = sResolvedDir(sPath);
  Json j = JsonParseBounded(abData, UNIT_MAX_DEPTH, UNIT_MAX_VALUES, sPath, "unit description");
  if (!j.is_object()) Fail("%s: a unit description is a JSON object", sPath.c_str());
  sCheckKeys(j, sgtUnitKeys, sPath);
  if (!j.contains("type")) Fail("%s: no \"type\" (player, monster, object, item, missile or overlay)", sPath.c_str());
  std::string sKind = sString(j, "type", sPath);
  bool bKnown = false;
  for (int i = 0; i < 6; i++)
    if (sKind == sgapszKinds[i]) t.eKind = (UNITKIND)i, bKnown = true;
  if (!bKnown) Fail("%s: \"type\" is \"%s\", not player, monster, object, item, missile or overlay", sPath.c_str(), sKind.c_str());
  // Class and overlay are optional for every kind; UnitOutputs uses them to find the units that
  // are never read compressed.
  if (j.contains("class")) t.nClass = (int32_t)sNumber(j, "class", sPath, 0, INT32_MAX);
  if (j.contains("overlay")) t.nOverlay = (int32_t)sNumber(j, "overlay", sPath, 0, INT32_MAX);
  if (j.contains("codes")) {
    const Json &v = j["codes"];
    if (!v.is_array() || v.size() != 5) Fail("%s: \"codes\" is not a list of five codes", sPath.c_str());
    for (size_t i = 0; i < 5; i++) {
      if (!v[i].is_string()) Fail("%s: code %zu is not a string", sPath.c_str(), i);
      t.asCodes[i] = v[i].get<std::string>();
      if (t.asCodes[i].size() > 3 || !sPlainName(t.asCodes[i]))
        Fail("%s: code %zu \"%s\" is not up to three letters, digits, '_' or '-'", sPath.c_str(), i,
             Printable(t.asCodes[i]).c_str());
    }
    // The mode differs per animation, and UnitOutputs and UnitInfo put it into slot 1. A value
    // given here would be dropped without notice, so it is refused.
    if (sIsCodeKind(t.eKind) && !t.asCodes[1].empty())
      Fail("%s: code 1 is each animation's \"mode\": leave it \"\"", sPath.c_str());
  }
  // Stands outside the block above so that a description without any "codes" is caught as well.
  if (sIsCodeKind(t.eKind) && t.asCodes[0].empty())
    Fail("%s: a %s is named by its \"codes\", and code 0 is empty", sPath.c_str(), sKind.c_str());
  if (!j.contains("palette")) Fail("%s: no \"palette\" (a palette file, or {\"make\": FILE})", sPath.c_str());
  // A string names an existing palette to use. An object asks for one to be made, with "keep"
  // naming a file and "reserve" the entries kept from it.
  if (j["palette"].is_string()) {
    t.sPalette = UnitInsidePath(t, j["palette"].get<std::string>(), sPath + ": palette");
  } else if (j["palette"].is_object()) {
    const Json &p = j["palette"];
    for (auto it = p.begin(); it != p.end(); ++it)
      if (it.key() != "make" && it.key() != "keep" && it.key() != "reserve")
        Fail("%s: palette: \"%s\" is not \"make\", \"keep\" or \"reserve\"", sPath.c_str(), it.key().c_str());
    if (!p.contains("make")) Fail("%s: palette: no \"make\" naming the palette to write", sPath.c_str());
    t.bMakePalette = true;
    t.sPaletteOut = sString(p, "make", sPath + ": palette");
    // Written below the output root: the same rules as a path of the description.
    if (t.sPaletteOut.empty() || t.sPaletteOut[0] == '/' || t.sPaletteOut.find("..") != std::string::npos ||
        t.sPaletteOut.find('\\') != std::string::npos)
      Fail("%s: palette: \"make\" is a path relative to the output root, without \"..\"", sPath.c_str());
    // "keep" has to be read before "reserve", whose check looks at whether sKeep was filled.
    if (p.contains("keep")) t.sKeep = UnitInsidePath(t, sString(p, "keep", sPath + ": palette"), sPath + ": palette.keep");
    if (p.contains("reserve")) {
      if (t.sKeep.empty()) Fail("%s: palette: \"reserve\" keeps entries of \"keep\": give it", sPath.c_str());
      // Each entry is a number or a range: "200" marks index 200 alone, "16-31" marks 16 to 31,
      // both ends included. Ranges may overlap, since marking twice changes nothing.
      for (const std::string &r : sStrings(p, "reserve", sPath + ": palette")) {
        char *pEnd = nullptr;
        long a = strtol(r.c_str(), &pEnd, 10), b = a;
        // strtol leaves pEnd at the start when it finds no digits, which tells "abc" from "0".
        // After the first number only the end of the text or a '-' may follow.
        bool bOk = pEnd != r.c_str() && (*pEnd == 0 || *pEnd == '-');
        if (bOk && *pEnd == '-') {
          const char *pB = pEnd + 1;
          b = strtol(pB, &pEnd, 10);
          bOk = pEnd != pB && *pEnd == 0;
        }
        // The limits also protect the loop below, which uses the numbers as indices. "-5" parses
        // as a negative number and is refused here.
        if (!bOk || a < 0 || b > 255 || b < a)
          Fail("%s: palette: \"reserve\" \"%s\" is not A-B with 0 <= A <= B <= 255", sPath.c_str(), Printable(r).c_str());
        for (long k = a; k <= b; k++) t.abReserved[k] = true;
      }
    }
  } else {
    Fail("%s: \"palette\" is neither a file nor {\"make\": FILE}", sPath.c_str());
  }
  if (j.contains("forms")) {
    std::string s = sString(j, "forms", sPath);
    if (s != "all" && s != "game") Fail("%s: \"forms\" is \"all\" or \"game\", not \"%s\"", sPath.c_str(), s.c_str());
    t.eForms = s == "all" ? UNITFORMS_ALL : UNITFORMS_GAME;
  }
  // Read once for the whole unit. Values that neither level gives keep the defaults of
  // UnitSettings.
  UnitSettings tUnitSettings;
  sReadSettings(j, sPath, &tUnitSettings);
  if (!j.contains("animations") || !j["animations"].is_array() || j["animations"].empty())
    Fail("%s: no \"animations\" list", sPath.c_str());
  const Json &a = j["animations"];
  if (a.size() > UNIT_MAX_ANIMATIONS) Fail("%s: more than %zu animations", sPath.c_str(), UNIT_MAX_ANIMATIONS);
  for (size_t i = 0; i < a.size(); i++) {
    const Json &e = a[i];
    UnitAnimation u;
    std::string sWhere = Format("%s: animation %zu", sPath.c_str(), i);
    if (!e.is_object()) Fail("%s: not an object", sWhere.c_str());
    sCheckKeys(e, sgtAnimationKeys, sWhere);
    // The place in the list is the default mode number, so animation 2 has mode 2 unless
    // "modeNumber" says otherwise. Items always start from 3, since only 3 and 4 are allowed for
    // them below.
    u.nMode = t.eKind == UNITKIND_ITEM ? 3 : (int32_t)i;
    if (e.contains("modeNumber")) u.nMode = (int32_t)sNumber(e, "modeNumber", sWhere, 0, INT32_MAX);
    // Exactly one way of naming applies: code kinds need "mode" and refuse "file", the others need
    // "file" and refuse "mode". An unused name is an error rather than ignored.
    if (sIsCodeKind(t.eKind)) {
      if (!e.contains("mode")) Fail("%s: no \"mode\" (the mode code, code 1 of the file's name)", sWhere.c_str());
      u.sMode = sString(e, "mode", sWhere);
      if (u.sMode.empty() || u.sMode.size() > 3 || !sPlainName(u.sMode))
        Fail("%s: \"mode\" \"%s\" is not one to three letters, digits, '_' or '-'", sWhere.c_str(), Printable(u.sMode).c_str());
      if (e.contains("file")) Fail("%s: a %s is named by its codes: \"file\" does not apply", sWhere.c_str(), sKind.c_str());
      u.sLabel = Format("animation %zu (%s)", i, u.sMode.c_str());
    } else {
      if (!e.contains("file")) Fail("%s: no \"file\" (the sprite's file name)", sWhere.c_str());
      u.sFileName = sString(e, "file", sWhere);
      if (u.sFileName.empty() || u.sFileName.size() >= 32 || !sPlainName(u.sFileName))
        Fail("%s: \"file\" \"%s\" is not 1 to 31 letters, digits, '_' or '-'", sWhere.c_str(), Printable(u.sFileName).c_str());
      if (e.contains("mode")) Fail("%s: a %s is named by its \"file\": \"mode\" does not apply", sWhere.c_str(), sKind.c_str());
      if (t.eKind == UNITKIND_ITEM && u.nMode != 3 && u.nMode != 4)
        Fail("%s: an item's \"modeNumber\" is 3 or 4, not %d", sWhere.c_str(), u.nMode);
      u.sLabel = Format("animation %zu (%s)", i, u.sFileName.c_str());
    }
    // The tests are added up as 0 or 1. "sheet" and "sheets" count as one source here, so that
    // giving both gets its own message below.
    int nSources = (e.contains("sheet") || e.contains("sheets")) + e.contains("frameTables") + e.contains("images");
    if (nSources != 1) Fail("%s: give one of \"sheet\", \"frameTables\" and \"images\"", sWhere.c_str());
    std::vector<std::string> asRelative;
    if (e.contains("sheet") || e.contains("sheets")) {
      if (e.contains("sheet") && e.contains("sheets")) Fail("%s: \"sheet\" and \"sheets\" both given", sWhere.c_str());
      u.eSource = UNITSOURCE_SHEETS;
      asRelative = sStrings(e, e.contains("sheet") ? "sheet" : "sheets", sWhere);
      // Equal answers mean that both keys or neither were given; one test covers the two mistakes.
      if (e.contains("grid") == e.contains("cell")) Fail("%s: a sheet needs one of \"grid\" and \"cell\"", sWhere.c_str());
      // The size is read as width first: "8x4" is 8 columns by 4 rows for a grid, and 8 by 4
      // pixels for a cell. SheetParseSize refuses 0, so the later division in SheetCutGrid is
      // sound.
      if (e.contains("grid"))
        u.tGrid.bGrid = true, SheetParseSize(sString(e, "grid", sWhere), (sWhere + ": grid").c_str(), 4096, &u.tGrid.nColumns, &u.tGrid.nRows);
      else
        u.tGrid.bCell = true, SheetParseSize(sString(e, "cell", sWhere), (sWhere + ": cell").c_str(), 4096, &u.tGrid.nCellW, &u.tGrid.nCellH);
      if (e.contains("framesAlong")) {
        std::string s = sString(e, "framesAlong", sWhere);
        if (s != "rows" && s != "columns") Fail("%s: \"framesAlong\" is rows or columns", sWhere.c_str());
        u.tGrid.bAlongColumns = s == "columns";
      }
    } else {
      if (e.contains("grid") || e.contains("cell") || e.contains("framesAlong"))
        Fail("%s: \"grid\", \"cell\" and \"framesAlong\" are for sheets", sWhere.c_str());
      u.eSource = e.contains("frameTables") ? UNITSOURCE_TABLES : UNITSOURCE_IMAGES;
      asRelative = sStrings(e, e.contains("frameTables") ? "frameTables" : "images", sWhere);
    }
    for (const std::string &s : asRelative) u.asFiles.push_back(UnitInsidePath(t, s, sWhere));
    // The copy comes before the animation's own settings, so those win.
    u.tSettings = tUnitSettings;
    sReadSettings(e, sWhere, &u.tSettings);
    // Checked on the merged settings: "lossy" on the unit allows a tolerance on one animation, and
    // a tolerance on the unit fails for an animation that turns "lossy" off.
    if (u.tSettings.nRepeatTolerance >= 0 && !u.tSettings.bLossy)
      Fail("%s: \"repeatTolerance\" is for a lossy file (\"lossy\": true)", sWhere.c_str());
    t.atAnimations.push_back(std::move(u));
  }
  // Two animations that the cache would read from one file.
  std::set<std::string> tPaths;
  // Runs after all animations are read because UnitOutputs takes them by index. insert reports
  // false for a path already in the set, and that animation would overwrite an earlier one's file.
  for (size_t i = 0; i < t.atAnimations.size(); i++)
    for (const UnitOutput &o : UnitOutputs(t, i))
      if (!tPaths.insert(o.sGamePath).second)
        Fail("%s: %s and an earlier animation are both %s", sPath.c_str(), t.atAnimations[i].sLabel.c_str(),
             o.sGamePath.c_str());
  return t;
}

std::vector<UnitOutput> UnitOutputs(const UnitDesc &tDesc, size_t i) {
  const UnitAnimation &a = tDesc.atAnimations[i];
  // The naming rules of the sprite cache: folders per type, which units are
  // never read compressed.
  std::string sFolder, sBase;
  bool bCompressible = true, bUpper = true;
  // Slot 1 is the animation's mode, so animations of one unit end up in different folders and
  // files.
  std::string asCodes[5] = {tDesc.asCodes[0], a.sMode, tDesc.asCodes[2], tDesc.asCodes[3], tDesc.asCodes[4]};
  const int32_t c = tDesc.nClass;
  switch (tDesc.eKind) {
    case UNITKIND_PLAYER: sFolder = "DATA\\GLOBAL\\CHARS"; break;
    case UNITKIND_MONSTER:
      sFolder = "DATA\\GLOBAL\\MONSTERS";
      if (c == 242 || c == 251 || c == 367 || c == 521) bCompressible = false;
      // These classes are excluded in mode 0 only: class 243 is written uncompressed in mode 0 but
      // may be compressed in mode 1.
      if ((c == 243 || c == 284 || c == 544 || c == 570) && a.nMode == 0) bCompressible = false;
      break;
    case UNITKIND_OBJECT:
      sFolder = "DATA\\GLOBAL\\OBJECTS";
      if (c == 342 || c == 563) bCompressible = false;
      break;
    // Upper case applies to the extensions of the code kinds only; items, missiles and overlays
    // take the lower-case form. Codes and file names keep the case they were written in.
    case UNITKIND_ITEM: sFolder = "DATA\\GLOBAL\\items", bCompressible = false, bUpper = false; break;
    case UNITKIND_MISSILE: sFolder = "DATA\\GLOBAL\\MISSILES", bUpper = false; break;
    case UNITKIND_OVERLAY:
      sFolder = "DATA\\GLOBAL\\OVERLAYS", bUpper = false;
      if (tDesc.nOverlay == 122) bCompressible = false;
      break;
  }
  std::string sStem;
  if (sIsCodeKind(tDesc.eKind)) {
    // All five codes are joined without separators, and the first two also name the folders. For a
    // player with codes "AB", "", "C", "D", "E" and mode "NU" the stem is
    // DATA\GLOBAL\CHARS\AB\NU\ABNUCDE.
    for (const std::string &s : asCodes) sBase += s;
    sStem = sFolder + "\\" + asCodes[0] + "\\" + asCodes[1] + "\\" + sBase;
  } else {
    sStem = sFolder + "\\" + a.sFileName;
  }
  std::vector<UnitOutput> at;
  // The condition makes sure that at least one output exists: whatever is not compressible always
  // takes this line.
  if (!bCompressible || tDesc.eForms == UNITFORMS_ALL) at.push_back(UnitOutput{sStem + (bUpper ? ".KC6" : ".kc6"), false});
  if (bCompressible) at.push_back(UnitOutput{sStem + (bUpper ? ".KCC" : ".kcc"), true});
  return at;
}

// Fills the library's record for one animation, with the same codes and mode that UnitOutputs
// names files from. The result borrows the file name from tDesc, so it must not outlive the
// description or a change to its animations.
UNITINFO UnitInfo(const UnitDesc &tDesc, size_t i) {
  const UnitAnimation &a = tDesc.atAnimations[i];
  UNITINFO t{};
  // Indexed by UNITKIND, so the order has to follow the enum. An overlay has no unit type of its
  // own: it gets NUM_UNITTYPE and is marked by the flag below.
  static const int32_t anTou[] = {UNIT_PLAYER, UNIT_MONSTER, UNIT_OBJECT, UNIT_ITEM, UNIT_MISSILE, NUM_UNITTYPE};
  t.nTOU = anTou[tDesc.eKind];
  if (tDesc.eKind == UNITKIND_OVERLAY) t.bFlags |= UNITINFOFLAG_OVERLAY;
  t.nClass = tDesc.nClass;
  t.nMode = a.nMode;
  t.nOverlay = tDesc.nOverlay;
  std::string asCodes[5] = {tDesc.asCodes[0], a.sMode, tDesc.asCodes[2], tDesc.asCodes[3], tDesc.asCodes[4]};
  // At most three characters are copied without a terminator; the bytes after them are zero
  // because t was zeroed above. A short or empty code leaves zeros in its place.
  for (int k = 0; k < 5; k++) memcpy(t.aszCodes[k], asCodes[k].data(), std::min<size_t>(3, asCodes[k].size()));
  // Code kinds have no file name and get a null pointer instead of an empty string.
  t.pszFileName = a.sFileName.empty() ? nullptr : a.sFileName.c_str();
  return t;
}

// Puts the source kind, the grid and the merged settings into one line of text, so equal settings
// give equal keys. Files, codes, class, mode and palette are not part of it; a caller that depends
// on those has to compare them separately. A setting added to UnitSettings or SheetGrid has no
// effect on the key until it is added to this line.
std::string UnitSettingsKey(const UnitDesc &tDesc, size_t i) {
  const UnitAnimation &a = tDesc.atAnimations[i];
  const UnitSettings &s = a.tSettings;
  return Format("source %d grid %d %d %ld %ld %ld %ld %d dirs %u mirror %d order %s origin %d %ld %ld alpha %d drop %d "
                "shadow %d index0 %d key %d %02x%02x%02x trim %d lossy %d repeat %ld",
                (int)a.eSource, a.tGrid.bGrid, a.tGrid.bCell, a.tGrid.nColumns, a.tGrid.nRows, a.tGrid.nCellW,
                a.tGrid.nCellH, a.tGrid.bAlongColumns, s.dwDirections, s.bMirror, s.sDirectionOrder.c_str(), s.bOrigin,
                s.nOriginX, s.nOriginY, s.nAlphaThreshold, s.bDropShadow, s.nShadowAlpha, s.bOpaqueIndex0, s.bKeyColour,
                s.abKey[0], s.abKey[1], s.abKey[2], s.bTrim, s.bLossy, s.nRepeatTolerance);
}
