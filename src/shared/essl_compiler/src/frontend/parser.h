// The parser: recursive descent with two tokens of lookahead over the
// preprocessor's tokens, building the syntax tree, types and scoped symbols.
#ifndef ESSL_PARSER_H
#define ESSL_PARSER_H

#include "common/essl_node.h"
#include "common/essl_symbol.h"
#include "common/essl_target.h"
#include "common/ptrdict.h"
#include "common/symbol_table.h"
#include "frontend/preprocessor.h"

namespace essl {

enum type_specifier_kind {
    TYPESPEC_UNKNOWN = 0,
    TYPESPEC_CONSTRUCTOR_IDENTIFIER = 1,
    TYPESPEC_PARAMETER_DECLARATION = 2,
    TYPESPEC_FULLY_SPECIFIED_TYPE = 3,
    TYPESPEC_TYPE_SPECIFIER = 4
};

enum scope_creation_kind { SCOPE_COMPOUND_CREATE = 0, SCOPE_MUST_KEEP = 1 };

struct struct_declaration_stack_level {
    struct_declaration_stack_level *prev;
};

struct parser_context {
    mempool *pool;
    preprocessor_context *prep_context;
    error_context *err_context;
    typestorage_context *typestor_context;
    Token prev_token;
    string prev_string;
    Token prev_token2;
    string prev_string2;
    scope *global_scope;
    scope *current_scope;
    target_descriptor *target_desc;
    node *current_function;
    int current_iteration;
    language_descriptor *lang_desc;
    essl_bool have_reported_highp_warning;
    struct_declaration_stack_level *struct_declaration_stack;
    // Nesting of blocks, statements, expressions and operator chains: bounded so
    // that neither the parser nor any later walk of the tree recurses without limit.
    unsigned nesting_depth;
    essl_bool nesting_error_reported;
    // Member list of each struct type declared so far to its struct_type_extent.
    ptrdict struct_type_extents;
};

// The nesting of struct types in a struct type, and its members counted through the
// members of member structs: what a walk of the type visits. Both are bounded, so
// that no walk of a type recurses without limit or visits more than a few thousand
// members, however the struct types share one another.
struct struct_type_extent {
    unsigned depth;
    unsigned members;
};
constexpr unsigned ESSL_MAX_STRUCT_TYPE_MEMBERS = 4096;

constexpr unsigned ESSL_MAX_NESTING_DEPTH = 512;

memerr _essl_parser_init(parser_context *ctx, mempool *pool, preprocessor_context *p_ctx, error_context *e_ctx,
                         typestorage_context *ts_ctx, target_descriptor *desc, language_descriptor *lang);
node *_essl_parse_translation_unit(parser_context *ctx);
node *_essl_parse_expression(parser_context *ctx);
int _essl_string_to_float(parser_context *ctx, string str, float *retval);

// The built-in function table.
struct builtin_function_spec {
    expression_operator op;
    const char *name;
    int var_type[5];
    essl_bool in_vertex_shader;
    essl_bool in_fragment_shader;
    int extension_required;  // an `extension` value
};
constexpr unsigned n_builtin_function_entries = 95;
extern const builtin_function_spec builtin_functions[n_builtin_function_entries];

}  // namespace essl

#endif
