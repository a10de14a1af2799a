// kocmp view run as a program: headless frames checked against hand-placed
// cels, and a real window on an X server started here (Xvfb on a free
// display), driven with key presses and compared with the headless frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PngFile.h"
#include "../tool/ToolFixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using toolfixture::Format;
using toolfixture::ReadText;
using toolfixture::WriteBytes;
using Result = toolfixture::ToolRun;

// Runs a shell command line, its output into files of sDir.
Result sShell(const std::string &sDir, const std::string &sCommand) {
  std::string sCmd = sCommand + " >" + sDir + "/stdout 2>" + sDir + "/stderr";
  int n = system(sCmd.c_str());
  return Result{WIFEXITED(n) ? WEXITSTATUS(n) : 1000 + WTERMSIG(n), ReadText(sDir + "/stdout"), ReadText(sDir + "/stderr")};
}

bool sOnPath(const char *pszProgram) {
  return system(Format("command -v %s >/dev/null 2>&1", pszProgram).c_str()) == 0;
}

// Pixels as red, green, blue (alpha dropped), rows top first.
struct Rgb {
  int nWidth = 0, nHeight = 0;
  std::vector<uint8_t> ab;
  const uint8_t *At(int x, int y) const { return &ab[3 * ((size_t)y * (size_t)nWidth + (size_t)x)]; }
  bool operator==(const Rgb &o) const { return nWidth == o.nWidth && nHeight == o.nHeight && ab == o.ab; }
};

Rgb sReadPng(const std::string &sPath) {
  PngImage t;
  std::string sError = PngRead(sPath, &t);
  EXPECT_EQ(sError, "") << sPath;
  Rgb o;
  if (!sError.empty() || t.bIndexed) return o;
  o.nWidth = t.nWidth, o.nHeight = t.nHeight;
  for (size_t i = 0; i < (size_t)t.nWidth * (size_t)t.nHeight; i++)
    o.ab.insert(o.ab.end(), &t.abPixels[4 * i], &t.abPixels[4 * i + 3]);
  return o;
}

// An X window dump: a header of 32-bit big-endian fields (its size first),
// the window's name, colour entries of 12 bytes, then the pixels.
Rgb sReadXwd(const std::string &sPath) {
  std::string s = ReadText(sPath);
  Rgb o;
  auto u32 = [&](size_t n) -> uint32_t {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()) + 4 * n;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  };
  if (s.size() < 100) return o;
  uint32_t dwHeader = u32(0), dwFormat = u32(2), w = u32(4), h = u32(5), dwByteOrder = u32(7), dwBpp = u32(11),
           dwLine = u32(12), dwRed = u32(14), dwGreen = u32(15), dwBlue = u32(16), dwColors = u32(19);
  EXPECT_EQ(dwFormat, 2u) << "ZPixmap";
  EXPECT_EQ(dwBpp, 32u);
  size_t nData = (size_t)dwHeader + 12 * (size_t)dwColors;
  if (dwFormat != 2 || dwBpp != 32 || s.size() < nData + (size_t)dwLine * h) return o;
  auto sShift = [](uint32_t m) {
    int n = 0;
    while (m && !(m & 1)) m >>= 1, n++;
    return n;
  };
  o.nWidth = (int)w, o.nHeight = (int)h;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()) + nData + (size_t)y * dwLine + 4 * x;
      uint32_t v = dwByteOrder ? ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3])
                               : ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
      o.ab.push_back((uint8_t)((v & dwRed) >> sShift(dwRed)));
      o.ab.push_back((uint8_t)((v & dwGreen) >> sShift(dwGreen)));
      o.ab.push_back((uint8_t)((v & dwBlue) >> sShift(dwBlue)));
    }
  return o;
}

size_t sDiffering(const Rgb &a, const Rgb &b) {
  if (a.nWidth != b.nWidth || a.nHeight != b.nHeight) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.ab.size(); i += 3) n += memcmp(&a.ab[i], &b.ab[i], 3) != 0;
  return n;
}

// ---- the fixture: a sample data set, a palette and a hand-made sprite -----------------

class ViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ssDir = TestMakeTempDir("kocmp-view-test-");
    ASSERT_NE(ssDir, "");
    Result t = sShell(ssDir, std::string(KOCMP_TOOL_PATH) + " demo --frames 1 -o " + ssDir + "/demo");
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
  }
  static void TearDownTestSuite() {
    if (!ssDir.empty()) fs::remove_all(ssDir);
  }
  void SetUp() override {
    sDir = ssDir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(sDir + "/tmp");
  }

  std::string Path(const std::string &s) const { return sDir + "/" + s; }
  static std::string Demo(const std::string &s) { return ssDir + "/demo/data/DATA/GLOBAL/" + s; }

  // The viewer with its temporary data root under our own folder.
  Result View(const std::string &sArgs) const {
    return sShell(sDir, "TMPDIR=" + Path("tmp") + " " + KOCMP_TOOL_PATH + " view " + sArgs);
  }
  bool DataRootsLeft() const { return !fs::is_empty(Path("tmp")); }

  // Palette: entry i is (i, 255 - i, 7i mod 256), all different; stored blue, green, red.
  void WritePalette() const {
    std::vector<uint8_t> ab(768);
    for (int i = 0; i < 256; i++) ab[3 * i] = (uint8_t)(7 * i), ab[3 * i + 1] = (uint8_t)(255 - i), ab[3 * i + 2] = (uint8_t)i;
    WriteBytes(Path("p.pal"), ab);
  }
  static void ExpectEntry(const uint8_t *pb, int i, const std::string &sWhere) {
    EXPECT_EQ(pb[0], i) << sWhere;
    EXPECT_EQ(pb[1], 255 - i) << sWhere;
    EXPECT_EQ(pb[2], (uint8_t)(7 * i)) << sWhere;
  }

  // One direction, two frames of 4 x 4 cels of colour 200 then 100, each
  // image's top-left pixel 2 left of and 3 above the origin.
  void WriteSprite() const {
    int nFrame = 0;
    for (uint8_t b : {200, 100}) {
      PngImage t;
      t.nWidth = 4, t.nHeight = 4, t.bIndexed = true, t.abPixels.assign(16, b);
      for (int i = 0; i < 256; i++) t.abPalette.insert(t.abPalette.end(), {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(7 * i), 255});
      t.bHasOffset = true, t.nOffsetX = -2, t.nOffsetY = -3;
      ASSERT_EQ(PngWrite(Path(Format("f%d.png", nFrame++)), t), "");
    }
    Result r = sShell(sDir, std::string(KOCMP_TOOL_PATH) + " build " + Path("f0.png") + " " + Path("f1.png") + " -o " + Path("s.kc6"));
    ASSERT_EQ(r.nStatus, 0) << r.sErr;
  }

  static std::string ssDir;
  std::string sDir;
};
std::string ViewTest::ssDir;

// Layout of a panel whose cels fit inside the floor tile box (160 x 80 around
// the origin): 160 + 2 x 8 margin is below the panel's least width of 30 text
// cells of 6, so the panel is 180 wide with the box centred, and the origin at
// x = 10 + 80 = 90, y = 8 + 40 = 48; the panel area is 80 + 2 x 8 = 96 rows,
// then 4 + 3 text lines of 9 + a status line of 9 + 2: 138 rows in all.
constexpr int ORIGIN_X = 90, ORIGIN_Y = 48, VIEW_W = 180, VIEW_H = 138, PANEL_ROWS = 96;

TEST_F(ViewTest, HeadlessFramesPlaceEachCelAtTheOriginAndPlayTheFramesInTurn) {
  WritePalette();
  WriteSprite();
  Result r = View(Path("s.kc6") + " --palette " + Path("p.pal") + " --headless --frames 3 --no-shadow -o " + Path("out/a/b"));
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  EXPECT_FALSE(DataRootsLeft());
  for (int k = 0; k < 3; k++) {
    Rgb o = sReadPng(Path(Format("out/a/b/frame-%04d.png", k)));
    ASSERT_EQ(o.nWidth, VIEW_W);
    ASSERT_EQ(o.nHeight, VIEW_H);
    // The cel: columns 90 - 2 to 90 + 1, its bottom row on the origin's row.
    int nColor = k % 2 ? 100 : 200;
    const uint8_t *pbBack = o.At(0, 0);
    for (int y = 0; y < PANEL_ROWS; y++)
      for (int x = 0; x < VIEW_W; x++) {
        bool bCel = x >= ORIGIN_X - 2 && x <= ORIGIN_X + 1 && y >= ORIGIN_Y - 3 && y <= ORIGIN_Y;
        std::string sWhere = Format("frame %d at %d,%d", k, x, y);
        if (bCel)
          ExpectEntry(o.At(x, y), nColor, sWhere);
        else
          ASSERT_EQ(0, memcmp(o.At(x, y), pbBack, 3)) << sWhere;
      }
  }
  EXPECT_EQ(sReadPng(Path("out/a/b/frame-0000.png")), sReadPng(Path("out/a/b/frame-0002.png")));
}

