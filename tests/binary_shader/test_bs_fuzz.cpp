// Robustness: damaged and extreme containers end in a clean result, never in
// a crash, a leak or an internal check.
#include <gtest/gtest.h>

#include <random>

#include "bs_test_support.h"

using namespace bst;

namespace {

class BsFuzz : public ::testing::Test {
protected:
    void SetUp() override { mem_reset(); }

    /* Runs one input and checks that nothing stays allocated. */
    void run(const Bytes &input)
    {
        vora_bs::bs_alloc_test_begin(0);
        fuzz_one_input(input.data(), input.size());
        const auto state = vora_bs::bs_alloc_test_end();
        ASSERT_EQ(0, state.outstanding);
        ASSERT_EQ(0, mem_live_refs());
        ASSERT_EQ(0, mem_open_maps());
    }
};

TEST_F(BsFuzz, SeedsLinkCleanly)
{
    const std::vector<B> all = fuzz_seeds();
    {
        Program p;
        EXPECT_EQ(VORA_ERR_NO_ERROR, link_containers(p, all[0], all[1])) << p.log();
        EXPECT_EQ("", p.log());
    }
    {
        Program p;
        EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, link_containers(p, all[0], B()));
        EXPECT_EQ("L0001 Samplers inside a structure uniform are only supported in the fragment shader\n", p.log());
    }
    for (const B &seed : all) {
        run(seed.d);
    }
}

/* Makes the outermost block cover the bytes as they are, so that damage
 * inside it reaches the inner readers. */
void fit_outer_block(Bytes &input)
{
    if (input.size() >= 8) {
        const uint32_t size = static_cast<uint32_t>(input.size() - 8);
        std::memcpy(&input[4], &size, 4);
    }
}

TEST_F(BsFuzz, EveryTruncation)
{
    for (const B &seed : fuzz_seeds()) {
        for (size_t n = 0; n <= seed.d.size(); n++) {
            Bytes input(seed.d.begin(), seed.d.begin() + static_cast<long>(n));
            run(input);
            fit_outer_block(input);
            run(input);
        }
    }
}

TEST_F(BsFuzz, ExtremeSizeFields)
{
    /* Every 32-bit word of the seeds in turn set to values that break sizes
     * and counts: the largest, with the top bit, just past the data. */
    const uint32_t values[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFF8u, 0x10000u, 0, 1, 3};
    for (const B &seed : fuzz_seeds()) {
        for (size_t pos = 0; pos + 4 <= seed.d.size(); pos += 4) {
            for (uint32_t v : values) {
                Bytes input = seed.d;
                std::memcpy(&input[pos], &v, 4);
                run(input);
            }
        }
    }
}

TEST_F(BsFuzz, DeterministicMutations)
{
    std::mt19937 rng(12345);
    const std::vector<B> all = fuzz_seeds();
    for (int round = 0; round < 20000; round++) {
        Bytes input = all[rng() % all.size()].d;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !input.empty(); e++) {
            const size_t at = rng() % input.size();
            switch (rng() % 4) {
            case 0: input[at] = static_cast<uint8_t>(rng()); break;
            case 1: input[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: input.erase(input.begin() + static_cast<long>(at)); break;
            default: input.insert(input.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
            }
        }
        if (round % 2 == 0) {
            fit_outer_block(input);
        }
        run(input);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(BsFuzz, DeepNestingAndManyBlocks)
{
    /* Many unknown top-level blocks and long chains of empty inner blocks. */
    B many;
    for (int i = 0; i < 2000; i++) {
        many.blk("ZZZZ", B());
    }
    run(qbc1({many, vertex_container({})}).d);
    B nested = B().u32(0);
    for (int i = 0; i < 200; i++) {
        nested = blk("VACT", nested);
    }
    run(vertex_container({blk("VSOP", nested)}).d);
}


} // namespace
