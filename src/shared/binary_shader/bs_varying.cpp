// Varying tables: the vertex shader's outputs matched with the fragment
// shader's inputs, and the layout of the per-vertex varying streams.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

using namespace vora_bs;

namespace {

// Reads the varying symbols of both stages, matches them by name and works out the streams that
// carry them from vertex to fragment shader. Vertex records are read first, because each fragment
// record is looked up in the name index they fill; a match is merged into the vertex symbol, which
// is the one kept. The fragment locations gained by that merge then drive the stream layout, and
// the layout's register count in turn fixes the numbers given to the position and point size
// registers. The table therefore has to be complete before the streams are set up.
constexpr u32 kVertexOutputCells = 64;
// One register becomes one stream entry, so this is both the size of the stream info array and the
// upper limit of the stream count.
constexpr u32 kVaryingRegisters = 12;
// Twelve registers of four components give 48 cells. Fragment locations count in these cells:
// location 17 is the second component of register 4.
constexpr u32 kVaryingCells = kVaryingRegisters * 4;
/* The smallest "VVAR" block: header, a name block and the fixed fields. */
constexpr u32 kMinVaryingBlock = 8 + 9 + 20;

// Builds a symbol from one VVAR record. On success the caller owns the symbol in `out`; on failure
// `out` stays null and there is nothing for the caller to free. The reads consume the stream in
// sequence, so their order is the layout of the record and must not be changed.
vora_err_code read_and_allocate_varying_variable(bs_stream *block, bs_symbol **out)
{
    *out = nullptr;
    bs_symbol *symbol = nullptr;
    const vora_err_code err = bs_read_symbol_record_head(block, VVAR, 20, &symbol);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    bs_read_symbol_record_fields(block, symbol);
    symbol->extra.varying.clamped = load_u8_value(block);
    bs_stream_skip(block, 2);
    // The record holds a single location and does not say which stage it belongs to, so both
    // halves receive it. Each loader then uses its own half, and the vertex loader resets the
    // other one.
    symbol->location.vertex = symbol->location.fragment = load_s16_value(block);
    symbol->extra.varying.attribute_copy = load_s16_value(block);
    // Must run before the symbol is handed out, since both loaders add the block size to the
    // location when they check the register limits.
    bs_update_symbol_block_size(symbol);
    if (!bs_skip_symbol_record_blocks(block)) {
        // `out` has not been set yet, so this is the last place where the symbol can be released.
        bs_symbol_free(symbol);
        return VORA_ERR_FUNCTION_FAILED;
    }
    *out = symbol;
    return VORA_ERR_NO_ERROR;
}

/* The varying rules, on the given stage's half, against the varyings read
 * before it. */
bool validate_varying_values(const bs_symbol *s, bool fragment, const bs_name_index *earlier)
{
    // Relies on the order of the datatype enumerators: whatever lies outside the range from FLOAT
    // to MATRIX cannot be a varying.
    if (s->datatype < DATATYPE_FLOAT || s->datatype > DATATYPE_MATRIX) {
        return false;
    }
    const u32 bits = fragment ? s->type.primary.bit_precision.fragment : s->type.primary.bit_precision.vertex;
    const u32 precision = fragment ? s->type.primary.essl_precision.fragment : s->type.primary.essl_precision.vertex;
    const u32 stride = fragment ? s->type.primary.vector_stride.fragment : s->type.primary.vector_stride.vertex;
    const s32 location = fragment ? s->location.fragment : s->location.vertex;
    // A location of -1 is accepted and means that no register is assigned; later steps skip such a
    // half. Anything lower is rejected.
    if ((bits != 16 && bits != 24 && bits != 32) || precision < 1 || precision > 3 || s->type.primary.invariant > 1 ||
        s->type.primary.vector_size == 0 || stride == 0 || location < -1) {
        return false;
    }
    // A name already in the index makes the record a duplicate, so the caller has to insert a
    // symbol after this check and not before it.
    return bs_name_index_find(earlier, s->name) == nullptr;
}

/* Reads the announced count and the room the table needs (bs_table_room). */
vora_err_code read_header(bs_log *log, bs_stream *stream, const char *corrupt, u32 *count, u32 *room)
{
    *count = 0;
    *room = 0;
    // An empty stream is a stage without varyings, not an error; count and room stay zero.
    if (bs_stream_bytes_remaining(stream) == 0) {
        return VORA_ERR_NO_ERROR;
    }
    const u32 payload = bs_read_or_skip_header(stream, SVAR);
    // The 32-bit count needs four bytes. Without this test the subtraction of 4 from the payload
    // below would wrap around for a shorter block.
    if (payload <= 3) {
        return fail(log, corrupt);
    }
    *count = load_u32_value(stream);
    *room = bs_table_room(*count, payload - 4, kMinVaryingBlock);
    return VORA_ERR_NO_ERROR;
}

/* Reads the vertex varyings into `table`; `names` receives every varying
 * held in it. */
vora_err_code load_vertex_varyings(bs_program *po, bs_stream *stream, bs_symbol_table *table, bs_name_index *names,
                                   u32 *announced)
{
    // Doubles as the next free table slot and as the number to compare with the announced count.
    // It never exceeds that count.
    u32 held = 0;
    while (bs_stream_bytes_remaining(stream) > 0) {
        bs_stream block;
        const vora_err_code entered = bs_create_subblock_stream(stream, &block);
        if (entered != VORA_ERR_NO_ERROR) {
            bs_set_error(&po->log, "L0001", "Vertex shader is invalid; corrupt SVAR datastream detected");
            return entered;
        }
        const blocktype tag = bs_peek_header_name(&block);
        if (tag == NO_BLOCK) {
            return fail(&po->log, "Vertex shader is invalid; corrupt SVAR block detected");
        }
        // Blocks with another tag are ignored and do not count towards the announced number.
        if (tag != VVAR) {
            continue;
        }
        // Tested before the record is read, so a surplus record is never allocated. It also
        // guarantees that the announced count is at least one when a built-in lowers it further
        // down, so that count cannot wrap below zero.
        if (held == *announced) {
            return fail(&po->log, "Vertex shader invalid; mismatch between announced and found varyings");
        }
        bs_symbol *symbol = nullptr;
        const vora_err_code err = read_and_allocate_varying_variable(&block, &symbol);
        if (err != VORA_ERR_NO_ERROR) {
            bs_set_error(&po->log, "L0001", "Vertex shader is invalid; illegal VVAR block detected");
            return err;
        }
        // Until the symbol is stored in the program or in the table it belongs to this loop, hence
        // the free on both failure paths.
        if (!validate_varying_values(symbol, false, names)) {
            bs_symbol_free(symbol);
            return fail(&po->log, "Vertex shader corrupt; invalid varying values found");
        }
        // A varying may end exactly at the limit: location 60 with a block of 4 cells gives 64 and
        // passes, location 61 does not. The signed 64-bit cast keeps a location of -1 negative in
        // the sum.
        if (static_cast<s64>(symbol->location.vertex) + symbol->block_size.vertex > kVertexOutputCells) {
            bs_symbol_free(symbol);
            return fail(&po->log, "Vertex shader varying symbol location exceeds hardware limit");
        }
        // Discards the copy made by the reader. The fragment half stays at -1 until a fragment
        // varying of the same name is merged in, so an output the fragment shader does not declare
        // takes no stream space.
        symbol->location.fragment = -1;
        const bool position = _vora_sys_strcmp(symbol->name, "gl_Position") == 0;
        const bool pointsize = _vora_sys_strcmp(symbol->name, "gl_PointSize") == 0;
        // The two built-ins go to their own slots in the program and not into the table, so both
        // counts drop by one. With 3 announced and one of them gl_Position, 2 ordinary varyings
        // remain to be found. They are not indexed either, so a fragment varying with one of these
        // names finds no vertex partner.
        if (position || pointsize) {
            bs_symbol **slot = position ? &po->varying_position_symbol : &po->varying_pointsize_symbol;
            // Built-in names are missing from the index that detects duplicates, so a repeated
            // record gets this far and replaces the symbol stored before it.
            bs_symbol_free(*slot);
            *slot = symbol;
            (*announced)--;
            table->member_count--;
            continue;
        }
        table->members[held++] = symbol;
        bs_name_index_insert(names, symbol);
    }
    // Too many records were refused inside the loop, so only a shortfall is left to detect here.
    if (held < *announced) {
        return fail(&po->log, "Vertex shader invalid; contains less varyings than announced");
    }
    return VORA_ERR_NO_ERROR;
}

/* Reads the fragment varyings and matches them by name with the vertex
 * varyings in `vertex_names`; `seen` holds the fragment symbols read (for
 * the caller to free) and `seen_names` indexes them. */
vora_err_code load_fragment_varyings(bs_program *po, bs_stream *stream, const bs_name_index *vertex_names,
                                     bs_symbol **seen, bs_name_index *seen_names, u32 announced)
{
    // Next free slot in `seen`, and the number of fragment varyings read so far.
    u32 used = 0;
    while (bs_stream_bytes_remaining(stream) > 0) {
        bs_stream block;
        const vora_err_code entered = bs_create_subblock_stream(stream, &block);
        if (entered != VORA_ERR_NO_ERROR) {
            bs_set_error(&po->log, "L0001", "Fragment shader is invalid; corrupt SVAR datastream detected");
            return entered;
        }
        const blocktype tag = bs_peek_header_name(&block);
        if (tag == NO_BLOCK) {
            return fail(&po->log, "Fragment shader corrupt; damaged SVAR block detected");
        }
        if (tag != VVAR) {
            continue;
        }
        if (used == announced) {
            return fail(&po->log, "Fragment shader corrupt; mismatch between declared and found varyings");
        }
        bs_symbol *symbol = nullptr;
        const vora_err_code err = read_and_allocate_varying_variable(&block, &symbol);
        if (err != VORA_ERR_NO_ERROR) {
            bs_set_error(&po->log, "L0001", "Fragment shader is invalid; illegal VVAR block detected");
            return err;
        }
        // The symbol is not in `seen` yet, so the caller's cleanup would miss it and it has to be
        // freed here.
        if (!validate_varying_values(symbol, true, seen_names)) {
            bs_symbol_free(symbol);
            return fail(&po->log, "Fragment shader corrupt; invalid varying values found");
        }
        // Stored before the matching starts: from here on the caller frees the symbol, which is
        // why the error returns below do not.
        seen[used++] = symbol;
        bs_name_index_insert(seen_names, symbol);
        bs_symbol *vertex = bs_name_index_find(vertex_names, symbol->name);
        if (vertex != nullptr) {
            char reason[512];
            reason[0] = '\0';
            if (!bs_symbol_type_compare(vertex, symbol, reason, sizeof(reason))) {
                bs_set_program_link_error_type_mismatch_varying(po, reason);
                return VORA_ERR_FUNCTION_FAILED;
            }
            // Gives the vertex symbol its fragment half. The stream setup reads that half from the
            // table after the fragment symbols have been freed.
            bs_symbol_merge_shadertype_specifics(vertex, symbol);
        }
        // Negative locations are left out first, so the unsigned cast is exact. Location 44 with 4
        // cells ends at 48 and fits, location 45 does not. The test precedes the one for a missing
        // partner, so a location out of range is reported as corruption even when the vertex
        // shader lacks the name.
        if (symbol->location.fragment >= 0 &&
            static_cast<u64>(symbol->location.fragment) + symbol->block_size.fragment > kVaryingCells) {
            return fail(&po->log, "Fragment shader varying symbol location exceeds hardware limit");
        }
        // Applies to a fragment varying without a register (-1) as well: being declared is enough
        // to need a vertex partner.
        if (vertex == nullptr) {
            bs_set_program_link_error_missing_vertex_shader_varying(po, symbol->name);
            return VORA_ERR_FUNCTION_FAILED;
        }
    }
    if (used != announced) {
        return fail(&po->log, "Fragment shader corrupt; mismatch between declared and found varyings");
    }
    return VORA_ERR_NO_ERROR;
}

// Rounds up by division, so the alignment need not be a power of two: 13 aligned to 12 gives 24.
u32 align_up(u32 value, u32 alignment)
{
    // A register without used cells has size 0 and is passed here as the alignment; returning the
    // value unchanged avoids a division by zero.
    if (alignment == 0) {
        return value;
    }
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

namespace vora_bs {

// Fills the program's varying table, its stream layout and the output register numbers of the
// vertex pass. Symbols and indexes built on the way are released on both outcomes. The table is
// freed here only if reading or matching fails; once it is attached to the program, a later
// failure leaves it there.
vora_err_code __vora_binary_shader_load_varying_table(bs_program *po, bs_stream *vertex_stream,
                                                      bs_stream *fragment_stream)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(vertex_stream);
    VORA_DEBUG_ASSERT_POINTER(fragment_stream);
    u32 vertex_count = 0;
    u32 fragment_count = 0;
    u32 vertex_room = 0;
    u32 fragment_room = 0;
    vora_err_code err = read_header(&po->log, vertex_stream, "Vertex shader varying symbols are corrupt",
                                    &vertex_count, &vertex_room);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    err = read_header(&po->log, fragment_stream, "Fragment shader varying symbols are corrupt", &fragment_count,
                      &fragment_room);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    /* Each slot is filled by a record of at least kMinVaryingBlock bytes, so
     * the records found never outnumber the room. */
    bs_symbol_table *table = bs_symbol_table_alloc(vertex_room);
    if (table == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    // Keeps the number of slots allocated, because loading the vertex varyings lowers the table's
    // member count.
    const u32 allocated = vertex_room;
    // At least one element is requested, since a zero-sized allocation may return null and would
    // be mistaken for lack of memory.
    bs_symbol **seen = static_cast<bs_symbol **>(bs_calloc(fragment_room > 0 ? fragment_room : 1, sizeof(bs_symbol *)));
    if (seen == nullptr) {
        bs_symbol_table_free(table);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    bs_name_index vertex_names;
    bs_name_index fragment_names;
    err = bs_name_index_init(&vertex_names, vertex_room);
    if (err == VORA_ERR_NO_ERROR) {
        // If the second index fails the first is released at once, so the block below runs with
        // both indexes ready or not at all.
        err = bs_name_index_init(&fragment_names, fragment_room);
        if (err != VORA_ERR_NO_ERROR) {
            bs_name_index_release(&vertex_names);
        }
    }
    if (err == VORA_ERR_NO_ERROR) {
        // The count is passed by address because the loader lowers it for the built-ins it takes
        // out.
        err = load_vertex_varyings(po, vertex_stream, table, &vertex_names, &vertex_count);
        if (err == VORA_ERR_NO_ERROR) {
            err = load_fragment_varyings(po, fragment_stream, &vertex_names, seen, &fragment_names, fragment_count);
        }
        bs_name_index_release(&vertex_names);
        bs_name_index_release(&fragment_names);
    }
    // Goes over the whole room and not just the symbols read; the zeroed allocation leaves unused
    // slots null.
    for (u32 i = 0; i < fragment_room; i++) {
        bs_symbol_free(seen[i]);
    }
    bs_free(seen);
    if (err != VORA_ERR_NO_ERROR) {
        /* The count may have shrunk for gl_Position and gl_PointSize. */
        table->member_count = allocated;
        bs_symbol_table_free(table);
        return err;
    }
    // From here the program holds the table, so the error return below does not free it.
    po->varying_symbols = table;
    err = __vora_binary_shader_setup_varying_streams(po);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    bs_vertex_flags *flags = &po->vertex_pass.flags.vertex;
    // Varying streams take the first registers, then position, then point size. With 3 streams,
    // position gets register 3, point size register 4 and the total is 5; without a position,
    // point size moves down to 3.
    flags->num_output_registers = po->varying_streams.count;
    if (po->varying_position_symbol != nullptr && po->varying_position_symbol->location.vertex >= 0) {
        flags->position_register = static_cast<s32>(flags->num_output_registers++);
    } else {
        flags->position_register = -1;
    }
    if (po->varying_pointsize_symbol != nullptr && po->varying_pointsize_symbol->location.vertex >= 0) {
        flags->pointsize_register = static_cast<s32>(flags->num_output_registers++);
    } else {
        flags->pointsize_register = -1;
    }
    return VORA_ERR_NO_ERROR;
}

// Derives the layout from the merged table in passes: mark the used cells with their width, turn
// them into component counts and sizes per register, place the streams one after another, then
// check the result. It starts from a clean state, so it can be run again on the same program.
vora_err_code __vora_binary_shader_setup_varying_streams(bs_program *po)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    bs_varying_stream_set *streams = &po->varying_streams;
    bs_free(streams->info);
    streams->info = static_cast<bs_varying_stream_info *>(bs_calloc(kVaryingRegisters, sizeof(bs_varying_stream_info)));
    // Reset before the allocation is tested, so a failure leaves an empty set and not old counts
    // beside a null array.
    streams->count = 0;
    streams->block_stride = 0;
    if (streams->info == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    // Bits needed per cell: 0 for unused, otherwise 16 or 32.
    u32 usage[kVaryingCells] = {};
    const bs_symbol_table *table = po->varying_symbols;
    for (u32 i = 0; table != nullptr && i < table->member_count; i++) {
        const bs_symbol *s = table->members[i];
        VORA_DEBUG_ASSERT(s != nullptr, ("Null pointer symbol"));
        VORA_DEBUG_ASSERT(s->datatype != DATATYPE_STRUCT, ("struct varyings not allowed"));
        if (s->location.fragment < 0) {
            continue;
        }
        const u32 vector_size = s->type.primary.vector_size;
        // Matrices are taken as square: a vector size of 3 means 3 columns of 3 components.
        const u32 columns = s->datatype == DATATYPE_MATRIX ? vector_size : 1;
        // 32 bits are used only if the fragment side has more than 16 and the vertex side is high
        // precision, or if the varying is invariant. A 24-bit fragment varying with a medium
        // precision vertex output is stored in 16.
        const bool wide = (s->type.primary.bit_precision.fragment > 16 &&
                           s->type.primary.essl_precision.vertex == PRECISION_HIGH) ||
                          s->type.primary.invariant != 0;
        /* Elements at stride 0 share their cells: one stands for all, so that
         * an array of 65535 such elements costs no more than one. */
        const u32 elements = s->array_element_stride.fragment == 0 ? 1 : max1(s->array_size);
        bs_work_count(elements);
        for (u32 e = 0; e < elements; e++) {
            for (u32 c = 0; c < columns; c++) {
                for (u32 k = 0; k < vector_size; k++) {
                    // At location 8 with an element stride of 4, component 1 of element 2 falls in
                    // cell 8 + 2 * 4 + 1 = 17. The sum is 64 bits wide so that large strides
                    // cannot wrap.
                    const u64 cell = static_cast<u64>(s->location.fragment) +
                                     static_cast<u64>(e) * s->array_element_stride.fragment +
                                     static_cast<u64>(c) * s->type.primary.vector_stride.fragment + k;
                    VORA_DEBUG_ASSERT(cell < kVaryingCells, ("offset is wrong"));
                    usage[cell] = wide ? 32 : 16;
                }
            }
        }
    }
    for (u32 r = 0; r < kVaryingRegisters; r++) {
        const u32 *cells = &usage[4 * r];
        u32 components = 0;
        // Streams have two or four components: a lone scalar in cell 0 gets 2, and a vec3 gets 4
        // because cell 2 is used.
        if (cells[2] != 0 || cells[3] != 0) {
            components = 4;
        } else if (cells[0] != 0 || cells[1] != 0) {
            components = 2;
        }
        if (components == 0) {
            continue;
        }
        streams->info[r].component_count = components;
        // A single 32-bit cell widens the whole register, as a stream has one component size.
        streams->info[r].component_size =
            (cells[0] == 32 || cells[1] == 32 || cells[2] == 32 || cells[3] == 32) ? 4 : 2;
        // This is the highest used register plus one, not the number of used registers. With
        // registers 0 and 2 in use it is 3, and register 1 remains as an entry of zeros.
        streams->count = r + 1;
    }
    u32 alignment = 0;
    for (u32 r = 0; r < streams->count; r++) {
        bs_varying_stream_info *s = &streams->info[r];
        const u32 size = s->component_count * s->component_size;
        if (r == 0) {
            s->offset = 0;
        } else {
            const bs_varying_stream_info *prev = &streams->info[r - 1];
            // Each stream starts at a multiple of its own size. If register 0 takes 2 * 2 = 4
            // bytes and register 1 takes 4 * 4 = 16, the second starts at offset 16.
            s->offset = align_up(prev->offset + prev->component_count * prev->component_size, size);
        }
        // Register 0 counts as at least 8 bytes, so the alignment never ends up below 8. A single
        // 4-byte stream therefore still gives a stride of 8.
        const u32 counted = (r == 0 && size < 8) ? 8 : size;
        if (counted > alignment) {
            alignment = counted;
        }
    }
    if (streams->count > 0) {
        const bs_varying_stream_info *last = &streams->info[streams->count - 1];
        u32 stride = align_up(last->offset + last->component_count * last->component_size, alignment);
        stride = align_up(stride, 8);
        if (alignment == 16) {
            stride = align_up(stride, 16);
        }
        streams->block_stride = stride;
    }
    for (u32 r = 0; r < streams->count; r++) {
        const bs_varying_stream_info *s = &streams->info[r];
        // An unused register below the highest used one has a component count of 0 and fails here,
        // so a layout with gaps is reported as an error.
        if (s->component_count < 1 || s->component_count > 4 || s->component_size < 1 || s->component_size > 4) {
            bs_set_error(&po->log, "L0006", "Inconsistent varying set detected, Fragment shader corrupt?");
            return VORA_ERR_FUNCTION_FAILED;
        }
    }
    return VORA_ERR_NO_ERROR;
}

} // namespace vora_bs
