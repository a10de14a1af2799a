// kocmp demo (being written).
#include "Commands.h"
#include "Tool.h"

const char gszDemoHelp[] = "usage: kocmp demo -o DIR\n";

int CmdDemo(int, char **) { Fail("not yet"); }
