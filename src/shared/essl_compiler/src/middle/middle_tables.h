// Emptying the pass-private tables that a pass empties again and again.
#ifndef ESSL_MIDDLE_TABLES_H
#define ESSL_MIDDLE_TABLES_H

#include "common/ptrdict.h"
#include "common/ptrset.h"

namespace essl {

// Empties a table in time proportional to what went into it since it was last
// emptied: clearing walks every slot, so a table that has grown far beyond
// that starts over small instead (the old slots stay in the pool).
inline memerr _essl_middle_empty_ptrdict(ptrdict *pd)
{
    if (pd->n_filled == 0) return MEM_OK;
    if (pd->mask + 1 > 8 * pd->n_filled + 64) return _essl_ptrdict_init(pd, pd->pool);
    return _essl_ptrdict_clear(pd);
}

inline memerr _essl_middle_empty_ptrset(ptrset *s) { return _essl_middle_empty_ptrdict(&s->dict); }

}  // namespace essl

#endif
