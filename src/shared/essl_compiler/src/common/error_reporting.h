// The message log of one compilation: formatted diagnostics with source
// positions, error and warning counts, #line records and out-of-memory state.
#ifndef ESSL_ERROR_REPORTING_H
#define ESSL_ERROR_REPORTING_H

#include <stdarg.h>

#include "common/error_codes.h"
#include "common/essl_mem.h"
#include "common/essl_target.h"

namespace essl {

union node;

struct er_position_list {
    er_position_list *next;
    int source_offset;
    int source_string;
    int line_number;
};

// A point of the position walk from which a later walk to a larger offset can go on.
struct er_position_walk {
    long long text_pos;
    unsigned string_idx;
    int pos_in_string;
    long long reported;
    int line;
    const er_position_list *last_applied;  // the last #line record applied; null for none
    bool end_of_line;
    bool in_string;      // the string at string_idx has begun
    bool started_here;   // that string began at text_pos: only walks beyond text_pos got there
};

struct error_context {
    mempool *pool;
    char *buf;
    size_t buf_idx;
    size_t buf_size;
    unsigned n_internal_errors;
    unsigned n_errors;
    unsigned n_warnings;
    int out_of_memory;
    er_position_list *line_statements;
    int source_string_report_offset;
    const char *input_string;
    unsigned input_string_length;
    const int *source_string_lengths;
    unsigned n_source_strings;
    // Where the last position walk stopped: messages come at rising offsets, and
    // walking on from there keeps logging linear in the source length.
    er_position_walk position_cache;
    bool position_cache_valid;
    // The point before the cache: a #line record placed behind the cache (its value
    // came from __LINE__, which walked on to the macro) is reached from here.
    er_position_walk position_prev;
    bool position_prev_valid;
    er_position_list *last_line_statement;  // the end of line_statements, where records are appended
};

memerr _essl_error_init(error_context *ctx, mempool *pool, const char *input_string,
                        const int *source_string_lengths, unsigned n_source_strings);
void _essl_error_set_source_string_report_offset(error_context *ctx, int offset);
void _essl_error_get_position(error_context *ctx, int source_offset, int *source_string, int *line_number);
// Characters and #line records this thread's position walks have passed so far:
// linear in the source while walks go on from where an earlier one stopped.
unsigned long long _essl_error_position_walk_steps();
memerr _essl_error_set_position(error_context *ctx, int source_offset, const int *source_string,
                                const int *line_number);

memerr _essl_error(error_context *ctx, error_code code, int source_offset, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
memerr _essl_warning(error_context *ctx, error_code code, int source_offset, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
memerr _essl_note(error_context *ctx, error_code code, int source_offset, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
memerr _essl_error_node(error_context *ctx, error_code code, const node *n, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
memerr _essl_warning_node(error_context *ctx, error_code code, const node *n, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
memerr _essl_note_node(error_context *ctx, error_code code, const node *n, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

void _essl_error_out_of_memory(error_context *ctx);
unsigned _essl_error_get_n_errors(const error_context *ctx);
unsigned _essl_error_get_n_warnings(const error_context *ctx);
size_t _essl_error_get_log_size(const error_context *ctx);
size_t _essl_error_get_log(const error_context *ctx, char *buffer, size_t buffer_size);
const char *_essl_vora_core_name(vora_core core);

}  // namespace essl

#endif
