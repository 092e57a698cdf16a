/*
 * Checks the steps around code emission on hand-built functions: the program length limit and its
 * messages, the address after the last attribute read, the ranges of the options, and the error
 * for a container that cannot be written. Each test fills the translation unit, options and buffer
 * it shares with GpTest, calls a driver function and compares the result, the recorded addresses
 * or the log text. fun() adds a function to the unit but leaves the entry point for the test to
 * set.
 */
#include "gp_support.h"
#include "voragx/voragx_driver.h"

using namespace essl;

namespace gp_test {
namespace {

class DriverTest : public GpTest {
protected:
    // A function of the given words per block; its length is the entry block's top cycle.
    symbol *fun(const char *name, std::vector<int> words, bool pilot = false)
    {
        symbol *f = function(name, words);
        int total = 0;
        for (int w : words) total += w;
        f->control_flow_graph->entry_block->top_cycle = total;
        f->opt.pilot.is_proactive_func = pilot ? ESSL_TRUE : ESSL_FALSE;
        add_function(f);
        return f;
    }
};

TEST_F(DriverTest, LengthLimitAndMessages)
{
    // A null message marks a case that must pass; the others must fail and log the given text,
    // which depends on both the core and the limit.
    struct Case {
        int limit, words;
        vora_core core;
        const char *message;
    } cases[] = {
        {512, 512, CORE_VORA_GX, nullptr},
        {512, 513, CORE_VORA_GX,
         "Shader too long. This shader is 513 instruction words long, but\n            VoraGX only supports up to "
         "512 instruction words.\n"},
        {300, 301, CORE_VORA_K5_GP, "            Vora-K5 GP only supports up to 300 instruction words.\n"},
        {256, 257, CORE_VORA_K5_GP,
         "Shader too long. This shader is 257 instruction words long, but\n            VoraGX hardware revision r0p1 "
         "only supports up to 256 instruction\n            words. Note that hardware revisions r0p2 and newer "
         "support up to\n            512 instruction words.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
        // Emptied for each case, or the functions of the earlier cases would count towards this
        // one's length.
        tu.functions = nullptr;
        opts->n_voragx_instruction_words = c.limit;
        desc->core = c.core;
        // The helper and the two-word main together make c.words, for example 511 + 2 = 513, so
        // the limit applies to the sum and not to one function.
        fun("helper", {c.words - 2});
        // The pilot's 100 words stay out of that sum: the 512-word case passes with the pilot
        // present, and the pilot gets an end address of its own.
        symbol *pilot = fun("pilot", {100}, true);
        tu.entry_point = fun("main", {2});
        memerr ok = _essl_voragx_check_length_and_addresses(&err, desc, &tu, opts);
        EXPECT_EQ(c.message == nullptr ? MEM_OK : MEM_ERROR, ok);
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, log().find("F0003")) << log();
            EXPECT_NE(std::string::npos, log().find(c.message)) << log();
        } else {
            EXPECT_EQ(c.words, tu.program_address.one_past_program_end_address);
            EXPECT_EQ(100, pilot->opt.pilot.one_past_program_end_address);
        }
    }
}

// The walk goes back from the exit block's last word to the last word reading an attribute.
TEST_F(DriverTest, LastInputReadAddress)
{
    fun("helper", {4});
    symbol *main_fn = fun("main", {3, 5});
    tu.entry_point = main_fn;
    ASSERT_TRUE(_essl_voragx_check_length_and_addresses(&err, desc, &tu, opts));
    EXPECT_EQ(12, tu.program_address.one_past_program_end_address);
    // The helper takes 4 words and main 3 + 5, so the program ends at 12. With no attribute read,
    // the walk stops at the exit block's first word, address 7, and the result is one past it, 8.
    EXPECT_EQ(12 - 5 + 1, tu.program_address.one_past_last_input_read_address);
    put(word(main_fn, 1, 2), VORAGX_SC_LOAD0, VORAGX_LOAD_INPUT_REG, 1);
    ASSERT_TRUE(_essl_voragx_check_length_and_addresses(&err, desc, &tu, opts));
    // The load sits in the third word of the exit block, at address 4 + 3 + 2 = 9, so one past it
    // is 10.
    EXPECT_EQ(12 - 2, tu.program_address.one_past_last_input_read_address);
    // An exit block without words leaves the address at the program's end.
    main_fn->control_flow_graph->exit_block->latest_instruction_word = nullptr;
    ASSERT_TRUE(_essl_voragx_check_length_and_addresses(&err, desc, &tu, opts));
    EXPECT_EQ(12, tu.program_address.one_past_last_input_read_address);
}

TEST_F(DriverTest, OptionsOutsideTheEncodableRangesAreRefused)
{
    EXPECT_TRUE(_essl_voragx_validate_options(&err, opts));
    struct Case {
        int *field;
        int value;
        bool ok;
    } cases[] = {
        {&opts->n_voragx_work_registers, 17, false},     {&opts->n_voragx_work_registers, 0, false},
        {&opts->n_voragx_work_registers, 2, true},       {&opts->n_voragx_constant_registers, 513, false},
        {&opts->n_voragx_constant_registers, -1, false}, {&opts->n_voragx_instruction_words, 513, false},
        {&opts->n_voragx_instruction_words, 256, true},  {&opts->max_voragx_regalloc_iterations, -1, false},
    };
    for (const Case &c : cases) {
        // Put back after each case, so that only one option is out of range at a time.
        int saved = *c.field;
        *c.field = c.value;
        EXPECT_EQ(c.ok ? MEM_OK : MEM_ERROR, _essl_voragx_validate_options(&err, opts)) << c.value;
        *c.field = saved;
    }
    EXPECT_NE(std::string::npos, log().find("n_voragx_work_registers is 17")) << log();
}

// A container write that fails without a message is the compiler's fault,
// not an out-of-memory condition.
TEST_F(DriverTest, SilentContainerWriteFailureIsAnInternalError)
{
    symbol_list *l = LIST_NEW(&pool, symbol_list);
    // No symbol is set in this entry.
    LIST_INSERT_BACK(&tu.functions, l);  // a function entry the emitter cannot write
    EXPECT_EQ(MEM_ERROR, _essl_voragx_write_container(&pool, &err, &buf, &tu));
    EXPECT_NE(std::string::npos, log().find("F0002")) << log();
    // The flag must stay clear, since it is what tells this failure from a failed allocation.
    EXPECT_FALSE(tracker.out_of_memory_encountered);
}

}  // namespace
}  // namespace gp_test
