// Bypass integration: each operand that still names the node it reads is
// given the select code of the nearest unit that produced that node, in the
// current word, the previous one or the one two back.
#include "voragx/voragx_bypass.h"

#include "common/ptrdict.h"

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
    for (int i = 0; i < w->n_moves_reserved; ++i) assert(w->move_reservation_fulfilled[i]);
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

}  // namespace essl
