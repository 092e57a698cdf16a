// GP address assignment: uniforms and globals share the constant registers,
// attributes and varyings have 16 registers each; then every recorded
// relocation adds its symbol's address.
#include "voragx/voragx_relocation.h"

#include "backend/address_allocator.h"
#include "common/essl_list.h"

namespace essl {
namespace {

// Places the shader's symbols in register ranges and patches the code that refers to them. While
// code is generated, callers record relocations, which also mark their source symbol as used.
// Resolving then gathers used and relocated symbols into sets, gives each set addresses counted in
// scalar components, and reports an error if a range overflows. The relocation lists are walked
// only after that, so initialising, recording and resolving must happen in that order, with
// resolving done once.
constexpr int N_ATTRIBUTE_COMPONENTS = 64;
constexpr int N_VARYING_COMPONENTS = 64;

// Rounds up to whole vec4s for the error messages: 4 gives 1, 5 gives (5 + 3) / 4 = 2.
int vec4s(int end) { return (end + 3) / 4; }

// Leaves out symbols that are neither used nor marked to be kept, so they take no register space.
memerr add_used(ptrset *set, symbol_list *list)
{
    for (; list != nullptr; list = list->next) {
        symbol *s = list->sym;
        if (s->is_used_by_machine_instructions || s->keep_symbol) {
            if (!_essl_ptrset_insert(set, s)) return MEM_ERROR;
        }
    }
    return MEM_OK;
}

// Sets, because a symbol may be reached from a translation unit list and from several relocations
// but must be placed once.
struct symbol_sets {
    ptrset varyings, attributes, uniforms, globals;
};

memerr add_relocation_sources(symbol_sets *sets, voragx_relocation *list)
{
    for (; list != nullptr; list = list->next) {
        symbol *s = list->source_symbol;
        // Other kinds of symbol are not placed here; resolve_list still adds whatever address they
        // already hold.
        if (s->kind != SYM_KIND_VARIABLE) continue;
        ptrset *set = nullptr;
        switch (static_cast<address_space_kind>(s->address_space)) {
        case ADDRESS_SPACE_THREAD_LOCAL:
            if (s->scope == SCOPE_ARGUMENT) break;
            // Must split persistent variables from the rest just as allocate_addresses does for
            // tu->globals, or one symbol would land in two sets and be given an address twice.
            set = s->is_persistent_variable ? &sets->uniforms : &sets->globals;
            break;
        case ADDRESS_SPACE_GLOBAL: set = s->is_persistent_variable ? &sets->uniforms : &sets->globals; break;
        case ADDRESS_SPACE_UNIFORM: set = &sets->uniforms; break;
        case ADDRESS_SPACE_ATTRIBUTE: set = &sets->attributes; break;
        case ADDRESS_SPACE_VERTEX_VARYING: set = &sets->varyings; break;
        default:
            assert(s->address_space > 8 && "address space not addressable by GP code");
            break;
        }
        if (set != nullptr && !_essl_ptrset_insert(set, s)) return MEM_ERROR;
    }
    return MEM_OK;
}

int compare_address(generic_list *a, generic_list *b)
{
    const symbol *sa = reinterpret_cast<symbol_list *>(a)->sym;
    const symbol *sb = reinterpret_cast<symbol_list *>(b)->sym;
    assert(sa != nullptr && sb != nullptr);
    // Gives 1, 0 or -1 without a subtraction that could overflow.
    return (sa->address > sb->address) - (sa->address < sb->address);
}

memerr allocate_addresses(voragx_relocation_context *ctx, interference_graph_context *interference)
{
    translation_unit *tu = ctx->tu;
    target_descriptor *desc = tu->desc;
    symbol_sets sets;
    if (!_essl_ptrset_init(&sets.varyings, ctx->pool) || !_essl_ptrset_init(&sets.attributes, ctx->pool) ||
        !_essl_ptrset_init(&sets.uniforms, ctx->pool) || !_essl_ptrset_init(&sets.globals, ctx->pool))
        return MEM_ERROR;
    if (!add_used(&sets.varyings, tu->vertex_varyings) || !add_used(&sets.attributes, tu->vertex_attributes))
        return MEM_ERROR;
    for (symbol_list *l = tu->globals; l != nullptr; l = l->next) {
        symbol *s = l->sym;
        if (!(s->is_used_by_machine_instructions || s->keep_symbol)) continue;
        if (!_essl_ptrset_insert(s->is_persistent_variable ? &sets.uniforms : &sets.globals, s)) return MEM_ERROR;
    }
    if (!add_used(&sets.uniforms, tu->uniforms)) return MEM_ERROR;
    if (!add_relocation_sources(&sets, ctx->symbol_relocations) ||
        !add_relocation_sources(&sets, ctx->normal_relocations))
        return MEM_ERROR;

    const int n_const = ctx->opts->n_voragx_constant_registers;
    // Limits and ends count components, four to a register: 256 registers give 1024.
    const int const_limit = 4 * n_const;
    const char *core = _essl_vora_core_name(desc->core);
    int end = 0;
    if (!_essl_allocate_addresses_for_set(ctx->pool, desc, 0, const_limit, &sets.uniforms, &end, interference))
        return MEM_ERROR;
    // Globals are placed from the uniforms' end upwards, so this end covers both.
    int globals_end = end;
    if (!_essl_allocate_addresses_for_set(ctx->pool, desc, end, const_limit, &sets.globals, &globals_end,
                                          interference))
        return MEM_ERROR;
    // An allocation that succeeds can still end past its limit, so each range is checked
    // afterwards. With 256 registers, an end of 1025 is reported as 257 vec4s.
    if (globals_end > const_limit) {
        (void)_essl_error(ctx->err_ctx, ERR_LINK_TOO_MANY_UNIFORMS, 0,
                          "Out of space for uniforms, globals and temporary variables. %s provides space for %d "
                          "vec4s, this shader uses %d vec4s.\n",
                          core, n_const, vec4s(globals_end));
        return MEM_ERROR;
    }
    if (!_essl_allocate_addresses_for_set(ctx->pool, desc, 0, N_ATTRIBUTE_COMPONENTS, &sets.attributes, &end,
                                          nullptr))
        return MEM_ERROR;
    if (end > N_ATTRIBUTE_COMPONENTS) {
        (void)_essl_error(ctx->err_ctx, ERR_LINK_TOO_MANY_ATTRIBUTES, 0,
                          "Out of attribute space. %s provides space for %d attribute vec4s, this shader uses %d "
                          "attribute vec4s.\n",
                          core, 16, vec4s(end));
        return MEM_ERROR;
    }
    if (!_essl_allocate_addresses_for_set(ctx->pool, desc, 0, N_VARYING_COMPONENTS, &sets.varyings, &end, nullptr))
        return MEM_ERROR;
    if (end > N_VARYING_COMPONENTS) {
        (void)_essl_error(ctx->err_ctx, ERR_LINK_TOO_MANY_VARYINGS, 0,
                          "Out of varying space. %s provides space for %d varying vec4s, this shader uses %d "
                          "varying vec4s.\n",
                          core, 16, vec4s(end));
        return MEM_ERROR;
    }
    // Must follow the attribute allocation, since the sort key is the address just assigned. The
    // list still holds the unused attributes that add_used left out.
    tu->vertex_attributes = reinterpret_cast<symbol_list *>(
        _essl_list_sort(reinterpret_cast<generic_list *>(tu->vertex_attributes), compare_address));
    return MEM_OK;
}

// Adds to what is already there, so a second pass over the same list would count each address
// twice.
void resolve_list(voragx_relocation_context *ctx, voragx_relocation *list)
{
    const target_descriptor *desc = ctx->tu->desc;
    for (; list != nullptr; list = list->next) {
        const int address = list->source_symbol->address;
        switch (list->target) {
        // Stays in components: an offset of 2 with a symbol at 12 becomes 14.
        case VORAGX_RELOC_ADDRESS_OFFSET: list->u.instr->address_offset += address; break;
        case VORAGX_RELOC_CONSTANT: {
            // Rewrites the constant in place, from components to whole registers: 2 with a symbol
            // at 12 becomes (2 + 12) / 4 = 3. A second relocation on the same scalar would add
            // components to a value already divided by 4.
            scalar_type *c = &list->u.constant.dest_constant->expr.u.value[list->u.constant.index];
            // 64-bit sum: a constant holding a huge offset must not overflow.
            long long v = static_cast<long long>(desc->scalar_to_int(*c)) + address;
            *c = desc->int_to_scalar(static_cast<int>(v / 4));
            break;
        }
        case VORAGX_RELOC_SYMBOL_ADDRESS: list->u.dest_symbol->address += address; break;
        }
    }
}

memerr add_relocation(voragx_relocation_context *ctx, voragx_relocation *r, symbol *source_symbol)
{
    r->source_symbol = source_symbol;
    // Lets add_used pick the symbol up from a translation unit list, which works only if recording
    // comes before address assignment.
    source_symbol->is_used_by_machine_instructions = 1;
    LIST_INSERT_FRONT(&ctx->normal_relocations, r);
    return MEM_OK;
}

}  // namespace

// Must run before a relocation is added, as new entries are linked to the list heads cleared here.
memerr _essl_voragx_relocations_init(voragx_relocation_context *ctx, mempool *pool, translation_unit *tu,
                                     error_context *err_ctx, compiler_options *opts)
{
    ctx->symbol_relocations = nullptr;
    ctx->normal_relocations = nullptr;
    ctx->tu = tu;
    ctx->pool = pool;
    ctx->err_ctx = err_ctx;
    ctx->opts = opts;
    return MEM_OK;
}

// Keeps a pointer to instr and patches it at resolve time, so the instruction must live until
// then.
memerr _essl_voragx_add_address_offset_relocation(voragx_relocation_context *ctx, symbol *source_symbol,
                                                  voragx_instruction *instr)
{
    voragx_relocation *r = LIST_NEW(ctx->pool, voragx_relocation);
    if (r == nullptr) return MEM_ERROR;
    r->target = VORAGX_RELOC_ADDRESS_OFFSET;
    r->u.instr = instr;
    return add_relocation(ctx, r, source_symbol);
}

memerr _essl_voragx_add_constant_relocation(voragx_relocation_context *ctx, symbol *source_symbol,
                                            node *dest_constant, int index, int subcycle)
{
    assert(index < 4 && "index < 4");
    voragx_relocation *r = LIST_NEW(ctx->pool, voragx_relocation);
    if (r == nullptr) return MEM_ERROR;
    r->target = VORAGX_RELOC_CONSTANT;
    r->u.constant.dest_constant = dest_constant;
    r->u.constant.index = index;
    r->u.constant.subcycle = subcycle;
    return add_relocation(ctx, r, source_symbol);
}

// Returns the list itself, newest relocation first; resolving leaves it linked.
voragx_relocation *_essl_voragx_get_normal_relocations(voragx_relocation_context *ctx)
{
    return ctx->normal_relocations;
}

memerr _essl_voragx_relocations_resolve(voragx_relocation_context *ctx,
                                        interference_graph_context *constant_register_interference)
{
    if (!allocate_addresses(ctx, constant_register_interference)) return MEM_ERROR;
    // Symbol relocations go first because they change addresses that the normal relocations may
    // read.
    resolve_list(ctx, ctx->symbol_relocations);
    resolve_list(ctx, ctx->normal_relocations);
    return MEM_OK;
}

}  // namespace essl
