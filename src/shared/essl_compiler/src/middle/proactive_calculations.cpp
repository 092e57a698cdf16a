// Pilot shaders. The pass finds the largest calculations that read only
// uniforms and constants, moves up to four of them into functions of their own
// and makes the shader load their results. Every walk keeps its own stack, so
// long operand chains cannot exhaust the call stack.
#include "middle/proactive_calculations.h"

#include <cstdio>

#include "common/essl_list.h"
#include "common/essl_str.h"
#include "middle/dominator.h"
#include "middle/middle_tables.h"
#include "voragx/voragx_target.h"

namespace essl {

namespace {

typedef pilot_calculations_context ctx_t;

const int MAX_PILOT_SHADERS = 4;
// A calculation must weigh more than this to be worth a pilot shader.
const int MIN_PILOT_WEIGHT = 5;

bool has_kind(const node *n, node_kind k) { return n->hdr.kind == (unsigned)k; }

bool is_addressing_node(const node *n)
{
    return (has_kind(n, EXPR_KIND_BINARY) && n->expr.operation == EXPR_OP_INDEX) ||
           (has_kind(n, EXPR_KIND_UNARY) && n->expr.operation == EXPR_OP_MEMBER) ||
           has_kind(n, EXPR_KIND_VARIABLE_REFERENCE);
}

// A stack of frames in the temporary pool; popped frames are reused, and with
// `keep` given, the frames of a walk that ended go there for the next walk.
template <typename F> struct frame_stack {
    mempool *pool;
    F *top = nullptr;
    F *spare = nullptr;
    F **keep = nullptr;
    explicit frame_stack(mempool *p, F **k = nullptr) : pool(p), keep(k)
    {
        if (keep != nullptr) spare = *keep;
    }
    ~frame_stack()
    {
        if (keep == nullptr) return;
        while (top != nullptr) pop();
        *keep = spare;
    }
    frame_stack(const frame_stack &) = delete;
    frame_stack &operator=(const frame_stack &) = delete;
    F *push()
    {
        F *f = spare;
        if (f != nullptr) spare = f->below;
        else f = static_cast<F *>(_essl_mempool_alloc(pool, sizeof(F)));
        if (f == nullptr) return nullptr;
        *f = F();
        f->below = top;
        top = f;
        return f;
    }
    void pop()
    {
        F *f = top;
        top = f->below;
        f->below = spare;
        spare = f;
    }
};

/* Users */

struct succs_head {
    node_succs_list *first;
    node_succs_list *last;
};

node_succs_list *users_of(ctx_t *ctx, const node *n)
{
    succs_head *h = static_cast<succs_head *>(_essl_ptrdict_lookup(&ctx->node_succs, n));
    return h != nullptr ? h->first : nullptr;
}

// The record of `n`'s users, made empty when `n` has none; `*made` tells whether
// it was made now. A node has a record once it has been walked or has a user.
succs_head *succs_record(ctx_t *ctx, node *n, bool *made)
{
    succs_head *h = static_cast<succs_head *>(_essl_ptrdict_lookup(&ctx->node_succs, n));
    *made = h == nullptr;
    if (h == nullptr) {
        h = static_cast<succs_head *>(_essl_mempool_alloc(ctx->temp_pool, sizeof(succs_head)));
        ESSL_CHECK(h);
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->node_succs, n, h));
    }
    return h;
}

// Appends `user` to the users of `n`; `*first_seen` tells whether `n` had no
// record before, that is, has not been walked yet.
memerr add_user(ctx_t *ctx, node *n, node *user, bool *first_seen)
{
    succs_head *h = succs_record(ctx, n, first_seen);
    ESSL_CHECK(h);
    node_succs_list *l = LIST_NEW(ctx->temp_pool, node_succs_list);
    ESSL_CHECK(l);
    l->succ = user;
    if (h->last != nullptr) h->last->next = l;
    else h->first = l;
    h->last = l;
    return MEM_OK;
}

}  // namespace

struct pilot_user_frame {
    pilot_user_frame *below;
    node *n;
    union {
        unsigned next_child;      // of a node other than a phi
        phi_source *next_source;  // of a phi
    };
};

