// The generators keep no mutable global state: generations on several
// threads at once give the same containers as one after another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "essl/shadergen_interface.h"
#include "tests/support/essl/test_kit.h"

namespace {

// The container is copied out and freed here. A failed generation gives an empty vector, which the
// caller has to check for; size counts bytes, hence the division by 4.
std::vector<u32> fragment_container(u32 state_word0)
{
    fragment_shadergen_state s{};
    s.bits[0] = state_word0;
    u32 size = 0;
    u32 *c = _gles_fragment_shadergen_generate_shader(&s, &size, 0x00010000u, essl_test::malloc_alloc,
                                                      essl_test::malloc_free);
    std::vector<u32> out;
    if (c != nullptr) out.assign(c, c + size / 4);
    std::free(c);
    return out;
}

std::vector<u32> vertex_container(u32 state_word0)
{
    const vertex_shadergen_state s{{state_word0, 0x11u}};
    u32 size = 0;
    u32 *c = _gles_vertex_shadergen_generate_shader(&s, &size, essl_test::malloc_alloc, essl_test::malloc_free);
    std::vector<u32> out;
    if (c != nullptr) out.assign(c, c + size / 4);
    std::free(c);
    return out;
}

TEST(GeneratorThreads, ConcurrentGenerationsMatchSerialOnes)
{
    // Primary colour with each fog kind, rounding and the clip plane.
    const u32 fragment_states[4] = {10u << 16 | 10u << 21, 10u << 16 | 10u << 21 | 1u << 27 | 1u << 31,
                                    10u << 16 | 10u << 21 | 2u << 27 | 1u << 30, 10u << 16 | 10u << 21 | 3u << 27};
    const u32 vertex_states[4] = {0, 0x6 | 0x40u << 4, 0x4 | 3u << 11, 1u << 15};
    std::vector<u32> want_f[4], want_v[4], got_f[4], got_v[4];
    // The serial results have to be non-empty, since two failed generations would compare equal.
    // These assertions run before any thread exists: ASSERT returns from the test, and destroying
    // a joinable std::thread ends the process.
    for (int i = 0; i < 4; ++i) {
        want_f[i] = fragment_container(fragment_states[i]);
        want_v[i] = vertex_container(vertex_states[i]);
        ASSERT_FALSE(want_f[i].empty());
        ASSERT_FALSE(want_v[i].empty());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Each thread writes only the got slots of its own i, which is captured by value because
        // the loop changes it. The arrays therefore need no lock.
        threads.emplace_back([&, i] {
            got_f[i] = fragment_container(fragment_states[i]);
            got_v[i] = vertex_container(vertex_states[i]);
        });
    }
    // Joining orders the threads' writes before the comparisons below read them.
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(want_f[i], got_f[i]) << i;
        EXPECT_EQ(want_v[i], got_v[i]) << i;
    }
}

}  // namespace
