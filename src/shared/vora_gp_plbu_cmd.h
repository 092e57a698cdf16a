// Polygon-list builder commands: one 64-bit little-endian word each, value in bits 0-31 and the
// opcode word in bits 32-63.
#ifndef VORA_SHARED_VORA_GP_PLBU_CMD_H
#define VORA_SHARED_VORA_GP_PLBU_CMD_H

#include <string.h>

#include "base/vora_types.h"

// Packs plain arguments into finished command words. The functions keep no state and write nothing
// to a command stream, so the caller stores the words and decides their order. An argument that
// shares its half of the word with an opcode or another field is masked, so an out-of-range value
// loses high bits instead of changing its neighbour.
typedef u64 vora_gp_plbu_cmd;

/* PLBU registers the frame builder writes. */
#define VORA_PLBU_REG_VERTEX_ADDR 0x100u
#define VORA_PLBU_REG_INDEX_ADDR 0x101u
#define VORA_PLBU_REG_HEAP_START 0x103u
#define VORA_PLBU_REG_HEAP_END 0x104u
#define VORA_PLBU_REG_VIEWPORT_TOP 0x105u
#define VORA_PLBU_REG_VIEWPORT_BOTTOM 0x106u
#define VORA_PLBU_REG_VIEWPORT_LEFT 0x107u
#define VORA_PLBU_REG_VIEWPORT_RIGHT 0x108u
#define VORA_PLBU_REG_TILE_GRID 0x109u
#define VORA_PLBU_REG_10A 0x10Au
#define VORA_PLBU_REG_10B 0x10Bu
#define VORA_PLBU_REG_TILELIST_CONFIG 0x10Cu
#define VORA_PLBU_REG_10E 0x10Eu
#define VORA_PLBU_REG_10F 0x10Fu

#define VORA_PLBU_CMD_END 0x5000000000000000ull
#define VORA_PLBU_CMD_SAVE_DONE 0xD000000000000000ull
#define VORA_PLBU_CMD_QUAD_DRAW 0x002F000003000000ull

static inline u32 vora_plbu_float_bits(float f)
{
    u32 bits;
    // Copies the bits unconverted without breaking aliasing rules: 1.0f gives 0x3F800000.
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

static inline vora_gp_plbu_cmd vora_plbu_reg_write(u32 reg, u32 value)
{
    return ((u64)(0x10000000u + (reg & 0xFFFu)) << 32) | value;
}

static inline vora_gp_plbu_cmd vora_plbu_reg_write_float(u32 reg, float value)
{
    return vora_plbu_reg_write(reg, vora_plbu_float_bits(value));
}

static inline vora_gp_plbu_cmd vora_plbu_load_tile_pointers(vora_addr array, u32 count)
{
    // Stores count minus one in 12 bits, so 1 to 4096 fit and 300 becomes 0x12B. The array must be
    // 16-byte aligned, as its low four bits are dropped.
    return ((u64)(0x28000000u + ((count - 1u) & 0xFFFu)) << 32) | (array & ~0xFu);
}

static inline vora_gp_plbu_cmd vora_plbu_bin_stride(u32 bins) { return ((u64)0x30000000u << 32) | (bins & 0xFFu); }

static inline vora_gp_plbu_cmd vora_plbu_scissor(u32 left, u32 top, u32 right, u32 bottom)
{
    // Left takes bits 30-44 and so straddles the two halves.
    return ((u64)0x7u << 60) | ((u64)(right & 0x7FFFu) << 45) | ((u64)(left & 0x7FFFu) << 30) |
           ((u64)(bottom & 0x7FFFu) << 15) | (u64)(top & 0x7FFFu);
}

static inline vora_gp_plbu_cmd vora_plbu_rsw_vertex_base(vora_addr rsw, vora_addr vertices)
{
    // Both addresses must be 64-byte aligned; vertices at 0x1000 give the high word 0x80000100.
    return ((u64)(0x80000000u + (((vertices >> 6) & 0x3FFFFFFu) << 2)) << 32) | (rsw & ~0x3Fu);
}

static inline vora_gp_plbu_cmd vora_plbu_load_reg(u32 reg, vora_addr from)
{
    return ((u64)(0x90000000u + (reg & 0xFFFu)) << 32) | from;
}

static inline vora_gp_plbu_cmd vora_plbu_store_reg(u32 reg, vora_addr to)
{
    return ((u64)(0xA0000000u + (reg & 0xFFFu)) << 32) | to;
}

#endif
