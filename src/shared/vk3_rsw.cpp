// The frame builder's dummy render state word.
#include "shared/vk3_rsw.h"

#include "base/vora_debug.h"
#include "base/vora_runtime.h"

// Builds the dummy state from a cleared record by encoding one field at a time, so fields not
// named here stay zero.
void __vk3_rsw_dummy(vk3_rsw *rsw, u32 dummy_shader_addr, s32 first_instr_len)
{
    VORA_DEBUG_ASSERT_POINTER(rsw);
    VORA_DEBUG_ASSERT(0u != dummy_shader_addr, ("Invalid shader_addr\n"));
    VORA_DEBUG_ASSERT(first_instr_len >= 1, ("Invalid first instruction length\n"));

    _vora_sys_memset(rsw, 0, sizeof(*rsw));
    __vk3_rsw_encode(rsw, 8, 0xF, 12, 0xF);
    __vk3_rsw_encode(rsw, 8, 1, 3, 1);
    // The address fills bits 6 to 31 and must be 64-byte aligned, since the encoder does not mask
    // it. The last call puts the instruction length into bits 0 to 4 of the same word.
    __vk3_rsw_encode(rsw, 9, 0xFFFFFFC0u, 0, dummy_shader_addr);
    __vk3_rsw_encode(rsw, 13, 1, 6, 0);
    __vk3_rsw_encode(rsw, 13, 1, 8, 1);
    __vk3_rsw_encode(rsw, 3, 7, 1, 0);
    __vk3_rsw_encode(rsw, 5, 7, 0, 0);
    __vk3_rsw_encode(rsw, 6, 7, 0, 0);
    __vk3_rsw_encode(rsw, 9, 0x1F, 0, (u32)first_instr_len);
}
