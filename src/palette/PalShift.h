// Palette shifts, internal: the stored act number, which no table depends on.
#pragma once

#include <cstdint>

int32_t PalShiftGetAct();