namespace {

// Records, depth first from `root`, every node's users; each node is walked once.
// A node is walked right after its record is made, so the records in `node_succs`
// also mark the nodes walked, with no separate set of them.
memerr collect_users(ctx_t *ctx, node *root)
{
    if (root == nullptr || _essl_ptrdict_has_key(&ctx->node_succs, root)) return MEM_OK;
    frame_stack<pilot_user_frame> st(ctx->temp_pool, &ctx->spare_user_frames);
    auto enter = [&](node *n) -> bool {
        pilot_user_frame *f = st.push();
        if (f == nullptr) return false;
        f->n = n;
        if (has_kind(n, EXPR_KIND_PHI)) f->next_source = n->expr.u.phi.sources;
        return true;
    };
    bool made = false;
    ESSL_CHECK(succs_record(ctx, root, &made));
    ESSL_CHECK(enter(root));
    while (st.top != nullptr) {
        pilot_user_frame *f = st.top;
        node *n = f->n;
        node *next = nullptr;
        if (has_kind(n, EXPR_KIND_PHI)) {
            while (f->next_source != nullptr && next == nullptr) {
                node *s = f->next_source->source;
                f->next_source = f->next_source->next;
                if (s == nullptr) continue;
                ESSL_CHECK(add_user(ctx, s, n, &made));
                if (made) next = s;
            }
        } else {
            while (f->next_child < n->hdr.n_children && next == nullptr) {
                node *c = n->hdr.children[f->next_child++];
                if (c == nullptr || has_kind(c, EXPR_KIND_PHI)) continue;
                ESSL_CHECK(add_user(ctx, c, n, &made));
                if (made) next = c;
            }
        }
        if (next != nullptr) ESSL_CHECK(enter(next));
        else st.pop();
    }
    return MEM_OK;
}

/* Run-time constants */

enum class rt_answer { yes, no, open };

}  // namespace

struct pilot_rt_frame {
    pilot_rt_frame *below;
    node *n;
    unsigned next_child;
};

