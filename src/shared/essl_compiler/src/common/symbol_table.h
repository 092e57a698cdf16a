// Scopes of the symbol table: name-to-symbol maps nested through their parents.
#ifndef ESSL_SYMBOL_TABLE_H
#define ESSL_SYMBOL_TABLE_H

#include "common/essl_dict.h"
#include "common/essl_symbol.h"

namespace essl {

// Links each scope to the one around it, so that a chain of parents from any scope forms the set
// of visible names. The pool is passed on to nested scopes and supplies their dictionaries.
struct scope {
    scope *parent;
    dict symbols;
    mempool *pool;
};

// Visits the names of one scope only, without its parents.
struct scope_iter {
    dict_iter it;
};

memerr _essl_symbol_scope_init(scope *s, mempool *pool);
scope *_essl_symbol_table_begin_scope(scope *s);
scope *_essl_symbol_table_end_scope(scope *s);
memerr _essl_symbol_scope_insert(scope *s, string name, symbol *sym);
symbol *_essl_symbol_table_lookup(scope *s, string name);
symbol *_essl_symbol_table_lookup_current_scope(scope *s, string name);
void _essl_symbol_table_iter_init(scope_iter *it, scope *s);
symbol *_essl_symbol_table_next(scope_iter *it);

}  // namespace essl

#endif
