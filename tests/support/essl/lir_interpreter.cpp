/*
 * Executes a shader's node graph directly, block by block, so that its results can be compared
 * with those of compiled code. Values are flat float vectors, and arithmetic mostly goes through
 * the target descriptor's own folding functions. run_function walks the blocks, execute performs
 * the operations whose order matters, and eval computes the other nodes on demand and caches them
 * in the frame. Thread-local symbols live in a frame, while the remaining symbols share globals_,
 * which outlives a run and is where output looks. Pilot shaders have to run before the shader that
 * reads their results.
 */
#include "tests/support/essl/lir_interpreter.h"

#include "common/essl_symbol.h"
#include "frontend/frontend.h"

using namespace essl;

namespace lir_test {

// Size of a type in floats, tightly packed with no padding. A four-by-four matrix counts 16, and a
// struct of a vec3 and a float[2] counts 5. The offsets in address and the sizes in memory_of rely
// on this same count.
unsigned type_components(const type_specifier *t)
{
    switch (t->basic_type) {
    case TYPE_MATRIX_OF: return t->u.matrix_n_columns * type_components(t->child_type);
    case TYPE_ARRAY_OF: return (unsigned)t->u.array_size * type_components(t->child_type);
    case TYPE_STRUCT: {
        unsigned n = 0;
        for (const single_declarator *m = t->members; m != nullptr; m = m->next) n += type_components(m->type);
        return n;
    }
    case TYPE_VOID: return 0;
    default: return t->u.basic.vec_size == 0 ? 1 : t->u.basic.vec_size;
    }
}

namespace {

std::string name_of(const symbol *s) { return std::string(s->name.ptr, (size_t)s->name.len); }

// The address spaces whose first touch takes caller-supplied values; memory in the other spaces
// starts as zeros.
bool is_input_space(unsigned as)
{
    return as == ADDRESS_SPACE_UNIFORM || as == ADDRESS_SPACE_ATTRIBUTE || as == ADDRESS_SPACE_FRAGMENT_VARYING ||
           as == ADDRESS_SPACE_FRAGMENT_SPECIAL;
}

// Functions that need whole vectors at once, because a result component depends on all the operand
// components. They are folded in one call over the vector, whereas other built-ins are folded
// component by component.
bool is_sized_op(expression_operator op)
{
    switch (op) {
    case EXPR_OP_FUN_LENGTH:
    case EXPR_OP_FUN_NORMALIZE:
    case EXPR_OP_FUN_DISTANCE:
    case EXPR_OP_FUN_DOT:
    case EXPR_OP_FUN_CROSS:
    case EXPR_OP_FUN_FACEFORWARD:
    case EXPR_OP_FUN_REFLECT:
    case EXPR_OP_FUN_REFRACT:
    case EXPR_OP_FUN_ANY:
    case EXPR_OP_FUN_ALL: return true;
    default: return false;
    }
}

}  // namespace

// Keeps the first message only, so the innermost cause survives while callers unwind. Returning
// false lets a caller fail and return in one statement.
bool interpreter::fail(const std::string &why)
{
    if (error_.empty()) error_ = why;
    return false;
}

// Storage is created on first touch and stays in its map afterwards. An input is copied at that
// moment, so changing the input later has no effect on a symbol already touched. An input shorter
// than the symbol leaves the rest at zero, and extra components are ignored.
interpreter::value &interpreter::memory_of(const symbol *sym, frame &f)
{
    bool local = sym->address_space == ADDRESS_SPACE_THREAD_LOCAL;
    std::map<const symbol *, value> &m = local ? f.memory : globals_;
    auto it = m.find(sym);
    if (it == m.end()) {
        value init(type_components(sym->type), 0.0f);
        if (is_input_space(sym->address_space)) {
            auto in = inputs_.find(name_of(sym));
            if (in != inputs_.end()) {
                for (size_t i = 0; i < init.size() && i < in->second.size(); ++i) init[i] = in->second[i];
            }
        }
        it = m.emplace(sym, init).first;
    }
    return it->second;
}

// An exact name wins over a suffix match, since all globals are tried for it first. The result is
// empty when the symbol was never touched, because globals_ holds only symbols that memory_of has
// created.
std::vector<float> interpreter::output(const std::string &name) const
{
    for (const auto &g : globals_)
        if (name_of(g.first) == name) return g.second;
    // A global the front end moved into the compiler's own variable keeps its name at the end.
    std::string suffix = "_" + name;
    for (const auto &g : globals_) {
        std::string n = name_of(g.first);
        if (n[0] == '?' && n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            return g.second;
    }
    return {};
}

// Resolves an address expression to its root symbol and an offset in floats. The recursion reaches
// the variable first, which sets the offset to 0, and each enclosing member or index then adds its
// share. The outputs mean nothing when it returns false.
bool interpreter::address(const node *n, frame &f, const symbol *&sym, unsigned &offset)
{
    switch (n->hdr.kind) {
    case EXPR_KIND_VARIABLE_REFERENCE:
        sym = n->expr.u.sym;
        offset = 0;
        return true;
    case EXPR_KIND_UNARY: {
        if (n->expr.operation != EXPR_OP_MEMBER) return fail("address through a unary operation");
        if (!address(n->hdr.children[0], f, sym, offset)) return false;
        // The offset of a member is the total size of those before it: in a struct of vec3 a,
        // float b, vec2 c, member c starts at 4.
        const single_declarator *target = n->expr.u.member;
        for (const single_declarator *m = target->parent_type->members; m != target; m = m->next)
            offset += type_components(m->type);
        return true;
    }
    case EXPR_KIND_BINARY: {
        if (n->expr.operation != EXPR_OP_INDEX) return fail("address through a binary operation");
        if (!address(n->hdr.children[0], f, sym, offset)) return false;
        value idx;
        if (!eval(n->hdr.children[1], f, idx)) return false;
        int i = (int)idx[0];
        // The node's own type is the element: an array's item or a matrix's column. Index 2 into a
        // four-by-four matrix adds 2 * 4 = 8. An index outside the array or the columns stops the
        // run instead of reaching a neighbouring member.
        unsigned elem = type_components(n->hdr.type);
        const type_specifier *bt = n->hdr.children[0]->hdr.type;
        unsigned count = bt->basic_type == TYPE_ARRAY_OF ? (unsigned)bt->u.array_size : bt->u.matrix_n_columns;
        if (i < 0 || (unsigned)i >= count) return fail("index out of range");
        offset += (unsigned)i * elem;
        return true;
    }
    default: return fail("unexpected address node");
    }
}

// Computes a node from its operands, recursively. The output starts as zeros of the node's size,
// which is what a don't-care node yields. Only a successful result enters the cache.
bool interpreter::eval(const node *n, frame &f, value &out)
{
    if (n == nullptr) return fail("missing operand");
    auto cached = f.cache.find(n);
    if (cached != f.cache.end()) {
        out = cached->second;
        return true;
    }
    // Results of operations already run in block order. Unlike the cache, these survive a change
    // of block, so a later block can use the value of a call or load without performing it again.
    auto done = f.executed.find(n);
    if (done != f.executed.end()) {
        out = done->second;
        return true;
    }
    const type_specifier *t = n->hdr.type;
    unsigned size = t != nullptr ? type_components(t) : 0;
    out.assign(size, 0.0f);
    std::vector<value> c(n->hdr.n_children);
    auto eval_children = [&]() -> bool {
        for (unsigned i = 0; i < n->hdr.n_children; ++i)
            if (n->hdr.children[i] != nullptr && !eval(n->hdr.children[i], f, c[i])) return false;
        return true;
    };
    // Spreads a scalar over all components, so that vec3 * float uses the one float three times.
    // Reading past the end of a longer vector gives 0.
    auto comp = [](const value &v, unsigned i) -> float { return v.size() == 1 ? v[0] : (i < v.size() ? v[i] : 0.0f); };
    switch (n->hdr.kind) {
    case EXPR_KIND_CONSTANT:
        for (unsigned i = 0; i < size; ++i) out[i] = to_float(n->expr.u.value[i]);
        break;
    case EXPR_KIND_TRANSFER:
        if (!eval(n->hdr.children[0], f, out)) return false;
        break;
    case EXPR_KIND_PHI: {
        auto it = f.phis.find(n);
        if (it == f.phis.end()) return fail("phi read before its block ran");
        out = it->second;
        break;
    }
    case EXPR_KIND_DONT_CARE: break;
    case EXPR_KIND_LOAD: {
        // Such a load must already have been run by execute, which records its value. Getting here
        // means there is no record, and reading memory now could see the effect of a later store.
        if (n->hdr.is_control_dependent) return fail("control-dependent load read before it ran");
        const symbol *sym;
        unsigned off;
        if (!address(n->hdr.children[0], f, sym, off)) return false;
        value &mem = memory_of(sym, f);
        for (unsigned i = 0; i < size; ++i) out[i] = off + i < mem.size() ? mem[off + i] : 0.0f;
        break;
    }
    case EXPR_KIND_UNARY:
        if (!eval_children()) return false;
        if (n->expr.operation == EXPR_OP_SWIZZLE) {
            for (unsigned i = 0; i < size && i < 4; ++i) {
                int k = n->expr.u.swizzle.indices[i];
                out[i] = k >= 0 && (unsigned)k < c[0].size() ? c[0][(unsigned)k] : 0.0f;
            }
        } else {
            for (unsigned i = 0; i < size; ++i)
                out[i] = to_float(desc_->constant_fold(t, n->expr.operation, to_scalar(comp(c[0], i)), to_scalar(0.0f),
                                                       to_scalar(0.0f)));
        }
        break;
    case EXPR_KIND_BINARY:
        if (!eval_children()) return false;
        if (n->expr.operation == EXPR_OP_SUBVECTOR_ACCESS) {
            int i = (int)c[1][0];
            if (i < 0 || (size_t)i >= c[0].size()) return fail("subvector index out of range");
            out[0] = c[0][(unsigned)i];
        } else if (n->expr.operation == EXPR_OP_EQ || n->expr.operation == EXPR_OP_NE) {
            // Compares the operands whole and gives a single truth value, not one per component.
            bool eq = c[0] == c[1];
            out[0] = (n->expr.operation == EXPR_OP_EQ) == eq ? 1.0f : 0.0f;
        } else if (n->expr.operation == EXPR_OP_INDEX || n->expr.operation == EXPR_OP_CHAIN) {
            return fail("index or chain left in the graph");
        } else {
            // The fold is given the operand's type, because a comparison's own type differs from
            // the type of what it compares.
            const type_specifier *ot = n->hdr.children[0]->hdr.type;
            for (unsigned i = 0; i < size; ++i)
                out[i] = to_float(desc_->constant_fold(ot, n->expr.operation, to_scalar(comp(c[0], i)),
                                                       to_scalar(comp(c[1], i)), to_scalar(0.0f)));
        }
        break;
    case EXPR_KIND_TERNARY:
        if (!eval_children()) return false;
        if (n->expr.operation == EXPR_OP_SUBVECTOR_UPDATE) {
            // The operands are index, new component and old vector: index 1, value 9 and (1, 2, 3)
            // give (1, 9, 3).
            out = c[2];
            int i = (int)c[0][0];
            if (i < 0 || (size_t)i >= out.size()) return fail("subvector index out of range");
            out[(unsigned)i] = c[1][0];
        } else if (n->expr.operation == EXPR_OP_CONDITIONAL_SELECT) {
            out = c[0][0] != 0.0f ? c[1] : c[2];
        } else {
            return fail("unexpected ternary operation");
        }
        break;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL: {
        if (!eval_children()) return false;
        expression_operator op = n->expr.operation;
        // No texture is sampled: the operands are evaluated, and the result stays all zeros.
        if (_essl_node_is_texture_operation(n)) break;
        if (is_sized_op(op)) {
            unsigned asize = (unsigned)c[0].size();
            // The result buffer must fit both the operand and the result size: dot on two vec3 has
            // an operand size of 3 but a result size of 1. The scalar third operand of refract is
            // spread by comp.
            std::vector<scalar_type> a(asize), b(asize), cc(asize), r(size > asize ? size : asize);
            for (unsigned i = 0; i < asize; ++i) {
                a[i] = to_scalar(c[0][i]);
                b[i] = to_scalar(c.size() > 1 ? comp(c[1], i) : 0.0f);
                cc[i] = to_scalar(c.size() > 2 ? comp(c[2], i) : 0.0f);
            }
            desc_->constant_fold_sized(op, r.data(), asize, a.data(), b.data(), cc.data(),
                                       n->hdr.children[0]->hdr.type,
                                       n->hdr.n_children > 1 ? n->hdr.children[1]->hdr.type : nullptr);
            for (unsigned i = 0; i < size; ++i) out[i] = to_float(r[i]);
        } else {
            for (unsigned i = 0; i < size; ++i) {
                float a = comp(c[0], i);
                // One-argument atan(a) is atan(a, 1.0), as the front end folds it.
                float b = c.size() > 1 ? comp(c[1], i) : op == EXPR_OP_FUN_ATAN ? 1.0f : 0.0f;
                float d = c.size() > 2 ? comp(c[2], i) : 0.0f;
                out[i] = to_float(desc_->constant_fold(n->hdr.children[0]->hdr.type, op, to_scalar(a), to_scalar(b),
                                                       to_scalar(d)));
            }
        }
        break;
    }
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
    case EXPR_KIND_STRUCT_CONSTRUCTOR: {
        if (!eval_children()) return false;
        value all;
        // Joins the operands' components in order, so a vec2 (1, 2) with 3 and 4 makes (1, 2, 3,
        // 4). There is no spreading here: a lone scalar for a vec4 fails the size check.
        for (const value &v : c) all.insert(all.end(), v.begin(), v.end());
        if (all.size() != size) return fail("constructor of the wrong size");
        out = all;
        break;
    }
    case EXPR_KIND_TYPE_CONVERT:
        if (!eval_children()) return false;
        for (unsigned i = 0; i < size; ++i) {
            out[i] = to_float(desc_->convert_scalar(t, to_scalar(comp(c[0], i))));
            // A whole number has no sign: an int zero converts to +0.0.
            if (out[i] == 0.0f && n->hdr.children[0]->hdr.type->basic_type == TYPE_INT) out[i] = 0.0f;
        }
        break;
    case EXPR_KIND_VECTOR_COMBINE:
        if (!eval_children()) return false;
        for (unsigned i = 0; i < size && i < 4; ++i) {
            // The mask names the operand that supplies component i, taken from the same position
            // in it. Mask 0, 1, 0 over (1, 2, 3) and (4, 5, 6) gives (1, 5, 3).
            int k = n->expr.u.combiner.mask[i];
            if (k < 0 || (unsigned)k >= c.size()) return fail("combine without a source");
            out[i] = i < c[(unsigned)k].size() ? c[(unsigned)k][i] : 0.0f;
        }
        break;
    default: return fail("unexpected node kind " + std::to_string(n->hdr.kind));
    }
    f.cache[n] = out;
    return true;
}

// Runs one operation from a block's ordered list. Loads and calls record their value in the frame,
// where eval finds it. A store changes memory and leaves no value.
bool interpreter::execute(const node *op, frame &f)
{
    switch (op->hdr.kind) {
    case EXPR_KIND_LOAD: {
        const symbol *sym;
        unsigned off;
        if (!address(op->hdr.children[0], f, sym, off)) return false;
        value &mem = memory_of(sym, f);
        unsigned size = type_components(op->hdr.type);
        value v(size);
        for (unsigned i = 0; i < size; ++i) v[i] = off + i < mem.size() ? mem[off + i] : 0.0f;
        f.executed[op] = v;
        return true;
    }
    case EXPR_KIND_STORE: {
        const symbol *sym;
        unsigned off;
        if (!address(op->hdr.children[0], f, sym, off)) return false;
        value v;
        if (!eval(op->hdr.children[1], f, v)) return false;
        value &mem = memory_of(sym, f);
        unsigned size = type_components(op->hdr.children[0]->hdr.type);
        for (unsigned i = 0; i < size && i < v.size(); ++i)
            if (off + i < mem.size()) mem[off + i] = v[i];
        return true;
    }
    case EXPR_KIND_FUNCTION_CALL: {
        symbol *callee = op->expr.u.fun.sym;
        control_flow_graph *cfg = callee->control_flow_graph;
        if (cfg == nullptr) return fail("call of a function without graph");
        // Allows 64 nested calls; the next one fails.
        if (++depth_ > 64) return fail("call depth");
        // Each call gets its own frame, so the callee's thread-local symbols and cached values
        // stay apart from the caller's. Arguments are passed by copying memory from symbol to
        // symbol.
        frame inner;
        parameter *p = cfg->parameters;
        for (parameter *a = op->expr.u.fun.arguments; a != nullptr && p != nullptr; a = a->next, p = p->next)
            if (p->sym != nullptr) memory_of(p->sym, inner) = memory_of(a->sym, f);
        value result;
        bool ok = run_function(callee, inner, result);
        --depth_;
        if (!ok) return false;
        // Copies the parameters back once the callee has finished, which is how out and inout
        // arguments reach the caller. If two parameters share an argument symbol, the later one in
        // the list wins.
        p = cfg->parameters;
        for (parameter *a = op->expr.u.fun.arguments; a != nullptr && p != nullptr; a = a->next, p = p->next)
            if (p->sym != nullptr) memory_of(a->sym, f) = memory_of(p->sym, inner);
        f.executed[op] = result;
        return true;
    }
    case EXPR_KIND_DEPEND: return true;
    default: {
        f.cache.erase(op);
        value v;
        if (!eval(op, f, v)) return false;
        f.executed[op] = v;
        return true;
    }
    }
}

// Follows the blocks from the entry until an exit block, whose source, if it has one, becomes the
// result. Without a source the result is empty.
bool interpreter::run_function(symbol *function, frame &f, value &result)
{
    control_flow_graph *cfg = function->control_flow_graph;
    if (cfg == nullptr) return fail("function without graph");
    basic_block *b = cfg->entry_block;
    basic_block *prev = nullptr;
    while (true) {
        // Bounds loops that do not end. Blocks of called functions count towards the same limit.
        if (++blocks_run_ > 2000000) return fail("runaway");
        // Cached values hold for one visit to a block: in a loop the same node must be computed
        // again from new phi values and memory.
        f.cache.clear();
        if (prev != nullptr && b->phi_nodes != nullptr) {
            // Phi nodes take their values together, so all sources are read before any phi is
            // written. With a = 1 and b = 2 swapped around a loop, writing at once would give 2
            // and 2 instead of 2 and 1.
            std::vector<std::pair<const node *, value>> incoming;
            for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) {
                const phi_source *src = p->phi_node->expr.u.phi.sources;
                while (src != nullptr && src->join_block != prev) src = src->next;
                if (src == nullptr) return fail("phi without a source for its predecessor");
                value v;
                if (!eval(src->source, f, v)) return false;
                incoming.emplace_back(p->phi_node, v);
            }
            for (auto &in : incoming) f.phis[in.first] = in.second;
            // Reading the sources may have cached phi values from the previous round, which would
            // hide the ones just written.
            f.cache.clear();
        }
        // The ordered operations come before the termination is looked at, as the branch condition
        // or return value may use their results.
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
            if (!execute(op->op, f)) return false;
        switch (b->termination) {
        case TERM_KIND_EXIT:
            result.clear();
            if (b->source != nullptr && !eval(b->source, f, result)) return false;
            return true;
        case TERM_KIND_DISCARD:
            // Only sets a flag: execution carries on with the successor, so later blocks still
            // run.
            discarded_ = true;
            prev = b;
            b = b->successors[0];
            break;
        case TERM_KIND_JUMP:
            prev = b;
            if (b->n_successors == 1) {
                b = b->successors[0];
            } else {
                value c;
                if (!eval(b->source, f, c)) return false;
                // Successor 1 is taken when the condition is true, successor 0 when it is false.
                b = b->successors[c[0] != 0.0f ? 1 : 0];
            }
            break;
        default: return fail("block without termination");
        }
    }
}

bool interpreter::run(symbol *function)
{
    // The frame is new for each run, but globals_ is kept, so values stored by a pilot shader are
    // visible to the shader and outputs can be read afterwards.
    frame f;
    return run_function(function, f, return_value_);
}

// Runs the pilot shaders in list order and stops at the first failure. Outside fragment shaders
// the returned value is dropped, and what counts is what the pilot stored in globals.
bool interpreter::run_pilot_shaders(translation_unit *tu)
{
    for (symbol_list *p = tu->proactive_funcs; p != nullptr; p = p->next) {
        frame f;
        value result;
        if (!run_function(p->sym, f, result)) return false;
        if (tu->desc->kind != TARGET_FRAGMENT_SHADER) continue;
        std::string name = name_of(p->sym);
        // The text after the last underscore pairs a pilot with its uniform: a name ending in _2
        // fills ?__gl_vora_pilot_uniform_2. The uniform must be in the unit's list, so a mismatch
        // is an error and not a silent zero.
        std::string uniform = "?__gl_vora_pilot_uniform_" + name.substr(name.rfind('_') + 1);
        bool found = false;
        for (symbol_list *u = tu->uniforms; u != nullptr; u = u->next) found |= name_of(u->sym) == uniform;
        if (!found) return fail("pilot shader without its uniform");
        set_input(uniform, result);
    }
    return true;
}

}  // namespace lir_test
