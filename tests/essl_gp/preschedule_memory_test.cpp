// Memory the vertex back end's lowering keeps for long straight-line vector code: a
// component of a vector it has already split, or of a constant, is taken without a
// swizzle node, so the lowering keeps what its scalar operations need and no swizzle
// nodes it dropped as soon as it made them.
#include <gtest/gtest.h>

#include <string>

#include "common/work_counters.h"
#include "tests/essl_gp/lowered_vertex_test.h"
#include "voragx/voragx_preschedule.h"

using namespace essl;

namespace gp_test {
namespace {

class PrescheduleMemory : public LoweredVertexTest {
protected:
    // Bytes the lowering of `src` leaves in the compiler's pools.
    size_t preschedule_bytes(const std::string &src)
    {
        control_flow_graph *cfg = lowered(src);
        EXPECT_NE(cfg, nullptr);
        if (cfg == nullptr) return 0;
        const size_t before = pool.tracker->size_used;
        EXPECT_TRUE(_essl_voragx_preschedule(&pool, desc, fe->typestor_context, cfg, opts, fe->err_context));
        return pool.tracker->size_used - before;
    }
};

std::string repeated(const char *decls, const char *init, const char *statement, const char *result, int n)
{
    std::string src = std::string(decls) + "void main() {\n" + init + "\n";
    for (int i = 0; i < n; ++i) src += std::string(statement) + "\n";
    return src + result + "\n}\n";
}

TEST_F(PrescheduleMemory, SplitVectorsAndConstantsAreReadWithoutSwizzleNodes)
{
    const int n = 64;
    const struct {
        const char *name, *decls, *init, *statement, *result;
        size_t budget;  // bytes a statement
    } cases[] = {
        // 32 vector operations a statement and the loads of the matrix: about 35 KB; 57 KB
        // while every component read made a swizzle node.
        {"matrix", "uniform mat4 m; uniform mat4 u;\n", "mat4 x = u;", "x = x * m + mat4(1.0);",
         "gl_Position = x[0];", 44000},
        // Two vector operations on split values: about 1.25 KB; 3 KB with the swizzle nodes.
        {"vector", "attribute vec4 a;\n", "vec4 y = a;", "y = y * y + y;", "gl_Position = y;", 2000},
        // The same on a split value and two constants: about 2.1 KB; 2.9 KB while the
        // components of constants still went through swizzle nodes.
        {"constant", "attribute vec4 a;\n", "vec4 y = a;",
         "y = y * vec4(0.5, 1.5, 2.5, 3.5) + vec4(1.0, 2.0, 3.0, 4.0);", "gl_Position = y;", 2500},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const size_t bytes = preschedule_bytes(repeated(k.decls, k.init, k.statement, k.result, n));
        EXPECT_LE(bytes, k.budget * n) << bytes / n << " bytes a statement";
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace gp_test

namespace gp_test {
namespace {

using PrescheduleLayoutCost = LoweredVertexTest;

// A struct nested deep, each level's struct after a float: the offset of each level's
// struct member takes a walk of the levels below it, and the load of every leaf passes
// the members of all the levels above it. Each member's offset is found once a pass,
// so the comparison's loads cost walks in proportion to the square of the depth.
TEST_F(PrescheduleLayoutCost, LoadsOfDeepStructLeavesFindEachMemberOffsetOnce)
{
    const int depth = 48;
    const std::string src = essl_test::struct_chain_after_floats(depth);
    const std::string top = "S" + std::to_string(depth - 1);
    control_flow_graph *cfg = lowered(src + "uniform " + top + " u, w;\nvoid main() { " + top +
                                      " s = u; gl_Position = vec4(s == w); }\n");
    ASSERT_NE(cfg, nullptr);
    const unsigned long long before = _essl_work_counters().type_layout_members_walked;
    ASSERT_TRUE(_essl_voragx_preschedule(&pool, desc, fe->typestor_context, cfg, opts, fe->err_context));
    EXPECT_LE(_essl_work_counters().type_layout_members_walked - before, 8ull * depth * depth);
}

}  // namespace
}  // namespace gp_test
