// A vertex shader taken through the front and middle ends, for tests that look at
// what the vertex back end's lowering does with the graph.
#ifndef VORA_TESTS_ESSL_GP_LOWERED_VERTEX_TEST_H
#define VORA_TESTS_ESSL_GP_LOWERED_VERTEX_TEST_H

#include <string>

#include "frontend/ast_to_lir.h"
#include "frontend/frontend.h"
#include "middle/middle.h"
#include "tests/support/essl/test_kit.h"

namespace gp_test {

class LoweredVertexTest : public essl_test::TargetTest {
protected:
    // The entry function of the vertex shader after the middle end, or null.
    essl::control_flow_graph *lowered(const std::string &src)
    {
        opts = essl::_essl_new_compiler_options(&pool);
        if (opts == nullptr) return nullptr;
        desc = essl::_essl_new_target_descriptor(&pool, essl::TARGET_VERTEX_SHADER, opts);
        if (desc == nullptr) return nullptr;
        int length = static_cast<int>(src.size());
        fe = essl::_essl_new_frontend(&pool, desc, src.c_str(), &length, 1);
        if (fe == nullptr) return nullptr;
        essl::translation_unit *tu = essl::_essl_run_frontend(fe);
        if (tu == nullptr) return nullptr;
        if (!essl::_essl_ast_to_lir(&pool, fe->err_context, fe->typestor_context, desc, opts, tu)) return nullptr;
        if (!essl::_essl_middle_transform(&pool, fe->err_context, fe->typestor_context, desc, opts, tu)) return nullptr;
        return tu->entry_point->control_flow_graph;
    }

    essl::frontend_context *fe = nullptr;
};

}  // namespace gp_test

#endif