TEST_F(ViewTest, HeadlessOptionsSetTheStateTheKeysChange) {
  WritePalette();
  WriteSprite();
  struct Case {
    const char *pszArgs;
    bool bShadowPixel;  // the shadow's second line reaches one column left of the cel: (87, 47)
    int nColor;
  } atCases[] = {
      {"", true, 200},
      {"--no-shadow", false, 200},
      {"--frame 1", true, 100},
      {"--frame 3", true, 100},  // frames wrap at the frame count
      {"--paused --frames 2", true, 200},
  };
  for (const Case &c : atCases) {
    fs::remove_all(Path("out"));
    Result r = View(Path("s.kc6") + " --palette " + Path("p.pal") + " --headless -o " + Path("out") + " " + c.pszArgs);
    ASSERT_EQ(r.nStatus, 0) << c.pszArgs << ": " << r.sErr;
    for (const auto &e : fs::directory_iterator(Path("out"))) {
      Rgb o = sReadPng(e.path());
      ASSERT_EQ(o.nWidth, VIEW_W) << c.pszArgs;
      bool bShadow = memcmp(o.At(ORIGIN_X - 3, ORIGIN_Y - 1), o.At(0, 0), 3) != 0;
      EXPECT_EQ(bShadow, c.bShadowPixel) << c.pszArgs;
      ExpectEntry(o.At(ORIGIN_X, ORIGIN_Y), c.nColor, c.pszArgs);
    }
  }
  // --paused: every frame the same.
  EXPECT_EQ(sReadPng(Path("out/frame-0000.png")), sReadPng(Path("out/frame-0001.png")));
}

TEST_F(ViewTest, StoredAndCompressedFormsOfOneSpriteLookTheSameSideBySide) {
  // The demo's slime is drawn within 4 colours a block, so its .kcc decodes to
  // the same cels: the two panels show the same pixels above their text.
  for (int d : {0, 3, 6}) {
    fs::remove_all(Path("out"));
    Result r = View(Demo("MONSTERS/SL/WL/SLWLGRNHTHA.KC6") + " " + Demo("MONSTERS/SL/WL/SLWLGRNHTHA.KCC") +
                 Format(" --headless --frames 8 --grid -o %s --direction %d", Path("out").c_str(), d));
    ASSERT_EQ(r.nStatus, 0) << r.sErr;
    for (int k = 0; k < 8; k++) {
      Rgb o = sReadPng(Path(Format("out/frame-%04d.png", k)));
      ASSERT_EQ(o.nWidth % 2, 0);
      int w = o.nWidth / 2;
      size_t nSame = 0, nSprite = 0;
      for (int y = 0; y < o.nHeight - 42; y++)
        for (int x = 0; x < w; x++) {
          nSame += memcmp(o.At(x, y), o.At(x + w, y), 3) == 0;
          nSprite += memcmp(o.At(x, y), o.At(0, 0), 3) != 0;
        }
      EXPECT_EQ(nSame, (size_t)w * (size_t)(o.nHeight - 42)) << "direction " << d << " frame " << k;
      EXPECT_GT(nSprite, 0u);
    }
  }
  EXPECT_FALSE(DataRootsLeft());
}

TEST_F(ViewTest, RefusesWhatItCannotShow) {
  WriteBytes(Path("junk.kc6"), std::vector<uint8_t>(40, 7));
  // Status 1 for a file it cannot show, 2 for a wrong command line.
  struct Case {
    std::string sArgs, sText;
    int nStatus;
  } atCases[] = {
      {Path("junk.kc6") + " --headless -o " + Path("out"), "junk.kc6", 1},
      {Path("missing.kc6") + " --headless -o " + Path("out"), "missing.kc6", 1},
      {Demo("TILES/DEMO.KT") + " --headless", "-o DIR", 2},
      {Demo("TILES/DEMO.KT") + " --headless -o -", "folder", 2},
      {Demo("TILES/DEMO.KT") + " --frames 3", "--frames", 2},
      {Demo("TILES/DEMO.KT") + " --headless -o " + Path("out") + " --table nothing", "nothing", 2},
      {Demo("TILES/DEMO.KT") + " --headless -o " + Path("out") + " --bogus", "--bogus", 2},
      {"--headless -o " + Path("out"), "file", 2},
  };
  for (const Case &c : atCases) {
    Result r = View(c.sArgs);
    EXPECT_EQ(r.nStatus, c.nStatus) << c.sArgs << ": " << r.sErr;
    EXPECT_NE(r.sErr.find(c.sText), std::string::npos) << r.sErr;
    EXPECT_EQ(std::count(r.sErr.begin(), r.sErr.end(), '\n'), 1) << r.sErr;
  }
  EXPECT_FALSE(DataRootsLeft());
}

