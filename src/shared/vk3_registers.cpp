// Checked writers of the pixel processor's frame and write-back registers.
#include "shared/vk3_registers.h"

#include "base/vora_debug.h"
#include "base/vora_pp_job.h"
#include "base/vora_runtime.h"

namespace {

// Checks values meant for frame and write-back registers and stores them in a pixel processor job.
// Each checked writer runs the matching check first and then passes the value to the job's setter.
// Apart from an assertion on TARGET_AA_FORMAT, a suspicious value only causes a message and is
// stored unchanged. Frame registers are set either for the job in common or for one core, while
// write-back registers are addressed by unit and byte offset and go through the common setter.
void check_wb_reg(vk3_wbx_reg_offset reg_offs, u32 value)
{
    // There is no default case, so an offset that is not one of the named registers passes without
    // a message.
    switch (reg_offs) {
    case VK3_WBx_REG_SOURCE_SELECT:
        if (value > 3u) _vora_sys_printf("vk3_wb_reg_write: SOURCE_SELECT value 0x%x out of range for wb unit\n", value);
        break;
    case VK3_WBx_REG_TARGET_ADDR:
        // Tests alignment rather than size: the low three bits must be clear, so 0x1008 passes and
        // 0x1004 is reported.
        if (0u != (value & 7u)) _vora_sys_printf("vk3_wb_reg_write: TARGET_ADDR value 0x%x out of range for wb unit\n", value);
        break;
    case VK3_WBx_REG_TARGET_PIXEL_FORMAT:
        if (value > 15u) _vora_sys_printf("vk3_wb_reg_write: TARGET_PIXEL_FORMAT 0x%x invalid\n", value);
        break;
    case VK3_WBx_REG_TARGET_AA_FORMAT:
        // The one value here that is asserted instead of reported with a print; it must fit in 16
        // bits.
        VORA_DEBUG_ASSERT(value < 0x10000u, ("vk3_wb_reg_write: TARGET_AA_FORMAT 0x%x invalid\n", value));
        break;
    case VK3_WBx_REG_TARGET_LAYOUT:
        if (value > 2u) _vora_sys_printf("vk3_wb_reg_write: TARGET_LAYOUT 0x%x invalid\n", value);
        break;
    case VK3_WBx_REG_TARGET_SCANLINE_LENGTH:
        if (value >= 0x10000u) _vora_sys_printf("vk3_wb_reg_write: TARGET_SCANLINE_LENGTH 0x%x invalid\n", value);
        // Zero passes the upper limit above, so it needs a test of its own.
        if (0u == value) _vora_sys_printf("vk3_wb_reg_write: TARGET_SCANLINE_LENGTH is zero. Probably not what you want.\n");
        break;
    case VK3_WBx_REG_TARGET_FLAGS:
        // 0x1F is the union of the five vk3_wbx_target_flags bits.
        if (value > 0x1Fu) _vora_sys_printf("vk3_wb_reg_write: TARGET_FLAGS 0x%x is invalid\n", value);
        break;
    case VK3_WBx_REG_MRT_ENABLE:
        if (value > 15u) _vora_sys_printf("vk3_wb_reg_write: MRT_ENABLE 0x%x is invalid\n", value);
        break;
    case VK3_WBx_REG_MRT_OFFSET:
        if (0u != (value & 7u)) _vora_sys_printf("vk3_wb_reg_write: MRT_OFFSET is not 8-byte aligned.. address 0x%x\n", value);
        break;
    case VK3_WBx_REG_GLOBAL_TEST_ENABLE:
        if (value > 1u) _vora_sys_printf("vk3_wb_reg_write: GLOBAL_TEST_ENABLE value 0x%x is not valid.\n", value);
        break;
    case VK3_WBx_REG_GLOBAL_TEST_REF_VALUE:
        if (value >= 0x10000u) _vora_sys_printf("vk3_wb_reg_write: GLOBAL_TEST_REF_VALUE 0x%x is too large.\n", value);
        break;
    case VK3_WBx_REG_GLOBAL_TEST_CMP_FUNC:
        if (value > 7u) _vora_sys_printf("vk3_wb_reg_write: GLOBAL_TEST_CMP_FUNC 0x%x is invalid.\n", value);
        break;
    }
}

} // namespace

