// Bypass integration: each operand that still names the node it reads is
// given the select code of the nearest unit that produced that node, in the
// current word, the previous one or the one two back.
#include "voragx/voragx_bypass.h"

#include <cassert>

#include "backend/abstract_scheduler.h"
#include "common/ptrdict.h"
#include "common/work_counters.h"
#include "voragx/voragx_liveness.h"
#include "voragx/voragx_slot.h"

namespace essl {
namespace {

constexpr voragx_schedule_classes SLOT_CLASS[VORAGX_N_SLOTS] = {
    VORAGX_SC_LOAD0,      VORAGX_SC_LOAD0,      VORAGX_SC_LOAD0,      VORAGX_SC_LOAD0,    VORAGX_SC_LOAD1,
    VORAGX_SC_LOAD1,      VORAGX_SC_LOAD1,      VORAGX_SC_LOAD1,      VORAGX_SC_LOAD_CONST, VORAGX_SC_LOAD_CONST,
    VORAGX_SC_LOAD_CONST, VORAGX_SC_LOAD_CONST, VORAGX_SC_ADD0,       VORAGX_SC_ADD1,     VORAGX_SC_MUL0,
    VORAGX_SC_MUL1,       VORAGX_SC_LUT,        VORAGX_SC_MISC,       VORAGX_SC_STORE_XY, VORAGX_SC_STORE_ZW,
    VORAGX_SC_BRANCH};

int mod4(int v) { return ((v % 4) + 4) % 4; }

bool produces(const voragx_instruction *i, const node *n) { return i != nullptr && i->instr_node == n; }

// Moves each load to the component its address offset names.
void align_load_unit(voragx_instruction **comps)
{
    int rotation = 0;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (comps[i] == nullptr) continue;
        assert(comps[i]->opcode != VORAGX_CONSTANT);
        int r = mod4(comps[i]->address_offset) - i;
        assert(!any || r == rotation);
        rotation = r;
        any = true;
    }
    if (!any || rotation == 0) return;
    voragx_instruction *shifted[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (comps[i] == nullptr) continue;
        assert(i + rotation >= 0 && i + rotation < 4);
        shifted[i + rotation] = comps[i];
    }
    for (int i = 0; i < 4; ++i) comps[i] = shifted[i];
}

void align_stores(voragx_instruction_word *w)
{
    voragx_instruction *xy = w->u.real_slots.store_xy, *zw = w->u.real_slots.store_zw;
    voragx_instruction *any = xy != nullptr ? xy : zw;
    if (any == nullptr || (any->opcode != VORAGX_STORE_OUTPUT_REG && any->opcode != VORAGX_STORE_CONSTANT)) return;
    int rotation = mod4(any->address_offset);
    assert(xy == nullptr || zw == nullptr || (xy->opcode == zw->opcode && mod4(zw->address_offset) == rotation));
    if (rotation == 0) return;
    voragx_input_argument none = {nullptr, -1, 0};
    voragx_input_argument ops[4] = {none, none, none, none};
    if (xy != nullptr) ops[0] = xy->args[0], ops[1] = xy->args[1];
    if (zw != nullptr) ops[2] = zw->args[0], ops[3] = zw->args[1];
    voragx_input_argument out[4] = {none, none, none, none};
    for (int i = 0; i + rotation < 4; ++i) out[i + rotation] = ops[i];
    if (xy != nullptr) xy->args[0] = out[0], xy->args[1] = out[1];
    if (zw != nullptr) zw->args[0] = out[2], zw->args[1] = out[3];
}

// Select code of the nearest producer of n, or -1.
int arith_source(const voragx_prev_instructions *p, const node *n)
{
    int code = -1;
    if (const voragx_instruction_word *w = p->prev2_word) {
        const voragx_real_slots &s = w->u.real_slots;
        if (produces(s.add0, n)) code = 24;
        if (produces(s.add1, n)) code = 25;
        if (produces(s.mul0, n)) code = 26;
        if (produces(s.mul1, n)) code = 27;
        if (produces(s.misc, n)) code = 23;
    }
    if (const voragx_instruction_word *w = p->prev_word) {
        const voragx_real_slots &s = w->u.real_slots;
        for (int c = 0; c < 4; ++c)
            if (produces(s.load0[c], n)) code = 28 + c;
        if (produces(s.add0, n)) code = 16;
        if (produces(s.add1, n)) code = 17;
        if (produces(s.mul0, n)) code = 18;
        if (produces(s.mul1, n)) code = 19;
        if (produces(s.misc, n)) code = 20;
        if (produces(s.lut, n)) code = 22;
    }
    const voragx_real_slots &s = p->curr_word->u.real_slots;
    for (int c = 0; c < 4; ++c) {
        if (produces(s.load0[c], n)) code = c;
        if (produces(s.load1[c], n)) code = 4 + c;
        if (produces(s.load_const[c], n)) code = 12 + c;
    }
    return code;
}

int store_source(const voragx_prev_instructions *p, const node *n)
{
    int code = -1;
    if (p->prev_word != nullptr && produces(p->prev_word->u.real_slots.mul0, n)) code = 5;
    const voragx_real_slots &s = p->curr_word->u.real_slots;
    if (produces(s.add0, n)) code = 0;
    if (produces(s.add1, n)) code = 1;
    if (produces(s.mul0, n)) code = 2;
    if (produces(s.mul1, n)) code = 3;
    if (produces(s.misc, n)) code = 4;
    if (produces(s.lut, n)) code = 6;
    return code;
}

memerr integrate_word(voragx_prev_instructions *p)
{
    voragx_instruction_word *w = p->curr_word;
    voragx_real_slots &s = w->u.real_slots;
    align_load_unit(s.load_const);
    align_load_unit(s.load0);
    align_load_unit(s.load1);
    align_stores(w);
    voragx_instruction *arith[6] = {s.add0, s.add1, s.mul0, s.mul1, s.misc, s.lut};
    for (voragx_instruction *i : arith) {
        if (i == nullptr) continue;
        for (voragx_input_argument &a : i->args) {
            if (a.arg == nullptr) continue;
            int code = arith_source(p, a.arg);
            assert(code >= 0 && "operand without a source");
            if (code < 0) return MEM_ERROR;
            a.reg_index = code;
            a.arg = nullptr;
        }
    }
    voragx_instruction *stores[2] = {s.store_xy, s.store_zw};
    for (voragx_instruction *i : stores) {
        if (i == nullptr) continue;
        for (voragx_input_argument &a : i->args) {
            if (a.arg == nullptr) {
                a.reg_index = 7;
                continue;
            }
            int code = store_source(p, a.arg);
            assert(code >= 0 && "store operand without a source");
            if (code < 0) return MEM_ERROR;
            a.reg_index = code;
            a.arg = nullptr;
        }
    }
    // Released reservations leave holes: every entry still naming a value counts.
    for (int i = 0; i < VORAGX_MAX_MOVES; ++i) assert(w->reserved_moves[i] == nullptr || w->move_reservation_fulfilled[i]);
    return MEM_OK;
}

memerr integrate_function(mempool *tmp_pool, control_flow_graph *cfg)
{
    ptrdict records;
    if (!_essl_ptrdict_init(&records, tmp_pool)) return MEM_ERROR;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        voragx_prev_instructions *r =
            static_cast<voragx_prev_instructions *>(_essl_mempool_alloc(tmp_pool, sizeof(voragx_prev_instructions)));
        if (r == nullptr || !_essl_ptrdict_insert(&records, cfg->output_sequence[i], r)) return MEM_ERROR;
        r->prev2_word = r->prev_word = r->curr_word = nullptr;
    }
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        basic_block *b = cfg->output_sequence[i];
        voragx_prev_instructions *r = static_cast<voragx_prev_instructions *>(_essl_ptrdict_lookup(&records, b));
        for (voragx_instruction_word *w = static_cast<voragx_instruction_word *>(b->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            r->prev2_word = r->prev_word;
            r->prev_word = r->curr_word;
            r->curr_word = w;
            if (!integrate_word(r)) return MEM_ERROR;
        }
        for (unsigned k = 0; k < b->n_successors; ++k) {
            voragx_prev_instructions *sr =
                static_cast<voragx_prev_instructions *>(_essl_ptrdict_lookup(&records, b->successors[k]));
            if (sr != nullptr) *sr = *r;
        }
    }
    return MEM_OK;
}

}  // namespace

