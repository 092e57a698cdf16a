// Attribute tables: the vertex shader's attributes, checked against the
// input register file, and the input streams they occupy.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

using namespace vora_bs;

namespace {

// Vertex locations count cells, four to a register, so the register file spans cells 0 to 63.
constexpr u32 kInputRegisters = 16;
constexpr u32 kInputCells = kInputRegisters * 4;
/* The smallest "VATT" block: header, a name block and the fixed fields. */
constexpr u32 kMinAttributeBlock = 8 + 9 + 16;

/* Input registers an attribute occupies: [first, end); false for a missing
 * attribute or one without a location, which occupies none. */
bool occupied_registers(const bs_symbol *symbol, u32 *first, u32 *end)
{
    if (symbol == nullptr || symbol->location.vertex < 0) {
        return false;
    }
    // Sizes round up to whole registers: location 8 with a block size of 5 gives first 2 and end
    // 4, so registers 2 and 3. This is exact only for locations that are multiples of 4, which
    // validate_attribute_values demands.
    const u32 location = static_cast<u32>(symbol->location.vertex);
    *first = location / 4;
    *end = *first + (symbol->block_size.vertex + 3) / 4;
    return true;
}

vora_err_code read_and_allocate_attribute_variable(bs_stream *block, bs_symbol **out)
{
    *out = nullptr;
    bs_symbol *symbol = nullptr;
    const vora_err_code err = bs_read_symbol_record_head(block, VATT, 16, &symbol);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    // The reads from here on follow the byte order of the record and each moves the stream
    // forward, so they cannot be swapped.
    bs_read_symbol_record_fields(block, symbol);
    bs_stream_skip(block, 1);
    symbol->location.vertex = load_s16_value(block);
    bs_update_symbol_block_size(symbol);
    symbol->location.fragment = -1;
    if (!bs_skip_symbol_record_blocks(block)) {
        // The symbol belongs to this function until it is stored in the out parameter, so a late
        // failure has to free it.
        bs_symbol_free(symbol);
        return VORA_ERR_FUNCTION_FAILED;
    }
    *out = symbol;
    return VORA_ERR_NO_ERROR;
}

// Checks one symbol on its own and its name against those accepted so far. Clashes between
// registers are left to validate_attribute_locations, which needs the whole table.
bool validate_attribute_values(const bs_symbol *s, const bs_name_index *earlier)
{
    if (s->datatype < DATATYPE_FLOAT || s->datatype > DATATYPE_MATRIX) {
        return false;
    }
    const u32 bits = s->type.primary.bit_precision.vertex;
    const u32 precision = s->type.primary.essl_precision.vertex;
    const u32 stride = s->type.primary.vector_stride.vertex;
    if ((bits != 16 && bits != 24 && bits != 32) || precision < 1 || precision > 3 || s->type.primary.invariant > 1 ||
        s->type.primary.vector_size == 0 || stride < 1 || stride > 4) {
        return false;
    }
    const s32 location = s->location.vertex;
    // Only -1 may stand for a missing location. Others must start a register and end within the
    // file: location 60 passes with a block size of 4, but not with 5. The sum is taken in 64 bits
    // so that a huge block size cannot wrap.
    if (location != -1) {
        if (location < 0 || location % 4 != 0 ||
            static_cast<u64>(location) + s->block_size.vertex > kInputCells) {
            return false;
        }
    }
    return bs_name_index_find(earlier, s->name) == nullptr;
}

// Marks each occupied register and fails on the first one claimed twice. Attributes without a
// location are passed over, as they take no register yet.
bool validate_attribute_locations(const bs_symbol_table *table)
{
    bool used[kInputRegisters] = {};
    for (u32 i = 0; i < table->member_count; i++) {
        const bs_symbol *s = table->members[i];
        u32 first = 0;
        u32 end = 0;
        if (!occupied_registers(s, &first, &end)) {
            continue;
        }
        for (u32 r = first; r < end; r++) {
            VORA_DEBUG_ASSERT(r < kInputRegisters,
                              ("cannot use cells outside the legal range, should've been caught earlier"));
            if (used[r]) {
                return false;
            }
            used[r] = true;
        }
    }
    return true;
}

} // namespace

