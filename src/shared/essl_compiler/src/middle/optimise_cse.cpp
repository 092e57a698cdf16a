// Common subexpression elimination: structurally equal, mergeable nodes with the
// same placement range are replaced by one representative. Both passes use the
// shared operands-first walk: the first records, the second rewrites.
#include "middle/optimise_cse.h"
#include "middle/rewrite_operands_first.h"

#include <cstring>

namespace essl {

namespace {

// Merges duplicate expressions of one function in two passes over the same blocks. The first pass
// visits operands before their users, gives each visited node a key holding its tree hash, and
// enters the mergeable ones in a dictionary. The second pass looks each mergeable node up by that
// key and hands back the dictionary's node for its class. Hashing and equality have to agree on
// what makes two trees the same, so a change to one usually needs a change to the other. The
// dictionaries, keys and visited set share a temporary pool that lasts for one call.
bool is_candidate(const node *n)
{
    if (n->hdr.is_control_dependent) return false;
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
    case EXPR_KIND_TERNARY:
    case EXPR_KIND_VARIABLE_REFERENCE:
    case EXPR_KIND_CONSTANT:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
    case EXPR_KIND_VECTOR_COMBINE: return true;
    // Other binary operations are not merged themselves, but they are still compared as operands:
    // two equal unary nodes above two separate but equal additions do merge.
    case EXPR_KIND_BINARY: return n->expr.operation == EXPR_OP_INDEX;
    // A fragment shader cannot write its varyings, so two such loads from equal addresses give the
    // same value wherever they stand.
    case EXPR_KIND_LOAD: return n->expr.u.load_store.address_space == ADDRESS_SPACE_FRAGMENT_VARYING;
    default: return false;
    }
}

// The dictionary's key: a node with a hash of its whole tree, computed once
// from its operands' hashes. Equal trees hash alike, so chains of nodes of one
// kind are not compared with each other all the way down.
struct cse_key {
    node *n;
    uint32_t hash;
};

// The result depends on order, so swapped operands normally hash apart: starting from 0, mixing in
// 1 then 2 gives 0x24027943, while 2 then 1 gives 0x4D04FA65. Unsigned overflow wraps, as intended
// here.
uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u + (h >> 15); }

uint32_t mix_bytes(uint32_t h, const void *p, size_t size)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < size; ++i) h = mix(h, b[i]);
    return h;
}

// Hashes the address itself, not what it points to, so hash values can differ between runs.
uint32_t mix_pointer(uint32_t h, const void *p) { return mix_bytes(h, &p, sizeof p); }

uint32_t tree_hash(const target_descriptor *, const void *key) { return ((const cse_key *)key)->hash; }

essl_bool tree_equal(const target_descriptor *desc, const void *pa, const void *pb);

essl_bool key_equal(const target_descriptor *desc, const void *a, const void *b)
{
    return tree_equal(desc, ((const cse_key *)a)->n, ((const cse_key *)b)->n);
}

// The node's key, its hash made from the same fields that tree equality looks at
// and from its operands' keys (a phi operand counts by identity).
cse_key *make_key(ptrdict *keys, mempool *tmp, node *n)
{
    uint32_t h = mix(2166136261u, n->hdr.kind);
    h = mix(h, n->hdr.n_children);
    // Only properties that tree_equal also compares may enter the hash; anything more could give
    // equal trees different hashes, and the dictionary would miss the match.
    h = mix_pointer(h, n->expr.earliest_block);
    h = mix_pointer(h, n->expr.latest_block);
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
    case EXPR_KIND_BINARY:
    case EXPR_KIND_TERNARY:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        h = mix(h, (uint32_t)n->expr.operation);
        if (n->expr.operation == EXPR_OP_SWIZZLE) h = mix_bytes(h, n->expr.u.swizzle.indices, 4);
        if (n->expr.operation == EXPR_OP_MEMBER) h = mix_pointer(h, n->expr.u.member);
        break;
    case EXPR_KIND_VARIABLE_REFERENCE: h = mix_pointer(h, n->expr.u.sym); break;
    case EXPR_KIND_CONSTANT:
        // An untyped constant adds no value bytes; tree_equal never matches it with another node
        // anyway.
        if (n->hdr.type != nullptr) h = mix_bytes(h, n->expr.u.value, 4u * _essl_get_type_size(n->hdr.type));
        break;
    case EXPR_KIND_LOAD:
    case EXPR_KIND_STORE: h = mix(h, (uint32_t)n->expr.u.load_store.address_space); break;
    case EXPR_KIND_VECTOR_COMBINE: h = mix_bytes(h, n->expr.u.combiner.mask, 4); break;
    default: break;
    }
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        node *c = n->hdr.children[i];
        const cse_key *ck = c != nullptr ? (const cse_key *)_essl_ptrdict_lookup(keys, c) : nullptr;
        // A phi can reach itself through its sources, so its hash cannot depend on its operands
        // being finished first. Using its address agrees with tree_equal, where two different phis
        // are never equal.
        if (c != nullptr && c->hdr.kind == EXPR_KIND_PHI) h = mix_pointer(h, c);
        else h = mix(h, ck != nullptr ? ck->hash : 0u);
    }
    cse_key *k = (cse_key *)_essl_mempool_alloc(tmp, sizeof(cse_key));
    ESSL_CHECK(k);
    k->n = n;
    k->hash = h;
    // Users of this node read its hash from here, which is why the walk must deliver operands
    // first.
    ESSL_CHECK(_essl_ptrdict_insert(keys, n, k));
    return k;
}

