// CPU-computed position descriptions: which calculations are recognised, and
// that a description always matches what the shader itself computes.
#include <cstdlib>
#include <string>

#include "essl/essl_compiler.h"

#include "tests/support/essl/middle_support.h"
#include "tests/support/essl/test_kit.h"

using namespace essl;
using mid_test::lowered;
using mid_test::stage;

namespace {

const char PRE[] =
    "attribute vec4 a_position;\nattribute vec4 a_other;\nattribute vec3 a_pos3;\nuniform mat4 mvp;\nuniform vec4 u;\n";

struct description {
    std::string name;
    std::string body_reads;  // the variables the copied body reads, in walk order
};

void reads(const node *n, std::string &out)
{
    if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) out += (out.empty() ? "" : " ") + mid_test::name_of(n->expr.u.sym);
    for (unsigned i = 0; i < n->hdr.n_children; ++i)
        if (n->hdr.children[i] != nullptr) reads(n->hdr.children[i], out);
}

std::vector<description> descriptions(const std::string &main_body)
{
    mid_test::lower_options o;
    o.optimise_globals = false;
    lowered l(std::string(PRE) + "void main() {\n" + main_body + "\n}\n", stage::vertex, o);
    EXPECT_TRUE(l.ok()) << l.log();
    std::vector<description> out;
    if (!l.ok()) return out;
    for (symbol_list *s = l.tu()->cpu_processed; s != nullptr; s = s->next) {
        description d;
        d.name = mid_test::name_of(s->sym);
        reads(s->sym->body, d.body_reads);
        out.push_back(d);
    }
    return out;
}

}  // namespace

TEST(VertexCpu, RecognisedCalculations)
{
    struct row {
        const char *body;
        std::vector<std::string> names;
        std::vector<std::string> body_reads;
    };
    const row rows[] = {
        {"gl_Position = mvp * vec4(a_pos3, 1.0);", {"?__gl_vora_vscpu_attr_gl_Position_3"}, {"mvp a_pos3"}},
        {"gl_Position = a_position;", {}, {}},
        {"vec4 p; p = a_position; gl_Position = mvp * p;", {"?__gl_vora_vscpu_attr_gl_Position_3"},
         {"mvp a_position"}},
        {"vec4 p = a_position; gl_Position = mvp * p;", {}, {}},
        {"vec4 p; if (u.x > 0.0) p = a_position; gl_Position = mvp * p;", {}, {}},
        {"if (u.x > 0.0) gl_Position = mvp * a_position; else gl_Position = u;",
         {"?__gl_vora_vscpu_attr_gl_Position_3"}, {"mvp a_position"}},
        {"gl_Position = mvp * a_position.xyzw;", {}, {}},
        // Any other write to the variable drops what was recorded for it.
        {"vec4 p; p = a_position; if (u.x > 0.0) p = u; gl_Position = mvp * p;", {}, {}},
        {"vec4 p; p = a_position; p.x = 2.0; gl_Position = mvp * p;", {}, {}},
        {"vec4 p; p = a_position; p = a_other; gl_Position = mvp * p;", {}, {}},
        {"vec4 p; p = a_position; p += u; gl_Position = mvp * p;", {}, {}},
        {"vec4 p; p = a_position; for (int i = 0; i < 2; i++) p.y += 1.0; gl_Position = mvp * p;", {}, {}},
        {"vec4 p; p = a_position; p++; gl_Position = mvp * p;", {}, {}},
        // A compound assignment combines the product with the old position: the
        // product alone does not describe it.
        {"gl_Position = u; gl_Position += mvp * a_position;", {}, {}},
        {"gl_Position = u; gl_Position *= mvp * a_position;", {}, {}},
        // A constant operand is carried as one scalar: folded vectors and matrices are not.
        {"gl_Position = mat4(2.0) * a_position;", {}, {}},
        {"gl_Position = mvp * vec4(a_pos3, 1.0) + mat4(0.5) * a_position;", {}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.body);
        std::vector<description> d = descriptions(r.body);
        ASSERT_EQ(d.size(), r.names.size());
        for (size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i].name, r.names[i]);
            EXPECT_EQ(d[i].body_reads, r.body_reads[i]);
        }
    }
}