namespace vora_bs {

// Builds the table in a local variable and stores it in the program only once every check has
// passed, so a failed parse leaves attribute_symbols null. An empty stream is valid and gives a
// table without attributes.
vora_err_code __vora_binary_shader_load_attribute_table(bs_program *po, bs_stream *stream)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(stream);
    VORA_DEBUG_ASSERT(po->attribute_symbols == nullptr,
                      ("Program Object must be init/resetted before calling this function"));
    u32 declared = 0;
    u32 room = 0;
    if (bs_stream_bytes_remaining(stream) > 0) {
        const u32 payload = bs_read_or_skip_header(stream, SATT);
        // The declared count takes four bytes; this test also keeps payload - 4 below from
        // wrapping.
        if (payload <= 3) {
            return fail(&po->log, "Vertex shader attribute symbols are corrupt");
        }
        declared = load_u32_value(stream);
        room = bs_table_room(declared, payload - 4, kMinAttributeBlock);
    }
    bs_symbol_table *table = bs_symbol_table_alloc(room);
    if (table == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    bs_name_index names;
    if (bs_name_index_init(&names, room) != VORA_ERR_NO_ERROR) {
        bs_symbol_table_free(table);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    u32 read = 0;
    vora_err_code err = VORA_ERR_NO_ERROR;
    while (err == VORA_ERR_NO_ERROR && bs_stream_bytes_remaining(stream) > 0) {
        bs_stream block;
        err = bs_create_subblock_stream(stream, &block);
        if (err != VORA_ERR_NO_ERROR) {
            bs_set_error(&po->log, "L0001", "Vertex shader is invalid; corrupt SATT datastream detected");
            break;
        }
        const blocktype tag = bs_peek_header_name(&block);
        if (tag == NO_BLOCK) {
            err = fail(&po->log, "Vertex shader attribute symbols are corrupt");
            break;
        }
        // Blocks of other kinds are ignored. The sub-stream has already been taken from the
        // parent, so the loop moves on to the next block.
        if (tag != VATT) {
            continue;
        }
        // Tested before the record is read, so the table never receives more symbols than were
        // declared.
        if (read == declared) {
            err = fail(&po->log, "Vertex shader corrupt; mismatch between declared and found attributes");
            break;
        }
        bs_symbol *symbol = nullptr;
        err = read_and_allocate_attribute_variable(&block, &symbol);
        if (err != VORA_ERR_NO_ERROR) {
            bs_set_error(&po->log, "L0001", "Vertex attribute symbols are corrupt");
            break;
        }
        if (!validate_attribute_values(symbol, &names)) {
            // Not yet in the table, so freeing the table at the end would not reach this symbol.
            bs_symbol_free(symbol);
            err = fail(&po->log, "Vertex shader attribute symbols are outside legal values");
            break;
        }
        table->members[read++] = symbol;
        // Inserted only after validation; otherwise the symbol would find its own name and count
        // as a duplicate.
        bs_name_index_insert(&names, symbol);
    }
    // Reached from every exit of the loop, so the error branches above must break rather than
    // return.
    bs_name_index_release(&names);
    if (err == VORA_ERR_NO_ERROR && read != declared) {
        err = fail(&po->log, "Vertex shader attribute symbols are corrupt");
    }
    if (err == VORA_ERR_NO_ERROR && declared > 0 && !validate_attribute_locations(table)) {
        err = fail(&po->log, "Vertex shader attribute locations are corrupt");
    }
    if (err != VORA_ERR_NO_ERROR) {
        bs_symbol_table_free(table);
        return err;
    }
    po->attribute_symbols = table;
    // The program owns the table by now, and it stays there even if the stream setup runs out of
    // memory.
    return bs_setup_attribute_streams(po);
}

// Rebuilds the stream list from the symbol table and can be run again, as it first drops the old
// list. If the allocation fails, the program is left with a count of 0 and a null array.
vora_err_code bs_setup_attribute_streams(bs_program *po)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    po->attribute_streams.count = 0;
    bs_free(po->attribute_streams.info);
    po->attribute_streams.info =
        static_cast<bs_attribute_stream_info *>(bs_calloc(kInputRegisters, sizeof(bs_attribute_stream_info)));
    if (po->attribute_streams.info == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    u32 highest = 0;
    const bs_symbol_table *table = po->attribute_symbols;
    for (u32 i = 0; table != nullptr && i < table->member_count; i++) {
        bs_symbol *s = table->members[i];
        u32 first = 0;
        u32 end = 0;
        if (!occupied_registers(s, &first, &end)) {
            continue;
        }
        for (u32 r = first; r < end; r++) {
            // A register is listed once, with the first symbol that covers it. That is why
            // kInputRegisters entries are enough.
            bool present = false;
            for (u32 k = 0; k < po->attribute_streams.count; k++) {
                if (po->attribute_streams.info[k].index == r) {
                    present = true;
                    break;
                }
            }
            if (!present) {
                VORA_DEBUG_ASSERT(po->attribute_streams.count < kInputRegisters, ("using too many streams!"));
                po->attribute_streams.info[po->attribute_streams.count].index = r;
                po->attribute_streams.info[po->attribute_streams.count].symbol = s;
                po->attribute_streams.count++;
            }
        }
        if (end > highest) {
            highest = end;
        }
    }
    // Counts up to the highest register used, gaps included: attributes in registers 0 and 5 give
    // 6. Without any located attribute the value is still 1.
    po->vertex_pass.flags.vertex.num_input_registers = highest > 0 ? highest : 1;
    return VORA_ERR_NO_ERROR;
}

} // namespace vora_bs
