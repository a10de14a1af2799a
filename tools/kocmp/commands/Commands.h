// The subcommands of kocmp. Each takes the arguments after its name and
// returns the exit status; its option table is its help, printed for --help.
#pragma once

#include "Options.h"

int CmdInfo(int argc, char **argv);
int CmdRender(int argc, char **argv);
int CmdBuild(int argc, char **argv);
int CmdCompress(int argc, char **argv);
int CmdDecompress(int argc, char **argv);
int CmdTiles(int argc, char **argv);
int CmdPalette(int argc, char **argv);
int CmdDemo(int argc, char **argv);
int CmdView(int argc, char **argv);
int CmdUnit(int argc, char **argv);

extern const OptionTable gtInfoOptions;
extern const OptionTable gtRenderOptions;
extern const OptionTable gtBuildOptions;
extern const OptionTable gtCompressOptions;
extern const OptionTable gtDecompressOptions;
extern const OptionTable gtTilesOptions;
extern const OptionTable gtPaletteOptions;
extern const OptionTable gtDemoOptions;
extern const OptionTable gtViewOptions;
extern const OptionTable gtUnitOptions;

// True when argv holds -h or --help.
bool WantsHelp(int argc, char **argv);
