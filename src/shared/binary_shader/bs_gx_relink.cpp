// Geometry-processor relinking: rewriting the output and attribute register
// fields of the linked vertex code in place.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

using namespace vora_bs;

namespace {

// Vertex code is a row of 16-byte words, and the bit positions below count from the start of one
// word, lowest bit of each byte first, as extract_bits reads them.
constexpr u32 kInstructionBytes = 16;
constexpr u32 kAttributeSelectBit = 58;
// Four 3-bit selects follow one another from here, one per output component: component 2 sits at
// 71 + 3 * 2 = 77.
constexpr u32 kComponentSelectBit = 71;
// The first destination serves components 0 and 1, the second components 2 and 3.
constexpr u32 kStoreDestinationBit[2] = {90, 95};
constexpr u32 kSelectNotWritten = 7;
// One entry per scalar cell, numbered 4 * register + component, so 256 entries cover 64 registers.
constexpr u32 kVaryingTableSize = 256;
constexpr u32 kInputRegisters = 16;

// Maps the whole program for reading and writing, since a field is changed by read-modify-write.
// Null means the map failed; after a successful map the caller must call unmap_vertex_code before
// it returns.
u8 *map_vertex_code(bs_program *po)
{
    vora_mem_ref *ref = po->vertex_pass.shader_binary_mem;
    VORA_DEBUG_ASSERT(ref != nullptr, ("Null pointer po->vertex_pass.shader_binary_mem"));
    VORA_DEBUG_ASSERT(ref->vora_memory != nullptr, ("Null pointer po->vertex_pass.shader_binary_mem->vora_memory"));
    return static_cast<u8 *>(_vora_mem_ptr_map_area(ref->vora_memory, 0, po->vertex_pass.shader_size, 1,
                                                    VORA_MEM_PTR_READABLE | VORA_MEM_PTR_WRITABLE));
}

void unmap_vertex_code(bs_program *po)
{
    _vora_mem_ptr_unmap_area(po->vertex_pass.shader_binary_mem->vora_memory);
}

/* Rewrites one instruction's output fields; false when it cannot be done. */
bool remap_instruction(u8 *word, const s32 *table, u32 table_size)
{
    // The old selects are read up front and the new ones collected apart, so the word is not
    // touched until the checks have passed: a false return leaves this instruction as it was.
    u32 selects[4];
    u32 new_selects[4];
    for (u32 k = 0; k < 4; k++) {
        selects[k] = extract_bits(word, kComponentSelectBit + 3 * k, 3);
        new_selects[k] = kSelectNotWritten;
    }
    bool active = false;
    u32 old_register = 0;
    for (u32 unit = 0; unit < 2; unit++) {
        const u32 destination = extract_bits(word, kStoreDestinationBit[unit], 5);
        const bool writes =
            selects[2 * unit] != kSelectNotWritten || selects[2 * unit + 1] != kSelectNotWritten;
        // A destination of 16 or more names output register destination - 16; lower ones are not
        // remapped. A unit whose two selects are both 7 stores nothing, so its destination must
        // not count either.
        if (destination < 16 || !writes) {
            continue;
        }
        // One instruction can be moved only if its active units share a register. Destinations 17
        // and 18 would mean old registers 1 and 2, and the rewrite fails.
        if (active && destination - 16 != old_register) {
            return false;
        }
        active = true;
        old_register = destination - 16;
    }
    if (!active) {
        return true;
    }
    bool new_fixed = false;
    u32 new_register = 0;
    for (u32 k = 0; k < 4; k++) {
        if (selects[k] == kSelectNotWritten) {
            continue;
        }
        const u32 old_cell = 4 * old_register + k;
        // A cell with no entry in the table has no new home: its select stays at 7, which drops
        // the store.
        if (old_cell >= table_size || table[old_cell] < 0) {
            continue;
        }
        // With old_register 1 and k = 2 the old cell is 6; an entry of 13 sends it to register 3,
        // component 1, so its select moves to slot 1.
        const u32 new_cell = static_cast<u32>(table[old_cell]);
        // The first component with an entry fixes the new register. The others must land in the
        // same one, because both units are given a single destination below.
        if (!new_fixed) {
            new_fixed = true;
            new_register = new_cell / 4;
        } else if (new_cell / 4 != new_register) {
            return false;
        }
        const u32 component = new_cell % 4;
        // Two old components may not share one new component, as one of the stores would be lost.
        if (new_selects[component] != kSelectNotWritten) {
            return false;
        }
        new_selects[component] = selects[k];
    }
    // Both destinations are set even if one unit was idle, because a component can move from one
    // unit's pair to the other's. If no component has an entry, the destinations stay as they are
    // and the four selects become 7, which switches the store off.
    if (new_fixed) {
        replace_bits(word, kStoreDestinationBit[0], 5, new_register + 16);
        replace_bits(word, kStoreDestinationBit[1], 5, new_register + 16);
    }
    for (u32 k = 0; k < 4; k++) {
        replace_bits(word, kComponentSelectBit + 3 * k, 3, new_selects[k]);
    }
    return true;
}

// An index past the table is dropped, so a large location or stride cannot write outside it. The
// index is taken in 64 bits so that a sum too big for 32 bits still counts as out of range.
void set_table(s32 *table, u64 index, s64 value)
{
    if (index < kVaryingTableSize) {
        table[index] = static_cast<s32>(value);
    }
}

// Gives -1, the mark for "no location", both for a location outside the table and for a cell that
// has no entry.
s32 new_location(const s32 *table, s32 location)
{
    if (location < 0 || static_cast<u32>(location) >= kVaryingTableSize) {
        return -1;
    }
    return table[location];
}

} // namespace

