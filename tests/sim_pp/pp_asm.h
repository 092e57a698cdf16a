// A small assembler for PP test programs: words are given unit field by unit field; the
// assembler computes lengths, chains the next-length fields and patches jump targets.
#ifndef VORA_TESTS_SIM_PP_ASM_H
#define VORA_TESTS_SIM_PP_ASM_H

#include <initializer_list>
#include <utility>
#include <vector>

#include "base/vora_types.h"
#include "sim/pp/pp_isa.h"

namespace pp_asm {

using vora_sim::pp::Unit;
using Fields = std::vector<std::pair<u32, unsigned>>; /* (value, width), least significant first */

struct Word {
    std::vector<std::pair<Unit, Fields>> units; /* in encoding order */
    std::vector<u16> c0, c1;
    bool eop = false;
    bool stop = false;   /* header bit 25 clear: an unconditional transfer */
    bool rendezvous = false;
    int jump_to = -1;    /* word index whose distance and length go into the branch field's last two fields */
};

inline Fields join(std::initializer_list<Fields> parts)
{
    Fields out;
    for (const Fields &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* Vector operand: register, swizzle byte, abs, neg. */
inline Fields vec(u32 reg, u32 swizzle = 0xE4, bool abs = false, bool neg = false)
{
    return {{reg, 4}, {swizzle, 8}, {abs ? 1u : 0u, 1}, {neg ? 1u : 0u, 1}};
}

/* Scalar operand of a multiplier or adder: sub-register, abs, neg. */
inline Fields sca(u32 sub, bool abs = false, bool neg = false)
{
    return {{sub, 6}, {abs ? 1u : 0u, 1}, {neg ? 1u : 0u, 1}};
}

/* Vector multiplier or adder: op(a, b) into reg.mask; `from_mul` only for the adder. */
inline Fields vec_alu(u32 opcode, Fields a, Fields b, u32 reg, u32 mask, u32 mode = 0)
{
    return join({a, b, {{reg, 4}, {mask, 4}, {mode, 2}, {opcode, 5}}});
}
inline Fields vec_add(u32 opcode, Fields a, Fields b, u32 reg, u32 mask, u32 mode = 0, bool from_mul = false)
{
    return join({vec_alu(opcode, a, b, reg, mask, mode), {{from_mul ? 1u : 0u, 1}}});
}

/* Scalar multiplier or adder writing sub-register `out` (or nothing when out < 0). */
inline Fields sca_alu(u32 opcode, Fields a, Fields b, int out, u32 mode = 0)
{
    return join({a, b, {{out < 0 ? 0u : static_cast<u32>(out), 6}, {out < 0 ? 0u : 1u, 1}, {mode, 2}, {opcode, 5}}});
}
inline Fields sca_add(u32 opcode, Fields a, Fields b, int out, u32 mode = 0, bool from_mul = false)
{
    return join({sca_alu(opcode, a, b, out, mode), {{from_mul ? 1u : 0u, 1}}});
}

/* Branch unit; target and target length are patched from Word::jump_to. */
inline Fields branch(u32 op, u32 cmp, u32 sub0 = 0, u32 sub1 = 0, u32 b34_19 = 0, u32 b40_35 = 0, u32 b72_68 = 0)
{
    return {{op, 4}, {sub0, 6}, {sub1, 6}, {cmp, 3}, {b34_19, 16}, {b40_35, 6}, {0, 27}, {b72_68, 5}};
}

/* Store unit. */
inline Fields store(u32 op, u32 data_sub, u32 scale, u32 xtra_sub, u32 index_sub, bool index_en, u32 disp)
{
    return {{op, 4}, {data_sub, 6}, {scale, 2}, {xtra_sub, 6}, {index_sub, 6}, {index_en ? 1u : 0u, 1}, {disp, 16}};
}

/* Load unit: op, scale, xtra, optional index, offset. */
inline Fields load(u32 op, u32 scale, s32 offset, int index_sub = -1, u32 xtra_sub = 0)
{
    return {{op, 4}, {0, 6}, {scale, 2}, {xtra_sub, 6}, {index_sub < 0 ? 0u : static_cast<u32>(index_sub), 6},
            {index_sub < 0 ? 0u : 1u, 1}, {static_cast<u32>(offset) & 0xFFFFu, 16}};
}

/* Varying unit: op, size code, b7_8, source register (15: none), swizzle/index byte, result. */
inline Fields var(u32 op, u32 siz, u32 b7_8, u32 src, u32 b23_16, int out_reg, u32 mask, u32 mode = 0, bool neg = false,
                  bool abs = false)
{
    u32 out = out_reg < 0 ? 0xFFu : (static_cast<u32>(out_reg) | mask << 4);
    return {{op, 5}, {siz, 2}, {b7_8, 2}, {0, 1}, {src, 4}, {neg ? 1u : 0u, 1}, {abs ? 1u : 0u, 1}, {b23_16, 8},
            {out, 8}, {mode, 2}};
}

/* Texture unit. */
inline Fields tex(u32 sampler_index, u32 swizzle = 0xE4, bool explicit_lod = false, u32 lod_select = 0, u32 lod_sub = 0,
                  s32 lod_offset16 = 0, int sampler_sub = -1, u32 mode = 0)
{
    return {{lod_sub, 6}, {sampler_sub < 0 ? 0u : static_cast<u32>(sampler_sub), 6}, {0, 5}, {explicit_lod ? 1u : 0u, 1},
            {lod_select, 2}, {static_cast<u32>(lod_offset16) & 0x1FFu, 9}, {sampler_sub < 0 ? 0u : 1u, 1},
            {sampler_index, 12}, {1, 1}, {0, 1}, {0, 8}, {swizzle, 8}, {mode, 2}};
}

inline std::vector<u32> encode(const Word &w, u32 next_length, s32 target, u32 target_len)
{
    std::vector<bool> bits(32, false);
    auto put = [&bits](u32 value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) bits.push_back(((value >> i) & 1u) != 0);
    };
    u32 header = (w.eop ? 1u << 5 : 0u) | (w.rendezvous ? 1u << 6 : 0u) | (w.stop ? 0u : 1u << 25) | next_length << 19;
    for (const auto &u : w.units) {
        header |= 1u << (7 + static_cast<int>(u.first));
        Fields f = u.second;
        if (u.first == Unit::Branch && w.jump_to >= 0 && f.size() >= 2) {
            f[f.size() - 2].first = static_cast<u32>(target) & 0x7FFFFFFu;
            f[f.size() - 1].first = target_len;
        }
        for (const auto &x : f) put(x.first, x.second);
    }
    for (int b = 0; b < 2; ++b) {
        const std::vector<u16> &c = b == 0 ? w.c0 : w.c1;
        if (c.empty()) continue;
        header |= 1u << (17 + b);
        for (size_t i = 0; i < 4; ++i) put(i < c.size() ? c[i] : 0, 16);
    }
    u32 length = static_cast<u32>((bits.size() + 31) / 32);
    header |= length;
    std::vector<u32> words(length, 0);
    for (size_t i = 0; i < bits.size(); ++i) words[i / 32] |= (bits[i] ? 1u : 0u) << (i % 32);
    words[0] |= header;
    return words;
}

/* The words of a program; each word's next-length announces the following word (0 on the last). */
inline std::vector<u32> assemble_program(const std::vector<Word> &program)
{
    std::vector<u32> lengths, starts;
    u32 at = 0;
    for (const Word &w : program) {
        starts.push_back(at);
        lengths.push_back(static_cast<u32>(encode(w, 0, 0, 0).size()));
        at += lengths.back();
    }
    std::vector<u32> out;
    for (size_t i = 0; i < program.size(); ++i) {
        const Word &w = program[i];
        u32 next = i + 1 < program.size() ? lengths[i + 1] : 0u;
        s32 target = 0;
        u32 target_len = 0;
        if (w.jump_to >= 0) {
            target = static_cast<s32>(starts[static_cast<size_t>(w.jump_to)]) - static_cast<s32>(starts[i]);
            target_len = lengths[static_cast<size_t>(w.jump_to)];
        }
        std::vector<u32> words = encode(w, next, target, target_len);
        out.insert(out.end(), words.begin(), words.end());
    }
    return out;
}

/* A word of the given units and constants. */
inline Word word(const std::vector<std::pair<Unit, Fields>> &units, const std::vector<u16> &c0 = {},
                 const std::vector<u16> &c1 = {})
{
    Word w;
    w.units = units;
    w.c0 = c0;
    w.c1 = c1;
    return w;
}

/* A program whose last word ends it. */
inline std::vector<u32> program(std::vector<Word> words)
{
    words.back().eop = true;
    return assemble_program(words);
}

/* Lookup unit, scalar function form. */
inline Fields lut_fn(u32 func, u32 in_sub, u32 out_sub, bool abs = false, bool neg = false, u32 mode = 0)
{
    return {{0, 2}, {func, 4}, {0, 8}, {abs ? 1u : 0u, 1}, {neg ? 1u : 0u, 1}, {in_sub, 6}, {mode, 2}, {out_sub, 6}};
}

/* One end-of-program word with the given units and constants. */
inline std::vector<u32> assemble(const std::vector<std::pair<Unit, Fields>> &units, const std::vector<u16> &c0,
                                 const std::vector<u16> &c1 = {})
{
    Word w;
    w.units = units;
    w.c0 = c0;
    w.c1 = c1;
    w.eop = true;
    w.stop = true;
    return assemble_program({w});
}

/* Half-precision bits of a whole number from 1 to 2047. */
inline u16 half_int(u32 n)
{
    u32 e = 0;
    while ((n >> (e + 1)) != 0) ++e;
    return static_cast<u16>((e + 15) << 10 | ((n << (10 - e)) & 0x3FFu));
}

constexpr u16 kOne = 0x3C00, kTwo = 0x4000, kHalf = 0x3800, kQuarter = 0x3400, kMinusOne = 0xBC00, kFour = 0x4400,
              kThree = 0x4200, kFive = 0x4500, kZero = 0;

} // namespace pp_asm

#endif
