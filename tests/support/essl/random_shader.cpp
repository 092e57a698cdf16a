/*
 * Builds random GLSL ES shader text from an engine and a set of switches, and records the shader's
 * uniforms, attributes, varyings and outputs in a shader_interface. generator::run() writes
 * declarations, then functions, then main, and registers names as slots; expression builders
 * choose among the slots in scope and recurse with a falling depth. Clamps on stored values and
 * bounded loop counts limit growth and run time. Choices come from the one engine, so an added,
 * dropped or moved draw changes the text after it.
 */
#include "tests/support/essl/random_shader.h"

#include <cstdio>

namespace essl_random {

namespace {

const char LETTERS[] = "xyzw";
const float BOUND = 8.0f;  // every stored value lies in [-BOUND, BOUND], growth inside loops aside

// The type of a variable, parameter, member or result.
struct vtype {
    unsigned components = 1;  // float and vectors: 1..4; matrices: the dimension
    unsigned matrix = 0;      // non-zero: a square matrix of that dimension
    int struct_index = -1;    // a struct type of the shader
    char scalar = 'f';        // 'f' float and vectors, 'i' int, 'b' bool
    // Float or vector, with no matrix, struct, int or bool. It says nothing about arrays, whose
    // size is kept in the slot, so code that needs a single value tests array_size too.
    bool plain() const { return matrix == 0 && struct_index < 0 && scalar == 'f'; }
    // Used to match arguments, results and assignment targets, so each field has to agree. Struct
    // types leave components at 1 and differ by their index.
    bool operator==(const vtype &o) const
    {
        return components == o.components && matrix == o.matrix && struct_index == o.struct_index &&
               scalar == o.scalar;
    }
};

vtype vec_type(unsigned n)
{
    vtype t;
    t.components = n;
    return t;
}

// Both fields get n: equality compares both, and code that indexes a variable by `components` then
// gets the column count of a matrix.
vtype mat_type(unsigned n)
{
    vtype t;
    t.components = n;
    t.matrix = n;
    return t;
}

struct struct_def {
    std::string name;
    std::vector<std::pair<std::string, vtype>> members;
};

// A readable or writable name in scope.
struct slot {
    std::string name;
    vtype t;
    unsigned array_size = 0;  // 0: not an array
    // False for an out parameter until the body has given it a value.
    bool readable = true;
    // False for uniforms, attributes, varyings read by a fragment shader, built-in inputs and
    // float loop counters; run_time_float() relies on this to find inputs.
    bool writable = true;
};

// Int loop counters are kept apart from the slots, so no generated statement can assign to one and
// upset the trip count.
struct counter {
    std::string name;
    unsigned max;  // largest value the counter takes inside the loop body
};

struct function {
    std::string name;
    vtype result;
    struct param {
        std::string name;
        vtype t;
        unsigned array_size;
        const char *qualifier;  // "in", "out" or "inout"
    };
    std::vector<param> params;
    bool pure = true;  // no out parameters, no global writes: callable inside expressions
};

// A piece of a variable that is a float or a vector, as text.
struct piece {
    std::string text;
    unsigned components;
};

class generator {
public:
    // Keeps references to the engine and the options, so both must outlive the generator.
    // extended_ is computed from shapes_, which works because shapes_ is declared first. Any
    // further shape therefore also turns on the extended statements.
    generator(std::mt19937 &rng, const options &opts, bool vertex)
        : rng_(rng), opts_(opts), vertex_(vertex),
          shapes_(opts.aggregate_uniforms || opts.computed_indexing || opts.int_vectors || opts.early_returns ||
                  opts.special_inputs || opts.global_aggregates || opts.ternary_chains || opts.comma_expressions ||
                  opts.variable_loops),
          extended_(shapes_ || opts.matrices || opts.structs || opts.while_loops || opts.dynamic_indexing ||
                    opts.increments || opts.scalar_locals)
    {
    }

    std::string run(shader_interface *iface);

private:
    // Draws: raw engine output mapped here, so every library gives the same numbers.
    unsigned pick(unsigned n) { return n == 0 ? 0 : (unsigned)(rng_() % n); }
    // One draw is spent whatever the answer: 0 is never true and 100 is always true, but both
    // still advance the engine.
    bool chance(unsigned percent) { return pick(100) < percent; }
    // Both ends are included; hi must not be below lo, or the unsigned difference wraps.
    unsigned between(unsigned lo, unsigned hi) { return lo + pick(hi - lo + 1); }

    // One counter serves all prefixes, so a function f3 may be followed by a local t4, and a name
    // made here cannot hide another made here.
    std::string fresh(const char *prefix) { return prefix + std::to_string(names_++); }
    std::string tname(const vtype &t) const;
    std::string literal(float lo, float hi);
    std::string constant(unsigned n);
    std::string swizzle(unsigned from, unsigned n, bool distinct);
    std::string index(unsigned size);
    std::string dynamic_index(unsigned size);
    std::string computed_index(unsigned size);
    std::string run_time_float();
    std::string ternary_chain(unsigned n, unsigned depth);
    std::string constant_value(const vtype &t);
    std::string int_expr(unsigned n, unsigned depth);
    bool shape_statement(unsigned kind, std::string &out, unsigned block_depth, const std::string &indent);
    unsigned scalar_count(const vtype &t) const;
    std::string leaf(unsigned n);
    std::string expr(unsigned n, unsigned depth);
    std::string extended_expr(unsigned n, unsigned depth);
    std::string parts(unsigned n, unsigned depth);
    std::string builtin(unsigned n, unsigned depth);
    std::string more_builtin(unsigned n, unsigned depth);
    std::string scalar_only(unsigned depth);
    std::string cond(unsigned depth);
    std::string call(const function &f, unsigned depth, const std::string *out_target);
    // A call of a side-effect-free function returning t; empty when there is none or it cannot be made.
    std::string pure_call(const vtype &t, unsigned depth);
    std::string bounded(unsigned n, unsigned depth, float bound = BOUND);
    std::string bounded_value(const vtype &t, unsigned depth);
    std::string mat_expr(unsigned n, unsigned depth);
    std::string mixed_parts(unsigned total, unsigned depth, bool allow_matrix);
    std::string struct_expr(int st, unsigned depth);

    // With `reading` false only pieces that can stand on the left of an assignment are listed,
    // which rules out converted ints and bools.
    void pieces(const std::string &base, const vtype &t, bool reading, std::vector<piece> &out);
    void whole_paths(const std::string &base, const vtype &t, const vtype &want, std::vector<std::string> &out);
    std::vector<std::string> readable_paths(const vtype &want);
    vtype random_type(bool allow_aggregates);

    void block(std::string &out, unsigned block_depth, unsigned count, const std::string &indent);
    void statement(std::string &out, unsigned block_depth, const std::string &indent);
    bool extended_statement(std::string &out, unsigned block_depth, const std::string &indent);
    bool assign(std::string &out, const std::string &indent);
    void declare(std::string &out, const std::string &indent);
    void make_struct(std::string &out);
    void make_function(std::string &out);
    void main_function(std::string &out, shader_interface *iface);

    std::vector<const slot *> in_scope() const;
    const slot *any_writable_local();
    bool is_local(const slot *s) const;
    void note_write(const slot *s);

    std::mt19937 &rng_;
    const options &opts_;
    bool vertex_;
    bool shapes_;  // any of the further shapes
    bool extended_;
    std::vector<std::string> global_fills_;  // statements that give global arrays their values, first in main
    unsigned names_ = 0;

