// The draw routines with AVX2's 32-byte moves: this source alone is built
// with -mavx2; the draw takes them only where the processor level has AVX2.
#include <immintrin.h>

#include <cstring>

#include "draw/FastCmpDrawKernels.h"

namespace {
namespace vec32 {
#define KODRAW_AVX2 1
#include "draw/FastCmpDrawLines.inc"
#undef KODRAW_AVX2
}  // namespace vec32
}  // namespace

const DRAWROUTINES gtDrawRoutines32 = {32, vec32::sgpfnDrawLines, vec32::sgpfnShadowLines,
                                       vec32::sgpfnShadowLinesIndexed};
