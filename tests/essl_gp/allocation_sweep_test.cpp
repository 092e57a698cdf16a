// Failing the n-th allocation of a lowering or an emission always ends in a
// clean failure, never a crash; the pool frees everything (checked under ASan).
#include "gp_support.h"
#include "voragx/voragx_emit.h"
#include "voragx/voragx_preschedule.h"

using namespace essl;

namespace gp_test {
namespace {

using essl_test::failing_allocator;

// Runs `body` with the n-th allocation failing for n = 1, 2, ... until it succeeds.
template <typename Body>
void sweep(Body body)
{
    for (unsigned n = 1; n < 5000; ++n) {
        mempool_tracker tracker;
        _essl_mempool_tracker_init(&tracker, failing_allocator::alloc, failing_allocator::release);
        mempool pool;
        failing_allocator::reset();
        ASSERT_TRUE(_essl_mempool_init(&pool, 512, &tracker));
        bool ok = body(&pool, n);
        _essl_mempool_destroy(&pool);
        if (ok) return;
    }
    ADD_FAILURE() << "never succeeded";
}

TEST(GpAllocationSweep, SineAndArctangentExpansions)
{
    sweep([](mempool *pool, unsigned n) {
        compiler_options *opts = _essl_new_compiler_options(pool);
        target_descriptor *desc = _essl_voragx_new_target_descriptor(pool, TARGET_VERTEX_SHADER, opts);
        typestorage_context ts;
        error_context err;
        if (opts == nullptr || desc == nullptr || !_essl_typestorage_init(&ts, pool) ||
            !_essl_error_init(&err, pool, "", nullptr, 0))
            return false;
        voragx_preschedule_context ctx{};
        ctx.pool = pool;
        ctx.desc = desc;
        ctx.typestor_ctx = &ts;
        ctx.opts = opts;
        ctx.error_context = &err;
        if (!_essl_ptrdict_init(&ctx.visited, pool)) return false;
        node *x = _essl_new_node(pool, EXPR_KIND_VARIABLE_REFERENCE, 0);
        if (x == nullptr) return false;
        x->hdr.type = _essl_get_type_with_default_size_for_target(&ts, TYPE_FLOAT, 1, desc);
        if (x->hdr.type == nullptr) return false;
        node *s = _essl_new_builtin_function_call_expression(pool, EXPR_OP_FUN_ATAN, x, x, nullptr);
        node *c = _essl_new_builtin_function_call_expression(pool, EXPR_OP_FUN_TAN, x, nullptr, nullptr);
        if (s == nullptr || c == nullptr) return false;
        s->hdr.type = c->hdr.type = x->hdr.type;
        failing_allocator::fail_next(false, n);  // count from here: the set-up above always succeeds
        node *rs = voragx_preschedule_single_node(&ctx, s);
        node *rc = rs != nullptr ? voragx_preschedule_single_node(&ctx, c) : nullptr;
        return rs != nullptr && rc != nullptr;
    });
}

}  // namespace
}  // namespace gp_test
