// Hostile and damaged images given to the tool: refused on their header,
// with the input named, in bounded memory; a tile project drawn is the one
// that was checked.
#include <png.h>

#include <algorithm>
#include <climits>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

// Under 1 GiB of address space: a decode of 16384 x 16384 pixels (1 GiB as
// RGBA, 256 MiB as indices) cannot even be allocated.
const char gszLimit[] = "ulimit -v 1048576; ";
// The limit where it can be set: a sanitizer's shadow memory cannot run under one.
std::string sLimit() { return UnderSanitizer() ? "" : gszLimit; }

class HostileInputTest : public ToolTestBase {
 protected:
  // Signature, image header, one chunk of image data, end.
  std::vector<uint8_t> HeaderOnly(uint32_t w, uint32_t h, uint8_t bDepth, uint8_t bColourType) {
    std::vector<uint8_t> ab = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, abHeader;
    PutBig32(abHeader, w), PutBig32(abHeader, h);
    for (uint8_t b : {bDepth, bColourType, (uint8_t)0, (uint8_t)0, (uint8_t)0}) abHeader.push_back(b);
    for (auto &c : {Chunk("IHDR", abHeader), Chunk("IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0, 0, 0}),
                    Chunk("IEND", {})})
      ab.insert(ab.end(), c.begin(), c.end());
    return ab;
  }
  // A real 1-bit grey image of 16384 x 16384, all black: about 32 KB.
  void WriteOneBitBomb(const std::string &sName) {
    FILE *pFile = fopen(Path(sName).c_str(), "wb");
    ASSERT_TRUE(pFile);
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = png_create_info_struct(pPng);
    png_init_io(pPng, pFile);
    png_set_IHDR(pPng, pInfo, 16384, 16384, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(pPng, 9);
    png_write_info(pPng, pInfo);
    std::vector<uint8_t> abRow(16384 / 8, 0);
    for (int y = 0; y < 16384; y++) png_write_row(pPng, abRow.data());
    png_write_end(pPng, pInfo);
    png_destroy_write_struct(&pPng, &pInfo);
    fclose(pFile);
  }
};

void sExpectRefused(const ToolRun &t, const std::string &sName, const std::string &sWhy) {
  EXPECT_EQ(t.nStatus, 1) << t.sErr;
  EXPECT_NE(t.sErr.find(sName), std::string::npos) << t.sErr;
  EXPECT_NE(t.sErr.find(sWhy), std::string::npos) << t.sErr;
  EXPECT_EQ(t.sErr.find("Out of memory"), std::string::npos) << t.sErr;
  EXPECT_EQ(t.sErr.find("bad_alloc"), std::string::npos) << t.sErr;
  EXPECT_EQ(t.sErr.find("runtime error"), std::string::npos) << t.sErr;
}

TEST_F(HostileInputTest, ImagesTooLargeAreRefusedOnTheirHeaderInBoundedMemory) {
  if (UnderSanitizer()) GTEST_SKIP() << "no address-space limit under a sanitizer";
  std::vector<uint8_t> abSmall = HeaderOnly(16384, 16384, 8, 6);
  EXPECT_LT(abSmall.size(), 80u);
  WriteBytes(Path("claim.png"), abSmall);
  WriteOneBitBomb("bomb.png");
  ASSERT_LT(ReadBytes(Path("bomb.png")).size(), 64u * 1024);
  struct Case {
    const char *pszCommand;  // %s: the image
    const char *pszImage, *pszWhy;
  };
  const Case atCases[] = {
      {"build %s -o " "OUT.kc6", "claim.png", "16384x16384 pixels, more than a cel may have"},
      {"build %s -o " "OUT.kc6", "bomb.png", "16384x16384 pixels, more than a cel may have"},
      {"tiles build --palette PAL -o OUT.kt floor:1,2,3:%s", "claim.png", "16384x16384 pixels, more than a tile image"},
      {"tiles build --palette PAL -o OUT.kt wall:1,2,3:%s", "bomb.png", "16384x16384 pixels, more than a tile image"},
  };
  for (const Case &c : atCases) {
    std::string sCommand = Format(c.pszCommand, Path(c.pszImage).c_str());
    for (auto [sFrom, sTo] : {std::pair<std::string, std::string>{"OUT", Path("out")}, {"PAL", Path("p.pal")}}) {
      size_t n = sCommand.find(sFrom);
      if (n != std::string::npos) sCommand.replace(n, sFrom.size(), sTo);
    }
    SCOPED_TRACE(sCommand);
    sExpectRefused(Tool(sCommand, gszLimit), c.pszImage, c.pszWhy);
  }
}

TEST_F(HostileInputTest, FrameTablesNestedDeepOrHoldingMillionsOfValuesAreRefusedNamingTheTable) {
  const std::string sDeep(100000, '['), sClose(100000, ']');
  std::string sObjects;
  for (int i = 0; i < 50000; i++) sObjects += "{\"a\":";
  sObjects += "1" + std::string(50000, '}');
  std::string sWide = "{\"frames\":[";
  while (sWide.size() < (60u << 20)) sWide += "[],[],[],[],[],[],[],[],";
  sWide += "[]],\"meta\":{\"image\":\"s.png\"}}";
  struct Case {
    const char *pszName;
    std::string sTable;
    const char *pszWhy;
  } atCases[] = {
      {"deep.json", "{\"frames\":" + sDeep + sClose, "not a frame table: it nests deeper than 32 levels"},
      {"deep2.json", "{\"meta\":{\"image\":\"s.png\"},\"frames\":" + sDeep + sClose + "}",
       "not a frame table: it nests deeper than 32 levels"},
      {"objects.json", "{\"frames\":" + sObjects + "}", "not a frame table: it nests deeper than 32 levels"},
      {"wide.json", sWide, "not a frame table: it holds more than 2097152 values"},
  };
  for (const Case &c : atCases) {
    WriteBytes(Path(c.pszName), std::vector<uint8_t>(c.sTable.begin(), c.sTable.end()));
    for (const std::string &sCommand : {"build " + Path(c.pszName) + " -o " + Path("o.kc6"),
                                        "tiles build --palette " + Path("p.pal") + " -o " + Path("o.kt") +
                                            " floor:0,0,0:" + Path(c.pszName)}) {
      SCOPED_TRACE(sCommand);
      sExpectRefused(Tool(sCommand, sLimit()), Path(c.pszName) + ": " + c.pszWhy, "");
    }
  }
}

// A table of 64 frames, each one pixel of the sheet trimmed out of an
// untrimmed frame of w x h.
std::string sTrimmedFrames(int w, int h) {
  std::string s = "{\"frames\":{";
  for (int i = 0; i < 64; i++)
    s += Format("%s\"f%d\":{\"frame\":{\"x\":%d,\"y\":0,\"w\":1,\"h\":1},\"rotated\":false,\"trimmed\":true,"
                "\"spriteSourceSize\":{\"x\":0,\"y\":0,\"w\":1,\"h\":1},\"sourceSize\":{\"w\":%d,\"h\":%d}}",
                i ? "," : "", i, i % 8, w, h);
  return s + "},\"meta\":{\"image\":\"dots.png\",\"size\":{\"w\":8,\"h\":1}}}";
}

TEST_F(HostileInputTest, TileFramesOfAWrongSizeAreRefusedFromTheTableBeforeAnyImageIsMade) {
  WriteIndexed("dots.png", 8, 1, std::vector<uint8_t>(8, 3));
  struct Case {
    const char *pszTile;  // before the table's path
    int w, h;
    const char *pszOptions, *pszWhy;
  };
  const Case atCases[] = {
      {"floor:0,0,0:", 4096, 4096, "",
       "frame \"f0\": a floor image is 160 pixels wide with at least 79 rows, not 4096x4096"},
      {"floor:0,0,0:", 4096, 4096, "--fit pad", "frame \"f0\": 4096x4096 is wider than a floor of 160"},
      {"wall:1,0,0:", 4095, 4096, "", "frame \"f0\": a wall image's sides are multiples of 32, not 4095x4096"},
  };
  for (const Case &c : atCases) {
    std::string sTable = sTrimmedFrames(c.w, c.h);
    WriteBytes(Path("big.json"), std::vector<uint8_t>(sTable.begin(), sTable.end()));
    std::string sCommand = Format("tiles build --palette %s -o %s %s %s%s", Path("p.pal").c_str(), Path("o.kt").c_str(),
                                  c.pszOptions, c.pszTile, Path("big.json").c_str());
    SCOPED_TRACE(sCommand);
    sExpectRefused(Tool(sCommand, sLimit()), Path("big.json") + ": " + c.pszWhy, "");
  }
}

TEST_F(HostileInputTest, LargeWallFramesKeepOnlyTheirBlocksThatAreNotTransparent) {
  // 64 walls of 4096 x 4096 are 3 GiB as 24-bit images; each has one opaque
  // pixel, so one block of 32 x 32 that is not wholly transparent.
  WriteIndexed("dots.png", 8, 1, std::vector<uint8_t>(8, 3));
  std::string sTable = sTrimmedFrames(4096, 4096);
  WriteBytes(Path("big.json"), std::vector<uint8_t>(sTable.begin(), sTable.end()));
  ToolRun t = Tool(Format("tiles build --palette %s -o %s wall:1,0,0:%s", Path("p.pal").c_str(), Path("o.kt").c_str(),
                          Path("big.json").c_str()), sLimit());
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  t = Tool("info " + Path("o.kt"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sOut.find(": tile project (version 7, 8-bit), 64 tiles\n"), std::string::npos) << t.sOut;
  size_t nOneBlock = 0;
  for (size_t n = 0; (n = t.sOut.find(", 1 sub-tiles: 1 wall run-length\n", n)) != std::string::npos; n++) nOneBlock++;
  EXPECT_EQ(nOneBlock, 64u) << t.sOut;
}

// A table naming the whole of an 8192 x 8192 sheet as each of 64 frames.
std::string sSheetFrames(const char *pszSheet) {
  std::string s = "{\"frames\":[";
  for (int i = 0; i < 64; i++)
    s += Format("%s{\"filename\":\"f%d\",\"frame\":{\"x\":0,\"y\":0,\"w\":8192,\"h\":8192}}", i ? "," : "", i);
  return s + Format("],\"meta\":{\"image\":\"%s\"}}", pszSheet);
}

TEST_F(HostileInputTest, ManyFramesOfOneLargeSheetBuildInMemoryBoundedByTheResult) {
  WriteIndexed("clear.png", 8192, 8192, std::vector<uint8_t>((size_t)8192 * 8192, 0));
  WriteIndexed("checks.png", 8192, 8192, SheetOfCells(1, 1, 8192, 8192, [](int, int, int x, int y) { return (x + y) % 2 ? 0 : 5; }));
  for (const char *pszSheet : {"clear", "checks"}) {
    std::string s = sSheetFrames((pszSheet + std::string(".png")).c_str());
    WriteBytes(Path(pszSheet + std::string(".json")), std::vector<uint8_t>(s.begin(), s.end()));
  }
  // A stored file is 24 bytes, then a 4-byte slot and a 32 + control + 3
  // byte record a cel. A transparent 8192 x 8192 cel is 8192 line ends; trimmed,
  // a 1 x 1 transparent cel, one line end.
  struct Case {
    const char *pszTable, *pszOptions;
    uint64_t qwBytes;
  };
  const Case atCases[] = {
      {"clear.json", "", 24 + 64 * (4 + 32 + 8192 + 3)},
      {"clear.json", "--trim", 24 + 64 * (4 + 32 + 1 + 3)},
  };
  for (const Case &c : atCases) {
    std::string sCommand = Format("build %s %s -o %s", Path(c.pszTable).c_str(), c.pszOptions, Path("o.kc6").c_str());
    SCOPED_TRACE(sCommand);
    ToolRun t = Tool(sCommand, sLimit());
    EXPECT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_EQ(ReadBytes(Path("o.kc6")).size(), c.qwBytes);
  }
  // A checkered row of 8192 is 4096 literal runs of one, 4095 or 4096 skips
  // and the line end: 12288 or 12289 bytes, 100667392 a cel. The records of
  // frames 0 to 41 and the header are 24 + 42 x 100667431 = 4228032126 bytes;
  // frame 42 takes the file past 2^32 - 1.
  sExpectRefused(Tool(Format("build %s -o %s", Path("checks.json").c_str(), Path("o.kc6").c_str()), sLimit()),
                 Path("checks.json") + ": frame \"f42\": with this frame the cel file would hold more than the "
                 "4294967295 bytes a cel file may", "");
}

TEST_F(HostileInputTest, TruncatedAndDamagedPngsSaySo) {
  std::vector<uint8_t> ab(20 * 10, 5);
  WriteIndexed("good.png", 20, 10, ab);
  std::vector<uint8_t> abGood = ReadBytes(Path("good.png"));
  struct Case {
    const char *pszName;
    std::vector<uint8_t> ab;
    const char *pszWhy;
  };
  ASSERT_GT(abGood.size(), 40u);
  std::vector<uint8_t> abCrc = abGood;
  abCrc.end()[-20] ^= 0x55;  // inside the image data
  const Case atCases[] = {
      {"half.png", std::vector<uint8_t>(abGood.begin(), abGood.begin() + (ptrdiff_t)abGood.size() / 2), "truncated PNG"},
      {"header.png", std::vector<uint8_t>(abGood.begin(), abGood.begin() + 20), "truncated PNG"},
      {"signature.png", std::vector<uint8_t>(abGood.begin(), abGood.begin() + 5), "not a PNG file"},
      {"crc.png", abCrc, "damaged PNG"},
      {"zero.png", HeaderOnly(0, 7, 8, 3), "damaged PNG"},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(c.pszName);
    WriteBytes(Path(c.pszName), c.ab);
    sExpectRefused(Tool("build " + Path(c.pszName) + " -o " + Path("o.kc6")), c.pszName, c.pszWhy);
  }
}

TEST_F(HostileInputTest, OffsetsOutOfRangeAreRefused) {
  // The cel's bottom row is the top row's offset plus the height less one;
  // cel files are read back with offsets of -32768 to 32768.
  struct Case {
    int32_t nX, nY;
    int nHeight;
    bool bFits;
  };
  const Case atCases[] = {
      {0, INT32_MAX, 2, false},  // INT32_MAX + 1 in 32 bits would wrap
      {0, 32767, 2, true},       // bottom row 32768
      {0, 32768, 2, false},
      {-32768, -32768, 1, true},
      {-32769, 0, 1, false},
      {-INT32_MAX, 0, 1, false},
  };
  for (const Case &c : atCases) {
    SCOPED_TRACE(Format("%d,%d height %d", c.nX, c.nY, c.nHeight));
    WriteIndexed("far.png", 3, c.nHeight, std::vector<uint8_t>((size_t)(3 * c.nHeight), 9), true, c.nX, c.nY);
    ToolRun t = Tool("build " + Path("far.png") + " -o " + Path("far.kc6"));
    if (c.bFits) {
      EXPECT_EQ(t.nStatus, 0) << t.sErr;
    } else {
      sExpectRefused(t, "far.png", "is outside -32768 to 32768");
    }
  }
}

TEST_F(HostileInputTest, RenderDrawsTheTileProjectItChecked) {
  // "w\t.kt" is one file name here; under a data root the back-slash would
  // separate folders and name w/t.kt, a different project with more tiles.
  WriteIndexed("one.png", 32, 32, std::vector<uint8_t>(32 * 32, 77));
  WriteIndexed("two.png", 64, 32, std::vector<uint8_t>(64 * 32, 12));
  ASSERT_EQ(Tool(Format("tiles build --palette %s -o '%s' wall:1,0,0:%s", Path("p.pal").c_str(), Path("w\\t.kt").c_str(),
                        Path("one.png").c_str())).nStatus, 0);
  ASSERT_EQ(mkdir(Path("w").c_str(), 0777), 0);
  ASSERT_EQ(Tool(Format("tiles build --palette %s -o %s wall:1,0,0:%s wall:2,0,0:%s wall:3,0,0:%s", Path("p.pal").c_str(),
                        Path("w/t.kt").c_str(), Path("two.png").c_str(), Path("two.png").c_str(),
                        Path("two.png").c_str())).nStatus, 0);
  ToolRun t = Tool(Format("render '%s' --palette %s --indexed -o %s", Path("w\\t.kt").c_str(), Path("p.pal").c_str(),
                      Path("r.png").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  PngImage o = ReadPng("r.png");
  EXPECT_EQ(o.nWidth, 32);
  EXPECT_EQ(o.nHeight, 32);
  EXPECT_EQ(o.abPixels, std::vector<uint8_t>(32 * 32, 77));
  // info describes the same file.
  t = Tool(Format("info '%s'", Path("w\\t.kt").c_str()));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sOut.find("1 tiles"), std::string::npos) << t.sOut;
}

}  // namespace
