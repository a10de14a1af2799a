// kocmp unit build: a unit description to the game's files, where the sprite
// cache looks for them; incremental, parallel, with dependency lines; and
// descriptions that try to reach outside their folder.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <set>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

// The tests write a description and its art into a temporary folder, run the tool as a program,
// then judge it by exit status, by the text on its error stream and by the files it leaves.
// Descriptions name p.pal though most tests never write it: the base fixture has to have put it
// there.
class UnitBuildTest : public ToolTestBase {
 protected:
  void Text(const std::string &sName, const std::string &s) { WriteBytes(Path(sName), std::vector<uint8_t>(s.begin(), s.end())); }
  // Every file below the folder, relative to it, the state folder left out.
  std::set<std::string> Files(const std::string &sRoot, const std::string &sSub = "") {
    // A folder that can't be opened gives an empty set, so a root that was never made and a root
    // without files look the same. The tests of refused descriptions depend on that.
    std::set<std::string> t;
    DIR *p = opendir((sRoot + "/" + sSub).c_str());
    if (!p) return t;
    while (struct dirent *e = readdir(p)) {
      std::string s = e->d_name;
      // "." and ".." must be skipped or the recursion would not end. The state folder is left out
      // at the top level only; one of that name deeper down would be listed.
      if (s == "." || s == ".." || (sSub.empty() && s == ".kocmp-state")) continue;
      std::string sRel = sSub.empty() ? s : sSub + "/" + s;
      struct stat st;
      // stat follows links, so a link to a folder is walked like a folder. An entry whose stat
      // fails, such as a dangling link, is listed as a file rather than dropped.
      if (stat((sRoot + "/" + sRel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // The recursive call returns names already relative to sRoot, so they go in unchanged.
        // Folders themselves are not recorded, and an empty one leaves no trace in the set.
        for (const std::string &x : Files(sRoot, sRel)) t.insert(x);
      } else {
        t.insert(sRel);
      }
    }
    closedir(p);
    return t;
  }
  ino_t Inode(const std::string &sPath) {
    struct stat st;
    // A missing file gives 0, so a file that is absent before a build and present after it counts
    // as written.
    return stat(sPath.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // A sheet of nColumns x nRows cells of 8 x 8, each a filled square of one
  // colour (1 + 10 r + c) on transparency: two colours a block, so the
  // lossless compressed file takes it.
  void Sheet(const std::string &sName, int nColumns, int nRows, int nShift = 0) {
    WriteIndexed(sName, 8 * nColumns, 8 * nRows, SheetOfCells(nColumns, nRows, 8, 8, [nShift](int c, int r, int x, int y) {
                   // Columns 0 and 7 and rows 0 and 1 of a cell stay 0, leaving a 6 x 6 square.
                   // With nShift 100 the cell at column 1, row 1 has colour 1 + 10 + 1 + 100 =
                   // 112. Different shifts give sheets of the same shape with other bytes.
                   return (uint8_t)(x >= 1 && x <= 6 && y >= 2 ? 1 + 10 * r + c + nShift : 0);
                 }));
  }
};

// Four cells over two directions make two frames each. The mode goes between the first code and
// the rest, and an empty code adds nothing, so the file's stem is SL + WL + GRN + HTH + A.
const char szMonster[] = R"({"type": "monster", "class": 1, "codes": ["SL", "", "GRN", "HTH", "A"], "palette": "p.pal",
  "directions": 2, "animations": [{"mode": "WL", "sheet": "sheet.png", "grid": "2x2"}]})";

TEST_F(UnitBuildTest, FilesGoWhereTheSpriteCacheLooks) {
  Sheet("sheet.png", 2, 1);
  struct Case {
    const char *pszUnit;  // the fields before "animations"
    const char *pszAnimations;
    std::set<std::string> tFiles;
  };
  // Fills each %s of a case's animations, so every animation of the table draws on the same two
  // cells.
  const char *pszSheet = R"("sheet": "sheet.png", "grid": "2x1")";
  const Case atCases[] = {
      {R"("type": "monster", "class": 1, "codes": ["SL", "", "GRN", "HTH", "A"])", R"({"mode": "WL", %s})",
       {"DATA/GLOBAL/MONSTERS/SL/WL/SLWLGRNHTHA.KC6", "DATA/GLOBAL/MONSTERS/SL/WL/SLWLGRNHTHA.KCC"}},
      // Classes the cache never reads compressed, and those it does not in mode 0.
      {R"("type": "monster", "class": 242, "codes": ["SL", "", "", "", ""])", R"({"mode": "WL", %s})",
       {"DATA/GLOBAL/MONSTERS/SL/WL/SLWL.KC6"}},
      {R"("type": "monster", "class": 243, "codes": ["SL", "", "", "", ""])",
       R"({"mode": "NU", "modeNumber": 0, %s}, {"mode": "WL", "modeNumber": 1, %s})",
       {"DATA/GLOBAL/MONSTERS/SL/NU/SLNU.KC6", "DATA/GLOBAL/MONSTERS/SL/WL/SLWL.KC6", "DATA/GLOBAL/MONSTERS/SL/WL/SLWL.KCC"}},
      {R"("type": "object", "class": 563, "codes": ["BZ", "", "", "", ""])", R"({"mode": "ON", %s})",
       {"DATA/GLOBAL/OBJECTS/BZ/ON/BZON.KC6"}},
      {R"("type": "object", "class": 5, "forms": "game", "codes": ["BZ", "", "", "", ""])", R"({"mode": "ON", %s})",
       {"DATA/GLOBAL/OBJECTS/BZ/ON/BZON.KCC"}},
      {R"("type": "player", "forms": "game", "codes": ["HR", "", "LIT", "HTH", "A"])", R"({"mode": "WL", %s})",
       {"DATA/GLOBAL/CHARS/HR/WL/HRWLLITHTHA.KCC"}},
      // Items always stored, in a lower-case folder; the others named by their file.
      {R"("type": "item", "class": 9)", R"({"file": "ring", "modeNumber": 4, %s})", {"DATA/GLOBAL/items/ring.kc6"}},
      {R"("type": "missile", "class": 3)", R"({"file": "bolt", %s})",
       {"DATA/GLOBAL/MISSILES/bolt.kc6", "DATA/GLOBAL/MISSILES/bolt.kcc"}},
      {R"("type": "overlay", "overlay": 122)", R"({"file": "aura", %s})", {"DATA/GLOBAL/OVERLAYS/aura.kc6"}},
      {R"("type": "overlay", "overlay": 121)", R"({"file": "aura", %s})",
       {"DATA/GLOBAL/OVERLAYS/aura.kc6", "DATA/GLOBAL/OVERLAYS/aura.kcc"}},
  };
  int n = 0;
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszUnit);
    // The sheet is passed twice for the case with two animations; formats with a single %s ignore
    // the second argument.
    std::string sAnimations = Format(c.pszAnimations, pszSheet, pszSheet);
    Text("u.json", std::string("{") + c.pszUnit + R"(, "palette": "p.pal", "directions": 1, "animations": [)" +
                       sAnimations + "]}");
    // Each case gets a root of its own, since files left by an earlier case would otherwise turn
    // up in the set compared below.
    std::string sRoot = Path(Format("root%d", n++));
    ToolRun t = Tool(Format("unit build %s -o %s", Path("u.json").c_str(), sRoot.c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    // Comparing whole sets catches a file too many, such as a compressed one for a class that must
    // not have it, as well as a missing one.
    EXPECT_EQ(Files(sRoot), c.tFiles);
    for (const std::string &s : c.tFiles)
      EXPECT_NE(t.sErr.find(sRoot + "/" + s + ": 1 directions x 2 cels, "), std::string::npos) << t.sErr;
  }
}

TEST_F(UnitBuildTest, FilesAreThoseOfBuildAndCompress) {
  // One animation of each source: a sheet, frame tables on two pages, images.
  Sheet("sheet.png", 4, 1);
  // Cell k of the sheet is frame w-1, w-2, w-10, w-11: page a holds cells 2
  // and 0, page b cells 3 and 1, and b is listed first. In frame-name order
  // (numbers by value) the frames are the cells in sheet order.
  auto fnPage = [&](const char *pszName, std::vector<std::pair<const char *, int>> at) {
    // Each pair is a frame name and the cell it shows: {"w-10", 2} becomes a rectangle at x = 8 *
    // 2 = 16. Both pages name the same sheet.png as their image.
    std::string s = R"({"frames": {)";
    for (size_t i = 0; i < at.size(); i++)
      s += Format(R"(%s"%s": {"frame": {"x": %d, "y": 0, "w": 8, "h": 8}, "rotated": false, "trimmed": false,
                  "spriteSourceSize": {"x": 0, "y": 0, "w": 8, "h": 8}, "sourceSize": {"w": 8, "h": 8}})",
                  i ? ", " : "", at[i].first, 8 * at[i].second);
    Text(pszName, s + R"(}, "meta": {"image": "sheet.png", "size": {"w": 32, "h": 8}}})");
  };
  // Taken as listed, b before a, the cells would run 3, 1, 2, 0. Sorted as plain text (w-1, w-10,
  // w-11, w-2) they would run 0, 2, 3, 1. Only sorting by number gives 0, 1, 2, 3, so either
  // mistake changes the bytes compared below.
  fnPage("a.json", {{"w-10", 2}, {"w-1", 0}});
  fnPage("b.json", {{"w-11", 3}, {"w-2", 1}});
  for (int k = 0; k < 4; k++)
    WriteIndexed(Format("f%d.png", k), 8, 8, SheetOfCells(1, 1, 8, 8, [k](int, int, int x, int y) {
                   return (uint8_t)(x == y || x == 7 - y ? 30 + k : 0);
                 }));
  Text("u.json", R"({"type": "monster", "class": 1, "codes": ["SL", "", "GRN", "HTH", "A"], "palette": "p.pal",
    "directions": 2, "origin": [4, 6], "animations": [
      {"mode": "WL", "sheet": "sheet.png", "grid": "4x1"},
      {"mode": "NU", "frameTables": ["b.json", "a.json"]},
      {"mode": "A1", "images": ["f0.png", "f1.png", "f2.png", "f3.png"], "trim": true}]})");
  ToolRun t = Tool(Format("unit build %s -o %s", Path("u.json").c_str(), Path("root").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // These must repeat the description's directions, origin and palette exactly, because the
  // outputs are compared byte for byte.
  const std::string sCommon = Format("--directions 2 --origin 4,6 --palette %s", Path("p.pal").c_str());
  // The NU row is built from the plain sheet, not from the tables: its frames are equal to the
  // sheet's cells once they are in order, so a grid build is the reference for them.
  const struct {
    const char *pszMode, *pszInputs, *pszOptions;
  } atCases[] = {{"WL", "sheet.png", "--grid 4x1"}, {"NU", "sheet.png", "--grid 4x1"},
                 {"A1", "f0.png f1.png f2.png f3.png", "--trim"}};
  for (const auto &c : atCases) {
    SCOPED_TRACE(c.pszMode);
    std::string sInputs;
    for (std::string s : {std::string(c.pszInputs)}) {
      size_t k = 0;
      // Splits the names at spaces and puts the test folder before each. For "f0.png f1.png" the
      // first name ends at 6 and the next starts at 7; the last name ends at the string's end.
      // Each keeps a trailing space, which parts it from the options in the command.
      while (k < s.size()) {
        size_t e = s.find(' ', k);
        if (e == std::string::npos) e = s.size();
        sInputs += Path(s.substr(k, e - k)) + " ";
        k = e + 1;
      }
    }
    ASSERT_EQ(Tool(Format("build %s%s %s -o %s", sInputs.c_str(), c.pszOptions, sCommon.c_str(), Path("b.kc6").c_str())).nStatus, 0);
    // Compresses the file the line above has just built, so the reference pair comes from the two
    // separate commands. Both are overwritten for each mode, hence the asserts: a failed command
    // would leave the previous mode's files to be compared.
    ASSERT_EQ(Tool(Format("compress %s -o %s", Path("b.kc6").c_str(), Path("b.kcc").c_str())).nStatus, 0);
    std::string sStem = Path(Format("root/DATA/GLOBAL/MONSTERS/SL/%s/SL%sGRNHTHA", c.pszMode, c.pszMode));
    EXPECT_EQ(ReadBytes(sStem + ".KC6"), ReadBytes(Path("b.kc6")));
    EXPECT_EQ(ReadBytes(sStem + ".KCC"), ReadBytes(Path("b.kcc")));
  }
}

TEST_F(UnitBuildTest, OnlyWhatChangedIsMadeAgain) {
  Sheet("walk.png", 2, 2);
  Sheet("idle.png", 2, 2, 100);
  // Only the NU animation's threshold varies, so a new value must leave the WL files alone
  // although the description they share has changed.
  auto fnUnit = [&](int nThreshold) {
    Text("u.json", Format(R"({"type": "monster", "class": 1, "codes": ["SL", "", "", "", ""], "palette": "p.pal",
      "directions": 2, "animations": [{"mode": "WL", "sheet": "walk.png", "grid": "2x2"},
                                      {"mode": "NU", "sheet": "idle.png", "grid": "2x2", "alphaThreshold": %d}]})",
                          nThreshold));
  };
  fnUnit(128);
  const std::string sRoot = Path("root"), sBuild = Format("unit build %s -o %s", Path("u.json").c_str(), sRoot.c_str());
  // The flags passed to fnCheck follow this order: stored then compressed for WL, then the same
  // for NU.
  const std::string asFiles[] = {sRoot + "/DATA/GLOBAL/MONSTERS/SL/WL/SLWL.KC6", sRoot + "/DATA/GLOBAL/MONSTERS/SL/WL/SLWL.KCC",
                                 sRoot + "/DATA/GLOBAL/MONSTERS/SL/NU/SLNU.KC6", sRoot + "/DATA/GLOBAL/MONSTERS/SL/NU/SLNU.KCC"};
  ASSERT_EQ(Tool(sBuild).nStatus, 0);
  // Each output is replaced by a rename when written: a new inode.
  auto fnInodes = [&]() {
    std::vector<ino_t> an;
    for (const std::string &s : asFiles) an.push_back(Inode(s));
    return an;
  };
  // Each check starts from what the one before it left on disk and in the build's state, so the
  // calls below can't be reordered or dropped without changing what the later ones expect.
  auto fnCheck = [&](const char *pszWhat, std::vector<bool> abWritten, const std::string &sOptions = "") {
    SCOPED_TRACE(pszWhat);
    // Taken after the caller has changed files, so damage or deletion done by the test itself is
    // not counted as a write by the tool.
    std::vector<ino_t> anBefore = fnInodes();
    ToolRun t = Tool(sBuild + sOptions);
    // An ASSERT inside a lambda leaves the lambda only; the checks after it still run.
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    std::vector<ino_t> anAfter = fnInodes();
    for (size_t i = 0; i < 4; i++) {
      // The old file still exists when its replacement is created, so the two can't have the same
      // inode number and a rewrite with identical bytes is noticed too.
      EXPECT_EQ(anBefore[i] != anAfter[i], abWritten[i]) << asFiles[i];
      EXPECT_NE(t.sErr.find(asFiles[i] + (abWritten[i] ? ": 2 directions" : ": up to date")), std::string::npos) << t.sErr;
    }
  };
  fnCheck("nothing changed", {false, false, false, false});
  Sheet("walk.png", 2, 2, 50);
  fnCheck("one sheet changed", {true, true, false, false});
  fnUnit(200);
  fnCheck("a setting of one animation changed", {false, false, true, true});
  // One file of each animation is spoiled, in different forms. The expected flags show that each
  // output is judged alone: the compressed file is made again without touching its stored partner,
  // and the other way round.
  WriteBytes(asFiles[1], {1, 2, 3});
  unlink(asFiles[2].c_str());
  fnCheck("an output damaged, another gone", {false, true, true, false});
  // The options are appended straight to the command, so the leading space is needed.
  fnCheck("forced", {true, true, true, true}, " --force");
  // A forced build has to record its results as well, or this run would write the files again.
  fnCheck("and nothing again", {false, false, false, false});
}

