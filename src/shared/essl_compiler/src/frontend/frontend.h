// Front-end driver: creates the objects that turn source text into a syntax tree,
// runs them, and hands out the translation unit.
#ifndef ESSL_FRONTEND_H
#define ESSL_FRONTEND_H

#include "common/error_reporting.h"
#include "common/essl_symbol.h"
#include "common/essl_target.h"
#include "common/output_buffer.h"
#include "frontend/lang.h"
#include "frontend/parser.h"
#include "frontend/preprocessor.h"
#include "frontend/scanner.h"
#include "frontend/typecheck.h"

namespace essl {

struct stack_flag_set {
    unsigned stack_size;
    unsigned initial_stack_pointer;
};

struct buffer_usage_flags {
    essl_bool color_read;
    essl_bool color_write;
    essl_bool depth_read;
    essl_bool depth_write;
    essl_bool stencil_read;
    essl_bool stencil_write;
};

struct program_addresses {
    int program_start_address;
    int one_past_program_end_address;
    int one_past_last_input_read_address;
};

struct register_usage {
    unsigned n_work_registers;
    unsigned n_uniform_registers;
};

struct translation_unit {
    symbol_list *uniforms;
    symbol_list *vertex_attributes;
    symbol_list *vertex_varyings;
    symbol_list *fragment_varyings;
    symbol_list *fragment_specials;
    symbol_list *fragment_outputs;
    symbol_list *globals;
    symbol_list *cpu_processed;
    symbol_list *functions;
    symbol *entry_point;
    symbol_list *proactive_funcs;
    node *root;
    language_descriptor *lang_desc;
    target_descriptor *desc;
    stack_flag_set stack_flags;
    essl_bool discard_used;
    buffer_usage_flags buffer_usage;
    program_addresses program_address;
    register_usage reg_usage;
    output_buffer *code_section;
    unsigned code_section_start;
    unsigned proactive_uniform_init_addr;
};

struct frontend_context {
    mempool *pool;
    scanner_context scan_context;
    preprocessor_context prep_context;
    parser_context parse_context;
    ::essl::typecheck_context typecheck_context;
    typestorage_context *typestor_context;
    error_context *err_context;
    target_descriptor *desc;
    language_descriptor *lang_desc;
};

frontend_context *_essl_new_frontend(mempool *pool, target_descriptor *desc, const char *input_string,
                                     const int *source_string_lengths, unsigned n_source_strings);
translation_unit *_essl_run_frontend(frontend_context *ctx);
// Appends to the compound one assignment per initialised global variable.
memerr _essl_insert_global_variable_initializers(mempool *pool, node *root, node *compound);
// Stand-in for the targets' entry-point builders until the back ends exist: a
// function `name` in the global scope, appended to the root, that runs the global
// initialisers and then calls main.
symbol *_essl_make_entry_function(mempool *pool, typestorage_context *ts, node *root, symbol *main_sym,
                                  const char *name);

}  // namespace essl

#endif
