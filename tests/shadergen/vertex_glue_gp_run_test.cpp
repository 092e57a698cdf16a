// Compiled GP code glued behind other code keeps working: the relative
// branches of a loop land where they did in the program on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "essl/essl_compiler.h"
#include "shadergen_support.h"
#include "shadergen_voragx/shadergen_voragx.h"
#include "sim/gp/gp_interp.h"

using namespace essl;
using namespace shadergen_test;

namespace {

struct compiled {
    std::vector<u32> code;       // the "DBIN" payload
    std::vector<float> constants; // constant registers with the initial values of the uniforms
    int position_input = -1;     // input register of attr_Position
};

// Offset of the block `tag` among the blocks in words [begin, end), or -1.
long find_block(const std::vector<u32> &w, size_t begin, size_t end, const char *tag)
{
    for (size_t i = begin; i + 1 < end;) {
        if (std::memcmp(&w[i], tag, 4) == 0) return static_cast<long>(i);
        i += 2 + w[i + 1] / 4;
    }
    return -1;
}

compiled compile_vertex(const char *source)
{
    compiled out;
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_VERTEX_SHADER, source, 0x10000u);
    EXPECT_TRUE(c.created);
    if (!c.created) return out;
    EXPECT_EQ(0, c.result);
    std::vector<u32> w(c.binary.size() / 4);
    if (!w.empty()) std::memcpy(w.data(), c.binary.data(), w.size() * 4);
    if (w.size() < 5) return out;
    const size_t body = 5, end = 4 + w[3] / 4;
    const long dbin = find_block(w, body, end, "DBIN");
    if (dbin >= 0) out.code.assign(w.begin() + dbin + 2, w.begin() + dbin + 2 + w[dbin + 1] / 4);
    out.constants.assign(4 * 64, 0.0f);
    // Uniform records: a name block, 20 bytes of fields (the address in bytes 16-17), an index
    // block and possibly the initial values. Attribute records: a name block and 16 bytes of
    // fields, the address in bytes 14-15.
    const long suni = find_block(w, body, end, "SUNI");
    if (suni >= 0) {
        const size_t stop = suni + 2 + w[suni + 1] / 4;
        for (size_t i = suni + 4; i + 1 < stop; i += 2 + w[i + 1] / 4) {
            const size_t name = i + 2, fields = name + 2 + w[name + 1] / 4;
            const unsigned address = w[fields + 4] & 0xFFFFu;
            const size_t vidx = fields + 5, after = vidx + 2 + w[vidx + 1] / 4;
            if (after < i + 2 + w[i + 1] / 4 && std::memcmp(&w[after], "VINI", 4) == 0) {
                for (u32 k = 0; k < w[after + 2] && address + k < out.constants.size(); ++k)
                    std::memcpy(&out.constants[address + k], &w[after + 3 + k], 4);
            }
        }
    }
    const long satt = find_block(w, body, end, "SATT");
    if (satt >= 0) {
        const size_t first = satt + 3;
        if (first + 2 < w.size() && std::memcmp(&w[first], "VATT", 4) == 0) {
            const size_t name = first + 2, fields = name + 2 + w[name + 1] / 4;
            out.position_input = static_cast<int>((w[fields + 3] >> 16) / 4);
        }
    }
    return out;
}

// The program's words as a piece whose branches are relative, as the library stores them.
std::vector<instruction> relative_piece(const std::vector<u32> &code)
{
    std::vector<instruction> words(code.size() / 4);
    std::memcpy(words.data(), code.data(), code.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        instruction &in = words[i];
        const u32 op = (in.data[3] >> 20) & 0xFu;
        if (op == 0 || op == 12) continue;
        const u32 bank = (in.data[2] >> 5) & 3u;
        const int target = static_cast<int>((bank == 3 ? 0u : bank << 8) | in.data[3] >> 24);
        const u32 offset = static_cast<u32>(target - static_cast<int>(i)) & 0x3FFu;
        in.data[3] = (in.data[3] & 0x00FFFFFFu) | (offset & 0xFFu) << 24;
        in.data[2] = (in.data[2] & ~(3u << 5)) | (offset >> 8) << 5;
    }
    return words;
}

bool has_branch(const std::vector<u32> &code)
{
    for (size_t i = 0; i + 3 < code.size(); i += 4) {
        const u32 op = (code[i + 3] >> 20) & 0xFu;
        if (op != 0 && op != 12) return true;
    }
    return false;
}

std::vector<float> run(const u32 *words, size_t nwords, const compiled &p, const float (&position)[4])
{
    std::vector<float> inputs(16 * 4, 0.0f), outputs(16 * 4, 0.0f);
    std::memcpy(&inputs[4 * p.position_input], position, sizeof position);
    std::string error;
    EXPECT_TRUE(vora_sim_gp_run_program(words, nwords, p.constants.data(), static_cast<u32>(p.constants.size() / 4),
                                        inputs.data(), 1, outputs.data(), &error))
        << error;
    return outputs;
}

TEST(VertexGlueOnGp, LoopBehindAnotherPieceRunsAsAlone)
{
    const compiled first = compile_vertex(
        "attribute vec4 attr_Position; void main() { gl_Position = attr_Position.yxwz; }");
    const compiled loop = compile_vertex(
        "attribute vec4 attr_Position; varying vec4 v; void main() { vec4 acc = vec4(0.0);"
        " for (int i = 0; i < 40; ++i) { acc = acc * 0.5 + attr_Position; } v = acc; gl_Position = attr_Position; }");
    ASSERT_FALSE(first.code.empty());
    ASSERT_FALSE(loop.code.empty());
    ASSERT_TRUE(has_branch(loop.code));
    ASSERT_GE(loop.position_input, 0);
    std::vector<instruction> a = relative_piece(first.code), b = relative_piece(loop.code);
    const piece pa{1, static_cast<unsigned>(a.size()), a.data()}, pb{2, static_cast<unsigned>(b.size()), b.data()};
    const piece_select list[2] = {{INSTRUCTION_MASK_NONE, &pa}, {INSTRUCTION_MASK_NONE, &pb}};
    failing_allocator::reset();
    u32 size = 0;
    u32 *c = _vertex_shadergen_glue_pieces(list, 2, &size, failing_allocator::alloc, failing_allocator::release);
    ASSERT_NE(nullptr, c);
    const size_t nwords = size / 4 - 429;
    EXPECT_EQ(first.code.size() + loop.code.size(), nwords);

    const float position[4] = {0.5f, -1.0f, 2.0f, 1.0f};
    const std::vector<float> alone = run(loop.code.data(), loop.code.size(), loop, position);
    const std::vector<float> glued = run(c + 429, nwords, loop, position);
    failing_allocator::release(c);
    // Every output register the loop writes comes out the same; v is twice the position.
    bool saw_v = false;
    for (size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(alone[i], glued[i]) << "output component " << i;
        if (std::fabs(alone[i] - 2.0f * position[i % 4]) < 1e-4f && alone[i] != 0.0f) saw_v = true;
    }
    EXPECT_TRUE(saw_v);
}

}  // namespace