TEST_F(UnitBuildTest, ManyThreadsMakeTheSameFilesAsOne) {
  // 3 animations of 8 directions of 4 frames, cells with two colours each.
  Sheet("a.png", 4, 8);
  Sheet("b.png", 4, 8, 90);
  WriteIndexed("c.png", 32, 40, SheetOfCells(4, 5, 8, 8, [](int c, int r, int x, int y) {
                 // Row r has colour 160 + r and the column shifts the pattern, so neighbouring
                 // frames differ. Five rows are enough for 8 directions because the animation is
                 // mirrored: 8 / 2 + 1 = 5 are drawn.
                 return (uint8_t)((x + y + c) % 3 ? 160 + r : 0);
               }));
  Text("u.json", R"({"type": "player", "codes": ["HR", "", "LIT", "HTH", "A"], "palette": "p.pal", "directions": 8,
    "animations": [{"mode": "WL", "sheet": "a.png", "grid": "4x8"}, {"mode": "RN", "sheet": "b.png", "grid": "4x8"},
                   {"mode": "A1", "sheet": "c.png", "grid": "4x5", "mirror": true, "trim": true}]})");
  // The thread count is given once joined to -j and once apart, so both spellings are exercised.
  ToolRun t1 = Tool(Format("unit build %s -o %s -j1", Path("u.json").c_str(), Path("one").c_str()));
  ASSERT_EQ(t1.nStatus, 0) << t1.sErr;
  ToolRun t8 = Tool(Format("unit build %s -o %s -j 8", Path("u.json").c_str(), Path("eight").c_str()));
  ASSERT_EQ(t8.nStatus, 0) << t8.sErr;
  std::set<std::string> tFiles = Files(Path("one"));
  // Three animations in two forms each. The count also keeps the comparisons below from passing on
  // two empty folders.
  EXPECT_EQ(tFiles.size(), 6u);
  EXPECT_EQ(Files(Path("eight")), tFiles);
  for (const std::string &s : tFiles) EXPECT_EQ(ReadBytes(Path("one/" + s)), ReadBytes(Path("eight/" + s))) << s;
  // The same lines in the same order, but for the root's name.
  std::string s1 = t1.sErr, s8 = t8.sErr;
  // The loop ends because the path put in does not contain the one searched for.
  for (size_t k; (k = s8.find(Path("eight"))) != std::string::npos;) s8.replace(k, Path("eight").size(), Path("one"));
  // Equal text means that the lines come in a fixed order, not in the order in which threads
  // happen to finish.
  EXPECT_EQ(s1, s8);
}

