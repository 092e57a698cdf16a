// GP register allocation pieces: the conversion of the constants embedded in
// instruction words into uniform constants in constant-register memory.
#ifndef ESSL_VORAGX_REGALLOC_H
#define ESSL_VORAGX_REGALLOC_H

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

memerr _essl_voragx_fixup_constants(mempool *pool, voragx_relocation_context *rel_ctx, translation_unit *tu,
                                    typestorage_context *ts_ctx);

}  // namespace essl

#endif
