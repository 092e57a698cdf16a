// Relocations of PP instructions: symbol references recorded while code is
// scheduled and allocated, then, once every function is done, address
// assignment for every referenced variable and the addresses added in.
#ifndef ESSL_VORAK3_RELOCATION_H
#define ESSL_VORAK3_RELOCATION_H

#include "common/error_reporting.h"
#include "common/ptrdict.h"
#include "frontend/frontend.h"
#include "vorak3/vorak3_instruction.h"

namespace essl {

enum vorak3_relocation_source {
    VK3_RELOC_UNKNOWN = 0,
    VK3_RELOC_VARIABLE = 1,
    VK3_RELOC_FUNCTION_STACK_SIZE = 2
};

enum vorak3_relocation_target { VK3_RELOC_ADDRESS_OFFSET = 0, VK3_RELOC_SYMBOL_ADDRESS = 1 };

struct vorak3_relocation {
    vorak3_relocation *next;
    vorak3_relocation_source source;
    const symbol *source_symbol;
    int multiplier;
    int divisor;
    const symbol *function_symbol;
    vorak3_relocation_target target;
    union {
        vk3_instruction *instr;
        symbol *dest_symbol;
    } u;
};

struct vorak3_relocation_context {
    vorak3_relocation *symbol_relocations;
    vorak3_relocation *normal_relocations;
    translation_unit *tu;
    mempool *pool;
    error_context *err_ctx;
    ptrdict external_symbols_fixup;
};

memerr _essl_vorak3_relocations_init(vorak3_relocation_context *ctx, mempool *pool, translation_unit *tu,
                                     error_context *err_ctx);
memerr _essl_vorak3_add_address_offset_relocation(vorak3_relocation_context *ctx, vorak3_relocation_source source,
                                                  const symbol *source_symbol, const symbol *function_symbol,
                                                  int multiplier, int divisor, vk3_instruction *instr);
memerr _essl_vorak3_add_symbol_address_relocation(vorak3_relocation_context *ctx, vorak3_relocation_source source,
                                                  const symbol *source_symbol, const symbol *function_symbol,
                                                  int divisor, symbol *dest_symbol);
essl_bool _essl_vorak3_same_address(vorak3_relocation_context *ctx, vk3_instruction *inst1, vk3_instruction *inst2);
memerr _essl_vorak3_relocations_resolve(vorak3_relocation_context *ctx);

}  // namespace essl

#endif
