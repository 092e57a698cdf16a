/*
 * Takes shader source through the front end and lowering inside one object that owns the memory
 * pool, then gives tests ways to inspect and alter the resulting graphs. The constructor does all
 * the work and the accessors hand out pointers into its results. Tests pick a function, list its
 * blocks or operations, run entries of the pass table on a context built from the same object, and
 * check the graph's dominators by brute force.
 */
#include "tests/support/essl/middle_support.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "common/compiler_options.h"
#include "common/essl_list.h"
#include "frontend/ast_to_lir.h"
#include "middle/conditional_select.h"
#include "middle/control_deps.h"
#include "middle/expand_builtin_functions.h"
#include "middle/find_blocks_for_operations.h"
#include "middle/optimise_basic_blocks.h"
#include "middle/optimise_constant_fold.h"
#include "middle/optimise_cse.h"
#include "middle/optimise_vector_ops.h"
#include "tests/support/essl/test_kit.h"

namespace mid_test {

lowered::lowered(const std::string &source, stage kind, lower_options opts, alloc_func alloc, free_func free_fn)
    : text_(source), length_((int)source.size())
{
    if (kind == stage::vertex && !opts.vertex_output_rewrites) {
        text_ = "#pragma disable_vertex_shader_output_rewrites\n" + text_;
        length_ = (int)text_.size();
    }
    essl::_essl_mempool_tracker_init(&tracker_, alloc != nullptr ? alloc : essl_test::malloc_alloc,
                                     free_fn != nullptr ? free_fn : essl_test::malloc_free);
    // This and the later early returns leave tu_ null and lowered_ok_ false, so a failed setup
    // shows through front_end_ok() and ok().
    if (!essl::_essl_mempool_init(&pool_, 0, &tracker_)) return;
    options_ = essl::_essl_new_compiler_options(&pool_);
    if (options_ == nullptr) return;
    essl::_essl_set_compiler_options_for_hw_rev(options_, 0x10002);
    options_->optimise_inline_functions = opts.inline_functions ? 1 : 0;
    options_->optimise_loop_entry = opts.loop_entry ? 1 : 0;
    options_->optimise_global_variables = opts.optimise_globals ? 1 : 0;
    // The descriptor is given options_, so the switches are set before it is created.
    desc_ = essl::_essl_new_target_descriptor(
        &pool_, kind == stage::vertex ? essl::TARGET_VERTEX_SHADER : essl::TARGET_FRAGMENT_SHADER, options_);
    if (desc_ == nullptr) return;
    fe_ = essl::_essl_new_frontend(&pool_, desc_, text_.data(), &length_, 1);
    if (fe_ == nullptr) return;
    tu_ = essl::_essl_run_frontend(fe_);
    front_end_allocations_ = tracker_.allocations;
    if (tu_ == nullptr || !opts.run_lowering) return;
    // The tracker's limit counts from its first allocation, so the front end's share is added:
    // after 120 allocations, fail_lowering_at = 3 sets it to 123. Setting it only here keeps the
    // front end out of the injected failure.
    if (opts.fail_lowering_at != 0) tracker_.fail_on_allocation = tracker_.allocations + opts.fail_lowering_at;
    lowered_ok_ = essl::_essl_ast_to_lir(&pool_, fe_->err_context, fe_->typestor_context, desc_,
                                         opts.use_options ? options_ : nullptr, tu_) != 0;
}

// The unit and its graphs are built with this pool, so pointers from the accessors must not be
// used after this object is gone.
lowered::~lowered() { essl::_essl_mempool_destroy(&pool_); }

std::string lowered::log() const
{
    if (fe_ == nullptr) return "";
    size_t size = essl::_essl_error_get_log_size(fe_->err_context);
    std::string buf(size, '\0');
    essl::_essl_error_get_log(fe_->err_context, &buf[0], size);
    // Cuts the string at the first zero byte, so the terminator does not count as part of the log.
    buf.resize(strlen(buf.c_str()));
    return buf;
}

essl::symbol *lowered::function(const std::string &name)
{
    if (tu_ == nullptr) return nullptr;
    for (essl::symbol_list *l = tu_->functions; l != nullptr; l = l->next)
        if (name_of(l->sym) == name) return l->sym;
    return nullptr;
}

std::vector<std::string> lowered::function_names() const
{
    std::vector<std::string> out;
    if (tu_ == nullptr) return out;
    for (essl::symbol_list *l = tu_->functions; l != nullptr; l = l->next) out.push_back(name_of(l->sym));
    return out;
}

std::string name_of(const essl::symbol *s) { return std::string(s->name.ptr, (size_t)s->name.len); }

std::vector<essl::basic_block *> blocks(essl::control_flow_graph *cfg)
{
    std::vector<essl::basic_block *> out;
    for (essl::basic_block *b = cfg->entry_block; b != nullptr; b = b->next) out.push_back(b);
    return out;
}

// The ASSERT checks return from this function alone; the calling test carries on unless it looks
// for fatal failures itself.
void check_graph(essl::control_flow_graph *cfg)
{
    essl::_essl_validate_control_flow_graph(cfg);
    std::vector<essl::basic_block *> all = blocks(cfg);
    // Block positions in the chain serve as indices below, and index.at throws if a successor is
    // not in the chain.
    ASSERT_EQ(all.size(), cfg->n_blocks);
    std::map<essl::basic_block *, size_t> index;
    for (size_t i = 0; i < all.size(); ++i) index[all[i]] = i;
    // dom[b][d]: d dominates b, by reachability from the entry with d removed.
    std::vector<std::vector<bool>> dom(all.size(), std::vector<bool>(all.size(), false));
    // One traversal per removed block. In a diamond 0 -> 1, 2 -> 3, removing 1 still reaches 3
    // through 2, so 1 does not dominate 3, while removing 0 reaches nothing, so 0 dominates every
    // block. A block that cannot be reached at all counts as dominated by all blocks.
    for (size_t d = 0; d < all.size(); ++d) {
        std::vector<bool> reached(all.size(), false);
        std::vector<essl::basic_block *> work;
        if (d != 0) {
            reached[0] = true;
            work.push_back(all[0]);
        }
        while (!work.empty()) {
            essl::basic_block *x = work.back();
            work.pop_back();
            for (unsigned i = 0; i < x->n_successors; ++i) {
                size_t s = index.at(x->successors[i]);
                if (s == d || reached[s]) continue;
                reached[s] = true;
                work.push_back(x->successors[i]);
            }
        }
        for (size_t b = 0; b < all.size(); ++b) dom[b][d] = b == d || !reached[b];
    }
    for (size_t b = 0; b < all.size(); ++b) {
        if (b == 0) {
            // The entry block is its own immediate dominator; for any other block that would be an
            // error.
            EXPECT_EQ(all[b]->immediate_dominator, all[b]);
            continue;
        }
        ASSERT_NE(all[b]->immediate_dominator, nullptr);
        size_t idom = index.at(all[b]->immediate_dominator);
        EXPECT_NE(idom, b);
        EXPECT_TRUE(dom[b][idom]);
        // Every other strict dominator of b dominates the immediate one.
        for (size_t d = 0; d < all.size(); ++d)
            if (d != b && dom[b][d]) {
                // This makes idom the closest one: in a chain 0 -> 1 -> 2, naming 0 for block 2
                // fails here, because 1 also dominates 2 but does not dominate 0.
                EXPECT_TRUE(dom[idom][d]);
            }
    }
}

std::vector<essl::node *> operations(essl::control_flow_graph *cfg)
{
    std::vector<essl::node *> out;
    for (essl::basic_block *b = cfg->entry_block; b != nullptr; b = b->next) {
        // Within a block the control-dependent operations come before the local ones, and a node
        // present in both lists is returned twice.
        for (essl::control_dependent_operation *o = b->control_dependent_ops; o != nullptr; o = o->next)
            out.push_back(o->op);
        for (essl::local_operation *l = b->local_ops; l != nullptr; l = l->next) out.push_back(l->op);
    }
    return out;
}

std::vector<essl::node *> cd_ops(essl::basic_block *b)
{
    std::vector<essl::node *> out;
    for (essl::control_dependent_operation *o = b->control_dependent_ops; o != nullptr; o = o->next)
        out.push_back(o->op);
    return out;
}

essl::control_dependent_operation *new_control_dependent_op(essl::mempool *pool, essl::control_flow_graph *cfg,
                                                            essl::basic_block *b, essl::node *n)
{
    essl::control_dependent_operation *o = LIST_NEW(pool, essl::control_dependent_operation);
    EXPECT_NE(o, nullptr);
    if (o == nullptr) return nullptr;
    o->op = n;
    o->block = b;
    // tail points at the link to fill, so an empty list needs no special case: the block's own
    // head pointer is then written.
    essl::control_dependent_operation **tail = &b->control_dependent_ops;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = o;
    // The block's list and the graph's map must both know the operation, as lookups by node go
    // through the map.
    EXPECT_TRUE(essl::_essl_ptrdict_insert(&cfg->control_dependence, n, o));
    return o;
}

std::string var_name(const essl::node *n)
{
    // Follows the first child only, so a variable used in another operand, such as an index, is
    // not reported. A null node or a chain ending in something else gives an empty string.
    while (n != nullptr && n->hdr.kind != essl::EXPR_KIND_VARIABLE_REFERENCE && n->hdr.n_children > 0)
        n = n->hdr.children[0];
    if (n == nullptr || n->hdr.kind != essl::EXPR_KIND_VARIABLE_REFERENCE) return "";
    return name_of(n->expr.u.sym);
}

// Needs a lowered object whose front end was created, since err() and ts() dereference it. The
// context borrows everything from l and must not outlive it. tmp_pool is left null, so a pass that
// allocates from it needs the caller to set it first.
essl::pass_run_context pass_context(lowered &l)
{
    essl::pass_run_context ctx;
    ctx.pool = l.pool();
    ctx.tmp_pool = nullptr;
    ctx.err_ctx = l.err();
    ctx.ts_ctx = l.ts();
    ctx.desc = l.desc();
    ctx.opts = l.options();
    ctx.tu = l.tu();
    ctx.pass_nr = 1;
    return ctx;
}

namespace {

// Adapts the elimination, which takes its inputs separately, to the signature shared by the
// table's passes.
essl::memerr cse_pass(essl::pass_run_context *ctx, essl::symbol *f)
{
    return essl::_essl_optimise_cse(ctx->pool, ctx->desc, ctx->ts_ctx, f->control_flow_graph);
}

}  // namespace

const std::vector<middle_pass> &middle_passes()
{
    // Order matters, and names are not unique: "find_best_block" and "optimise_basic_blocks"
    // recur, so a search by name finds the first position only. The table is built on the first
    // call and shared afterwards.
    static const std::vector<middle_pass> passes = {
        {"expand_builtins", essl::_essl_expand_builtin_functions},
        {"optimise_constant_fold", essl::_essl_optimise_constant_fold_nodes_and_blocks},
        {"optimise_basic_blocks", essl::_essl_optimise_basic_block_sequences},
        {"find_best_block", essl::_essl_find_blocks_for_operations},
        {"conditional_select", essl::_essl_optimise_conditional_selects},
        {"store_load_forwarding", essl::_essl_forward_stores_to_loads_and_elide_stores},
        {"find_best_block", essl::_essl_find_blocks_for_operations},
        {"optimise_basic_blocks", essl::_essl_optimise_basic_block_joins},
        {"find_best_block", essl::_essl_find_blocks_for_operations},
        {"optimise_vector_ops", essl::_essl_optimise_vector_ops},
        {"control_dependence", essl::_essl_control_dependencies_calc},
        {"common_subexpressions", cse_pass},
    };
    return passes;
}

}  // namespace mid_test
