/*
 * Interprets a shader's expression graph on the CPU for one fragment, so that tests can check the
 * colour, the discard decision and the number of texture lookups against known inputs.
 * evaluate_fragment reads the graph's roots from the entry and exit blocks and hands them to a
 * recursive evaluator, which works from each root down to constants, loads and built-ins. One
 * evaluator serves both roots, so its stored results and lookup count carry over from the discard
 * condition to the colour. An unsupported node records a non-fatal test failure and evaluation
 * continues with zeros.
 */
#include "ir_eval.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "backend/backend_common.h"
#include "middle/basic_block.h"

using namespace essl;

namespace shadergen_test {

namespace {

struct evaluator {
    const fragment_inputs &in;
    const target_descriptor *desc;
    // Results by node. A node shared by several users is evaluated once, so a shared texture node
    // adds one to lookups, not one per user.
    std::map<const node *, vec4> done;
    int lookups = 0;

    static unsigned width(const node *n) { return _essl_get_type_vec_size(n->hdr.type); }

    // Component i of x, a one-component value standing for every component.
    static float at(const vec4 &x, const node *n, unsigned i) { return width(n) == 1 ? x[0] : x[i]; }

    vec4 value_of(const std::string &name)
    {
        auto it = in.values.find(name);
        if (it == in.values.end()) {
            ADD_FAILURE() << "no value for " << name;
            return {};
        }
        return it->second;
    }

    // Builds the key for in.values from the symbol's name, adding "[element]" when the symbol is
    // an array.
    vec4 load(node *n)
    {
        node_extra *x = _essl_get_extra_info(n);
        const symbol *sym = x->address_symbols->sym;
        std::string name(sym->name.ptr, sym->name.len);
        if (sym->type->basic_type == TYPE_ARRAY_OF) {
            int element;
            if (n->hdr.children[0] != nullptr) {
                element = static_cast<int>(eval(n->hdr.children[0])[0]);
            } else {
                // With no index expression the element comes from the constant offset: offset 8
                // with multiplier 4 reads "name[2]".
                element = x->address_offset / x->address_multiplier;
            }
            name += "[" + std::to_string(element) + "]";
        }
        return value_of(name);
    }

    vec4 builtin(node *n)
    {
        auto arg = [&](unsigned i) { return eval(n->hdr.children[i]); };
        vec4 r{};
        switch (n->expr.operation) {
        case EXPR_OP_FUN_CLAMP: {
            const vec4 v = arg(0), lo = arg(1), hi = arg(2);
            // The bounds are taken from lane 0 and applied to all four lanes.
            for (unsigned i = 0; i < 4; ++i) r[i] = std::fmin(std::fmax(v[i], lo[0]), hi[0]);
            return r;
        }
        case EXPR_OP_FUN_EXP2: {
            const vec4 v = arg(0);
            for (unsigned i = 0; i < 4; ++i) r[i] = std::exp2(v[i]);
            return r;
        }
        case EXPR_OP_FUN_MAX: {
            const vec4 v = arg(0), k = arg(1);
            for (unsigned i = 0; i < 4; ++i) r[i] = std::fmax(v[i], at(k, n->hdr.children[1], i));
            return r;
        }
        case EXPR_OP_FUN_ABS: {
            const vec4 v = arg(0);
            for (unsigned i = 0; i < 4; ++i) r[i] = std::fabs(v[i]);
            return r;
        }
        case EXPR_OP_FUN_VK3_HADD: {
            const vec4 v = arg(0);
            // Sums the first three lanes; the fourth is ignored.
            r[0] = v[0] + v[1] + v[2];
            return r;
        }
        case EXPR_OP_FUN_VK3_MISC_VAL: r[0] = in.front_facing; return r;
        case EXPR_OP_FUN_VK3_POINT: r[0] = in.point_x; r[1] = in.point_y; return r;
        case EXPR_OP_FUN_TEXTURE2D:
        case EXPR_OP_FUN_TEXTURE2DPROJ:
        case EXPR_OP_FUN_TEXTURE2DPROJ_W:
        case EXPR_OP_FUN_TEXTURECUBE: {
            // Child 0 must be empty: the sampler is identified by the address symbol, and the
            // coordinate is child 1.
            EXPECT_EQ(nullptr, n->hdr.children[0]);
            node_extra *x = _essl_get_extra_info(n);
            const symbol *sym = x->address_symbols->sym;
            ++lookups;
            return in.texture(std::string(sym->name.ptr, sym->name.len), x->address_offset, n->expr.operation,
                              arg(1));
        }
        default: ADD_FAILURE() << "built-in " << n->expr.operation; return r;
        }
    }

