// The front end's call graph, function order, recursion check and global
// variable inlining.
#include <algorithm>
#include <string>
#include <vector>

#include "common/essl_list.h"
#include "frontend/callgraph.h"
#include "typecheck_support.h"

using tc_test::name_of;
using tc_test::names;
using tc_test::run;
using tc_test::stage;

namespace {

// Looks a function up by exact name in the translation unit's list and returns the first match.
// The result is null for a name that is not in the list, which includes functions the entry point
// never reaches, since the list leaves those out.
essl::symbol *function(run &r, const std::string &name)
{
    for (essl::symbol_list *f = r.tu()->functions; f != nullptr; f = f->next)
        if (name_of(f->sym) == name) return f->sym;
    return nullptr;
}

// The names of a list without the built-in ones (gl_...), sorted.
std::string user_names(const essl::symbol_list *list)
{
    std::vector<std::string> v;
    // Searching backwards from position 0 can match only at the start of the name, so a user name
    // with gl_ further in is kept.
    for (; list != nullptr; list = list->next)
        if (name_of(list->sym).rfind("gl_", 0) != 0) v.push_back(name_of(list->sym));
    // Sorting makes the result independent of the list's order, so tests that use this check which
    // globals exist and not where they stand.
    std::sort(v.begin(), v.end());
    std::string out;
    for (const std::string &n : v) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Joins the parameter names with spaces in list order, unsorted, because the inlining test checks
// the order as well. Each name is a pointer with a length, so the string is built from both.
std::string parameter_names(const essl::symbol *f)
{
    std::string out;
    for (const essl::single_declarator *p = f->parameters; p != nullptr; p = p->next) {
        if (!out.empty()) out += ' ';
        out += std::string(p->name.ptr, (size_t)p->name.len);
    }
    return out;
}

// The function list has callees ahead of their callers, with the entry function __start last. In
// the second case main calls a and then b, but a itself calls b, so the order is b, a, main.
TEST(FunctionOrder, CalleesComeFirst)
{
    struct order_case {
        const char *functions;
        const char *expected;
    };
    // The last two cases show that only functions reached from the entry point are listed. In the
    // fourth, r1 and r2 call each other, yet the shader compiles because main calls neither.
    const order_case cases[] = {
        {"void x() { } void y() { } void main() { x(); y(); }", "y x main __start"},
        {"void b() { } void a() { b(); } void main() { a(); b(); }", "b a main __start"},
        {"void unused2() { } void unused() { unused2(); } void main() { }", "main __start"},
        {"void r1(); void r2() { r1(); } void r1() { r2(); } void main() { }", "main __start"},
    };
    for (const order_case &c : cases) {
        run r(std::string("precision mediump float;\n") + c.functions);
        ASSERT_TRUE(r.ok()) << c.functions << "\n" << r.log();
        EXPECT_EQ(names(r.tu()->functions), c.expected) << c.functions;
    }
}

// Covers a function that calls itself and a cycle of two that main enters from both ends. The
// whole log is compared, so a second report of the same cycle or a changed position fails the
// test.
TEST(FunctionOrder, RecursionIsReportedOnce)
{
    const char *sources[] = {
        "void f() { f(); } void main() { f(); }",
        "void g(); void f() { g(); } void g() { f(); } void main() { f(); g(); }",
    };
    for (const char *s : sources) {
        run r(std::string("precision mediump float;\n") + s);
        EXPECT_FALSE(r.ok()) << s;
        EXPECT_EQ(r.n_errors(), 1u) << r.log();
        EXPECT_EQ(r.log(), "0:1: S0053: Shader contains static recursion\n") << s;
    }
}

// The call graph keeps one record per pair of caller and callee. The three calls of t in f share
// one record with a count of 3, linked from f through calls_to and from t through calls_from.
TEST(CallGraph, CallsAreCountedPerPair)
{
    run r(
        "precision mediump float;\nfloat t(float x) { return x; }\n"
        "float f() { return t(1.0) + t(2.0) + t(3.0); }\nvoid main() { f(); }\n");
    ASSERT_TRUE(r.ok()) << r.log();
    essl::symbol *f = function(r, "f");
    essl::symbol *t = function(r, "t");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(f->calls_to, nullptr);
    // No second record follows, so repeated calls raise the count and do not lengthen the list.
    EXPECT_EQ(f->calls_to->next, nullptr);
    EXPECT_EQ(f->calls_to->func, t);
    EXPECT_EQ(f->calls_to->count, 3);
    // Within the one record, callers still has an entry for each of the three calls.
    EXPECT_EQ(LIST_LENGTH(f->calls_to->callers), 3u);
    EXPECT_EQ(t->call_count, 3);
    ASSERT_NE(t->calls_from, nullptr);
    EXPECT_EQ(t->calls_from->func, f);
}

// Nothing but the initialiser of v calls g. It must still be kept and counted once, and it is
// listed after main, which does not depend on it, and before __start.
TEST(CallGraph, CallsInGlobalInitialisersAreReachedThroughTheEntry)
{
    run r(
        "precision mediump float;\nfloat g() { return 1.0; }\nfloat v = g();\n"
        "void main() { gl_FragColor = vec4(v); }\n");
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_EQ(names(r.tu()->functions), "main g __start");
    EXPECT_EQ(function(r, "g")->call_count, 1);
}

// Attributes, uniforms and varyings have lists of their own, while globals holds the constant, the
// plain variable and the entry point's copy of the written varying. The last argument turns global
// inlining off, so plain keeps its declaration.
TEST(TranslationUnit, GlobalsByAddressSpace)
{
    run r(
        "attribute vec4 pos; uniform mat4 m; varying vec2 uv; float plain; const float c = 1.0;\n"
        "void main() { plain = 1.0; uv = pos.xy; gl_Position = m * pos; }\n",
        stage::vertex, false);
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_EQ(names(r.tu()->vertex_attributes), "pos");
    EXPECT_NE(names(r.tu()->uniforms).find("m"), std::string::npos);
    EXPECT_NE(names(r.tu()->vertex_varyings).find("uv"), std::string::npos);
    // The vertex entry point keeps each written output as a global of its own.
    EXPECT_EQ(user_names(r.tu()->globals), "c plain uv");
    EXPECT_NE(r.global_decl("plain"), nullptr) << "no inlining with the option off";
}

// Inlining turns globals into locals of the entry function and hands them down as parameters.
// Three globals in three functions give nine numbers from one running counter: 0 to 2 in the entry
// function, 3 to 5 in main and 6 to 8 in f. One more global or function would shift the numbers
// expected below.
TEST(GlobalInlining, SymbolsAreNumberedAcrossFunctions)
{
    run r(
        "float a; float b = 2.0;\n"
        "void f() { a = 1.0; }\n"
        "void main() { f(); gl_Position = vec4(b); }\n",
        stage::vertex);
    ASSERT_TRUE(r.ok()) << r.log();
    essl::symbol *entry = r.tu()->entry_point;
    ASSERT_NE(entry, nullptr);
    essl::node *body = entry->body;
    // The globals come in the slot order of the global scope: b before a. The
    // vertex entry point keeps the shader's gl_Position as a global too; it
    // comes first.
    EXPECT_EQ(name_of(body->hdr.children[0]->decl.sym), "?inlined_global_var_2_a");
    // The declarations stand at the top of the body in the reverse of their number order, so child
    // 0 has number 2 and child 2 has number 0.
    EXPECT_EQ(name_of(body->hdr.children[1]->decl.sym), "?inlined_global_var_1_b");
    EXPECT_EQ(name_of(body->hdr.children[2]->decl.sym), "?inlined_global_var_0_gl_Position");
    // The initialiser of b now assigns the entry function's copy.
    essl::node *init = body->hdr.children[3];
    // The kind is asserted first because the next check reads the left operand, which is there
    // only if this is an assignment.
    ASSERT_EQ(init->hdr.kind, essl::EXPR_KIND_ASSIGN);
    EXPECT_EQ(name_of(init->hdr.children[0]->expr.u.sym), "?inlined_global_var_1_b");
    EXPECT_EQ(parameter_names(function(r, "main")),
              "?inlined_global_var_3_gl_Position ?inlined_global_var_4_b ?inlined_global_var_5_a");
    EXPECT_EQ(parameter_names(function(r, "f")),
              "?inlined_global_var_6_gl_Position ?inlined_global_var_7_b ?inlined_global_var_8_a");
    // Every call passes the caller's copies, even of globals the callee does not use.
    essl::node *call = function(r, "main")->body->hdr.children[0];
    // The copies in main arrive as parameters, so no declarations precede the call of f and it is
    // child 0 of the body.
    ASSERT_EQ(call->hdr.kind, essl::EXPR_KIND_FUNCTION_CALL);
    // In the source f takes no parameters, so all three arguments were added by inlining.
    ASSERT_EQ(call->hdr.n_children, 3u);
    EXPECT_EQ(name_of(call->hdr.children[1]->expr.u.sym), "?inlined_global_var_4_b");
    EXPECT_EQ(user_names(r.tu()->globals), "");
    EXPECT_EQ(r.global_decl("a"), nullptr);
    EXPECT_EQ(r.global_decl("b"), nullptr);
}

// The constant c and the array arr, which is indexed by a variable, remain globals, while the
// plain float x is replaced and loses its global declaration.
TEST(GlobalInlining, UnpickedGlobalsStay)
{
    run r(
        "const float c = 1.0; float arr[2]; float x;\n"
        "void main() { int i = 1; arr[i] = c; x = arr[0]; gl_Position = vec4(x); }\n",
        stage::vertex);
    ASSERT_TRUE(r.ok()) << r.log();
    EXPECT_EQ(user_names(r.tu()->globals), "arr c");
    EXPECT_NE(r.global_decl("arr"), nullptr);
    EXPECT_EQ(r.global_decl("x"), nullptr);
}

TEST(GlobalInlining, LongNamesAreCut)
{
    std::string name(90, 'g');
    run r("float " + name + ";\nvoid main() { " + name + " = 1.0; gl_Position = vec4(" + name + "); }\n",
          stage::vertex);
    ASSERT_TRUE(r.ok()) << r.log();
    std::string local = name_of(r.tu()->entry_point->body->hdr.children[0]->decl.sym);
    // The prefix "?inlined_global_var_1_" has 22 characters, so with the 90 of the name the full
    // text would be 112 long. It is cut to 99, which leaves 77 of the 90 letters.
    EXPECT_EQ(local.size(), 99u);
    // Number 0 goes to the entry point's copy of gl_Position.
    EXPECT_EQ(local, ("?inlined_global_var_1_" + name).substr(0, 99));
}

}  // namespace
