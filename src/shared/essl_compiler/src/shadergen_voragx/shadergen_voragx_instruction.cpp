// Instruction-level edits of the vertex generator: merging the register fields
// of one word into another, and turning a piece's relative branch targets into
// absolute ones once the piece has its place in the program.
#include "shadergen_voragx/shadergen_voragx.h"

namespace essl {

namespace {

// Instruction bits 116-119: the branch-unit operation; 120-127: bits 0-7 of
// the target; 69-70: bits 8-9 of the target (the bank).
constexpr unsigned BRANCH_OP_SHIFT = 116 - 96, BRANCH_ADDRESS_SHIFT = 120 - 96, BANK_SHIFT = 69 - 64;
constexpr u32 BRANCH_NONE = 0, BRANCH_STORE_ADDRESS_REG = 12;
constexpr int PROGRAM_ADDRESS_LIMIT = 1024;

}  // namespace

void _shadergen_voragx_merge_instructions(instruction *first, const instruction *second, instruction_mask_flag fields)
{
    const u32 *mask = instruction_masks[fields];
    for (unsigned i = 0; i < 4; ++i) first->data[i] = (first->data[i] & ~mask[i]) | (second->data[i] & mask[i]);
}

bool _shadergen_voragx_correct_flow_address(instruction *inst, int inst_address)
{
    const u32 op = (inst->data[3] >> BRANCH_OP_SHIFT) & 0xFu;
    if (op == BRANCH_NONE || op == BRANCH_STORE_ADDRESS_REG) return true;
    int offset = static_cast<int>(((inst->data[2] >> BANK_SHIFT) & 3u) << 8 | (inst->data[3] >> BRANCH_ADDRESS_SHIFT));
    if (offset >= 512) offset -= 1024;
    const int target = inst_address + offset;
    if (target < 0 || target >= PROGRAM_ADDRESS_LIMIT) return false;
    u32 bank = static_cast<u32>(target) >> 8;
    if (bank == 0) bank = 3;
    inst->data[3] = (inst->data[3] & ~(0xFFu << BRANCH_ADDRESS_SHIFT)) | (static_cast<u32>(target) & 0xFFu)
                                                                            << BRANCH_ADDRESS_SHIFT;
    inst->data[2] = (inst->data[2] & ~(3u << BANK_SHIFT)) | bank << BANK_SHIFT;
    return true;
}

}  // namespace essl