TEST_F(UnitBuildTest, DependencyLinesNameEveryOutputAndInput) {
  Sheet("sheet.png", 2, 2);
  Text("u.json", szMonster);
  Text("v.json", R"({"type": "missile", "class": 2, "palette": "p.pal", "animations": [
    {"file": "bolt", "images": ["one.png"]}]})");
  WriteIndexed("one.png", 8, 8, std::vector<uint8_t>(64, 7));
  ToolRun t = Tool(Format("unit build %s %s -o %s --depfile %s", Path("u.json").c_str(), Path("v.json").c_str(),
                          Path("root").c_str(), Path("deps.d").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  const std::string r = Path("root"), d = sDir;
  // One line for each animation: its outputs, a colon, then the description, the palette and the
  // art. Each description's outputs depend on its own inputs only, so a change to one.png does not
  // make the monster's files stale.
  EXPECT_EQ(ReadText(Path("deps.d")),
            r + "/DATA/GLOBAL/MONSTERS/SL/WL/SLWLGRNHTHA.KC6 " + r + "/DATA/GLOBAL/MONSTERS/SL/WL/SLWLGRNHTHA.KCC: " +
                Path("u.json") + " " + d + "/p.pal " + d + "/sheet.png\n" + r + "/DATA/GLOBAL/MISSILES/bolt.kc6 " + r +
                "/DATA/GLOBAL/MISSILES/bolt.kcc: " + Path("v.json") + " " + d + "/p.pal " + d + "/one.png\n");
}

TEST_F(UnitBuildTest, APaletteMadeFromTheArt) {
  // Three colours of no palette entry, drawn back exactly through the palette made.
  std::vector<uint8_t> ab;
  const uint8_t aabColours[3][3] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      // Each 4 x 4 block has a single colour, stepping along the diagonal, so the art also fits
      // the compressed form without loss.
      const uint8_t *p = aabColours[(x / 4 + y / 4) % 3];
      // The top row is transparent but still carries colour values, which must not count towards
      // the palette.
      ab.insert(ab.end(), {p[0], p[1], p[2], (uint8_t)(y ? 255 : 0)});
    }
  WriteRgba("art.png", 16, 8, ab);
  Text("u.json", R"({"type": "monster", "class": 1, "codes": ["SL", "", "", "", ""],
    "palette": {"make": "DATA/GLOBAL/PALETTE/sl.pal"}, "animations": [{"mode": "WL", "sheet": "art.png", "grid": "2x1"}]})");
  const std::string sBuild = Format("unit build %s -o %s", Path("u.json").c_str(), Path("root").c_str());
  ToolRun t = Tool(sBuild);
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // 16 x 8 pixels less the transparent row of 16 leave 112.
  EXPECT_NE(t.sErr.find("sl.pal: palette from 112 opaque pixels of 3 distinct colours"), std::string::npos) << t.sErr;
  // 256 entries of three bytes.
  EXPECT_EQ(ReadBytes(Path("root/DATA/GLOBAL/PALETTE/sl.pal")).size(), 768u);
  ToolRun r = Tool(Format("render %s --palette %s -o %s", Path("root/DATA/GLOBAL/MONSTERS/SL/WL/SLWL.KC6").c_str(),
                          Path("root/DATA/GLOBAL/PALETTE/sl.pal").c_str(), Path("back.png").c_str()));
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  // Transparent pixels come back transparent, the others in their own colour.
  PngImage o = ReadPng("back.png");
  ASSERT_EQ(o.abPixels.size(), ab.size());
  for (size_t k = 0; k < ab.size(); k += 4) {
    ASSERT_EQ(o.abPixels[k + 3], ab[k + 3]) << k / 4;
    // The colour beneath a transparent pixel is not kept in the sprite, so only its alpha is
    // compared.
    if (ab[k + 3]) {
      EXPECT_TRUE(std::equal(ab.begin() + (long)k, ab.begin() + (long)k + 3, o.abPixels.begin() + (long)k)) << k / 4;
    }
  }
  // The palette is itself an output that the sprite files depend on. Were it made anew on each
  // run, the files after it could not be up to date either.
  t = Tool(sBuild);
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("sl.pal: palette up to date"), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find("SLWL.KCC: up to date"), std::string::npos) << t.sErr;
}