essl_bool tree_equal(const target_descriptor *desc, const void *pa, const void *pb)
{
    const node *a = (const node *)pa, *b = (const node *)pb;
    if (a == b) return ESSL_TRUE;
    if (a == nullptr || b == nullptr) return ESSL_FALSE;
    if (a->hdr.kind != b->hdr.kind || a->hdr.is_control_dependent || b->hdr.is_control_dependent ||
        a->hdr.n_children != b->hdr.n_children || a->expr.earliest_block != b->expr.earliest_block ||
        a->expr.latest_block != b->expr.latest_block)
        return ESSL_FALSE;
    // This has to come before the constant case, which reads both values using the size of a's
    // type alone.
    if (a->hdr.type == nullptr || b->hdr.type == nullptr || !_essl_type_with_scalar_size_equal(a->hdr.type, b->hdr.type))
        return ESSL_FALSE;
    switch ((node_kind)a->hdr.kind) {
    case EXPR_KIND_UNARY:
    case EXPR_KIND_BINARY:
    case EXPR_KIND_TERNARY:
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        if (a->expr.operation != b->expr.operation) return ESSL_FALSE;
        if (a->expr.operation == EXPR_OP_SWIZZLE &&
            std::memcmp(a->expr.u.swizzle.indices, b->expr.u.swizzle.indices, 4) != 0)
            return ESSL_FALSE;
        if (a->expr.operation == EXPR_OP_MEMBER && a->expr.u.member != b->expr.u.member) return ESSL_FALSE;
        break;
    case EXPR_KIND_VARIABLE_REFERENCE:
        if (a->expr.u.sym != b->expr.u.sym) return ESSL_FALSE;
        break;
    case EXPR_KIND_CONSTANT:
        // Compares bytes, not numbers, so 0.0 and -0.0 remain separate constants.
        if (std::memcmp(a->expr.u.value, b->expr.u.value, 4u * _essl_get_type_size(a->hdr.type)) != 0)
            return ESSL_FALSE;
        break;
    case EXPR_KIND_LOAD:
    case EXPR_KIND_STORE:
        if (a->expr.u.load_store.address_space != b->expr.u.load_store.address_space) return ESSL_FALSE;
        break;
    case EXPR_KIND_VECTOR_COMBINE:
        if (std::memcmp(a->expr.u.combiner.mask, b->expr.u.combiner.mask, 4) != 0) return ESSL_FALSE;
        break;
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
    case EXPR_KIND_STRUCT_CONSTRUCTOR:
    case EXPR_KIND_DONT_CARE:
    case EXPR_KIND_TYPE_CONVERT: break;
    // Kinds not listed, such as phis and user function calls, match only by identity, through the
    // pointer test at the top.
    default: return ESSL_FALSE;
    }
    // Operands are compared by position; a null operand matches only another null.
    for (unsigned i = 0; i < a->hdr.n_children; ++i)
        if (!tree_equal(desc, a->hdr.children[i], b->hdr.children[i])) return ESSL_FALSE;
    return ESSL_TRUE;
}

// Pass one: candidates enter the dictionary under their tree keys.
node *record_node(void *c, node *n)
{
    optimise_cse_context *ctx = static_cast<optimise_cse_context *>(c);
    // Non-candidates need a key too, because the hash of a candidate above them is built from it.
    cse_key *k = make_key(&ctx->keys, ctx->tmp_pool, n);
    ESSL_CHECK(k);
    if (is_candidate(n)) ESSL_CHECK(_essl_general_dict_insert(&ctx->nodes, k, n));
    return n;
}

// Pass two: a candidate becomes the representative of its class.
node *representative(void *c, node *n)
{
    optimise_cse_context *ctx = static_cast<optimise_cse_context *>(c);
    if (!is_candidate(n)) return n;
    const cse_key *k = static_cast<const cse_key *>(_essl_ptrdict_lookup(&ctx->keys, n));
    ESSL_CHECK(k);
    // The hash from pass one still holds although operands may have been replaced since, because
    // each replacement is an equal tree.
    return static_cast<node *>(_essl_general_dict_lookup(&ctx->nodes, k));
}

memerr run(optimise_cse_context *ctx, mempool *tmp)
{
    ctx->tmp_pool = tmp;
    ESSL_CHECK(_essl_general_dict_init(&ctx->nodes, tmp, ctx->desc, key_equal, tree_hash));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->visited, tmp));
    ESSL_CHECK(_essl_ptrdict_init(&ctx->keys, tmp));
    control_flow_graph *cfg = ctx->cfg;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        ctx->current_block = cfg->postorder_sequence[i];
        ESSL_CHECK(_essl_record_block_operands_first(tmp, &ctx->visited, ctx->current_block, record_node, ctx));
    }
    // Without this, the second walk would take every node as already visited and rewrite nothing.
    ESSL_CHECK(_essl_ptrdict_clear(&ctx->visited));
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        ctx->current_block = cfg->postorder_sequence[i];
        ESSL_CHECK(_essl_rewrite_block_operands_first(tmp, &ctx->visited, ctx->current_block, representative, ctx));
    }
    return MEM_OK;
}

}  // namespace

memerr _essl_optimise_cse(mempool *pool, target_descriptor *desc, typestorage_context *ts_ctx, control_flow_graph *cfg)
{
    optimise_cse_context ctx;
    ctx.pool = pool;
    ctx.cfg = cfg;
    ctx.desc = desc;
    ctx.typestor_ctx = ts_ctx;
    ctx.current_block = nullptr;
    mempool tmp;
    ESSL_CHECK(_essl_mempool_init(&tmp, 0, _essl_mempool_get_tracker(pool)));
    // The work sits in a separate function so that its early returns on failure still come back
    // here and the temporary pool is destroyed.
    memerr result = run(&ctx, &tmp);
    _essl_mempool_destroy(&tmp);
    return result;
}

}  // namespace essl
