// Address assignment of the PP program's variables and resolution of the
// symbol references that instructions and symbols carry.
#include "vorak3/vorak3_relocation.h"

#include <cassert>
#include <cstdlib>

#include "backend/address_allocator.h"
#include "common/essl_list.h"
#include "common/essl_str.h"
#include "common/ptrset.h"
#include "common/symbol_table.h"
#include "essl/essl_symbol_names.h"
#include "middle/basic_block.h"

namespace essl {

namespace {

constexpr int k_max_varying_components = 48;
constexpr int k_max_varying_vec4s = 12;

vorak3_relocation *new_relocation(vorak3_relocation_context *ctx, vorak3_relocation_source source,
                                  const symbol *source_symbol, const symbol *function_symbol, int multiplier,
                                  int divisor)
{
    vorak3_relocation *r = static_cast<vorak3_relocation *>(_essl_mempool_alloc(ctx->pool, sizeof *r));
    if (r == nullptr) return nullptr;
    r->source = source;
    r->source_symbol = source_symbol;
    r->function_symbol = function_symbol;
    r->multiplier = multiplier;
    r->divisor = divisor;
    return r;
}

int round_up4(int v) { return (v + 3) & ~3; }

// The symbols of a set as an array in insertion order, sorted stably by key.
symbol **sorted_symbols(mempool *pool, ptrset *set, unsigned *n, int (*key)(const symbol *))
{
    *n = _essl_ptrset_size(set);
    symbol **a = static_cast<symbol **>(_essl_mempool_alloc(pool, sizeof(symbol *) * (*n + 1)));
    if (a == nullptr) return nullptr;
    ptrset_iter it;
    _essl_ptrset_iter_init(&it, set);
    unsigned k = 0;
    for (void *p = _essl_ptrset_next(&it); p != nullptr; p = _essl_ptrset_next(&it)) a[k++] = static_cast<symbol *>(p);
    for (unsigned i = 1; i < k; ++i) {
        symbol *s = a[i];
        unsigned j = i;
        for (; j > 0 && key(a[j - 1]) > key(s); --j) a[j] = a[j - 1];
        a[j] = s;
    }
    return a;
}

int address_key(const symbol *s) { return s->address; }
int pilot_key(const symbol *s) { return s->opt.pilot.proactive_uniform_num; }

memerr allocate_addresses_for_proactive_uniforms(vorak3_relocation_context *ctx, ptrset *pilot_uniforms, int U)
{
    translation_unit *tu = ctx->tu;
    target_descriptor *desc = tu->desc;
    assert(tu->proactive_funcs != nullptr);
    unsigned n = 0;
    symbol **sorted = sorted_symbols(ctx->pool, pilot_uniforms, &n, pilot_key);
    ESSL_CHECK(sorted);
    if (n > 0) {
        unsigned r = U > 0 ? static_cast<unsigned>(U - 1) / 4 : 0;
        unsigned R = 1;
        if (r != 0) {
            R = 1;
            while (R <= r) R <<= 1;
        }
        tu->proactive_uniform_init_addr = R;
        for (unsigned i = 0; i < n; ++i) {
            ptrset one;
            ESSL_CHECK(_essl_ptrset_init(&one, ctx->pool));
            ESSL_CHECK(_essl_ptrset_insert(&one, sorted[i]));
            ESSL_CHECK(_essl_allocate_addresses_for_set(ctx->pool, desc, static_cast<int>(4 * R * (i + 1)), -1,
                                                        &one, nullptr, nullptr));
        }
    }
    int pos = 0;
    for (symbol_list **link = &tu->proactive_funcs; *link != nullptr; ++pos) {
        bool used = false;
        for (unsigned i = 0; i < n; ++i)
            if (sorted[i]->opt.pilot.proactive_uniform_num == pos) used = true;
        if (used) {
            link = &(*link)->next;
            continue;
        }
        symbol *fun = (*link)->sym;
        LIST_REMOVE(link);
        symbol_list **f = &tu->functions;
        while (*f != nullptr && (*f)->sym != fun) f = &(*f)->next;
        assert(*f != nullptr);
        if (*f != nullptr) LIST_REMOVE(f);
    }
    return MEM_OK;
}

memerr allocate_addresses(vorak3_relocation_context *ctx)
{
    mempool *pool = ctx->pool;
    translation_unit *tu = ctx->tu;
    target_descriptor *desc = tu->desc;
    ptrset samplers, externals, with_externals, plain, pilots, varyings, globals;
    ptrdict locals;
    ESSL_CHECK(_essl_ptrset_init(&samplers, pool));
    ESSL_CHECK(_essl_ptrset_init(&externals, pool));
    ESSL_CHECK(_essl_ptrset_init(&with_externals, pool));
    ESSL_CHECK(_essl_ptrset_init(&plain, pool));
    ESSL_CHECK(_essl_ptrset_init(&pilots, pool));
    ESSL_CHECK(_essl_ptrset_init(&varyings, pool));
    ESSL_CHECK(_essl_ptrset_init(&globals, pool));
    ESSL_CHECK(_essl_ptrdict_init(&locals, pool));

    auto locals_of = [&](const symbol *fun) -> ptrset * {
        ptrset *set = static_cast<ptrset *>(_essl_ptrdict_lookup(&locals, fun));
        if (set != nullptr) return set;
        set = static_cast<ptrset *>(_essl_mempool_alloc(pool, sizeof(ptrset)));
        if (set == nullptr || !_essl_ptrset_init(set, pool) ||
            !_essl_ptrdict_insert(&locals, const_cast<symbol *>(fun), set))
            return nullptr;
        return set;
    };

    vorak3_relocation *lists[2] = {ctx->symbol_relocations, ctx->normal_relocations};
    for (vorak3_relocation *first : lists) {
        for (vorak3_relocation *r = first; r != nullptr; r = r->next) {
            if (r->source == VK3_RELOC_FUNCTION_STACK_SIZE) ESSL_CHECK(locals_of(r->source_symbol));
            symbol *sym = const_cast<symbol *>(r->source_symbol);
            if (sym == nullptr || sym->kind != SYM_KIND_VARIABLE || sym->address >= 0) continue;
            switch (static_cast<address_space_kind>(sym->address_space)) {
            case ADDRESS_SPACE_THREAD_LOCAL: {
                if (sym->scope == SCOPE_ARGUMENT) break;
                ptrset *set = locals_of(r->function_symbol);
                ESSL_CHECK(set);
                ESSL_CHECK(_essl_ptrset_insert(set, sym));
                break;
            }
            case ADDRESS_SPACE_GLOBAL:
            case ADDRESS_SPACE_FRAGMENT_OUT:
                ESSL_CHECK(_essl_ptrset_insert(&globals, sym));
                break;
            case ADDRESS_SPACE_UNIFORM: {
                bool has_ext = _essl_get_specified_samplers_num(sym->type, TYPE_SAMPLER_EXTERNAL) != 0;
                ptrset *set;
                if (_essl_is_optimized_sampler_symbol(sym))
                    set = has_ext ? &externals : &samplers;
                else if (has_ext)
                    set = &with_externals;
                else
                    set = sym->opt.pilot.proactive_uniform_num >= 0 ? &pilots : &plain;
                ESSL_CHECK(_essl_ptrset_insert(set, sym));
                break;
            }
            case ADDRESS_SPACE_FRAGMENT_VARYING:
                ESSL_CHECK(_essl_ptrset_insert(&varyings, sym));
                break;
            case ADDRESS_SPACE_UNKNOWN:
            case ADDRESS_SPACE_ATTRIBUTE:
            case ADDRESS_SPACE_VERTEX_VARYING:
                assert(0 && "vertex-side symbol in a fragment program");
                break;
            default:
                break;
            }
        }
    }

    int S = 0, E = 0, X = 0, U = 0, G = 0, V = 0;
    ESSL_CHECK(_essl_allocate_addresses_for_optimized_samplers(pool, desc, 0, &samplers, &S));
    ESSL_CHECK(_essl_allocate_addresses_for_optimized_samplers(pool, desc, S, &externals, &E));
    ESSL_CHECK(_essl_allocate_addresses_for_set(pool, desc, round_up4(E), -1, &with_externals, &X, nullptr));

    if (tu->root != nullptr && tu->root->stmt.child_scope != nullptr) {
        symbol *neg = _essl_symbol_table_lookup(tu->root->stmt.child_scope,
                                                _essl_cstring_to_string_nocopy(ESSL_NEGATIVE_YUV_SAMPLER_START_NAME));
        if (neg != nullptr) neg->address = -S;
    }

    ESSL_CHECK(_essl_allocate_addresses_for_set(pool, desc, round_up4(X), -1, &plain, &U, nullptr));
    if (tu->proactive_funcs != nullptr) ESSL_CHECK(allocate_addresses_for_proactive_uniforms(ctx, &pilots, U));

    ESSL_CHECK(_essl_allocate_addresses_for_set(pool, desc, 0, -1, &globals, &G, nullptr));

    ESSL_CHECK(_essl_allocate_addresses_for_set(pool, desc, 0, k_max_varying_components, &varyings, &V, nullptr));
    if (V > k_max_varying_components) {
        (void)_essl_error(ctx->err_ctx, ERR_LINK_TOO_MANY_VARYINGS, 0,
                          "Out of varying space. %s provides space for %d varying vec4s, this shader uses %d "
                          "varying vec4s.\n",
                          _essl_vora_core_name(desc->core), k_max_varying_vec4s, (V + 3) / 4);
        return MEM_ERROR;
    }

    for (symbol_list *l = tu->functions; l != nullptr; l = l->next)
        if (l->sym != nullptr && l->sym->control_flow_graph != nullptr) l->sym->control_flow_graph->stack_frame_size = 0;
    ptrdict_iter it;
    _essl_ptrdict_iter_init(&it, &locals);
    void *value = nullptr;
    for (void *key = _essl_ptrdict_next(&it, &value); key != nullptr; key = _essl_ptrdict_next(&it, &value)) {
        symbol *fun = static_cast<symbol *>(key);
        ptrset *set = static_cast<ptrset *>(value);
        int end = 4;
        ESSL_CHECK(_essl_allocate_addresses_for_set(pool, desc, 4, -1, set, &end, nullptr));
        int frame = round_up4(end);
        if (fun->control_flow_graph != nullptr) fun->control_flow_graph->stack_frame_size = frame;
        ptrset_iter li;
        _essl_ptrset_iter_init(&li, set);
        for (void *p = _essl_ptrset_next(&li); p != nullptr; p = _essl_ptrset_next(&li))
            static_cast<symbol *>(p)->address -= frame;
    }

    unsigned n = 0;
    symbol **ext_sorted = sorted_symbols(pool, &externals, &n, address_key);
    ESSL_CHECK(ext_sorted);
    const unsigned n_externals = n;

    ptrset ext_union;
    ESSL_CHECK(_essl_ptrset_init(&ext_union, pool));
    for (unsigned i = 0; i < n; ++i) ESSL_CHECK(_essl_ptrset_insert(&ext_union, ext_sorted[i]));
    ptrset_iter wi;
    _essl_ptrset_iter_init(&wi, &with_externals);
    for (void *p = _essl_ptrset_next(&wi); p != nullptr; p = _essl_ptrset_next(&wi))
        ESSL_CHECK(_essl_ptrset_insert(&ext_union, p));
    symbol **ext_all = sorted_symbols(pool, &ext_union, &n, address_key);
    ESSL_CHECK(ext_all);
    int count = 0;
    for (unsigned i = 0; i < n; ++i) {
        ext_all[i]->opt.external_index = count;
        count += 4 * static_cast<int>(_essl_get_specified_samplers_num(ext_all[i]->type, TYPE_SAMPLER_EXTERNAL));
    }

    // The coefficient rows of an external sampler are addressed through its
    // slot, 4 * (address - S), plus 4 * its row fixup; the fixup makes that
    // 4 * external_index, its first row. With single samplers only, three
    // slots and four rows apiece, this numbers the fixups 0, 1, 2, ...; an
    // array of external samplers takes four rows per element too.
    for (unsigned i = 0; i < n_externals; ++i) {
        symbol *fix = static_cast<symbol *>(_essl_ptrdict_lookup(&ctx->external_symbols_fixup, ext_sorted[i]));
        if (fix != nullptr) fix->address = ext_sorted[i]->opt.external_index - (ext_sorted[i]->address - S);
    }

    ptrset grad_union;
    ESSL_CHECK(_essl_ptrset_init(&grad_union, pool));
    ptrset *grad_sets[2] = {&samplers, &plain};
    for (ptrset *s : grad_sets) {
        ptrset_iter gi;
        _essl_ptrset_iter_init(&gi, s);
        for (void *p = _essl_ptrset_next(&gi); p != nullptr; p = _essl_ptrset_next(&gi))
            ESSL_CHECK(_essl_ptrset_insert(&grad_union, p));
    }
    symbol **grad_all = sorted_symbols(pool, &grad_union, &n, address_key);
    ESSL_CHECK(grad_all);
    count = 0;
    for (unsigned i = 0; i < n; ++i) {
        int g = static_cast<int>(_essl_get_specified_samplers_num(grad_all[i]->type, TYPE_SAMPLER_2D) +
                                 _essl_get_specified_samplers_num(grad_all[i]->type, TYPE_SAMPLER_CUBE));
        if (g > 0) {
            grad_all[i]->opt.grad_index = count;
            count += g;
        }
    }

    int P = 0;
    if (desc->has_entry_point && tu->entry_point != nullptr && tu->entry_point->control_flow_graph != nullptr)
        P = tu->entry_point->control_flow_graph->stack_frame_size;
    tu->stack_flags.stack_size = (G + P) / 4;
    tu->stack_flags.initial_stack_pointer = (G + P) / 4;
    return MEM_OK;
}

memerr resolve_relocations(vorak3_relocation_context *ctx, vorak3_relocation *list)
{
    [[maybe_unused]] target_descriptor *desc = ctx->tu->desc;
    for (vorak3_relocation *r = list; r != nullptr; r = r->next) {
        int value = 0;
        switch (r->source) {
        case VK3_RELOC_VARIABLE: {
            const symbol *s = r->source_symbol;
            assert(r->divisor == 0 ||
                   desc->get_type_alignment(desc, s->type, static_cast<address_space_kind>(s->address_space)) *
                           static_cast<unsigned>(std::abs(r->multiplier)) >=
                       static_cast<unsigned>(std::abs(r->divisor)));
            value = s->address * r->multiplier;
            assert(r->divisor == 0 || value % r->divisor == 0);
            break;
        }
        case VK3_RELOC_FUNCTION_STACK_SIZE:
            value = r->source_symbol->control_flow_graph->stack_frame_size;
            assert(r->divisor == 0 || value % r->divisor == 0);
            break;
        default:
            assert(0 && "unknown relocation source");
            return MEM_ERROR;
        }
        if (r->target == VK3_RELOC_ADDRESS_OFFSET)
            r->u.instr->address_offset += value;
        else
            r->u.dest_symbol->address += value;
    }
    return MEM_OK;
}

vorak3_relocation *find_instruction_relocation(vorak3_relocation_context *ctx, const vk3_instruction *inst)
{
    for (vorak3_relocation *r = ctx->normal_relocations; r != nullptr; r = r->next)
        if (r->target == VK3_RELOC_ADDRESS_OFFSET && r->u.instr == inst) return r;
    return nullptr;
}

}  // namespace

memerr _essl_vorak3_relocations_init(vorak3_relocation_context *ctx, mempool *pool, translation_unit *tu,
                                     error_context *err_ctx)
{
    ctx->symbol_relocations = nullptr;
    ctx->normal_relocations = nullptr;
    ctx->tu = tu;
    ctx->pool = pool;
    ctx->err_ctx = err_ctx;
    return _essl_ptrdict_init(&ctx->external_symbols_fixup, pool);
}

memerr _essl_vorak3_add_address_offset_relocation(vorak3_relocation_context *ctx, vorak3_relocation_source source,
                                                  const symbol *source_symbol, const symbol *function_symbol,
                                                  int multiplier, int divisor, vk3_instruction *instr)
{
    vorak3_relocation *r = new_relocation(ctx, source, source_symbol, function_symbol, multiplier, divisor);
    ESSL_CHECK(r);
    r->target = VK3_RELOC_ADDRESS_OFFSET;
    r->u.instr = instr;
    r->next = ctx->normal_relocations;
    ctx->normal_relocations = r;
    return MEM_OK;
}

memerr _essl_vorak3_add_symbol_address_relocation(vorak3_relocation_context *ctx, vorak3_relocation_source source,
                                                  const symbol *source_symbol, const symbol *function_symbol,
                                                  int divisor, symbol *dest_symbol)
{
    vorak3_relocation *r = new_relocation(ctx, source, source_symbol, function_symbol, 1, divisor);
    ESSL_CHECK(r);
    r->target = VK3_RELOC_SYMBOL_ADDRESS;
    r->u.dest_symbol = dest_symbol;
    r->next = ctx->symbol_relocations;
    ctx->symbol_relocations = r;
    return MEM_OK;
}

essl_bool _essl_vorak3_same_address(vorak3_relocation_context *ctx, vk3_instruction *inst1, vk3_instruction *inst2)
{
    const vorak3_relocation *a = find_instruction_relocation(ctx, inst1);
    const vorak3_relocation *b = find_instruction_relocation(ctx, inst2);
    assert(a != nullptr && b != nullptr);
    if (a == nullptr || b == nullptr) return ESSL_FALSE;
    return a->source_symbol == b->source_symbol && a->multiplier == b->multiplier && a->divisor == b->divisor &&
           inst1->address_offset == inst2->address_offset;
}

memerr _essl_vorak3_relocations_resolve(vorak3_relocation_context *ctx)
{
    ESSL_CHECK(allocate_addresses(ctx));
    ESSL_CHECK(resolve_relocations(ctx, ctx->symbol_relocations));
    return resolve_relocations(ctx, ctx->normal_relocations);
}

}  // namespace essl