    // Recursion ends only if the graph has no cycles, because a result is stored after its
    // operands are done.
    vec4 eval(node *n)
    {
        auto found = done.find(n);
        if (found != done.end()) return found->second;
        vec4 r{};
        switch (n->hdr.kind) {
        // Fills lane 0 only; at() spreads it when the other operand is wider.
        case EXPR_KIND_CONSTANT: r[0] = desc->scalar_to_float(n->expr.u.value[0]); break;
        case EXPR_KIND_LOAD: r = load(n); break;
        case EXPR_KIND_UNARY: {
            const vec4 x = eval(n->hdr.children[0]);
            if (n->expr.operation == EXPR_OP_SWIZZLE) {
                for (unsigned i = 0; i < 4; ++i) {
                    const int k = n->expr.u.swizzle.indices[i];
                    // Lanes with a negative index become NAN, so arithmetic that wrongly uses one
                    // shows up in the result. Indices {2, -1, -1, -1} give {x[2], NAN, NAN, NAN}.
                    r[i] = k >= 0 ? x[k] : NAN;
                }
            } else if (n->expr.operation == EXPR_OP_NEGATE) {
                for (unsigned i = 0; i < 4; ++i) r[i] = -x[i];
            } else {
                ADD_FAILURE() << "unary " << n->expr.operation;
            }
            break;
        }
        case EXPR_KIND_BINARY: {
            node *a = n->hdr.children[0], *b = n->hdr.children[1];
            const vec4 x = eval(a), y = eval(b);
            for (unsigned i = 0; i < 4; ++i) {
                const float p = at(x, a, i), q = at(y, b, i);
                switch (n->expr.operation) {
                case EXPR_OP_ADD: r[i] = p + q; break;
                case EXPR_OP_MUL: r[i] = p * q; break;
                // Comparisons yield 1.0 or 0.0, which the select and the discard test read as lane
                // 0 != 0.
                case EXPR_OP_EQ: r[i] = p == q ? 1.0f : 0.0f; break;
                case EXPR_OP_LT: r[i] = p < q ? 1.0f : 0.0f; break;
                default: ADD_FAILURE() << "binary " << n->expr.operation; break;
                }
            }
            break;
        }
        case EXPR_KIND_TERNARY: {
            EXPECT_EQ(EXPR_OP_CONDITIONAL_SELECT, n->expr.operation);
            // Only the chosen arm is evaluated, so lookups in the other arm are not counted unless
            // something else reaches them.
            r = eval(n->hdr.children[0])[0] != 0.0f ? eval(n->hdr.children[1]) : eval(n->hdr.children[2]);
            break;
        }
        case EXPR_KIND_VECTOR_COMBINE: {
            for (unsigned i = 0; i < 4; ++i) {
                const int c = n->expr.u.combiner.mask[i];
                // The mask picks the child, and the lane stays the same: mask {0, 0, 0, 1} takes
                // lanes 0 to 2 from child 0 and lane 3 from child 1.
                r[i] = c >= 0 ? eval(n->hdr.children[c])[i] : NAN;
            }
            break;
        }
        case EXPR_KIND_BUILTIN_FUNCTION_CALL: r = builtin(n); break;
        default: ADD_FAILURE() << "node kind " << n->hdr.kind; break;
        }
        done[n] = r;
        return r;
    }
};

}  // namespace

fragment_result evaluate_fragment(translation_unit *tu, const fragment_inputs &in)
{
    evaluator e{in, tu->desc, {}, 0};
    control_flow_graph *cfg = tu->entry_point->control_flow_graph;
    fragment_result res{};
    basic_block *entry = cfg->entry_block;
    // The condition is evaluated before the colour, and its texture lookups are part of the
    // reported total.
    if (entry->termination == TERM_KIND_DISCARD && entry->source != nullptr)
        res.discarded = e.eval(entry->source)[0] != 0.0f;
    node *phi = cfg->exit_block->source;
    // eval has no case for phi nodes, so the phi's first source is evaluated directly. The colour
    // is computed even when the fragment is discarded.
    res.color = e.eval(phi->expr.u.phi.sources->source);
    res.lookups = e.lookups;
    return res;
}

}  // namespace shadergen_test
