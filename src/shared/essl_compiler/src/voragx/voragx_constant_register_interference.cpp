// Constant-register interference: symbols whose constant-register store and
// load (or second store) lie exactly three cycles apart must not share an
// address on hardware with the read/write workaround. Where the two accesses
// may reach one register whatever the addresses (one symbol, or one not
// known), empty words part them instead.
#include <cassert>
#include <initializer_list>

#include "common/essl_list.h"
#include "voragx/voragx_constant_register_spilling.h"
#include "voragx/voragx_liveness.h"

namespace essl {

namespace {

// Three cycles of four subcycles between the two accesses.
constexpr int INTERFERENCE_CYCLES = 3;
constexpr int INTERFERENCE_DISTANCE = 4 * INTERFERENCE_CYCLES;

symbol *address_symbol(node *n)
{
    while (n != nullptr) {
        if (n->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
            assert(n->expr.u.sym != nullptr);
            return n->expr.u.sym;
        }
        if (n->hdr.kind != EXPR_KIND_BINARY || n->expr.operation != EXPR_OP_ADD || n->hdr.n_children == 0) {
            return nullptr;
        }
        n = n->hdr.children[0];
    }
    return nullptr;
}

// Appends an access at *tail, the list's end, and moves tail past it.
memerr add_item(mempool *pool, symbol_interference_list ***tail, interference_kind kind, symbol *sym, int subcycle)
{
    symbol_interference_list *i = LIST_NEW(pool, symbol_interference_list);
    ESSL_CHECK(i);
    i->kind = kind;
    i->sym = sym;
    i->subcycle = subcycle;
    **tail = i;
    *tail = &i->next;
    return MEM_OK;
}

// The symbol of each instruction's address-offset relocation.
memerr load_symbol_map(mempool *pool, voragx_relocation_context *rel_ctx, ptrdict *map)
{
    ESSL_CHECK(_essl_ptrdict_init(map, pool));
    for (voragx_relocation *r = _essl_voragx_get_normal_relocations(rel_ctx); r != nullptr; r = r->next) {
        if (r->target == VORAGX_RELOC_ADDRESS_OFFSET && _essl_ptrdict_lookup(map, r->u.instr) == nullptr)
            ESSL_CHECK(_essl_ptrdict_insert(map, r->u.instr, r->source_symbol));
    }
    return MEM_OK;
}

int compare_subcycle_descending(generic_list *a, generic_list *b)
{
    int sa = reinterpret_cast<symbol_interference_list *>(a)->subcycle;
    int sb = reinterpret_cast<symbol_interference_list *>(b)->subcycle;
    return sa > sb ? -1 : sa < sb ? 1 : 0;
}

essl_bool is_constant_store(const voragx_instruction *i) { return i != nullptr && i->opcode == VORAGX_STORE_CONSTANT; }

// One word's constant-register access, as far as the separation of accesses
// needs it.
struct access {
    bool store;  // a constant-register store, else a load
    bool embedded;  // a load of the word's own constants: a read-only symbol of its own
    symbol *sym;  // the symbol addressed; null when not known
    symbol *graph_sym;  // the symbol the interference graph takes for it
};

// The symbol a word's constant-register store addresses: the one its address
// register was set from in the same word; null when the address was set
// elsewhere.
symbol *store_symbol(const voragx_instruction_word *w)
{
    const voragx_instruction *select = w->u.real_slots.branch;
    if (select == nullptr || select->opcode != VORAGX_STORE_SELECT_ADDRESS_REG) return nullptr;
    for (const voragx_instruction *set : {w->u.real_slots.lut, w->u.real_slots.misc}) {
        if (set != nullptr && set->opcode == VORAGX_SET_ADDRESS && set->address_reg == select->address_reg)
            return address_symbol(set->args[0].arg);
    }
    return nullptr;
}

// The constant-register accesses of a word: its stores count as one access,
// and so do its constant loads (one unit, one address).
int word_accesses(const voragx_instruction_word *w, ptrdict *load_symbols, access out[2])
{
    int n = 0;
    if (is_constant_store(w->u.real_slots.store_xy) || is_constant_store(w->u.real_slots.store_zw)) {
        const voragx_instruction *lut = w->u.real_slots.lut;
        symbol *graph_sym =
            lut != nullptr && lut->opcode == VORAGX_SET_ADDRESS ? address_symbol(lut->args[0].arg) : nullptr;
        out[n++] = {true, false, store_symbol(w), graph_sym};
    }
    for (const voragx_instruction *ld : w->u.real_slots.load_const) {
        if (ld == nullptr) continue;
        if (ld->opcode == VORAGX_CONSTANT) {
            out[n++] = {false, true, nullptr, nullptr};
        } else if (ld->opcode == VORAGX_LOAD_CONSTANT || ld->opcode == VORAGX_LOAD_CONSTANT_INDEXED) {
            symbol *sym = static_cast<symbol *>(_essl_ptrdict_lookup(load_symbols, ld));
            out[n++] = {false, false, sym, sym};
        } else {
            continue;
        }
        break;
    }
    return n;
}

// Whether the interference graph takes another symbol for the access than the
// one it addresses (a store word whose lookup unit sets an address for a load).
bool graph_misreads(const access &a) { return a.graph_sym != nullptr && a.graph_sym != a.sym; }

// A store followed three cycles later by `later` that may reach the same
// register, which the interference graph cannot keep apart: either symbol is
// unknown, both are the same, or the graph misreads one of them. The word's
// own constants are never stored.
bool hazard(const access &store, const access &later)
{
    if (later.embedded) return false;
    if (graph_misreads(store) || graph_misreads(later)) return true;
    return store.sym == nullptr || later.sym == nullptr || store.sym == later.sym;
}

struct word_position {
    voragx_instruction_word *word;
    basic_block *block;
};

// The first word of the blocks from output position b on; a null word when they have none.
word_position first_word_from(control_flow_graph *cfg, unsigned b)
{
    for (; b < cfg->n_blocks; ++b) {
        basic_block *block = cfg->output_sequence[b];
        if (block->earliest_instruction_word != nullptr)
            return {static_cast<voragx_instruction_word *>(block->earliest_instruction_word), block};
    }
    return {nullptr, nullptr};
}

// The word after p in output order, across block boundaries.
word_position next_word(control_flow_graph *cfg, word_position p)
{
    if (p.word->successor != nullptr) return {p.word->successor, p.block};
    return first_word_from(cfg, static_cast<unsigned>(p.block->output_visit_number) + 1);
}

// The word before p in output order, across block boundaries.
word_position previous_word(control_flow_graph *cfg, word_position p)
{
    if (p.word->predecessor != nullptr) return {p.word->predecessor, p.block};
    for (unsigned b = static_cast<unsigned>(p.block->output_visit_number); b-- > 0;) {
        basic_block *block = cfg->output_sequence[b];
        if (block->latest_instruction_word != nullptr)
            return {static_cast<voragx_instruction_word *>(block->latest_instruction_word), block};
    }
    return {nullptr, nullptr};
}

// A word's cycle: the current one while word insertions are batched on liv_ctx, else its own.
int cycle_of(const liveness_context *liv_ctx, const voragx_instruction_word *w)
{
    return liv_ctx != nullptr ? _essl_liveness_word_cycle(liv_ctx, reinterpret_cast<const instruction_word *>(w))
                              : w->cycle;
}

// The first store from `from` on that a hazardous access follows by exactly three cycles, with
// the word of that access; false when there is none.
bool find_hazard(control_flow_graph *cfg, const liveness_context *liv_ctx, ptrdict *load_symbols,
                 word_position from, word_position *store_at, word_position *access_at)
{
    for (word_position w = from; w.word != nullptr; w = next_word(cfg, w)) {
        access mine[2];
        const int n_mine = word_accesses(w.word, load_symbols, mine);
        if (n_mine == 0 || !mine[0].store) continue;
        const int cycle = cycle_of(liv_ctx, w.word);
        word_position p = next_word(cfg, w);
        while (p.word != nullptr && cycle_of(liv_ctx, p.word) > cycle - INTERFERENCE_CYCLES) p = next_word(cfg, p);
        if (p.word == nullptr || cycle_of(liv_ctx, p.word) != cycle - INTERFERENCE_CYCLES) continue;
        access later[2];
        const int n_later = word_accesses(p.word, load_symbols, later);
        for (int i = 0; i < n_later; ++i) {
            if (!hazard(mine[0], later[i])) continue;
            *store_at = w;
            *access_at = p;
            return true;
        }
    }
    return false;
}

}  // namespace

memerr _essl_voragx_constant_register_hazard(mempool *pool, control_flow_graph *cfg,
                                             voragx_relocation_context *rel_ctx, essl_bool *found)
{
    mempool temp;
    ESSL_CHECK(_essl_mempool_init(&temp, 1024, _essl_mempool_get_tracker(pool)));
    ptrdict load_symbols;
    memerr ok = load_symbol_map(&temp, rel_ctx, &load_symbols);
    if (ok) {
        word_position s, t;
        *found = find_hazard(cfg, nullptr, &load_symbols, first_word_from(cfg, 0), &s, &t);
    }
    _essl_mempool_destroy(&temp);
    return ok;
}

memerr _essl_voragx_separate_constant_register_accesses(mempool *pool, control_flow_graph *cfg,
                                                        voragx_relocation_context *rel_ctx, liveness_context *liv_ctx)
{
    mempool temp;
    ESSL_CHECK(_essl_mempool_init(&temp, 1024, _essl_mempool_get_tracker(pool)));
    ptrdict load_symbols;
    memerr ok = load_symbol_map(&temp, rel_ctx, &load_symbols);
    // The words go in as one batch; cycles are read through the liveness context.
    if (ok) ok = _essl_voragx_begin_word_insertions(liv_ctx);
    word_position from = first_word_from(cfg, 0), s, t;
    while (ok && find_hazard(cfg, liv_ctx, &load_symbols, from, &s, &t)) {
        // An empty word between the two, before the access or the nearest
        // word above it that may be parted from its predecessor.
        word_position x = t;
        while (x.word != s.word && _essl_voragx_inseparable_from_predecessor(x.word)) x = previous_word(cfg, x);
        assert(x.word != s.word);
        if (x.word == s.word) break;
        if (_essl_voragx_insert_word_before(pool, liv_ctx, x.word, x.block) == nullptr) {
            ok = MEM_ERROR;
            break;
        }
        // No store before s had a hazard, and the word moved only accesses from x on one cycle
        // further from the stores above x: a store above s can have one now only if it was two
        // cycles from x, so one cycle from s at most. The search goes on from the first such word.
        const int cycle = cycle_of(liv_ctx, s.word);
        from = s;
        for (word_position p = previous_word(cfg, s); p.word != nullptr && cycle_of(liv_ctx, p.word) <= cycle + 1;
             p = previous_word(cfg, p))
            from = p;
    }
    _essl_liveness_end_word_insertions(liv_ctx);
    _essl_mempool_destroy(&temp);
    return ok;
}

interference_graph_context *_essl_voragx_calc_constant_register_interference(mempool *pool, translation_unit *tu,
                                                                             voragx_relocation_context *rel_ctx)
{
    interference_graph_context *graph =
        static_cast<interference_graph_context *>(_essl_mempool_alloc(pool, sizeof(interference_graph_context)));
    ESSL_CHECK(graph);
    ESSL_CHECK(_essl_interference_graph_init(graph, pool));
    symbol_interference_list *items = nullptr;
    symbol_interference_list **tail = &items;
    for (symbol_list *f = tu->functions; f != nullptr; f = f->next) {
        control_flow_graph *cfg = f->sym->control_flow_graph;
        if (cfg == nullptr) continue;
        for (unsigned b = cfg->n_blocks; b-- > 0;) {
            for (voragx_instruction_word *w =
                     static_cast<voragx_instruction_word *>(cfg->output_sequence[b]->latest_instruction_word);
                 w != nullptr; w = w->predecessor) {
                if (!is_constant_store(w->u.real_slots.store_xy) && !is_constant_store(w->u.real_slots.store_zw))
                    continue;
                const voragx_instruction *lut = w->u.real_slots.lut;
                symbol *sym = lut != nullptr && lut->opcode == VORAGX_SET_ADDRESS ? address_symbol(lut->args[0].arg)
                                                                                   : nullptr;
                ESSL_CHECK(add_item(pool, &tail, INTERFERENCE_KIND_STORE, sym, 4 * w->cycle + 2));
            }
        }
    }
    for (voragx_relocation *r = _essl_voragx_get_normal_relocations(rel_ctx); r != nullptr; r = r->next) {
        symbol *s = r->source_symbol;
        if (r->target != VORAGX_RELOC_ADDRESS_OFFSET || s->kind != SYM_KIND_VARIABLE) continue;
        if (s->address_space != ADDRESS_SPACE_THREAD_LOCAL && s->address_space != ADDRESS_SPACE_GLOBAL &&
            s->address_space != ADDRESS_SPACE_UNIFORM)
            continue;
        ESSL_CHECK(add_item(pool, &tail, INTERFERENCE_KIND_LOAD, s, r->u.instr->subcycle));
    }
    items = reinterpret_cast<symbol_interference_list *>(
        _essl_list_sort(reinterpret_cast<generic_list *>(items), compare_subcycle_descending));
    for (symbol_interference_list *s = items; s != nullptr; s = s->next) {
        if (s->kind != INTERFERENCE_KIND_STORE) continue;
        for (symbol_interference_list *t = s; t != nullptr && t->subcycle >= s->subcycle - INTERFERENCE_DISTANCE;
             t = t->next) {
            if (t->subcycle != s->subcycle - INTERFERENCE_DISTANCE) continue;
            if (s->sym != nullptr && t->sym != nullptr) {
                ESSL_CHECK(_essl_interference_graph_register_edge(graph, s->sym, t->sym));
            } else if (s->sym != nullptr || t->sym != nullptr) {
                ESSL_CHECK(_essl_interference_graph_register_wildcard_edge(graph, s->sym != nullptr ? s->sym : t->sym));
            }
        }
    }
    return graph;
}

}  // namespace essl
