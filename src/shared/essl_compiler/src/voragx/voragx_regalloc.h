// GP register allocation: the per-function loop over bypass network, work
// registers and constant-register memory, the move insertion of phi
// elimination, and the conversion of the constants embedded in instruction
// words into uniform constants in constant-register memory.
#ifndef ESSL_VORAGX_REGALLOC_H
#define ESSL_VORAGX_REGALLOC_H

#include "backend/liveness.h"
#include "common/unique_names.h"
#include "voragx/voragx_relocation.h"

namespace essl {

struct constant_symbol_list {
    constant_symbol_list *next;
    symbol *sym;
    voragx_instruction_word *word;
};

struct constant_fixup_context {
    mempool *pool;
    voragx_relocation_context *relocation_context;
    translation_unit *tu;
    typestorage_context *ts_ctx;
    unsigned n_constant_symbols_so_far;
    constant_symbol_list *constants;
};

struct phielim_context {
    mempool *pool;
    control_flow_graph *cfg;
    target_descriptor *desc;
    liveness_context *liv_ctx;
};

// 1 on success; 0 when out of memory or after an error was logged.
memerr _essl_voragx_allocate_registers(mempool *pool, symbol *function, voragx_relocation_context *rel_ctx,
                                       translation_unit *tu, typestorage_context *ts_ctx, error_context *err,
                                       compiler_options *opts, unique_name_context *names);
memerr phielim_insert_move(void *data, node *source, node *target, int earliest, int latest, basic_block *block,
                           essl_bool backward, int *src_position, int *dst_position, node ***src_ref,
                           node ***dst_ref);
memerr _essl_voragx_fixup_constants(mempool *pool, voragx_relocation_context *rel_ctx, translation_unit *tu,
                                    typestorage_context *ts_ctx);

}  // namespace essl

#endif
