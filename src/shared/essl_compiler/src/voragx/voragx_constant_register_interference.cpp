// Constant-register interference: symbols whose constant-register store and
// load (or second store) lie exactly three cycles apart must not share an
// address on hardware with the read/write workaround.
#include <cassert>

#include "common/essl_list.h"
#include "voragx/voragx_constant_register_spilling.h"

namespace essl {

namespace {

// Three cycles of four subcycles between the two accesses.
constexpr int INTERFERENCE_DISTANCE = 12;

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

memerr add_item(mempool *pool, symbol_interference_list **items, interference_kind kind, symbol *sym, int subcycle)
{
    symbol_interference_list *i = LIST_NEW(pool, symbol_interference_list);
    ESSL_CHECK(i);
    i->kind = kind;
    i->sym = sym;
    i->subcycle = subcycle;
    LIST_INSERT_BACK(items, i);
    return MEM_OK;
}

int compare_subcycle_descending(generic_list *a, generic_list *b)
{
    int sa = reinterpret_cast<symbol_interference_list *>(a)->subcycle;
    int sb = reinterpret_cast<symbol_interference_list *>(b)->subcycle;
    return sa > sb ? -1 : sa < sb ? 1 : 0;
}

essl_bool is_constant_store(const voragx_instruction *i) { return i != nullptr && i->opcode == VORAGX_STORE_CONSTANT; }

}  // namespace

interference_graph_context *_essl_voragx_calc_constant_register_interference(mempool *pool, translation_unit *tu,
                                                                             voragx_relocation_context *rel_ctx)
{
    interference_graph_context *graph =
        static_cast<interference_graph_context *>(_essl_mempool_alloc(pool, sizeof(interference_graph_context)));
    ESSL_CHECK(graph);
    ESSL_CHECK(_essl_interference_graph_init(graph, pool));
    symbol_interference_list *items = nullptr;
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
                ESSL_CHECK(add_item(pool, &items, INTERFERENCE_KIND_STORE, sym, 4 * w->cycle + 2));
            }
        }
    }
    for (voragx_relocation *r = _essl_voragx_get_normal_relocations(rel_ctx); r != nullptr; r = r->next) {
        symbol *s = r->source_symbol;
        if (r->target != VORAGX_RELOC_ADDRESS_OFFSET || s->kind != SYM_KIND_VARIABLE) continue;
        if (s->address_space != ADDRESS_SPACE_THREAD_LOCAL && s->address_space != ADDRESS_SPACE_GLOBAL &&
            s->address_space != ADDRESS_SPACE_UNIFORM)
            continue;
        ESSL_CHECK(add_item(pool, &items, INTERFERENCE_KIND_LOAD, s, r->u.instr->subcycle));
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
