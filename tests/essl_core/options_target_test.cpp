/*
 * Checks the path from a hardware revision to a target descriptor: default options are allocated
 * from a pool, a revision switches workarounds on top of them, and a descriptor for one shader
 * kind is built over the result. The descriptor keeps the options pointer it is given, so the
 * tests apply the revision first. Expectations sit in tables of whole rows, which also catches a
 * switch that turns on where it should stay off. Tests on the PoolTest fixture use its pool, while
 * the scalar hook test sets up a tracker and a pool of its own.
 */
#include <cmath>
#include <cstring>

#include "common/compiler_options.h"
#include "common/essl_target.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::PoolTest;

namespace {

// The switches that a revision may turn on, in one row for table comparisons.
struct switches {
    // The order of these members is the column order of the revision table and of the list in
    // of(). A new member has to be added in the same place in both, and in operator==. The first
    // is a word count, the rest are flags.
    int words, add, exp2, k3store, cstore, report, error, addscale, pointcoord, fragcoord, deriv, rw1, rw2;
    bool operator==(const switches &o) const
    {
        // A member left out here would never fail a table row, so each one is compared.
        return words == o.words && add == o.add && exp2 == o.exp2 && k3store == o.k3store && cstore == o.cstore &&
               report == o.report && error == o.error && addscale == o.addscale && pointcoord == o.pointcoord &&
               fragcoord == o.fragcoord && deriv == o.deriv && rw1 == o.rw1 && rw2 == o.rw2;
    }
};

switches of(const compiler_options *o)
{
    // The values are matched to members by position alone. Two swapped flags would still compile,
    // as the members all have the same type.
    return {o->n_voragx_instruction_words, o->voragx_add_workaround, o->voragx_exp2_workaround,
            o->vorak3_store_workaround, o->voragx_constant_store_workaround, o->vorak3_unsafe_store_report,
            o->vorak3_unsafe_store_error, o->vorak3_add_with_scale_overflow_workaround,
            o->vorak3_pointcoord_scalebias, o->vorak3_fragcoord_scale, o->vorak3_derivative_scale,
            o->voragx_work_reg_readwrite_workaround, o->voragx_constant_reg_readwrite_workaround};
}

}  // namespace

