// Values computed at compile time against the same values computed at run time:
// each case is one expression over operands a, b and c. With every operand a
// uniform, the graph interpreter evaluates it after lowering (the reference) and
// after the whole middle end; with every subset of the operands made constants,
// the front end and the middle end fold what they can and the interpreter runs
// the rest. Every form must give the reference's values.
#include <climits>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/essl/lir_interpreter.h"
#include "tests/support/essl/middle_support.h"
#include "middle/middle.h"
#include "middle/optimise_constant_fold.h"
#include "middle/remove_dead_code.h"

using mid_test::lowered;
using mid_test::stage;

namespace {

// Every component is held as a float, whatever the ESSL type: ints by value, bools as 0 or 1. An
// int above 2^24 in magnitude is therefore kept exactly only when a float can hold it, as 65536 *
// 65536 or -16777216 can; 2147483647.0f is already 2^31 by the time it is stored.
struct operand {
    // Picks both the declaration that shader() writes and the way literal() formats each
    // component, so it has to be spelled exactly as ESSL spells it.
    std::string type;           // ESSL type name
    // The same flat list serves as the interpreter's input when the operand is a uniform and as
    // the constructor's arguments when it is a constant, so both uses must agree on the order.
    std::vector<float> values;  // components, column-major for matrices, members in order
    // Needed because a flat list cannot show nesting: a structure holding another one must be
    // written B(A(...), ...). It stays empty for scalars, vectors and matrices, whose text
    // literal() derives from the values.
    std::string text = "";      // the constant's text, for structures
};

// The ESSL text of a constant of the operand's type and values.
std::string literal(const operand &o)
{
    // Structures leave here, so the code below meets only types whose constructor takes a plain
    // list of scalars.
    if (!o.text.empty()) return o.text;
    // Formats one component. The choice of int, bool or float text follows the operand's type, not
    // the value, so 1 becomes "1" in an ivec2, "true" in a bvec2 and "1.0" in a vec2 or a matrix.
    auto num = [&](float v) {
        bool is_int = o.type == "int" || o.type.compare(0, 4, "ivec") == 0;
        bool is_bool = o.type == "bool" || o.type.compare(0, 4, "bvec") == 0;
        char buf[64];
        if (is_bool) return std::string(v != 0.0f ? "true" : "false");
        if (is_int) {
            // Out of int range (2147483647 held in a float is 2^31): the literal the
            // processor's conversion gives, without undefined behaviour.
            const bool in_range = v >= -2147483648.0f && v < 2147483648.0f;
            // The range test comes before the cast because converting an out-of-range float to int
            // is undefined in C++. A NaN fails both comparisons and so takes the INT_MIN branch as
            // well.
            std::snprintf(buf, sizeof buf, "%d", in_range ? (int)v : INT_MIN);
            std::string s = buf;
            return v < 0 ? "(" + s + ")" : s;
        }
        // ESSL has no literal for infinity. 1e39 lies beyond the largest finite float, about
        // 3.4e38, so it stands for infinity once it is held in single precision.
        if (std::isinf(v)) return std::string(v > 0 ? "1e39" : "(-1e39)");
        // Nine significant digits are enough to bring any float back bit for bit, so the constant
        // and the uniform start from the same value.
        std::snprintf(buf, sizeof buf, "%.9g", (double)v);
        std::string s = buf;
        // "%.9g" prints 3.0f as "3", which ESSL reads as an int and does not convert implicitly,
        // so ".0" is added. Text such as "1e+30" already has an exponent and is left alone.
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        // The sign bit is tested instead of v < 0 because negative zero compares equal to zero;
        // "-0" has become "-0.0" by now and is bracketed like other negative values.
        return std::signbit(v) ? "(" + s + ")" : s;
    };
    // For a vec2 of 1 and -2.5 this builds "vec2(1.0, (-2.5))". A scalar goes through its
    // constructor too, as in "int((-7))" or "float(3.0)".
    std::string s = o.type + "(";
    for (size_t i = 0; i < o.values.size(); ++i) s += (i ? ", " : "") + num(o.values[i]);
    return s + ")";
}

// Components of a type, and the expressions that turn a value r of it into vec4s.
std::vector<std::string> views(const std::string &type)
{
    // Pads an expression of n components with zeros up to a vec4; pad is indexed by n, so three
    // components get ", 0.0)" and one gets ", 0.0, 0.0, 0.0)".
    auto vec = [](const std::string &e, unsigned n) {
        static const char *pad[] = {"", ", 0.0, 0.0, 0.0)", ", 0.0, 0.0)", ", 0.0)", ")"};
        return n == 4 ? "vec4(" + e + ")" : "vec4(" + e + pad[n];
    };
    // The float() conversion lets int and bool results travel through a float output, with true
    // arriving as 1.0.
    if (type == "float" || type == "int" || type == "bool") return {vec("float(r)", 1)};
    if (type.compare(0, 3, "mat") == 0) {
        // The digit after "mat" is both the number of columns and the length of each, so a mat3
        // gives three views, "vec4(r[0], 0.0)" to "vec4(r[2], 0.0)".
        unsigned n = (unsigned)(type[3] - '0');
        std::vector<std::string> v;
        for (unsigned i = 0; i < n; ++i) v.push_back(vec("r[" + std::to_string(i) + "]", n));
        return v;
    }
    // For vectors the last character is the size, so ivec3 and bvec3 both become "vec4(vec3(r),
    // 0.0)". A structure cannot be a result, since its name carries no size; the structure cases
    // compare structures or pick out a member instead.
    unsigned n = (unsigned)(type.back() - '0');
    return {vec("vec" + std::to_string(n) + "(r)", n)};
}

// One expression with its operands. The operands take the names a, b and c by position, so there
// can be at most three, and the result type must be one that views() can split.
struct case_def {
    std::string result;  // type of the expression
    std::string expr;    // over a, b, c
    std::vector<operand> ops;
    // These declarations are placed ahead of the operands, which may use the types.
    std::string types = "";  // structure declarations
};

// Operand i is a constant when bit i of `constants` is set, else a uniform.
std::string shader(const case_def &c, unsigned constants, stage kind, unsigned view)
{
    // This order has to match the names in run(), which feeds the inputs by the same index.
    static const char *names[] = {"a", "b", "c"};
    // ESSL gives floats no default precision in fragment shaders, so declaring one without this
    // line is an error; vertex shaders have a default.
    std::string s = kind == stage::fragment ? "precision mediump float;\n" : "";
    s += c.types;
    for (size_t i = 0; i < c.ops.size(); ++i) {
        // With two operands and a mask of 2, a is declared as a uniform and b as a constant with
        // its value written out. Mask 0 makes both uniforms and mask 3 makes both constants.
        if (constants & (1u << i))
            s += "const " + c.ops[i].type + " " + names[i] + " = " + literal(c.ops[i]) + ";\n";
        else
            s += "uniform " + c.ops[i].type + " " + names[i] + ";\n";
    }
    std::vector<std::string> v = views(c.result);
    // A vertex shader can carry all views at once, one varying each, so a mat4 result declares o0
    // to o3 and the view argument goes unused. A fragment shader has one colour to write and needs
    // a separate program for each view.
    if (kind == stage::vertex)
        for (size_t i = 0; i < v.size(); ++i) s += "varying vec4 o" + std::to_string(i) + ";\n";
    if (c.expr.find(';') != std::string::npos)
        s += "void main() {\n  " + c.result + " r;\n  " + c.expr + "\n";
    else
        s += "void main() {\n  " + c.result + " r = " + c.expr + ";\n";
    if (kind == stage::vertex) {
        for (size_t i = 0; i < v.size(); ++i) s += "  o" + std::to_string(i) + " = " + v[i] + ";\n";
        s += "  gl_Position = vec4(0.0);\n";
    } else {
        s += "  gl_FragColor = " + v[view] + ";\n";
    }
    return s + "}\n";
}

// Reference and folded runs both take their options from here, so two forms of a case in one stage
// differ only in which operands are constant and whether the middle end ran.
mid_test::lower_options options(stage kind)
{
    mid_test::lower_options o;
    o.optimise_globals = kind == stage::vertex;
    o.vertex_output_rewrites = false;
    return o;
}

// Runs the shader on the interpreter, after the middle end when `middle` is set;
// empty on failure, with `why` set.
std::vector<float> run(const std::string &src, stage kind, const case_def &c, bool middle, std::string &why)
{
    static const char *names[] = {"a", "b", "c"};
    // The source is compiled afresh on each call. The middle end changes the translation unit in
    // place, so a shared one would let one form's passes affect the next.
    lowered l(src, kind, options(kind));
    if (!l.ok()) {
        why = "compile: " + l.log();
        return {};
    }
    if (middle) {
        if (!essl::_essl_middle_transform(l.pool(), l.err(), l.ts(), l.desc(), l.options(), l.tu())) {
            why = "middle end failed";
            return {};
        }
        // Folding and dead code removal go over each function once more after the transform, in
        // that order, so that nodes which folding leaves without a use can be dropped before the
        // interpreter sees the graph.
        for (essl::symbol_list *f = l.tu()->functions; f != nullptr; f = f->next) {
            if (!essl::_essl_optimise_constant_fold_nodes(l.pool(), f->sym, l.desc(), l.err()) ||
                !essl::_essl_remove_dead_code(l.pool(), f->sym, l.ts())) {
                why = "clean-up failed";
                return {};
            }
        }
    }
    lir_test::interpreter it(l.desc());
    // Values are set for every operand, including those the shader declares as constants, because
    // run() is not told the mask and the names are the same in all forms.
    for (size_t i = 0; i < c.ops.size(); ++i) it.set_input(names[i], c.ops[i].values);
    // Pilot shaders run ahead of the entry point, and the short circuit keeps the entry point from
    // running when one of them fails. Both failures are reported through the interpreter's error
    // text.
    if (!it.run_pilot_shaders(l.tu()) || !it.run(l.entry())) {
        why = "interpreter: " + it.error();
        return {};
    }
    std::vector<float> out;
    if (kind == stage::vertex) {
        // The outputs are joined in view order, so a mat3 result is o0, o1 and o2 end to end.
        // check() compares by position and relies on this order being the same for every form.
        for (size_t i = 0; i < views(c.result).size(); ++i) {
            std::vector<float> o = it.output("o" + std::to_string(i));
            out.insert(out.end(), o.begin(), o.end());
        }
    } else {
        out = it.output("gl_FragColor");
        // The colour may be the entry point's return value instead of a named output, so that is
        // read when gl_FragColor yields nothing.
        if (out.empty()) out = it.return_value();
    }
    return out;
}

// The order of the tests matters: NaN first, then exact equality, then the tolerance.
bool close(float got, float want, float tol)
{
    // NaN compares unequal to everything, itself included, so it has to be matched by hand: two
    // NaNs agree, and a NaN against a number does not.
    if (std::isnan(got) || std::isnan(want)) return std::isnan(got) && std::isnan(want);
    // Equal infinities must be accepted here, since their difference is NaN and would fail the
    // test below. Zeros of opposite sign count as equal too.
    if (got == want) return true;
    // The allowance is absolute near zero and relative for large values. At a tolerance of 1e-5, a
    // wanted 0 allows 1e-5 and a wanted 100 allows about 1e-3. A tiny value such as 1e-40 flushed
    // to zero therefore passes.
    return std::fabs(got - want) <= tol * (1.0f + std::fabs(want));
}

// Nine digits keep any two different floats apart in a failure message, even when they differ in
// the last bit only.
std::string show(const std::vector<float> &v)
{
    std::string s;
    char buf[32];
    for (float f : v) {
        std::snprintf(buf, sizeof buf, "%s%.9g", s.empty() ? "" : " ", (double)f);
        s += buf;
    }
    return s;
}

// Empty when the folded and the run-time values agree in every form.
std::string check(const case_def &c, stage kind, float tol = 1e-5f)
{
    // One vertex program shows every view, while fragment programs show one each: a mat3 result
    // takes one pass of this loop in the vertex stage and three in the fragment stage.
    unsigned n_views = kind == stage::vertex ? 1 : (unsigned)views(c.result).size();
    for (unsigned v = 0; v < n_views; ++v) {
        std::string why;
        std::string runtime_src = shader(c, 0, kind, v);
        // The reference is mask 0 without the middle end, computed again for each view because the
        // fragment source differs by view.
        std::vector<float> want = run(runtime_src, kind, c, false, why);
        if (want.empty()) return "run-time shader: " + why + "\n" + runtime_src;
        // One bit is set for each operand, so two operands give 3 and the masks run from 0 to 3.
        const unsigned all = (1u << c.ops.size()) - 1;
        // The middle end drops products with a constant zero (x * 0.0, the zero
        // terms of a dot product), which an infinite x would have made NaN: with
        // infinities about, only whole forms are compared.
        bool infinite = false;
        // Only the operands' own values are looked at. An infinity that arises inside the
        // expression, as in "a / 0.0", does not limit the masks.
        for (const operand &o : c.ops)
            for (float x : o.values) infinite = infinite || std::isinf(x);
        for (unsigned mask = 0; mask <= all; ++mask) {
            // For two operands this skips masks 1 and 2 and keeps the all-uniform and all-constant
            // forms. With a single operand there is nothing between the two, so nothing is
            // skipped.
            if (infinite && mask != 0 && mask != all) continue;
            std::string src = shader(c, mask, kind, v);
            for (bool middle : {false, true}) {
                // Mask 0 with lowering only is the reference itself. Two finite operands thus give
                // seven comparisons for each view: four masks in two forms, less this one.
                if (mask == 0 && !middle) continue;
                std::vector<float> got = run(src, kind, c, middle, why);
                std::string name = "constants " + std::to_string(mask) + (middle ? ", after the middle end" : ", lowering only");
                if (got.empty()) return name + ": " + why + "\n" + src;
                // The sizes are compared first, and the loop stops once a difference is found, so
                // want is not read past its end when the two differ.
                bool same = got.size() == want.size();
                for (size_t i = 0; same && i < got.size(); ++i) same = close(got[i], want[i], tol);
                // The first mismatch ends the check. Its message gives the mask in decimal, so
                // "constants 2" means that b alone was constant, and adds the full shader source
                // to reproduce it.
                if (!same) return name + ": " + show(got) + " but at run time " + show(want) + "\n" + src;
            }
        }
    }
    return "";
}

// Derives the float type from the number of components, so v must hold one to four values.
operand f(std::vector<float> v)
{
    static const char *t[] = {"", "float", "vec2", "vec3", "vec4"};
    return {t[v.size()], v};
}

// Signed zeros, a subnormal, huge and tiny magnitudes, values outside the domain of functions such
// as asin and log, and both infinities. The count, 20, is a multiple of four, so quads() uses each
// value once for each shift.
const std::vector<float> EDGES = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.5f, 3.0f, 1e30f, -1e30f, 1e-30f,
                                   1e-40f, 100.0f, 7.0f, -7.0f, 0.1f, INFINITY, -INFINITY, 2.0f, -0.75f, 1e20f};

