// Allocation-failure sweep over a whole front-end run of realistic shaders: failing
// the n-th allocation, for every n, ends in a clean out-of-memory failure with
// nothing leaked, and once no allocation fails the shader compiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/essl/test_kit.h"

namespace {

using essl_test::failing_allocator;

const char VERTEX[] =
    "attribute vec4 position;\n"
    "attribute vec3 normal;\n"
    "uniform mat4 mvp;\n"
    "uniform mat3 normal_matrix;\n"
    "struct Light { vec3 direction; vec3 color; };\n"
    "uniform Light lights[2];\n"
    "varying vec3 lit;\n"
    "const float AMBIENT = 0.1;\n"
    "float counter = 0.0;\n"
    "vec3 shade(vec3 n, Light l) {\n"
    "    counter += 1.0;\n"
    "    return l.color * max(dot(n, -l.direction), 0.0);\n"
    "}\n"
    "void main() {\n"
    "    vec3 n = normalize(normal_matrix * normal);\n"
    "    vec3 sum = vec3(AMBIENT);\n"
    "    for (int i = 0; i < 2; i++) sum += shade(n, lights[i]);\n"
    "    lit = sum / counter;\n"
    "    gl_Position = mvp * position;\n"
    "}\n";

const char FRAGMENT[] =
    "precision mediump float;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D tex;\n"
    "uniform vec4 tint[3];\n"
    "const mat2 ROT = mat2(0.0, 1.0, -1.0, 0.0);\n"
    "vec4 pick(int k) { return k > 1 ? tint[2] : tint[0]; }\n"
    "void main() {\n"
    "    vec2 c = ROT * (uv - 0.5) + vec2(0.5);\n"
    "    vec4 color = texture2D(tex, c) * pick(int(c.x * 3.0));\n"
    "    if (color.a < 0.1) discard;\n"
    "    gl_FragColor = vec4(color.rgb * clamp(length(c), 0.0, 1.0), 1.0);\n"
    "}\n";

void sweep(shader_kind kind, const char *text)
{
    int len = (int)std::strlen(text);
    auto make = [&] {
        return _essl_new_compiler(kind, text, &len, 1, 1, failing_allocator::alloc, failing_allocator::release);
    };
    failing_allocator::reset();
    compiler_context *probe = make();
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(_essl_run_compiler(probe), 0);
    const unsigned total = failing_allocator::calls();
    _essl_destroy_compiler(probe);
    ASSERT_EQ(0u, failing_allocator::live());
    for (unsigned n = 1; n <= total + 1; ++n) {
        failing_allocator::reset(n);
        compiler_context *ctx = make();
        if (ctx != nullptr) {
            int r = _essl_run_compiler(ctx);
            // Hash tables reuse removed slots depending on where their keys lie, so a run can
            // make a call more or less than the probe: only a run that met the failure must fail.
            const bool reached = failing_allocator::calls() >= n;
            if (n + 2 <= total) {
                EXPECT_TRUE(reached) << "n=" << n;
            }
            if (reached) {
                std::string log(_essl_get_error_log_size(ctx), '\0');
                if (!log.empty()) (void)_essl_get_error_log(ctx, &log[0], (essl_size_t)log.size());
                EXPECT_TRUE(r == -1 || r == -2) << "n=" << n << " r=" << r;
                EXPECT_NE(std::string(log.c_str()).find("F0001: Out of memory.\n"), std::string::npos)
                    << "n=" << n << "\n"
                    << log.c_str();
            } else {
                EXPECT_EQ(r, 0) << "n=" << n;
            }
            _essl_destroy_compiler(ctx);
        }
        EXPECT_EQ(0u, failing_allocator::live()) << "n=" << n;
    }
}

TEST(AllocationSweep, WholeFrontEndOfAVertexShader) { sweep(SHADER_KIND_VERTEX_SHADER, VERTEX); }

TEST(AllocationSweep, WholeFrontEndOfAFragmentShader) { sweep(SHADER_KIND_FRAGMENT_SHADER, FRAGMENT); }

}  // namespace

#include "common/compiler_options.h"
#include "frontend/frontend.h"

namespace {

// Runs the front end with the pool failing its n-th piece (0: never); true when
// a translation unit came out. The tracker's state is returned for the checks.
bool front_end_with_failure(shader_kind kind, const char *text, unsigned n, essl::mempool_tracker *tracker)
{
    int len = (int)std::strlen(text);
    essl::_essl_mempool_tracker_init(tracker, essl_test::malloc_alloc, essl_test::malloc_free);
    tracker->fail_on_allocation = n;
    essl::mempool pool;
    if (!essl::_essl_mempool_init(&pool, 0, tracker)) return false;
    bool ok = false;
    essl::compiler_options *opts = essl::_essl_new_compiler_options(&pool);
    if (opts != nullptr) {
        essl::_essl_set_compiler_options_for_hw_rev(opts, 0x10002);
        essl::target_descriptor *desc = essl::_essl_new_target_descriptor(
            &pool, kind == SHADER_KIND_VERTEX_SHADER ? essl::TARGET_VERTEX_SHADER : essl::TARGET_FRAGMENT_SHADER, opts);
        essl::frontend_context *fe = desc != nullptr ? essl::_essl_new_frontend(&pool, desc, text, &len, 1) : nullptr;
        ok = fe != nullptr && essl::_essl_run_frontend(fe) != nullptr;
    }
    essl::_essl_mempool_destroy(&pool);
    return ok;
}

// Every pool piece of the front end, failed in turn.
TEST(AllocationSweep, EveryPieceOfTheFrontEnd)
{
    for (shader_kind kind : {SHADER_KIND_VERTEX_SHADER, SHADER_KIND_FRAGMENT_SHADER}) {
        const char *text = kind == SHADER_KIND_VERTEX_SHADER ? VERTEX : FRAGMENT;
        essl::mempool_tracker tracker;
        ASSERT_TRUE(front_end_with_failure(kind, text, 0, &tracker));
        const unsigned pieces = tracker.allocations;
        ASSERT_GT(pieces, 100u);
        std::cout << "front end pieces: " << pieces << "\n";
        for (unsigned n = 1; n <= pieces; ++n) {
            EXPECT_FALSE(front_end_with_failure(kind, text, n, &tracker)) << "n=" << n;
            EXPECT_TRUE(tracker.out_of_memory_encountered) << "n=" << n;
        }
        EXPECT_TRUE(front_end_with_failure(kind, text, pieces + 1, &tracker));
    }
}

}  // namespace
