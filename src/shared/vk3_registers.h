// Pixel-processor frame and write-back registers: identifiers, value meanings and the checked
// writers through which every register write of shared rendering goes.
#ifndef VORA_SHARED_VK3_REGISTERS_H
#define VORA_SHARED_VK3_REGISTERS_H

#include "base/vora_pp_handle.h"
#include "base/vora_types.h"

// Defines the numbering shared by the checked register writers and their callers. Frame registers
// are plain register indices, whereas write-back registers are byte offsets within a unit, which
// vk3_wb_reg_id turns into indices starting at 64. The flag enums supply bits to be combined into
// the value of one register. The checks in the writers repeat these ids and limits as plain
// numbers, so a change here has to be matched there.
enum {
    VK3_FRAME_REG_REND_LIST_ADDR = 0,
    VK3_FRAME_REG_REND_RSW_BASE = 1,
    VK3_FRAME_REG_REND_VERTEX_BASE = 2,
    VK3_FRAME_REG_FEATURE_ENABLE = 3,
    VK3_FRAME_REG_Z_CLEAR_VALUE = 4,
    VK3_FRAME_REG_STENCIL_CLEAR_VALUE = 5,
    VK3_FRAME_REG_ABGR_CLEAR_VALUE_0 = 6,
    VK3_FRAME_REG_ABGR_CLEAR_VALUE_1 = 7,
    VK3_FRAME_REG_ABGR_CLEAR_VALUE_2 = 8,
    VK3_FRAME_REG_ABGR_CLEAR_VALUE_3 = 9,
    VK3_FRAME_REG_BOUNDING_BOX_LEFT_RIGHT = 10,
    VK3_FRAME_REG_BOUNDING_BOX_BOTTOM = 11,
    VK3_FRAME_REG_FS_STACK_ADDR = 12,
    VK3_FRAME_REG_FS_STACK_SIZE_AND_INIT_VAL = 13,
    VK3_FRAME_REG_REND_CLIP_VERTEX_BASE = 14,
    VK3_FRAME_REG_REND_FIRST_CLIP_VERTEX = 15,
    VK3_FRAME_REG_ORIGIN_OFFSET_X = 16,
    VK3_FRAME_REG_ORIGIN_OFFSET_Y = 17,
    VK3_FRAME_REG_SUBPIXEL_SPECIFIER = 18,
    VK3_FRAME_REG_TIEBREAK_MODE = 19,
    VK5_FRAME_REG_PLIST_CONFIG = 20,
    VK5_FRAME_REG_SCALING_CONFIG = 21,
    VK5_FRAME_REG_TILEBUFFER_BITS = 22
};

// Bits for FEATURE_ENABLE, combined with a bitwise or. The frame register check reports values
// above 63, so a new flag would need a higher limit there.
typedef enum vk3_feature {
    VK3_FEATURE_FP_TILEBUF_ENABLE = 1,
    VK3_FEATURE_EARLYZ_ENABLE = 2,
    VK3_FEATURE_IGNORE_CLEAR_BITS = 4,
    VK3_FEATURE_EARLYZ_DISABLE1 = 8,
    VK3_FEATURE_EARLYZ_DISABLE2 = 16,
    VK3_FEATURE_ORIGIN_LOWER_LEFT = 32
} vk3_feature;

// Bits for SCALING_CONFIG: scale enables occupy bits 0 to 3 and flips bits 8 to 11. Bits 4 to 7
// between them must stay zero or the check reports them.
typedef enum vk5_scaling_config {
    VK5_SCALING_CONFIG_POINT_AND_LINE_SCALE_ENABLE = 1,
    VK5_SCALING_CONFIG_DITHERING_SCALE_ENABLE = 2,
    VK5_SCALING_CONFIG_FRAGCOORD_SCALE_ENABLE = 4,
    VK5_SCALING_CONFIG_DERIVATIVE_SCALE_ENABLE = 8,
    VK5_SCALING_CONFIG_FLIP_POINT_SPRITES = 0x100,
    VK5_SCALING_CONFIG_FLIP_DITHERING_MATRIX = 0x200,
    VK5_SCALING_CONFIG_FLIP_FRAGCOORD = 0x400,
    VK5_SCALING_CONFIG_FLIP_DERIVATIVE_Y = 0x800
} vk5_scaling_config;

/* Byte offsets of the registers within a write-back unit. */
typedef enum vk3_wbx_reg_offset {
    // Offsets advance by 4 because each register is one 32-bit word; the last, 44, becomes index
    // 11 within its unit.
    VK3_WBx_REG_SOURCE_SELECT = 0,
    VK3_WBx_REG_TARGET_ADDR = 4,
    VK3_WBx_REG_TARGET_PIXEL_FORMAT = 8,
    VK3_WBx_REG_TARGET_AA_FORMAT = 12,
    VK3_WBx_REG_TARGET_LAYOUT = 16,
    VK3_WBx_REG_TARGET_SCANLINE_LENGTH = 20,
    VK3_WBx_REG_TARGET_FLAGS = 24,
    VK3_WBx_REG_MRT_ENABLE = 28,
    VK3_WBx_REG_MRT_OFFSET = 32,
    VK3_WBx_REG_GLOBAL_TEST_ENABLE = 36,
    VK3_WBx_REG_GLOBAL_TEST_REF_VALUE = 40,
    VK3_WBx_REG_GLOBAL_TEST_CMP_FUNC = 44
} vk3_wbx_reg_offset;

// Values for SOURCE_SELECT. NONE is what discarding an attachment writes.
enum { VK3_WBx_SOURCE_NONE = 0, VK3_WBx_SOURCE_Z_STENCIL = 1, VK3_WBx_SOURCE_ARGB = 2 };

// Bits for TARGET_FLAGS; all five together give 0x1F, the largest value that passes without a
// message.
typedef enum vk3_wbx_target_flags {
    VK3_WBx_TARGET_FLAGS_DIRTY_BIT_ENABLE = 1,
    VK3_WBx_TARGET_FLAGS_BOUNDING_BOX_ENABLE = 2,
    VK3_WBx_TARGET_FLAGS_SWAP_RED_BLUE_ENABLE = 4,
    VK3_WBx_TARGET_FLAGS_INV_COMPONENT_ORDER_ENABLE = 8,
    VK3_WBx_TARGET_FLAGS_DITHER_ENABLE = 16
} vk3_wbx_target_flags;

/* Register id of a write-back register. */
static inline vora_reg_id vk3_wb_reg_id(u32 unit, u32 reg_offs) { return 64u + 64u * unit + reg_offs / 4u; }

VORA_C_BEGIN

/* Prints a message for a suspicious value; never fails. */
void _vora_error_check_frame_reg(vora_reg_id reg, u32 value);
// The value is stored even when the check prints a message.
void _vk3_frame_reg_write_common(vora_pp_job_handle pp_job, vora_reg_id reg, u32 value);
void _vk3_frame_reg_write_specific(vora_pp_job_handle pp_job_handle, int core_no, vora_reg_id reg, u32 value);
// Takes a byte offset, not a register index, and asserts that it is at most 47.
void _vk3_wb_reg_write(vora_pp_job_handle pp_job, u32 unit, vk3_wbx_reg_offset reg_offs, u32 value);
u32 _vk3_wb_attachment_address(vora_pp_job_handle pp_job, u32 unit);
// Needs no previous write to the unit, as it sets SOURCE_SELECT outright.
void _vk3_wb_discard_attachment(vora_pp_job_handle pp_job, u32 unit);

VORA_C_END

#endif