// Cuts the list into vec4 operands, starting shift places in and wrapping at the end. On EDGES,
// shift 0 begins with {0, -0, 1, -1}, and shift 1 begins with {-0, 1, -1, 0.5} and ends with {2,
// -0.75, 1e20, 0}. Shifting moves each value to another component and gives it other neighbours,
// which matters to swizzles, dot products and lengths.
std::vector<operand> quads(const std::vector<float> &vals, size_t shift)
{
    std::vector<operand> out;
    for (size_t i = 0; i + 4 <= vals.size(); i += 4) {
        std::vector<float> v;
        for (size_t k = 0; k < 4; ++k) v.push_back(vals[(i + k + shift) % vals.size()]);
        out.push_back(f(v));
    }
    return out;
}

TEST(FoldedAgainstRunTime, Vec4OperationsOverEdgeValues)
{
    // Every expression here must have type vec4, since the loops pass that as the result type;
    // scalar results such as length(a) are spread over a vec4 for this reason.
    std::vector<std::string> unary = {"radians(a)", "degrees(a)", "sin(a)", "cos(a)", "tan(a)", "asin(a)", "acos(a)",
                                      "atan(a)",
                                      "exp(a)", "log(a)", "exp2(a)", "log2(a)", "sqrt(a)", "inversesqrt(a)",
                                      "abs(a)", "sign(a)", "floor(a)", "ceil(a)", "fract(a)", "-a", "+a", "normalize(a)",
                                      "a.wzyx", "a.xxyy", "vec4(length(a))", "a * 2.0", "2.0 / a", "a / 0.0"};
    // Besides plain vec4 pairs, the list mixes in scalar arguments (b.x, a.x), comparisons
    // converted to vec4 and literals inside the expression, which leave something to fold even
    // when both operands are uniforms.
    std::vector<std::string> binary = {"a + b", "a - b", "a * b", "a / b", "atan(a, b)", "pow(a, b)", "mod(a, b)",
                                       "min(a, b)", "max(a, b)", "step(a, b)", "mod(a, b.x)", "min(a, b.y)",
                                       "max(a, b.z)", "step(a.x, b)", "vec4(dot(a, b))", "vec4(distance(a, b))",
                                       "reflect(a, b)", "vec4(lessThan(a, b))", "vec4(lessThanEqual(a, b))",
                                       "vec4(greaterThan(a, b))", "vec4(greaterThanEqual(a, b))", "vec4(equal(a, b))",
                                       "vec4(notEqual(a, b))", "vec4(float(a == b), float(a != b), 0.0, 0.0)",
                                       "vec4(cross(a.xyz, b.xyz), 0.0)", "faceforward(a, b, a.wzyx)",
                                       "refract(a, b, 0.5)", "refract(normalize(a), normalize(b), 1.5)",
                                       "mix(a, b, 0.25)", "mix(a, b, a)", "clamp(a, b, a + 1.0)", "clamp(a, -1.0, 1.0)",
                                       "smoothstep(a, b, vec4(0.5))", "smoothstep(0.0, 1.0, a)", "smoothstep(a, b, a*0.5+b*0.5)",
                                       "vec4(a.x < b.x, a.y <= b.y, a.z > b.z, a.w >= b.w)"};
    int failures = 0;
    std::set<std::string> seen;
    // Each failure is counted, but only the first for an expression and stage is printed, since
    // one wrong rule would otherwise repeat its message for many operand values.
    auto report = [&](const std::string &e, stage k, const std::string &r) {
        if (r.empty()) return;
        ++failures;
        if (seen.insert(e + (k == stage::vertex ? "v" : "f")).second)
            ADD_FAILURE() << e << " " << (k == stage::vertex ? "vs" : "fs") << ": " << r;
    };
    for (stage k : {stage::vertex, stage::fragment}) {
        for (size_t shift = 0; shift < 4; ++shift) {
            // The shifts of b are 1, 4, 7 and 10 against 0, 1, 2 and 3 for a, so the distance
            // between them is 1, 3, 5 and 7. Each round therefore pairs a value with a different
            // partner: the first components are 0 with -0, then -0 with 0.5.
            std::vector<operand> qa = quads(EDGES, shift), qb = quads(EDGES, shift * 3 + 1);
            for (const std::string &e : unary)
                for (const operand &a : qa) report(e, k, check({"vec4", e, {a}}, k));
            // Operands are paired by index and not crossed, which keeps the count at five pairs
            // for each shift, or 20 for each expression and stage. Both lists come from EDGES and
            // have the same length, so qb[i] exists.
            for (const std::string &e : binary)
                for (size_t i = 0; i < qa.size(); ++i) report(e, k, check({"vec4", e, {qa[i], qb[i]}}, k));
        }
    }
    // Gives the total, including the failures whose messages were held back as repeats.
    EXPECT_EQ(failures, 0);
}