VORA_C_BEGIN

void _vora_error_check_frame_reg(vora_reg_id reg, u32 value)
{
    switch (reg) {
    case 0:
        // The mask selects the address bits that must be zero: 0x1F for 32-byte alignment here,
        // and 0x3F for 64-byte alignment of the vertex base.
        if (value & 0x1Fu) _vora_sys_printf("vk3_frame_reg_write : REND_LIST_ADDR is not 32 byte aligned\n");
        break;
    case 1:
        if (value & 0x1Fu) _vora_sys_printf("vk3_frame_reg_write : REND_RSW_BASE is not 32 byte aligned\n");
        break;
    case 2:
        if (value & 0x3Fu) _vora_sys_printf("vk3_frame_reg_write : REND_VERTEX_BASE is not 64 byte aligned\n");
        break;
    case 3:
        // 63 is the union of the six vk3_feature bits.
        if (value > 63u) _vora_sys_printf("vk3_frame_reg_write : FEATURE_ENABLE bits 31:6 are not 0. got 0x%x\n", value);
        break;
    case 4:
        if (value > 0xFFFFFFu) _vora_sys_printf("vk3_frame_reg_write : Z_CLEAR_VALUE > 24 bit. got 0x%x\n", value);
        break;
    case 5:
        if (value > 0xFFu) _vora_sys_printf("vk3_frame_reg_write : STENCIL_CLEAR_VALUE > 8 bit. got 0x%x\n", value);
        break;
    case 10:
        // Two tests are needed because the forbidden bits lie in two groups: 0x4000 is caught by
        // the mask, and 0x100000 by the upper limit.
        if ((value & 0xC000u) || value > 0xFFFFFu) {
            _vora_sys_printf("vk3_frame_reg_write : BOUNDING_BOX_LEFT_RIGHT bits 31:20 or 15:14 are not 0. got 0x%x\n",
                             value);
        }
        break;
    case 11:
        if (value > 0x3FFFu) _vora_sys_printf("vk3_frame_reg_write : BOUNDING_BOX_BOTTOM bits 31:14 are not 0. got 0x%x\n", value);
        break;
    case 12:
        if (value & 7u) _vora_sys_printf("vk3_frame_reg_write : FS_STACK_ADDR bits 2:0 are not 0. got 0x%x\n", value);
        break;
    case 16:
        if (value > 0xFFFFu) _vora_sys_printf("vk3_frame_reg_write : ORIGIN_OFFSET_X >  0xffff. got 0x%x\n", value);
        break;
    case 17:
        if (value > 0xFFFFu) _vora_sys_printf("vk3_frame_reg_write : ORIGIN_OFFSET_Y >  0xffff. got 0x%x\n", value);
        break;
    case 20:
        // The three tests together leave bits 0 to 5, 16 to 21 and 28 to 29 usable. They are
        // independent, so one value can print several messages.
        if (value > 0x3FFFFFFFu) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_PLIST_CONFIG bits 31:30 are not 0. got 0x%x\n", value);
        if (value & 0x0FC00000u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_PLIST_CONFIG bits 27:22 are not 0. got 0x%x\n", value);
        if (value & 0x0000FFC0u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_PLIST_CONFIG bits 15:6 are not 0. got 0x%x\n", value);
        break;
    case 21:
        // Usable bits are 0 to 3, 8 to 11, 16 to 18 and 20 to 22. The first and second groups
        // match the scale and flip flags of vk5_scaling_config.
        if (value > 0x7FFFFFu) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_SCALING_CONFIG bits 31:23 are not 0. got 0x%x\n", value);
        if (value & 0x80000u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_SCALING_CONFIG bit 19 is not 0. got 0x%x\n", value);
        if (value & 0xF000u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_SCALING_CONFIG bits 15:12 are not 0. got 0x%x\n", value);
        if (value & 0xF0u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_SCALING_CONFIG bits 7:4 are not 0. got 0x%x\n", value);
        break;
    case 22:
        if (value > 0xFFFFu) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 31:16 are not 0. got 0x%x\n", value);
        // Each of the four 4-bit fields may hold 0 to 8: 0x8888 passes, while 0x9888 is reported
        // for bits 15:12 only.
        if (((value >> 12) & 0xFu) > 8u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 15:12 are not <= 8. got 0x%x\n", value);
        if (((value >> 8) & 0xFu) > 8u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 11:8 are not <= 8. got 0x%x\n", value);
        if (((value >> 4) & 0xFu) > 8u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 7:4 are not <= 8. got 0x%x\n", value);
        if ((value & 0xFu) > 8u) _vora_sys_printf("vk3_frame_reg_write : VK5_FRAME_REG_TILEBUFFER_BITS bits 0:3 are not <= 8. got 0x%x\n", value);
        break;
    // These registers are known but have no restriction on their value; listing them keeps them
    // out of the default case.
    case 6: case 7: case 8: case 9: case 13: case 18: case 19:
        break;
    default:
        // Reports ids without a case of their own, 14 and 15 among them. Write-back ids start at
        // 64 and would also end here, which is why their writer uses check_wb_reg instead.
        _vora_sys_printf("vk3_frame_reg_write : invalid frame register: 0x%x\n", reg);
        break;
    }
}

// Sets a value through the job's common setter, for registers that do not differ between cores.
void _vk3_frame_reg_write_common(vora_pp_job_handle pp_job, vora_reg_id reg, u32 value)
{
    _vora_error_check_frame_reg(reg, value);
    _vora_pp_job_set_common_render_reg(pp_job, reg, value);
}

// Same check as the common writer, but the value goes to the core given by core_no.
void _vk3_frame_reg_write_specific(vora_pp_job_handle pp_job_handle, int core_no, vora_reg_id reg, u32 value)
{
    _vora_error_check_frame_reg(reg, value);
    _vora_pp_job_set_specific_render_reg(pp_job_handle, core_no, reg, value);
}

void _vk3_wb_reg_write(vora_pp_job_handle pp_job, u32 unit, vk3_wbx_reg_offset reg_offs, u32 value)
{
    // The twelve write-back registers occupy byte offsets 0 to 47, so a larger offset would yield
    // an id beyond them.
    VORA_DEBUG_ASSERT((u32)reg_offs <= 47u, ("Out of range offset for wb unit regs\n"));
    check_wb_reg(reg_offs, value);
    // The byte offset becomes a register index: unit 1 with TARGET_PIXEL_FORMAT, offset 8, gives
    // 64 + 64 + 2 = 130.
    _vora_pp_job_set_common_render_reg(pp_job, vk3_wb_reg_id(unit, (u32)reg_offs), value);
}

u32 _vk3_wb_attachment_address(vora_pp_job_handle pp_job, u32 unit)
{
    return _vora_pp_job_get_render_attachment_address(pp_job, unit);
}

// Turns a write-back unit off by selecting no source; its other registers keep their values.
void _vk3_wb_discard_attachment(vora_pp_job_handle pp_job, u32 unit)
{
    // The shift gives the id of the unit's first register, SOURCE_SELECT: unit 0 yields 64 and
    // unit 2 yields 192, the same as vk3_wb_reg_id with offset 0.
    _vora_pp_job_set_common_render_reg(pp_job, (unit + 1u) << 6, VK3_WBx_SOURCE_NONE);
}

VORA_C_END
