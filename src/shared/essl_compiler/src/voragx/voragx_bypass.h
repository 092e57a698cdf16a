// The GP bypass network: undoing the moves of a register-allocation attempt,
// and turning every operand into the input-select code of its source.
#ifndef ESSL_VORAGX_BYPASS_H
#define ESSL_VORAGX_BYPASS_H

#include "frontend/frontend.h"
#include "voragx/voragx_instruction.h"

namespace essl {

struct voragx_prev_instructions {
    voragx_instruction_word *prev2_word;
    voragx_instruction_word *prev_word;
    voragx_instruction_word *curr_word;
};

void _essl_voragx_rollback_bypass_network(symbol *fun);
memerr _essl_voragx_integrate_bypass_allocations(mempool *tmp_pool, translation_unit *tu);

}  // namespace essl

#endif
