// The message log: diagnostics with source positions, counts, #line records, out-of-memory state.
#include "common/error_reporting.h"
#include "common/work_counters.h"

#include <stdio.h>
#include <string.h>

#include "common/essl_list.h"
#include "common/essl_node.h"

namespace essl {

namespace {

// Collects diagnostics as text in one growing pool buffer, each message starting with its string
// number, line and code. The error, warning and note calls all end in log_message, which finds the
// position, counts the message and appends the text. Positions come from walking the source,
// resumed from saved walks in the context and corrected by the records of
// _essl_error_set_position. Once out_of_memory is set, messages are still counted but no longer
// written, and _essl_error_get_log adds a closing line. _essl_error_init must run first, since it
// sets up the buffer and this state.
constexpr size_t INITIAL_BUF_SIZE = 128;

// Formatted only when the log is read, into the caller's buffer, so that reporting the lack of
// memory needs no pool memory.
const char OUT_OF_MEMORY_FORMAT[] = "0:1: %s: Out of memory.\n";

const char INTERNAL_ERROR_NOTICE[] =
    "            Please send the shader that caused this problem, together with this\n"
    "            message, to the Vora graphics support team (support@vora-graphics.example).\n"
    "            Vora ESSL compiler, release 1.0.\n";

// Turns an error code into its printed label. The ranges rest on the numeric values of the codes,
// so renumbering those means changing them here too. Labels are not unique: codes 5 and 76 both
// print P0003.
const char *code_to_str(int code)
{
    static const char *const pp[] = {"P0001", "P0002", "P0003", "P0004", "P0005"};
    static const char *const lp[] = {"L0001", "L0002", "L0003", "L0004", "L0005",
                                     "L0006", "L0007", "L0008", "L0009"};
    static const char *const f[] = {"F0001", "F0002", "F0003", "F0004"};
    // Each label is five characters and a terminator, and its index equals its number.
    static char const sem_texts[60][6] = {
        "S0000", "S0001", "S0002", "S0003", "S0004", "S0005", "S0006", "S0007", "S0008", "S0009",
        "S0010", "S0011", "S0012", "S0013", "S0014", "S0015", "S0016", "S0017", "S0018", "S0019",
        "S0020", "S0021", "S0022", "S0023", "S0024", "S0025", "S0026", "S0027", "S0028", "S0029",
        "S0030", "S0031", "S0032", "S0033", "S0034", "S0035", "S0036", "S0037", "S0038", "S0039",
        "S0040", "S0041", "S0042", "S0043", "S0044", "S0045", "S0046", "S0047", "S0048", "S0049",
        "S0050", "S0051", "S0052", "S0053", "S0054", "S0055", "S0056", "S0057", "S0058", "S0059"};
    if (code == 0) return "????";
    if (code == 1) return "Warning";
    if (code == 2) return "";
    if (code >= 3 && code <= 7) return pp[code - 3];
    if (code == 8) return "P0007";
    if (code >= 9 && code <= 12) return lp[code - 9];
    // Code 13 gives S0001 and code 47 gives S0035. The later ranges go on at S0037, S0049 and
    // S0053, so S0036 and S0048 are not produced.
    if (code >= 13 && code <= 47) return sem_texts[code - 13 + 1];
    if (code >= 48 && code <= 58) return sem_texts[code - 48 + 37];
    if (code >= 59 && code <= 62) return sem_texts[code - 59 + 49];
    if (code >= 63 && code <= 71) return lp[code - 63];
    if (code >= 72 && code <= 75) return f[code - 72];
    if (code == 76) return "P0003";
    if (code == 77 || code == 78 || code == 81) return "L0001";
    if (code == 79 || code == 80) return "S0001";
    if (code >= 82 && code <= 88) return sem_texts[code - 82 + 53];
    if (code == 89) return "M0001";
    return "<unknown>";
}

// Line numbers come from #line directives and may sit at the edge of the int range:
// they wrap, as the preprocessor's arithmetic does.
int add_wrapping(int a, int b) { return (int)((unsigned)a + (unsigned)b); }

// Takes a buffer twice as large; the old one stays in the pool.
memerr increase_buf(error_context *ctx)
{
    // Doubling a larger size would wrap around size_t.
    if (ctx->buf_size > SIZE_MAX / 2) return MEM_ERROR;
    char *nb = static_cast<char *>(_essl_mempool_alloc(ctx->pool, ctx->buf_size * 2));
    ESSL_CHECK(nb);
    // The context changes only after the new buffer is there, so a failed allocation leaves the
    // old text usable.
    memcpy(nb, ctx->buf, ctx->buf_size);
    ctx->buf = nb;
    ctx->buf_size *= 2;
    return MEM_OK;
}

// Formats at the end of the text and, when the space is short, doubles the buffer and formats
// again from the same place. buf_idx moves only on success, so a caller can cut off a partial
// write.
memerr append_v(error_context *ctx, const char *fmt, va_list args)
{
    for (;;) {
        size_t free_space = ctx->buf_size - ctx->buf_idx;
        va_list copy;
        // vsnprintf uses up its argument list, and a retry needs a fresh one.
        va_copy(copy, args);
        int n = vsnprintf(ctx->buf + ctx->buf_idx, free_space, fmt, copy);
        va_end(copy);
        if (n < 0) {
            // The formatter cannot express the message: growing would never help.
            ctx->buf[ctx->buf_idx] = '\0';
            return MEM_ERROR;
        }
        // n leaves out the terminator, so equality does not fit: 10 free bytes hold 9 characters.
        if ((size_t)n < free_space) {
            ctx->buf_idx += (size_t)n;
            return MEM_OK;
        }
        ESSL_CHECK(increase_buf(ctx));
    }
}

memerr append(error_context *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
memerr append(error_context *ctx, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    memerr r = append_v(ctx, fmt, args);
    va_end(args);
    return r;
}

// The notice that follows every internal-error message.
memerr write_internal_compiler_error(error_context *ctx) { return append(ctx, "%s", INTERNAL_ERROR_NOTICE); }

// error and error_node differ only in counting: an internal compiler error raised through
// error_node goes to n_errors, not to n_internal_errors.
enum class message_kind { error, error_node, warning, note };

memerr log_message(error_context *ctx, message_kind kind, error_code code, int source_offset, const char *fmt,
                   va_list args)
{
    assert(fmt != nullptr);
    int string_no = 0;
    int line_no = 0;
    _essl_error_get_position(ctx, source_offset, &string_no, &line_no);

    // Counting comes before writing, so the totals stay right even when the text cannot be stored.
    switch (kind) {
    case message_kind::error:
        if (code == ERR_INTERNAL_COMPILER_ERROR)
            ctx->n_internal_errors += 1;
        else
            ctx->n_errors += 1;
        break;
    case message_kind::error_node: ctx->n_errors += 1; break;
    case message_kind::warning: ctx->n_warnings += 1; break;
    case message_kind::note: break;
    }

    if (ctx->out_of_memory) return MEM_ERROR;
    // Kept so that a message that fails halfway can be removed whole.
    size_t line_start = ctx->buf_idx;
    bool ok = append(ctx, "%d:%d: %s: ", string_no, line_no, code_to_str(code)) &&
              append_v(ctx, fmt, args) &&
              (code != ERR_INTERNAL_COMPILER_ERROR || write_internal_compiler_error(ctx));
    // Cuts the log back to the end of the previous message and stops further writing. A format
    // that vsnprintf rejects ends up here as well.
    if (!ok) {
        ctx->out_of_memory = 1;
        ctx->buf_idx = line_start;
        ctx->buf[line_start] = '\0';
        return MEM_ERROR;
    }
    return MEM_OK;
}

int node_offset(const node *n) { return n->hdr.source_offset; }

}  // namespace

// Keeps the pointers to the input text and the length array without copying, so both must outlive
// the context.
memerr _essl_error_init(error_context *ctx, mempool *pool, const char *input_string,
                        const int *source_string_lengths, unsigned n_source_strings)
{
    ctx->pool = pool;
    ctx->position_cache_valid = false;
    ctx->position_prev_valid = false;
    ctx->n_internal_errors = 0;
    ctx->n_errors = 0;
    ctx->n_warnings = 0;
    ctx->buf_idx = 0;
    ctx->buf_size = 0;
    ctx->buf = static_cast<char *>(_essl_mempool_alloc(pool, INITIAL_BUF_SIZE));
    ESSL_CHECK(ctx->buf);
    ctx->buf_size = INITIAL_BUF_SIZE;
    ctx->buf[0] = '\0';
    ctx->input_string = input_string;
    ctx->source_string_lengths = source_string_lengths;
    ctx->n_source_strings = n_source_strings;
    unsigned total = 0;
    // Lengths of zero or less add nothing, in line with the position walk, which treats such
    // strings as empty.
    for (unsigned i = 0; i < n_source_strings; ++i) {
        if (source_string_lengths[i] > 0) total += (unsigned)source_string_lengths[i];
    }
    ctx->input_string_length = total;
    ctx->source_string_report_offset = 0;
    ctx->line_statements = nullptr;
    ctx->last_line_statement = nullptr;
    ctx->out_of_memory = 0;
    return MEM_OK;
}

// The offset is added when a position is read, so it also moves the numbers reported for text
// already walked.
void _essl_error_set_source_string_report_offset(error_context *ctx, int offset)
{
    ctx->source_string_report_offset = offset;
}

void _essl_error_get_position(error_context *ctx, int source_offset, int *source_string, int *line_number)
{
    const long long offset = source_offset;
    const long long total = ctx->input_string_length;
    const unsigned n_strings = ctx->n_source_strings;

    er_position_walk w;
    // A saved walk serves only if it has not gone too far. At an equal offset, one that has just
    // entered a string is too far already, because that offset belongs to the end of the string
    // before.
    auto usable = [offset](const er_position_walk &p) {
        return p.text_pos < offset || (p.text_pos == offset && !p.started_here);
    };
    const bool from_cache = ctx->position_cache_valid && usable(ctx->position_cache);
    if (from_cache) {
        w = ctx->position_cache;
    } else if (ctx->position_prev_valid && usable(ctx->position_prev)) {
        // The older walk helps when a query lies a little before the latest one, which would
        // otherwise start again from the beginning.
        w = ctx->position_prev;
    } else {
        w.text_pos = 0;
        w.string_idx = 0;
        w.pos_in_string = 0;
        w.reported = 0;
        w.line = 1;
        w.last_applied = nullptr;
        w.end_of_line = false;
        w.in_string = true;
        w.started_here = false;
    }
    // A line break just before the offset whose partner lies at the offset is counted
    // alone here but as a pair by a walk to a larger offset: such a walk must go on
    // from before that break.
    er_position_walk resume_point;
    bool resume_before_break = false;

    for (;;) {
        if (!w.in_string) {
            // Stops before entering the next string when the offset is reached, so that an offset
            // on the boundary stays with the string that ends there.
            if (w.string_idx >= n_strings || w.text_pos >= offset) break;
            w.in_string = true;
            w.started_here = true;
            w.pos_in_string = 0;
            // Lines are counted anew in each source string.
            w.line = 1;
            // A break at the end of the string before does not end a line of this one:
            // an empty string (or one the text ends before) keeps line 1.
            w.end_of_line = false;
        }
        if (w.string_idx >= n_strings) break;
        const int len = ctx->source_string_lengths[w.string_idx];
        while (w.text_pos < offset && w.pos_in_string < len && w.text_pos < total) {
            ESSL_COUNT_WORK(thread_work.error_position_walk_steps);
            // Taken before records and breaks are applied, so that a later walk can redo this step
            // in full.
            const er_position_walk before = w;
            const er_position_list *rec = w.last_applied != nullptr ? w.last_applied->next : ctx->line_statements;
            // Takes each record at or before this character, the last one winning. The scan stops
            // at the first record beyond it, so the list must be in rising offset order.
            for (; rec != nullptr && rec->source_offset <= w.text_pos; rec = rec->next) {
                ESSL_COUNT_WORK(thread_work.error_position_walk_steps);
                w.line = rec->line_number;
                w.reported = rec->source_string;
                w.last_applied = rec;
            }
            char c = ctx->input_string[w.text_pos];
            if (c == '\n' || c == '\r') {
                if (w.text_pos + 1 < total) {
                    char d = ctx->input_string[w.text_pos + 1];
                    if ((c == '\n' && d == '\r') || (c == '\r' && d == '\n')) {
                        // A two-character break counts as one line, and its second half is skipped
                        // only if it lies before the offset.
                        if (w.text_pos + 1 < offset) {
                            w.text_pos += 1;
                            w.pos_in_string += 1;
                        } else {
                            resume_point = before;
                            resume_before_break = true;
                        }
                    }
                }
                w.line = add_wrapping(w.line, 1);
                w.end_of_line = true;
            } else {
                w.end_of_line = false;
            }
            w.text_pos += 1;
            w.pos_in_string += 1;
            w.started_here = false;
        }
        if (w.pos_in_string < len && w.text_pos < total) break;  // stopped inside the string
        // The number moves on as soon as a string is used up, before it is known whether the next
        // one will be entered.
        w.string_idx += 1;
        w.reported += 1;
        w.in_string = false;
    }
    // The old walk is kept only when the new one got further, so repeated queries at one offset do
    // not push out the earlier position.
    if (from_cache && w.text_pos > ctx->position_cache.text_pos) {
        ctx->position_prev = ctx->position_cache;
        ctx->position_prev_valid = true;
    }
    ctx->position_cache = resume_before_break ? resume_point : w;
    ctx->position_cache_valid = true;

    // An offset just behind a line break reports the line that the break ends, and an
    // offset at the end of a string reports that string.
    int line = w.end_of_line ? add_wrapping(w.line, -1) : w.line;
    long long r = 0;
    // Takes back the early step when the walk stopped between strings. With two strings of 3
    // characters, offset 3 ends with reported at 1 and gives 0, while offset 4 gives 1.
    if (n_strings > 0) r = w.reported + (w.in_string ? 0 : -1);
    r += ctx->source_string_report_offset;
    // The sum is made in long long and then held between 0 and INT32_MAX.
    if (r < 0) r = 0;
    if (r > INT32_MAX) r = INT32_MAX;
    if (source_string != nullptr) *source_string = (int)r;
    if (line_number != nullptr) *line_number = line;
}

// Records that the text from source_offset on has the given string number and line; a null pointer
// keeps the value in force there. Records go to the end of the list, so calls must come in rising
// offset order.
memerr _essl_error_set_position(error_context *ctx, int source_offset, const int *source_string,
                                const int *line_number)
{
    er_position_list *rec = static_cast<er_position_list *>(_essl_list_new(ctx->pool, sizeof(er_position_list)));
    ESSL_CHECK(rec);
    int s = 0;
    int l = 0;
    // Read before the new record is linked, so the defaults come from the earlier records alone.
    _essl_error_get_position(ctx, source_offset, &s, &l);
    if (source_string != nullptr) s = *source_string;
    if (line_number != nullptr) l = *line_number;
    // The report offset is taken off because reading adds it again: with an offset of 2, string 5
    // is stored as 3 and read back as 5.
    long long stored = (long long)s - ctx->source_string_report_offset;
    if (stored > INT32_MAX) stored = INT32_MAX;
    if (stored < INT32_MIN) stored = INT32_MIN;
    rec->source_string = (int)stored;
    rec->line_number = l;
    rec->source_offset = source_offset;
    // A walk that went past this offset did so without the record.
    if (ctx->position_cache_valid && ctx->position_cache.text_pos > source_offset) ctx->position_cache_valid = false;
    // A walk standing exactly at source_offset stays valid, since records there are applied only
    // when it takes its next step.
    if (ctx->position_prev_valid && ctx->position_prev.text_pos > source_offset) ctx->position_prev_valid = false;
    rec->next = nullptr;
    if (ctx->last_line_statement != nullptr)
        ctx->last_line_statement->next = rec;
    else
        ctx->line_statements = rec;
    ctx->last_line_statement = rec;
    return MEM_OK;
}

// A macro, because va_start must run in the variadic function itself. It declares args and r and
// returns, so it has to be the whole body.
#define ESSL_LOG_FORWARD(kind, offset)                                       \
    va_list args;                                                            \
    va_start(args, fmt);                                                     \
    memerr r = log_message(ctx, kind, code, offset, fmt, args);              \
    va_end(args);                                                            \
    return r

memerr _essl_error(error_context *ctx, error_code code, int source_offset, const char *fmt, ...)
{
    ESSL_LOG_FORWARD(message_kind::error, source_offset);
}

memerr _essl_warning(error_context *ctx, error_code code, int source_offset, const char *fmt, ...)
{
    ESSL_LOG_FORWARD(message_kind::warning, source_offset);
}

memerr _essl_note(error_context *ctx, error_code code, int source_offset, const char *fmt, ...)
{
    ESSL_LOG_FORWARD(message_kind::note, source_offset);
}

// Takes the position from the node, which must not be null.
memerr _essl_error_node(error_context *ctx, error_code code, const node *n, const char *fmt, ...)
{
    ESSL_LOG_FORWARD(message_kind::error_node, node_offset(n));
}

memerr _essl_warning_node(error_context *ctx, error_code code, const node *n, const char *fmt, ...)
{
    ESSL_LOG_FORWARD(message_kind::warning, node_offset(n));
}

memerr _essl_note_node(error_context *ctx, error_code code, const node *n, const char *fmt, ...)
{
    ESSL_LOG_FORWARD(message_kind::note, node_offset(n));
}

#undef ESSL_LOG_FORWARD

void _essl_error_out_of_memory(error_context *ctx) { ctx->out_of_memory = 1; }

// Adds internal errors and one more for lack of memory, so a nonzero result covers every kind of
// failure recorded here.
unsigned _essl_error_get_n_errors(const error_context *ctx)
{
    return ctx->n_errors + ctx->n_internal_errors + (unsigned)ctx->out_of_memory;
}

unsigned _essl_error_get_n_warnings(const error_context *ctx) { return ctx->n_warnings; }

// The size includes the terminator and, after memory ran out, the closing line, whose length is
// measured by formatting into no buffer.
size_t _essl_error_get_log_size(const error_context *ctx)
{
    if (!ctx->out_of_memory) return ctx->buf_idx + 1;
    int oom_len = snprintf(nullptr, 0, OUT_OF_MEMORY_FORMAT, code_to_str(ERR_OUT_OF_MEMORY));
    return ctx->buf_idx + (size_t)oom_len + 1;
}

size_t _essl_error_get_log(const error_context *ctx, char *buffer, size_t buffer_size)
{
    if (buffer == nullptr || buffer_size == 0) return 0;
    size_t n = ctx->buf_idx;
    // One byte is kept for the terminator: a buffer of 10 takes at most 9 characters of a longer
    // log.
    if (n > buffer_size - 1) n = buffer_size - 1;
    if (n > 0) memcpy(buffer, ctx->buf, n);
    buffer[n] = '\0';
    if (ctx->out_of_memory) {
        // Gets only the space left after the copied text, so snprintf cuts the line short in a
        // small buffer.
        snprintf(buffer + n, buffer_size - n, OUT_OF_MEMORY_FORMAT, code_to_str(ERR_OUT_OF_MEMORY));
    }
    return n;
}

const char *_essl_vora_core_name(vora_core core)
{
    switch (core) {
    case CORE_VORA_GX: return "VoraGX";
    case CORE_VORA_K3: return "VoraK3";
    case CORE_VORA_K5_GP: return "Vora-K5 GP";
    case CORE_VORA_K5_PP: return "Vora-K5 PP";
    default: break;
    }
    // Where assertions are compiled out, an unknown core yields an empty name instead of null.
    assert(!"no target uses this core");
    return "";
}

}  // namespace essl
