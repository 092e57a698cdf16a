// Name index of the table loaders: sorted runs of symbols, merged as they
// grow, for duplicate checks and name searches in O(log² n) each.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

namespace vora_bs {

namespace {

// The sign follows strcmp: negative when the symbol's name sorts before the given name.
int compare_names(const bs_symbol *a, const char *name)
{
    return static_cast<int>(_vora_sys_strcmp(a->name, name));
}

/* Merges the sorted runs [first, middle) and [middle, end) through scratch. */
void merge_runs(bs_symbol **items, bs_symbol **scratch, u32 first, u32 middle, u32 end)
{
    u32 i = first;
    u32 j = middle;
    u32 k = first;
    while (i < middle && j < end) {
        // On equal names the item of the left run goes first, so the merge keeps their order of
        // insertion.
        scratch[k++] = compare_names(items[j], items[i]->name) < 0 ? items[j++] : items[i++];
    }
    while (i < middle) {
        scratch[k++] = items[i++];
    }
    while (j < end) {
        scratch[k++] = items[j++];
    }
    _vora_sys_memcpy(items + first, scratch + first, (end - first) * static_cast<u32>(sizeof(bs_symbol *)));
}

} // namespace

vora_err_code bs_name_index_init(bs_name_index *index, u32 capacity)
{
    VORA_DEBUG_ASSERT_POINTER(index);
    // One slot is allocated even for capacity 0, so that a null result can be read as lack of
    // memory. The stored capacity stays 0.
    const u32 slots = capacity > 0 ? capacity : 1;
    index->items = static_cast<bs_symbol **>(bs_calloc(slots, sizeof(bs_symbol *)));
    index->scratch = static_cast<bs_symbol **>(bs_calloc(slots, sizeof(bs_symbol *)));
    index->count = 0;
    index->capacity = capacity;
    if (index->items == nullptr || index->scratch == nullptr) {
        // Either array may have been allocated, so both go through the release.
        bs_name_index_release(index);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    return VORA_ERR_NO_ERROR;
}

// Frees the two arrays but not the symbols, which the index merely points to.
void bs_name_index_release(bs_name_index *index)
{
    bs_free(index->items);
    bs_free(index->scratch);
    index->items = nullptr;
    index->scratch = nullptr;
    index->count = 0;
    index->capacity = 0;
}

bs_symbol *bs_name_index_find(const bs_name_index *index, const char *name)
{
    u32 start = 0;
    // The set bits of count, from high to low, are the lengths of the runs in items. With count 6
    // they are [0, 4) and [4, 6). Names are sorted within a run but not across runs, so each run
    // gets its own binary search.
    for (u32 run = 0x80000000u; run != 0; run >>= 1) {
        if ((index->count & run) == 0) {
            continue;
        }
        u32 low = start;
        u32 high = start + run;
        while (low < high) {
            const u32 mid = low + (high - low) / 2;
            const int order = compare_names(index->items[mid], name);
            if (order == 0) {
                return index->items[mid];
            }
            if (order < 0) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        start += run;
    }
    return nullptr;
}

// Does not look for duplicates; a caller that cares has to call bs_name_index_find first.
void bs_name_index_insert(bs_name_index *index, bs_symbol *symbol)
{
    VORA_DEBUG_ASSERT(index->count < index->capacity, ("name index full"));
    index->items[index->count++] = symbol;
    // The new symbol is a run of one, merged with its left neighbour while both have equal length,
    // like a carry in binary addition. Going from 7 to 8 symbols merges 1 + 1, 2 + 2 and 4 + 4;
    // going from 4 to 5 merges nothing. count is at least 1 here, so the loop stops at its lowest
    // set bit.
    for (u32 run = 1; (index->count & run) == 0; run <<= 1) {
        const u32 end = index->count;
        merge_runs(index->items, index->scratch, end - 2 * run, end - run, end);
    }
}

} // namespace vora_bs