void _essl_voragx_rollback_bypass_network(symbol *fun)
{
    control_flow_graph *cfg = fun->control_flow_graph;
    for (unsigned i = 0; i < cfg->n_blocks; ++i) {
        for (voragx_instruction_word *w =
                 static_cast<voragx_instruction_word *>(cfg->output_sequence[i]->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            w->n_moves_available = w->n_moves_available_before_reg_alloc;
            w->used_slots = w->used_slots_before_reg_alloc;
            for (int k = 0; k < VORAGX_N_SLOTS; ++k) {
                if ((w->used_slots & SLOT_CLASS[k]) == 0) w->u.dummy_slots.slot[k] = nullptr;
            }
            if (w->u.real_slots.add0 == nullptr) w->add_opcodes[0] = VORAGX_NOP;
            if (w->u.real_slots.add1 == nullptr) w->add_opcodes[1] = VORAGX_NOP;
            if (w->u.real_slots.mul0 == nullptr) w->mul_opcodes[0] = VORAGX_NOP;
            if (w->u.real_slots.mul1 == nullptr) w->mul_opcodes[1] = VORAGX_NOP;
            for (bool &f : w->move_reservation_fulfilled) f = false;
        }
    }
}

memerr _essl_voragx_integrate_bypass_allocations(mempool *tmp_pool, translation_unit *tu)
{
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        if (l->sym == nullptr || l->sym->control_flow_graph == nullptr) return MEM_ERROR;
        if (!integrate_function(tmp_pool, l->sym->control_flow_graph)) return MEM_ERROR;
    }
    return MEM_OK;
}

