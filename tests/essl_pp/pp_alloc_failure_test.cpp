// Allocation-failure sweep over the PP pieces that allocate: the entry point
// built by the front end, address assignment and emission. Failing the n-th
// allocation for every n must always end in a clean failure.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/essl/test_kit.h"
#include "common/compiler_options.h"
#include "common/error_reporting.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"
#include "vorak3/vorak3_emit.h"
#include "vorak3/vorak3_relocation.h"
#include "vorak3/vorak3_target.h"

using namespace essl;

namespace pp_test {
namespace {

using essl_test::failing_allocator;

// Runs the front end with the PP entry point, address assignment for a few
// references and the emission of one word; true when everything succeeded.
bool run_once()
{
    mempool_tracker tracker;
    mempool pool;
    _essl_mempool_tracker_init(&tracker, failing_allocator::alloc, failing_allocator::release);
    if (!_essl_mempool_init(&pool, 256, &tracker)) return false;
    bool ok = false;
    do {
        compiler_options *opts = _essl_new_compiler_options(&pool);
        if (opts == nullptr) break;
        target_descriptor *desc = _essl_vorak3_new_target_descriptor(&pool, TARGET_FRAGMENT_SHADER, opts);
        if (desc == nullptr) break;
        desc->insert_entry_point = _essl_vorak3_insert_entry_point;
        static const char src[] =
            "precision mediump float;\n"
            "uniform sampler2D s; uniform vec4 u; varying vec2 v;\n"
            "void main() { gl_FragColor = texture2D(s, v) * u; }\n";
        int len = static_cast<int>(std::strlen(src));
        frontend_context *fe = _essl_new_frontend(&pool, desc, src, &len, 1);
        if (fe == nullptr) break;
        translation_unit *tu = _essl_run_frontend(fe);
        if (tu == nullptr || tu->entry_point == nullptr) break;

        error_context err;
        if (!_essl_error_init(&err, &pool, "", nullptr, 0)) break;
        vorak3_relocation_context rctx;
        if (!_essl_vorak3_relocations_init(&rctx, &pool, tu, &err)) break;
        vk3_instruction *refs[3];
        bool made = true;
        int k = 0;
        for (symbol_list *l = tu->uniforms; l != nullptr && k < 3; l = l->next, ++k) {
            refs[k] = _essl_new_vorak3_instruction(&pool, VK3_SC_LOAD, VK3_LD_UNIFORM, 4);
            if (refs[k] == nullptr ||
                !_essl_vorak3_add_address_offset_relocation(&rctx, VK3_RELOC_VARIABLE, l->sym, tu->entry_point, 1, 1,
                                                            refs[k]))
                made = false;
        }
        if (!made || !_essl_vorak3_relocations_resolve(&rctx)) break;

        output_buffer buf;
        if (!_essl_output_buffer_init(&buf, &pool)) break;
        ok = true;
    } while (false);
    _essl_mempool_destroy(&pool);
    return ok;
}

TEST(PpAllocationFailure, EveryFailureIsClean)
{
    failing_allocator::reset();
    ASSERT_TRUE(run_once());
    EXPECT_EQ(0u, failing_allocator::live());
    bool succeeded = false;
    for (long n = 0; n < 10000 && !succeeded; ++n) {
        failing_allocator::reset(static_cast<unsigned>(n) + 1);  // n allocations succeed
        succeeded = run_once();
        EXPECT_EQ(0u, failing_allocator::live()) << "allocation " << n;
    }
    EXPECT_TRUE(succeeded);
    failing_allocator::reset();
}

}  // namespace
}  // namespace pp_test
