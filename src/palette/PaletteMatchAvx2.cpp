// The closest-colour search's AVX2 kernels: this source alone is built with
// -mavx2.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "palette/PaletteMatchKernels.h"

#include "palette/PaletteMatchAvx2.inc"

const PALETTEKERNELS gtPaletteKernelsAvx2 = {sMatchAVX2, sBuildCellAVX2, sConvertAVX2};
