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
    // A member's struct type laid out while the table is full, kept on the stack of
    // the walk of the struct that holds the member for as long as that member is
    // looked at.
    struct held_entry {
        entry e;
        const held_entry *below;
    };
    entry entries[64];
    unsigned n_entries = 0;
    const held_entry *held = nullptr;
};

inline const struct_layout_memo::entry *find_struct_layout(const struct_layout_memo *memo,
                                                           const single_declarator *members)
{
    for (unsigned i = 0; i < memo->n_entries; ++i) {
        if (memo->entries[i].members == members) return &memo->entries[i];
    }
    for (const struct_layout_memo::held_entry *h = memo->held; h != nullptr; h = h->below) {
        if (h->e.members == members) return &h->e;
    }
    return nullptr;
}

// The size and alignment of struct type t, walked once per query: members laid out in
// order, each at a multiple of its alignment (align_of(member type)), taking
// size_of(member type). A full table only stops keeping further types; `scratch` then
// holds the answer, and the results stay the same. A member's own struct type (or that
// of its array elements) is laid out first, so that the member's alignment and size
// find it: past a full table, a chain of structs each holding the next would otherwise
// be walked twice over for every level above it.
template <typename AlignOf, typename SizeOf>
const struct_layout_memo::entry &struct_layout(const type_specifier *t, unsigned least_align,
                                               struct_layout_memo *memo, struct_layout_memo::entry *scratch,
                                               AlignOf align_of, SizeOf size_of)
{
    if (const struct_layout_memo::entry *known = find_struct_layout(memo, t->members)) return *known;
    unsigned size = 0, align = least_align;
    for (const single_declarator *m = t->members; m != nullptr; m = m->next) {
        ESSL_COUNT_WORK(thread_work.type_layout_members_walked);
        const type_specifier *inner = m->type;
        while (inner->basic_type == TYPE_ARRAY_OF) inner = inner->child_type;
        struct_layout_memo::held_entry held;
        const bool holds = inner->basic_type == TYPE_STRUCT && find_struct_layout(memo, inner->members) == nullptr &&
                           &struct_layout(inner, least_align, memo, &held.e, align_of, size_of) == &held.e;
        if (holds) {
            held.below = memo->held;
            memo->held = &held;
        }
        const unsigned ma = align_of(m->type);
        if (ma != 0) size = (size + ma - 1) / ma * ma;
        size += size_of(m->type);
        if (ma > align) align = ma;
        if (holds) memo->held = held.below;
    }
    struct_layout_memo::entry *e =
        memo->n_entries < sizeof memo->entries / sizeof memo->entries[0] ? &memo->entries[memo->n_entries++] : scratch;
    e->members = t->members;
    e->size = size;
    e->align = align;
    return *e;
}

// The offset of member within its struct: the members before it laid out in order as
// struct_layout lays them out; -1 when it is not a member. The first member lies at 0
// whatever its alignment, which a member of a deep struct type would otherwise take a
// walk of that type to find.
template <typename AlignOf, typename SizeOf>
int struct_member_offset(const single_declarator *member, AlignOf align_of, SizeOf size_of)
{
    unsigned offset = 0;
    for (const single_declarator *m = member->parent_type->members; m != nullptr; m = m->next) {
        ESSL_COUNT_WORK(thread_work.type_layout_members_walked);
        if (offset != 0) {
            const unsigned ma = align_of(m->type);
            if (ma != 0) offset = (offset + ma - 1) / ma * ma;
        }
        if (m == member) return (int)offset;
        offset += size_of(m->type);
    }
    return -1;
}

}  // namespace essl

#endif
