// kocmp: look at and make sprites, tiles and palettes with the library.
#include <cstdio>
#include <cstring>
#include <exception>

#include "Commands.h"
#include "Tool.h"

namespace {

// One row per command. main matches argv[1] exactly against pszName, then prints pszHelp or calls
// pfnRun, whose result becomes the exit status. pfnRun gets only what follows the command name, so
// its argv[0] is its first argument, not the program.
struct SUBCOMMAND {
  const char *pszName;
  int (*pfnRun)(int argc, char **argv);
  const char *pszHelp;
  const char *pszSummary;
};

// Row order is also the order of the usage list.
const SUBCOMMAND sgatCommands[] = {
    {"info", CmdInfo, gszInfoHelp, "what sprite, tile project and palette files hold"},  // describe files
    {"render", CmdRender, gszRenderHelp, "draw a sprite or tile project as a PNG sheet"},  // files to PNG
    {"build", CmdBuild, gszBuildHelp, "make a .kc6 sprite from PNG frames"},               // PNG to .kc6
    {"compress", CmdCompress, gszCompressHelp, "turn a .kc6 sprite into a .kcc sprite"},    // .kc6 to .kcc
    {"decompress", CmdDecompress, gszDecompressHelp, "turn a .kcc sprite into a .kc6 sprite"},  // .kcc to .kc6
    {"tiles", CmdTiles, gszTilesHelp, "tiles build: make a tile project from PNG images"},  // PNG to tiles
    {"palette", CmdPalette, gszPaletteHelp, "write a palette record and preview its tables"},  // palette record
    {"demo", CmdDemo, gszDemoHelp, "make a sample data set and play a scene from it"},       // the main job
    {"view", CmdView, gszViewHelp, "play sprites and tile projects in a window, as a game draws them"},  // live viewer
};

void sUsage(FILE *pOut) {
  fprintf(pOut, "usage: kocmp COMMAND [ARGS...]   (kocmp COMMAND --help for its options)\n\ncommands:\n");
  // Width 11 fits the longest name, "decompress" (10 characters), and keeps the summaries in one
  // column; a longer name would push its own summary out of line.
  for (const SUBCOMMAND &t : sgatCommands) fprintf(pOut, "  %-11s %s\n", t.pszName, t.pszSummary);
}

}  // namespace

bool WantsHelp(int argc, char **argv) {
  // Starts at 0 because main has already skipped the program and command names.
  for (int i = 0; i < argc; i++)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
  return false;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    sUsage(stderr);
    return 1;
  }
  // Help that was asked for goes to stdout with status 0; a missing command above is an error, on
  // stderr with status 1.
  if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h") || !strcmp(argv[1], "help")) {
    sUsage(stdout);
    return 0;
  }
  for (const SUBCOMMAND &t : sgatCommands) {
    if (strcmp(argv[1], t.pszName) != 0) continue;
    // Checked before the command runs, so a help flag at any position wins over the other
    // arguments.
    if (WantsHelp(argc - 2, argv + 2)) {
      fputs(t.pszHelp, stdout);
      return 0;
    }
    InstallOutputSink();
    try {
      return t.pfnRun(argc - 2, argv + 2);
    } catch (const ToolError &e) {
      fprintf(stderr, "kocmp %s: %s\n", t.pszName, e.what());
    } catch (const std::exception &e) {
      fprintf(stderr, "kocmp %s: %s\n", t.pszName, e.what());
    }
    // Reached only after a caught exception, as a normal run returns from inside the try.
    return 1;
  }
  fprintf(stderr, "kocmp: unknown command '%s'\n", argv[1]);
  sUsage(stderr);
  return 1;
}
