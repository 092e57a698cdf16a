// Emptying the pass-private tables that a pass empties again and again.
#ifndef ESSL_MIDDLE_TABLES_H
#define ESSL_MIDDLE_TABLES_H

#include "common/ptrdict.h"
#include "common/ptrset.h"

namespace essl {

// Empties a table in time proportional to what went into it since it was last
// emptied: clearing walks every slot, so a table that has grown far beyond
// that starts over small instead (the old slots stay in the pool, or go back to
// the table's recycler).
inline memerr _essl_middle_empty_ptrdict(ptrdict *pd)
{
    if (pd->n_filled == 0) return MEM_OK;
    if (pd->mask + 1 > 8 * pd->n_filled + 64) {
        // A table that shares a recycler gives its array back to it.
        ptrdict_recycler *r = pd->recycler;
        if (r != nullptr) _essl_ptrdict_release(pd);
        return _essl_ptrdict_init_recycled(pd, pd->pool, r);
    }
    return _essl_ptrdict_clear(pd);
}

inline memerr _essl_middle_empty_ptrset(ptrset *s) { return _essl_middle_empty_ptrdict(&s->dict); }

}  // namespace essl

#endif