// Unlike f(), this takes the type by name, as ints, bools and matrices cannot be told from the
// number of values: four values could be a vec4, an ivec4, a bvec4 or a mat2.
operand t(const std::string &type, std::vector<float> v) { return {type, v, ""}; }

const char S1_DECL[] = "struct S { vec2 v; float f; };\n";
// The flat values follow the member order of S1_DECL, and the text nests the same numbers. S1(1,
// -2, 3) holds {1, -2, 3} and is written "S(vec2(1.0, (-2.0)), float(3.0))". Changing the
// declaration means changing both.
operand S1(float x, float y, float f)
{
    return {"S", {x, y, f}, "S(" + literal(t("vec2", {x, y})) + ", " + literal(t("float", {f})) + ")"};
}
const char S2_DECL[] = "struct A { ivec2 i; }; struct B { A a; vec2 s; bool q; };\n";
// The second component of the inner vec2 is s + 1, so S2(1, 2, 3, 1) holds {1, 2, 3, 4, 1}. The
// values and the text both have to apply that step, or the uniform and constant forms would start
// from different numbers.
operand S2(float i0, float i1, float s, float q)
{
    return {"B",
            {i0, i1, s, s + 1.0f, q},
            "B(A(" + literal(t("ivec2", {i0, i1})) + "), vec2(" + literal(t("float", {s})) + ", " +
                literal(t("float", {s + 1.0f})) + "), " + literal(t("bool", {q})) + ")"};
}

