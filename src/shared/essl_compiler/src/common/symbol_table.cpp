// Nested scopes of the symbol table.
#include "common/symbol_table.h"

namespace essl {

// Creates symbols from a memory pool and keeps them in scopes that are searched from the innermost
// outwards. The other symbol constructors call this one for the common defaults and then fill in
// what their kind needs. A scope is opened from its parent and closed by going back to that
// parent, and a nested one has no dictionary until a name is inserted. The functions that read a
// scope therefore test for a missing dictionary first.
symbol *_essl_new_symbol(mempool *pool, string name, symbol_kind kind, int source_offset)
{
    symbol *s = static_cast<symbol *>(_essl_mempool_alloc(pool, sizeof(symbol)));
    ESSL_CHECK(s);
    s->name = name;
    s->kind = (unsigned)kind & 0xfu;
    s->source_offset = source_offset;
    // These start at -1, so a 0 found in them later is a stored value and not the initial one.
    s->address = -1;
    s->opt.external_index = -1;
    s->opt.grad_index = -1;
    s->opt.pilot.proactive_uniform_num = -1;
    _essl_init_qualifier_set(&s->qualifier);
    return s;
}

symbol *_essl_new_variable_symbol(mempool *pool, string name, const type_specifier *type, qualifier_set qual,
                                  scope_kind scope, address_space_kind address_space, int source_offset)
{
    symbol *s = _essl_new_symbol(pool, name, SYM_KIND_VARIABLE, source_offset);
    ESSL_CHECK(s);
    s->type = type;
    // Replaces the default qualifiers that _essl_new_symbol has set.
    s->qualifier = qual;
    s->scope = (unsigned)scope & 0x1fu;
    s->address_space = (unsigned)address_space & 0x1fu;
    s->opt.is_indexed_statically = ESSL_TRUE;
    return s;
}

symbol *_essl_new_variable_symbol_with_default_qualifiers(mempool *pool, string name, const type_specifier *type,
                                                          scope_kind scope, address_space_kind address_space,
                                                          int source_offset)
{
    qualifier_set qual;
    // The local set has no defined contents until this call, so it must come before the copy into
    // the symbol.
    _essl_init_qualifier_set(&qual);
    return _essl_new_variable_symbol(pool, name, type, qual, scope, address_space, source_offset);
}

symbol *_essl_new_function_symbol(mempool *pool, string name, const type_specifier *type, qualifier_set qual,
                                  int source_offset)
{
    symbol *s = _essl_new_symbol(pool, name, SYM_KIND_FUNCTION, source_offset);
    ESSL_CHECK(s);
    s->type = type;
    s->qualifier = qual;
    return s;
}

// Takes no qualifiers, so the symbol keeps the defaults from _essl_new_symbol.
symbol *_essl_new_builtin_function_symbol(mempool *pool, string name, const type_specifier *type, int source_offset)
{
    symbol *s = _essl_new_symbol(pool, name, SYM_KIND_BUILTIN_FUNCTION, source_offset);
    ESSL_CHECK(s);
    s->type = type;
    return s;
}

// Sets no type, unlike the constructor for the built-in function itself.
symbol *_essl_new_builtin_function_name_symbol(mempool *pool, string name, int source_offset)
{
    return _essl_new_symbol(pool, name, SYM_KIND_BUILTIN_FUNCTION_NAME, source_offset);
}

symbol *_essl_new_type_symbol(mempool *pool, string name, const type_specifier *type, int source_offset)
{
    symbol *s = _essl_new_symbol(pool, name, SYM_KIND_TYPE, source_offset);
    ESSL_CHECK(s);
    s->type = type;
    return s;
}

// Sets up an outermost scope: the null parent is what ends a lookup, and the dictionary is created
// at once.
memerr _essl_symbol_scope_init(scope *s, mempool *pool)
{
    ESSL_CHECK(s);
    s->parent = nullptr;
    s->pool = pool;
    return _essl_dict_init(&s->symbols, pool);
}

// A nested scope gets its dictionary with its first name, and a small one: most
// blocks and parameter lists declare a few names or none, and a program has as many
// of them as it has blocks. The global scope, whose order of iteration reaches the
// output, keeps the default dictionary.
constexpr unsigned NESTED_SCOPE_SLOTS = 4;

scope *_essl_symbol_table_begin_scope(scope *s)
{
    scope *inner = static_cast<scope *>(_essl_mempool_alloc(s->pool, sizeof(scope)));
    ESSL_CHECK(inner);
    inner->parent = s;
    inner->pool = s->pool;
    inner->symbols.pool = s->pool;
    // Null entries mean that no name has been inserted yet; insertion, lookup and iteration all
    // test for this, so it has to be set here.
    inner->symbols.entries = nullptr;
    return inner;
}

// Nothing is freed or cleared, so whoever kept a pointer to the closed scope can still look names
// up in it.
scope *_essl_symbol_table_end_scope(scope *s) { return s != nullptr ? s->parent : nullptr; }

memerr _essl_symbol_scope_insert(scope *s, string name, symbol *sym)
{
    ESSL_CHECK(s);
    if (s->symbols.entries == nullptr) ESSL_CHECK(_essl_dict_init_with_slots(&s->symbols, s->pool, NESTED_SCOPE_SLOTS));
    return _essl_dict_insert(&s->symbols, name, sym);
}

// The nearest declaration wins: with x in both the global scope and a block, a lookup from the
// block finds the block's x, and one from its parent finds the global x. A name stored with a null
// symbol counts as absent, and the search goes on outwards.
symbol *_essl_symbol_table_lookup(scope *s, string name)
{
    for (; s != nullptr; s = s->parent) {
        if (s->symbols.entries == nullptr) continue;
        symbol *sym = static_cast<symbol *>(_essl_dict_lookup(&s->symbols, name));
        if (sym != nullptr) return sym;
    }
    return nullptr;
}

// Parents are not searched, so a name declared only in an outer scope gives null.
symbol *_essl_symbol_table_lookup_current_scope(scope *s, string name)
{
    if (s == nullptr || s->symbols.entries == nullptr) return nullptr;
    return static_cast<symbol *>(_essl_dict_lookup(&s->symbols, name));
}

void _essl_symbol_table_iter_init(scope_iter *it, scope *s)
{
    _essl_dict_iter_init(&it->it, &s->symbols);
}

symbol *_essl_symbol_table_next(scope_iter *it)
{
    // A scope that never received a name has no table to walk, so iteration ends at once.
    if (it->it.dictionary->entries == nullptr) return nullptr;
    void *value = nullptr;
    string key = _essl_dict_next(&it->it, &value);
    // The end is recognised by the key and not by the value.
    if (key.ptr == nullptr) return nullptr;
    return static_cast<symbol *>(value);
}

}  // namespace essl
