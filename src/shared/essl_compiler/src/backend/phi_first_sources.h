// The first source of a phi that comes from a given predecessor. A join of
// many predecessors would scan its sources once for each of them: phis of more
// than eight sources get an index of their first source per predecessor, built
// on the first question; shorter ones are scanned.
#ifndef ESSL_BACKEND_PHI_FIRST_SOURCES_H
#define ESSL_BACKEND_PHI_FIRST_SOURCES_H

#include "backend/backend_common.h"

namespace essl {

struct phi_first_sources {
    mempool *pool;
    ptrdict by_phi;               // phi node -> ptrdict (predecessor -> first source)
    unsigned long long *visits;   // sources looked at, for the cost tests
};

memerr _essl_phi_first_sources_init(phi_first_sources *s, mempool *pool, unsigned long long *visits);

// The phi's first source from b in *out, null when none comes from b.
memerr _essl_phi_first_source_from(phi_first_sources *s, node *phi, basic_block *b, phi_source **out);

}  // namespace essl

#endif