// Routing: each live range is carried from its definition to its uses through
// the bypass network, with moves in free units where the reach of a result ends.
namespace {

struct reach {
    unsigned readable;  // bit i: readable i words after the definition
    int lowest;         // lowest live position still served directly
};

struct route_state {
    bypass_context *ctx;
    live_range *range;
    essl_bool out_of_memory;
    // The range's last point, and whether its points go down in position, so
    // that the walk below need not pass all the points below a word again at
    // every word of a long route.
    live_delimiter *tail = nullptr;
    essl_bool sorted = ESSL_FALSE;
    // The answer of the last `remaining` call: the first point below cursor_limit.
    essl_bool has_cursor = ESSL_FALSE;
    int cursor_limit = 0;
    live_delimiter *cursor = nullptr;
};

const int USE_BY_STORE_OR_BRANCH = 2;
const int MOVE_DEF = 3;

reach reach_of(const bypass_move *p)
{
    const int d = p->def_position;
    switch (p->def_schedule_class) {
    case VORAGX_SC_LOAD0: return {0x3u, d - 13};
    case VORAGX_SC_LOAD1:
    case VORAGX_SC_LOAD_CONST: return {0x1u, d - 3};
    case VORAGX_SC_ADD0:
    case VORAGX_SC_ADD1:
    case VORAGX_SC_MUL1:
    case VORAGX_SC_MISC: return {0x6u, d - 21};
    case VORAGX_SC_MUL0: {
        const voragx_instruction *m = p->def_word->u.real_slots.mul0;
        return {m != nullptr && m->opcode == VORAGX_MUL_ADD ? 0x4u : 0x6u, d - 21};
    }
    case VORAGX_SC_LUT: return {0x2u, d - 11};
    case 0: return {0u, 0};
    default: assert(!"no bypass from this unit"); return {0u, 0};
    }
}

voragx_instruction **slot_of_class(voragx_instruction_word *w, voragx_schedule_classes cls)
{
    voragx_real_slots *s = &w->u.real_slots;
    switch (cls) {
    case VORAGX_SC_ADD0: return &s->add0;
    case VORAGX_SC_ADD1: return &s->add1;
    case VORAGX_SC_MUL0: return &s->mul0;
    case VORAGX_SC_MUL1: return &s->mul1;
    case VORAGX_SC_LUT: return &s->lut;
    case VORAGX_SC_MISC: return &s->misc;
    default: return nullptr;
    }
}

// The first of the range's delimiters below both `position` and the top of `start`.
// Every point before the first one below a higher limit lies at or above this
// limit too: the walk goes on from the last answer when the limit has not risen.
live_delimiter *remaining(route_state *st, int position, const voragx_instruction_word *start)
{
    int limit = 10 * start->cycle + 9;
    if (position < limit) limit = position;
    live_delimiter *d = st->has_cursor && limit <= st->cursor_limit ? st->cursor : st->range->points;
    while (d != nullptr && d->position >= limit) {
        ESSL_COUNT_WORK(thread_work.bypass_route_points);
        d = d->next;
    }
    st->has_cursor = ESSL_TRUE;
    st->cursor_limit = limit;
    st->cursor = d;
    return d;
}

// Whether a point from d on lies at or below the position: in a range whose
// points go down, its last point tells.
essl_bool any_at_or_below(const route_state *st, live_delimiter *d, int position)
{
    if (st->sorted) return d != nullptr && st->tail->position <= position ? ESSL_TRUE : ESSL_FALSE;
    for (; d != nullptr; d = d->next) {
        ESSL_COUNT_WORK(thread_work.bypass_route_points);
        if (d->position <= position) return ESSL_TRUE;
    }
    return ESSL_FALSE;
}

essl_bool is_store_or_branch_use(const live_delimiter *d, const voragx_instruction_word *w)
{
    return d->kind == LIVE_USE && d->position == 10 * w->cycle + USE_BY_STORE_OR_BRANCH;
}

bool has_several_predecessors(const basic_block *b)
{
    return b->predecessors != nullptr && b->predecessors->next != nullptr;
}

// A move fed by p, or null: out of memory (flagged), or p already feeds two
// moves. The latter happens when p is carried into the successors of a block
// and again into the successors of one of them: that placement fails like any
// other, and the routing looks for another (or the value gets a register).
bypass_move *add_move(route_state *st, bypass_move *p, voragx_instruction_word *w, voragx_schedule_classes cls)
{
    if (p->n_successors >= 2) return nullptr;
    bypass_move *m = static_cast<bypass_move *>(_essl_mempool_alloc(st->ctx->temp_pool, sizeof(*m)));
    if (m == nullptr) {
        st->out_of_memory = ESSL_TRUE;
        return nullptr;
    }
    m->def_word = w;
    m->def_schedule_class = cls;
    m->def_position = 10 * w->cycle + MOVE_DEF;
    p->successors[p->n_successors++] = m;
    return m;
}

voragx_schedule_classes take_move_unit(route_state *st, voragx_instruction_word *w, voragx_opcode opcode)
{
    node *dst = st->range->var;
    return _essl_voragx_allocate_move(st->ctx->cfg, st->ctx->desc, w, VORAGX_RESERVATION_FULFILL, opcode,
                                      st->range->var, &dst);
}

voragx_opcode normal_move(const route_state *st)
{
    return _essl_voragx_is_fixedpoint_range(st->range) ? VORAGX_MOV_MISC : VORAGX_MOV;
}

// The search below is a backtracking walk: routing a value from move p onwards
// (`route`) tries, latest word first, to place a move where the value can still
// be read (`place`), or to carry it into every successor block; placing a move
// routes again from that move. A chain of moves is as long as the range, which
// grows with the shader, so the walk keeps its frames in the temporary pool
// instead of on the call stack. Every frame is resumed at `step` with the
// result of the frame it started.
struct route_frame {
    route_frame *below;
    enum { ROUTE, PLACE } kind;
    enum { START, NEXT_TARGET, NEXT_SUCCESSOR, AFTER_SUCCESSOR, AFTER_PLACE, AFTER_TRY, PASS_ON } step;
    bypass_move *p;
    voragx_instruction_word *w;  // route: the first word to look at; place: the word of the move
    basic_block *block;
    int offset;
    essl_bool entered;
    essl_bool lut_allowed;
    // route
    reach r;
    int end_distance;
    essl_bool successors_tried;
    essl_bool all;
    int i;
    unsigned s;
    int n_before;
    // place
    voragx_opcode ops[2];
    int k;
    int n_ops;
};

struct route_walk {
    route_state *st;
    route_frame *top;
    route_frame *spare;
};

essl_bool push_frame(route_walk *walk, bool is_route, bypass_move *p, voragx_instruction_word *w, basic_block *block,
                     int offset, essl_bool entered, essl_bool lut_allowed)
{
    route_frame *f = walk->spare;
    if (f != nullptr) {
        walk->spare = f->below;
    } else {
        f = static_cast<route_frame *>(_essl_mempool_alloc(walk->st->ctx->temp_pool, sizeof(route_frame)));
        if (f == nullptr) {
            walk->st->out_of_memory = ESSL_TRUE;
            return ESSL_FALSE;
        }
    }
    f->kind = is_route ? route_frame::ROUTE : route_frame::PLACE;
    f->step = route_frame::START;
    f->p = p;
    f->w = w;
    f->block = block;
    f->offset = offset;
    f->entered = entered;
    f->lut_allowed = lut_allowed;
    f->below = walk->top;
    walk->top = f;
    return ESSL_TRUE;
}

essl_bool finish(essl_bool *result, essl_bool value)
{
    *result = value;
    return ESSL_TRUE;
}

// One step of a route frame; returns ESSL_TRUE when the frame has finished
// with *result, ESSL_FALSE when it has started another frame (or run out of
// memory, which the caller sees in out_of_memory).
essl_bool step_route(route_walk *walk, route_frame *f, essl_bool child, essl_bool *result)
{
    route_state *st = walk->st;
    bypass_move *p = f->p;
    basic_block *block = f->block;
    switch (f->step) {
    case route_frame::START: {
        live_delimiter *rest = remaining(st, p->def_position, f->w);
        if (rest == nullptr) return finish(result, ESSL_TRUE);
        if (f->entered && has_several_predecessors(block)) return finish(result, ESSL_FALSE);
        f->r = reach_of(p);
        voragx_instruction_word *last = f->w;
        f->end_distance = f->offset;
        voragx_instruction_word *w = f->w;
        for (int i = f->offset; i <= 2 && w != nullptr; ++i, w = w->successor) {
            if (f->r.readable >> i & 1u) {
                const int use_position = 10 * w->cycle + USE_BY_STORE_OR_BRANCH;
                for (live_delimiter *d = rest; d != nullptr && (!st->sorted || d->position >= use_position);
                     d = d->next) {
                    ESSL_COUNT_WORK(thread_work.bypass_route_points);
                    if (is_store_or_branch_use(d, w)) {
                        f->step = route_frame::PASS_ON;
                        push_frame(walk, false, p, w, block, 0, ESSL_FALSE, ESSL_TRUE);
                        return ESSL_FALSE;
                    }
                }
            }
            last = w;
            f->end_distance = i + 1;
        }
        int lowest = f->r.lowest;
        if (10 * last->cycle > lowest) lowest = 10 * last->cycle;
        if (!any_at_or_below(st, rest, lowest)) return finish(result, ESSL_TRUE);
        f->lut_allowed = ESSL_TRUE;
        f->successors_tried = ESSL_FALSE;
        f->i = 2;
        f->step = route_frame::NEXT_TARGET;
        return ESSL_FALSE;
    }
    case route_frame::NEXT_TARGET:
        for (; f->i >= f->offset; --f->i) {
            if ((f->r.readable >> f->i & 1u) == 0) continue;
            voragx_instruction_word *target = f->w;
            for (int k = f->offset; k < f->i && target != nullptr; ++k) target = target->successor;
            if (target == nullptr) {
                if (f->successors_tried) continue;
                f->successors_tried = ESSL_TRUE;
                f->n_before = p->n_successors;
                f->all = block->n_successors > 0;
                f->s = 0;
                f->step = route_frame::NEXT_SUCCESSOR;
                return ESSL_FALSE;
            }
            f->step = route_frame::AFTER_PLACE;
            push_frame(walk, false, p, target, block, 0, ESSL_FALSE, f->lut_allowed);
            return ESSL_FALSE;
        }
        return finish(result, ESSL_FALSE);
    case route_frame::AFTER_SUCCESSOR:
        f->all = child;
        ++f->s;
        /* fall through */
    case route_frame::NEXT_SUCCESSOR:
        if (f->all && f->s < block->n_successors) {
            basic_block *succ = block->successors[f->s];
            voragx_instruction_word *first = static_cast<voragx_instruction_word *>(succ->earliest_instruction_word);
            if (first == nullptr) {
                f->all = ESSL_FALSE;
                return ESSL_FALSE;
            }
            f->step = route_frame::AFTER_SUCCESSOR;
            push_frame(walk, true, p, first, succ, f->end_distance, ESSL_TRUE, ESSL_FALSE);
            return ESSL_FALSE;
        }
        if (f->all) return finish(result, ESSL_TRUE);
        if (st->out_of_memory) return finish(result, ESSL_FALSE);
        p->n_successors = f->n_before;
        --f->i;
        f->step = route_frame::NEXT_TARGET;
        return ESSL_FALSE;
    case route_frame::AFTER_PLACE:
        if (child) return finish(result, ESSL_TRUE);
        if (st->out_of_memory) return finish(result, ESSL_FALSE);
        f->lut_allowed = ESSL_FALSE;
        --f->i;
        f->step = route_frame::NEXT_TARGET;
        return ESSL_FALSE;
    case route_frame::PASS_ON:
        return finish(result, child);
    default:
        assert(!"bad route step");
        return finish(result, ESSL_FALSE);
    }
}

// One step of a place frame: puts a move of the value in word w; when a use
// below the next word still needs the value, the move is routed on in turn.
essl_bool step_place(route_walk *walk, route_frame *f, essl_bool child, essl_bool *result)
{
    route_state *st = walk->st;
    bypass_move *p = f->p;
    voragx_instruction_word *w = f->w;
    switch (f->step) {
    case route_frame::START: {
        voragx_instruction_word *below = w->successor;
        live_delimiter *rest = remaining(st, 10 * w->cycle + MOVE_DEF, w);
        essl_bool stopped = ESSL_FALSE;
        int below_bottom = 10 * w->cycle;
        if (below != nullptr) {
            below_bottom = 10 * below->cycle;
            for (live_delimiter *d = rest; d != nullptr && d->position >= below_bottom; d = d->next) {
                if (d->position > 10 * below->cycle + 9) continue;
                if (d->kind == LIVE_USE && !d->use_accepts_lut) f->lut_allowed = ESSL_FALSE;
                if (is_store_or_branch_use(d, below)) {
                    stopped = ESSL_TRUE;
                    break;
                }
            }
        } else if (f->lut_allowed) {
            // The last word of its block: the word below is the first word of
            // each successor block, and a lookup-unit move placed here is read
            // there. Select 22 as a second adder or multiplier operand is the
            // neutral constant, not the lookup result, so such a use there
            // rules the lookup unit out just as it does inside the block.
            for (unsigned s = 0; s < f->block->n_successors && f->lut_allowed; ++s) {
                const voragx_instruction_word *first =
                    static_cast<const voragx_instruction_word *>(f->block->successors[s]->earliest_instruction_word);
                if (first == nullptr) continue;
                for (live_delimiter *d = rest; d != nullptr && d->position > 10 * first->cycle; d = d->next) {
                    if (d->position > 10 * first->cycle + 9) continue;
                    if (d->kind == LIVE_USE && !d->use_accepts_lut) f->lut_allowed = ESSL_FALSE;
                }
            }
        }
        f->n_before = p->n_successors;
        if (stopped || any_at_or_below(st, rest, below_bottom - 1)) {
            f->ops[0] = normal_move(st);
            f->ops[1] = VORAGX_MOV_LUT;
            f->n_ops = f->lut_allowed ? 2 : 1;
            f->k = 0;
            f->step = route_frame::AFTER_TRY;
            return step_place(walk, f, ESSL_FALSE, result);
        }
        voragx_schedule_classes cls = f->lut_allowed ? take_move_unit(st, w, VORAGX_MOV_LUT) : 0;
        if (cls == 0) cls = take_move_unit(st, w, normal_move(st));
        if (cls == 0) return finish(result, ESSL_FALSE);
        return finish(result, add_move(st, p, w, cls) != nullptr);
    }
    case route_frame::AFTER_TRY:
        // Entered with k = 0 before the first try, and after each failed try.
        if (f->k > 0 || child) {
            if (child) return finish(result, ESSL_TRUE);
            if (st->out_of_memory) return finish(result, ESSL_FALSE);
            p->n_successors = f->n_before;
        }
        for (; f->k < f->n_ops; ++f->k) {
            voragx_schedule_classes cls = take_move_unit(st, w, f->ops[f->k]);
            if (cls == 0) continue;
            bypass_move *m = add_move(st, p, w, cls);
            if (m == nullptr) return finish(result, ESSL_FALSE);
            ++f->k;
            push_frame(walk, true, m, w, f->block, 0, ESSL_FALSE, ESSL_FALSE);
            return ESSL_FALSE;
        }
        return finish(result, ESSL_FALSE);
    default:
        assert(!"bad place step");
        return finish(result, ESSL_FALSE);
    }
}

// Routes the value from move p, starting at word `start` of `block`.
essl_bool route(route_state *st, bypass_move *p, voragx_instruction_word *start, basic_block *block)
{
    route_walk walk = {st, nullptr, nullptr};
    if (!push_frame(&walk, true, p, start, block, 0, ESSL_FALSE, ESSL_FALSE)) return ESSL_FALSE;
    essl_bool child = ESSL_FALSE;
    while (walk.top != nullptr) {
        route_frame *f = walk.top;
        essl_bool result = ESSL_FALSE;
        essl_bool done = f->kind == route_frame::ROUTE ? step_route(&walk, f, child, &result)
                                                       : step_place(&walk, f, child, &result);
        if (st->out_of_memory) return ESSL_FALSE;
        if (!done) continue;
        walk.top = f->below;
        f->below = walk.spare;
        walk.spare = f;
        child = result;
    }
    return child;
}

void fulfill_move_reservations_nearby(voragx_instruction_word *w, node *var)
{
    voragx_instruction_word *words[4] = {w, w->predecessor, w->successor,
                                         w->successor != nullptr ? w->successor->successor : nullptr};
    for (voragx_instruction_word *x : words) {
        if (x == nullptr) continue;
        // Reservations are not packed: a released one leaves an empty entry.
        for (int k = 0; k < VORAGX_MAX_MOVES; ++k) {
            if (x->reserved_moves[k] == var && !x->move_reservation_fulfilled[k]) {
                x->move_reservation_fulfilled[k] = true;
                x->n_moves_available = x->n_moves_available + 1;
            }
        }
    }
}

// Makes the move instructions of the tree below p, each move before the moves
// routed on from it; the tree is walked with its own stack, as deep as the
// chain of moves is long.
memerr create_moves(route_state *st, bypass_move *p)
{
    struct move_frame {
        move_frame *below;
        bypass_move *move;
        int next;
    };
    move_frame *top = nullptr, *spare = nullptr;
    auto push = [&](bypass_move *m) -> memerr {
        move_frame *f = spare;
        if (f != nullptr) spare = f->below;
        else f = static_cast<move_frame *>(_essl_mempool_alloc(st->ctx->temp_pool, sizeof(move_frame)));
        ESSL_CHECK(f);
        f->move = m;
        f->next = 0;
        f->below = top;
        top = f;
        return MEM_OK;
    };
    ESSL_CHECK(push(p));
    while (top != nullptr) {
        move_frame *f = top;
        if (f->next == f->move->n_successors) {
            top = f->below;
            f->below = spare;
            spare = f;
            continue;
        }
        bypass_move *m = f->move->successors[f->next++];
        voragx_instruction **slot = slot_of_class(m->def_word, m->def_schedule_class);
        assert(slot != nullptr && *slot == nullptr);
        voragx_instruction *i = _essl_new_voragx_instruction(st->ctx->move_pool, m->def_schedule_class, VORAGX_MOV,
                                                             m->def_word->cycle * 4 + 1);
        ESSL_CHECK(i);
        i->instr_node = st->range->var;
        i->args[0].arg = st->range->var;
        *slot = i;
        fulfill_move_reservations_nearby(m->def_word, st->range->var);
        ESSL_CHECK(push(m));
    }
    return MEM_OK;
}

voragx_schedule_classes find_definition(voragx_instruction_word *w, node *var)
{
    voragx_real_slots *s = &w->u.real_slots;
    const voragx_schedule_classes units[6] = {VORAGX_SC_ADD0, VORAGX_SC_ADD1, VORAGX_SC_MUL0,
                                              VORAGX_SC_MUL1, VORAGX_SC_MISC, VORAGX_SC_LUT};
    for (voragx_schedule_classes c : units) {
        if (produces(*slot_of_class(w, c), var)) return c;
    }
    for (int k = 0; k < 4; ++k) {
        if (produces(s->load0[k], var)) return VORAGX_SC_LOAD0;
        if (produces(s->load1[k], var)) return VORAGX_SC_LOAD1;
        if (produces(s->load_const[k], var)) return VORAGX_SC_LOAD_CONST;
    }
    return static_cast<voragx_schedule_classes>(0);
}

// 1 when routed, 0 when not; out_of_memory tells the two failures apart.
essl_bool insert_bypass_moves(route_state *st)
{
    live_range *range = st->range;
    if (range->spilled) return ESSL_TRUE;
    live_delimiter *first = range->points;
    if (first == nullptr || first->kind == LIVE_RESTART) return ESSL_FALSE;
    int n_defs = 0;
    st->sorted = ESSL_TRUE;
    for (live_delimiter *d = first; d != nullptr; d = d->next) {
        if (d->kind == LIVE_DEF) ++n_defs;
        if (d->next != nullptr && d->next->position > d->position) st->sorted = ESSL_FALSE;
        st->tail = d;
    }
    if (n_defs >= 2) return ESSL_FALSE;
    assert(first->kind == LIVE_DEF);
    if (first->kind != LIVE_DEF) return ESSL_FALSE;

    basic_block *block = nullptr;
    voragx_instruction_word *w = static_cast<voragx_instruction_word *>(
        _essl_instruction_word_at_cycle(st->ctx->permanent_pool, st->ctx->cfg, first->position / 10, &block));
    if (w == nullptr || block == nullptr) {
        st->out_of_memory = ESSL_TRUE;
        return ESSL_FALSE;
    }
    bypass_move *root = static_cast<bypass_move *>(_essl_mempool_alloc(st->ctx->temp_pool, sizeof(*root)));
    if (root == nullptr) {
        st->out_of_memory = ESSL_TRUE;
        return ESSL_FALSE;
    }
    root->def_word = w;
    root->def_schedule_class = find_definition(w, range->var);
    root->def_position = first->position;
    if (!route(st, root, w, block)) return ESSL_FALSE;
    if (!create_moves(st, root)) {
        st->out_of_memory = ESSL_TRUE;
        return ESSL_FALSE;
    }
    fulfill_move_reservations_nearby(w, range->var);
    return ESSL_TRUE;
}

}  // namespace

