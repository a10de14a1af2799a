// kocmp unit build: a whole unit in one command.
#include <cstring>
#include <thread>

#include "Commands.h"
#include "Tool.h"
#include "UnitBuild.h"

namespace {

// Checks the command line of the unit build command, fills a UnitBuildOptions from it and hands
// that with all the description paths to UnitBuildAll, which does the work. Nothing is built until
// the whole command line has been accepted.
constexpr Option OPT_O{"o", "DATA_ROOT", "the data root (default: the current folder)"};
constexpr Option OPT_JOBS{"jobs", "N", "threads (default: the machine's cores); the files are the same whatever N", 'j'};
constexpr Option OPT_MIRROR{"mirror", nullptr,
                            "mirror every animation: the art holds directions 0 to N/2 (down, down-right, right, "
                            "up-right, up for 8) and direction N-k is direction k flipped left to right about the "
                            "origin (3 drawn make 4, 5 make 8, 9 make 16)"};
constexpr Option OPT_DEPFILE{"depfile", "FILE",
                             "write make/ninja dependency lines: each unit's outputs, then the files they were made "
                             "from"};
constexpr Option OPT_FORCE{"force", nullptr, "make every output again, whatever the state says"};

const HelpRow sgatRows[] = {
    "usage: kocmp unit build UNIT.json... [-o DATA_ROOT] [options]\n"
    "\n"
    "Makes every game file of each unit its description names (the layout is\n"
    "docs/unit.schema.json): the unit's type (player, monster, object, item,\n"
    "missile, overlay), its name codes or file names, and for each animation its\n"
    "mode code and art (a sheet cut by a grid, frame tables that are pages of one\n"
    "atlas, taken in frame-name order, or a list of images), directions, the\n"
    "order the art is drawn in, mirroring, origin, alpha threshold and shadow\n"
    "rule; one palette for the unit, a file or made from all its art.\n"
    "\n"
    "Each animation is written where the sprite cache looks for it below\n"
    "DATA_ROOT, e.g. DATA/GLOBAL/MONSTERS/C0/MODE/C0MODEC2C3C4.KCC, in the\n"
    "forms it reads: the compressed file where the cache reads one, and the\n"
    "stored .kc6 file (always for items and the classes the cache never reads\n"
    "compressed; with \"forms\": \"all\", the default, for every unit, as the cache\n"
    "reads when compressed data is off). One line a file gives its size.\n"
    "\n"
    "Paths in a description are relative to its folder and may not leave it (no\n"
    "absolute paths, no \"..\", no links leading out); a palette made is written\n"
    "below DATA_ROOT.\n"
    "\n"
    "An output whose inputs and settings did not change is not written again:\n"
    "DATA_ROOT/.kocmp-state/ holds a state file per description with the hashes\n"
    "of what each output was made from and of its bytes.\n"
    "\n",
    OPT_O,
    OPT_JOBS,
    OPT_MIRROR,
    OPT_DEPFILE,
    OPT_FORCE,
    OPT_RGB,
    "\n"
    "Direction orders (\"directionOrder\") are lists of groups of the art, one\n"
    "per drawn direction; \"mG\" is group G flipped left to right.\n",
};

}  // namespace

const OptionTable gtUnitOptions{sgatRows, 20};

int CmdUnit(int argc, char **argv) {
  // argc is tested first so that argv[0] is not read when no subcommand was given.
  if (argc < 1 || strcmp(argv[0], "build") != 0) FailUsage("the one unit command is: unit build UNIT.json... (see --help)");
  // Parsing starts after the word build, so it does not end up among the description paths.
  Args tArgs = ParseArgs(argc - 1, argv + 1, gtUnitOptions);
  if (tArgs.asPositional.empty()) FailUsage("no unit description given (see --help)");
  UnitBuildOptions tOptions;
  // Trailing slashes are dropped below so that paths can be joined to the root with one slash:
  // out// becomes out. A lone / keeps its only character and remains the file system root.
  tOptions.sRoot = tArgs.Get(OPT_O, ".");
  // A dash is refused because the output is a tree of files, which needs a folder.
  if (tOptions.sRoot == "-") FailUsage("-o takes the data root, a folder");
  while (tOptions.sRoot.size() > 1 && tOptions.sRoot.back() == '/') tOptions.sRoot.pop_back();
  // hardware_concurrency may return 0 when the count is unknown; raising it to 1 keeps the default
  // inside the range accepted for --jobs.
  unsigned nCores = std::max(1u, std::thread::hardware_concurrency());
  tOptions.nJobs = (unsigned)tArgs.GetInt(OPT_JOBS, (long)nCores, 1, 1024);
  // Set once here, so it applies to all descriptions on the command line, as do the force setting
  // and the job count.
  tOptions.bMirror = tArgs.Has(OPT_MIRROR);
  tOptions.bForce = tArgs.Has(OPT_FORCE);
  tOptions.sDepfile = tArgs.Get(OPT_DEPFILE);
  // All descriptions go in one call, so they share one thread setting and one dependency file.
  // Status 0 is returned only if this call comes back normally.
  UnitBuildAll(tArgs.asPositional, tOptions);
  return 0;
}
