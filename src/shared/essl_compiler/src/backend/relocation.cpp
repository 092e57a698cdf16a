// Bit-field relocation: adds a value derived from an address difference to a
// field of a word in the output buffer, dropping bits beyond the field.
#include "backend/relocation.h"

namespace essl {
namespace {

// Arithmetic right shift without relying on implementation-defined behaviour.
long long shift_right(long long v, unsigned n)
{
    // A negative v is shifted as -(v + 1), which is non-negative and cannot overflow even for the
    // smallest long long, so the result rounds towards minus infinity: v = -17, n = 4 gives 16 >>
    // 4 = 1, then -1 - 1 = -2.
    return v >= 0 ? v >> n : -((-(v + 1)) >> n) - 1;
}

// Gathers the field lowest bits first, in pieces that end at 32-bit word boundaries; bit must be
// below 32 on entry. With bit 27 and n_bits 9 it takes 5 bits from the first word and puts 4 from
// the next above them.
unsigned long long read_field(const output_buffer *buf, size_t word, unsigned bit, unsigned n_bits)
{
    assert(n_bits <= 64 && "n_bits <= 64");
    unsigned long long value = 0;
    unsigned done = 0;
    while (done < n_bits) {
        unsigned take = 32 - bit < n_bits - done ? 32 - bit : n_bits - done;
        unsigned long long piece = _essl_output_buffer_retrieve_bits(buf, word, bit, take);
        value |= piece << done;
        done += take;
        ++word;
        bit = 0;
    }
    return value;
}

// Splits the field at the same word boundaries as read_field. Bits of value above n_bits are not
// written, so a sum that overflows the field wraps and leaves its neighbours alone.
void write_field(output_buffer *buf, size_t word, unsigned bit, unsigned n_bits, unsigned long long value)
{
    while (n_bits > 0) {
        unsigned take = 32 - bit < n_bits ? 32 - bit : n_bits;
        // A whole-word piece needs its own case, since shifting a 32-bit 1 by 32 is undefined.
        u32 mask = take == 32 ? 0xFFFFFFFFu : ((1u << take) - 1u);
        _essl_output_buffer_replace_bits(buf, word, bit, take, static_cast<u32>(value) & mask);
        value = take == 64 ? 0 : value >> take;
        n_bits -= take;
        ++word;
        bit = 0;
    }
}

}  // namespace

void _essl_apply_relocation(relocation *reloc, long long address_difference, output_buffer *buf,
                            unsigned *section_buffer_locations, long long *section_load_locations)
{
    const long long d = address_difference;
    // Branch distances count from this load address in units of 16 bytes: d - e = -32 gives -2,
    // which a 7-bit field holding 0 stores as 126.
    const long long e = section_load_locations[reloc->section] + static_cast<long long>(reloc->bytes_from_start_of_section) +
                        reloc->extra_byte_offset;
    // Differences in 64-bit unsigned arithmetic: the wrap is the field's modulo anyway.
    const long long branch = shift_right(static_cast<long long>(static_cast<unsigned long long>(d) -
                                                                static_cast<unsigned long long>(e)),
                                         4);
    int first_bit = -1;
    int n_bits = -1;
    long long value = 0;
    switch (reloc->kind) {
    case REL_VARNOTH_ABS8: first_bit = 0; n_bits = 8; value = d; break;
    case REL_VARNOTH_ABS16: first_bit = 0; n_bits = 16; value = d; break;
    case REL_VARNOTH_ABS32: first_bit = 0; n_bits = 32; value = d; break;
    case REL_VARNOTH_ABS64: first_bit = 0; n_bits = 64; value = d; break;
    case REL_VARNOTH_ATTR_INDEX_LS0: first_bit = 59; n_bits = 9; value = d; break;
    case REL_VARNOTH_ATTR_INDEX_LS1: first_bit = 119; n_bits = 9; value = d; break;
    // The low 16 bits of d go here and the bits above them to the buffer index kinds: d = 0x20010
    // adds 0x10 to the uniform index and 2 to the buffer index.
    case REL_VARNOTH_UNIFORM_INDEX_LS0: first_bit = 52; n_bits = 17; value = d & 0xFFFF; break;
    case REL_VARNOTH_UNIFORM_INDEX_LS1: first_bit = 112; n_bits = 17; value = d & 0xFFFF; break;
    case REL_VARNOTH_UNIFORM_BUFFER_INDEX_LS0: first_bit = 33; n_bits = 8; value = shift_right(d, 16); break;
    case REL_VARNOTH_UNIFORM_BUFFER_INDEX_LS1: first_bit = 93; n_bits = 8; value = shift_right(d, 16); break;
    case REL_VARNOTH_GENERAL_LOAD_DISPLACEMENT_LS0: first_bit = 50; n_bits = 18; value = d; break;
    case REL_VARNOTH_GENERAL_LOAD_DISPLACEMENT_LS1: first_bit = 110; n_bits = 18; value = d; break;
    case REL_VARNOTH_IMAGE_SAMPLER_IDX: first_bit = 0; n_bits = 16; value = (d & 0xFFFF) >> 2; break;
    case REL_VARNOTH_PC_INSTR_TYPE: first_bit = 32; n_bits = 4; value = d & 0xF; break;
    case REL_VARNOTH_PC_BRANCH_LONG_UNCONDITIONAL: first_bit = 9; n_bits = 39; value = branch; break;
    case REL_VARNOTH_PC_BRANCH_LONG_CONDITIONAL: first_bit = 9; n_bits = 23; value = branch; break;
    case REL_VARNOTH_PC_BRANCH_SHORT_UNCONDITIONAL: first_bit = 9; n_bits = 7; value = branch; break;
    case REL_VARNOTH_PC_BRANCH_SHORT_CONDITIONAL: first_bit = 7; n_bits = 7; value = branch; break;
    }
    assert(n_bits != -1 && "n_bits != -1");
    // With asserts compiled out, an unknown kind leaves the buffer untouched.
    if (n_bits == -1) return;

    size_t byte_pos = static_cast<size_t>(section_buffer_locations[reloc->section]) + reloc->bytes_from_start_of_section;
    size_t word = byte_pos / 4;
    // The field may start in the middle of a word: byte_pos 6 with first_bit 59 gives word 1, bit
    // 75, which the loop below turns into word 3, bit 11.
    unsigned bit = static_cast<unsigned>(first_bit) + 8u * static_cast<unsigned>(byte_pos % 4);
    while (bit >= 32) {
        ++word;
        bit -= 32;
    }
    unsigned long long field = read_field(buf, word, bit, static_cast<unsigned>(n_bits));
    // What the field already holds acts as an addend, so applying the same entry twice adds its
    // value twice. A negative value works through unsigned wrap: 3 plus -5 in a 9-bit field stores
    // 510.
    field += static_cast<unsigned long long>(value);
    write_field(buf, word, bit, static_cast<unsigned>(n_bits), field);
}

void _essl_apply_relocation_list(relocation *reloc, long long address_difference, output_buffer *buf,
                                 unsigned *section_buffer_locations, long long *section_load_locations)
{
    for (; reloc != nullptr; reloc = reloc->next)
        _essl_apply_relocation(reloc, address_difference, buf, section_buffer_locations, section_load_locations);
}

}  // namespace essl
