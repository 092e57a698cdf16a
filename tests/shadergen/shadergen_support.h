// Helpers for the generator tests: the failing allocator of the compiler test
// kit, and readers of generated fragment shaders.
#ifndef SHADERGEN_SUPPORT_H
#define SHADERGEN_SUPPORT_H

#include <vector>

#include "essl/essl_compiler.h"
#include "tests/support/essl/test_kit.h"

namespace shadergen_test {

using essl_test::failing_allocator;

// One part (RGB or alpha) of a fragment stage: combiner, up to three sources
// with their operands, and the scale (0: one).
u32 stage_word(unsigned comb, unsigned s0, unsigned o0, unsigned s1 = 0, unsigned o1 = 0, unsigned s2 = 0,
               unsigned o2 = 0, unsigned scale = 0);

// Word 0 of a fragment state: stage part enables, input colour source,
// result source and fog kind (0: none).
u32 globals(unsigned enables, unsigned input, unsigned result, unsigned fog = 0);

// A texture descriptor of a point-sampled ARGB 8888 texture `width` texels
// wide and one high, its texels at the 64-byte aligned address.
void point_sampled_argb_descriptor(u32 *td, unsigned width, u32 address);

// The program words: the payload of the "DBIN" block of a compiled shader
// container of size bytes (empty if it has none).
std::vector<u32> program_words(const u32 *c, u32 size);

}  // namespace shadergen_test

#endif