namespace {

// The answer for `n` that needs no look at its children, or `open`.
rt_answer rt_const_shallow(ctx_t *ctx, node *n, int *weight)
{
    if (weight != nullptr) *weight += _essl_pilot_node_weight(n);
    if (_essl_ptrdict_has_key(&ctx->rt_const_nodes, n)) return rt_answer::yes;
    if (_essl_ptrset_has(&ctx->not_rt_const, n)) return rt_answer::no;
    if (has_kind(n, EXPR_KIND_LOAD)) {
        if (n->expr.u.load_store.address_space != ADDRESS_SPACE_UNIFORM) return rt_answer::no;
        node *address = n->hdr.children[0];
        if (address == nullptr) return rt_answer::no;
        if (has_kind(address, EXPR_KIND_VARIABLE_REFERENCE)) return rt_answer::yes;
        return rt_answer::open;
    }
    if (has_kind(n, EXPR_KIND_CONSTANT)) return rt_answer::yes;
    if (has_kind(n, EXPR_KIND_PHI) || has_kind(n, EXPR_KIND_FUNCTION_CALL)) return rt_answer::no;
    return rt_answer::open;
}

// Whether `n` yields the same value for the whole draw call; adds the weight of
// the nodes it looks at to `*weight` when given. A node found constant through
// its children is remembered in `rt_const_nodes`. Out of memory counts as no.
bool is_run_time_constant(ctx_t *ctx, node *n, int *weight)
{
    rt_answer a = rt_const_shallow(ctx, n, weight);
    if (a != rt_answer::open) return a == rt_answer::yes;
    frame_stack<pilot_rt_frame> st(ctx->temp_pool, &ctx->spare_rt_frames);
    pilot_rt_frame *f = st.push();
    if (f == nullptr) return false;
    f->n = n;
    bool answer = true;  // of the frame that just finished
    while (st.top != nullptr) {
        f = st.top;
        if (!answer || f->next_child >= f->n->hdr.n_children) {
            // All children are constant (or one is not): the node is decided.
            if (answer) answer = _essl_ptrdict_insert(&ctx->rt_const_nodes, f->n, f->n) != 0;
            else (void)_essl_ptrset_insert(&ctx->not_rt_const, f->n);
            st.pop();
            continue;
        }
        node *c = f->n->hdr.children[f->next_child++];
        if (c == nullptr) continue;
        a = rt_const_shallow(ctx, c, weight);
        if (a == rt_answer::no) {
            answer = false;
        } else if (a == rt_answer::open) {
            pilot_rt_frame *g = st.push();
            if (g == nullptr) return false;
            g->n = c;
        }
    }
    return answer;
}

/* Elements and the hoist-point search */

essl_bool has_users(ctx_t *ctx, const node *n) { return users_of(ctx, n) != nullptr; }

memerr push_history(ctx_t *ctx, run_time_constant_node *e)
{
    run_time_nodes_list *h = LIST_NEW(ctx->temp_pool, run_time_nodes_list);
    ESSL_CHECK(h);
    h->node = e->node;
    h->next = e->prev_rt_nodes;
    e->prev_rt_nodes = h;
    return MEM_OK;
}

struct advance_frame {
    advance_frame *below;
    node *n;
    node_succs_list *next_user;
    node *pending;  // the user whose own advance is running
    int weight;
    bool prev_node_set;
    bool started;
};

// Advances element `e` from node `n` along its run-time-constant users (see the
// description of the pass): the element's node moves to the end point of the
// calculation and the weight of the nodes passed is returned in `*weight`.
memerr advance_element(ctx_t *ctx, run_time_constant_node *e, node *start, int *weight)
{
    // The result of the element's own function: the search runs again over the
    // elements of earlier functions while later ones are examined.
    control_flow_graph *cfg = e->orig_func->control_flow_graph;
    node *exit_source = cfg->exit_block != nullptr ? cfg->exit_block->source : nullptr;
    frame_stack<advance_frame> st(ctx->temp_pool);
    advance_frame *f = st.push();
    ESSL_CHECK(f);
    f->n = start;
    int returned = 0;
    bool have_returned = false;

    // One step from `from` to the user `u`; true when an advance from `u` was pushed.
    auto record = [&](advance_frame *fr, node *from, node *u, bool rtc, int wu, bool *failed) -> bool {
        *failed = false;
        if (rtc && u == exit_source) {
            fr->weight = wu;
            return false;
        }
        if (rtc) {
            if (!push_history(ctx, e)) return *failed = true, false;
            e->node = u;
            fr->weight += wu;
            if (u != from) {
                // A node already advanced from ends where it ended before.
                if (_essl_ptrdict_has_key(&ctx->advanced, u)) {
                    e->node = static_cast<node *>(_essl_ptrdict_lookup(&ctx->advanced, u));
                } else {
                    advance_frame *g = st.push();
                    if (g == nullptr) return *failed = true, false;
                    g->n = u;
                    fr->pending = u;
                    return true;
                }
            }
        } else if (is_addressing_node(from)) {
            fr->prev_node_set = true;
            run_time_nodes_list *h = e->prev_rt_nodes;
            if (h != nullptr) {
                e->node = h->node;
                for (h = h->next; is_addressing_node(e->node) && h != nullptr; h = h->next) e->node = h->node;
            }
        }
        if (!_essl_ptrset_insert(&ctx->hoist_points, e->node)) *failed = true;
        return false;
    };

    while (st.top != nullptr) {
        f = st.top;
        bool failed = false;
        if (have_returned) {
            have_returned = false;
            f->weight += returned;
            ESSL_CHECK(_essl_ptrdict_insert(&ctx->advanced, f->pending, e->node));
            f->pending = nullptr;
            ESSL_CHECK(_essl_ptrset_insert(&ctx->hoist_points, e->node));
        }
        if (!f->started) {
            f->started = true;
            f->next_user = users_of(ctx, f->n);
            if (f->next_user == nullptr && has_kind(f->n, EXPR_KIND_STORE)) {
                node *value = f->n->hdr.n_children > 1 ? f->n->hdr.children[1] : nullptr;
                ESSL_CHECK(value);
                int wv = 0;
                bool rtc = is_run_time_constant(ctx, value, &wv);
                (void)record(f, value, value, rtc, wv, &failed);
                ESSL_CHECK(!failed);
            }
        }
        bool pushed = false, disqualified = false;
        while (f->next_user != nullptr && !pushed) {
            node *u = f->next_user->succ;
            f->next_user = f->next_user->next;
            bool rtc = false;
            int wu = 0;
            if (has_kind(u, EXPR_KIND_PHI)) {
                basic_block *b = u->expr.u.phi.block;
                if (b->postorder_visit_number < e->orig_rt_bb->postorder_visit_number) {
                    // The value flows into a join after the root's block.
                    e->orig_rt_node = nullptr;
                    ESSL_CHECK(_essl_middle_empty_ptrset(&ctx->hoist_points));
                    disqualified = true;
                    break;
                }
            } else if (!has_kind(u, EXPR_KIND_STORE)) {
                rtc = is_run_time_constant(ctx, u, &wu);
            }
            pushed = record(f, f->n, u, rtc, wu, &failed);
            ESSL_CHECK(!failed);
        }
        if (pushed) continue;
        int w = 0;
        if (!disqualified) {
            if (_essl_ptrset_size(&ctx->hoist_points) > 1) {
                // The calculation ends at several places: it ends here instead.
                if (!f->prev_node_set) e->node = f->n;
                run_time_nodes_list *cut = nullptr;
                for (run_time_nodes_list *h = e->prev_rt_nodes; h != nullptr; h = h->next)
                    if (h->node == e->node) cut = h;
                if (cut != nullptr) e->prev_rt_nodes = cut;
                f->weight = 0;
            }
            ESSL_CHECK(_essl_middle_empty_ptrset(&ctx->hoist_points));
            w = f->weight;
        }
        st.pop();
        if (st.top == nullptr) {
            *weight = w;
            return MEM_OK;
        }
        returned = w;
        have_returned = true;
    }
    return MEM_OK;
}

int compare_weight(generic_list *a, generic_list *b)
{
    int wa = reinterpret_cast<run_time_constant_node *>(a)->weight;
    int wb = reinterpret_cast<run_time_constant_node *>(b)->weight;
    return wa > wb ? -1 : wa < wb ? 1 : 0;
}

memerr hoist_point_search(ctx_t *ctx)
{
    for (run_time_constant_node **link = &ctx->rtc_nodes; *link != nullptr;) {
        run_time_constant_node *e = *link;
        int w0 = _essl_pilot_node_weight(e->node), w = 0;
        ESSL_CHECK(_essl_middle_empty_ptrdict(&ctx->rt_const_nodes));
        ESSL_CHECK(_essl_middle_empty_ptrdict(&ctx->advanced));
        ESSL_CHECK(advance_element(ctx, e, e->node, &w));
        e->weight = w0 + w;
        if (!has_users(ctx, e->node) || e->orig_rt_node == nullptr) *link = e->next;
        else link = &e->next;
    }
    ctx->rtc_nodes = reinterpret_cast<run_time_constant_node *>(
        _essl_list_sort(reinterpret_cast<generic_list *>(ctx->rtc_nodes), compare_weight));
    for (run_time_constant_node *e = ctx->rtc_nodes; e != nullptr; e = e->next) {
        for (run_time_constant_node **link = &e->next; *link != nullptr;) {
            if ((*link)->node == e->node) *link = (*link)->next;
            else link = &(*link)->next;
        }
    }
    return MEM_OK;
}

bool is_root_store(const node *op)
{
    if (!has_kind(op, EXPR_KIND_STORE)) return true;
    unsigned as = op->expr.u.load_store.address_space;
    return as == ADDRESS_SPACE_VERTEX_VARYING || as == ADDRESS_SPACE_THREAD_LOCAL;
}

// The answers here weigh nothing, so the table of constant nodes is kept from
// root to root: each node is judged once, not once per root that reaches it.
memerr consider_root(ctx_t *ctx, node *r, basic_block *b)
{
    if (!is_run_time_constant(ctx, r, nullptr)) return MEM_OK;
    node_succs_list *users = users_of(ctx, r);
    if (users == nullptr && !has_kind(r, EXPR_KIND_STORE)) return MEM_OK;
    for (node_succs_list *u = users; u != nullptr; u = u->next) {
        int w = 0;
        if (!is_run_time_constant(ctx, u->succ, &w)) return MEM_OK;
    }
    run_time_constant_node *e = LIST_NEW(ctx->temp_pool, run_time_constant_node);
    ESSL_CHECK(e);
    e->node = r;
    e->orig_rt_node = r;
    e->orig_rt_bb = b;
    e->orig_func = ctx->func;
    e->weight = 0;
    LIST_INSERT_FRONT(&ctx->rtc_nodes, e);
    return MEM_OK;
}

memerr examine_function(ctx_t *ctx, symbol *func)
{
    control_flow_graph *cfg = func->control_flow_graph;
    if (cfg == nullptr) return MEM_OK;
    ctx->cfg = cfg;
    ctx->func = func;
    for (unsigned i = cfg->n_blocks; i-- > 0;) {
        basic_block *b = cfg->postorder_sequence[i];
        ESSL_CHECK(collect_users(ctx, b->source));
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
            ESSL_CHECK(collect_users(ctx, op->op));
        for (phi_list *p = b->phi_nodes; p != nullptr; p = p->next) ESSL_CHECK(collect_users(ctx, p->phi_node));
    }
    for (unsigned i = cfg->n_blocks; i-- > 0;) {
        basic_block *b = cfg->postorder_sequence[i];
        for (control_dependent_operation *op = b->control_dependent_ops; op != nullptr; op = op->next)
            if (is_root_store(op->op)) ESSL_CHECK(consider_root(ctx, op->op, b));
        if (b->source != nullptr) ESSL_CHECK(consider_root(ctx, b->source, b));
    }
    // The search only ranks candidates; a failure there leaves fewer of them.
    if (ctx->rtc_nodes != nullptr) (void)hoist_point_search(ctx);
    return MEM_OK;
}

/* Making the pilot shaders */

string format_name(mempool *pool, size_t size, const char *format, int k)
{
    char *buf = static_cast<char *>(_essl_mempool_alloc(pool, size));
    string s;
    s.ptr = nullptr;
    s.len = 0;
    if (buf == nullptr) return s;
    std::snprintf(buf, size, format, k);
    return _essl_cstring_to_string_nocopy(buf);
}

qualifier_set make_qualifier(unsigned variable, unsigned precision)
{
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.variable = variable;
    q.precision = precision;
    return q;
}

memerr append_symbol(mempool *pool, symbol_list **list, symbol *s)
{
    symbol_list *l = LIST_NEW(pool, symbol_list);
    ESSL_CHECK(l);
    l->sym = s;
    LIST_INSERT_BACK(list, l);
    return MEM_OK;
}

// The pilot-shader function with its graph of one block, listed in the unit.
symbol *make_pilot_function(ctx_t *ctx, int k)
{
    string name = format_name(ctx->pool, 29, "__gl_vora_pilot_shader_%d", k);
    ESSL_CHECK(name.ptr);
    const type_specifier *vec4 = _essl_get_type_with_size(ctx->ts_ctx, TYPE_FLOAT, 4, SIZE_FP16);
    ESSL_CHECK(vec4);
    symbol *f = _essl_new_function_symbol(ctx->pool, name, vec4, make_qualifier(VAR_QUAL_NONE, PREC_MEDIUM), 0);
    ESSL_CHECK(f);
    f->opt.is_indexed_statically = ESSL_FALSE;
    f->opt.pilot.is_proactive_func = ESSL_TRUE;
    control_flow_graph *cfg = static_cast<control_flow_graph *>(_essl_mempool_alloc(ctx->pool, sizeof(control_flow_graph)));
    ESSL_CHECK(cfg);
    ESSL_CHECK(_essl_ptrdict_init(&cfg->control_dependence, ctx->pool));
    basic_block *b = _essl_new_basic_block(ctx->pool);
    ESSL_CHECK(b);
    b->termination = TERM_KIND_EXIT;
    b->n_successors = 0;
    b->cost = 1.0f;
    cfg->entry_block = b;
    cfg->exit_block = b;
    cfg->n_blocks = 1;
    f->control_flow_graph = cfg;
    ESSL_CHECK(append_symbol(ctx->pool, &ctx->tu->functions, f));
    ESSL_CHECK(append_symbol(ctx->pool, &ctx->tu->proactive_funcs, f));
    return f;
}

struct copy_frame {
    copy_frame *below;
    node *orig;
    node *copy;
    unsigned next_child;
};

// A deep copy of `root` (shared operands copied once); a copied control-dependent
// node gets its own operation right after the original's in `cfg`.
node *copy_calculation(ctx_t *ctx, node *root, control_flow_graph *cfg)
{
    frame_stack<copy_frame> st(ctx->temp_pool);
    auto enter = [&](node *orig) -> node * {
        node *c = _essl_clone_node(ctx->pool, orig);
        ESSL_CHECK(c);
        if (orig->hdr.is_control_dependent) ESSL_CHECK(_essl_clone_control_dependent_op(orig, c, cfg, ctx->pool));
        ESSL_CHECK(_essl_ptrdict_insert(&ctx->copied, orig, c));
        copy_frame *f = st.push();
        ESSL_CHECK(f);
        f->orig = orig;
        f->copy = c;
        return c;
    };
    if (_essl_ptrdict_has_key(&ctx->copied, root)) return static_cast<node *>(_essl_ptrdict_lookup(&ctx->copied, root));
    node *result = enter(root);
    ESSL_CHECK(result);
    while (st.top != nullptr) {
        copy_frame *f = st.top;
        if (f->next_child >= f->orig->hdr.n_children) {
            st.pop();
            continue;
        }
        unsigned i = f->next_child++;
        node *c = f->orig->hdr.children[i];
        if (c == nullptr) continue;
        node *cc = static_cast<node *>(_essl_ptrdict_lookup(&ctx->copied, c));
        if (cc == nullptr) {
            cc = enter(c);
            ESSL_CHECK(cc);
        }
        f->copy->hdr.children[i] = cc;
    }
    return result;
}

struct move_frame {
    move_frame *below;
    node *n;
    unsigned next_child;
};

// Moves the control-dependent operations of the copy `root` from the function
// `from` into the pilot's block, operands before their users and ahead of what
// the block already holds.
memerr move_control_dependent_ops(ctx_t *ctx, node *root, control_flow_graph *from, control_flow_graph *pilot)
{
    basic_block *pb = pilot->entry_block;
    control_dependent_operation *moved = nullptr, **tail = &moved;
    ptrset seen;
    ESSL_CHECK(_essl_ptrset_init(&seen, ctx->temp_pool));
    frame_stack<move_frame> st(ctx->temp_pool);
    auto enter = [&](node *n) -> memerr {
        ESSL_CHECK(_essl_ptrset_insert(&seen, n));
        move_frame *f = st.push();
        ESSL_CHECK(f);
        f->n = n;
        return MEM_OK;
    };
    ESSL_CHECK(enter(root));
    while (st.top != nullptr) {
        move_frame *f = st.top;
        node *n = f->n;
        if (f->next_child == 0 && n->hdr.is_control_dependent &&
            _essl_ptrdict_has_key(&pilot->control_dependence, n)) {
            st.pop();  // already the pilot's
            continue;
        }
        if (f->next_child < n->hdr.n_children) {
            node *c = n->hdr.children[f->next_child++];
            ESSL_CHECK(c);
            if (!_essl_ptrset_has(&seen, c)) ESSL_CHECK(enter(c));
            continue;
        }
        st.pop();
        if (!n->hdr.is_control_dependent) continue;
        control_dependent_operation *op =
            static_cast<control_dependent_operation *>(_essl_ptrdict_lookup(&from->control_dependence, n));
        assert(op != nullptr && "operation of a copied node in neither graph");
        if (op == nullptr) return MEM_ERROR;
        _essl_ptrdict_remove(&from->control_dependence, n);
        _essl_remove_control_dependent_op_node(&op->block->control_dependent_ops, n);
        op->block = pb;
        op->next = nullptr;
        op->dependencies = nullptr;
        ESSL_CHECK(_essl_ptrdict_insert(&pilot->control_dependence, n, op));
        *tail = op;
        tail = &op->next;
    }
    *tail = pb->control_dependent_ops;
    pb->control_dependent_ops = moved;
    return MEM_OK;
}

node *identity_swizzle_of(ctx_t *ctx, node *operand, unsigned size)
{
    node *s = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, operand);
    ESSL_CHECK(s);
    _essl_ensure_compatible_node(s, operand);
    s->hdr.type = _essl_get_type_with_given_vec_size(ctx->ts_ctx, operand->hdr.type, size);
    ESSL_CHECK(s->hdr.type);
    s->expr.u.swizzle = _essl_create_identity_swizzle(size);
    return s;
}

