// Internals of the binary shader loader and linker: the container stream
// and block primitives, the allocation wrappers, and the table loaders that
// the link calls.
#ifndef VORA_SHARED_BINARY_SHADER_BS_INTERNAL_H
#define VORA_SHARED_BINARY_SHADER_BS_INTERNAL_H

#include "base/vora_types.h"
#include "shared/binary_shader/bs_object.h"

namespace vora_bs {

/* ----------------------------------------------------------- allocation */

/* Every CPU allocation of the loader goes through these. The test control
 * can make the n-th allocation fail and counts what is still allocated; it
 * is off unless a test turns it on. */
void *bs_malloc(u32 size);
void *bs_calloc(u32 n, u32 size);
void bs_free(void *p);

struct bs_alloc_test_control {
    bool enabled;
    u64 fail_at;     /* allocation number (from 1) that fails; 0 = none */
    u64 count;       /* allocations attempted since enabling */
    s64 outstanding; /* successful allocations not yet freed */
    u64 bytes;       /* bytes of all successful allocations */
};
/* Enables the control with a fresh state (fail_at 0 disables failures). */
void bs_alloc_test_begin(u64 fail_at);
/* Stops counting and returns the state reached. */
bs_alloc_test_control bs_alloc_test_end();
/* For a memory double: counts one allocation and says whether it must fail. */
bool bs_alloc_test_should_fail();

/* Elements of varying arrays walked by the stream set-up and the output
 * renumbering, counted while a test has turned the count on: the cost of a
 * link measured as work, not time. */
void bs_work_test_begin();
u64 bs_work_test_end();
void bs_work_count(u64 elements);

/* The slots a table needs for the `declared` records of a payload of `bytes`
 * whose records take at least `min_record` bytes each: no more can be found,
 * so a count beyond that takes no memory and is refused by the count check
 * after the records. */
inline u32 bs_table_room(u32 declared, u32 bytes, u32 min_record)
{
    const u32 most = bytes / min_record;
    return declared < most ? declared : most;
}

/* ------------------------------------------------------ stream and blocks */

#define BS_TAG(a, b, c, d) \
    ((static_cast<u32>(a) << 24) | (static_cast<u32>(b) << 16) | (static_cast<u32>(c) << 8) | static_cast<u32>(d))

enum blocktype : u32 {
    NO_BLOCK = 0,
    QBC1 = BS_TAG('Q', 'B', 'C', '1'),
    CVER = BS_TAG('C', 'V', 'E', 'R'),
    CFRA = BS_TAG('C', 'F', 'R', 'A'),
    SUNI = BS_TAG('S', 'U', 'N', 'I'),
    SATT = BS_TAG('S', 'A', 'T', 'T'),
    SVAR = BS_TAG('S', 'V', 'A', 'R'),
    VUNI = BS_TAG('V', 'U', 'N', 'I'),
    VATT = BS_TAG('V', 'A', 'T', 'T'),
    VVAR = BS_TAG('V', 'V', 'A', 'R'),
    DBIN = BS_TAG('D', 'B', 'I', 'N'),
    VPRO = BS_TAG('V', 'P', 'R', 'O'),
    STRI = BS_TAG('S', 'T', 'R', 'I'),
    FPOI = BS_TAG('F', 'P', 'O', 'I'),
    FTRA = BS_TAG('F', 'T', 'R', 'A'),
    FDIS = BS_TAG('F', 'D', 'I', 'S'),
    FSTA = BS_TAG('F', 'S', 'T', 'A'),
    FBUU = BS_TAG('F', 'B', 'U', 'U'),
    VINI = BS_TAG('V', 'I', 'N', 'I'),
    FINS = BS_TAG('F', 'I', 'N', 'S'),
    BATT = BS_TAG('B', 'A', 'T', 'T'),
    VIDX = BS_TAG('V', 'I', 'D', 'X'),
    DPRO = BS_TAG('D', 'P', 'R', 'O'),
    VSOP = BS_TAG('V', 'S', 'O', 'P'),
    VACT = BS_TAG('V', 'A', 'C', 'T'),
    EXPR = BS_TAG('E', 'X', 'P', 'R'),
    OPND = BS_TAG('O', 'P', 'N', 'D'),
    /* The nested form of VIDX. */
    ITDR = BS_TAG('I', 'T', 'D', 'R'),
    IYUV = BS_TAG('I', 'Y', 'U', 'V'),
    IGRD = BS_TAG('I', 'G', 'R', 'D')
};

/* A read cursor over container bytes (not owned). A read past the end sets
 * the sticky `error`, yields 0 and leaves the cursor at the end, so that a
 * short block turns into a failed load instead of a crash. */
struct bs_stream {
    void *data;
    u32 position;
    u32 size;
    u32 error;
};

void bs_stream_init(bs_stream *stream, const void *data, u32 size);

u8 load_u8_value(bs_stream *stream);
u16 load_u16_value(bs_stream *stream);
s16 load_s16_value(bs_stream *stream);
u32 load_u32_value(bs_stream *stream);
s32 load_s32_value(bs_stream *stream);
float load_float_value(bs_stream *stream);

u32 bs_stream_bytes_remaining(bs_stream *stream);
void *bs_stream_head(bs_stream *stream);
/* Moves the cursor forward by n bytes, at most to the end. */
void bs_stream_skip(bs_stream *stream, u32 n);

blocktype bs_peek_header_name(bs_stream *stream);
u32 bs_read_or_skip_header(bs_stream *stream, blocktype expected);
vora_err_code bs_create_subblock_stream(bs_stream *parent, bs_stream *child);
vora_err_code bs_read_VPRO_block(bs_stream *stream, u32 *out);
vora_err_code bs_read_and_allocate_string(bs_stream *stream, char **output);
vora_err_code bs_read_and_allocate_binary_block_contents(bs_stream *stream, void **out_data, u32 *out_size);
vora_err_code bs_copy_binary_block(bs_stream *stream, blocktype blockname, void **out_data, u32 *out_size);

/* Logs an "L0001" line and gives VORA_ERR_FUNCTION_FAILED. */
inline vora_err_code fail(bs_log *log, const char *message)
{
    bs_set_error(log, "L0001", message);
    return VORA_ERR_FUNCTION_FAILED;
}

/* --------------------------------------------------------------- symbols */

/* Elements a symbol holds: its array size, or 1 when it is no array. */
inline u32 max1(u32 array_size)
{
    return array_size > 0 ? array_size : 1;
}

inline bool is_struct(const bs_symbol *symbol)
{
    return symbol->datatype == DATATYPE_STRUCT;
}


int bs_atoi(const char *str);
u32 bs_parse_lookup_name(const char *name, int *indexnumber, s32 *dot_position);
vora_bool bs_filter_symbol(const bs_symbol *symbol, const char **filters, int filtercount);
/* Fills info[n].symbol and info[n].fragment_location for the first `limit`
 * sampler elements in one walk, as bs_symbol_get_nth_sampler(table, n)
 * gives them (fragment_location -1 for a top-level sampler); returns how
 * many it found. */
u32 bs_symbol_enumerate_samplers(bs_symbol_table *table, bs_sampler_info *info, u32 limit);
/* Deepest nesting of structures the loader accepts. */
constexpr u32 BS_MAX_STRUCT_DEPTH = 64;
/* A datatype byte from a container; unknown values become 0, which every
 * table's rules refuse like any other unknown datatype. */
inline bs_datatype bs_datatype_from_byte(u8 value)
{
    return static_cast<bs_datatype>(value <= DATATYPE_SAMPLER_EXTERNAL ? value : 0);
}

/* Records of the uniform, attribute and varying tables ("VUNI", "VATT",
 * "VVAR") open alike. This reads the record's header for `tag` and its name,
 * allocates the symbol and checks the version byte (0 or 2), of which at
 * least `min_size` bytes must follow the name. A failed name read is
 * returned unchanged; *out is set only on success. */
vora_err_code bs_read_symbol_record_head(bs_stream *block, blocktype tag, u32 min_size, bs_symbol **out);
/* Reads the fields the three records share after the version byte, up to
 * the invariant byte, into both stages' halves; a structure keeps no vector
 * fields. */
void bs_read_symbol_record_fields(bs_stream *block, bs_symbol *symbol);
/* Skips the blocks that end a record; false when one of them is no block. */
bool bs_skip_symbol_record_blocks(bs_stream *block);

/* Symbols by name, for the duplicate checks and name searches of the table
 * loaders, so that a table of any size costs O(n log² n) and not O(n²): the
 * entries form sorted runs whose sizes follow the binary digits of the
 * count, and each insert merges the runs of equal size at the end. Symbols
 * are not owned; names are compared in the byte order of _vora_sys_strcmp. */
struct bs_name_index {
    bs_symbol **items;
    bs_symbol **scratch;
    u32 count;
    u32 capacity;
};
/* Room for `capacity` symbols; VORA_ERR_OUT_OF_MEMORY leaves nothing allocated. */
vora_err_code bs_name_index_init(bs_name_index *index, u32 capacity);
void bs_name_index_release(bs_name_index *index);
/* A symbol of that name, or null. */
bs_symbol *bs_name_index_find(const bs_name_index *index, const char *name);
/* Adds a symbol; there must be room for it. */
void bs_name_index_insert(bs_name_index *index, bs_symbol *symbol);

/* ---------------------------------------------------------- table loaders */

vora_err_code __vora_binary_shader_load_uniform_table(bs_program *po, bs_stream *vertex_stream,
                                                      bs_stream *fragment_stream);
vora_err_code __vora_binary_shader_load_attribute_table(bs_program *po, bs_stream *stream);
vora_err_code bs_setup_attribute_streams(bs_program *po);
vora_err_code __vora_binary_shader_load_varying_table(bs_program *po, bs_stream *vertex_stream,
                                                      bs_stream *fragment_stream);
vora_err_code __vora_binary_shader_setup_varying_streams(bs_program *po);
vora_err_code bs_loader_cache_sampler_info(bs_program *po);

/* --------------------------------------------------------------- relink */

u32 extract_bits(const u8 *bytes, u32 bit_offset, u32 n_bits);
void replace_bits(u8 *bytes, u32 bit_offset, u32 n_bits, u32 value);
vora_err_code remap_varyings(bs_program *po, const s32 *table, u32 table_size);

/* Appends `count` equal lines ("errortype message") with one allocation;
 * nothing for a count of 0. */
void bs_set_error_repeated(bs_log *log, const char *errortype, const char *message, u32 count);

/* A run of equal lines not yet in the log. Readers that log one line per
 * skipped block count them here and flush the run before their next line
 * (and at the latest when the reader returns), so that a container of many
 * small blocks costs time linear in its size while the log reads the same. */
struct bs_pending_lines {
    bs_log *log;
    const char *errortype;
    const char *message;
    u32 count;
    bs_pending_lines(bs_log *l, const char *type, const char *msg) : log(l), errortype(type), message(msg), count(0) {}
    ~bs_pending_lines() { flush(); }
    bs_pending_lines(const bs_pending_lines &) = delete;
    bs_pending_lines &operator=(const bs_pending_lines &) = delete;
    void add() { count++; }
    void flush();
};

/* Formats a message into a buffer of extra + 1000 bytes and appends it as one
 * line; out of memory puts the log in its out-of-memory state. Returns
 * VORA_ERR_OUT_OF_MEMORY in that case, else VORA_ERR_FUNCTION_FAILED. */
vora_err_code bs_set_error_formatted(bs_log *log, const char *errortype, u32 extra, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace vora_bs

#endif
