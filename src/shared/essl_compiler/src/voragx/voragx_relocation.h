// Addresses of the symbols GP code uses, and the patching of the places in
// instructions and embedded constants that depend on them.
#ifndef ESSL_VORAGX_RELOCATION_H
#define ESSL_VORAGX_RELOCATION_H

#include "backend/interference_graph.h"
#include "common/error_reporting.h"
#include "frontend/frontend.h"
#include "voragx/voragx_instruction.h"

namespace essl {

// Describes places in generated code that depend on a symbol's address before that address is
// known, so they can be patched later. Relocations are chained in a context that is initialised
// first, filled during code generation and resolved once at the end. The target kind tells the
// resolver what to patch and how.
enum voragx_relocation_target {
    VORAGX_RELOC_ADDRESS_OFFSET = 0,
    VORAGX_RELOC_CONSTANT = 1,
    VORAGX_RELOC_SYMBOL_ADDRESS = 2
};

struct voragx_relocation {
    voragx_relocation *next;
    symbol *source_symbol;
    voragx_relocation_target target;
    // target selects the valid member: instr for an address offset, constant for a constant,
    // dest_symbol for a symbol address.
    union {
        voragx_instruction *instr;
        symbol *dest_symbol;
        struct {
            node *dest_constant;
            int index;
            int subcycle;
        } constant;
    } u;
};

struct voragx_relocation_context {
    // Resolved before normal_relocations, with the same patching code.
    voragx_relocation *symbol_relocations;
    voragx_relocation *normal_relocations;
    translation_unit *tu;
    mempool *pool;
    error_context *err_ctx;
    compiler_options *opts;
};

memerr _essl_voragx_relocations_init(voragx_relocation_context *ctx, mempool *pool, translation_unit *tu,
                                     error_context *err_ctx, compiler_options *opts);
memerr _essl_voragx_add_address_offset_relocation(voragx_relocation_context *ctx, symbol *source_symbol,
                                                  voragx_instruction *instr);
memerr _essl_voragx_add_constant_relocation(voragx_relocation_context *ctx, symbol *source_symbol,
                                            node *dest_constant, int index, int subcycle);
voragx_relocation *_essl_voragx_get_normal_relocations(voragx_relocation_context *ctx);
memerr _essl_voragx_relocations_resolve(voragx_relocation_context *ctx,
                                        interference_graph_context *constant_register_interference);

}  // namespace essl

#endif
