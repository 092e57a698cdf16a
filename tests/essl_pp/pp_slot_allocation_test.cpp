// Embedded-constant placement in a PP word.
#include "pp_support.h"

#include "vorak3/vorak3_slot_allocation.h"

using namespace essl;

namespace pp_test {
namespace {

class PpConstantsTest : public PpTest {
protected:
    node *constant(std::initializer_list<float> vals)
    {
        node *c = _essl_new_constant_expression(&pool, static_cast<unsigned>(vals.size()));
        c->hdr.type = fvec(static_cast<unsigned>(vals.size()));
        unsigned i = 0;
        for (float v : vals) c->expr.u.value[i++] = desc->float_to_scalar(v);
        return c;
    }
};

TEST_F(PpConstantsTest, SharedEntriesAndSecondBlock)
{
    vk3_instruction_word *w = word();
    swizzle_pattern swz;
    int reg = -1;
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({1.0f, 2.0f, 1.0f}), &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT0, reg);
    EXPECT_EQ(2u, w->n_embedded_entries[0]);
    EXPECT_EQ((std::vector<int>{0, 1, 0, -1}),
              (std::vector<int>{swz.indices[0], swz.indices[1], swz.indices[2], swz.indices[3]}));

    // 2.0 is shared; -0.0 differs from 0.0 by its bits.
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({2.0f, 0.0f, -0.0f}), &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT0, reg);
    EXPECT_EQ(4u, w->n_embedded_entries[0]);
    EXPECT_EQ(1, swz.indices[0]);
    EXPECT_EQ(2, swz.indices[1]);
    EXPECT_EQ(3, swz.indices[2]);

    // A trial changes no committed count; block 0 is full, so block 1 takes the value.
    EXPECT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({5.0f}), nullptr, nullptr));
    EXPECT_EQ(0u, w->n_embedded_entries[1]);
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({5.0f}), &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT1, reg);
    EXPECT_EQ(1u, w->n_embedded_entries[1]);

    // A reserved (non-shareable) entry is never shared.
    node *other = _essl_new_dont_care_expression(&pool, fvec(1));
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, other, &swz, &reg));
    EXPECT_EQ(2u, w->n_embedded_entries[1]);
    ASSERT_TRUE(_essl_vorak3_fit_constants(w, desc, constant({0.0f}), &swz, &reg));
    EXPECT_EQ(VK3_REG_CONSTANT0, reg);  // the shareable 0.0 of block 0
    EXPECT_EQ(2, swz.indices[0]);

    EXPECT_FALSE(_essl_vorak3_fit_constants(w, desc, constant({7.0f, 8.0f, 9.0f}), &swz, &reg));
}

TEST_F(PpConstantsTest, CoalescingCandidates)
{
    EXPECT_TRUE(_essl_vorak3_is_coalescing_candidate(_essl_new_load_expression(&pool, ADDRESS_SPACE_UNIFORM, nullptr)));
    EXPECT_TRUE(_essl_vorak3_is_coalescing_candidate(
        _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_VK3_POS, nullptr, nullptr, nullptr)));
    EXPECT_FALSE(_essl_vorak3_is_coalescing_candidate(
        _essl_new_builtin_function_call_expression(&pool, EXPR_OP_FUN_SIN, nullptr, nullptr, nullptr)));
}

}  // namespace
}  // namespace pp_test
