// `if (c) discard;` compiles to one kill instruction of the condition instead of
// a branch around a discarding block; the model discards exactly the lanes whose
// condition holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/essl/test_kit.h"
#include "sim/pp/pp_isa.h"

namespace {

// The shader binary from the public compiler entry; empty on failure.
std::vector<unsigned char> public_binary(const std::string &src)
{
    const essl_test::compile_result r = essl_test::compile(SHADER_KIND_FRAGMENT_SHADER, src, 0x10000);
    return r.result == 0 ? r.binary : std::vector<unsigned char>();
}

struct kill_count {
    unsigned alt_kills = 0;
    unsigned kills = 0;
    unsigned jumps = 0;
};

kill_count count_branches(const std::vector<unsigned> &code, std::string *error)
{
    std::vector<vora_sim::pp::Instruction> words;
    kill_count k;
    if (!vora_sim::pp::decode_program(code.data(), code.size(), &words, error)) return k;
    for (const auto &w : words) {
        if (!w.has(vora_sim::pp::Unit::Branch)) continue;
        switch (w.branch.op) {
        case 8: ++k.alt_kills; break;
        case 3: ++k.kills; break;
        case 0: case 6: ++k.jumps; break;
        default: break;
        }
    }
    return k;
}

TEST(PpConditionalDiscard, NegativeTestIsOneKillIfNegative)
{
    struct Case {
        const char *source;
        bool alt_kill;  // kill-if-negative form, else a kill with a comparison
        bool (*discards)(float x);
        float (*red)(float x);  // the colour's first component when kept
    } cases[] = {
        {"precision mediump float;\nvarying vec4 v;\n"
         "void main() { float x = v.x; if (x < 0.0) discard; gl_FragColor = v.wzyx; }\n",
         true, [](float x) { return x < 0.0f; }, [](float) { return 1.0f; }},
        // The tested value sits in a register component other than x.
        {"precision mediump float;\nvarying vec4 v;\n"
         "void main() { if (v.z < 0.0) discard; gl_FragColor = v; }\n",
         true, [](float z) { return z < 0.0f; }, [](float x) { return x; }},
        // The kept side computes the colour under control dependence (the
        // derivative); the exit's phi keeps a source on the discard edge.
        {"#extension GL_OES_standard_derivatives : enable\nprecision mediump float;\nvarying vec4 v;\n"
         "void main() { vec4 c = v; if (v.x < 0.0) discard; else c.a = fwidth(v.y) + 2.0; gl_FragColor = c; }\n",
         true, [](float x) { return x < 0.0f; }, [](float x) { return x; }},
        {"precision mediump float;\nvarying vec4 v;\n"
         "void main() { if (v.x > 0.5) discard; gl_FragColor = v * 2.0; }\n",
         false, [](float x) { return x > 0.5f; }, [](float x) { return 2.0f * x; }},
    };
    const float xs[] = {-0.75f, 0.0f, 0.25f, 1.5f};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        // The public entry gives the same program as the back end run directly.
        std::vector<unsigned char> bin = public_binary(c.source);
        ASSERT_FALSE(bin.empty());
        for (const float x : xs) {
            SCOPED_TRACE(x);
            pp_e2e::inputs in;
            in["v"] = {x, 0.5f, x, 1.0f};
            pp_e2e::outcome r = pp_e2e::run_on_model(c.source, in);
            ASSERT_TRUE(r.compiled) << r.log;
            ASSERT_TRUE(r.ran) << r.run_error;
            std::vector<unsigned char> code(r.code.size() * 4);
            for (size_t i = 0; i < r.code.size(); ++i)
                for (int b = 0; b < 4; ++b) code[i * 4 + b] = static_cast<unsigned char>(r.code[i] >> (8 * b));
            EXPECT_NE(bin.end(), std::search(bin.begin(), bin.end(), code.begin(), code.end()));
            std::string error;
            const kill_count k = count_branches(r.code, &error);
            ASSERT_TRUE(error.empty()) << error;
            EXPECT_EQ(c.alt_kill ? 1u : 0u, k.alt_kills);
            EXPECT_EQ(c.alt_kill ? 0u : 1u, k.kills);
            EXPECT_EQ(0u, k.jumps);
            EXPECT_EQ(c.discards(x), r.discarded);
            if (!r.discarded) {
                EXPECT_FLOAT_EQ(c.red(x), r.color[0]);
            }
        }
    }
}

}  // namespace
