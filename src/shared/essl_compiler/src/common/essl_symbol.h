// Symbols: every named thing of a shader and what the compiler learns about it.
#ifndef ESSL_SYMBOL_H
#define ESSL_SYMBOL_H

#include "common/essl_node.h"
#include "common/essl_type.h"

namespace essl {

// Declared by name alone: a symbol holds just pointers to these, so this header needs none of
// their definitions.
struct control_flow_graph;
struct call_graph;
struct symbol_relocation;

enum symbol_kind {
    SYM_KIND_UNKNOWN = 0,
    SYM_KIND_VARIABLE = 1,
    SYM_KIND_FUNCTION = 2,
    SYM_KIND_BUILTIN_FUNCTION = 3,
    SYM_KIND_BUILTIN_FUNCTION_NAME = 4,
    SYM_KIND_TYPE = 5,
    SYM_KIND_PRECISION = 6
};

enum scope_kind { SCOPE_UNKNOWN = 0, SCOPE_LOCAL = 1, SCOPE_FORMAL = 2, SCOPE_ARGUMENT = 3, SCOPE_GLOBAL = 4 };

// A record of variable length: the declared array covers a single index, so the allocation must
// grow with n_elems. Four elements need three more bytes than the array has, and a plain struct
// copy is not sure to carry them over.
struct register_location {
    register_location *next;
    int reg_idx;
    scalar_size_specifier elem_size;
    unsigned start_offset;
    unsigned n_elems;
    signed char indices[1];  // one per element, stored behind the record
};

struct symbol {
    // Links the symbols themselves, so a symbol can be in one such chain at a time.
    symbol *next;
    // Stored as unsigned, so turning these back into their enums needs a cast. Four bits hold 0 to
    // 15, enough for SYM_KIND_PRECISION at 6; a new enumerator must fit the width of its field.
    unsigned kind : 4;           // symbol_kind
    unsigned scope : 5;          // scope_kind
    unsigned address_space : 5;  // address_space_kind
    unsigned is_invariant : 1;
    unsigned is_used : 1;
    unsigned is_persistent_variable : 1;
    string name;
    const type_specifier *type;
    qualifier_set qualifier;
    node *body;
    int source_offset;
    expression_operator builtin_function;
    single_declarator *parameters;
    // The struct keyword tells the type from the member of the same name.
    struct control_flow_graph *control_flow_graph;
    call_graph *calls_from;
    call_graph *calls_to;
    int call_count;
    unsigned max_read_bit_precision;
    int address;
    register_location *reg_locations;
    symbol_relocation *relocations;
    struct {
        essl_bool is_indexed_statically;
        int external_index;
        int grad_index;
        struct {
            essl_bool is_proactive_func;
            int proactive_uniform_num;
            int one_past_program_end_address;
        } pilot;
    } opt;
    unsigned is_used_by_machine_instructions : 1;
    unsigned keep_symbol : 1;
};

// Refers to a symbol without touching the symbol's own next, so the same symbol can be in several
// lists at once.
struct symbol_list {
    symbol_list *next;
    symbol *sym;
};

symbol *_essl_new_symbol(mempool *pool, string name, symbol_kind kind, int source_offset);
symbol *_essl_new_variable_symbol(mempool *pool, string name, const type_specifier *type, qualifier_set qual,
                                  scope_kind scope, address_space_kind address_space, int source_offset);
symbol *_essl_new_variable_symbol_with_default_qualifiers(mempool *pool, string name, const type_specifier *type,
                                                          scope_kind scope, address_space_kind address_space,
                                                          int source_offset);
symbol *_essl_new_function_symbol(mempool *pool, string name, const type_specifier *type, qualifier_set qual,
                                  int source_offset);
symbol *_essl_new_builtin_function_symbol(mempool *pool, string name, const type_specifier *type, int source_offset);
symbol *_essl_new_builtin_function_name_symbol(mempool *pool, string name, int source_offset);
symbol *_essl_new_type_symbol(mempool *pool, string name, const type_specifier *type, int source_offset);

}  // namespace essl

#endif