// The fragment pilot's result: the copy padded with zeros to four components.
node *padded_result(ctx_t *ctx, node *copy)
{
    unsigned n = _essl_get_type_vec_size(copy->hdr.type);
    bool swizzle = has_kind(copy, EXPR_KIND_UNARY) && copy->expr.operation == EXPR_OP_SWIZZLE;
    unsigned size = n;
    if (swizzle)
        for (unsigned i = 0; i < size && i < 4; ++i)
            if (copy->expr.u.swizzle.indices[i] < 0) --n;
    if (n > 3) return copy;
    node *head = identity_swizzle_of(ctx, copy, n);
    ESSL_CHECK(head);
    node *zero = _essl_new_constant_expression(ctx->pool, 4);
    ESSL_CHECK(zero);
    for (unsigned i = 0; i < 4; ++i) zero->expr.u.value[i] = ctx->desc->float_to_scalar(0.0f);
    zero->hdr.type = _essl_get_type_with_size(ctx->ts_ctx, TYPE_FLOAT, 4, _essl_get_scalar_size_for_type(copy->hdr.type));
    ESSL_CHECK(zero->hdr.type);
    node *cmb = _essl_new_vector_combine_expression(ctx->pool, 2);
    ESSL_CHECK(cmb);
    _essl_ensure_compatible_node(cmb, copy);
    cmb->hdr.type = _essl_get_type_with_given_vec_size(ctx->ts_ctx, copy->hdr.type, 4);
    ESSL_CHECK(cmb->hdr.type);
    _essl_node_set_child(cmb, 0, head);
    _essl_node_set_child(cmb, 1, zero);
    for (unsigned i = 0; i < 4; ++i) {
        bool from_copy = i < n && !(swizzle && copy->expr.u.swizzle.indices[i] < 0);
        cmb->expr.u.combiner.mask[i] = from_copy ? 0 : 1;
    }
    return cmb;
}

