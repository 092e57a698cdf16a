// Generic patcher of bit fields in code already written to an output buffer.
#ifndef ESSL_RELOCATION_H
#define ESSL_RELOCATION_H

#include "common/essl_symbol.h"
#include "common/output_buffer.h"
#include "middle/basic_block.h"

namespace essl {

// Selects the field's first bit, its width and how the value is derived. Numbering starts at 1, so
// a zeroed kind matches no case in _essl_apply_relocation.
enum relocation_kind {
    REL_VARNOTH_ABS8 = 1,
    REL_VARNOTH_ABS16 = 2,
    REL_VARNOTH_ABS32 = 3,
    REL_VARNOTH_ABS64 = 4,
    REL_VARNOTH_ATTR_INDEX_LS0 = 5,
    REL_VARNOTH_ATTR_INDEX_LS1 = 6,
    REL_VARNOTH_UNIFORM_INDEX_LS0 = 7,
    REL_VARNOTH_UNIFORM_INDEX_LS1 = 8,
    REL_VARNOTH_UNIFORM_BUFFER_INDEX_LS0 = 9,
    REL_VARNOTH_UNIFORM_BUFFER_INDEX_LS1 = 10,
    REL_VARNOTH_GENERAL_LOAD_DISPLACEMENT_LS0 = 11,
    REL_VARNOTH_GENERAL_LOAD_DISPLACEMENT_LS1 = 12,
    REL_VARNOTH_IMAGE_SAMPLER_IDX = 13,
    REL_VARNOTH_PC_INSTR_TYPE = 14,
    REL_VARNOTH_PC_BRANCH_LONG_UNCONDITIONAL = 15,
    REL_VARNOTH_PC_BRANCH_LONG_CONDITIONAL = 16,
    REL_VARNOTH_PC_BRANCH_SHORT_UNCONDITIONAL = 17,
    REL_VARNOTH_PC_BRANCH_SHORT_CONDITIONAL = 18
};

// One field to patch. section indexes both location arrays passed to _essl_apply_relocation, so
// each needs an entry for it, even for absolute kinds.
struct relocation {
    relocation *next;
    relocation_kind kind;
    unsigned section;
    unsigned bytes_from_start_of_section;
    // Shifts the origin that branch distances are measured from, without moving the place that is
    // patched.
    int extra_byte_offset;
    symbol *sym;
    basic_block *block;
};

void _essl_apply_relocation(relocation *reloc, long long address_difference, output_buffer *buf,
                            unsigned *section_buffer_locations, long long *section_load_locations);
// Applies the same address_difference to every entry from reloc onwards; a null list does nothing.
void _essl_apply_relocation_list(relocation *reloc, long long address_difference, output_buffer *buf,
                                 unsigned *section_buffer_locations, long long *section_load_locations);

}  // namespace essl

#endif