TEST(VertexCpu, OutArgumentDropsTheRecord)
{
    mid_test::lower_options o;
    o.optimise_globals = false;
    lowered l(std::string(PRE) + "void set(out vec4 q) { q = u; }\n"
                                 "void main() { vec4 p; p = a_position; set(p); gl_Position = mvp * p; }",
              stage::vertex, o);
    ASSERT_TRUE(l.ok()) << l.log();
    EXPECT_EQ(l.tu()->cpu_processed, nullptr);
}

// A parameter holds its argument until the function assigns the attribute to
// it, so that assignment does not describe the parameter's earlier reads.
// Moved into the functions that use it, a global becomes such a parameter too.
TEST(VertexCpu, ParameterKeepsItsArgument)
{
    const char *sources[] = {
        "void place(vec4 p) { gl_Position = mvp * p; p = a_position; }\nvoid main() { place(u); }",
        "vec4 g;\nvoid place() { gl_Position = mvp * g; g = a_position; }\nvoid main() { g = u; place(); }",
    };
    for (const char *src : sources) {
        SCOPED_TRACE(src);
        lowered l(std::string(PRE) + src, stage::vertex);
        ASSERT_TRUE(l.ok()) << l.log();
        EXPECT_EQ(l.tu()->cpu_processed, nullptr);
    }
}

TEST(VertexCpu, KeepsInputsAndNumbersBySlots)
{
    mid_test::lower_options o;
    o.optimise_globals = false;
    lowered l("attribute mat2 a_m;\nattribute vec4 a_position;\nuniform mat4 mvp;\nvarying vec4 v;\n"
              "void main() { gl_Position = mvp * a_position; v = a_position; gl_Position = mvp * (mvp * a_position) + "
              "vec4(a_m[0], 0.0, 0.0); }",
              stage::vertex, o);
    ASSERT_TRUE(l.ok()) << l.log();
    ASSERT_NE(l.tu()->cpu_processed, nullptr);
    symbol *first = l.tu()->cpu_processed->sym;
    // a_m takes two slots, a_position one.
    EXPECT_EQ(mid_test::name_of(first), "?__gl_vora_vscpu_attr_gl_Position_3");
    EXPECT_EQ(first->address_space, ADDRESS_SPACE_ATTRIBUTE);
    EXPECT_EQ(first->address, 255);
    EXPECT_TRUE(first->keep_symbol);
    for (symbol_list *u = l.tu()->uniforms; u != nullptr; u = u->next)
        if (mid_test::name_of(u->sym) == "mvp") {
            EXPECT_TRUE(u->sym->keep_symbol);
        }
    for (symbol_list *a = l.tu()->vertex_attributes; a != nullptr; a = a->next)
        if (mid_test::name_of(a->sym) == "a_position") {
            EXPECT_TRUE(a->sym->keep_symbol);
        }
}

TEST(VertexCpu, DescriptionTheLoaderCannotHoldIsNotMade)
{
    auto nested = [](int levels) {
        std::string e = "a_position";
        for (int i = 0; i < levels; ++i) e = "mvp * (" + e + ")";
        return "gl_Position = " + e + ";";
    };
    // Each level is a product and a matrix read: 2 * levels + 1 nodes, plus the
    // naming and the closing item.
    EXPECT_EQ(descriptions(nested(70)).size(), 1u);  // 143 items
    EXPECT_EQ(descriptions(nested(71)).size(), 0u);  // 145 items
    // Items add up over descriptions.
    EXPECT_EQ(descriptions(nested(40) + "\n" + nested(40)).size(), 1u);
}

// A position computed from a folded matrix constant compiles to a container.
TEST(VertexCpu, ConstantMatrixProductCompiles)
{
    const std::string src = "attribute vec4 a;\nvoid main() { gl_Position = mat4(2.0) * a; }\n";
    const essl_test::compile_result c = essl_test::compile(SHADER_KIND_VERTEX_SHADER, src, 0x10002);
    ASSERT_TRUE(c.created);
    EXPECT_EQ(c.result, 0);
    EXPECT_GT(c.binary.size(), 0u);
}