// Replaces `c` by `replacement` in every user of `c`.
void replace_in_users(ctx_t *ctx, node *c, node *replacement)
{
    for (node_succs_list *u = users_of(ctx, c); u != nullptr; u = u->next) {
        node *user = u->succ;
        if (has_kind(user, EXPR_KIND_PHI)) {
            for (phi_source *s = user->expr.u.phi.sources; s != nullptr; s = s->next)
                if (s->source == c) s->source = replacement;
        } else {
            for (unsigned i = 0; i < user->hdr.n_children; ++i)
                if (user->hdr.children[i] == c) user->hdr.children[i] = replacement;
        }
    }
}

memerr move_into_pilot(ctx_t *ctx, run_time_constant_node *e, int k)
{
    node *c = e->node;
    const bool fragment = ctx->desc->kind == TARGET_FRAGMENT_SHADER;
    symbol *pilot = make_pilot_function(ctx, k);
    ESSL_CHECK(pilot);
    control_flow_graph *pcfg = pilot->control_flow_graph;
    control_flow_graph *from = e->orig_func->control_flow_graph;

    symbol *result;
    node *replacement;
    if (fragment) {
        string name = format_name(ctx->pool, 30, "?__gl_vora_pilot_uniform_%d", k);
        ESSL_CHECK(name.ptr);
        const type_specifier *vec4 = _essl_get_type_with_size(ctx->ts_ctx, TYPE_FLOAT, 4, SIZE_FP16);
        ESSL_CHECK(vec4);
        result = _essl_new_variable_symbol(ctx->pool, name, vec4, make_qualifier(VAR_QUAL_UNIFORM, PREC_MEDIUM),
                                           SCOPE_GLOBAL, ADDRESS_SPACE_UNIFORM, 0);
        ESSL_CHECK(result);
        ESSL_CHECK(append_symbol(ctx->pool, &ctx->tu->uniforms, result));
        node *ref = _essl_new_variable_reference_expression(ctx->pool, result);
        ESSL_CHECK(ref);
        _essl_ensure_compatible_node(ref, c);
        node *load = _essl_new_load_expression(ctx->pool, ADDRESS_SPACE_UNIFORM, ref);
        ESSL_CHECK(load);
        _essl_ensure_compatible_node(load, c);
        load->hdr.type = vec4;
        replacement = _essl_new_unary_expression(ctx->pool, EXPR_OP_SWIZZLE, load);
        ESSL_CHECK(replacement);
        _essl_ensure_compatible_node(replacement, c);
        replacement->expr.u.swizzle = _essl_create_identity_swizzle(_essl_get_type_vec_size(c->hdr.type));
    } else {
        string name = format_name(ctx->pool, 30, "?__gl_vora_pilot_gp_res_%d", k);
        ESSL_CHECK(name.ptr);
        result = _essl_new_variable_symbol(ctx->pool, name, c->hdr.type, make_qualifier(VAR_QUAL_PERSISTENT, PREC_HIGH),
                                           SCOPE_GLOBAL, ADDRESS_SPACE_GLOBAL, 0);
        ESSL_CHECK(result);
        result->is_persistent_variable = 1;
        ESSL_CHECK(append_symbol(ctx->pool, &ctx->tu->globals, result));
        node *ref = _essl_new_variable_reference_expression(ctx->pool, result);
        ESSL_CHECK(ref);
        _essl_ensure_compatible_node(ref, c);
        replacement = _essl_new_load_expression(ctx->pool, ADDRESS_SPACE_GLOBAL, ref);
        ESSL_CHECK(replacement);
        _essl_ensure_compatible_node(replacement, c);
    }
    result->opt.is_indexed_statically = ESSL_FALSE;
    result->opt.pilot.proactive_uniform_num = k;
    replacement->hdr.is_control_dependent = 0;

    replace_in_users(ctx, c, replacement);
    node *copy = copy_calculation(ctx, c, from);
    ESSL_CHECK(copy);

    basic_block *pb = pcfg->entry_block;
    if (fragment) {
        node *body = padded_result(ctx, copy);
        ESSL_CHECK(body);
        pilot->body = body;
        pb->source = body;
    } else {
        node *ref = _essl_new_variable_reference_expression(ctx->pool, result);
        ESSL_CHECK(ref);
        _essl_ensure_compatible_node(ref, c);
        node *store = _essl_new_store_expression(ctx->pool, ADDRESS_SPACE_GLOBAL, ref, copy);
        ESSL_CHECK(store);
        _essl_ensure_compatible_node(store, c);
        store->hdr.is_control_dependent = 1;
        control_dependent_operation *op = LIST_NEW(ctx->pool, control_dependent_operation);
        ESSL_CHECK(op);
        op->op = store;
        op->block = pb;
        op->next = pb->control_dependent_ops;
        pb->control_dependent_ops = op;
        ESSL_CHECK(_essl_ptrdict_insert(&pcfg->control_dependence, store, op));
        pilot->body = store;
    }
    ESSL_CHECK(move_control_dependent_ops(ctx, copy, from, pcfg));
    ESSL_CHECK(_essl_ptrdict_clear(&ctx->copied));
    return MEM_OK;
}