TEST_F(UnitBuildTest, LossyFilesSayWhatTheyKept) {
  // Five colours in every 4 x 4 block: more than the compressed format keeps.
  WriteIndexed("art.png", 16, 8, SheetOfCells(2, 1, 8, 8, [](int, int, int x, int y) { return (uint8_t)(1 + (x + 2 * y) % 5); }));
  // The %s sits inside the animation, so each variant below adds its fields there. The art's
  // colours are 1 + (x + 2y) % 5: the first block's top row holds 1 to 4 and the next row 3, 4, 5,
  // 1, which makes five.
  std::string s = R"({"type": "missile", "class": 2, "palette": "p.pal", "animations": [
    {"file": "bolt", "sheet": "art.png", "grid": "2x1"%s}]})";
  Text("u.json", Format(s.c_str(), ""));
  ToolRun t = Tool(Format("unit build %s -o %s", Path("u.json").c_str(), Path("root").c_str()));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("has more than 4 colours; \"lossy\": true reduces them"), std::string::npos) << t.sErr;
  Text("u.json", Format(s.c_str(), R"(, "lossy": true)"));
  t = Tool(Format("unit build %s -o %s", Path("u.json").c_str(), Path("root").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sErr.find("bolt.kcc: 1 directions x 2 cels, "), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find(" dB PSNR, "), std::string::npos) << t.sErr;
  // Two cels of 8 x 8 are 128 pixels, all opaque since the colours start at 1.
  EXPECT_NE(t.sErr.find("of 128 opaque pixels kept exactly\n  direction 0: "), std::string::npos) << t.sErr;
  // The same bytes as compress makes of the stored file, in 2 directions too,
  // and with the writer's repeat tolerance.
  for (const char *psz : {R"(, "lossy": true, "directions": 2)", R"(, "lossy": true, "directions": 2, "repeatTolerance": 40)"}) {
    SCOPED_TRACE(psz);
    Text("u.json", Format(s.c_str(), psz));
    t = Tool(Format("unit build %s -o %s", Path("u.json").c_str(), Path("root").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    // The stored file from the unit build is the input here, so the comparison covers the
    // compression step alone. The tolerance is passed only when the description sets it.
    t = Tool(Format("compress %s --lossy %s --palette %s -o %s", Path("root/DATA/GLOBAL/MISSILES/bolt.kc6").c_str(),
                    strstr(psz, "repeat") ? "--repeat-tolerance 40" : "", Path("p.pal").c_str(), Path("c.kcc").c_str()));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_EQ(ReadBytes(Path("root/DATA/GLOBAL/MISSILES/bolt.kcc")), ReadBytes(Path("c.kcc")));
  }
}

TEST_F(UnitBuildTest, DescriptionsStayInsideTheirFolder) {
  ASSERT_EQ(mkdir(Path("unit").c_str(), 0777), 0);
  Sheet("outside.png", 2, 2);
  Sheet("unit/sheet.png", 2, 2);
  // The link's name is an ordinary local one; only following it shows that it leads outside.
  ASSERT_EQ(symlink(Path("outside.png").c_str(), Path("unit/link.png").c_str()), 0);
  // Here the description names a local file, and it is that file's own image entry that leads
  // outside.
  Text("unit/out.json", R"({"frames": [{"frame": {"x": 0, "y": 0, "w": 8, "h": 8}}], "meta": {"image": "../outside.png"}})");
  WriteBytes(Path("unit/p.pal"), ReadBytes(Path("p.pal")));
  // sMore comes after the default codes. The case that passes "codes" again therefore has the key
  // twice, and its expected message shows that the later value is the one judged.
  auto fnMonster = [](const std::string &sAnimation, const std::string &sMore = "") {
    return R"({"type": "monster", "class": 1, "codes": ["SL", "", "", "", ""], "palette": "p.pal")" + sMore +
           R"(, "animations": [)" + sAnimation + "]}";
  };
  std::string sDeep(40, '[');
  const struct {
    std::string sDesc;
    const char *pszWhy;
  } atCases[] = {
      {fnMonster(R"({"mode": "WL", "sheet": "../outside.png", "grid": "2x2"})"), "leads out of the description's folder"},
      {fnMonster(R"({"mode": "WL", "sheet": ")" + Path("outside.png") + R"(", "grid": "2x2"})"), "is not a path relative"},
      {fnMonster(R"({"mode": "WL", "sheet": "link.png", "grid": "2x2"})"), "leads out of the description's folder"},
      {fnMonster(R"({"mode": "WL", "frameTables": ["out.json"]})"), "leads out of the description's folder"},
      {fnMonster(R"({"mode": "WL", "sheet": "sheet.png", "grid": "2x2"})", R"(, "forms": "all", "directions": 3)"),
       "not a power of two"},
      {fnMonster(R"({"mode": "W/", "sheet": "sheet.png", "grid": "2x2"})"), "is not one to three letters"},
      {fnMonster(R"({"sheet": "sheet.png", "grid": "2x2"})"), "no \"mode\""},
      {fnMonster(R"({"mode": "WL", "sheet": "sheet.png", "grid": "2x2", "direction": 4})"), "\"direction\" is not a field"},
      {fnMonster(R"({"mode": "WL", "sheet": "sheet.png", "grid": "2x2"}, {"mode": "WL", "sheet": "sheet.png", "grid": "2x2"})"),
       "are both DATA\\GLOBAL\\MONSTERS\\SL\\WL\\SLWL.KC6"},
      {fnMonster(R"({"mode": "WL", "sheet": "sheet.png", "grid": "2x2"})", R"(, "codes": ["../", "", "", "", ""])"),
       "code 0 \"../\" is not up to three letters"},
      {R"({"type": "item", "palette": "p.pal", "animations": [{"file": "../../ring", "sheet": "sheet.png", "grid": "2x2"}]})",
       "is not 1 to 31 letters"},
      {R"({"type": "item", "palette": "p.pal", "animations": [{"file": "ring", "modeNumber": 5, "sheet": "sheet.png", "grid": "2x2"}]})",
       "an item's \"modeNumber\" is 3 or 4"},
      {R"({"type": "npc", "palette": "p.pal", "animations": []})", "not player, monster, object, item, missile or overlay"},
      {R"({"type": "monster", "codes": ["SL", "", "", "", ""], "palette": {"make": "../p.pal"}, "animations": [{"mode": "WL", "sheet": "sheet.png", "grid": "2x2"}]})",
       "relative to the output root"},
      {"{\"type\": " + sDeep, "nests deeper than 16 levels"},
      {"type: monster", "not a JSON unit description"},
  };
  for (const auto &c : atCases) {
    SCOPED_TRACE(c.sDesc.substr(0, 200));
    Text("unit/u.json", c.sDesc);
    ToolRun t = Tool(Format("unit build %s -o %s", Path("unit/u.json").c_str(), Path("root").c_str()));
    EXPECT_EQ(t.nStatus, 1);
    EXPECT_NE(t.sErr.find(c.pszWhy), std::string::npos) << t.sErr;
    // A refusal must come before anything is written. All cases share this root, so a file left by
    // one would fail those after it too.
    EXPECT_TRUE(Files(Path("root")).empty());
  }
  // Counts: animations, and frames a direction.
  std::string s;
  // The modes "0" to "64" are all different and short enough, so the count, one above the limit,
  // is the only thing to refuse.
  for (int i = 0; i < 65; i++) s += Format(R"(%s{"mode": "%d", "sheet": "sheet.png", "grid": "2x2"})", i ? ", " : "", i);
  Text("unit/u.json", fnMonster(s));
  ToolRun t = Tool(Format("unit build %s -o %s", Path("unit/u.json").c_str(), Path("root").c_str()));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("more than 64 animations"), std::string::npos) << t.sErr;
  // A grid of 257 x 1 cuts this into cells of one pixel, one frame more than allowed.
  WriteIndexed("unit/long.png", 257, 1, std::vector<uint8_t>(257, 3));
  Text("unit/u.json", fnMonster(R"({"mode": "WL", "sheet": "long.png", "grid": "257x1"})"));
  t = Tool(Format("unit build %s -o %s", Path("unit/u.json").c_str(), Path("root").c_str()));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("257 frames a direction, more than the 256"), std::string::npos) << t.sErr;
  // Images are sized from their headers before any is decoded: five that
  // claim 8192 x 8192 pass the pixels a unit may have.
  std::vector<uint8_t> abHeader = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, abIhdr;
  PutBig32(abIhdr, 8192);
  PutBig32(abIhdr, 8192);
  // Bit depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
  // interlacing. No pixel data follows, so an attempt to decode the file would fail with some
  // other message.
  abIhdr.insert(abIhdr.end(), {8, 6, 0, 0, 0});
  std::vector<uint8_t> abChunk = Chunk("IHDR", abIhdr);
  abHeader.insert(abHeader.end(), abChunk.begin(), abChunk.end());
  WriteBytes(Path("unit/huge.png"), abHeader);
  // 8192 x 8192 is 67108864 pixels; four of them make exactly 268435456, so the fifth is the one
  // that passes the limit. Naming one file five times counts it five times.
  Text("unit/u.json", fnMonster(R"({"mode": "WL", "sheets": ["huge.png", "huge.png", "huge.png", "huge.png", "huge.png"], "grid": "32x32"})"));
  t = Tool(Format("unit build %s -o %s", Path("unit/u.json").c_str(), Path("root").c_str()));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("the unit's images pass 268435456 pixels in all"), std::string::npos) << t.sErr;
  // A link inside the output root does not take the files out of it.
  ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0777), 0);
  // This succeeds only if the root does not exist yet, which also shows that the refusals above
  // did not even create the folder.
  ASSERT_EQ(mkdir(Path("root").c_str(), 0777), 0);
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("root/DATA").c_str()), 0);
  // The description is valid by itself, so the link in the output root is the only reason left to
  // refuse.
  Text("unit/u.json", fnMonster(R"({"mode": "WL", "sheet": "sheet.png", "grid": "2x2"})"));
  t = Tool(Format("unit build %s -o %s", Path("unit/u.json").c_str(), Path("root").c_str()));
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("a link leads its folder out of the output root"), std::string::npos) << t.sErr;
  EXPECT_TRUE(Files(Path("elsewhere")).empty());
  // Usage errors.
  for (const char *psz : {"unit", "unit make x.json", "unit build", "unit build u.json -j 0"}) {
    SCOPED_TRACE(psz);
    // Status 2 marks a wrong command line, as against 1 for a description that is refused.
    EXPECT_EQ(Tool(psz).nStatus, 2);
  }
}

