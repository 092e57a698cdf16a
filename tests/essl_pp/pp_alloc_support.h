// Fixture of the PP allocation tests: hand-built functions of scheduled words
// with the block fields liveness needs, and value nodes with scheduling records.
#ifndef ESSL_PP_ALLOC_SUPPORT_H
#define ESSL_PP_ALLOC_SUPPORT_H

#include "pp_support.h"

#include "backend/backend_common.h"
#include "backend/liveness.h"

namespace pp_test {

class PpAllocTest : public PpTest {
protected:
    // A function of one block per word list, cycles counted down to 1 at the
    // last word, blocks falling through in order.
    essl::symbol *graph(const std::vector<std::vector<essl::vk3_instruction_word *>> &blocks);
    // A value of n float components with a scheduling record.
    essl::node *value(unsigned n);
    // Operand k of i reads node v through the swizzle (-1 unread).
    static void read(essl::vk3_instruction *i, int k, essl::node *v, std::initializer_list<int> swz);
    // i writes node v in the components of mask.
    static void write(essl::vk3_instruction *i, essl::node *v, unsigned mask);
    static essl::live_range *range_of(essl::liveness_context *ctx, essl::node *v);
};

}  // namespace pp_test

#endif
