// The GP scheduler's context and the pattern writer that turns a placed
// instruction pattern into instructions in the chosen slots.
#ifndef ESSL_VORAGX_SCHEDULER_H
#define ESSL_VORAGX_SCHEDULER_H

#include "backend/abstract_scheduler.h"
#include "common/error_reporting.h"
#include "common/general_dict.h"
#include "frontend/frontend.h"
#include "voragx/voragx_relocation.h"
#include "voragx/voragx_slot.h"

namespace essl {

constexpr int A_LOT_OF_CYCLES = 30000;

struct voragx_scheduler_context {
    mempool *pool;
    scheduler_context schedule_ctx;
    scheduler_context *sctx;
    target_descriptor *desc;
    translation_unit *tu;
    control_flow_graph *cfg;
    symbol *function;
    essl_bool can_add_cycles;
    int earliest_cycle;
    voragx_instruction_word *earliest_instruction_word;
    voragx_instruction_word *latest_instruction_word;
    // Every word made so far, by cycle: a block's words have consecutive cycles,
    // so the placement search starts at its first candidate word directly.
    voragx_instruction_word **word_by_cycle;
    int word_by_cycle_capacity;
    // Per cycle and indexed unit (VORAGX_N_INDEXED_UNITS to a cycle): a cycle
    // above it such that every word in between has the unit taken, or the
    // cycle itself when that is not known. While a function is scheduled a
    // word's units are only taken (a failed search undoes its own marks), so
    // an entry stays true; the search jumps over words where none of the units
    // a pattern needs is free.
    unsigned short *unit_taken_until;
    // The same for the constant load unit, for the search of a constant load.
    unsigned short *load_taken_until;
    // The words stepped over there, by the vector their loads read (the first
    // address symbol and the offset / 4, to a sorted array of cycles): a word
    // with the unit taken takes only a load of a vector it already reads.
    // Set up at the first such search; when memory ran out on the way
    // (load_vectors_failed), the search tries every word.
    general_dict load_vectors;
    // The same as unit_taken_until for words that take no embedded constant:
    // their constant load unit is taken by loads only, for the search of a
    // constant that can reuse no load.
    unsigned short *constants_blocked_until;
    essl_bool load_vectors_ready;
    essl_bool load_vectors_failed;
    // Words the search has tried a pattern at or stepped over in the index
    // (counted for the tests of cost).
    unsigned long long n_words_visited;
    voragx_relocation_context *relocation_context;
    struct error_context *error_context;
};

voragx_instruction *_essl_voragx_create_slot_instruction(mempool *pool, voragx_instruction_word *word, int mask,
                                                         voragx_opcode opcode, node *out, int *subcycle, int vec_idx,
                                                         essl_bool *failed_alloc);
// Adds a word on top of the block being scheduled.
memerr _essl_voragx_add_word(voragx_scheduler_context *ctx);
// The lowest word of the block, at cycle `first` or above, where `pattern`
// fits, with its slots then taken as `slots`, `transfer_nodes` and `address`
// say; null when none takes it.
voragx_instruction_word *_essl_voragx_find_word(voragx_scheduler_context *ctx, int first, int earliest_use,
                                                int latest_use_cycle, int *slots, node **transfer_nodes, int *address,
                                                const voragx_pattern_element *pattern);
memerr _essl_voragx_schedule_function(mempool *pool, translation_unit *tu, symbol *function,
                                      voragx_relocation_context *relocation_context, error_context *error_context);

memerr _essl_voragx_write_instructions(voragx_scheduler_context *ctx, voragx_instruction_word *word, const int *slots,
                                       node *const *transfer_nodes, int address_reg,
                                       const voragx_pattern_element *pattern);

}  // namespace essl

#endif
