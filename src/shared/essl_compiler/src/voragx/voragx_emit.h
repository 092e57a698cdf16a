// Encoding of scheduled GP instruction words into 128-bit machine words, and
// the fix-up of jump and call targets.
#ifndef ESSL_VORAGX_EMIT_H
#define ESSL_VORAGX_EMIT_H

#include "common/error_reporting.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"
#include "voragx/voragx_instruction.h"

namespace essl {

struct voragx_hardware_instruction_word {
    unsigned mul_inputs[2][2];
    unsigned mul_input0_negates[2];
    unsigned add_inputs[2][2];
    unsigned add_input_negates[2][2];
    int constant_register_index;
    unsigned address_register_select;
    unsigned input_indices[2];
    unsigned out_register_constant_selects[2];
    unsigned ram_rom_select;
    unsigned out_selects[4];
    unsigned add_op;
    unsigned lut_op;
    unsigned out_register_selects[2];
    unsigned mul_op;
    unsigned misc_op;
    unsigned lut_input;
    unsigned misc_input;
    unsigned branch_op;
    unsigned branch_address;
};

struct voragx_emit_context {
    output_buffer *output_buf;
    int start_address;
};

// Fills `hw` from `word` (the default word first).
void _essl_voragx_encode_word(const voragx_instruction_word *word, voragx_hardware_instruction_word *hw);
// Packs the fields into four 32-bit words, instruction bit i in bit i % 32 of word i / 32.
void _essl_voragx_pack_word(const voragx_hardware_instruction_word *hw, u32 out[4]);

memerr _essl_voragx_emit_translation_unit(error_context *err_ctx, output_buffer *buf, translation_unit *tu,
                                          essl_bool relative_jumps);
memerr _essl_voragx_emit_function(error_context *err_ctx, output_buffer *buf, translation_unit *tu,
                                  symbol *function);

}  // namespace essl

#endif
