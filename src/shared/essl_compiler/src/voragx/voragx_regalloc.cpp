// Constant fix-up: words whose embedded constants match share one uniform
// constant; each embedded constant becomes a load from it.
#include "voragx/voragx_regalloc.h"

#include <cstdio>
#include <cstring>

#include "common/essl_list.h"
#include "common/essl_str.h"

namespace essl {
namespace {

bool constant_equal(const target_descriptor *desc, const node *a, const node *b)
{
    if (a->hdr.kind != b->hdr.kind) return false;
    if (a->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
        node_extra *xa = _essl_get_extra_info(const_cast<node *>(a));
        node_extra *xb = _essl_get_extra_info(const_cast<node *>(b));
        assert(xa != nullptr && xb != nullptr);
        return xa != nullptr && xb != nullptr && _essl_address_symbol_lists_equal(xa->address_symbols, xb->address_symbols) &&
               xa->address_offset == xb->address_offset;
    }
    if (a->hdr.kind == EXPR_KIND_CONSTANT) {
        float fa = desc->scalar_to_float(a->expr.u.value[0]), fb = desc->scalar_to_float(b->expr.u.value[0]);
        return std::memcmp(&fa, &fb, sizeof fa) == 0;
    }
    return false;
}

bool fits_into(const target_descriptor *desc, const voragx_instruction_word *a, const voragx_instruction_word *b)
{
    if (a->n_embedded_constants > b->n_embedded_constants) return false;
    if (a->embedded_constants_locked && !b->embedded_constants_locked && b->n_embedded_constants != 4) return false;
    for (int i = 0; i < a->n_embedded_constants; ++i) {
        const node *x = a->embedded_constants[i];
        if (x == nullptr) continue;
        const node *y = b->embedded_constants[i];
        if (y == nullptr || !constant_equal(desc, x, y)) return false;
    }
    return true;
}

symbol *new_constant_symbol(constant_fixup_context *c, voragx_instruction_word *w)
{
    const target_descriptor *desc = c->tu->desc;
    const unsigned size = w->embedded_constants_locked ? 4u : static_cast<unsigned>(w->n_embedded_constants);
    node *init = _essl_new_constant_expression(c->pool, size);
    const type_specifier *t = _essl_get_type_with_size(c->ts_ctx, TYPE_FLOAT, size, SIZE_FP32);
    if (init == nullptr || t == nullptr) return nullptr;
    init->hdr.type = t;
    char *name = static_cast<char *>(_essl_mempool_alloc(c->pool, 32));
    if (name == nullptr) return nullptr;
    std::snprintf(name, 32, "?__voragx_constant_%03u", c->n_constant_symbols_so_far++);
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.variable = VAR_QUAL_UNIFORM;
    q.precision = PREC_HIGH;
    symbol *s = _essl_new_variable_symbol(c->pool, _essl_cstring_to_string_nocopy(name), t, q, SCOPE_GLOBAL,
                                          ADDRESS_SPACE_UNIFORM, 0);
    symbol_list *l = LIST_NEW(c->pool, symbol_list);
    if (s == nullptr || l == nullptr) return nullptr;
    s->body = init;
    scalar_type *values = init->expr.u.value;
    for (unsigned i = 0; i < size; ++i) {
        const node *e = i < static_cast<unsigned>(w->n_embedded_constants) ? w->embedded_constants[i] : nullptr;
        if (e == nullptr) {
            values[i] = desc->float_to_scalar(0.0f);
        } else if (e->hdr.kind == EXPR_KIND_VARIABLE_REFERENCE) {
            node_extra *x = _essl_get_extra_info(const_cast<node *>(e));
            assert(x != nullptr);
            if (x == nullptr) return nullptr;
            values[i] = desc->float_to_scalar(static_cast<float>(x->address_offset));
            for (const symbol_list *al = x->address_symbols; al != nullptr; al = al->next) {
                if (!_essl_voragx_add_constant_relocation(c->relocation_context, al->sym, init, static_cast<int>(i),
                                                          4 * w->cycle + 2))
                    return nullptr;
            }
        } else {
            values[i] = e->expr.u.value[0];
        }
    }
    l->sym = s;
    LIST_INSERT_FRONT(&c->tu->uniforms, l);
    return s;
}

memerr fixup_word(constant_fixup_context *c, voragx_instruction_word *w)
{
    symbol *sym = nullptr;
    for (constant_symbol_list *e = c->constants; e != nullptr && sym == nullptr; e = e->next) {
        if (fits_into(c->tu->desc, w, e->word)) sym = e->sym;
    }
    if (sym == nullptr) {
        sym = new_constant_symbol(c, w);
        constant_symbol_list *e = LIST_NEW(c->pool, constant_symbol_list);
        if (sym == nullptr || e == nullptr) return MEM_ERROR;
        e->sym = sym;
        e->word = w;
        LIST_INSERT_FRONT(&c->constants, e);
    }
    for (int j = 0; j < w->n_embedded_constants; ++j) {
        voragx_instruction *i = w->u.real_slots.load_const[j];
        if (i == nullptr) continue;  // a locked position the pattern left empty
        i->opcode = VORAGX_LOAD_CONSTANT;
        i->address_offset = j;
        i->args[0].arg = nullptr;
        i->args[0].reg_index = -1;
        ESSL_CHECK(_essl_voragx_add_address_offset_relocation(c->relocation_context, sym, i));
    }
    return MEM_OK;
}

}  // namespace

memerr _essl_voragx_fixup_constants(mempool *pool, voragx_relocation_context *rel_ctx, translation_unit *tu,
                                    typestorage_context *ts_ctx)
{
    constant_fixup_context c = {pool, rel_ctx, tu, ts_ctx, 0, nullptr};
    for (symbol_list *l = tu->functions; l != nullptr; l = l->next) {
        control_flow_graph *cfg = l->sym->control_flow_graph;
        if (cfg == nullptr) continue;
        for (unsigned b = 0; b < cfg->n_blocks; ++b) {
            for (voragx_instruction_word *w =
                     static_cast<voragx_instruction_word *>(cfg->output_sequence[b]->earliest_instruction_word);
                 w != nullptr; w = w->successor) {
                const voragx_instruction *first = w->u.real_slots.load_const[0];
                if (first == nullptr || first->opcode != VORAGX_CONSTANT) continue;
                ESSL_CHECK(fixup_word(&c, w));
            }
        }
    }
    return MEM_OK;
}

}  // namespace essl
