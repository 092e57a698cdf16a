// Member offsets kept for the length of one pass over a function's memory accesses.
#ifndef ESSL_BACKEND_MEMBER_OFFSET_CACHE_H
#define ESSL_BACKEND_MEMBER_OFFSET_CACHE_H

#include "common/essl_mem.h"
#include "common/essl_target.h"
#include "common/ptrdict.h"

namespace essl {

// The offset of each struct member the pass asks for, per address space, found once
// through the target's layout hook. The offset of a member that follows a struct nested
// n deep takes a walk of those n types, and every access to a leaf of a deep struct
// passes all the members on its path: without the cache, comparing or copying such a
// struct repeats those walks for each of its leaves.
struct member_offset_cache {
    struct record {
        record *next;
        address_space_kind as;
        int offset;
    };
    ptrdict offsets;  // member declarator to its records, one per address space asked for
    mempool *pool;
};

inline memerr _essl_member_offset_cache_init(member_offset_cache *c, mempool *pool)
{
    c->pool = pool;
    return _essl_ptrdict_init(&c->offsets, pool);
}

// The offset of member m in address space as, as the target's hook gives it; false
// when memory runs out. A null cache asks the hook every time.
inline bool _essl_cached_member_offset(member_offset_cache *c, const target_descriptor *desc,
                                       const single_declarator *m, address_space_kind as, int *offset)
{
    if (c == nullptr) {
        *offset = desc->get_type_member_offset(desc, m, as);
        return true;
    }
    auto *first = static_cast<member_offset_cache::record *>(_essl_ptrdict_lookup(&c->offsets, m));
    for (member_offset_cache::record *r = first; r != nullptr; r = r->next) {
        if (r->as == as) {
            *offset = r->offset;
            return true;
        }
    }
    auto *r =
        static_cast<member_offset_cache::record *>(_essl_mempool_alloc(c->pool, sizeof(member_offset_cache::record)));
    if (r == nullptr) return false;
    r->next = first;
    r->as = as;
    r->offset = desc->get_type_member_offset(desc, m, as);
    if (!_essl_ptrdict_insert(&c->offsets, const_cast<single_declarator *>(m), r)) return false;
    *offset = r->offset;
    return true;
}

}  // namespace essl

#endif
