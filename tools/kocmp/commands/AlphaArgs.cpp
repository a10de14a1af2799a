// The transparency rule's options.
#include "AlphaArgs.h"

#include <cstdlib>

#include "Tool.h"

// Turns the transparency options of a command line into one AlphaOptions, so commands that list
// gaptAlphaOptions in their help tables and call AlphaOptionsFromArgs share the same option texts,
// ranges and defaults.
const Option OPT_ALPHA_THRESHOLD{"alpha-threshold", "N",
                                 "alpha below N is transparent, N and above opaque (1-255, default 128)"};
const Option OPT_OPAQUE_INDEX_0{"opaque-index-0", nullptr, "index 0 of an indexed PNG without tRNS is a colour"};
const Option OPT_KEY_COLOUR{"key-colour", "RRGGBB",
                            "pixels of this colour are transparent (an old magenta background, say)"};
const Option OPT_NO_BAKED_SHADOW{"no-baked-shadow", nullptr,
                                 "partly transparent pixels below --shadow-alpha and darker than a quarter of full "
                                 "brightness become transparent (for sprites drawn with a generated shadow)"};
const Option OPT_SHADOW_ALPHA{"shadow-alpha", "N", "with --no-baked-shadow: only alpha below N (default 192)"};

namespace {
const Option *const sgaptAlpha[] = {&OPT_ALPHA_THRESHOLD, &OPT_OPAQUE_INDEX_0, &OPT_KEY_COLOUR, &OPT_NO_BAKED_SHADOW,
                                    &OPT_SHADOW_ALPHA};
}  // namespace

// constinit: the commands' tables copy it while their own files are set up.
constinit const std::span<const Option *const> gaptAlphaOptions{sgaptAlpha};

// Options that were not given take the ALPHA_DEFAULT values, so the result is complete for any
// valid command line; a wrong one leaves through FailUsage.
AlphaOptions AlphaOptionsFromArgs(const Args &tArgs) {
  AlphaOptions t;
  t.nThreshold = (int)tArgs.GetInt(OPT_ALPHA_THRESHOLD, ALPHA_DEFAULT_THRESHOLD, 1, 255);
  t.bNoBakedShadow = tArgs.Has(OPT_NO_BAKED_SHADOW);
  t.nShadowAlpha = (int)tArgs.GetInt(OPT_SHADOW_ALPHA, ALPHA_DEFAULT_SHADOW_ALPHA, 1, 255);
  // GetInt returns a default for a missing option, so only Has can tell that --shadow-alpha was
  // typed without the option it modifies.
  if (tArgs.Has(OPT_SHADOW_ALPHA) && !t.bNoBakedShadow) FailUsage("--shadow-alpha is for --no-baked-shadow");
  t.bOpaqueIndex0 = tArgs.Has(OPT_OPAQUE_INDEX_0);
  if (tArgs.Has(OPT_KEY_COLOUR)) {
    std::string s = tArgs.Get(OPT_KEY_COLOUR);
    // The check has to precede strtoul, which by itself would accept a sign, leading blanks or 0x
    // and stop silently at the first bad character.
    if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      FailUsage("--key-colour: '%s' is not RRGGBB", s.c_str());
    unsigned long n = strtoul(s.c_str(), nullptr, 16);
    t.bKeyColour = true;
    // Red is the top byte: FF8000 gives 255, 128, 0.
    t.abKey[0] = (uint8_t)(n >> 16), t.abKey[1] = (uint8_t)(n >> 8), t.abKey[2] = (uint8_t)n;
  }
  return t;
}