// Whether the calculation can become a pilot's result: a fragment pilot returns
// at most four components of a scalar or vector.
bool can_move(ctx_t *ctx, const node *c)
{
    const type_specifier *t = c->hdr.type;
    if (t == nullptr || has_kind(c, EXPR_KIND_STORE)) return false;
    if (ctx->desc->kind != TARGET_FRAGMENT_SHADER) return t->basic_type != TYPE_VOID;
    return _essl_type_has_vec_size(t) && _essl_get_type_vec_size(t) >= 1 && _essl_get_type_vec_size(t) <= 4;
}

memerr make_pilot_shaders(ctx_t *ctx)
{
    for (run_time_constant_node *e = ctx->rtc_nodes; e != nullptr && ctx->n_pilots < MAX_PILOT_SHADERS; e = e->next) {
        if (e->weight <= MIN_PILOT_WEIGHT || !can_move(ctx, e->node)) continue;
        ESSL_CHECK(move_into_pilot(ctx, e, ctx->n_pilots));
        ctx->n_pilots += 1;
        ctx->applied = ESSL_TRUE;
    }
    return MEM_OK;
}

// Whether the vertex shader's uniforms and globals already fill the constant
// registers that pilot results would need.
bool over_constant_budget(translation_unit *tu, target_descriptor *desc, const compiler_options *opts)
{
    int registers = opts != nullptr ? opts->n_voragx_constant_registers : 304;
    unsigned sum = 0;
    for (symbol_list *l = tu->globals; l != nullptr; l = l->next)
        sum += _essl_voragx_get_type_size(desc, l->sym->type, (address_space_kind)l->sym->address_space);
    for (symbol_list *l = tu->uniforms; l != nullptr; l = l->next)
        sum += _essl_voragx_get_type_size(desc, l->sym->type, (address_space_kind)l->sym->address_space);
    return 4u * ((unsigned)registers - 10u) < sum;
}

}  // namespace

