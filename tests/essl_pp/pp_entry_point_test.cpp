// The fragment entry function `__start` and the hidden uniforms it declares,
// built by the front end through the descriptor's entry-point hook.
#include "pp_support.h"

#include <cstring>

#include "common/symbol_table.h"

using namespace essl;

namespace pp_test {
namespace {

// Fixture that compiles a fragment shader with the front end alone and inspects the resulting
// translation unit; no code is generated or run. A test calls front first, then uses uniform and
// returned to reach the parts it checks.
class PpEntryPointTest : public PpTest {
protected:
    // The hook has to be set on the descriptor before the front end runs, because that is when the
    // entry function is built. Returns null after recording a failure, so callers assert on the
    // result before using it.
    translation_unit *front(const char *src)
    {
        desc->insert_entry_point = _essl_vorak3_insert_entry_point;
        len = static_cast<int>(std::strlen(src));
        frontend_context *fe = _essl_new_frontend(&pool, desc, src, &len, 1);
        EXPECT_NE(nullptr, fe);
        if (fe == nullptr) return nullptr;
        translation_unit *t = _essl_run_frontend(fe);
        EXPECT_NE(nullptr, t);
        return t;
    }
    // Walks the list of uniforms and returns null if the name is absent. Names are stored as
    // pointer and length, so the lengths are compared first and memcmp then stays within both
    // strings.
    static symbol *uniform(translation_unit *t, const char *name)
    {
        for (symbol_list *l = t->uniforms; l != nullptr; l = l->next)
            if (l->sym->name.len == static_cast<int>(std::strlen(name)) &&
                std::memcmp(l->sym->name.ptr, name, l->sym->name.len) == 0)
                return l->sym;
        return nullptr;
    }
    static std::string name(const symbol *s) { return std::string(s->name.ptr, s->name.len); }
    // The value `__start` returns: the last statement of its body.
    static node *returned(translation_unit *t)
    {
        // Relies on the body having at least one child and on the last being a return with a
        // value. A different last statement is reported as a failure.
        node *body = t->entry_point->body;
        node *ret = body->hdr.children[body->hdr.n_children - 1];
        EXPECT_EQ(STMT_KIND_RETURN, static_cast<int>(ret->hdr.kind));
        return ret->hdr.children[0];
    }
    // A member rather than a local because its address is handed to the front end, so it stays
    // valid for the whole test.
    int len = 0;
};

TEST_F(PpEntryPointTest, ReturnsTheFragmentColourAfterCallingMain)
{
    translation_unit *t = front(
        "precision mediump float;\n"
        "uniform vec4 u;\n"
        "float g = 2.0;\n"
        "void main() { gl_FragColor = u * g; }\n");
    ASSERT_NE(nullptr, t);
    ASSERT_NE(nullptr, t->entry_point);
    EXPECT_EQ("__start", name(t->entry_point));
    EXPECT_EQ(4u, t->entry_point->type->u.basic.vec_size);
    // The global initialiser runs before main is called; the return comes last.
    node *body = t->entry_point->body;
    // The value -1 means not found. The first assignment and the last call are kept, so the check
    // below holds for the earliest initialiser.
    int assign_at = -1, call_at = -1;
    for (unsigned i = 0; i < body->hdr.n_children; ++i) {
        node *c = body->hdr.children[i];
        if (c == nullptr) continue;
        if (c->hdr.kind == EXPR_KIND_ASSIGN && assign_at < 0) assign_at = static_cast<int>(i);
        if (c->hdr.kind == EXPR_KIND_FUNCTION_CALL) call_at = static_cast<int>(i);
    }
    // Needed besides the next check, which a missing assignment at -1 would otherwise satisfy.
    EXPECT_GE(assign_at, 0);
    EXPECT_GT(call_at, assign_at);
    // The return is at n_children - 1, so the call must be directly before it: with five children,
    // the call is at 3 and the return at 4.
    EXPECT_EQ(static_cast<int>(body->hdr.n_children) - 2, call_at);
    node *v = returned(t);
    ASSERT_EQ(EXPR_KIND_VARIABLE_REFERENCE, static_cast<int>(v->hdr.kind));
    EXPECT_NE(std::string::npos, name(v->expr.u.sym).find("gl_FragColor"));

    // The hidden uniforms must come ahead of the shader's own u, in exactly this order. The list
    // is walked in step with the array, and the assertion stops the test if it runs out early.
    const char *order[] = {"gl_vora_CubeGradEncConst", "gl_vora_textureGRADEXT_sizes", "gl_vora_YUVCoefficients",
                           "gl_vora_DerivativeScale", "gl_vora_FragCoordScale", "gl_vora_PointCoordScaleBias", "u"};
    symbol_list *l = t->uniforms;
    for (const char *n : order) {
        ASSERT_NE(nullptr, l);
        EXPECT_EQ(n, name(l->sym));
        EXPECT_EQ(ADDRESS_SPACE_UNIFORM, static_cast<address_space_kind>(l->sym->address_space));
        l = l->next;
    }
    EXPECT_EQ(0, uniform(t, "gl_vora_YUVCoefficients")->type->u.array_size);
    symbol *cube = uniform(t, "gl_vora_CubeGradEncConst");
    ASSERT_NE(nullptr, cube->body);
    EXPECT_EQ(24u, cube->body->hdr.type->u.basic.vec_size);
    // A constant's values are stored behind its node.
    const auto *values = cube->body->expr.u.value;
    // Indices 0 and 23 are the first and last of the 24 components. The descriptor does the
    // conversion because scalars are stored in the target's own form.
    EXPECT_EQ(-3.0f, desc->scalar_to_float(values[0]));
    EXPECT_EQ(-1.0f, desc->scalar_to_float(values[23]));
    // A question mark can't occur in a GLSL identifier, so this symbol can't clash with one from
    // the shader.
    symbol *special = _essl_symbol_table_lookup(t->root->stmt.child_scope,
                                                _essl_cstring_to_string_nocopy("?dummy_NegativeYUVSamplerStart"));
    ASSERT_NE(nullptr, special);
    EXPECT_EQ(ADDRESS_SPACE_FRAGMENT_SPECIAL, static_cast<address_space_kind>(special->address_space));
}

// When the shader writes gl_FragData, the returned value is an index expression, so the variable
// is found in its first child rather than in the node itself.
TEST_F(PpEntryPointTest, FragDataZeroWhenWritten)
{
    translation_unit *t = front("void main() { gl_FragData[0] = vec4(1.0); }\n");
    ASSERT_NE(nullptr, t);
    node *v = returned(t);
    EXPECT_EQ(EXPR_OP_INDEX, v->expr.operation);
    EXPECT_NE(std::string::npos, name(v->hdr.children[0]->expr.u.sym).find("gl_FragData"));
}

TEST_F(PpEntryPointTest, SamplerCountsSizeTheHiddenArrays)
{
    translation_unit *t = front(
        "#extension GL_OES_EGL_image_external : require\n"
        "precision mediump float;\n"
        "uniform samplerExternalOES e1, e2, unused_e;\n"
        "uniform sampler2D s; uniform samplerCube c;\n"
        "varying vec2 v;\n"
        "void main() { gl_FragColor = texture2D(e1, v) + texture2D(e2, v) + texture2D(s, v) + "
        "textureCube(c, vec3(v, 1.0)); }\n");
    ASSERT_NE(nullptr, t);
    // Three external samplers are declared but only e1 and e2 are read. Eight is not a multiple of
    // three, so the size doesn't follow from the declarations alone; without external samplers the
    // earlier test expects 0.
    EXPECT_EQ(8, uniform(t, "gl_vora_YUVCoefficients")->type->u.array_size);
    EXPECT_EQ(2, uniform(t, "gl_vora_textureGRADEXT_sizes")->type->u.array_size);
}

}  // namespace
}  // namespace pp_test
