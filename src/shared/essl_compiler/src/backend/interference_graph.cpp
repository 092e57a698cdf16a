// The sparse interference graph and its wildcard state.
#include "backend/interference_graph.h"

namespace essl {

namespace {

// The unique marker of an object that interferes with everything.
char wildcard_marker;
// Compared by address only: it is a single char, not a ptrdict, so an entry must be tested against
// it before being cast to a set.
void *const wildcard = &wildcard_marker;

memerr add_directed(interference_graph_context *ctx, void *a, void *b)
{
    void *entry = _essl_ptrdict_lookup(&ctx->dict, a);
    // A wildcard already covers b, so the pair is then held only in b's set, if b is not a
    // wildcard too.
    if (entry == wildcard) return MEM_OK;
    ptrdict *set = static_cast<ptrdict *>(entry);
    if (set == nullptr) {
        set = static_cast<ptrdict *>(_essl_mempool_alloc(ctx->pool, sizeof(ptrdict)));
        ESSL_CHECK(set);
        ESSL_CHECK(_essl_ptrdict_init(set, ctx->pool));
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->dict, a, set));
    }
    // The set maps b to itself, so registering a pair again adds no second entry.
    return _essl_ptrdict_insert(set, b, b);
}

}  // namespace

memerr _essl_interference_graph_init(interference_graph_context *ctx, mempool *pool)
{
    ctx->pool = pool;
    ctx->has_wildcard = false;
    return _essl_ptrdict_init(&ctx->dict, pool);
}

memerr _essl_interference_graph_register_edge(interference_graph_context *ctx, void *a, void *b)
{
    ESSL_CHECK(add_directed(ctx, a, b));
    return add_directed(ctx, b, a);
}

memerr _essl_interference_graph_register_wildcard_edge(interference_graph_context *ctx, void *a)
{
    // Replaces any set a had; neighbours registered earlier still list a in their own sets.
    ESSL_CHECK(_essl_ptrdict_insert(&ctx->dict, a, wildcard));
    ctx->has_wildcard = true;
    return MEM_OK;
}

essl_bool _essl_interference_graph_has_edge(interference_graph_context *ctx, void *a, void *b)
{
    void *entry = _essl_ptrdict_lookup(&ctx->dict, a);
    if (entry == wildcard) return ESSL_TRUE;
    if (entry == nullptr) return ESSL_FALSE;
    if (_essl_ptrdict_has_key(static_cast<ptrdict *>(entry), b)) return ESSL_TRUE;
    // An ordinary edge sits in both sets, so after a miss in a's set only b's wildcard state can
    // still matter.
    return _essl_ptrdict_lookup(&ctx->dict, b) == wildcard ? ESSL_TRUE : ESSL_FALSE;
}

void _essl_interference_graph_iter_init(interference_graph_iter *it, interference_graph_context *ctx)
{
    it->ctx = ctx;
    _essl_ptrdict_iter_init(&it->it1, &ctx->dict);
    // Null means it2 is not set up yet, so the first call starts from the outer dictionary.
    it->node1 = nullptr;
}

// Walks the sets one after another. With x-y as the only edge it yields (x, y) and (y, x), then
// null; a wildcard comes once, with a null *node2.
void *_essl_interference_graph_next(interference_graph_iter *it, void **node2)
{
    for (;;) {
        if (it->node1 != nullptr) {
            void *b = _essl_ptrdict_next(&it->it2, nullptr);
            if (b != nullptr) {
                *node2 = b;
                return it->node1;
            }
            it->node1 = nullptr;
        }
        void *value = nullptr;
        void *a = _essl_ptrdict_next(&it->it1, &value);
        if (a == nullptr) return nullptr;
        if (value == wildcard) {
            *node2 = nullptr;
            return a;
        }
        it->node1 = a;
        _essl_ptrdict_iter_init(&it->it2, static_cast<ptrdict *>(value));
    }
}

// Returns null when a has no entry; a must not be a wildcard, which has no set to return.
ptrdict *_essl_interference_graph_get_edges(interference_graph_context *ctx, void *a)
{
    void *p = _essl_ptrdict_lookup(&ctx->dict, a);
    assert(p != wildcard);
    return static_cast<ptrdict *>(p);
}

}  // namespace essl