int _essl_pilot_node_weight(const node *n)
{
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY: return n->expr.operation == EXPR_OP_SWIZZLE ? 0 : 1;
    case EXPR_KIND_VARIABLE_REFERENCE:
    case EXPR_KIND_CONSTANT:
    case EXPR_KIND_PHI:
    case EXPR_KIND_DONT_CARE:
    case EXPR_KIND_TRANSFER:
    case EXPR_KIND_DEPEND:
    case EXPR_KIND_VECTOR_COMBINE: return 0;
    case EXPR_KIND_BUILTIN_FUNCTION_CALL:
        if (_essl_node_is_texture_operation(n)) return 10;
        switch (n->expr.operation) {
        case EXPR_OP_FUN_ABS:
        case EXPR_OP_FUN_CLAMP:
        case EXPR_OP_FUN_TRUNC: return 0;
        default: return 1;
        }
    default: return 1;
    }
}

memerr _essl_optimise_constant_input_calculations(pass_run_context *pr_ctx, translation_unit *tu)
{
    target_descriptor *desc = tu->desc != nullptr ? tu->desc : pr_ctx->desc;
    const compiler_options *opts = desc->options != nullptr ? desc->options : pr_ctx->opts;
    if (desc->kind == TARGET_VERTEX_SHADER && over_constant_budget(tu, desc, opts)) return MEM_OK;

    ctx_t ctx;
    ctx.pool = pr_ctx->pool;
    ctx.temp_pool = pr_ctx->tmp_pool;
    ctx.desc = desc;
    ctx.tu = tu;
    ctx.ts_ctx = pr_ctx->ts_ctx;
    ctx.cfg = nullptr;
    ctx.func = nullptr;
    ctx.rtc_nodes = nullptr;
    ctx.applied = ESSL_FALSE;
    ctx.n_pilots = 0;
    ctx.spare_user_frames = nullptr;
    ctx.spare_rt_frames = nullptr;
    // The tables share their outgrown arrays: those the users table leaves while it
    // grows serve the tables that grow after it.
    _essl_ptrdict_recycler_init(&ctx.tables);
    ESSL_CHECK(_essl_ptrdict_init_recycled(&ctx.node_succs, ctx.temp_pool, &ctx.tables));
    ESSL_CHECK(_essl_ptrdict_init_recycled(&ctx.hoist_points.dict, ctx.temp_pool, &ctx.tables));
    ESSL_CHECK(_essl_ptrdict_init_recycled(&ctx.copied, ctx.temp_pool, &ctx.tables));
    ESSL_CHECK(_essl_ptrdict_init_recycled(&ctx.rt_const_nodes, ctx.temp_pool, &ctx.tables));
    ESSL_CHECK(_essl_ptrdict_init_recycled(&ctx.not_rt_const.dict, ctx.temp_pool, &ctx.tables));
    ESSL_CHECK(_essl_ptrdict_init_recycled(&ctx.advanced, ctx.temp_pool, &ctx.tables));

    for (symbol_list *f = tu->functions; f != nullptr; f = f->next) ESSL_CHECK(examine_function(&ctx, f->sym));
    ESSL_CHECK(make_pilot_shaders(&ctx));
    if (!ctx.applied) return MEM_OK;
    for (symbol_list *f = tu->functions; f != nullptr; f = f->next) {
        if (f->sym->control_flow_graph == nullptr) continue;
        ESSL_CHECK(_essl_compute_dominance_information(ctx.pool, f->sym));
        _essl_validate_control_flow_graph(f->sym->control_flow_graph);
    }
    return MEM_OK;
}

}  // namespace essl
