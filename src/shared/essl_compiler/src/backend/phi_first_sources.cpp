// The first source of a phi per predecessor, indexed for phis with many sources.
#include "backend/phi_first_sources.h"
#include "common/work_counters.h"

namespace essl {

namespace {
constexpr unsigned MAX_SCANNED_SOURCES = 8;
}  // namespace

// The counter and the pool are kept by pointer, so both must outlive the lookups; indexes built
// later are allocated from the same pool.
memerr _essl_phi_first_sources_init(phi_first_sources *s, mempool *pool, unsigned long long *visits)
{
    s->pool = pool;
    s->visits = visits;
    return _essl_ptrdict_init(&s->by_phi, pool);
}

memerr _essl_phi_first_source_from(phi_first_sources *s, node *phi, basic_block *b, phi_source **out)
{
    *out = nullptr;
    phi_source *sources = phi->expr.u.phi.sources;
    ptrdict *index = static_cast<ptrdict *>(_essl_ptrdict_lookup(&s->by_phi, phi));
    if (index == nullptr) {
        unsigned n = 0;
        // Counting stops at nine, enough to tell a long list from a short one without walking all
        // of it.
        for (phi_source *src = sources; src != nullptr && n <= MAX_SCANNED_SOURCES; src = src->next) ++n;
        if (n <= MAX_SCANNED_SOURCES) {
            for (phi_source *src = sources; src != nullptr; src = src->next) {
                ESSL_COUNT_WORK(*s->visits);
                if (src->join_block == b) {
                    *out = src;
                    break;
                }
            }
            return MEM_OK;
        }
        index = static_cast<ptrdict *>(_essl_mempool_alloc(s->pool, sizeof(ptrdict)));
        ESSL_CHECK(index);
        ESSL_CHECK(_essl_ptrdict_init(index, s->pool));
        for (phi_source *src = sources; src != nullptr; src = src->next) {
            ESSL_COUNT_WORK(*s->visits);
            // Only a predecessor's first occurrence is inserted, which matches the scan above: for
            // sources from A, B, A, the index keeps the first A.
            if (!_essl_ptrdict_has_key(index, src->join_block)) ESSL_CHECK(_essl_ptrdict_insert(index, src->join_block, src));
        }
        // Registered only once filled. Later questions about this phi are answered from the index
        // alone, so changes to its source list afterwards go unnoticed.
        ESSL_CHECK(_essl_ptrdict_insert(&s->by_phi, phi, index));
    }
    ESSL_COUNT_WORK(*s->visits);
    *out = static_cast<phi_source *>(_essl_ptrdict_lookup(index, b));
    return MEM_OK;
}

}  // namespace essl
