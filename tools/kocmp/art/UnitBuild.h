// kocmp unit build: every game file of a unit from its description.
//
// Stages, each over all animations (and their directions) at once on
// nJobs threads: read the inputs and decide what is already up to date; decode
// the art and decide its alpha; quantize (the library's conversion palette is
// one process-wide table, so the distinct colours are matched once, then
// mapped in parallel); cut, flip and trim each direction's frames; build,
// store and compress each animation. Files are written, and reported, in the
// description's order after all of that, so the output does not depend on
// the thread count.
//
// Incremental: a state file under the output root
// (.kocmp-state/NAME-HASH.json, one per description) records for each output
// a hash of everything it was made from (the tool's version, the settings,
// the palette's colours, every input's bytes) and a hash of the bytes
// written. An output whose record matches and whose file still holds those
// bytes is not made again.
#pragma once

#include <string>
#include <vector>

#include "UnitDesc.h"

struct UnitBuildOptions {
  std::string sRoot = ".";     // the data root the game reads
  unsigned nJobs = 1;
  bool bMirror = false;        // --mirror: every animation mirrored
  std::string sDepfile;        // --depfile: make/ninja dependency lines
  bool bForce = false;         // --force: ignore the state file
};

struct UnitBuilt {
  std::string sGamePath;  // as the sprite cache names it
  std::string sPath;      // where it was written
  bool bWritten = false;  // false: it was up to date
};

// Builds the units in order; the files of all of them.
std::vector<UnitBuilt> UnitBuildAll(const std::vector<std::string> &asDescs, const UnitBuildOptions &tOptions);
// A 128-bit content hash as 32 hex digits (FNV-1a and a multiply-rotate mix
// side by side): change detection, not security.
std::string UnitHash(const void *pData, size_t nBytes);
