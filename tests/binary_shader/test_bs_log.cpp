// The loader's info log: lines, reading back, the out-of-memory fallback and
// the program-level setters.
#include <gtest/gtest.h>

#include "bs_test_support.h"

using namespace bst;

namespace {

// 44 characters with its newline; the tests below compare both the text and that length.
const char kOom[] = "F0001 Out of memory while setting error log\n";

// The buffer size counts the terminator, so a read returns at most bufsize - 1 characters: the log
// holds 12 + 13 = 25, and a bufsize of 25 yields 24.
TEST(BsLog, LinesAppendInOrderAndReadBackBounded)
{
    bs_log log{};
    bs_set_error(&log, "L0001", "first");
    bs_set_error(&log, "M0001", "second");
    EXPECT_EQ("L0001 first\nM0001 second\n", log_text(&log));

    struct Case {
        u32 bufsize;
        std::string text;
        int length;
    } cases[] = {
        {1, "", 0},
        {25, "L0001 first\nM0001 second", 24}, /* bufsize = text length drops the final newline */
        {100, "L0001 first\nM0001 second\n", 25},
        {6, "L0001", 5},
    };
    for (const Case &c : cases) {
        char buffer[128];
        // The 'x' fill means a case matches only if the call writes its own terminator.
        std::memset(buffer, 'x', sizeof(buffer));
        int length = -1;
        bs_get_log(&log, c.bufsize, &length, buffer);
        EXPECT_EQ(c.text, std::string(buffer)) << c.bufsize;
        EXPECT_EQ(c.length, length) << c.bufsize;
    }
    // With a zero buffer size a null buffer is accepted, and the length is still written,
    // replacing the -1.
    int length = -1;
    bs_get_log(&log, 0, &length, nullptr);
    EXPECT_EQ(0, length);
    bs_get_log_length(&log, &length);
    EXPECT_EQ(25, length);
    bs_clear_error(&log);
    EXPECT_EQ(nullptr, log.log);
}

TEST(BsLog, EmptyLogReadsAsEmptyString)
{
    bs_log log{};
    char buffer[4] = {'x', 'x', 'x', 'x'};
    int length = -1;
    bs_get_log(&log, sizeof(buffer), &length, buffer);
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ(0, length);
    bs_get_log_length(&log, &length);
    EXPECT_EQ(0, length);
}

TEST(BsLog, OutOfMemoryFallbackAndRecovery)
{
    bs_log log{};
    bs_set_error(&log, "L0001", "lost");
    // An argument of 1 makes the first allocation inside the window fail. "lost" was allocated
    // before the window, so releasing it inside counts as -1.
    vora_bs::bs_alloc_test_begin(1);
    bs_set_error(&log, "L0001", "fails");
    auto state = vora_bs::bs_alloc_test_end();
    EXPECT_EQ(-1, state.outstanding); /* the old text was released */
    EXPECT_TRUE(bs_is_error_log_set_to_out_of_memory(&log));
    EXPECT_EQ(kOom, log_text(&log));
    int length = 0;
    bs_get_log_length(&log, &length);
    EXPECT_EQ(44, length);

    // The next successful message turns the fallback back into ordinary log text, with the fixed
    // line kept in front.
    bs_set_error(&log, "L0001", "next");
    EXPECT_FALSE(bs_is_error_log_set_to_out_of_memory(&log));
    EXPECT_EQ(std::string(kOom) + "L0001 next\n", log_text(&log));
    bs_clear_error(&log);

    bs_set_error_out_of_memory(&log);
    bs_clear_error(&log);
    EXPECT_EQ(nullptr, log.log_out_of_memory);
    EXPECT_EQ("", log_text(&log));
}

TEST(BsLog, ProgramSetters)
{
    Program p;
    // The setter takes the number of units, not the highest one: 8 is printed as "max is 7". The
    // attribute setter below prints its limit unchanged.
    bs_set_program_validate_error_sampler_out_of_range(&p.po, "tex", 9, 8);
    bs_set_program_validate_error_sampler_of_different_types_share_unit(&p.po, "a", "b", 3);
    bs_set_program_link_error_attribute_bound_outsize_of_legal_range(&p.po, "pos", 17, 16);
    bs_set_program_link_error_missing_vertex_shader_varying(&p.po, "v");
    bs_set_program_link_error_type_mismatch_varying(&p.po, "'v' differ on type");
    EXPECT_EQ("Validate:  Sampler 'tex' bound to texture unit 9, but max is 7\n"
              "Validate:  Sampler 'a' and 'b' are of different types, but share texture unit 3.\n"
              "L0004 Attribute 'pos' bound outside of the valid range; using slot 17 but max is 16\n"
              "L0007 Varying 'v' not found in vertex shader\n"
              "L0008 Varying 'v' differ on type\n",
              p.log());
}

TEST(BsLog, ProgramSetterOutOfMemoryGivesFixedLine)
{
    Program p;
    vora_bs::bs_alloc_test_begin(1);
    // The failed allocation costs the varying message itself; only the fixed line is left.
    bs_set_program_link_error_missing_vertex_shader_varying(&p.po, "v");
    vora_bs::bs_alloc_test_end();
    EXPECT_EQ(kOom, p.log());
}

TEST(BsLogDeathTest, NullArgumentsAreInternalChecks)
{
    bs_log log{};
    EXPECT_BS_DEATH(bs_set_error(&log, "L0001", nullptr), "Null pointer message");
    EXPECT_BS_DEATH(bs_get_log_length(&log, nullptr), "Null pointer length");
    // Having both pointers set is the inconsistent state. The literals only need to be non-null,
    // as the check is expected to stop the call before it releases them.
    log.log = const_cast<char *>("x");
    log.log_out_of_memory = const_cast<char *>("y");
    EXPECT_BS_DEATH(bs_clear_error(&log), "Inconsistent error log");
}

} // namespace
