// The link rules on shader pairs compiled from source: varyings matched by
// name, type, array size and invariance (precision may differ), uniforms
// declared in both shaders agreeing in type and precision, and the vertex
// uniform register file usable to its last register.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bs_compile.h"
#include "bs_test_support.h"

using namespace bst;

namespace {

// One pair of shader sources with the expected link result and the complete expected log, which is
// empty for a pair that links.
struct PairCase {
    const char *what;
    const char *vertex;
    const char *fragment;
    vora_err_code result;
    const char *log;
};

// Compiles and links each pair in turn. Result, log and the program's linked flag are checked
// together, so a link can't report failure and still leave the program marked as linked.
void run(std::initializer_list<PairCase> cases)
{
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.what);
        const B vertex = compile(SHADER_KIND_VERTEX_SHADER, c.vertex);
        const B fragment = compile(SHADER_KIND_FRAGMENT_SHADER, c.fragment);
        // An empty container means there is nothing to link, and the link result would then say
        // nothing about the rule under test. Being fatal, this also skips the pairs that remain in
        // the list.
        ASSERT_FALSE(vertex.d.empty());
        ASSERT_FALSE(fragment.d.empty());
        Program p;
        EXPECT_EQ(c.result, link_containers(p, vertex, fragment));
        EXPECT_EQ(c.log, p.log());
        EXPECT_EQ(c.result == VORA_ERR_NO_ERROR ? VORA_TRUE : VORA_FALSE, p.po.linked);
    }
}

// Each failing pair breaks one rule, and the log must hold just the line for it. A float against a
// vec2 is a difference in type size, whereas a mat2 against a vec4 is already a difference in
// type.
TEST(BsCompiledPairs, VaryingRules)
{
    run({
        {"precisions may differ",
         "attribute vec4 a; varying highp vec4 v; void main() { v = a; gl_Position = a; }",
         "precision mediump float; varying lowp vec4 v; void main() { gl_FragColor = v; }", VORA_ERR_NO_ERROR, ""},
        {"declared but not written",
         "attribute vec4 a; varying vec4 v; void main() { gl_Position = a; }",
         "precision mediump float; varying vec4 v; void main() { gl_FragColor = v; }", VORA_ERR_NO_ERROR, ""},
        {"type size", "attribute vec4 a; varying float v; void main() { v = a.x; gl_Position = a; }",
         "precision mediump float; varying vec2 v; void main() { gl_FragColor = v.xyxy; }", VORA_ERR_FUNCTION_FAILED,
         "L0008 Varying 'v' differ on type size\n"},
        {"matrix and vector", "attribute vec4 a; varying mat2 v; void main() { v = mat2(a); gl_Position = a; }",
         "precision mediump float; varying vec4 v; void main() { gl_FragColor = v; }", VORA_ERR_FUNCTION_FAILED,
         "L0008 Varying 'v' differ on type\n"},
        {"array size",
         "attribute vec4 a; varying float v[2]; void main() { v[0] = a.x; v[1] = a.y; gl_Position = a; }",
         "precision mediump float; varying float v[3];\n"
         "void main() { gl_FragColor = vec4(v[0], v[1], v[2], 1.0); }",
         VORA_ERR_FUNCTION_FAILED, "L0008 Varying 'v' differ on array size\n"},
        {"invariance", "attribute vec4 a; invariant varying vec4 v; void main() { v = a; gl_Position = a; }",
         "precision mediump float; varying vec4 v; void main() { gl_FragColor = v; }", VORA_ERR_FUNCTION_FAILED,
         "L0008 Varying 'v' differ on invariance\n"},
        {"missing in the vertex shader", "attribute vec4 a; varying vec4 v; void main() { v = a; gl_Position = a; }",
         "precision mediump float; varying vec4 v; varying vec4 w; void main() { gl_FragColor = v + w; }",
         VORA_ERR_FUNCTION_FAILED, "L0007 Varying 'w' not found in vertex shader\n"},
    });
}

// Unlike varyings, uniforms declared in both shaders must agree in precision too. A mismatch
// inside a structure is reported under the member's name, but members with different names are
// reported against the structure itself.
TEST(BsCompiledPairs, UniformRules)
{
    // Shared by the three structure cases. The members are marked mediump because floats default
    // to highp in a vertex shader, while the fragment sources default to mediump; without the
    // qualifiers even the matching pair would differ on precision.
    const char *same_struct_vertex = "attribute vec4 a; struct S { mediump vec2 p; mediump float q; }; uniform S s;\n"
                                     "void main() { gl_Position = a * s.p.x * s.q; }";
    run({
        {"precision", "attribute vec4 a; uniform highp float u; void main() { gl_Position = a * u; }",
         "precision mediump float; uniform float u; void main() { gl_FragColor = vec4(u); }",
         VORA_ERR_FUNCTION_FAILED, "L0010 Uniform 'u' differ on precision\n"},
        {"type size", "attribute vec4 a; uniform mediump vec4 u; void main() { gl_Position = a + u; }",
         "precision mediump float; uniform vec3 u; void main() { gl_FragColor = u.xyzx; }", VORA_ERR_FUNCTION_FAILED,
         "L0010 Uniform 'u' differ on type size\n"},
        {"same structure", same_struct_vertex,
         "precision mediump float; struct S { vec2 p; float q; }; uniform S s;\n"
         "void main() { gl_FragColor = vec4(s.p, s.q, 1.0); }",
         VORA_ERR_NO_ERROR, ""},
        /* Member types line up by position, but the members differ by
         * name: merging them would give s.q the vertex cell of s.p. */
        {"structure members named differently", same_struct_vertex,
         "precision mediump float; struct S { vec2 q; float r; }; uniform S s;\n"
         "void main() { gl_FragColor = vec4(s.q, s.r, 1.0); }",
         VORA_ERR_FUNCTION_FAILED, "L0010 Uniform 's' differ on type\n"},
        {"structure member precision", same_struct_vertex,
         "precision mediump float; struct S { highp vec2 p; float q; }; uniform S s;\n"
         "void main() { gl_FragColor = vec4(s.p, s.q, 1.0); }",
         VORA_ERR_FUNCTION_FAILED, "L0010 Uniform 'p' differ on precision\n"},
    });
}

/* A vertex shader that fills all 304 uniform registers compiles to a table
 * of 1216 cells, which links. */
TEST(BsCompiledPairs, FullVertexUniformFileLinks)
{
    // The array takes 300 registers, or 1200 cells; the other four registers of the full file are
    // not declared in the source. The loop adds up every element into gl_Position, so the whole
    // array is in use.
    const B vertex = compile(SHADER_KIND_VERTEX_SHADER,
                             "attribute vec4 a; uniform vec4 u[300];\n"
                             "void main() { vec4 s = vec4(0.0); for (int i = 0; i < 300; i++) s += u[i];\n"
                             "  gl_Position = a + s; }");
    // Declares no uniforms, so no uniform is shared and the outcome rests on the size of the
    // vertex table alone.
    const B fragment =
        compile(SHADER_KIND_FRAGMENT_SHADER, "precision mediump float; void main() { gl_FragColor = vec4(1.0); }");
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, link_containers(p, vertex, fragment)) << p.log();
    // 304 registers of four cells each make 1216, so the table reaches the last register exactly.
    EXPECT_EQ(1216u, p.po.vertex_shader_uniforms.cellsize);
}

} // namespace
