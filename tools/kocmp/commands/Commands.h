// The subcommands of kocmp. Each takes the arguments after its name and
// returns the exit status; its help text is printed for --help.
#pragma once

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

extern const char gszInfoHelp[];
extern const char gszRenderHelp[];
extern const char gszBuildHelp[];
extern const char gszCompressHelp[];
extern const char gszDecompressHelp[];
extern const char gszTilesHelp[];
extern const char gszPaletteHelp[];
extern const char gszDemoHelp[];
extern const char gszViewHelp[];
extern const char gszUnitHelp[];

// True when argv holds -h or --help.
bool WantsHelp(int argc, char **argv);
