// The preprocessor: directives, conditional compilation and macro replacement
// between the scanner and the parser.
#ifndef ESSL_PREPROCESSOR_H
#define ESSL_PREPROCESSOR_H

#include "frontend/lang.h"
#include "frontend/scanner.h"

namespace essl {

struct macro_def;

// A hide set: the macros whose expansion made a token. Sets never change once made
// and are shared: a set is one macro in front of the set that it extends, so an
// expansion costs one record however long the chain of expansions before it.
struct pp_hide_set {
    const pp_hide_set *rest;
    macro_def *def;
    unsigned size;
};

struct pp_token {
    Token tok;
    string tokstr;
    const pp_hide_set *replaced_by;  // null: the empty set
};

struct pp_token_list {
    pp_token_list *next;
    pp_token token;
};
typedef pp_token_list *pp_token_list_ptr;

struct list_ends {
    pp_token_list *first;
    pp_token_list *last;
};

struct replacement_list {
    replacement_list *next;
    Token tok;
    string tokstr;
    unsigned param;  // in a replacement list: 1 + the index of the parameter the token names; 0 for none
};

enum predefined_macro {
    PREDEFINED_NONE = 0,
    PREDEFINED_LINE = 1,
    PREDEFINED_FILE = 2,
    PREDEFINED_VERSION = 3,
    PREDEFINED_GL_ES = 4,
    PREDEFINED_GL_FRAGMENT_PRECISION_HIGH = 5,
    PREDEFINED_VORA = 6,
    PREDEFINED_VORA_HW_REV_MAJOR = 7,
    PREDEFINED_VORA_HW_REV_MINOR = 8
};

struct macro_def {
    string identifier;
    replacement_list *replist;
    replacement_list *args;
    predefined_macro predefined;
    unsigned hide_set_mark;  // scratch of the hide-set union
};

enum whitespace_handling { IGNORE_WHITESPACE = 0, INCLUDE_WHITESPACE = 1, IGNORE_NEWLINE = 2, INCLUDE_NEWLINE = 3 };

enum if_state { IF_STATE_IF = 0, IF_STATE_ELSE = 1 };

struct if_stack_level {
    if_stack_level *previous;
    if_state state;
};

enum preprocessor_command {
    PREPROCESSOR_UNKNOWN = 0,
    PREPROCESSOR_DEFINE = 1,
    PREPROCESSOR_UNDEF = 2,
    PREPROCESSOR_IF = 3,
    PREPROCESSOR_IFDEF = 4,
    PREPROCESSOR_IFNDEF = 5,
    PREPROCESSOR_ELIF = 6,
    PREPROCESSOR_ELSE = 7,
    PREPROCESSOR_ENDIF = 8,
    PREPROCESSOR_ERROR = 9,
    PREPROCESSOR_PRAGMA = 10,
    PREPROCESSOR_EXTENSION = 11,
    PREPROCESSOR_VERSION = 12,
    PREPROCESSOR_LINE = 13
};

struct preprocessor_context {
    Token prev_token;
    string prev_string;
    int position_type;
    dict defines;
    pp_token_list *remaining_replacements;
    if_stack_level *if_stack;
    mempool *pool;
    scanner_context *scan_context;
    error_context *err_context;
    language_descriptor *lang_descriptor;
    essl_bool non_preprocessor_token_found;
    int source_body_start;
    // Bounds on the work that macros and #if expressions can cause.
    unsigned expansion_tokens;
    unsigned expansion_depth;
    unsigned expression_depth;
    essl_bool expansion_limit_reported;
    unsigned hide_set_mark;
    unsigned hide_set_steps;     // hide-set records walked and not yet charged
    pp_token_list *free_tokens;  // token-list elements no longer in use, for reuse
};

// The work that macro expansion may do in one compilation, counted in tokens (tokens
// made, argument tokens collected, invocations, hide-set records walked), and the
// nesting of expansions inside macro arguments, before the preprocessor gives up with
// an error.
constexpr unsigned PP_MAX_EXPANSION_TOKENS = 1u << 19;
constexpr unsigned PP_MAX_EXPANSION_DEPTH = 200;
// Macros in one hide set: the length of a chain of expansions, each rescanned from
// the one before, which every macro lookup on the chain walks.
constexpr unsigned PP_MAX_HIDE_SET_SIZE = 1024;
// Hide-set records walked (membership tests and unions) that count as one expansion
// token, so that the walks too are bounded by the expansion bound.
constexpr unsigned PP_HIDE_SET_STEPS_PER_TOKEN = 64;
// Parentheses nesting of one #if expression.
constexpr unsigned PP_MAX_EXPRESSION_DEPTH = 200;

memerr _essl_preprocessor_init(preprocessor_context *ctx, mempool *pool, error_context *err,
                               scanner_context *scan, language_descriptor *lang);
Token _essl_preprocessor_get_token(preprocessor_context *ctx, string *token_str, whitespace_handling wh);
int _essl_preprocessor_get_source_offset(preprocessor_context *ctx);
int _essl_preprocessor_extension_macro_add(preprocessor_context *ctx, string identifier);
int _essl_preprocessor_extension_macro_remove(preprocessor_context *ctx, string identifier);

}  // namespace essl

#endif