TEST_F(ViewTest, WithoutAVideoDeviceSaysSoInOneLine) {
  Result r = sShell(sDir, "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 TMPDIR=" + Path("tmp") + " " +
                           KOCMP_TOOL_PATH + " view --paused " + Demo("TILES/DEMO.KT"));
  EXPECT_EQ(r.nStatus, 1) << r.sErr;
  EXPECT_NE(r.sErr.find("no video device"), std::string::npos) << r.sErr;
  EXPECT_EQ(std::count(r.sErr.begin(), r.sErr.end(), '\n'), 1) << r.sErr;
  EXPECT_FALSE(DataRootsLeft());
}

// ---- a real window --------------------------------------------------------------------

struct XServer {
  pid_t nPid = -1;
  std::string sDisplay;
  ~XServer() {
    if (nPid > 0) kill(nPid, SIGTERM), waitpid(nPid, nullptr, 0);
  }
};

// Xvfb picks a free display itself and writes its number to the given fd.
void sStartX(const std::string &sDir, XServer *ptServer) {
  std::string sFile = sDir + "/display";
  pid_t n = fork();
  if (n == 0) {
    int fd = open(sFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int nErr = open((sDir + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || nErr < 0) _exit(127);
    dup2(fd, 3), dup2(nErr, 1), dup2(nErr, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(n, 0);
  ptServer->nPid = n;
  for (auto t0 = Clock::now(); Clock::now() - t0 < std::chrono::seconds(20);) {
    std::string s = ReadText(sFile);
    if (!s.empty() && s.back() == '\n') {
      s.pop_back();
      ptServer->sDisplay = ":" + s;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FAIL() << "Xvfb did not start: " << ReadText(sDir + "/xvfb.log");
}

struct Viewer {
  pid_t nPid = -1;
  ~Viewer() {
    if (nPid > 0) kill(nPid, SIGKILL), waitpid(nPid, nullptr, 0);
  }
};

// The shot is written under its name only once whole; this waits for a file
// that reads as a PNG all the same, so a shot seen early shows as a timeout.
bool sWaitForPng(const std::string &sPath, int nSeconds) {
  for (auto t0 = Clock::now(); Clock::now() - t0 < std::chrono::seconds(nSeconds);) {
    PngImage t;
    if (fs::exists(sPath) && PngRead(sPath, &t).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(ViewTest, WindowOnAnXServerShowsTheHeadlessFramesAndFollowsTheKeys) {
  for (const char *p : {"Xvfb", "xdotool", "xwd"})
    if (!sOnPath(p))
      GTEST_SKIP() << p << " is not installed (tools/setup.sh installs xvfb, xdotool and x11-apps): no X server to test on";
  XServer tServer;
  sStartX(sDir, &tServer);
  if (HasFatalFailure()) return;
  std::string sX = "DISPLAY=" + tServer.sDisplay + " ";
  std::string sFiles = Demo("MONSTERS/SL/WL/SLWLGRNHTHA.KC6") + " " + Demo("CHARS/HR/WL/HRWLLITHTHA.KCC") + " " +
                       Demo("TILES/DEMO.KT");

  // The headless frames of the states the keys will reach.
  struct State {
    const char *pszKeys;   // sent to the window, then p
    const char *pszArgs;   // the same state from the command line
  } atStates[] = {
      {"", ""},
      {"Right Right period period comma", "--direction 2 --frame 1"},
      {"Left s g t t minus minus", "--direction 1 --frame 1 --no-shadow --grid --table shade15 --fps 8"},
      {"Right Right Right Right Right Right Right period t plus", "--direction 8 --frame 2 --no-shadow --grid --table shade7 --fps 10"},
  };
  std::vector<Rgb> atExpected;
  for (size_t i = 0; i < std::size(atStates); i++) {
    std::string sOut = Path(Format("headless%zu", i));
    Result r = View(sFiles + " --paused --headless -o " + sOut + " " + atStates[i].pszArgs);
    ASSERT_EQ(r.nStatus, 0) << r.sErr;
    atExpected.push_back(sReadPng(sOut + "/frame-0000.png"));
  }
  EXPECT_NE(atExpected[0], atExpected[1]);
  EXPECT_NE(atExpected[1], atExpected[2]);

  Viewer tViewer;
  tViewer.nPid = fork();
  if (tViewer.nPid == 0) {
    // In a sanitizer build, the libraries that SDL's X11 driver loads (D-Bus,
    // and X libraries unloaded again at exit) leave blocks behind that no
    // code of ours holds: leak reports are off for this run only. The same
    // binary's own leaks show in the headless runs above.
    std::string s = "exec env " + sX + "LSAN_OPTIONS=detect_leaks=0 TMPDIR=" + Path("tmp") + " " + KOCMP_TOOL_PATH + " view -q --paused -o " +
                    Path("shots") + " " + sFiles + " >" + Path("view.out") + " 2>" + Path("view.err");
    execl("/bin/sh", "sh", "-c", s.c_str(), (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(tViewer.nPid, 0);
  Result r = sShell(sDir, sX + "timeout 30 xdotool search --sync --onlyvisible --name '^kocmp view - '");
  ASSERT_EQ(r.nStatus, 0) << r.sErr << ReadText(Path("view.err"));
  std::string sWindow = r.sOut.substr(0, r.sOut.find('\n'));
  r = sShell(sDir, sX + "xdotool getwindowname " + sWindow);
  EXPECT_EQ(r.sOut, "kocmp view - SLWLGRNHTHA.KC6\n");

  // What the X server shows: the first state, once the first frame is in.
  auto sScreen = [&]() {
    Result x = sShell(sDir, sX + "xwd -silent -id " + sWindow + " -out " + Path("window.xwd"));
    EXPECT_EQ(x.nStatus, 0) << x.sErr;
    return sReadXwd(Path("window.xwd"));
  };
  Rgb tScreen;
  for (auto t0 = Clock::now(); Clock::now() - t0 < std::chrono::seconds(20);) {
    tScreen = sScreen();
    if (tScreen == atExpected[0]) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(sDiffering(tScreen, atExpected[0]), 0u) << "window " << tScreen.nWidth << "x" << tScreen.nHeight;

  r = sShell(sDir, sX + "xdotool windowfocus --sync " + sWindow);
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  for (size_t i = 0; i < std::size(atStates); i++) {
    std::string sKeys = std::string(atStates[i].pszKeys) + " p";
    r = sShell(sDir, sX + "xdotool key --delay 30 " + sKeys);
    ASSERT_EQ(r.nStatus, 0) << r.sErr;
    std::string sShot = Path(Format("shots/shot-%04zu.png", i));
    ASSERT_TRUE(sWaitForPng(sShot, 20)) << sKeys << ": " << ReadText(Path("view.err"));
    Rgb tShot = sReadPng(sShot);
    EXPECT_EQ(sDiffering(tShot, atExpected[i]), 0u) << "p after " << sKeys;
    // The window itself: paused, it keeps showing the state the keys made.
    EXPECT_EQ(sDiffering(sScreen(), atExpected[i]), 0u) << "X screen after " << sKeys;
  }

  // Space plays: the window then runs through the frames of the last state,
  // each one as the headless run draws it unpaused.
  Result h = View(sFiles + " --headless --frames 8 --frame 0 -o " + Path("playing") + " " + atStates[3].pszArgs);
  ASSERT_EQ(h.nStatus, 0) << h.sErr;
  std::vector<Rgb> atPlaying;
  for (int k = 0; k < 8; k++) atPlaying.push_back(sReadPng(Path(Format("playing/frame-%04d.png", k))));
  r = sShell(sDir, sX + "xdotool key space");
  ASSERT_EQ(r.nStatus, 0) << r.sErr;
  std::vector<bool> abSeen(8, false);
  int nSeen = 0, nOther = 0;
  for (auto t0 = Clock::now(); nSeen < 3 && Clock::now() - t0 < std::chrono::seconds(20);) {
    Rgb tNow = sScreen();
    auto it = std::find(atPlaying.begin(), atPlaying.end(), tNow);
    if (it == atPlaying.end()) {
      nOther += tNow != atExpected[3];  // the paused frame may still show just after the key
      continue;
    }
    size_t k = (size_t)(it - atPlaying.begin());
    if (!abSeen[k]) abSeen[k] = true, nSeen++;
  }
  EXPECT_GE(nSeen, 3) << "frames seen while playing";
  EXPECT_EQ(nOther, 0) << "screens that are no frame of the sprite";

  r = sShell(sDir, sX + "xdotool key q");
  int nStatus = -1;
  for (auto t0 = Clock::now(); Clock::now() - t0 < std::chrono::seconds(20);) {
    if (waitpid(tViewer.nPid, &nStatus, WNOHANG) == tViewer.nPid) {
      tViewer.nPid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(tViewer.nPid, -1) << "q did not end the viewer";
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << ReadText(Path("view.err"));
  EXPECT_EQ(ReadText(Path("view.err")), "");
  EXPECT_FALSE(DataRootsLeft());
}

}  // namespace
