// The vertex entry point, checked by lowering whole shaders and evaluating
// "__start" with the middle end's LIR interpreter.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/support/essl/lir_interpreter.h"
#include "frontend/ast_to_lir.h"
#include "gp_support.h"
#include "middle/find_blocks_for_operations.h"
#include "voragx/voragx_entry_point.h"
#include "voragx/voragx_liveness.h"
#include "voragx/voragx_preschedule.h"
#include "voragx/voragx_scheduler.h"

using namespace essl;

namespace gp_test {
namespace {

// A symbol name is a pointer with a length, so the copy takes exactly len characters and does not
// look for a terminator.
std::string name(const symbol *s) { return std::string(s->name.ptr, static_cast<size_t>(s->name.len)); }

// Holds one compile at a time. The options, descriptor, front end and translation unit are built
// from the pool, so none of them may be used once it is destroyed.
class EntryPointTest : public ::testing::Test {
protected:
    void TearDown() override { _essl_mempool_destroy(&pool); }
    // Front end with the GP entry point, then lowering; the shader's own copy of
    // each output is renamed "shader_<name>" so the interpreter reads the varying.
    bool compile(const std::string &src)
    {
        // The front end is given a raw pointer to the characters and the address of the length, so
        // both live in members that last as long as the compile, not in the caller's temporary
        // string.
        text = src;
        length = static_cast<int>(text.size());
        _essl_mempool_tracker_init(&tracker, essl_test::malloc_alloc, essl_test::malloc_free);
        if (!_essl_mempool_init(&pool, 0, &tracker)) return false;
        opts = _essl_new_compiler_options(&pool);
        desc = _essl_new_target_descriptor(&pool, TARGET_VERTEX_SHADER, opts);
        if (desc == nullptr) return false;
        // Has to be set before the front end runs, since its result is expected to have "__start"
        // as the entry point already.
        desc->insert_entry_point = _essl_voragx_build_vertex_entry_point;
        fe = _essl_new_frontend(&pool, desc, text.data(), &length, 1);
        if (fe == nullptr) return false;
        tu = _essl_run_frontend(fe);
        if (tu == nullptr) return false;
        for (symbol_list *l = tu->globals; l != nullptr; l = l->next) {
            // The symbol keeps a pointer into this string without a copy. Each string therefore
            // has its own heap object: when the vector grows only the owning pointers move, while
            // a short std::string held by value would take its characters along and leave the
            // symbol dangling.
            std::string *renamed = new std::string("shader_" + name(l->sym));
            names.emplace_back(renamed);
            l->sym->name = _essl_cstring_to_string_nocopy(renamed->c_str());
        }
        return _essl_ast_to_lir(&pool, fe->err_context, fe->typestor_context, desc, opts, tu) != 0;
    }
    std::vector<std::string> list(symbol_list *l)
    {
        std::vector<std::string> out;
        for (; l != nullptr; l = l->next) out.push_back(name(l->sym));
        return out;
    }