memerr _essl_voragx_allocate_bypass_network(mempool *pool, symbol *fun, target_descriptor *desc, live_range *ranges,
                                            live_range **out_allocated_ranges, live_range **out_unallocated_ranges)
{
    mempool temp;
    ESSL_CHECK(_essl_mempool_init(&temp, 0, pool->tracker));
    bypass_context ctx = {fun, fun->control_flow_graph, pool, &temp, pool, desc};
    control_flow_graph *cfg = ctx.cfg;
    for (unsigned b = 0; b < cfg->n_blocks; ++b) {
        for (voragx_instruction_word *w =
                 static_cast<voragx_instruction_word *>(cfg->output_sequence[b]->earliest_instruction_word);
             w != nullptr; w = w->successor) {
            w->used_slots_before_reg_alloc = w->used_slots;
            w->n_moves_available_before_reg_alloc = w->n_moves_available;
            for (int k = 0; k < VORAGX_MAX_MOVES; ++k)
                assert(w->reserved_moves[k] == nullptr || !w->move_reservation_fulfilled[k]);
        }
    }
    *out_allocated_ranges = nullptr;
    *out_unallocated_ranges = nullptr;
    memerr result = MEM_OK;
    for (live_range *r = ranges, *next = nullptr; r != nullptr; r = next) {
        next = r->next;
        route_state st = {&ctx, r, ESSL_FALSE};
        essl_bool routed = insert_bypass_moves(&st);
        if (st.out_of_memory) {
            result = MEM_ERROR;
            break;
        }
        live_range **list = routed ? out_allocated_ranges : out_unallocated_ranges;
        r->next = *list;
        *list = r;
        if (!_essl_mempool_clear(&temp)) {
            result = MEM_ERROR;
            break;
        }
    }
    _essl_mempool_destroy(&temp);
    return result;
}

}  // namespace essl
