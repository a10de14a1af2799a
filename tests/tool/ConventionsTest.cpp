// The conventions every kocmp command keeps: exit statuses, data on standard
// output only, "-o -", "--", refused options, JSON error entries, kinds by
// content, outputs written whole and never over an input, no wait on a FIFO.
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>

#include "ToolFixture.h"

namespace {

using namespace toolfixture;

// Runs kocmp as a shell command on small files in the test's folder, then checks the exit status,
// both output streams and the files on disk. SetUp leaves a file of no known kind, an indexed
// picture and the sprite built from it; p.pal comes from the base fixture. Several tests are
// tables of argument strings that one loop runs against an expected status or message. Shell text
// passed as the second argument of Tool goes before the command, to change folder, limit the time
// or cap file sizes.
class ConventionsTest : public ToolTestBase {
 protected:
  void SetUp() override {
    ToolTestBase::SetUp();
    WriteBytes(Path("text"), {'h', 'i', '\n'});
    // A sprite of one 2 x 1 cel: indices 5 and 6.
    WriteIndexed("c.png", 2, 1, {5, 6});
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // sprite.
    ASSERT_EQ(Tool("build " + Path("c.png") + " -o " + Path("s.kc6")).nStatus, 0);
  }
  // The names in the test's folder (temporary files left behind show here).
  std::vector<std::string> Names() const {
    std::vector<std::string> as;
    DIR *pDir = opendir(sDir.c_str());
    // If the folder could not be opened, pDir is null, the loop ends at once and the list stays
    // empty.
    while (dirent *p = pDir ? readdir(pDir) : nullptr)
      if (strcmp(p->d_name, ".") && strcmp(p->d_name, "..")) as.push_back(p->d_name);
    if (pDir) closedir(pDir);
    // readdir gives names in no fixed order; sorting lets two listings be compared with ==.
    std::sort(as.begin(), as.end());
    return as;
  }
};

TEST_F(ConventionsTest, ExitStatusIsZeroOneOrTwoForUsage) {
  struct Case {
    std::string sArgs;
    int nStatus;
    const char *pszErr;  // in standard error
  } atCases[] = {
      {"", 2, "usage: kocmp COMMAND"},
      {"nosuch", 2, "unknown command 'nosuch'"},
      {"info", 2, "no file given"},
      {"info --bogus " + Path("p.pal"), 2, "unknown option --bogus"},
      {"info -z " + Path("p.pal"), 2, "unknown option -z"},
      {"info --json=yes " + Path("p.pal"), 2, "option --json takes no value"},
      {"render " + Path("s.kc6") + " --palette " + Path("p.pal"), 2, "-o OUT.png is needed"},
      {"render " + Path("s.kc6") + " --palette " + Path("p.pal") + " -o " + Path("x.png") + " --frame abc", 2,
       "--frame: 'abc' is not a number"},
      {"render " + Path("s.kc6") + " --palette " + Path("p.pal") + " -o " + Path("x.png") + " --columns 0", 2,
       "--columns: 0 is outside 1 to 1024"},
      {"render " + Path("s.kc6") + " --palette", 2, "option --palette needs a value"},
      {"build " + Path("c.png") + " --rgb -o " + Path("x.kc6"), 2, "--rgb is for a raw --palette"},
      {"compress " + Path("s.kc6") + " --rgb -o " + Path("x.kcc"), 2, "--rgb is for a raw --palette"},
      {"palette " + Path("p.pal") + " -o - --preview -", 2, "standard output takes one output"},
      {"info " + Path("nothere"), 1, "nothere: cannot open: No such file or directory"},
      {"info " + Path("text"), 1, "text: not a sprite, tile project or palette file"},
      {"info " + Path("p.pal"), 0, ""},
  };
  for (const Case &c : atCases) {
    ToolRun t = Tool(c.sArgs);
    EXPECT_EQ(t.nStatus, c.nStatus) << c.sArgs << "\n" << t.sErr;
    // An empty pszErr is found at position 0 of any text, so the successful case passes whatever
    // standard error holds.
    EXPECT_NE(t.sErr.find(c.pszErr), std::string::npos) << c.sArgs << "\n" << t.sErr;
    // A failed run must leave standard output empty, so that a reader of a pipe does not take a
    // message for data. This holds here for status 1 as well as 2; info --json differs and has its
    // own test.
    if (c.nStatus) {
      EXPECT_EQ(t.sOut, "") << c.sArgs;
    }
  }
}

TEST_F(ConventionsTest, EveryCommandRefusesAnUnknownOptionAndShowsItsVersion) {
  for (const char *psz : {"info", "render", "build", "compress", "decompress", "tiles build", "palette", "demo"}) {
    // "tiles build" is a command of two words, so the option follows the second. Naming s.kc6 as
    // well means that a missing file cannot be what causes status 2.
    ToolRun t = Tool(std::string(psz) + " --no-such-option " + Path("s.kc6"));
    EXPECT_EQ(t.nStatus, 2) << psz << "\n" << t.sErr;
    EXPECT_NE(t.sErr.find("unknown option --no-such-option"), std::string::npos) << psz << "\n" << t.sErr;
    t = Tool(std::string(psz) + " --version");
    EXPECT_EQ(t.nStatus, 0) << psz;
    // rfind with position 0 can match at the very start only, which makes this a "starts with"
    // check; the other rfind checks in these tests work the same way.
    EXPECT_EQ(t.sOut.rfind("kocmp ", 0), 0u) << psz << t.sOut;
  }
  ToolRun t = Tool("--version");
  EXPECT_EQ(t.nStatus, 0);
  EXPECT_EQ(t.sOut.rfind("kocmp ", 0), 0u) << t.sOut;
  t = Tool("--help");
  EXPECT_NE(t.sOut.find("exit status: 0 success, 1 failure, 2 usage error"), std::string::npos) << t.sOut;
}

TEST_F(ConventionsTest, StatusGoesToStandardErrorAndQuietSilencesIt) {
  ToolRun t = Tool("palette " + Path("p.pal") + " -o " + Path("rec.dat"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(t.sOut, "");
  EXPECT_NE(t.sErr.find("record palette, 443175 bytes"), std::string::npos) << t.sErr;
  for (const char *pszQuiet : {"-q", "--quiet"}) {
    t = Tool("build " + Path("c.png") + " " + pszQuiet + " -o " + Path("q.kc6"));
    ASSERT_EQ(t.nStatus, 0) << t.sErr;
    EXPECT_EQ(t.sOut, "");
    EXPECT_EQ(t.sErr, "") << pszQuiet;
  }
  // Data is not status: info prints with -q too.
  t = Tool("info -q " + Path("s.kc6"));
  EXPECT_NE(t.sOut.find("cel 0: 2x1"), std::string::npos) << t.sOut;
}

TEST_F(ConventionsTest, DashOutputIsStandardOutput) {
  // The file written by name is the reference that the bytes on standard output are compared with
  // below.
  ASSERT_EQ(Tool("palette " + Path("p.pal") + " -o " + Path("rec.dat")).nStatus, 0);
  ToolRun t = Tool("palette " + Path("p.pal") + " -o -");
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(t.sOut.size(), 443175u);
  EXPECT_EQ(t.sOut, ReadText(Path("rec.dat")));
  t = Tool("build " + Path("c.png") + " -o -");
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // s.kc6 was built from the same picture in SetUp, so this also needs build to give the same
  // bytes on each run.
  EXPECT_EQ(t.sOut, ReadText(Path("s.kc6")));
  std::vector<std::string> asNames = Names();
  EXPECT_EQ(std::count(asNames.begin(), asNames.end(), "-"), 0);
}

TEST_F(ConventionsTest, DoubleDashEndsTheOptions) {
  // The folder in front of the name keeps cp from reading -x.pal as an option.
  ASSERT_EQ(system(("cp " + Path("p.pal") + " " + Path("-x.pal")).c_str()), 0);
  // The tool has to run inside the folder: only a bare -x.pal starts with a dash, while the full
  // path would be taken as a file either way.
  std::string sCd = "cd " + sDir + " && ";
  ToolRun t = Tool("info -x.pal", sCd);
  EXPECT_EQ(t.nStatus, 2) << t.sErr;
  t = Tool("info -- -x.pal", sCd);
  EXPECT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_EQ(t.sOut.rfind("-x.pal: palette", 0), 0u) << t.sOut;
  // --help after "--" is a file name, not a request for help.
  t = Tool("info -- --help", sCd);
  // Status 1 shows that the tool tried to open a file of that name; help would have ended with 0
  // and a usage error with 2.
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("--help: cannot open"), std::string::npos) << t.sErr;
}

TEST_F(ConventionsTest, InfoJsonGivesAnEntryWithTheErrorForAFileItCannotRead) {
  // Nothing ever writes to this FIFO, so a plain open for reading would hang; the time limit turns
  // that into a failed test.
  ASSERT_EQ(mkfifo(Path("f.kc6").c_str(), 0600), 0);
  ToolRun t = Tool("info --json " + Path("s.kc6") + " " + Path("nothere") + " " + Path("f.kc6"), "timeout 20 ");
  EXPECT_EQ(t.nStatus, 1) << t.sErr;
  // The sprite's entry is compared by its start only, since its remaining fields do not matter
  // here. The two error entries after it are compared in full, which also fixes their order as
  // that of the arguments.
  EXPECT_EQ(t.sOut.rfind("[{\"file\":\"" + Path("s.kc6") + "\",\"kind\":\"kc6\"", 0), 0u) << t.sOut;
  std::string sTail = ",{\"file\":\"" + Path("nothere") + "\",\"error\":\"" + Path("nothere") +
                      ": cannot open: No such file or directory\"},{\"file\":\"" + Path("f.kc6") + "\",\"error\":\"" +
                      Path("f.kc6") + ": cannot read: a FIFO, not a regular file\"}]\n";
  // Without this check a short output would make the subtraction below wrap round to a huge
  // position, and substr would throw.
  ASSERT_GE(t.sOut.size(), sTail.size());
  EXPECT_EQ(t.sOut.substr(t.sOut.size() - sTail.size()), sTail);
}

TEST_F(ConventionsTest, KindIsKnownByContentNotByName) {
  // The names are swapped on purpose: choosing the kind by extension would get both files wrong.
  ASSERT_EQ(system(("cp " + Path("s.kc6") + " " + Path("sprite.pal") + " && cp " + Path("p.pal") + " " +
                    Path("colours.kc6"))
                       .c_str()),
            0);
  ToolRun t = Tool("info " + Path("sprite.pal") + " " + Path("colours.kc6"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  EXPECT_NE(t.sOut.find(Path("sprite.pal") + ": cel file (version 6"), std::string::npos) << t.sOut;
  EXPECT_NE(t.sOut.find(Path("colours.kc6") + ": palette (raw"), std::string::npos) << t.sOut;
  // A sprite named like a palette is still drawn as a sprite.
  t = Tool("render " + Path("sprite.pal") + " --palette " + Path("colours.kc6") + " --indexed -o " + Path("r.png"));
  ASSERT_EQ(t.nStatus, 0) << t.sErr;
  // 5 and 6 are the indices SetUp put in c.png, so the picture went through build and render
  // unchanged.
  EXPECT_EQ(ReadPng("r.png").abPixels, std::vector<uint8_t>({5, 6}));
}

TEST_F(ConventionsTest, AnOutputIsNeverOneOfTheInputs) {
  // A hard link is a second name for the same inode, so comparing paths, even resolved ones, does
  // not reveal it.
  ASSERT_EQ(link(Path("p.pal").c_str(), Path("hard.pal").c_str()), 0);
  ASSERT_EQ(symlink(Path("s.kc6").c_str(), Path("link.kc6").c_str()), 0);
  // Outputs named as the kind the command writes, but the inputs' files.
  ASSERT_EQ(link(Path("s.kc6").c_str(), Path("hard.png").c_str()), 0);
  ASSERT_EQ(symlink(Path("s.kc6").c_str(), Path("link.kcc").c_str()), 0);
  // Both inputs are read before the runs, to show afterwards that the refusals came before a byte
  // was changed.
  std::vector<uint8_t> abPalette = ReadBytes(Path("p.pal")), abSprite = ReadBytes(Path("s.kc6"));
  std::string sPal = " --palette " + Path("p.pal");
  const std::string asArgs[] = {
      "palette " + Path("p.pal") + " -o " + Path("p.pal"),                  // same path
      "palette " + Path("p.pal") + " -o " + Path("hard.pal"),               // same inode
      "palette " + Path("p.pal") + " -o " + sDir + "/./p.pal",              // same file, other spelling
      "render " + Path("s.kc6") + sPal + " -o " + Path("hard.png"),         // a PNG over the sprite
      "render " + Path("link.kc6") + sPal + " -o " + Path("hard.png"),      // through a link
      "render " + Path("s.kc6") + sPal + " -o " + Path("p.pal"),            // over the palette
      "compress " + Path("s.kc6") + " -o " + Path("link.kcc"),
  };
  for (const std::string &s : asArgs) {
    ToolRun t = Tool(s);
    EXPECT_EQ(t.nStatus, 1) << s << "\n" << t.sErr;
    EXPECT_NE(t.sErr.find("is also an input: refusing to write over it"), std::string::npos) << s << "\n" << t.sErr;
  }
  EXPECT_EQ(ReadBytes(Path("p.pal")), abPalette);
  EXPECT_EQ(ReadBytes(Path("s.kc6")), abSprite);
  struct stat st;
  // lstat looks at the link itself where stat would follow it, so this shows that the link was not
  // replaced by a regular file.
  ASSERT_EQ(lstat(Path("link.kc6").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ConventionsTest, AFailedWriteLeavesTheOldFileAndNoPartialOne) {
  // A file-size limit makes every write past 10 blocks fail, as a full disk does.
  const std::string sLimit = "trap '' XFSZ; ulimit -f 10; ";
  // The shell prefix ignores SIGXFSZ, and an ignored signal stays ignored in the programs it
  // starts. A write past the limit therefore returns an error the tool can report, instead of
  // killing it. The palette output of 443175 bytes is far over 10 blocks.
  WriteBytes(Path("rec.dat"), {'o', 'l', 'd'});
  ASSERT_EQ(Tool("compress " + Path("s.kc6") + " -o " + Path("s.kcc")).nStatus, 0);
  // Taken once all the setup files exist, so that any later difference comes from the failing
  // runs.
  std::vector<std::string> asBefore = Names();
  struct Case {
    std::string sArgs, sOut;
  } atCases[] = {
      {"palette " + Path("p.pal") + " -o " + Path("rec.dat"), "rec.dat"},  // replacing a file
      {"palette " + Path("p.pal") + " -o " + Path("new.dat"), "new.dat"},  // a new one
  };
  for (const Case &c : atCases) {
    ToolRun t = Tool(c.sArgs, sLimit);
    EXPECT_EQ(t.nStatus, 1) << c.sArgs << "\n" << t.sErr;
    EXPECT_NE(t.sErr.find(c.sOut + ": cannot write"), std::string::npos) << t.sErr;
  }
  EXPECT_EQ(ReadBytes(Path("rec.dat")), std::vector<uint8_t>({'o', 'l', 'd'}));
  // Equal listings mean that neither new.dat nor a temporary file was left behind.
  EXPECT_EQ(Names(), asBefore);
  // Written whole when it fits; the old file's permissions are kept.
  ASSERT_EQ(chmod(Path("rec.dat").c_str(), 0640), 0);
  // With the common umask of 022 a new file would get 0644, so finding 0640 afterwards shows that
  // the mode was carried over from the old file.
  ASSERT_EQ(Tool("palette " + Path("p.pal") + " -o " + Path("rec.dat")).nStatus, 0);
  struct stat st;
  ASSERT_EQ(stat(Path("rec.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 443175);
  // The mask drops the file type bits that st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ConventionsTest, AFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(Path("f").c_str(), 0600), 0);
  std::string sFifo = Path("f");
  // The FIFO takes each place where a command reads a file: as main input, as palette, and inside
  // a tile argument after its last colon.
  const std::string asArgs[] = {
      "info " + sFifo,
      "render " + Path("s.kc6") + " --palette " + sFifo + " -o " + Path("x.png"),
      "render " + sFifo + " --palette " + Path("p.pal") + " -o " + Path("x.png"),
      "build " + sFifo + " -o " + Path("x.kc6"),
      "compress " + sFifo + " -o " + Path("x.kcc"),
      "palette " + sFifo + " -o " + Path("x.dat"),
      "tiles build --palette " + Path("p.pal") + " -o " + Path("x.kt") + " floor:1,0,0:" + sFifo,
  };
  for (const std::string &s : asArgs) {
    // Without the refusal these block on the FIFO until the timeout (124).
    ToolRun t = Tool(s, "timeout 20 ");
    // timeout passes on the tool's own status when it ends in time, so 1 here means a refusal and
    // not a wait.
    EXPECT_EQ(t.nStatus, 1) << s << "\n" << t.sErr;
    EXPECT_NE(t.sErr.find(sFifo + ": cannot read: a FIFO, not a regular file"), std::string::npos) << s << "\n"
                                                                                                   << t.sErr;
  }
  // A folder is refused by the same rule, with its own wording.
  ToolRun t = Tool("info " + sDir, "timeout 20 ");
  EXPECT_EQ(t.nStatus, 1);
  EXPECT_NE(t.sErr.find("a folder, not a regular file"), std::string::npos) << t.sErr;
}

}  // namespace
