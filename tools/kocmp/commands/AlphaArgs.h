// The options of the transparency rule (SpriteAlpha.h), the same in every
// command that reads art: build, tiles build, palette make.
#pragma once

#include "Options.h"
#include "SpriteAlpha.h"

extern const Option OPT_ALPHA_THRESHOLD, OPT_OPAQUE_INDEX_0, OPT_KEY_COLOUR, OPT_NO_BAKED_SHADOW, OPT_SHADOW_ALPHA;
// All five, for the option tables.
extern const std::span<const Option *const> gaptAlphaOptions;

AlphaOptions AlphaOptionsFromArgs(const Args &tArgs);
