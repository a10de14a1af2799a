// kocmp: look at and make sprites, tiles and palettes with the library.
#include <cstdio>
#include <cstring>
#include <exception>

#include "Commands.h"
#include "Tool.h"

namespace {

// Runs the subcommand named by the first argument and turns its outcome into an exit status. main
// answers general help and version requests first, then searches one table that also supplies the
// command list of the usage text. The chosen function gets the arguments after its own name. What
// it throws is caught here and becomes one line on standard error, with one status for a usage
// error and another for the other failures.
struct SUBCOMMAND {
  const char *pszName;
  int (*pfnRun)(int argc, char **argv);
  const OptionTable *ptOptions;
  const char *pszSummary;
};

// The usage text lists the commands in this order, and a command is found only by its exact name.
const SUBCOMMAND sgatCommands[] = {
    {"info", CmdInfo, &gtInfoOptions, "what sprite, tile project and palette files hold"},  // describe files
    {"render", CmdRender, &gtRenderOptions, "draw a sprite or tile project as a PNG sheet"},  // files to PNG
    {"build", CmdBuild, &gtBuildOptions, "make a .kc6 sprite from PNG frames"},               // PNG to .kc6
    {"compress", CmdCompress, &gtCompressOptions, "turn a .kc6 sprite into a .kcc sprite"},    // .kc6 to .kcc
    {"decompress", CmdDecompress, &gtDecompressOptions, "turn a .kcc sprite into a .kc6 sprite"},  // .kcc to .kc6
    {"tiles", CmdTiles, &gtTilesOptions, "tiles build: make a tile project from PNG images"},  // PNG to tiles
    {"palette", CmdPalette, &gtPaletteOptions, "palette files of every kind, and palettes made from art"},  // palette record
    {"demo", CmdDemo, &gtDemoOptions, "make a sample data set and play a scene from it"},       // the main job
    {"unit", CmdUnit, &gtUnitOptions, "unit build: every game file of a unit from one description"},  // unit to files
    {"view", CmdView, &gtViewOptions, "play sprites and tile projects in a window, as a game draws them"},  // live viewer
};

void sUsage(FILE *pOut) {
  fprintf(pOut, "usage: kocmp COMMAND [ARGS...]   (kocmp COMMAND --help for its options)\n\ncommands:\n");
  // The longest name, "decompress", has 10 letters and fits the 11 columns; a name longer than 11
  // would push its summary out of line.
  for (const SUBCOMMAND &t : sgatCommands) fprintf(pOut, "  %-11s %s\n", t.pszName, t.pszSummary);
  fputs("\n"
        "Every command takes -q/--quiet (no status lines), --help and --version;\n"
        "\"--\" ends the options. Data goes to standard output, status and\n"
        "warnings to standard error; -o - writes the one output to standard output.\n"
        "Inputs are known by their first bytes, not their names. An output is\n"
        "written whole or not at all, and never over one of the inputs.\n"
        "Palettes (--palette) may be of any kind kocmp palette reads; a 768-byte\n"
        "raw palette is blue, green, red unless named .act or --rgb is given.\n"
        "\n"
        "exit status: 0 success, 1 failure, 2 usage error (a wrong command line)\n",
        pOut);
}

void sVersion() { printf("kocmp %s\n", KOCMP_TOOL_VERSION); }

// True when argv holds pszLong (or pszShort) before any "--".
bool sHasOption(int argc, char **argv, const char *pszLong, const char *pszShort) {
  // The raw arguments are scanned without the option table, so --help counts even where it stands
  // as the value of another option.
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--")) return false;
    if (!strcmp(argv[i], pszLong) || (pszShort && !strcmp(argv[i], pszShort))) return true;
  }
  return false;
}

}  // namespace

bool WantsHelp(int argc, char **argv) { return sHasOption(argc, argv, "--help", "-h"); }

int main(int argc, char **argv) {
  if (argc < 2) {
    // Missing arguments are an error, so the text goes to standard error; when help is asked for,
    // it goes to standard output with status 0.
    sUsage(stderr);
    return EXIT_USAGE;
  }
  if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h") || !strcmp(argv[1], "help")) {
    sUsage(stdout);
    return 0;
  }
  if (!strcmp(argv[1], "--version")) {
    sVersion();
    return 0;
  }
  for (const SUBCOMMAND &t : sgatCommands) {
    if (strcmp(argv[1], t.pszName) != 0) continue;
    // Tested before the command runs, so help is printed even when the other arguments are wrong.
    // With no further arguments the count is 0 and the scan finds nothing.
    if (WantsHelp(argc - 2, argv + 2)) {
      fputs(HelpText(*t.ptOptions).c_str(), stdout);
      return 0;
    }
    if (sHasOption(argc - 2, argv + 2, "--version", nullptr)) {
      sVersion();
      return 0;
    }
    InstallOutputSink();
    try {
      int nStatus = t.pfnRun(argc - 2, argv + 2);
      // Buffered output may fail only when it is flushed. Checking here, still inside the try,
      // keeps a failed write from ending with the command's own success status.
      if (fflush(stdout) != 0) Fail("standard output: cannot write");
      return nStatus;
    } catch (const UsageError &e) {
      // Handlers are tried in order, so the usage error, which has its own status, stands before
      // the general ones.
      fprintf(stderr, "kocmp %s: %s\n", t.pszName, Printable(e.what()).c_str());
      return EXIT_USAGE;
    } catch (const ToolError &e) {
      fprintf(stderr, "kocmp %s: %s\n", t.pszName, Printable(e.what()).c_str());
    } catch (const std::exception &e) {
      // Catches what the standard library throws, such as std::bad_alloc.
      fprintf(stderr, "kocmp %s: %s\n", t.pszName, Printable(e.what()).c_str());
    }
    // Reached from the two handlers above that do not return by themselves.
    return EXIT_FAILED;
  }
  fprintf(stderr, "kocmp: unknown command '%s'\n", argv[1]);
  sUsage(stderr);
  return EXIT_USAGE;
}
