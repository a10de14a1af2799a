// The decoder's passes for processors with AVX2 and BMI2: this source alone is
// built with -mavx2 -mbmi -mbmi2; the decoder takes them only at the processor
// levels that have them fast.
#include "codec/CodecDecode.h"

namespace {
namespace fast {
#define KCC_FAST 1
#include "codec/CodecPasses.inc"
#undef KCC_FAST
}  // namespace fast
}  // namespace

const CODECPASSES gtCodecPassesFast = {fast::sColorPass, fast::sPixelPass};
