// The fragment target descriptor and the PP type layout.
#include "pp_support.h"

#include "backend/backend_common.h"

using namespace essl;

namespace pp_test {
namespace {

// Pins down the fragment target descriptor: its constants, its cycle callbacks and the callbacks
// that lay types out in memory. Sizes, alignments, strides and offsets are counted in scalar
// slots, so a float is 1 and a full vector row is 4. The tests reach the callbacks through desc
// and steer them through opts or the hardware revision. The descriptor holds a pointer to those
// options, so an option changed after it was built still takes effect in the next layout query.
class PpTargetTest : public PpTest {};

TEST_F(PpTargetTest, DescriptorCarriesTheFragmentTargetValues)
{
    EXPECT_STREQ("vorak3", desc->name);
    EXPECT_EQ(TARGET_FRAGMENT_SHADER, desc->kind);
    EXPECT_EQ(CORE_VORA_K3, desc->core);
    EXPECT_EQ(opts, desc->options);
    EXPECT_EQ(1, desc->has_entry_point);
    EXPECT_EQ(1, desc->has_texturing_support);
    EXPECT_EQ(7, desc->csel_weight_limit);
    EXPECT_EQ(4, desc->blockelim_weight_limit);
    EXPECT_EQ(0u, desc->control_dep_options);
    EXPECT_EQ(2u, desc->expand_builtins_options);
    EXPECT_EQ(0, desc->no_store_load_forwarding_optimisation);
    EXPECT_EQ(1, desc->enable_proactive_shaders);
    EXPECT_EQ(0, desc->enable_vscpu_calc);
    EXPECT_EQ(SIZE_FP16, desc->get_size_for_type_and_precision);
    EXPECT_EQ(SERIALIZER_OPT_WRITE_STACK_USAGE, desc->serializer_opts);
    EXPECT_EQ(nullptr, desc->custom_cycle_count);
    // Passing null requires the callback to answer true without reading the variable.
    EXPECT_TRUE(desc->is_variable_in_indexable_memory(nullptr));
    EXPECT_EQ(0, desc->cycles_for_jump(JUMP_TAKEN));
    EXPECT_EQ(0, desc->cycles_for_jump(JUMP_NOT_TAKEN));

    // The revision changes last because the checks above, CORE_VORA_K3 among them, hold for the
    // revision the fixture starts with.
    set_hw_rev(0x10000);
    EXPECT_EQ(CORE_VORA_K5_PP, desc->core);
}

TEST_F(PpTargetTest, BlockCyclesCountItsWords)
{
    basic_block *b = _essl_new_basic_block(&pool);
    EXPECT_EQ(0, desc->cycles_for_block(b));
    vk3_instruction_word *first = _essl_new_vorak3_instruction_word(&pool, 9);
    vk3_instruction_word *last = _essl_new_vorak3_instruction_word(&pool, 7);
    b->earliest_instruction_word = first;
    // With only one end of the word list set, the block still counts as empty, so the callback has
    // to look at both ends before it subtracts cycles.
    EXPECT_EQ(0, desc->cycles_for_block(b));
    b->latest_instruction_word = last;
    // Both ends count: words of cycles 9 and 7 give 9 - 7 + 1 = 3. The two words are not linked
    // here, so the result has to come from their cycle numbers and not from a walk.
    EXPECT_EQ(3, desc->cycles_for_block(b));
}

TEST_F(PpTargetTest, TypeLayoutByAddressSpace)
{
    const type_specifier *vec3 = fvec(3);
    const type_specifier *fv = structure({{"f", fvec(1)}, {"v", vec3}});
    struct Row {
        const char *what;
        const type_specifier *t;
        address_space_kind space;
        // The size can end in the middle of a row while the multiplier is padded: the uniform
        // struct has f in slot 0 and v in slots 4 to 6, so its size is 7, and rounding up to the
        // alignment of 4 gives 8. The external sampler goes the other way, with size 3 and
        // multiplier 1.
        unsigned align, size, multiplier;
    } rows[] = {
        {"vec3 uniform", vec3, ADDRESS_SPACE_UNIFORM, 4, 3, 4},
        {"vec3 varying", vec3, ADDRESS_SPACE_FRAGMENT_VARYING, 4, 3, 4},
        {"vec3 register", vec3, ADDRESS_SPACE_REGISTER, 4, 3, 4},
        {"vec3 local", vec3, ADDRESS_SPACE_THREAD_LOCAL, 4, 4, 4},
        {"vec3 output", vec3, ADDRESS_SPACE_FRAGMENT_OUT, 4, 4, 4},
        {"mat3 uniform", mat(3), ADDRESS_SPACE_UNIFORM, 4, 12, 12},
        {"mat3 local", mat(3), ADDRESS_SPACE_THREAD_LOCAL, 4, 12, 12},
        {"mat2 uniform", mat(2), ADDRESS_SPACE_UNIFORM, 2, 4, 4},
        {"float[3]", array(fvec(1), 3), ADDRESS_SPACE_THREAD_LOCAL, 1, 3, 3},
        {"vec3[2] uniform", array(vec3, 2), ADDRESS_SPACE_UNIFORM, 4, 8, 8},
        {"vec3[2] local", array(vec3, 2), ADDRESS_SPACE_THREAD_LOCAL, 4, 8, 8},
        {"struct local", fv, ADDRESS_SPACE_THREAD_LOCAL, 4, 8, 8},
        {"struct uniform", fv, ADDRESS_SPACE_UNIFORM, 4, 7, 8},
        {"struct[2] uniform", array(fv, 2), ADDRESS_SPACE_UNIFORM, 4, 16, 16},
        {"sampler2D", basic(TYPE_SAMPLER_2D), ADDRESS_SPACE_UNIFORM, 1, 1, 1},
        {"samplerCube", basic(TYPE_SAMPLER_CUBE), ADDRESS_SPACE_UNIFORM, 1, 1, 1},
        {"samplerExternal", basic(TYPE_SAMPLER_EXTERNAL), ADDRESS_SPACE_UNIFORM, 1, 3, 1},
        {"vec2[2] varying array", array(array(fvec(2), 2), 2), ADDRESS_SPACE_FRAGMENT_VARYING, 2, 8, 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.align, desc->get_type_alignment(desc, r.t, r.space));
        EXPECT_EQ(r.size, desc->get_type_size(desc, r.t, r.space));
        EXPECT_EQ(r.multiplier, desc->get_address_multiplier(desc, r.t, r.space));
    }
    EXPECT_EQ(1u, desc->get_array_stride(desc, fvec(1), ADDRESS_SPACE_THREAD_LOCAL));
    // A vec3 fills 3 slots but is aligned to 4, so consecutive elements start 4 apart.
    EXPECT_EQ(4u, desc->get_array_stride(desc, vec3, ADDRESS_SPACE_UNIFORM));
    // An array element that is itself an array is row-aligned in varying space only.
    EXPECT_EQ(4u, desc->get_array_stride(desc, array(fvec(1), 2), ADDRESS_SPACE_FRAGMENT_VARYING));
    // The same float[2] keeps to its own 2 slots here, where varying space rounds it up to 4.
    EXPECT_EQ(2u, desc->get_array_stride(desc, array(fvec(1), 2), ADDRESS_SPACE_UNIFORM));
}

TEST_F(PpTargetTest, MemberOffsetsFollowAlignment)
{
    const type_specifier *s = structure({{"f", fvec(1)}, {"v", fvec(3)}, {"g", fvec(1)}});
    const single_declarator *f = s->members, *v = f->next, *g = v->next;
    EXPECT_EQ(0, desc->get_type_member_offset(desc, f, ADDRESS_SPACE_UNIFORM));
    EXPECT_EQ(4, desc->get_type_member_offset(desc, v, ADDRESS_SPACE_UNIFORM));
    // In uniform space v takes slots 4 to 6 and g packs in at 7. In thread-local space a vec3
    // fills all 4 slots, which pushes g to 8.
    EXPECT_EQ(7, desc->get_type_member_offset(desc, g, ADDRESS_SPACE_UNIFORM));
    EXPECT_EQ(8, desc->get_type_member_offset(desc, g, ADDRESS_SPACE_THREAD_LOCAL));
    // The copy has the content of g but is not itself in the member list of s, so a lookup by
    // address finds nothing and reports -1.
    single_declarator stranger = *g;
    stranger.parent_type = s;
    EXPECT_EQ(-1, desc->get_type_member_offset(desc, &stranger, ADDRESS_SPACE_UNIFORM));
}

TEST_F(PpTargetTest, StoreWorkaroundRowAlignsOutsideUniformAndVaryingSpace)
{
    opts->vorak3_store_workaround = 1;  // seen through the descriptor's pointer
    const type_specifier *f = fvec(1);
    EXPECT_EQ(4u, desc->get_type_alignment(desc, f, ADDRESS_SPACE_THREAD_LOCAL));
    // Each float is widened to a row of 4 slots: two take 2 * 4 = 8 and three take 12, while
    // uniform space still packs two into 2.
    EXPECT_EQ(8u, desc->get_type_size(desc, array(f, 2), ADDRESS_SPACE_THREAD_LOCAL));
    EXPECT_EQ(12u, desc->get_type_size(desc, array(f, 3), ADDRESS_SPACE_GLOBAL));
    EXPECT_EQ(2u, desc->get_type_size(desc, array(f, 2), ADDRESS_SPACE_UNIFORM));
    EXPECT_EQ(1u, desc->get_type_alignment(desc, f, ADDRESS_SPACE_FRAGMENT_VARYING));

    set_hw_rev(0x0001);  // revision 1 switches the workaround on
    EXPECT_EQ(4u, desc->get_array_stride(desc, f, ADDRESS_SPACE_THREAD_LOCAL));
}

// Each external sampler takes three slots, so its array must step by three:
// with stride 1 the elements would overlap.
TEST_F(PpTargetTest, ExternalSamplerArraysStepByThreeSlots)
{
    const type_specifier *ext = basic(TYPE_SAMPLER_EXTERNAL);
    EXPECT_EQ(3u, desc->get_array_stride(desc, ext, ADDRESS_SPACE_UNIFORM));
    EXPECT_EQ(6u, desc->get_type_size(desc, array(ext, 2), ADDRESS_SPACE_UNIFORM));
    EXPECT_EQ(1u, desc->get_array_stride(desc, basic(TYPE_SAMPLER_2D), ADDRESS_SPACE_UNIFORM));
}

TEST_F(PpTargetTest, ChooserBuildsThePpDescriptorForFragmentShaders)
{
    target_descriptor *d = _essl_new_target_descriptor(&pool, TARGET_FRAGMENT_SHADER, opts);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("vorak3", d->name);
    // Comparing the function pointer ties the layout callback to the PP implementation, which the
    // name alone would not show.
    EXPECT_EQ(_essl_vorak3_get_type_size, d->get_type_size);
}

}  // namespace
}  // namespace pp_test