namespace vora_bs {

// Collects the field bit by bit, so it may cross a byte border: 3 bits at offset 71 take the top
// bit of byte 8 and the two lowest bits of byte 9. n_bits may be at most 32, the width of the
// result.
u32 extract_bits(const u8 *bytes, u32 bit_offset, u32 n_bits)
{
    u32 value = 0;
    for (u32 i = 0; i < n_bits; i++) {
        const u32 bit = bit_offset + i;
        value |= static_cast<u32>((bytes[bit / 8] >> (bit % 8)) & 1u) << i;
    }
    return value;
}

// The counterpart of extract_bits, with the same bit order. Neighbouring fields in the same bytes
// keep their values, and bits of value above n_bits are ignored.
void replace_bits(u8 *bytes, u32 bit_offset, u32 n_bits, u32 value)
{
    for (u32 i = 0; i < n_bits; i++) {
        const u32 bit = bit_offset + i;
        const u8 mask = static_cast<u8>(1u << (bit % 8));
        if ((value >> i) & 1u) {
            bytes[bit / 8] = static_cast<u8>(bytes[bit / 8] | mask);
        } else {
            bytes[bit / 8] = static_cast<u8>(bytes[bit / 8] & ~mask);
        }
    }
}

// Runs remap_instruction over the program and stops at the first word it refuses. Words before
// that one stay rewritten, and the code is unmapped on success and failure alike.
vora_err_code remap_varyings(bs_program *po, const s32 *table, u32 table_size)
{
    u8 *code = map_vertex_code(po);
    if (code == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    // The division rounds down, so a tail shorter than one instruction is not touched.
    const u32 instructions = po->vertex_pass.shader_size / kInstructionBytes;
    vora_err_code err = VORA_ERR_NO_ERROR;
    for (u32 i = 0; i < instructions; i++) {
        if (!remap_instruction(code + i * kInstructionBytes, table, table_size)) {
            err = VORA_ERR_FUNCTION_FAILED;
            break;
        }
    }
    unmap_vertex_code(po);
    return err;
}

} // namespace vora_bs

// Builds a table from old vertex output cells to new ones, applies it to the code through
// remap_varyings, and then sends the symbols through the same table, so that recorded locations
// follow the rewritten stores.
vora_err_code __vora_gx_rewrite_vertex_shader_varying_locations(bs_program *po)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    s32 *table = static_cast<s32 *>(bs_malloc(kVaryingTableSize * sizeof(s32)));
    if (table == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    // Zero is a valid cell, so -1 has to mark a cell without a target.
    for (u32 i = 0; i < kVaryingTableSize; i++) {
        table[i] = -1;
    }
    bs_symbol_table *varyings = po->varying_symbols;
    for (u32 i = 0; varyings != nullptr && i < varyings->member_count; i++) {
        const bs_symbol *s = varyings->members[i];
        // A negative location means that the stage does not use the varying. Without a partner its
        // cells keep -1, and the vertex stores to them are switched off.
        if (s == nullptr || s->location.vertex < 0 || s->location.fragment < 0) {
            continue;
        }
        const u32 vector_size = s->type.primary.vector_size;
        // A matrix is walked as vector_size columns of vector_size components; other types have a
        // single column.
        const u32 columns = s->datatype == DATATYPE_MATRIX ? vector_size : 1;
        /* Elements at stride 0 in both stages write the same entries: one
         * stands for all, so that an array of 65535 of them costs no more
         * than one. */
        const u32 elements = s->array_element_stride.vertex == 0 && s->array_element_stride.fragment == 0
                                 ? 1
                                 : max1(s->array_size);
        bs_work_count(elements);
        for (u32 j = 0; j < elements; j++) {
            for (u32 k = 0; k < columns; k++) {
                for (u32 l = 0; l < vector_size; l++) {
                    // With vertex location 8, fragment location 0 and a stride of 4 in both
                    // stages, component 1 of element 1 maps cell 8 + 4 + 1 = 13 to cell 0 + 4 + 1
                    // = 5.
                    const u64 from = static_cast<u64>(s->location.vertex) +
                                     static_cast<u64>(j) * s->array_element_stride.vertex +
                                     static_cast<u64>(k) * s->type.primary.vector_stride.vertex + l;
                    const s64 to = static_cast<s64>(s->location.fragment) +
                                   static_cast<s64>(j) * s->array_element_stride.fragment +
                                   static_cast<s64>(k) * s->type.primary.vector_stride.fragment + l;
                    set_table(table, from, to);
                }
            }
        }
    }
    const bs_vertex_flags *flags = &po->vertex_pass.flags.vertex;
    // Position goes to the register named in the vertex flags, not to a fragment location. It is
    // entered after the varyings, so its entries win where both name the same cell.
    if (po->varying_position_symbol != nullptr && po->varying_position_symbol->location.vertex >= 0) {
        const u64 p = static_cast<u64>(po->varying_position_symbol->location.vertex);
        for (u32 i = 0; i < 4; i++) {
            set_table(table, p + i, 4 * static_cast<s64>(flags->position_register) + i);
        }
    }
    // Point size is one scalar and takes component 0 of its register.
    if (po->varying_pointsize_symbol != nullptr && po->varying_pointsize_symbol->location.vertex >= 0) {
        set_table(table, static_cast<u64>(po->varying_pointsize_symbol->location.vertex),
                  4 * static_cast<s64>(flags->pointsize_register));
    }
    const vora_err_code err = remap_varyings(po, table, kVaryingTableSize);
    // The locations may change only now, since the table was built from the old ones. A varying
    // whose first cell has no entry ends up with -1.
    for (u32 i = 0; varyings != nullptr && i < varyings->member_count; i++) {
        bs_symbol *s = varyings->members[i];
        if (s != nullptr && s->location.vertex >= 0) {
            s->location.vertex = new_location(table, s->location.vertex);
        }
    }
    if (po->varying_position_symbol != nullptr && po->varying_position_symbol->location.vertex >= 0) {
        po->varying_position_symbol->location.vertex = new_location(table, po->varying_position_symbol->location.vertex);
    }
    if (po->varying_pointsize_symbol != nullptr && po->varying_pointsize_symbol->location.vertex >= 0) {
        po->varying_pointsize_symbol->location.vertex =
            new_location(table, po->varying_pointsize_symbol->location.vertex);
    }
    bs_free(table);
    return err;
}

// Moves vertex inputs to the registers given by attrib_remap, which is indexed by old register and
// must cover the 16 input registers. The code and the stream list are always changed, the symbols
// and CPU operands only on request.
vora_err_code _vora_gx_link_attribs(bs_program *po, const s32 *attrib_remap, vora_bool rewrite_symbols)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT_POINTER(attrib_remap);
    u8 *code = map_vertex_code(po);
    if (code == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    VORA_DEBUG_ASSERT(po->vertex_pass.shader_size >= kInstructionBytes,
                      ("vertex shader size too small: %d", static_cast<int>(po->vertex_pass.shader_size)));
    const u32 instructions = po->vertex_pass.shader_size / kInstructionBytes;
    for (u32 i = 0; i < instructions; i++) {
        u8 *word = code + i * kInstructionBytes;
        const u32 select = extract_bits(word, kAttributeSelectBit, 5);
        // Selects 16 to 31 name input registers 0 to 15; lower values are not attribute reads and
        // stay.
        if (select < 16) {
            continue;
        }
        const u32 old_register = select - 16;
        const s32 new_register = attrib_remap[old_register];
        // A register outside 0 to 15 would not fit the 5-bit field once 16 is added. Every
        // register the code reads therefore needs a valid entry.
        VORA_DEBUG_ASSERT(new_register >= 0 && new_register < static_cast<s32>(kInputRegisters),
                          ("attrib %d is out of range (%d)", static_cast<int>(old_register), new_register));
        replace_bits(word, kAttributeSelectBit, 5, static_cast<u32>(new_register) + 16);
    }
    unmap_vertex_code(po);

    if (rewrite_symbols == VORA_TRUE) {
        bs_symbol_table *attributes = po->attribute_symbols;
        VORA_DEBUG_ASSERT(attributes != nullptr, ("Null pointer po->attribute_symbols"));
        /* An operand item moved for one attribute now holds a register number, which can equal
         * the old location of an attribute that comes later: it is not matched again. */
        bool moved[BS_CPU_PRETRANS_ITEM_CAPACITY] = {};
        // The moved array has a fixed size and is indexed by item number, so the list must not be
        // longer.
        VORA_DEBUG_ASSERT(po->cpu_pretrans_size <= static_cast<int>(BS_CPU_PRETRANS_ITEM_CAPACITY),
                          ("too many CPU pre-transform items: %d", po->cpu_pretrans_size));
        for (u32 i = 0; i < attributes->member_count; i++) {
            bs_symbol *s = attributes->members[i];
            /* An attribute the shader does not read has no register to move. */
            if (s == nullptr || s->location.vertex < 0) {
                continue;
            }
            VORA_DEBUG_ASSERT(s->location.vertex % 4 == 0, ("Attribute locations must be divisible by 4"));
            const s32 old_location = s->location.vertex;
            // Locations count scalars, four to a register: location 8 is register 2, and if
            // attrib_remap[2] is 5 the symbol ends at location 20, while a matching CPU operand
            // receives the plain register number 5.
            const s32 new_register = attrib_remap[old_location / 4];
            for (int k = 0; po->cpu_pretrans != nullptr && k < po->cpu_pretrans_size; k++) {
                binary_shader_expression_item *item = po->cpu_pretrans[k];
                if (item == nullptr || item->type != BS_VERTEX_TYPE_OPERAND) {
                    continue;
                }
                binary_shader_chunk_vertex_operand *op = static_cast<binary_shader_chunk_vertex_operand *>(item->data);
                if (op->operand_kind == OPND_VATT && op->operand_index == static_cast<u32>(old_location) &&
                    op->padding != static_cast<u16>(i) && !moved[k]) {
                    op->operand_value = 0;
                    op->operand_index = static_cast<u32>(new_register);
                    op->padding = static_cast<u16>(i);
                    moved[k] = true;
                    break;
                }
                if (op->operand_index == 255) {
                    op->operand_index = 254;
                    op->operand_value = 15;
                }
            }
            s->location.vertex = 4 * new_register;
        }
    }
    // The streams are indexed by register as well, so they must follow the code whether or not the
    // symbols are rewritten.
    for (u32 i = 0; i < po->attribute_streams.count; i++) {
        po->attribute_streams.info[i].index = static_cast<u32>(attrib_remap[po->attribute_streams.info[i].index]);
    }
    return VORA_ERR_NO_ERROR;
}