TEST_F(UnitBuildTest, TheViewerPlaysAUnit) {
  Sheet("sheet.png", 2, 2);
  Text("u.json", szMonster);
  // No --palette is given here, because the description names its own; the built file viewed below
  // needs the option.
  ToolRun t = Tool(Format("view %s --headless --paused -o %s", Path("u.json").c_str(), Path("shots").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // The same frame as the files it builds, viewed one by one under names of
  // the viewer's own, but for the text under the panel.
  ASSERT_EQ(Tool(Format("unit build %s -o %s", Path("u.json").c_str(), Path("root").c_str())).nStatus, 0);
  t = Tool(Format("view %s --palette %s --headless --paused -o %s",
                  Path("root/DATA/GLOBAL/MONSTERS/SL/WL/SLWLGRNHTHA.KCC").c_str(), Path("p.pal").c_str(),
                  Path("files").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  PngImage a = ReadPng("shots/frame-0000.png"), b = ReadPng("files/frame-0000.png");
  ASSERT_EQ(a.nWidth, b.nWidth);
  ASSERT_EQ(a.nHeight, b.nHeight);
  // The panel above its three lines of text (each line 10 or so rows) holds the sprite.
  int nRows = a.nHeight - 60;
  // A negative row count would turn into a huge size in the conversion below.
  ASSERT_GT(nRows, 0);
  // Bytes to compare: one a pixel in an indexed image, four in RGBA. Rows are stored from the top,
  // so the first nRows rows are simply the start of the buffer.
  size_t n = (size_t)nRows * (size_t)a.nWidth * (a.bIndexed ? 1 : 4);
  EXPECT_TRUE(std::equal(a.abPixels.begin(), a.abPixels.begin() + (long)n, b.abPixels.begin()));
}

}  // namespace
