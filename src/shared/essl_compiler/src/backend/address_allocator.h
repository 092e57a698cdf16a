// Addresses of uniforms, globals, varyings, locals and samplers: symbols are
// sorted so that large and awkward shapes go first, then each one's component
// pattern is packed into the first rows of four components where it fits.
#ifndef ESSL_ADDRESS_ALLOCATOR_H
#define ESSL_ADDRESS_ALLOCATOR_H

#include <cstdint>

#include "backend/interference_graph.h"
#include "common/essl_symbol.h"
#include "common/essl_target.h"
#include "common/ptrset.h"

namespace essl {

struct row_symbol_set {
    symbol *symbols[4];
};

struct row_set {
    unsigned n_rows;
    unsigned n_used_rows;
    unsigned char *rows;  // a bit per column taken
    // With symbols tracked (null otherwise): per row, the index in
    // symbol_sets of the symbols placed over it (0: none), so that the many
    // rows one symbol spans share one record.
    unsigned *row_symbols;
    row_symbol_set *symbol_sets;
    unsigned n_symbol_sets;
    unsigned n_allocated_symbol_sets;
    unsigned n_allocated_rows;
    mempool *pool;
    // In the space symbols are placed in (null in a pattern): per 64 rows and
    // column (four words to 64 rows), a bit for each row with the column taken;
    // and per 64 of those words and column, a bit for each word with all its
    // rows taken. Components are only ever taken, so the search for a place
    // jumps over rows where the pattern's first component cannot go a word, or
    // 4096 rows, at a time, while the space takes about a byte and a half a row.
    uint64_t *column_taken;
    uint64_t *column_full;
    // Free cells of each column in the first n_rows rows (a space only).
    unsigned n_free_in_column[4];
};

memerr _essl_allocate_addresses_for_set(mempool *pool, target_descriptor *desc, int start_address,
                                        int max_end_address, ptrset *symbols, int *actual_end_address,
                                        interference_graph_context *interference);
memerr _essl_allocate_addresses(mempool *pool, target_descriptor *desc, int start_address, int max_end_address,
                                symbol *symbols, int *actual_end_address, interference_graph_context *interference);
// The layout of _essl_allocate_addresses, held as runs of identical rows: for
// sets too tall to hold row by row.
memerr _essl_allocate_addresses_by_runs(mempool *pool, target_descriptor *desc, int start_address, int max_end_address,
                                        symbol *symbols, int *actual_end_address,
                                        interference_graph_context *interference);
memerr _essl_allocate_addresses_for_optimized_samplers(mempool *pool, target_descriptor *desc, int start_address,
                                                       ptrset *symbols, int *actual_end_address);

}  // namespace essl

#endif
