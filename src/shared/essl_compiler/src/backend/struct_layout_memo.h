// Struct layouts kept for the length of one type layout query of a target.
#ifndef ESSL_BACKEND_STRUCT_LAYOUT_MEMO_H
#define ESSL_BACKEND_STRUCT_LAYOUT_MEMO_H

#include "common/essl_symbol.h"
#include "common/work_counters.h"

namespace essl {

// Sizes and alignments of the struct types met during one layout query, keyed by
// member list. A struct nested n deep holds its inner types 2^n times over; with
// each walked once per query, the cost follows the distinct types instead.
struct struct_layout_memo {
    struct entry {
        const single_declarator *members;
        unsigned size;
        unsigned align;  // largest member alignment, and at least the target's least
    };
    entry entries[64];
    unsigned n_entries = 0;
};

// The size and alignment of struct type t, walked once per query: members laid out in
// order, each at a multiple of its alignment (align_of(member type)), taking
// size_of(member type). A full table only stops keeping further types; `scratch` then
// holds the answer, and the results stay the same.
template <typename AlignOf, typename SizeOf>
const struct_layout_memo::entry &struct_layout(const type_specifier *t, unsigned least_align,
                                               struct_layout_memo *memo, struct_layout_memo::entry *scratch,
                                               AlignOf align_of, SizeOf size_of)
{
    for (unsigned i = 0; i < memo->n_entries; ++i) {
        if (memo->entries[i].members == t->members) return memo->entries[i];
    }
    unsigned size = 0, align = least_align;
    for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
        ESSL_COUNT_WORK(thread_work.type_layout_members_walked);
        const unsigned ma = align_of(m->type);
        if (ma != 0) size = (size + ma - 1) / ma * ma;
        size += size_of(m->type);
        if (ma > align) align = ma;
    }
    struct_layout_memo::entry *e =
        memo->n_entries < sizeof memo->entries / sizeof memo->entries[0] ? &memo->entries[memo->n_entries++] : scratch;
    e->members = t->members;
    e->size = size;
    e->align = align;
    return *e;
}

}  // namespace essl

#endif