TEST(FoldedAgainstRunTime, EveryTypeAndShape)
{
    // No case states an expected value: the reference run supplies it, so even 1 / 0 or an
    // overflowing int sum only has to come out the same in every form. Matrix values are
    // column-major, so a[2][1] of the mat3 1 to 9 is 8. The structure cases include 0 against -0,
    // which are equal as floats though their bits differ, and a.a == b.a, where only the members
    // outside the compared part differ.
    std::vector<case_def> cases = {
        {"int", "a / b", {t("int", {7}), t("int", {2})}},
        {"int", "a / b", {t("int", {-7}), t("int", {2})}},
        {"int", "a / b", {t("int", {7}), t("int", {-2})}},
        {"int", "a / b", {t("int", {-7}), t("int", {-2})}},
        {"int", "a / b", {t("int", {1}), t("int", {0})}},
        {"int", "a / b", {t("int", {0}), t("int", {0})}},
        {"int", "a * b", {t("int", {65536}), t("int", {65536})}},
        {"int", "a + b", {t("int", {2147483647.0f}), t("int", {1})}},
        {"int", "-a", {t("int", {-16777216.0f})}},
        {"ivec3", "a / b", {t("ivec3", {7, -7, 9}), t("ivec3", {2, 2, -4})}},
        {"ivec3", "a / b", {t("ivec3", {7, -7, 9}), t("int", {-3})}},
        {"ivec3", "a * b", {t("ivec3", {7, -7, 9}), t("int", {-3})}},
        {"ivec4", "ivec4(a)", {t("vec4", {2.5, -2.5, -0.5, 1e10})}},
        {"ivec2", "ivec2(a)", {t("vec2", {-1e10, 0.99999})}},
        {"int", "int(a)", {t("float", {-3.7f})}},
        {"float", "float(a)", {t("int", {-3})}},
        {"bool", "bool(a)", {t("float", {-0.0f})}},
        {"bool", "bool(a)", {t("int", {-3})}},
        {"bvec4", "bvec4(a)", {t("vec4", {0, -0.0f, 0.5, INFINITY})}},
        {"vec3", "vec3(a)", {t("bvec3", {1, 0, 1})}},
        {"ivec3", "ivec3(a)", {t("bvec3", {1, 0, 1})}},
        {"bvec3", "bvec3(a)", {t("ivec3", {1, 0, -2})}},
        {"vec4", "vec4(a)", {t("float", {-2.5})}},
        {"ivec4", "ivec4(a)", {t("float", {-2.5})}},
        {"bvec2", "bvec2(a)", {t("float", {0.25})}},
        {"vec4", "vec4(a, b)", {t("vec2", {1, 2}), t("vec3", {3, 4, 5})}},
        {"vec3", "vec3(a, b)", {t("float", {1}), t("ivec4", {3, 4, 5, 6})}},
        {"ivec3", "ivec3(a, b)", {t("float", {1.5}), t("vec4", {-3.5, 4.25, 5, 6})}},
        {"vec4", "vec4(a)", {t("mat2", {1, 2, 3, 4})}},
        {"mat2", "mat2(a)", {t("vec4", {1, 2, 3, 4})}},
        {"mat2", "mat2(a, b)", {t("vec3", {1, 2, 3}), t("float", {4})}},
        {"mat3", "mat3(a)", {t("float", {2})}},
        {"mat3", "mat3(a)", {t("int", {-2})}},
        {"mat3", "mat3(a)", {t("mat2", {1, 2, 3, 4})}},
        {"mat2", "mat2(a)", {t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
        {"mat4", "mat4(a)", {t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
        {"mat3", "mat3(a)", {t("mat4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}},
        {"mat2", "a * b", {t("mat2", {1, 2, 3, 4}), t("mat2", {5, 6, 7, 8})}},
        {"mat3", "a * b", {t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9}), t("mat3", {9, 8, 7, -6, 5, 4, 3, 2, 1})}},
        {"vec2", "a * b", {t("mat2", {1, 2, 3, 4}), t("vec2", {5, 6})}},
        {"vec2", "a * b", {t("vec2", {5, 6}), t("mat2", {1, 2, 3, 4})}},
        {"vec4", "a * b", {t("mat4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), t("vec4", {1, -1, 2, -2})}},
        {"vec4", "a * b", {t("vec4", {1, -1, 2, -2}), t("mat4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}},
        {"vec3", "a * b", {t("vec3", {1, -1, 2}), t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
        {"mat2", "a * b", {t("mat2", {1, 2, 3, 4}), t("float", {-2})}},
        {"mat2", "b * a", {t("mat2", {1, 2, 3, 4}), t("float", {-2})}},
        {"mat2", "a + b", {t("mat2", {1, 2, 3, 4}), t("float", {-2})}},
        {"mat2", "b - a", {t("mat2", {1, 2, 3, 4}), t("float", {-2})}},
        {"mat2", "a / b", {t("mat2", {1, 2, 3, 4}), t("mat2", {2, 4, -8, 0.5})}},
        {"mat3", "-a", {t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
        {"mat3", "matrixCompMult(a, b)", {t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9}), t("mat3", {9, 8, 7, -6, 5, 4, 3, 2, 1})}},
        {"mat2", "a; r *= b;", {t("mat2", {1, 2, 3, 4}), t("mat2", {5, 6, 7, 8})}},
        {"vec2", "a; r *= b;", {t("vec2", {5, 6}), t("mat2", {1, 2, 3, 4})}},
        {"vec3", "a[1]", {t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
        {"float", "a[2][1]", {t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
        {"float", "a[2]", {t("vec4", {1, 2, 3, 4})}},
        {"bool", "a == b", {t("mat2", {1, 2, 3, 4}), t("mat2", {1, 2, 3, 4})}},
        {"bool", "a == b", {t("mat2", {1, 2, 3, 4}), t("mat2", {1, 2, 3, 5})}},
        {"bool", "a == b", {t("vec3", {0, 2, 3}), t("vec3", {-0.0f, 2, 3})}},
        {"bool", "a != b", {t("vec3", {0, 2, 3}), t("vec3", {0, 2, 4})}},
        {"bool", "a == b", {t("ivec2", {1, 2}), t("ivec2", {1, 2})}},
        {"bool", "a == b", {t("bvec2", {1, 0}), t("bvec2", {1, 1})}},
        {"bool", "a != b", {t("bvec4", {1, 0, 1, 0}), t("bvec4", {1, 0, 1, 0})}},
        {"bvec3", "lessThan(a, b)", {t("ivec3", {1, -2, 3}), t("ivec3", {1, 2, -3})}},
        {"bvec3", "greaterThanEqual(a, b)", {t("ivec3", {1, -2, 3}), t("ivec3", {1, 2, -3})}},
        {"bvec3", "equal(a, b)", {t("bvec3", {1, 0, 1}), t("bvec3", {1, 1, 0})}},
        {"bvec3", "notEqual(a, b)", {t("bvec3", {1, 0, 1}), t("bvec3", {1, 1, 0})}},
        {"bool", "any(a)", {t("bvec3", {0, 0, 1})}},
        {"bool", "any(a)", {t("bvec2", {0, 0})}},
        {"bool", "all(a)", {t("bvec4", {1, 1, 0, 1})}},
        {"bool", "all(a)", {t("bvec4", {1, 1, 1, 1})}},
        {"bvec4", "not(a)", {t("bvec4", {1, 0, 0, 1})}},
        {"bool", "!a", {t("bool", {1})}},
        {"bool", "a && b", {t("bool", {1}), t("bool", {0})}},
        {"bool", "a || b", {t("bool", {0}), t("bool", {0})}},
        {"bool", "a ^^ b", {t("bool", {1}), t("bool", {1})}},
        {"bool", "a ^^ b", {t("bool", {1}), t("bool", {0})}},
        {"bool", "a < b", {t("int", {-3}), t("int", {2})}},
        {"bool", "a >= b", {t("float", {-0.0f}), t("float", {0})}},
        {"float", "a ? b : c", {t("bool", {1}), t("float", {2}), t("float", {3})}},
        {"vec2", "a ? b : c", {t("bool", {0}), t("vec2", {2, 1}), t("vec2", {3, 4})}},
        {"float", "(a, b)", {t("float", {1}), t("float", {5})}},
        {"vec4", "a; r.yw = b;", {t("vec4", {1, 2, 3, 4}), t("vec2", {5, 6})}},
        {"vec4", "a; r.wx = b;", {t("vec4", {1, 2, 3, 4}), t("vec2", {5, 6})}},
        {"vec4", "a; r.zxw = b;", {t("vec4", {1, 2, 3, 4}), t("vec3", {5, 6, 7})}},
        {"vec4", "a; r.z = b;", {t("vec4", {1, 2, 3, 4}), t("float", {5})}},
        {"vec4", "a; r.yw += b;", {t("vec4", {1, 2, 3, 4}), t("vec2", {5, 6})}},
        {"vec4", "a; r.wy *= b.yx;", {t("vec4", {1, 2, 3, 4}), t("vec2", {5, 6})}},
        {"vec4", "a; r.wzyx = r;", {t("vec4", {1, 2, 3, 4})}},
        {"vec4", "a; r.xw = r.wx;", {t("vec4", {1, 2, 3, 4})}},
        {"vec4", "vec4(a.yx, b.zy)", {t("vec2", {1, 2}), t("vec3", {3, 4, 5})}},
        {"vec4", "a.xxyy * b.wzyx + a.yyxx", {t("vec2", {1, 2}), t("vec4", {3, 4, 5, 6})}},
        {"vec4", "a.wwww * b", {t("vec4", {1, 2, 3, 4}), t("float", {5})}},
        {"vec4", "-a.wwww", {t("vec4", {1, 2, 3, 4})}},
        {"mat2", "a; r[1] = b;", {t("mat2", {1, 2, 3, 4}), t("vec2", {5, 6})}},
        {"mat2", "a; r[1][0] = b;", {t("mat2", {1, 2, 3, 4}), t("float", {5})}},
        {"mat3", "a; r[0].zx = b;", {t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9}), t("vec2", {-1, -2})}},
        {"ivec4", "a; r.yw = b;", {t("ivec4", {1, 2, 3, 4}), t("ivec2", {5, 6})}},
        {"bvec4", "a; r.yw = b;", {t("bvec4", {1, 0, 1, 0}), t("bvec2", {1, 0})}},
        {"float", "atan(a, b)", {t("float", {0}), t("float", {-1})}},
        {"float", "atan(a, b)", {t("float", {-0.0f}), t("float", {-1})}},
        {"vec2", "atan(a, b)", {t("vec2", {1, -1}), t("vec2", {0, 0})}},
        {"float", "pow(a, b)", {t("float", {-2}), t("float", {2})}},
        {"float", "pow(a, b)", {t("float", {2}), t("float", {200})}},
        {"float", "mod(a, b)", {t("float", {-7}), t("float", {3})}},
        {"float", "mod(a, b)", {t("float", {7}), t("float", {-3})}},
        {"float", "mod(a, b)", {t("float", {7}), t("float", {0})}},
        {"vec3", "mod(a, b)", {t("vec3", {-7, 5.5, 1e20}), t("float", {3})}},
        {"float", "step(a, b)", {t("float", {1}), t("float", {1})}},
        {"float", "smoothstep(a, b, c)", {t("float", {1}), t("float", {1}), t("float", {1})}},
        {"float", "smoothstep(a, b, c)", {t("float", {2}), t("float", {1}), t("float", {1.5})}},
        {"vec2", "clamp(a, b, c)", {t("vec2", {5, -5}), t("float", {-1}), t("float", {1})}},
        {"vec2", "mix(a, b, c)", {t("vec2", {5, -5}), t("vec2", {-1, 1}), t("float", {0.25})}},
        {"vec3", "refract(a, b, c)", {t("vec3", {0.6f, -0.8f, 0}), t("vec3", {0, 1, 0}), t("float", {1.5})}},
        {"vec3", "refract(a, b, c)", {t("vec3", {0.6f, -0.8f, 0}), t("vec3", {0, 1, 0}), t("float", {0.5})}},
        {"vec2", "faceforward(a, b, c)", {t("vec2", {1, 2}), t("vec2", {1, 0}), t("vec2", {0, 0})}},
        {"float", "length(a)", {t("float", {-3})}},
        {"float", "normalize(a)", {t("float", {-3})}},
        {"vec3", "normalize(a)", {t("vec3", {3, 0, -4})}},
        {"float", "length(a)", {t("vec3", {3, 0, -4})}},
        {"float", "distance(a, b)", {t("vec2", {3, 0}), t("vec2", {0, 4})}},
        {"float", "dot(a, b)", {t("float", {3}), t("float", {-2})}},
        {"float", "reflect(a, b)", {t("float", {3}), t("float", {1})}},
        {"float", "sign(a)", {t("float", {-0.0f})}},
        {"float", "fract(a)", {t("float", {-1e-30f})}},
        {"float", "inversesqrt(a)", {t("float", {0})}},
        {"float", "log(a)", {t("float", {-1})}},
        {"vec2", "vec2(a.x < 0.0 ? 1.0 : 2.0, 0.0)", {t("vec2", {-0.0f, 1})}},
        {"vec4", "a * b", {t("mat4", std::vector<float>(16, 0.0f)), t("vec4", {1, 2, 3, 4})}},
        {"vec4", "b * a", {t("mat4", std::vector<float>(16, 0.0f)), t("vec4", {1, 2, 3, 4})}},
        {"vec3", "a * b", {t("vec3", {0, 0, 0}), t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
        {"vec3", "b * a", {t("vec3", {0, 0, 0}), t("mat3", {1, 2, 3, 4, 5, 6, 7, 8, 9})}},
        {"mat2", "a * b", {t("float", {0}), t("mat2", {1, 2, 3, 4})}},
        {"mat2", "a + b", {t("float", {0}), t("mat2", {1, 2, 3, 4})}},
        {"mat2", "b + a", {t("mat2", std::vector<float>(4, 0.0f)), t("mat2", {1, 2, 3, 4})}},
        {"mat2", "a * b", {t("mat2", std::vector<float>(4, 0.0f)), t("mat2", {1, 2, 3, 4})}},
        {"mat2", "b * a", {t("mat2", std::vector<float>(4, 0.0f)), t("mat2", {1, 2, 3, 4})}},
        {"vec2", "a * b", {t("mat2", std::vector<float>(4, 0.0f)), t("vec2", {1, 2})}},
        {"vec3", "a * b", {t("float", {0}), t("vec3", {1, 2, 3})}},
        {"vec3", "a + b", {t("float", {0}), t("vec3", {1, 2, 3})}},
        {"vec3", "b - a", {t("float", {0}), t("vec3", {1, 2, 3})}},
        {"ivec3", "a * b", {t("int", {0}), t("ivec3", {1, 2, 3})}},
        {"ivec3", "a + b", {t("ivec3", {0, 0, 0}), t("ivec3", {1, 2, 3})}},
        {"float", "dot(a, b)", {t("vec4", {0, 1, 0, 2}), t("vec4", {1, 2, 3, 4})}},
        {"float", "dot(a, b)", {t("vec4", {0, 0, 0, 0}), t("vec4", {1, 2, 3, 4})}},
        {"float", "dot(b, a)", {t("vec3", {0, 0, 1}), t("vec3", {1, 2, 3})}},
        {"float", "dot(vec4(b.xy, a), vec4(1.0, 2.0, 3.0, 4.0))", {t("vec2", {0, 0}), t("vec2", {1, 2})}},
        {"vec2", "pow(a, b)", {t("vec2", {1, 1}), t("vec2", {5, -3})}},
        {"vec4", "vec4(a.x, b.y, a.z, b.w)", {t("vec4", {1, 2, 3, 4}), t("vec4", {5, 6, 7, 8})}},
        {"vec4", "vec4(a.xy, b.zw).wzyx", {t("vec4", {1, 2, 3, 4}), t("vec4", {5, 6, 7, 8})}},
        {"vec4", "vec4(a.x, b, a.z)", {t("vec4", {1, 2, 3, 4}), t("vec2", {5, 6})}},
        {"vec4", "vec4(float(a.x), vec2(b), 1.0)", {t("ivec4", {1, 2, 3, 4}), t("ivec2", {5, 6})}},
        {"vec4", "vec4(vec2(a.yx), vec2(b.yx))", {t("ivec2", {1, 2}), t("ivec2", {5, 6})}},
        {"vec4", "vec4(vec2(a.yx), vec2(b))", {t("ivec2", {1, 2}), t("bvec2", {1, 0})}},
        {"vec4", "a; r[int(b)] = 9.0;", {t("vec4", {1, 2, 3, 4}), t("float", {2})}},
        {"float", "a[int(b)]", {t("vec4", {1, 2, 3, 4}), t("float", {3})}},
        {"vec4", "a; r.y = b.x; r.x = b.y;", {t("vec4", {1, 2, 3, 4}), t("vec2", {5, 6})}},
        {"vec4", "vec4(a.x, a.x, b.x, b.x) + vec4(a.y, b.y, a.y, b.y)", {t("vec2", {1, 2}), t("vec2", {5, 6})}},
        {"float", "a.x * b + a.y", {t("vec2", {0, 2}), t("float", {5})}},
        {"float", "a.y == b.x ? 1.0 : 2.0", {t("vec2", {1, 2}), t("vec2", {2, 6})}},
        {"vec3", "mix(a, b, 0.0)", {t("vec3", {1, 2, 3}), t("vec3", {4, 5, 6})}},
        {"vec3", "mix(a, b, bvec3(true, false, true).x ? 1.0 : 0.0)", {t("vec3", {1, 2, 3}), t("vec3", {4, 5, 6})}},
        {"vec3", "cross(a, b)", {t("vec3", {1, 0, 0}), t("vec3", {0, 1, 0})}},
        {"vec3", "cross(a, b)", {t("vec3", {1, 2, 3}), t("vec3", {-4, 5, 0.5})}},
        {"vec2", "reflect(a, b)", {t("vec2", {1, -1}), t("vec2", {0, 1})}},
        {"vec4", "a; for (int i = 0; i < 4; ++i) r[i] = r[i] * b;", {t("vec4", {1, 2, 3, 4}), t("float", {3})}},
        {"mat2", "a; for (int i = 0; i < 2; ++i) r[i][1 - i] = b;", {t("mat2", {1, 2, 3, 4}), t("float", {7})}},
        {"bool", "a == b", {S1(1, 2, 3), S1(1, 2, 3)}, S1_DECL},
        {"bool", "a == b", {S1(1, 2, 3), S1(1, -2, 3)}, S1_DECL},
        {"bool", "a != b", {S1(1, 2, 3), S1(1, 2, 0)}, S1_DECL},
        {"bool", "a != b", {S1(0, 2, 3), S1(-0.0f, 2, 3)}, S1_DECL},
        {"vec2", "a.v * b.f + b.v", {S1(1, 2, 3), S1(4, 5, 6)}, S1_DECL},
        {"float", "(a == b ? a : b).f", {S1(1, 2, 3), S1(4, 5, 6)}, S1_DECL},
        {"bool", "a == b", {S2(1, 2, 3, 1), S2(1, 2, 3, 1)}, S2_DECL},
        {"bool", "a == b", {S2(1, 2, 3, 1), S2(1, 2, 3, 0)}, S2_DECL},
        {"bool", "a.a == b.a", {S2(1, 2, 3, 1), S2(1, 2, 4, 0)}, S2_DECL},
        {"ivec2", "a.a.i * int(b.s.y)", {S2(1, 2, 3, 1), S2(1, 2, 4, 0)}, S2_DECL},
        {"vec3", "step(a, b)", {t("float", {0.5}), t("vec3", {0.25, 0.5, 0.75})}},
        {"vec3", "smoothstep(a, b, c)", {t("float", {0.5}), t("float", {1.5}), t("vec3", {0.25, 0.75, 2})}},
        {"vec3", "mix(a, b, c)", {t("vec3", {1, 2, 3}), t("vec3", {-1, 4, 0}), t("float", {0.75})}},
        {"vec3", "mix(a, b, c)", {t("vec3", {1, 2, 3}), t("vec3", {-1, 4, 0}), t("vec3", {0.75, 0, 1})}},
        {"vec3", "clamp(a, b, c)", {t("vec3", {-2, 0.5, 3}), t("float", {0}), t("float", {1})}},
        {"vec3", "min(a, b)", {t("vec3", {-2, 0.5, 3}), t("float", {0.75})}},
        {"vec3", "max(a, b)", {t("vec3", {-2, 0.5, 3}), t("float", {0.75})}},
        {"vec3", "faceforward(a, b, c)", {t("vec3", {1, 2, 3}), t("vec3", {0, 0, 1}), t("vec3", {0, 1, 1})}},
        {"vec3", "reflect(a, b)", {t("vec3", {1, -2, 3}), t("vec3", {0, 0.6f, 0.8f})}},
        {"vec4", "refract(a, b, c)", {t("vec4", {0.6f, -0.8f, 0, 0}), t("vec4", {0, 1, 0, 0}), t("float", {0.9f})}},
        {"vec2", "vec2(distance(a, b), length(a - b))", {t("vec3", {1, -2, 3}), t("vec3", {0, 0.6f, 0.8f})}},
        {"vec3", "vec3(radians(a), degrees(b), exp(a) + log(b))", {t("float", {30}), t("float", {2})}},
        {"mat3", "matrixCompMult(a, b)", {t("mat3", {1, 0, 3, 4, 0, 6, 7, 8, 0}), t("mat3", {9, 8, 7, -6, 5, 4, 3, 2, 1})}},
        {"vec4", "a * b * c", {t("mat4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), t("mat4", {2, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1}), t("vec4", {1, 2, 3, 4})}},
        {"vec3", "(a * b).xyz + c", {t("vec4", {1, 2, 3, 4}), t("mat4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), t("vec3", {0, 0, 0})}},
    };
    // Both stages are covered because they lower with different options and deliver results
    // differently.
    for (stage k : {stage::vertex, stage::fragment})
        for (const case_def &c : cases) {
            std::string r = check(c, k);
            // An expectation, not an assertion, so a failing case does not hide the ones after it;
            // check() has already put the mask, the values and the source into r.
            EXPECT_EQ(r, "") << c.expr << " (" << c.result << ") " << (k == stage::vertex ? "vs" : "fs");
        }
}

// Constant expressions where the language demands them (array sizes, const
// initialisers): accepted with the folded value, or refused.
TEST(FoldedAgainstRunTime, ConstantExpressionsAcceptedOrRefused)
{
    // decls go in at global scope and value must be a float expression, as it becomes the argument
    // of vec4(). When ok is false, want is not read. For array sizes the test shows only that the
    // size was accepted or refused; the number itself is checked through value.
    struct item {
        const char *decls;
        const char *value;  // expression written to the colour
        bool ok;
        float want;
    } items[] = {
        {"float a[gl_MaxVertexAttribs]; float b[gl_MaxVertexAttribs - 15];", "float(gl_MaxVertexAttribs)", true, 16},
        {"const int n = gl_MaxDrawBuffers + 2; float a[n];", "float(n)", true, 3},
        {"float a[int(sqrt(16.0))];", "1.0", true, 1},
        {"const vec2 v = vec2(1.0, 3.0); float a[int(v.y)];", "v.y", true, 3},
        {"const mat2 m = mat2(1.0, 2.0, 3.0, 4.0); float a[int(m[1][0])];", "m[1][0]", true, 3},
        {"struct S { float f; vec2 g; }; const S s = S(2.0, vec2(5.0, 6.0)); float a[int(s.g.y)];", "s.g.y + s.f", true, 8},
        {"struct S { float f; }; const S s = S(2.0); const S t = S(2.0); float a[s == t ? 2 : 3];", "float(s == t)", true, 1},
        {"float a[true ? 2 : 3];", "1.0", true, 1},
        {"float a[int(2.0 == 2.0)];", "1.0", true, 1},
        {"float a[(1, 2)];", "1.0", true, 1},
        {"float a[7 / 2];", "float(7 / 2)", true, 3},
        {"float a[-7 / 2 + 5];", "float(-7 / 2)", true, -3},
        {"const float c = 1.0 / 0.0;", "c", true, INFINITY},
        {"const bvec3 b = not(bvec3(true, false, true)); const bool q = any(b) && !all(b);", "float(q)", true, 1},
        {"const ivec2 i = ivec2(-7, 7) / 2;", "float(i.x * 10 + i.y)", true, -27},
        {"const vec3 c = cross(vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0));", "c.z", true, 1},
        {"const mat3 m = mat3(mat2(2.0));", "m[2][2] + m[0][0] * 10.0", true, 21},
        {"const mat2 m = mat2(mat3(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0));", "m[1][1] * 10.0 + m[0][1]", true, 52},
        {"const vec4 v = vec4(mat2(1.0, 2.0, 3.0, 4.0));", "v.z", true, 3},
        {"const float f = length(vec2(3.0, 4.0)) + distance(vec2(0.0), vec2(0.0, 2.0));", "f", true, 7},
        {"struct A { vec2 v; }; struct B { A a; float f; }; const B b = B(A(vec2(1.0, 2.0)), 3.0);"
         " float arr[int(b.a.v.y)];",
         "b.a.v.y * 10.0 + b.f", true, 23},
        {"struct A { vec2 v; }; struct B { A a; float f; }; const B b = B(A(vec2(1.0, 2.0)), 3.0);"
         " const bool e = b == B(A(vec2(1.0, 2.0)), 3.0); const bool d = b != B(A(vec2(1.0, -2.0)), 3.0);",
         "float(e) * 10.0 + float(d)", true, 11},
        {"struct A { vec2 v; }; struct B { A a; float f; }; const B b = B(A(vec2(1.0, 2.0)), 3.0);"
         " const bool e = b == B(A(vec2(1.0, 2.0)), -3.0);",
         "float(e)", true, 0},
        {"struct S { mat2 m; ivec2 i; bool q; }; const S s = S(mat2(2.0), ivec2(3, -4), true);",
         "s.m[1][1] * 100.0 + float(s.i.y) * 10.0 + float(s.q)", true, 161},
        {"uniform float u; const float c = u;", "c", false, 0},
        {"uniform sampler2D s; const vec4 t = texture2D(s, vec2(0.0));", "t.x", false, 0},
        {"const float c = gl_FragCoord.x;", "c", false, 0},
        {"float a[2.0];", "1.0", false, 0},
        {"float a[int(-1.5)];", "1.0", false, 0},
        {"const int n = 0; float a[n];", "1.0", false, 0},
        {"uniform int k; float a[k];", "1.0", false, 0},
        {"float g = 2.0; const float c = g;", "c", false, 0},
        {"float a[int(1.0 / 0.0)];", "1.0", false, 0},
    };
    // Several values pack more than one component into a number by weight, so a single output
    // checks them all. ivec2(-7, 7) / 2 truncates to (-3, 3), and -3 * 10 + 3 is -27. The mat2
    // taken from the mat3 1 to 9 has columns (1, 2) and (4, 5), so 5 * 10 + 2 is 52.
    for (const item &it : items) {
        std::string src = std::string("precision mediump float;\n") + it.decls + "\nvoid main() { gl_FragColor = vec4(" +
                          it.value + "); }\n";
        // The middle end is not run here, so whether a declaration is accepted depends on the
        // compile and lowering step alone.
        lowered l(src, stage::fragment, options(stage::fragment));
        // The compile log is added to the message, so an unexpected refusal shows the compiler's
        // reason.
        EXPECT_EQ(l.ok(), it.ok) << src << l.log();
        // A refused shader has no graph to run, and one accepted against expectation has no wanted
        // value; the line above has already reported the second case.
        if (!l.ok() || !it.ok) continue;
        lir_test::interpreter in(l.desc());
        // No inputs are set, since none of the items marked as accepted declares a uniform. An
        // assertion failure ends the whole test, so later items are not tried, unlike with the
        // expectations around it.
        ASSERT_TRUE(in.run(l.entry())) << in.error();
        std::vector<float> out = in.output("gl_FragColor");
        if (out.empty()) out = in.return_value();
        ASSERT_FALSE(out.empty());
        // The comparison is exact, with no tolerance: the wanted values are small whole numbers,
        // which floats hold exactly, or infinity, which equals itself. Only the first component is
        // read, as vec4() of a scalar repeats it in all four.
        EXPECT_EQ(out[0], it.want) << src;
    }
}

}  // namespace