    std::string text;
    int length = 0;
    mempool_tracker tracker{};
    mempool pool{};
    compiler_options *opts = nullptr;
    target_descriptor *desc = nullptr;
    frontend_context *fe = nullptr;
    translation_unit *tu = nullptr;
    std::vector<std::unique_ptr<std::string>> names;
};

TEST_F(EntryPointTest, ViewportTransformOfGlPosition)
{
    ASSERT_TRUE(compile("attribute vec4 p; varying vec4 unused; varying float v;\n"
                        "void main() { gl_Position = p; v = p.x; }\n"));
    ASSERT_EQ("__start", name(tu->entry_point));
    std::vector<std::string> uniforms = list(tu->uniforms);
    ASSERT_GE(uniforms.size(), 2u);
    // The shader declares no uniforms, and the two parameter vectors are expected first and in
    // this order.
    EXPECT_EQ("gl_vora_PointSizeParameters", uniforms[0]);
    EXPECT_EQ("gl_vora_ViewportTransform", uniforms[1]);
    std::vector<std::string> varyings = list(tu->vertex_varyings);
    // Declared but never written by the shader, it must still be listed, and only once.
    EXPECT_EQ(1, std::count(varyings.begin(), varyings.end(), "unused"));
    struct Case {
        std::vector<float> p, want;
    } cases[] = {
        {{2, 4, 1, 2}, {15, 46, 0.75f, 0.5f}},
        {{2, 4, 3, 3}, {5 + 10 * 2.0f / 3, 6 + 20 * 4.0f / 3, 1.0f, 1.0f / 3}},  // z == w: z is V0.z + V1.z
    };
    for (const Case &c : cases) {
        lir_test::interpreter run(desc);
        run.set_input("p", c.p);
        run.set_input("gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0});
        ASSERT_TRUE(run.run(tu->entry_point)) << run.error();
        std::vector<float> pos = run.output("gl_Position");
        ASSERT_EQ(4u, pos.size());
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.want[i], pos[i]) << i;
        // An ordinary varying must get p.x as it was, without the viewport transform.
        EXPECT_EQ(c.p[0], run.output("v").at(0));
    }
}

TEST_F(EntryPointTest, PointSizeAndTheRewritePragma)
{
    for (int pragma = 0; pragma < 2; ++pragma) {
        SCOPED_TRACE(pragma);
        // compile() initialises the pool anew, so the first pass's pool is released here; TearDown
        // releases the last one.
        if (pragma) _essl_mempool_destroy(&pool);
        std::string src = pragma ? "#pragma disable_vertex_shader_output_rewrites\n" : "";
        ASSERT_TRUE(compile(src + "attribute vec4 p;\nvoid main() { gl_Position = p; gl_PointSize = p.y; }\n"));
        lir_test::interpreter run(desc);
        run.set_input("p", {2, 40, 1, 2});
        run.set_input("gl_vora_ViewportTransform", {10, 20, 0.5f, 0, 5, 6, 0.5f, 0});
        run.set_input("gl_vora_PointSizeParameters", {1, 32, 0.5f, 0});
        ASSERT_TRUE(run.run(tu->entry_point)) << run.error();
        EXPECT_EQ(pragma ? 40.0f : 16.0f, run.output("gl_PointSize").at(0));
        EXPECT_EQ(pragma ? 2.0f : 15.0f, run.output("gl_Position").at(0));
    }
}

// Lowered shaders run through preschedule, scheduling and liveness.
TEST_F(EntryPointTest, ShadersScheduleIntoWords)
{
    const char *shaders[] = {
        "attribute vec4 p; void main() { gl_Position = p * 2.0; }\n",
        "attribute vec4 p; uniform mat4 m; varying float v;\n"
        "void main() { gl_Position = m * p; v = inversesqrt(p.x) + sin(p.y); }\n",
    };
    for (const char *src : shaders) {
        SCOPED_TRACE(src);
        // tu is null until the first compile, when there is no pool to release yet.
        if (tu != nullptr) _essl_mempool_destroy(&pool);
        ASSERT_TRUE(compile(src));
        voragx_relocation_context rel;
        ASSERT_TRUE(_essl_voragx_relocations_init(&rel, &pool, tu, fe->err_context, opts));
        for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
            symbol *fn = l->sym;
            control_flow_graph *cfg = fn->control_flow_graph;
            ASSERT_NE(nullptr, cfg);
            // The order matters: prescheduling replaces nodes, so the blocks of operations and the
            // scheduling weights have to be worked out on the rewritten graph, and live ranges on
            // the scheduled one.
            ASSERT_TRUE(_essl_voragx_preschedule(&pool, desc, fe->typestor_context, cfg, opts, fe->err_context));
            ASSERT_TRUE(_essl_find_blocks_for_operations_func(&pool, fn));
            ASSERT_TRUE(_essl_calculate_extra_info(cfg, desc->get_op_weight_scheduler, &pool));
            ASSERT_TRUE(_essl_voragx_schedule_function(&pool, tu, fn, &rel, fe->err_context)) << name(fn);
            EXPECT_GT(cfg->entry_block->top_cycle, 0) << name(fn);
            ASSERT_NE(nullptr, _essl_voragx_calculate_live_ranges(&pool, cfg, desc, fe->err_context));
        }
    }
}

}  // namespace
}  // namespace gp_test
