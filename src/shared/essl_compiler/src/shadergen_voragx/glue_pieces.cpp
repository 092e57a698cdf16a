// Gluing a list of pieces into a vertex container: the template, patched with
// the sizes, followed by the pieces' instructions with merged words and
// absolute branch targets.
#include <string.h>

#include "shadergen_voragx/shadergen_voragx.h"

namespace essl {

namespace {

constexpr unsigned WORDS_PER_INSTRUCTION = 4;

// Instruction count of a glue list: every merging entry shares its first
// instruction with the word before it. 0 when the list is malformed (too
// long, a missing piece, an unknown merge flag, a merge on the first entry
// or on an empty piece).
unsigned count_instructions(const piece_select *pieces, unsigned n_pieces)
{
    if (pieces == nullptr || n_pieces == 0 || n_pieces > VERTEX_SHADERGEN_MAX_PIECES) return 0;
    unsigned n = 0;
    for (unsigned k = 0; k < n_pieces; ++k) {
        const piece *p = pieces[k].piece;
        const instruction_mask_flag f = pieces[k].merge_fields;
        if (p == nullptr || (p->len > 0 && p->ptr == nullptr)) return 0;
        if (f != INSTRUCTION_MASK_NONE && f != INSTRUCTION_MASK_INPUT_REG && f != INSTRUCTION_MASK_CONSTANT_REG)
            return 0;
        if (f != INSTRUCTION_MASK_NONE) {
            if (n == 0 || p->len == 0) return 0;
            --n;
        }
        n += p->len;
    }
    return n;
}

// Absolute target of a corrected branch, or -1 when the word does not branch.
int absolute_target(const instruction &inst)
{
    const u32 op = (inst.data[3] >> 20) & 0xFu;
    if (op == 0 || op == 12) return -1;
    const u32 bank = (inst.data[2] >> 5) & 3u;
    return static_cast<int>((bank == 3 ? 0u : bank << 8) | inst.data[3] >> 24);
}

// Places the pieces after each other into `code` (room for n_instructions
// instructions), or only checks that they can be placed when `code` is null:
// every corrected branch target must lie inside the program.
bool place_pieces(const piece_select *pieces, unsigned n_pieces, u32 *code, unsigned n_instructions)
{
    unsigned j = 0;
    instruction last{};
    for (unsigned k = 0; k < n_pieces; ++k) {
        const piece *p = pieces[k].piece;
        unsigned i = 0;
        if (pieces[k].merge_fields != INSTRUCTION_MASK_NONE) {
            if (j == 0) return false;
            _shadergen_voragx_merge_instructions(&last, &p->ptr[0], pieces[k].merge_fields);
            if (code != nullptr) memcpy(&code[(j - 1) * WORDS_PER_INSTRUCTION], last.data, sizeof last.data);
            i = 1;
        }
        for (; i < p->len; ++i) {
            if (j >= n_instructions) return false;
            last = p->ptr[i];
            if (!_shadergen_voragx_correct_flow_address(&last, static_cast<int>(j))) return false;
            if (absolute_target(last) >= static_cast<int>(n_instructions)) return false;
            if (code != nullptr) memcpy(&code[j * WORDS_PER_INSTRUCTION], last.data, sizeof last.data);
            ++j;
        }
    }
    return j == n_instructions;
}

}  // namespace

extern "C" u32 *_vertex_shadergen_glue_pieces(const piece_select *pieces, unsigned n_pieces, u32 *size_out,
                                              alloc_func alloc, free_func)
{
    const unsigned n_instructions = count_instructions(pieces, n_pieces);
    if (n_instructions == 0) return nullptr;
    // Check the whole list before anything is allocated.
    if (!place_pieces(pieces, n_pieces, nullptr, n_instructions)) return nullptr;
    u32 n_template = 0;
    const u32 *tmpl = _piecegen_get_serialized_data(&n_template);
    const u32 size = (WORDS_PER_INSTRUCTION * n_instructions + n_template) * 4u;
    u32 *out = static_cast<u32 *>(alloc(size));
    if (out == nullptr) return nullptr;
    memcpy(out, tmpl, n_template * 4u);
    out[1] = size - 8;
    out[3] = size - 16;
    out[n_template - 1] = 16u * n_instructions;
    (void)place_pieces(pieces, n_pieces, out + n_template, n_instructions);
    *size_out = size;
    return out;
}

}  // namespace essl