    std::vector<struct_def> structs_;
    std::vector<slot> globals_;             // inputs and global variables
    std::vector<std::vector<slot>> scopes_;  // locals and parameters, innermost last
    std::vector<counter> counters_;         // loop counters in scope
    std::vector<function> functions_;
    // Above zero while a loop body is being built; break and continue are written only then.
    unsigned loop_depth_ = 0;
    bool in_main_ = false;
    bool global_writes_ = false;  // the function being built writes a global
};

// Matrix and struct come first because both still carry the scalar code 'f', which would otherwise
// end in type_name() as a float or vector.
std::string generator::tname(const vtype &t) const
{
    if (t.matrix != 0) return "mat" + std::to_string(t.matrix);
    if (t.struct_index >= 0) return structs_[(size_t)t.struct_index].name;
    if (t.scalar == 'i') return t.components > 1 ? "ivec" + std::to_string(t.components) : "int";
    if (t.scalar == 'b') return t.components > 1 ? "bvec" + std::to_string(t.components) : "bool";
    return type_name(t.components);
}

// Gives a multiple of 0.25 from lo to hi, both included, which binary floats and two decimals hold
// exactly. For -4 to 4 there are 32 steps; a pick of 5 gives -2.75, written as (-2.75). The
// parentheses stop a preceding minus sign from forming a decrement operator.
std::string generator::literal(float lo, float hi)
{
    unsigned steps = (unsigned)((hi - lo) * 4.0f);
    float v = lo + (float)pick(steps + 1) * 0.25f;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", (double)v);
    std::string s = buf;
    return v < 0.0f ? "(" + s + ")" : s;
}

// In four of ten cases a vector constructor gets a single scalar, which fills each component.
std::string generator::constant(unsigned n)
{
    if (n == 1) return literal(-4.0f, 4.0f);
    std::string s = std::string(type_name(n)) + "(";
    unsigned k = chance(40) ? 1 : n;
    for (unsigned i = 0; i < k; ++i) s += (i ? ", " : "") + literal(-4.0f, 4.0f);
    return s + ")";
}

// Write targets need `distinct`, because GLSL forbids a repeated component there; n must then not
// exceed `from`. Reads may repeat letters, so n can be larger: a vec2 read as four components may
// become xyyx.
std::string generator::swizzle(unsigned from, unsigned n, bool distinct)
{
    std::string s;
    if (distinct) {
        std::string avail(LETTERS, from);
        for (unsigned i = 0; i < n; ++i) {
            unsigned k = pick((unsigned)avail.size());
            s += avail[k];
            avail.erase(k, 1);
        }
    } else {
        for (unsigned i = 0; i < n; ++i) s += LETTERS[pick(from)];
    }
    return s;
}

// An index below `size`: a constant, or with dynamic indexing sometimes a loop counter.
std::string generator::index(unsigned size)
{
    if (opts_.dynamic_indexing && !counters_.empty() && chance(40)) return dynamic_index(size);
    if (opts_.computed_indexing && chance(25)) return computed_index(size);
    return std::to_string(pick(size));
}

// A float that is known only at run time and exact: a component of an input,
// or an int local.
std::string generator::run_time_float()
{
    std::vector<std::string> choices;
    for (const slot *s : in_scope()) {
        if (!s->readable || s->array_size != 0) continue;
        // A plain slot that cannot be written is a uniform, attribute, varying, built-in input or
        // float loop counter. Float variables that the shader computes are left out, because
        // rounding could differ between two ways of running it.
        if (!s->writable && s->t.plain()) choices.push_back(s->name + (s->t.components > 1 ? "." + swizzle(s->t.components, 1, false) : ""));
        if (s->t.scalar == 'i') choices.push_back("float(" + s->name + (s->t.components > 1 ? "." + swizzle(s->t.components, 1, false) : "") + ")");
    }
    if (choices.empty()) return literal(-4.0f, 4.0f);
    return choices[pick((unsigned)choices.size())];
}

// An index below `size` computed from a run-time value, whole, so that no rounding decides it.
std::string generator::computed_index(unsigned size)
{
    std::string f = run_time_float();
    // With size 3 and a run-time value of -5.5, the first form gives 0, the second 2, as abs()
    // makes it 5.5 and the clamp 2.0, and the third 2 - 0 = 2. The clamp keeps the index within 0
    // and size - 1; size must be at least 1.
    switch (pick(3)) {
    case 0: return "int(clamp(" + f + ", 0.0, " + std::to_string(size - 1) + ".0))";
    case 1: return "int(clamp(abs(" + f + "), 0.0, " + std::to_string(size - 1) + ".0))";
    default: return "(" + std::to_string(size - 1) + " - int(clamp(" + f + ", 0.0, " + std::to_string(size - 1) + ".0)))";
    }
}

unsigned generator::scalar_count(const vtype &t) const
{
    // A mat3 counts 9, and a struct is the sum of its members, nested structs included. An array
    // size is not part of the type, so it has to be multiplied in elsewhere, as value_count()
    // does.
    if (t.matrix != 0) return t.matrix * t.matrix;
    if (t.struct_index < 0) return t.components;
    unsigned n = 0;
    for (const auto &m : structs_[(size_t)t.struct_index].members) n += scalar_count(m.second);
    return n;
}

// A constant expression of type t (global initialisers).
std::string generator::constant_value(const vtype &t)
{
    if (t.matrix != 0) {
        std::string s = tname(t) + "(";
        // A matrix built from one scalar has it on the diagonal and zeros elsewhere.
        if (chance(40)) return s + literal(-4.0f, 4.0f) + ")";
        for (unsigned i = 0; i < t.matrix * t.matrix; ++i) s += (i ? ", " : "") + literal(-4.0f, 4.0f);
        return s + ")";
    }
    // constant() writes float literals, so only float-based types may be passed; random_type() and
    // struct members meet that.
    if (t.struct_index < 0) return constant(t.components);
    std::string s = tname(t) + "(";
    bool first = true;
    for (const auto &m : structs_[(size_t)t.struct_index].members) {
        s += (first ? "" : ", ") + constant_value(m.second);
        first = false;
    }
    return s + ")";
}

// An int or ivec expression of n components; the operands are bounded, so the
// products stay small whole numbers.
std::string generator::int_expr(unsigned n, unsigned depth)
{
    std::string t = n > 1 ? "ivec" + std::to_string(n) : "int";
    std::vector<std::string> leaves;
    for (const slot *s : in_scope()) {
        if (!s->readable || s->array_size != 0 || s->t.scalar != 'i') continue;
        // A vector of another size is swizzled to n components, and a single int is widened by a
        // constructor.
        if (s->t.components == n) leaves.push_back(s->name);
        else if (s->t.components > 1) leaves.push_back(s->name + "." + swizzle(s->t.components, n, false));
        else if (n > 1) leaves.push_back(t + "(" + s->name + ")");
    }
    auto leaf_int = [&]() {
        if (!leaves.empty() && chance(60)) return leaves[pick((unsigned)leaves.size())];
        return t + "(" + bounded(n, depth > 0 ? depth - 1 : 0, 4.0f) + ")";
    };
    if (depth == 0) return leaf_int();
    switch (pick(5)) {
    case 0: return "(" + int_expr(n, depth - 1) + " + " + int_expr(n, depth - 1) + ")";
    case 1: return "(" + int_expr(n, depth - 1) + " - " + leaf_int() + ")";
    // Only leaves are multiplied; nesting products would let the numbers grow with depth.
    case 2: return "(" + leaf_int() + " * " + leaf_int() + ")";
    case 3: return "(-" + int_expr(n, depth - 1) + ")";
    default: return leaf_int();
    }
}

// c0 ? e0 : c1 ? e1 : ... : en, without parentheses inside.
std::string generator::ternary_chain(unsigned n, unsigned depth)
{
    // Two to four conditions give one more value than conditions. The conditional operator groups
    // to the right, so no inner parentheses are needed. The depth is passed on unchanged; the
    // caller has already lowered it.
    unsigned k = between(2, 4);
    std::string s = "(";
    for (unsigned i = 0; i < k; ++i) s += cond(depth) + " ? " + expr(n, depth) + " : ";
    return s + expr(n, depth) + ")";
}

std::string generator::dynamic_index(unsigned size)
{
    // Needs a counter in scope; callers test counters_ first.
    const counter &c = counters_[pick((unsigned)counters_.size())];
    // A counter that stays below size is used as it is. Otherwise it is wrapped: a counter i up to
    // 3 on an array of 2 becomes int(mod(float(i), 2.0)), which is 0 or 1.
    if (c.max < size) return c.name;
    return "int(mod(float(" + c.name + "), " + std::to_string(size) + ".0))";
}

// Globals come first, then scopes from the outermost inwards. The pointers lead into the slot
// vectors and may dangle once a slot is added or a scope closed, so use them before declaring
// anything.
std::vector<const slot *> generator::in_scope() const
{
    std::vector<const slot *> all;
    for (const slot &g : globals_) all.push_back(&g);
    for (const auto &scope : scopes_)
        for (const slot &s : scope) all.push_back(&s);
    return all;
}

// Compares addresses, so the slot must come from in_scope() or scopes_, not from a copy.
bool generator::is_local(const slot *s) const
{
    for (const auto &scope : scopes_)
        for (const slot &l : scope)
            if (&l == s) return true;
    return false;
}

// The float and vector pieces of a value of type t named `base`.
void generator::pieces(const std::string &base, const vtype &t, bool reading, std::vector<piece> &out)
{
    if (t.matrix != 0) {
        unsigned n = t.matrix;
        // The index text is made once, so the column and the scalar below name the same column.
        std::string col = base + "[" + index(n) + "]";
        out.push_back({col, n});
        out.push_back({col + "[" + std::to_string(pick(n)) + "]", 1});
        return;
    }
    if (t.struct_index >= 0) {
        for (const auto &m : structs_[(size_t)t.struct_index].members) pieces(base + "." + m.first, m.second, reading, out);
        return;
    }
    if ((t.scalar == 'i' || t.scalar == 'b') && t.components > 1) {
        // Conversions such as vec3(k5) can be read but not assigned, so for writes an int or bool
        // vector offers nothing.
        if (!reading) return;
        out.push_back({std::string(type_name(t.components)) + "(" + base + ")", t.components});
        out.push_back({"float(" + base + "." + swizzle(t.components, 1, false) + ")", 1});
        if (opts_.computed_indexing) out.push_back({"float(" + base + "[" + computed_index(t.components) + "])", 1});
        return;
    }
    if (t.scalar == 'i') {
        if (reading) out.push_back({"float(" + base + ")", 1});
        return;
    }
    if (t.scalar == 'b') {
        if (reading) out.push_back({"float(" + base + ")", 1});
        return;
    }
    out.push_back({base, t.components});
    if (opts_.dynamic_indexing && t.components >= 2 && !counters_.empty())
        out.push_back({base + "[" + dynamic_index(t.components) + "]", 1});
}

// Every whole value of type `want` inside a value of type t named `base`.
void generator::whole_paths(const std::string &base, const vtype &t, const vtype &want, std::vector<std::string> &out)
{
    // A match ends the search, since a struct cannot contain its own type. Columns of a matrix are
    // not offered when a vector is wanted.
    if (t == want) {
        out.push_back(base);
        return;
    }
    if (t.struct_index >= 0)
        for (const auto &m : structs_[(size_t)t.struct_index].members)
            whole_paths(base + "." + m.first, m.second, want, out);
}

std::vector<std::string> generator::readable_paths(const vtype &want)
{
    std::vector<std::string> out;
    for (const slot *s : in_scope()) {
        if (!s->readable) continue;
        std::string base = s->name;
        // An array contributes one element, with an index chosen here, not each of its elements.
        if (s->array_size != 0) base += "[" + index(s->array_size) + "]";
        whole_paths(base, s->t, want, out);
    }
    return out;
}

std::string generator::leaf(unsigned n)
{
    std::vector<std::string> choices;
    for (const slot *s : in_scope()) {
        if (!s->readable) continue;
        std::string base = s->name;
        // Matrices, structs, ints and bools reach a float leaf through their pieces: each fits as
        // it stands or, from two components up, by a swizzle to n.
        if (!s->t.plain()) {
            if (s->array_size != 0) base += "[" + index(s->array_size) + "]";
            std::vector<piece> ps;
            pieces(base, s->t, true, ps);
            for (const piece &p : ps) {
                if (p.components == n) choices.push_back(p.text);
                if (p.components >= 2) choices.push_back(p.text + "." + swizzle(p.components, n, false));
            }
            continue;
        }
        if (s->array_size != 0) base += "[" + index(s->array_size) + "]";
        unsigned comps = s->t.components;
        if (comps == n) choices.push_back(base);
        if (comps >= 2) choices.push_back(base + "." + swizzle(comps, n, false));
        if (opts_.dynamic_indexing && comps >= 2 && n == 1 && !counters_.empty() && chance(30))
            choices.push_back(base + "[" + dynamic_index(comps) + "]");
    }
    // Counters are used in 15 of 100 cases, or when nothing else is readable; the final fallback
    // is a constant, so a leaf is found in an empty scope as well.
    if (!counters_.empty() && (choices.empty() || chance(15))) {
        std::string c = "float(" + counters_[pick((unsigned)counters_.size())].name + ")";
        return n == 1 ? c : std::string(type_name(n)) + "(" + c + ")";
    }
    if (choices.empty() || chance(15)) return constant(n);
    return choices[pick((unsigned)choices.size())];
}

std::string generator::bounded(unsigned n, unsigned depth, float bound)
{
    // The limits are scalars, which clamp() applies to each component, and one decimal makes them
    // float literals, as GLSL ES has no implicit int conversion. A bound of 4 gives clamp(e, -4.0,
    // 4.0).
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", (double)bound);
    return "clamp(" + expr(n, depth) + ", -" + b + ", " + b + ")";
}

// A value of any type whose scalars lie within the bound.
std::string generator::bounded_value(const vtype &t, unsigned depth)
{
    if (t.plain()) return bounded(t.components, depth);
    if (t.scalar == 'i' && t.components > 1) {
        // clamp() takes no ints in GLSL ES 1.00, so the int expression passes through a float
        // vector and back. Nesting is held to depth 1.
        if (chance(40)) return tname(t) + "(clamp(" + std::string(type_name(t.components)) + "(" + int_expr(t.components, depth > 1 ? 1 : depth) + "), -16.0, 16.0))";
        return tname(t) + "(" + bounded(t.components, depth) + ")";
    }
    if (t.scalar == 'b' && t.components > 1) {
        static const char *const REL[] = {"lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "equal", "notEqual"};
        std::string tn = tname(t);
        switch (pick(4)) {
        case 0: return std::string(REL[pick(6)]) + "(" + expr(t.components, depth) + ", " + expr(t.components, depth) + ")";
        case 1: return std::string(pick(2) ? "equal(" : "notEqual(") + int_expr(t.components, 1) + ", " + int_expr(t.components, 1) + ")";
        case 2: return "not(" + bounded_value(t, depth > 0 ? depth - 1 : 0) + ")";
        default: {
            std::string s = tn + "(";
            for (unsigned i = 0; i < t.components; ++i) s += (i ? ", " : "") + cond(depth > 0 ? depth - 1 : 0);
            return s + ")";
        }
        }
    }
    if (t.scalar == 'i') return "int(" + bounded(1, depth) + ")";
    if (t.scalar == 'b') return cond(depth);
    if (t.matrix != 0) {
        std::string s = tname(t) + "(";
        switch (pick(5)) {
        case 0: return s + bounded(1, depth) + ")";
        // No matrix among the parts: a GLSL ES matrix constructor that takes a matrix accepts no
        // other argument.
        case 1: return s + mixed_parts(t.matrix * t.matrix, depth, false) + ")";
        case 2: {
            // From a matrix of another size: cut down, or padded from the identity.
            unsigned m = between(2, 4);
            std::vector<std::string> paths = readable_paths(mat_type(m));
            if (!paths.empty() && chance(50)) return s + paths[pick((unsigned)paths.size())] + ")";
            return s + bounded_value(mat_type(m), depth) + ")";
        }
        default:
            for (unsigned c = 0; c < t.matrix; ++c) s += (c ? ", " : "") + bounded(t.matrix, depth);
            return s + ")";
        }
    }
    // If a struct of this type is readable, it is copied three times in ten; otherwise the
    // constructor gets one bounded value for each member, in declaration order.
    std::vector<std::string> paths = readable_paths(t);
    if (!paths.empty() && chance(30)) return paths[pick((unsigned)paths.size())];
    std::string s = tname(t) + "(";
    bool first = true;
    for (const auto &m : structs_[(size_t)t.struct_index].members) {
        s += (first ? "" : ", ") + bounded_value(m.second, depth);
        first = false;
    }
    return s + ")";
}

// A matrix expression; its scalars may exceed the bound (products), but a
// statement never stores one without going through bounded parts.
std::string generator::mat_expr(unsigned n, unsigned depth)
{
    vtype t = mat_type(n);
    std::string name = tname(t);
    // Depth is lowered once and stops at zero. At zero only the first two cases can be drawn, a
    // readable matrix or a constructor, so operators do not pile up.
    unsigned sub = depth == 0 ? 0 : depth - 1;
    unsigned k = depth == 0 ? pick(2) : pick(11);
    switch (k) {
    case 0: {
        std::vector<std::string> paths = readable_paths(t);
        if (!paths.empty()) return paths[pick((unsigned)paths.size())];
        return bounded_value(t, 1);
    }
    case 1: return bounded_value(t, sub);
    case 2:
    case 3: return "(" + mat_expr(n, sub) + " * " + mat_expr(n, sub) + ")";
    case 4: return "(" + mat_expr(n, sub) + (chance(50) ? " + " : " - ") + mat_expr(n, sub) + ")";
    case 5:
        return chance(50) ? "(" + mat_expr(n, sub) + " * " + expr(1, sub) + ")"
                          : "(" + expr(1, sub) + " * " + mat_expr(n, sub) + ")";
    case 6: return "(-" + mat_expr(n, sub) + ")";
    case 7: return "(" + mat_expr(n, sub) + " / 2.0)";
    // The * operator is the algebraic product; this gives the product component by component.
    case 8: return "matrixCompMult(" + mat_expr(n, sub) + ", " + mat_expr(n, sub) + ")";
    case 9: return "(" + cond(sub) + " ? " + mat_expr(n, sub) + " : " + mat_expr(n, sub) + ")";
    default: {
        std::string c = pure_call(t, sub);
        return c.empty() ? mat_expr(n, sub) : c;
    }
    }
}

std::string generator::pure_call(const vtype &t, unsigned depth)
{
    // functions_ holds finished functions alone, so a body can call earlier ones but not itself,
    // and GLSL's ban on recursion is kept.
    std::vector<const function *> pure;
    for (const function &f : functions_)
        if (f.pure && f.result == t) pure.push_back(&f);
    if (pure.empty()) return "";
    return call(*pure[pick((unsigned)pure.size())], depth, nullptr);
}

std::string generator::struct_expr(int st, unsigned depth)
{
    vtype t;
    t.struct_index = st;
    unsigned sub = depth == 0 ? 0 : depth - 1;
    // At depth 0 the draw is limited to a readable struct or a constructor, which ends the
    // recursion through the conditional.
    switch (depth == 0 ? pick(2) : pick(4)) {
    case 0: {
        std::vector<std::string> paths = readable_paths(t);
        if (!paths.empty()) return paths[pick((unsigned)paths.size())];
        return bounded_value(t, 1);
    }
    case 1: return bounded_value(t, sub);
    case 2: return "(" + cond(sub) + " ? " + struct_expr(st, sub) + " : " + struct_expr(st, sub) + ")";
    default: {
        std::string c = pure_call(t, sub);
        return c.empty() ? struct_expr(st, sub) : c;
    }
    }
}

// Constructor arguments of `total` components in all: floats and vectors, ints
// and int vectors, bools and bool vectors, and (last) a matrix whose components
// are taken only in part.
std::string generator::mixed_parts(unsigned total, unsigned depth, bool allow_matrix)
{
    std::string s;
    unsigned left = total;
    while (left > 0) {
        if (!s.empty()) s += ", ";
        // A mat2 has four scalars and fewer than four are left, so it covers the rest and its
        // surplus is dropped. With total 3 and one component already placed, two of its four are
        // used. GLSL ES allows no argument after that, hence the break.
        if (allow_matrix && opts_.matrices && left < 4 && chance(15)) {
            s += mat_expr(2, 0);
            break;
        }
        unsigned k = between(1, left < 4 ? left : 4);
        switch (pick(4)) {
        case 0:
            s += k == 1 ? "int(" + bounded(1, depth) + ")"
                        : "ivec" + std::to_string(k) + "(" + bounded(k, depth) + ")";
            break;
        case 1:
            s += k == 1 ? cond(depth)
                        : std::string(chance(50) ? "lessThan(" : "greaterThanEqual(") + expr(k, depth) + ", " +
                              expr(k, depth) + ")";
            break;
        default: s += bounded(k, depth); break;
        }
        left -= k;
    }
    return s;
}

// The sizes add up to n: for 4, draws of 1, 2 and 1 give vec4(float, vec2, float). A draw of n at
// once gives a constructor with one argument.
std::string generator::parts(unsigned n, unsigned depth)
{
    std::string s = std::string(type_name(n)) + "(";
    unsigned left = n;
    bool first = true;
    while (left > 0) {
        unsigned k = between(1, left);
        s += (first ? "" : ", ") + expr(k, depth);
        first = false;
        left -= k;
    }
    return s + ")";
}

std::string generator::scalar_only(unsigned depth)
{
    unsigned m = between(1, 4);
    switch (pick(3)) {
    case 0: return "dot(" + expr(m, depth) + ", " + expr(m, depth) + ")";
    case 1: return "length(" + expr(m, depth) + ")";
    default:
        // A swizzle or an index needs a vector, so a single component is raised to two.
        if (m == 1) m = 2;
        if (chance(50)) return "(" + expr(m, depth) + ")." + swizzle(m, 1, false);
        return "(" + expr(m, depth) + ")[" + std::to_string(pick(m)) + "]";
    }
}

// Built-ins with arguments kept where they are defined and tame: exponents and
// logarithms of small or positive values, unit vectors for the geometry.
std::string generator::more_builtin(unsigned n, unsigned depth)
{
    std::string t = type_name(n);
    std::string one = n == 1 ? "1.0" : t + "(1.0)";
    // The sum has components of at least 0.25, so its length is not zero and normalize() is
    // defined.
    auto unit = [&](unsigned m) {
        std::string tm = type_name(m);
        return "normalize(" + tm + "(" + literal(0.25f, 2.0f) + ") + abs(" + expr(m, depth) + "))";
    };
    // The last case is cross(), which exists for vec3 alone; other sizes draw from one case fewer.
    switch (pick(n == 3 ? 14 : 13)) {
    case 0: return "radians(" + expr(n, depth) + ")";
    case 1: return "degrees(" + bounded(n, depth, 4.0f) + ")";
    case 2: return "exp(" + bounded(n, depth, 4.0f) + ")";
    case 3: return "log(abs(" + expr(n, depth) + ") + " + one + ")";
    // The base lies in [1, 5] and the exponent in [-2, 2], so the result stays between 0.04 and
    // 25.
    case 4: return "pow(abs(" + bounded(n, depth, 4.0f) + ") + " + one + ", " + bounded(n, depth, 2.0f) + ")";
    case 5: return (chance(50) ? "sin(" : "cos(") + bounded(n, depth, 4.0f) + ")";
    case 6: return "sign(" + expr(n, depth) + ")";
    case 7: return "mod(" + expr(n, depth) + ", " + literal(0.5f, 3.0f) + ")";
    case 8: return "inversesqrt(abs(" + expr(n, depth) + ") + " + one + ")";
    case 9: {
        // smoothstep() is undefined unless the first edge is below the second; here the first is
        // at most 0 and the second at least 0.25.
        std::string e0 = literal(-4.0f, 0.0f), e1 = literal(0.25f, 4.0f);
        return "smoothstep(" + e0 + ", " + e1 + ", " + expr(n, depth) + ")";
    }
    case 10: {
        unsigned m = between(1, 4);
        std::string d = "distance(" + expr(m, depth) + ", " + expr(m, depth) + ")";
        return n == 1 ? d : t + "(" + d + ")";
    }
    case 11:
        if (n == 1) return "faceforward(" + expr(1, depth) + ", " + expr(1, depth) + ", " + expr(1, depth) + ")";
        return "faceforward(" + expr(n, depth) + ", " + expr(n, depth) + ", " + expr(n, depth) + ")";
    case 12:
        if (chance(50)) return "reflect(" + expr(n, depth) + ", " + unit(n) + ")";
        // Both directions handed to refract() have to be unit vectors; reflect() needs that of the
        // normal alone.
        return "refract(" + unit(n) + ", " + unit(n) + ", " + literal(0.25f, 1.5f) + ")";
    default: return "cross(" + expr(3, depth) + ", " + expr(3, depth) + ")";
    }
}

std::string generator::builtin(unsigned n, unsigned depth)
{
    if (opts_.more_builtins && chance(35)) return more_builtin(n, depth);
    std::string t = type_name(n);
    // min(), max() and step() accept a float beside a vector, so for n above 1 this sometimes
    // returns a float expression.
    auto same_or_float = [&]() { return n > 1 && chance(40) ? expr(1, depth) : expr(n, depth); };
    // scalar_only() yields one float and is therefore in the draw only when n is 1.
    switch (pick(n == 1 ? 9 : 8)) {
    case 0: return "abs(" + expr(n, depth) + ")";
    case 1: return "floor(" + expr(n, depth) + ")";
    case 2: return "fract(" + expr(n, depth) + ")";
    case 3: return (chance(50) ? "min(" : "max(") + expr(n, depth) + ", " + same_or_float() + ")";
    case 4: {
        std::string lo = literal(-4.0f, 0.0f), hi = literal(0.25f, 4.0f);
        return "clamp(" + expr(n, depth) + ", " + lo + ", " + hi + ")";
    }
    case 5: {
        std::string w;
        // The weight is a literal in [0, 1] or a fract(), so mix() interpolates and does not
        // extrapolate; it may be a float for a vector result.
        switch (pick(3)) {
        case 0: w = literal(0.0f, 1.0f); break;
        case 1: w = "fract(" + expr(1, depth) + ")"; break;
        default: w = "fract(" + expr(n, depth) + ")"; break;
        }
        return "mix(" + expr(n, depth) + ", " + expr(n, depth) + ", " + w + ")";
    }
    case 6: return "step(" + same_or_float() + ", " + expr(n, depth) + ")";
    case 7:
        if (n == 1) return "sqrt(abs(" + expr(1, depth) + "))";
        return "normalize(" + t + "(" + literal(0.25f, 2.0f) + ") + abs(" + expr(n, depth) + "))";
    default: return scalar_only(depth);
    }
}

std::string generator::cond(unsigned depth)
{
    static const char *const CMP[] = {"<", "<=", ">", ">=", "==", "!="};
    // A list of tests on non-float variables in scope is built in full, and one is taken. Each
    // entry spends draws, even those not chosen. With no such variable the plain forms below are
    // used.
    if (extended_ && chance(15)) {
        std::vector<std::string> options;
        for (const slot *s : in_scope()) {
            if (!s->readable || s->array_size != 0) continue;
            if (s->t.components > 1 && (s->t.scalar == 'b' || s->t.scalar == 'i')) {
                if (s->t.scalar == 'b') {
                    options.push_back(std::string(chance(50) ? "any(" : "all(") + s->name + ")");
                    options.push_back(s->name + "." + swizzle(s->t.components, 1, false));
                } else {
                    // The cast comes before the subtraction, so that the constant runs from -3 to
                    // 3 and does not wrap as unsigned.
                    options.push_back("(" + s->name + "." + swizzle(s->t.components, 1, false) + " " + CMP[pick(6)] + " " +
                                      std::to_string((int)pick(7) - 3) + ")");
                    options.push_back("(" + s->name + (chance(50) ? " == " : " != ") + int_expr(s->t.components, 1) + ")");
                }
                continue;
            }
            if (s->t.scalar == 'b') options.push_back(s->name);
            if (s->t.scalar == 'i') options.push_back("(" + s->name + " " + CMP[pick(6)] + " " + std::to_string(pick(5)) + ")");
            if (s->t.matrix != 0 || s->t.struct_index >= 0) {
                // The other side is held to depth 1, because one is built for each such variable.
                std::string other = s->t.matrix != 0 ? mat_expr(s->t.matrix, 1) : struct_expr(s->t.struct_index, 1);
                options.push_back("(" + s->name + (chance(50) ? " == " : " != ") + other + ")");
            }
        }
        if (!options.empty()) return options[pick((unsigned)options.size())];
    }
    // Depth 0 leaves the comparison alone, which ends the recursion of the logical forms. The last
    // case needs vector built-ins and is drawn only with opts_.builtins.
    unsigned k = depth == 0 ? 0 : pick(opts_.builtins ? 6 : 5);
    unsigned sub = depth == 0 ? 0 : depth - 1;
    switch (k) {
    case 0:
    case 1: {
        std::string rhs = chance(40) ? literal(-4.0f, 4.0f) : expr(1, sub);
        return "(" + expr(1, sub) + " " + CMP[pick(6)] + " " + rhs + ")";
    }
    case 2: return "(!" + cond(sub) + ")";
    case 3: return "(" + cond(sub) + " && " + cond(sub) + ")";
    case 4: return "(" + cond(sub) + (chance(50) ? " || " : " ^^ ") + cond(sub) + ")";
    default: {
        static const char *const REL[] = {"lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual"};
        // lessThan() and its kin take vectors only, so the size starts at 2.
        unsigned m = between(2, 4);
        return std::string(chance(50) ? "any(" : "all(") + REL[pick(4)] + "(" + expr(m, sub) + ", " + expr(m, sub) +
               "))";
    }
    }
}

// Returns an empty string when an array or out argument finds no matching variable; callers must
// then drop the call. `used` holds the names already taken, starting with the variable that gets
// the result, so two writes in one statement do not hit the same variable.
std::string generator::call(const function &f, unsigned depth, const std::string *out_target)
{
    std::string s = f.name + "(";
    std::vector<std::string> used;
    if (out_target != nullptr) used.push_back(*out_target);
    for (size_t i = 0; i < f.params.size(); ++i) {
        const function::param &p = f.params[i];
        s += i ? ", " : "";
        if (std::string(p.qualifier) == "in") {
            if (p.array_size != 0) {
                // A whole array of the same type and size.
                std::vector<std::string> arrays;
                for (const slot *sl : in_scope())
                    if (sl->readable && sl->array_size == p.array_size && sl->t == p.t) arrays.push_back(sl->name);
                // Arrays cannot be built in an expression in GLSL ES 1.00, so without a matching
                // one the call is given up.
                if (arrays.empty()) return "";
                s += arrays[pick((unsigned)arrays.size())];
            } else if (p.t.plain()) {
                // Arguments are clamped, so that a body starts from bounded values however deep
                // the calls nest.
                s += bounded(p.t.components, depth);
            } else {
                s += bounded_value(p.t, depth);
            }
            continue;
        }
        // An out or inout argument: a whole local of the parameter's type that no
        // other argument or the result's target names.
        std::vector<std::string> targets;
        for (const auto &scope : scopes_)
            for (const slot &l : scope) {
                // Globals are not offered, as the callee might write them itself. The variable
                // must be readable and not just writable, because an inout parameter reads it.
                if (!l.writable || !l.readable || l.array_size != 0 || !(l.t == p.t)) continue;
                bool taken = false;
                for (const std::string &u : used) taken |= u == l.name;
                if (!taken) targets.push_back(l.name);
            }
        if (targets.empty()) return "";
        std::string t = targets[pick((unsigned)targets.size())];
        used.push_back(t);
        s += t;
    }
    return s + ")";
}

// Vector and scalar expressions that go through matrices and structs.
std::string generator::extended_expr(unsigned n, unsigned depth)
{
    // An empty result means that the drawn form is switched off or does not fit n; expr() then
    // goes on with its ordinary forms.
    switch (pick(5)) {
    case 4:
        if (!opts_.scalar_locals) return "";
        return n == 1 ? "float(" + mixed_parts(1, depth, false) + ")"
                      : std::string(type_name(n)) + "(" + mixed_parts(n, depth, true) + ")";
    case 0:
        if (!opts_.matrices || n == 1) return "";
        // A matrix may stand on either side of the vector. Its own depth is held to 1, since
        // matrix text grows fast.
        return chance(50) ? "(" + mat_expr(n, depth > 1 ? 1 : depth) + " * " + expr(n, depth) + ")"
                          : "(" + expr(n, depth) + " * " + mat_expr(n, depth > 1 ? 1 : depth) + ")";
    case 1: {
        if (!opts_.matrices) return "";
        if (n == 1) {
            // A single float can come from a square matrix of any size, so the size is drawn
            // afresh.
            unsigned m = between(2, 4);
            return "(" + mat_expr(m, depth > 1 ? 1 : depth) + ")[" + std::to_string(pick(m)) + "][" +
                   std::to_string(pick(m)) + "]";
        }
        return "(" + mat_expr(n, depth > 1 ? 1 : depth) + ")[" + std::to_string(pick(n)) + "]";
    }
    case 2: {
        if (!opts_.structs || structs_.empty()) return "";
        int st = (int)pick((unsigned)structs_.size());
        std::vector<piece> ps;
        // The struct expression is made once and its text repeated in each piece; one piece of the
        // right size is then chosen and written.
        pieces("(" + struct_expr(st, depth) + ")", [&] {
            vtype t;
            t.struct_index = st;
            return t;
        }(), true, ps);
        std::vector<std::string> fit;
        for (const piece &p : ps)
            if (p.components == n) fit.push_back(p.text);
        if (fit.empty()) return "";
        return fit[pick((unsigned)fit.size())];
    }
    default: {
        if (!opts_.scalar_locals || n != 1) return "";
        // Converting to int drops the fraction: 2.75 becomes 2 and then 2.0. A condition becomes
        // 0.0 or 1.0.
        return "float(" + std::string(chance(50) ? "int(" + bounded(1, depth, 64.0f) + ")" : cond(depth)) + ")";
    }
    }
}

std::string generator::expr(unsigned n, unsigned depth)
{
    // A leaf ends the recursion; the other forms pass on a smaller depth.
    if (depth == 0) return leaf(n);
    unsigned sub = depth - 1;
    if (extended_ && chance(12)) {
        std::string e = extended_expr(n, sub);
        if (!e.empty()) return e;
    }
    if (opts_.ternary_chains && chance(5)) return ternary_chain(n, sub);
    if (opts_.int_vectors && chance(4)) {
        unsigned m = n;
        return n == 1 ? "float(" + int_expr(1, sub) + ")" : std::string(type_name(m)) + "(" + int_expr(m, sub) + ")";
    }
    // A case that is switched off or does not fit n draws again. Cases that return a leaf need no
    // option, so the loop ends.
    for (;;) {
        switch (pick(16)) {
        case 0:
        case 1: return leaf(n);
        case 2: return "(-" + expr(n, sub) + ")";
        case 3:
        case 4:
        case 5: {
            static const char *const OPS[] = {" + ", " - ", " * "};
            const char *op = OPS[pick(3)];
            // GLSL lets one operand be a float beside a vector, on either side; the result keeps n
            // components.
            if (n > 1 && chance(30))
                return chance(50) ? "(" + expr(n, sub) + op + expr(1, sub) + ")"
                                  : "(" + expr(1, sub) + op + expr(n, sub) + ")";
            return "(" + expr(n, sub) + op + expr(n, sub) + ")";
        }
        case 6:
            if (chance(50)) {
                // Constant divisors are powers of two in size, so the division adds no rounding
                // for ordinary values.
                static const char *const DIV[] = {"2.0", "4.0", "0.5", "(-2.0)"};
                return "(" + expr(n, sub) + " / " + DIV[pick(4)] + ")";
            } else {
                unsigned m = n > 1 && chance(50) ? 1 : n;
                std::string one = m == 1 ? "1.0" : std::string(type_name(m)) + "(1.0)";
                // The divisor is at least 1, so it cannot be zero or blow up the quotient.
                return "(" + expr(n, sub) + " / (abs(" + expr(m, sub) + ") + " + one + "))";
            }
        case 7:
        case 8:
        case 9:
            if (!opts_.builtins) continue;
            return builtin(n, sub);
        case 10:
            if (!opts_.ternaries) continue;
            return "(" + cond(sub) + " ? " + expr(n, sub) + " : " + expr(n, sub) + ")";
        case 11: {
            std::string c = pure_call(vec_type(n), sub);
            if (c.empty()) continue;
            return c;
        }
        case 12:
            if (n == 1) continue;
            return parts(n, sub);
        case 13:
            if (n != 1) continue;
            return scalar_only(sub);
        default: return leaf(n);
        }
    }
}

// The choice covers global variables and arrays as well as locals, and out parameters not yet
// written. Callers check readable and array_size, and report the write through note_write().
const slot *generator::any_writable_local()
{
    std::vector<const slot *> all;
    for (const slot *s : in_scope())
        if (s->writable && s->t.plain()) all.push_back(s);
    if (all.empty()) return nullptr;
    return all[pick((unsigned)all.size())];
}

void generator::note_write(const slot *s)
{
    // A write to a global makes the function being built impure, so it may not stand inside an
    // expression. main is not called by generated code, so its writes need no record.
    if (!is_local(s) && !in_main_) global_writes_ = true;
}

void generator::declare(std::string &out, const std::string &indent)
{
    unsigned n = between(1, 4);
    const char *t = type_name(n);
    slot s;
    s.t = vec_type(n);
    // GLSL ES 1.00 has no array initialisers, so each element is assigned right after the
    // declaration; this leaves none undefined.
    if (opts_.arrays && chance(20)) {
        s.name = fresh("r");
        s.array_size = between(2, 3);
        out += indent + t + " " + s.name + "[" + std::to_string(s.array_size) + "];\n";
        for (unsigned i = 0; i < s.array_size; ++i)
            out += indent + s.name + "[" + std::to_string(i) + "] = " + bounded(n, opts_.max_expr_depth) + ";\n";
    } else {
        s.name = fresh("t");
        out += indent + t + " " + s.name + " = " + bounded(n, opts_.max_expr_depth) + ";\n";
    }
    // Registered last, so that the initialiser cannot mention the variable itself.
    scopes_.back().push_back(s);
}

// Returns false, with nothing written, when no target is in scope; statement() then draws another
// kind.
bool generator::assign(std::string &out, const std::string &indent)
{
    const slot *s = any_writable_local();
    if (s == nullptr) return false;
    std::string target = s->name;
    note_write(s);
    if (s->array_size != 0) target += "[" + index(s->array_size) + "]";
    unsigned n = s->t.components;
    // A partial write names distinct components, and the value then has the smaller size n.
    if (n > 1 && chance(35)) {
        n = between(1, s->t.components);
        target += "." + swizzle(s->t.components, n, true);
    }
    // A write makes an out parameter readable.
    for (auto &scope : scopes_)
        for (slot &l : scope)
            if (&l == s && target == l.name) l.readable = true;
    // The compound forms below read the old value, so a target without one gets a plain
    // assignment.
    if (!s->readable) {
        out += indent + target + " = " + bounded(n, opts_.max_expr_depth) + ";\n";
        return true;
    }
    switch (pick(4)) {
    case 0: {
        static const char *const OPS[] = {" += ", " -= ", " *= "};
        // The operand lies in [-1, 1]: a value of 8 becomes at most 9 by adding, and multiplying
        // does not enlarge it. A float operand may act on a vector.
        unsigned m = n > 1 && chance(30) ? 1 : n;
        out += indent + target + OPS[pick(3)] + bounded(m, opts_.max_expr_depth - 1, 1.0f) + ";\n";
        break;
    }
    default: out += indent + target + " = " + bounded(n, opts_.max_expr_depth) + ";\n"; break;
    }
    return true;
}

// Falls back to a float or vector when aggregates are off or the draws miss, so callers that want
// an aggregate must test plain().
vtype generator::random_type(bool allow_aggregates)
{
    if (allow_aggregates) {
        if (opts_.matrices && chance(25)) return mat_type(between(2, 4));
        if (opts_.structs && !structs_.empty() && chance(25)) {
            vtype t;
            t.struct_index = (int)pick((unsigned)structs_.size());
            return t;
        }
    }
    return vec_type(between(1, 4));
}

// Statements over matrices, structs, int and bool locals, while loops and increments.
bool generator::extended_statement(std::string &out, unsigned block_depth, const std::string &indent)
{
    // False means that nothing was added to `out`, which lets statement() write an ordinary
    // statement instead. Checks that can fail therefore come before the first append.
    unsigned d = opts_.max_expr_depth;
    // Kinds 8 to 12 belong to shape_statement() and are drawn only when a further shape is on;
    // kind 7 stands for no statement and returns false.
    unsigned kind = pick(shapes_ ? 13 : 8);
    if (kind >= 8) return shape_statement(kind - 8, out, block_depth, indent);
    switch (kind) {
    case 0: {  // a local of an aggregate or scalar type
        vtype t;
        if (opts_.scalar_locals && chance(40)) {
            t.scalar = chance(50) ? 'i' : 'b';
        } else {
            t = random_type(true);
            if (t.plain()) return false;
        }
        slot s;
        s.t = t;
        s.name = fresh(t.matrix ? "m" : t.struct_index >= 0 ? "s" : "k");
        if (opts_.arrays && t.scalar == 'f' && chance(20)) {
            s.array_size = between(2, 3);
            out += indent + tname(t) + " " + s.name + "[" + std::to_string(s.array_size) + "];\n";
            for (unsigned i = 0; i < s.array_size; ++i)
                out += indent + s.name + "[" + std::to_string(i) + "] = " + bounded_value(t, d) + ";\n";
        } else {
            out += indent + tname(t) + " " + s.name + " = " + bounded_value(t, d) + ";\n";
        }
        scopes_.back().push_back(s);
        return true;
    }
    case 1:
    case 2: {  // a write to an aggregate or scalar local, whole or in part
        std::vector<const slot *> all;
        for (const slot *s : in_scope())
            if (s->writable && s->readable && !s->t.plain()) all.push_back(s);
        if (all.empty()) return false;
        const slot *s = all[pick((unsigned)all.size())];
        note_write(s);
        std::string base = s->name;
        if (s->array_size != 0) base += "[" + index(s->array_size) + "]";
        if (s->t.scalar == 'i' && s->t.components > 1) {
            switch (pick(3)) {
            case 0: out += indent + base + (chance(50) ? "++;\n" : "--;\n"); break;
            case 1: out += indent + base + " += " + tname(s->t) + "(" + bounded(s->t.components, d - 1, 2.0f) + ");\n"; break;
            default: out += indent + base + "." + swizzle(s->t.components, 1, true) + " = int(" + bounded(1, d) + ");\n"; break;
            }
            return true;
        }
        if (s->t.scalar == 'b' && s->t.components > 1) {
            // not() is the component-wise form; the ! operator takes a single bool.
            out += indent + base + " = " + (chance(30) ? "not(" + base + ")" : bounded_value(s->t, 2)) + ";\n";
            return true;
        }
        if (s->t.scalar == 'i') {
            switch (pick(3)) {
            case 0: out += indent + base + (chance(50) ? "++;\n" : "--;\n"); break;
            case 1: out += indent + base + " = " + base + " + int(" + bounded(1, d - 1, 2.0f) + ");\n"; break;
            default: out += indent + base + " = int(" + bounded(1, d) + ");\n"; break;
            }
            return true;
        }
        if (s->t.scalar == 'b') {
            out += indent + base + " = " + (chance(30) ? "!" + base : cond(2)) + ";\n";
            return true;
        }
        if (chance(30)) {
            // The factor is in [-1, 1], so the matrix does not grow. The other form adds a
            // diagonal matrix, since the constructor gets one scalar.
            if (s->t.matrix != 0 && chance(50)) {
                unsigned n = s->t.matrix;
                out += indent + base + (chance(50) ? " *= " + literal(-1.0f, 1.0f)
                                                   : " += mat" + std::to_string(n) + "(" + bounded(1, d - 1, 1.0f) + ")") +
                       ";\n";
                return true;
            }
            out += indent + base + " = " + bounded_value(s->t, d) + ";\n";
            return true;
        }
        std::vector<piece> ps;
        pieces(base, s->t, false, ps);
        if (ps.empty()) return false;
        const piece &p = ps[pick((unsigned)ps.size())];
        std::string target = p.text;
        unsigned n = p.components;
        if (n > 1 && chance(35)) {
            n = between(1, p.components);
            target += "." + swizzle(p.components, n, true);
        }
        out += indent + target + " = " + bounded(n, d) + ";\n";
        return true;
    }
    case 3: {  // increments of float and vector locals
        if (!opts_.increments) return false;
        std::vector<const slot *> all;
        // Only locals and parameters are scanned, not globals, so note_write() is not needed here.
        for (const auto &scope : scopes_)
            for (const slot &l : scope)
                if (l.writable && l.readable && l.t.plain() && l.array_size == 0) all.push_back(&l);
        if (all.empty()) return false;
        const slot *s = all[pick((unsigned)all.size())];
        static const char *const PRE[] = {"++", "--"};
        const char *op = PRE[pick(2)];
        bool prefix = chance(50);
        std::string inc = prefix ? op + s->name : s->name + op;
        // The same variable is kept out, because t1 = t1++ would write it twice in one expression.
        std::vector<const slot *> others;
        for (const slot *o : all)
            if (o != s && o->t == s->t) others.push_back(o);
        if (!others.empty() && chance(60))
            out += indent + others[pick((unsigned)others.size())]->name + " = " + inc + ";\n";
        else
            out += indent + inc + ";\n";
        return true;
    }
    case 4:
    case 5: {  // counted while and do-while loops
        if (!opts_.while_loops || block_depth >= opts_.max_block_depth) return false;
        std::string w = fresh("w");
        unsigned count = between(1, opts_.max_loop_count);
        std::string test = w + " < " + std::to_string(count);
        // The extra condition can only end the loop sooner. It is built before the body, so it
        // names nothing declared inside, which the test of a do loop could not see.
        if (opts_.branches && chance(40)) test = "(" + test + ") && " + cond(1);
        out += indent + "int " + w + " = 0;\n";
        bool do_loop = chance(50);
        out += indent + (do_loop ? "do {\n" : "while (" + test + ") {\n");
        // The counter goes up first, so a continue cannot skip it.
        out += indent + "    " + w + "++;\n";
        // The body sees the counter after its increment, so it runs from 1 to count and the
        // largest value is count, not count - 1.
        counters_.push_back({w, count});
        ++loop_depth_;
        block(out, block_depth + 1, between(1, 3), indent + "    ");
        --loop_depth_;
        counters_.pop_back();
        out += indent + (do_loop ? "} while (" + test + ");\n" : "}\n");
        return true;
    }
    case 6: {  // a write through a dynamic index
        if (!opts_.dynamic_indexing || counters_.empty()) return false;
        // Structs and arrays of structs are left out, since the index here selects a column, a
        // component or a float-based array element.
        std::vector<const slot *> all;
        for (const slot *s : in_scope())
            if (s->writable && s->readable && s->t.scalar == 'f' && s->t.struct_index < 0 &&
                (s->array_size != 0 || s->t.components >= 2))
                all.push_back(s);
        if (all.empty()) return false;
        const slot *s = all[pick((unsigned)all.size())];
        note_write(s);
        std::string target = s->name;
        unsigned n = s->t.components;
        if (s->array_size != 0) {
            target += "[" + dynamic_index(s->array_size) + "]";
            if (s->t.matrix != 0) n = s->t.matrix;
        } else {
            // For a matrix `components` equals the number of columns, so one index serves both: it
            // picks a column of n floats in a matrix and a single float in a vector.
            target += "[" + dynamic_index(s->t.components) + "]";
            n = s->t.matrix != 0 ? s->t.matrix : 1;
        }
        if (s->array_size != 0 && s->t.matrix != 0) {
            out += indent + target + " = " + bounded_value(s->t, d) + ";\n";
            return true;
        }
        out += indent + target + " = " + bounded(n, d) + ";\n";
        return true;
    }
    default:
        return false;
    }
}

// The further shapes: loops with run-time trip counts, comma sequences, int and
// bool vectors, returns from main, writes through computed indices.
bool generator::shape_statement(unsigned kind, std::string &out, unsigned block_depth, const std::string &indent)
{
    unsigned d = opts_.max_expr_depth;
    switch (kind) {
    case 0: {
        if (!opts_.variable_loops || block_depth >= opts_.max_block_depth) return false;
        unsigned cap = opts_.max_loop_count;
        std::string n = fresh("n");
        // The trip count lies between 0 and cap, so the loop may not run at all, and it usually
        // depends on an input.
        out += indent + "int " + n + " = int(clamp(" + run_time_float() + ", 0.0, " + std::to_string(cap) + ".0));\n";
        std::string i = fresh("i");
        unsigned form = pick(5);
        // The default largest value, cap, holds for the loop that counts down from n and for the
        // while loop, which steps before its body.
        counter c{i, cap};
        switch (form) {
        case 0:
            out += indent + "for (int " + i + " = 0; " + i + " < " + n + "; " + i + "++) {\n";
            c.max = cap - 1;
            break;
        case 1: out += indent + "for (int " + i + " = " + n + "; " + i + " > 0; " + i + "--) {\n"; break;
        case 2:
            out += indent + "for (int " + i + " = 0; " + i + " < 2 * " + n + "; " + i + " += 2) {\n";
            // The counter stays below 2 * n and is even: with cap 4 the values are 0, 2, 4 and 6,
            // so the largest is 2 * 4 - 2 = 6.
            c.max = 2 * cap - 2;
            break;
        case 3: {
            // A float counter against a run-time bound: at most 2 * cap rounds.
            std::string f = fresh("f");
            out += indent + "for (float " + f + " = 0.0; " + f + " < clamp(" + run_time_float() + ", 0.0, " +
                   std::to_string(cap) + ".0); " + f + " += 0.5) {\n";
            scopes_.emplace_back();
            slot fs;
            fs.name = f;
            // Marked as not writable, so the body cannot change the counter and run_time_float()
            // may use it; multiples of 0.5 are exact.
            fs.writable = false;
            scopes_.back().push_back(fs);
            ++loop_depth_;
            block(out, block_depth + 1, between(1, 3), indent + "    ");
            --loop_depth_;
            scopes_.pop_back();
            out += indent + "}\n";
            return true;
        }
        default:
            out += indent + "int " + i + " = 0;\n";
            out += indent + "while (" + i + " < " + n + ") {\n";
            out += indent + "    " + i + "++;\n";
            break;
        }
        counters_.push_back(c);
        ++loop_depth_;
        block(out, block_depth + 1, between(1, 3), indent + "    ");
        --loop_depth_;
        counters_.pop_back();
        out += indent + "}\n";
        return true;
    }
    case 1: {
        if (!opts_.comma_expressions) return false;
        std::vector<const slot *> all;
        for (const slot *sl : in_scope())
            if (sl->writable && sl->readable && sl->t.plain() && sl->array_size == 0) all.push_back(sl);
        if (all.size() < 2) return false;
        const slot *t = all[pick((unsigned)all.size())];
        const slot *o = all[pick((unsigned)all.size())];
        if (t == o) return false;
        note_write(t);
        note_write(o);
        unsigned tn = t->t.components, on = o->t.components;
        switch (pick(3)) {
        case 0: {
            static const char *const OPS[] = {" += ", " -= ", " *= ", " = "};
            // The comma operator evaluates the write to o first and then yields its right side,
            // which must have the size of t.
            out += indent + t->name + " = (" + o->name + OPS[pick(4)] + bounded(on, d - 1, 1.0f) + ", " + bounded(tn, d - 1) +
                   ");\n";
            break;
        }
        case 1:
            if (tn != on) {
                out += indent + t->name + " = " + bounded(tn, d - 1) + ", " + o->name + " = " + bounded(on, d - 1) + ";\n";
                break;
            }
            out += indent + t->name + " = " + o->name + " = " + bounded(tn, d) + ";\n";
            break;
        default:
            if (tn != on) return false;
            // With o set to 8 the sum is 4 + 8 = 12, so the outer clamp is needed to bring it back
            // to the bound.
            out += indent + t->name + " = clamp((" + o->name + " = " + bounded(on, d - 1) + ") * 0.5 + " + o->name +
                   ", -8.0, 8.0);\n";
            break;
        }
        return true;
    }
    case 2: {
        if (!opts_.int_vectors) return false;
        std::vector<const slot *> ints;
        for (const slot *sl : in_scope())
            if (sl->writable && sl->readable && sl->t.scalar == 'i' && sl->t.components == 1 && sl->array_size == 0)
                ints.push_back(sl);
        if (!ints.empty() && chance(40)) {
            const slot *k = ints[pick((unsigned)ints.size())];
            note_write(k);
            // Ints may grow by products and sums, so the result is clamped to [-16, 16] as a float
            // before it is stored.
            out += indent + k->name + " = int(clamp(float(" + int_expr(1, 2) + "), -16.0, 16.0));\n";
            return true;
        }
        vtype t;
        t.scalar = chance(50) ? 'i' : 'b';
        t.components = between(1, 4);
        slot sl;
        sl.t = t;
        sl.name = fresh("k");
        out += indent + tname(t) + " " + sl.name + " = " + bounded_value(t, d) + ";\n";
        scopes_.back().push_back(sl);
        return true;
    }
    case 3:
        // main returns no value, so a bare return is legal there. The outputs already have values,
        // which main_function() writes first under the same option.
        if (!opts_.early_returns || !in_main_ || !opts_.branches) return false;
        out += indent + "if (" + cond(1) + ") return;\n";
        return true;
    default: {
        if (!opts_.computed_indexing) return false;
        std::vector<const slot *> all;
        // Structs count only as array elements, which are replaced whole; a lone struct has
        // nothing to index.
        for (const slot *sl : in_scope())
            if (sl->writable && sl->readable && sl->t.scalar == 'f' &&
                (sl->array_size != 0 || sl->t.matrix != 0 || (sl->t.struct_index < 0 && sl->t.components >= 2)))
                all.push_back(sl);
        if (all.empty()) return false;
        const slot *sl = all[pick((unsigned)all.size())];
        note_write(sl);
        if (sl->array_size != 0) {
            std::string target = sl->name + "[" + computed_index(sl->array_size) + "]";
            if (sl->t.plain() && sl->t.components > 1 && chance(40)) {
                unsigned n = between(1, sl->t.components);
                out += indent + target + "." + swizzle(sl->t.components, n, true) + " = " + bounded(n, d) + ";\n";
            } else {
                out += indent + target + " = " + bounded_value(sl->t, d) + ";\n";
            }
        } else if (sl->t.matrix != 0) {
            unsigned n = sl->t.matrix;
            std::string target = sl->name + "[" + computed_index(n) + "]";
            if (chance(50))
                out += indent + target + "[" + computed_index(n) + "] = " + bounded(1, d) + ";\n";
            else
                out += indent + target + " = " + bounded(n, d) + ";\n";
        } else {
            out += indent + sl->name + "[" + computed_index(sl->t.components) + "] = " + bounded(1, d) + ";\n";
        }
        return true;
    }
    }
}

void generator::statement(std::string &out, unsigned block_depth, const std::string &indent)
{
    unsigned d = opts_.max_expr_depth;
    if (extended_ && chance(30) && extended_statement(out, block_depth, indent)) return;
    // A kind that is off or lacks a target draws again. A declaration needs nothing, so the loop
    // ends.
    for (;;) {
        switch (pick(12)) {
        case 0:
        case 1:
        case 2: declare(out, indent); return;
        case 3:
        case 4:
        case 5:
            if (!assign(out, indent)) continue;
            return;
        case 6:
        case 7: {
            if (!opts_.branches || block_depth >= opts_.max_block_depth) continue;
            out += indent + "if (" + cond(d > 1 ? d - 1 : 1) + ") {\n";
            block(out, block_depth + 1, between(1, 3), indent + "    ");
            out += indent + "}";
            if (chance(50)) {
                out += " else {\n";
                block(out, block_depth + 1, between(1, 3), indent + "    ");
                out += indent + "}";
            }
            out += "\n";
            return;
        }
        case 8: {
            if (!opts_.loops || block_depth >= opts_.max_block_depth) continue;
            std::string i = fresh("i");
            unsigned count = between(1, opts_.max_loop_count);
            bool down = chance(30);
            if (down)
                out += indent + "for (int " + i + " = " + std::to_string(count) + "; " + i + " > 0; " + i + "--) {\n";
            else
                out += indent + "for (int " + i + " = 0; " + i + " < " + std::to_string(count) + "; " + i + "++) {\n";
            // Counting down, the first value is count; counting up, the last is count - 1.
            // dynamic_index() relies on this maximum to stay in range.
            counters_.push_back({i, down ? count : count - 1});
            ++loop_depth_;
            block(out, block_depth + 1, between(1, 3), indent + "    ");
            --loop_depth_;
            counters_.pop_back();
            out += indent + "}\n";
            return;
        }
        case 9: {
            // break and continue are legal only inside a loop, and both are guarded by a condition
            // so that the code after them can still run.
            if (loop_depth_ == 0 || !opts_.branches) continue;
            out += indent + "if (" + cond(1) + (chance(50) ? ") break;\n" : ") continue;\n");
            return;
        }
        case 10: {
            // Functions with side effects are called here, each as a statement of its own, because
            // pure_call() leaves them out of expressions.
            std::vector<const function *> callable;
            for (const function &f : functions_)
                if (!f.pure) callable.push_back(&f);
            if (callable.empty()) continue;
            const function &f = *callable[pick((unsigned)callable.size())];
            std::vector<const slot *> targets;
            for (const auto &scope : scopes_)
                for (const slot &l : scope)
                    if (l.writable && l.readable && l.array_size == 0 && l.t == f.result) targets.push_back(&l);
            if (targets.empty()) continue;
            std::string target = targets[pick((unsigned)targets.size())]->name;
            // The target is passed along so that call() does not use it as an out argument too.
            std::string c = call(f, d > 1 ? d - 1 : 1, &target);
            if (c.empty()) continue;
            if (!in_main_) global_writes_ = true;  // the callee may write globals
            out += indent + target + " = " + c + ";\n";
            return;
        }
        case 11: {
            // GLSL allows discard in a fragment shader alone. Here it is further limited to main.
            if (!opts_.discard || vertex_ || !in_main_ || !opts_.branches) continue;
            out += indent + "if (" + cond(1) + ") discard;\n";
            return;
        }
        default: continue;
        }
    }
}

void generator::block(std::string &out, unsigned block_depth, unsigned count, const std::string &indent)
{
    // The scope is dropped at the end, so names declared in this block are not offered to code
    // that comes after it.
    scopes_.emplace_back();
    for (unsigned i = 0; i < count; ++i) statement(out, block_depth, indent);
    scopes_.pop_back();
}

void generator::make_struct(std::string &out)
{
    struct_def st;
    st.name = fresh("S");
    unsigned n = between(1, 3);
    out += "struct " + st.name + " {\n";
    for (unsigned i = 0; i < n; ++i) {
        vtype t = vec_type(between(1, 4));
        if (opts_.matrices && chance(20)) t = mat_type(between(2, 4));
        // Only structs that are already complete can be members, since this one is added last; so
        // no struct contains itself and recursion over members ends.
        if (!structs_.empty() && chance(20)) {
            t = vtype();
            t.struct_index = (int)pick((unsigned)structs_.size());
        }
        // Member names start again at f0 in each struct; they do not collide with function names,
        // being reached through a dot.
        std::string name = "f" + std::to_string(i);
        out += "    " + tname(t) + " " + name + ";\n";
        st.members.push_back({name, t});
    }
    out += "};\n";
    structs_.push_back(st);
}

void generator::make_function(std::string &out)
{
    function f;
    f.name = fresh("f");
    f.result = extended_ && chance(30) ? random_type(true) : vec_type(between(1, 4));
    unsigned n_params = between(1, 3);
    // The parameters and the body's locals share this scope, which is closed after the final
    // return is built.
    scopes_.emplace_back();
    for (unsigned i = 0; i < n_params; ++i) {
        function::param p;
        p.name = fresh("p");
        p.t = extended_ && chance(30) ? random_type(true) : vec_type(between(1, 4));
        p.array_size = 0;
        p.qualifier = "in";
        if (opts_.out_parameters && chance(25)) p.qualifier = chance(50) ? "out" : "inout";
        // Arrays are passed as `in` alone, because call() offers no arrays to out and inout
        // parameters.
        if (opts_.array_parameters && opts_.arrays && std::string(p.qualifier) == "in" && chance(20))
            p.array_size = between(2, 3);
        // An out argument has to be a variable, so such a function is called as a statement and
        // not inside expressions.
        if (std::string(p.qualifier) != "in") f.pure = false;
        f.params.push_back(p);
        slot s;
        s.name = p.name;
        s.t = p.t;
        s.array_size = p.array_size;
        s.readable = std::string(p.qualifier) != "out";
        scopes_.back().push_back(s);
    }
    std::string body;
    // Cleared for each function; statement building sets it, and it is read after the body is
    // done.
    global_writes_ = false;
    // Out parameters get their value first, so that later reads see a defined one.
    for (const function::param &p : f.params)
        if (std::string(p.qualifier) == "out") {
            body += "    " + p.name + " = " + bounded_value(p.t, opts_.max_expr_depth) + ";\n";
            for (slot &s : scopes_.back())
                if (s.name == p.name) s.readable = true;
        }
    unsigned count = between(1, opts_.max_statements > 1 ? opts_.max_statements - 1 : 1);
    for (unsigned i = 0; i < count; ++i) {
        if (opts_.branches && chance(10))
            body += "    if (" + cond(1) + ") return " + bounded_value(f.result, opts_.max_expr_depth) + ";\n";
        // The body starts at block depth 1, so a function nests one level less than main.
        statement(body, 1, "    ");
    }
    // A final return on the fall-through path gives the function a result in each case.
    body += "    return " + bounded_value(f.result, opts_.max_expr_depth) + ";\n";
    scopes_.pop_back();
    if (global_writes_) f.pure = false;

    out += tname(f.result) + " " + f.name + "(";
    for (size_t i = 0; i < f.params.size(); ++i) {
        const function::param &p = f.params[i];
        if (i) out += ", ";
        std::string q = p.qualifier;
        if (q != "in" || chance(50)) out += q + " ";
        out += tname(p.t) + " " + p.name;
        if (p.array_size != 0) out += "[" + std::to_string(p.array_size) + "]";
    }
    out += ")\n{\n" + body + "}\n\n";
    // Added after its body is built, so it can be called only by later functions and main.
    functions_.push_back(f);
}

void generator::main_function(std::string &out, shader_interface *iface)
{
    // Opens the way for discard and bare returns, and stops note_write() from tracking globals.
    in_main_ = true;
    std::string body;
    // Global arrays get their values before anything in main, or a function called from it, can
    // read them.
    for (const std::string &f : global_fills_) body += "    " + f + ";\n";
    if (opts_.early_returns) {
        // The outputs get values first; the body reads and changes them and may return.
        std::vector<variable> early;
        if (vertex_) {
            early.push_back({"gl_Position", 4});
            for (const variable &v : iface->varyings) early.push_back(v);
        } else {
            early.push_back({"gl_FragColor", 4});
        }
        for (const variable &o : early) {
            body += "    " + o.name + " = " + bounded(o.components, opts_.max_expr_depth) + ";\n";
            slot s;
            s.name = o.name;
            s.t = vec_type(o.components);
            // From here on main may read and change this output; functions were built earlier and
            // do not see it.
            globals_.push_back(s);
        }
    }
    scopes_.emplace_back();
    unsigned count = between(2, opts_.max_statements < 2 ? 2 : opts_.max_statements);
    // block() writes no braces, so its locals still exist in the shader text, but their scope is
    // closed here and later expressions do not name them. Fresh names keep the declarations below
    // from clashing.
    block(body, 0, count, "    ");
    // The outputs draw on the locals of main's top level.
    scopes_.emplace_back();
    unsigned count2 = between(1, 2);
    for (unsigned i = 0; i < count2; ++i) declare(body, "    ");
    std::vector<variable> outs;
    if (vertex_) {
        outs.push_back({"gl_Position", 4});
        for (const variable &v : iface->varyings) outs.push_back(v);
    } else {
        outs.push_back({"gl_FragColor", 4});
    }
    for (const variable &o : outs) {
        std::string e = bounded(o.components, opts_.max_expr_depth);
        std::vector<const slot *> locals;
        for (const slot &l : scopes_.back()) locals.push_back(&l);
        if (!locals.empty()) {
            const slot *l = locals[pick((unsigned)locals.size())];
            std::string v = l->name + (l->array_size ? "[0]" : "");
            unsigned comps = l->t.components;
            // The local is fitted to the output's size: a float is widened by a constructor, a
            // vector swizzled. A vec2 t5 for gl_FragColor may become t5.xyyx.
            if (comps != o.components)
                v = comps == 1 ? std::string(type_name(o.components)) + "(" + v + ")"
                               : v + "." + swizzle(comps, o.components, false);
            e = "(" + e + " + " + v + ")";
        }
        body += "    " + o.name + " = " + e + ";\n";
    }
    scopes_.pop_back();
    scopes_.pop_back();
    out += "void main()\n{\n" + body + "}\n";
    iface->outputs = outs;
}

std::string generator::run(shader_interface *iface)
{
    std::string out;
    // The fragment language has no default precision for float, so one is declared; the vertex
    // language has.
    if (!vertex_) out += "precision " + opts_.float_precision + " float;\n\n";
    // Structs come first, because uniforms and globals may use them and GLSL needs a type declared
    // before use.
    if (opts_.structs) {
        unsigned n_structs = between(1, 2);
        for (unsigned i = 0; i < n_structs; ++i) make_struct(out);
    }
    unsigned n_uniforms = between(1, opts_.max_uniforms < 1 ? 1 : opts_.max_uniforms);
    for (unsigned i = 0; i < n_uniforms; ++i) {
        variable v{"u" + std::to_string(i), between(1, 4)};
        slot s;
        s.t = vec_type(v.components);
        if (opts_.matrices && chance(25)) {
            // For a matrix both counts are stored; value_count() multiplies them, so a mat3 asks
            // for 9 values.
            v.components = between(2, 4);
            v.columns = v.components;
            s.t = mat_type(v.components);
        }
        iface->uniforms.push_back(v);
        out += "uniform " + tname(s.t) + " " + v.name + ";\n";
        s.name = v.name;
        s.writable = false;
        globals_.push_back(s);
    }
    if (opts_.aggregate_uniforms) {
        unsigned n = between(1, 2);
        for (unsigned i = 0; i < n; ++i) {
            variable v;
            v.name = "ua" + std::to_string(i);
            slot s;
            if (opts_.structs && !structs_.empty() && chance(35)) {
                s.t.struct_index = (int)pick((unsigned)structs_.size());
                v.scalars = scalar_count(s.t);
                // A struct reports its flattened scalar count instead of components. With members
                // vec3 and float in an array of two, value_count() gives 4 * 2 = 8.
                v.components = 0;
                if (chance(40)) s.array_size = between(2, 3);
            } else if (opts_.matrices && chance(30)) {
                s.t = mat_type(between(2, 4));
                v.components = v.columns = s.t.matrix;
                s.array_size = between(2, 3);
            } else {
                s.t = vec_type(between(1, 4));
                v.components = s.t.components;
                s.array_size = between(2, 4);
            }
            v.array_size = s.array_size;
            iface->uniforms.push_back(v);
            out += "uniform " + tname(s.t) + " " + v.name + (s.array_size ? "[" + std::to_string(s.array_size) + "]" : "") + ";\n";
            s.name = v.name;
            s.writable = false;
            globals_.push_back(s);
        }
    }
    if (!vertex_ && opts_.special_inputs) {
        // Built-in inputs are neither declared in the text nor listed in the interface, so code
        // that fills in values from the interface does not reach them.
        const char *const NAMES[] = {"gl_FragCoord", "gl_PointCoord", "gl_FrontFacing"};
        for (unsigned i = 0; i < 3; ++i) {
            slot s;
            s.name = NAMES[i];
            s.t = vec_type(i == 0 ? 4 : i == 1 ? 2 : 1);
            if (i == 2) s.t.scalar = 'b';
            s.writable = false;
            globals_.push_back(s);
        }
    }
    if (vertex_) {
        unsigned n_attributes = between(1, opts_.max_attributes < 1 ? 1 : opts_.max_attributes);
        for (unsigned i = 0; i < n_attributes; ++i) {
            variable v{"a" + std::to_string(i), between(1, 4)};
            iface->attributes.push_back(v);
            out += std::string("attribute ") + type_name(v.components) + " " + v.name + ";\n";
            slot s;
            s.name = v.name;
            s.t = vec_type(v.components);
            s.writable = false;
            globals_.push_back(s);
        }
    }
    // Varyings given in the options are used as they are, which lets a fragment shader match a
    // vertex shader made before; only without them are some drawn.
    iface->varyings = opts_.varyings.empty() ? random_varyings(rng_, opts_.max_varyings) : opts_.varyings;
    for (const variable &v : iface->varyings) {
        out += std::string("varying ") + type_name(v.components) + " " + v.name + ";\n";
        if (vertex_) continue;  // written once at the end of main
        slot s;
        s.name = v.name;
        s.t = vec_type(v.components);
        s.writable = false;
        globals_.push_back(s);
    }
    // Global variables with constant initialisers, which functions may change.
    unsigned n_globals = pick(3);
    for (unsigned i = 0; i < n_globals; ++i) {
        slot s;
        s.name = fresh("g");
        s.t = vec_type(between(1, 4));
        out += std::string(type_name(s.t.components)) + " " + s.name + " = " + constant(s.t.components) + ";\n";
        globals_.push_back(s);
    }
    if (opts_.global_aggregates) {
        unsigned n = between(1, 2);
        for (unsigned i = 0; i < n; ++i) {
            slot s;
            s.name = fresh("g");
            s.t = random_type(true);
            // Plain types become arrays here, as single plain globals are made above; other types
            // do so in three of ten cases.
            if (s.t.plain() || chance(30)) {
                s.array_size = between(2, 3);
                // Without array initialisers in GLSL ES 1.00 the values are set by statements kept
                // for the start of main.
                out += tname(s.t) + " " + s.name + "[" + std::to_string(s.array_size) + "];\n";
                for (unsigned k = 0; k < s.array_size; ++k)
                    global_fills_.push_back(s.name + "[" + std::to_string(k) + "] = " + constant_value(s.t));
            } else {
                out += tname(s.t) + " " + s.name + " = " + constant_value(s.t) + ";\n";
            }
            globals_.push_back(s);
        }
    }
    out += "\n";
    unsigned n_functions = opts_.functions ? pick(opts_.max_functions + 1) : 0;
    for (unsigned i = 0; i < n_functions; ++i) make_function(out);
    main_function(out, iface);
    return out;
}

}  // namespace

// Counts outside 1 to 4 are tolerated: 0 gives float and more than 4 gives vec4.
const char *type_name(unsigned components)
{
    static const char *const NAMES[] = {"float", "float", "vec2", "vec3", "vec4"};
    return NAMES[components > 4 ? 4 : components];
}

unsigned value_count(const variable &v)
{
    // The struct count wins over columns, and columns over plain components. A mat3 array of 2
    // gives 3 * 3 * 2 = 18.
    unsigned one = v.scalars != 0 ? v.scalars : v.columns != 0 ? v.columns * v.components : v.components;
    return v.array_size != 0 ? one * v.array_size : one;
}

const float SPECIAL_FRAG_COORD[4] = {0.5f, 0.5f, 0.0f, 1.0f};
const float SPECIAL_POINT_COORD[2] = {0.0f, 0.0f};

// Adds the further shapes to all_features(); together they switch on both shapes_ and extended_ in
// the generator.
options all_shapes()
{
    options o = all_features();
    o.aggregate_uniforms = true;
    o.computed_indexing = true;
    o.int_vectors = true;
    o.early_returns = true;
    o.special_inputs = true;
    o.global_aggregates = true;
    o.ternary_chains = true;
    o.comma_expressions = true;
    o.variable_loops = true;
    return o;
}

options all_features()
{
    options o;
    o.discard = true;
    o.matrices = true;
    o.structs = true;
    o.while_loops = true;
    o.dynamic_indexing = true;
    o.increments = true;
    o.scalar_locals = true;
    o.array_parameters = true;
    return o;
}

std::vector<variable> random_varyings(std::mt19937 &rng, unsigned max_count)
{
    std::vector<variable> out;
    // A limit of 0 spends no draw; otherwise the count is 0 to max_count, both included.
    unsigned count = max_count == 0 ? 0 : (unsigned)(rng() % (max_count + 1));
    for (unsigned i = 0; i < count; ++i) out.push_back({"v" + std::to_string(i), 1 + (unsigned)(rng() % 4)});
    return out;
}

std::vector<float> random_values(std::mt19937 &rng, unsigned count)
{
    std::vector<float> out;
    // The 33 steps run from -4 to 4 in quarters, which floats hold exactly: a remainder of 8 gives
    // -2.
    for (unsigned i = 0; i < count; ++i) out.push_back(-4.0f + (float)(rng() % 33) * 0.25f);
    return out;
}

// Uniforms and attributes are appended to *iface while varyings and outputs replace what was
// there, so pass an empty one. A null pointer is allowed and drops the interface. The generator
// serves one run, since its names and globals stay behind.
std::string random_vertex_shader(std::mt19937 &rng, const options &opts, shader_interface *iface)
{
    shader_interface local;
    generator g(rng, opts, true);
    return g.run(iface != nullptr ? iface : &local);
}

// Like the vertex version, but with discard, special inputs and readable varyings possible.
// Passing the vertex shader's varyings in the options makes the two interfaces match.
std::string random_fragment_shader(std::mt19937 &rng, const options &opts, shader_interface *iface)
{
    shader_interface local;
    generator g(rng, opts, false);
    return g.run(iface != nullptr ? iface : &local);
}

}  // namespace essl_random