TEST_F(PoolTest, OptionDefaults)
{
    compiler_options *o = _essl_new_compiler_options(&pool);
    ASSERT_NE(o, nullptr);
    // Zero is a revision that _essl_validate_hw_rev rejects, so fresh options carry no valid
    // revision until one is applied.
    EXPECT_EQ(o->hw_rev, 0u);
    EXPECT_EQ(o->n_voragx_instruction_words, 512);
    EXPECT_EQ(o->n_voragx_work_registers, 16);
    EXPECT_EQ(o->n_voragx_constant_registers, 304);
    EXPECT_EQ(o->max_voragx_regalloc_iterations, 20);
    EXPECT_EQ(o->n_vorak3_registers, 6);
    EXPECT_TRUE(o->optimise_inline_functions && o->optimise_conditional_select && o->optimise_global_variables &&
                o->optimise_loop_entry && o->optimise_store_load_forwarding);
    // The store error flag is the only one of these flags that starts switched on.
    EXPECT_EQ(of(o), (switches{512, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PoolTest, RevisionWorkarounds)
{
    // Revision 1 needs the most: 256 words instead of 512 and every flag but the last two.
    // Revision 2 drops the add workaround, 4 and 5 also drop the exp2 and store workarounds and
    // the report, and 6 drops the add-with-scale one. From 0x10000 on, the rows equal the
    // defaults.
    const struct {
        unsigned rev;
        switches expected;
    } cases[] = {
        {1, {256, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        {2, {512, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        {4, {512, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0}},
        {5, {512, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0}},
        {6, {512, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0}},
        {0x10000, {512, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {0x30001, {512, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // Each row needs fresh options. Since revisions do not clear flags, a reused object would
        // carry the add workaround of revision 1 into the row for revision 2.
        compiler_options *o = _essl_new_compiler_options(&pool);
        ASSERT_NE(o, nullptr);
        _essl_set_compiler_options_for_hw_rev(o, c.rev);
        EXPECT_EQ(o->hw_rev, c.rev);
        EXPECT_EQ(of(o), c.expected) << "revision " << std::hex << c.rev;
    }
    // Revisions only switch on: what the caller set before stays.
    compiler_options *o = _essl_new_compiler_options(&pool);
    // Both values are the opposite of the defaults, so a reset to defaults would show. It also
    // proves that the error flag in the 0x10000 row comes from the defaults and not from the
    // revision.
    o->vorak3_unsafe_store_error = 0;
    o->voragx_exp2_workaround = 1;
    _essl_set_compiler_options_for_hw_rev(o, 0x10000);
    EXPECT_EQ(o->vorak3_unsafe_store_error, 0);
    EXPECT_EQ(o->voragx_exp2_workaround, 1);
}

TEST(HwRev, Validity)
{
    // The pairs sit on the edges of the accepted range: 0 fails and 1 passes, 0x3ffff passes and
    // 0x40000 fails. Bits from 24 up do not count, so 0x1000001 is judged like 1 and 0x1040000
    // like 0x40000.
    const std::pair<unsigned, int> cases[] = {{0, 0},       {1, 1},       {0xffff, 1},   {0x10000, 1},
                                              {0x30000, 1}, {0x3ffff, 1}, {0x40000, 0},  {0xff0000, 0},
                                              {0x1000001, 1}, {0x1040000, 0}};
    for (const auto &c : cases) EXPECT_EQ(_essl_validate_hw_rev(c.first), c.second) << std::hex << c.first;
}

TEST_F(PoolTest, SettingOptionsByCode)
{
    compiler_options *o = _essl_new_compiler_options(&pool);
    // Values are stored as given: a flag keeps 7 instead of becoming 1, and a count may be
    // negative.
    EXPECT_TRUE(_essl_set_compiler_option_value(o, COMPILER_OPTION_VORAK3_ADD_WITH_SCALE_OVERFLOW_WORKAROUND, 7));
    EXPECT_EQ(o->vorak3_add_with_scale_overflow_workaround, 7);
    EXPECT_TRUE(_essl_set_compiler_option_value(o, COMPILER_OPTION_NUM_VORAGX_INSTRUCTIONS, -3));
    EXPECT_EQ(o->n_voragx_instruction_words, -3);
    // A copy of the whole object shows a stray write to any member, which a check of single
    // members could miss.
    compiler_options before = *o;
    EXPECT_FALSE(_essl_set_compiler_option_value(o, COMPILER_OPTION_UNKNOWN, 1));
    // 23 is the first code past the last option.
    EXPECT_FALSE(_essl_set_compiler_option_value(o, (compiler_option)23, 1));
    EXPECT_EQ(memcmp(&before, o, sizeof(before)), 0);
    // Every code from 1 to 22 reaches its own member.
    for (int code = 1; code <= 22; ++code) {
        compiler_options *fresh = _essl_new_compiler_options(&pool);
        ASSERT_TRUE(_essl_set_compiler_option_value(fresh, (compiler_option)code, 12345));
        static_assert(sizeof(compiler_options) == 23 * sizeof(int), "22 option members behind hw_rev");
        // The option members are read as a plain array, skipping the revision in front. This ties
        // the order of the codes to the order of the members: code 1 is the first int after
        // hw_rev, code 22 the last.
        int members[22];
        memcpy(members, reinterpret_cast<const char *>(fresh) + sizeof(unsigned), sizeof(members));
        // Comparing two truth values checks both directions: the addressed member has the marker
        // and the other 21 do not.
        for (int m = 0; m < 22; ++m) EXPECT_EQ(members[m] == 12345, m == code - 1) << "code " << code;
    }
}

TEST_F(PoolTest, DescriptorChoiceByKindAndFamily)
{
    const struct {
        unsigned rev;
        target_kind kind;
        // When this is false, core and name are only fillers and are not compared.
        bool made;
        vora_core core;
        const char *name;
    } cases[] = {
        {1, TARGET_VERTEX_SHADER, true, CORE_VORA_GX, "voragx"},
        {1, TARGET_FRAGMENT_SHADER, true, CORE_VORA_K3, "vorak3"},
        {0x10000, TARGET_VERTEX_SHADER, true, CORE_VORA_K5_GP, "voragx"},
        {0x10000, TARGET_FRAGMENT_SHADER, true, CORE_VORA_K5_PP, "vorak3"},
        {0x20000, TARGET_VERTEX_SHADER, false, CORE_VORA_GP, nullptr},
        {0x30000, TARGET_FRAGMENT_SHADER, false, CORE_VORA_GP, nullptr},
        {1, TARGET_UNKNOWN, false, CORE_VORA_GP, nullptr},
    };
    for (const auto &c : cases) {
        compiler_options *o = _essl_new_compiler_options(&pool);
        _essl_set_compiler_options_for_hw_rev(o, c.rev);
        // A valid revision is not enough to get a descriptor: 0x30000 passes
        // _essl_validate_hw_rev, yet the result here is null. The core depends on both inputs,
        // while the name follows the kind, so 1 and 0x10000 share "voragx" for vertex shaders.
        target_descriptor *d = _essl_new_target_descriptor(&pool, c.kind, o);
        ASSERT_EQ(d != nullptr, c.made) << std::hex << c.rev << " kind " << c.kind;
        if (d == nullptr) continue;
        EXPECT_EQ(d->core, c.core);
        EXPECT_STREQ(d->name, c.name);
        EXPECT_EQ(d->kind, c.kind);
        // The pointer itself is compared. The options must therefore live as long as the
        // descriptor, which holds here because both come from the same pool.
        EXPECT_EQ(d->options, o);
    }
}

TEST_F(PoolTest, DescriptorValues)
{
    compiler_options *o = _essl_new_compiler_options(&pool);
    _essl_set_compiler_options_for_hw_rev(o, 3);
    target_descriptor *v = _essl_new_target_descriptor(&pool, TARGET_VERTEX_SHADER, o);
    target_descriptor *f = _essl_new_target_descriptor(&pool, TARGET_FRAGMENT_SHADER, o);
    // The table below reads through both pointers while it is being built, so a null has to stop
    // the test here.
    ASSERT_TRUE(v && f);
    const struct {
        const char *what;
        // One integer type holds flags, limits, enum values and function pointers alike, hence the
        // casts in the rows.
        long vertex, fragment;
    } rows[] = {
        {"has_high_precision", v->has_high_precision, f->has_high_precision},
        {"fragment_side_has_high_precision", v->fragment_side_has_high_precision, f->fragment_side_has_high_precision},
        {"has_multi_precision", v->has_multi_precision, f->has_multi_precision},
        {"has_entry_point", v->has_entry_point, f->has_entry_point},
        {"has_texturing_support", v->has_texturing_support, f->has_texturing_support},
        {"csel_weight_limit", v->csel_weight_limit, f->csel_weight_limit},
        {"blockelim_weight_limit", v->blockelim_weight_limit, f->blockelim_weight_limit},
        {"branch_condition_subcycle", v->branch_condition_subcycle, f->branch_condition_subcycle},
        {"control_dep_options", (long)v->control_dep_options, (long)f->control_dep_options},
        {"expand_builtins_options", (long)v->expand_builtins_options, (long)f->expand_builtins_options},
        {"no_store_load_forwarding", v->no_store_load_forwarding_optimisation, f->no_store_load_forwarding_optimisation},
        {"no_elimination", v->no_elimination_of_statically_indexed_arrays,
         f->no_elimination_of_statically_indexed_arrays},
        {"enable_proactive_shaders", v->enable_proactive_shaders, f->enable_proactive_shaders},
        {"enable_vscpu_calc", v->enable_vscpu_calc, f->enable_vscpu_calc},
        {"size", (long)v->get_size_for_type_and_precision, (long)f->get_size_for_type_and_precision},
        {"serializer_opts", (long)v->serializer_opts, (long)f->serializer_opts},
        {"max_uniform_buffers", (long)v->max_uniform_buffers, (long)f->max_uniform_buffers},
    };
    // Pairs of vertex and fragment values, matched to rows by index. The sixth pair, {65, 7},
    // belongs to csel_weight_limit. A row added above needs its pair at the same place here, as
    // the loop runs over the length of rows.
    const long expected[][2] = {{1, 0}, {0, 0}, {0, 0}, {1, 1}, {0, 1}, {65, 7}, {10, 4}, {1, 0}, {6, 0},
                                {0, 2}, {1, 0}, {1, 0}, {1, 1}, {1, 0}, {(long)SIZE_FP32, (long)SIZE_FP16}, {2, 1}, {0, 0}};
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        EXPECT_EQ(rows[i].vertex, expected[i][0]) << rows[i].what;
        EXPECT_EQ(rows[i].fragment, expected[i][1]) << rows[i].what;
    }
    for (target_descriptor *d : {v, f}) {
        // These two stay null for both kinds, unlike the hooks checked next.
        EXPECT_EQ(d->pointer_sized_integer, nullptr);
        EXPECT_EQ(d->custom_cycle_count, nullptr);
        EXPECT_TRUE(d->constant_fold && d->constant_fold_sized && d->float_to_scalar && d->int_to_scalar &&
                    d->bool_to_scalar && d->scalar_to_float && d->scalar_to_int && d->scalar_to_bool &&
                    d->convert_scalar && d->driver && d->insert_entry_point && d->get_type_alignment &&
                    d->get_type_size && d->get_type_member_offset && d->get_array_stride &&
                    d->get_address_multiplier && d->cycles_for_block && d->cycles_for_jump &&
                    d->is_variable_in_indexable_memory && d->get_op_weight_scheduler && d->get_op_weight_realistic);
    }
    // Fragment shaders use one weight function for scheduling and for realistic estimates, while
    // vertex shaders have two different ones.
    EXPECT_EQ(f->get_op_weight_scheduler, f->get_op_weight_realistic);
    EXPECT_NE(v->get_op_weight_scheduler, v->get_op_weight_realistic);
    EXPECT_EQ(v->scalar_to_float, f->scalar_to_float);
}

TEST(ScalarHooks, Conversions)
{
    // The revision stays zero here, and a vertex descriptor is still expected from it.
    compiler_options opts = {};
    // The hooks are shared by both targets; the conversions are exercised through one set.
    type_specifier int_type = {};
    int_type.basic_type = TYPE_INT;
    type_specifier bool_type = {};
    bool_type.basic_type = TYPE_BOOL;
    mempool_tracker tr;
    // The order matters: the allocator is reset before the tracker takes its functions, and the
    // pool needs the finished tracker.
    essl_test::failing_allocator::reset();
    _essl_mempool_tracker_init(&tr, essl_test::failing_allocator::alloc, essl_test::failing_allocator::release);
    mempool p;
    ASSERT_TRUE(_essl_mempool_init(&p, 0, &tr));
    target_descriptor *d = _essl_new_target_descriptor(&p, TARGET_VERTEX_SHADER, &opts);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->scalar_to_float(d->float_to_scalar(2.5f)), 2.5f);
    EXPECT_EQ(d->scalar_to_float(d->int_to_scalar(-7)), -7.0f);
    // Any nonzero bool is normalised, so 42 reads back as 1.
    EXPECT_EQ(d->scalar_to_float(d->bool_to_scalar(42)), 1.0f);
    EXPECT_EQ(d->scalar_to_float(d->bool_to_scalar(0)), 0.0f);
    // Conversion cuts towards zero; rounding down would give -3.
    EXPECT_EQ(d->scalar_to_int(d->float_to_scalar(-2.75f)), -2);
    // NaN counts as true because it differs from zero, while negative zero equals zero and counts
    // as false.
    EXPECT_EQ(d->scalar_to_bool(d->float_to_scalar(NAN)), 1);
    EXPECT_EQ(d->scalar_to_bool(d->float_to_scalar(-0.0f)), 0);
    // The type decides what is lost: int drops the fraction of -3.9, bool reduces it to 1, and a
    // null type leaves it unchanged.
    EXPECT_EQ(d->scalar_to_float(d->convert_scalar(&int_type, d->float_to_scalar(-3.9f))), -3.0f);
    EXPECT_EQ(d->scalar_to_float(d->convert_scalar(&bool_type, d->float_to_scalar(-3.9f))), 1.0f);
    EXPECT_EQ(d->scalar_to_float(d->convert_scalar(nullptr, d->float_to_scalar(-3.9f))), -3.9f);
    // The descriptor was allocated from this pool, so it must not be used after this.
    _essl_mempool_destroy(&p);
}
