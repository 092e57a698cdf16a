// Estimate of the shortest and longest cycle count of the entry function and
// of its number of instruction words, from the target's block and jump costs.
#ifndef ESSL_STATIC_CYCLE_COUNT_H
#define ESSL_STATIC_CYCLE_COUNT_H

#include "frontend/frontend.h"
#include "middle/basic_block.h"

namespace essl {

struct static_cycle_counts {
    int min_number_of_cycles;
    int max_number_of_cycles;
    int n_instruction_words;
    essl_bool max_cycles_unknown;
};

struct basic_block_entry {
    int min_number_of_cycles;
    int max_number_of_cycles;
};

struct cycle_count_context {
    int min_number_of_cycles;
    int max_number_of_cycles;
    int n_instruction_words;
    essl_bool max_cycles_unknown;
    basic_block_entry *entries;
    cycles_for_jump_fun cycles_for_jump;
    cycles_for_block_fun cycles_for_block;
};

memerr _essl_calc_static_cycle_counts(mempool *pool, translation_unit *tu, static_cycle_counts *result);

}  // namespace essl

#endif
