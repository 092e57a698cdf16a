// Shader and program records of the binary shader loader and linker, and
// the interface the graphics library drives them through: init, load, link,
// the attribute relink, merge and reset.
#ifndef VORA_SHARED_BINARY_SHADER_BS_OBJECT_H
#define VORA_SHARED_BINARY_SHADER_BS_OBJECT_H

#include "base/vora_mem.h"
#include "base/vora_mem_ref.h"
#include "base/vora_types.h"
#include "shared/binary_shader/bs_error.h"
#include "shared/binary_shader/bs_symbol.h"

// Carries shaders from binary data to a linked program. A load fills a bs_shader with untyped
// blocks, each with its size, and a link takes a vertex and a fragment record and fills a
// bs_program with symbol tables, streams, uniform arrays and passes. The attribute relink then
// works on that linked program. Both records own what they point to, so each needs its init before
// use and its reset to let go of its contents.
VORA_C_BEGIN

/* Shader kinds, as the graphics library passes them. */
#define BS_GL_FRAGMENT_SHADER 0x8B30u
#define BS_GL_VERTEX_SHADER 0x8B31u

/* Target cores, shared with the compiler. */
typedef enum vora_core {
    // Numbering starts at 1, so a zeroed flags record names no core.
    VORA_GP = 1,
    VORA_GX = 2,
    VORA_K1 = 3,
    VORA_K2 = 4,
    VORA_K3 = 5,
    VORA_K5GP = 6,
    VORA_K5PP = 7
} vora_core;

/* Every field is 32 bits wide (36 bytes). */
typedef struct bs_vertex_flags {
    vora_core core;
    u32 transform_status;
    s32 pointsize_register;
    s32 position_register;
    u32 num_input_registers;
    u32 num_output_registers;
    u32 instruction_start;
    u32 instruction_end;
    u32 instruction_last_touching_input;
} bs_vertex_flags;

/* Every field is 32 bits wide (48 bytes). */
typedef struct bs_fragment_flags {
    vora_core core;
    u32 size_of_first_instruction;
    u32 color_read;
    u32 color_write;
    u32 depth_read;
    u32 depth_write;
    u32 stencil_read;
    u32 stencil_write;
    u32 used_discard;
    u32 rendezvous_flag;
    u32 stack_size;
    u32 initial_stack_offset;
} bs_fragment_flags;

// Takes the size of the larger member, 48 bytes, although the vertex form fills only 36. The core
// is the first field of both. There is no separate tag, so the reader must know the stage before
// reading further: the third word is a signed register in one form and color_read in the other.
typedef union bs_shader_object_flags {
    bs_vertex_flags vertex;
    bs_fragment_flags fragment;
} bs_shader_object_flags;

/* One loaded shader; every pointer is owned by the record. */
typedef struct bs_shader {
    vora_bool compiled;
    bs_log log;
    // From here each untyped block is followed by its own size; replace the two together, or a
    // reader will run past the block or miss part of it.
    void *shader_block;
    u32 shader_size;
    void *binary_block;
    u32 binary_size;
    void *varyings;
    u32 varying_size;
    void *uniforms;
    u32 uniform_size;
    void *attributes;
    u32 attribute_size;
    void *cpu_operations_stream;
    u32 cpu_operations_stream_size;
    bs_shader_object_flags flags;
    void *projobs;
    u32 projob_size;
} bs_shader;

typedef struct bs_sampler_info {
    bs_symbol *symbol;
    u32 td_remap_table_index;
    // Signed because a location of -1 means that the stage does not use the symbol.
    s32 fragment_location;
    vora_bool YUV;
    s32 YUV_metadata_index;
    vora_bool is_grad;
    s32 grad_metadata_index;
    u32 API_value;
} bs_sampler_info;

typedef struct bs_sampler_set {
    bs_sampler_info *info;
    // Counts the entries of info. The remap table has its own size below, so neither number can
    // serve as the bound of the other.
    u32 num_samplers;
    u32 td_remap_table_size;
} bs_sampler_set;

typedef struct bs_uniform_set {
    float *array;
    // Counts 32-bit cells, one float each, so 8 cells take 32 bytes.
    u32 cellsize;
} bs_uniform_set;

typedef struct bs_varying_stream_info {
    u32 offset;
    u32 component_count;
    u32 component_size;
} bs_varying_stream_info;

typedef struct bs_varying_stream_set {
    u32 count;
    u32 block_stride;
    bs_varying_stream_info *info;
} bs_varying_stream_set;

typedef struct bs_attribute_stream_info {
    u32 index;
    bs_symbol *symbol;
} bs_attribute_stream_info;

typedef struct bs_attribute_stream_set {
    u32 count;
    bs_attribute_stream_info *info;
} bs_attribute_stream_set;

// Holds its own flags by value and its code through a vora_mem_ref, where bs_shader has a plain
// block pointer.
typedef struct bs_shaderpass {
    vora_mem_ref *shader_binary_mem;
    u32 shader_size;
    bs_shader_object_flags flags;
} bs_shaderpass;

typedef enum bs_chunk_vertex_type {
    BS_VERTEX_TYPE_EXPRESSION = 1,
    BS_VERTEX_TYPE_OPERAND = 2,
    BS_VERTEX_TYPE_RESULT = 3
} bs_chunk_vertex_type;

typedef enum operand_kind {
    OPND_CONST = 0,
    OPND_LVAR = 1,
    OPND_VUNI = 2,
    OPND_VATT = 3,
    OPND_VVAR = 4
} operand_kind;

typedef struct binary_shader_chunk_vertex_expression {
    u8 expression_kind;
    u8 expression_res_size;
    u8 expression_num_opnd;
    u8 swizzle;
} binary_shader_chunk_vertex_expression;

// Takes 12 bytes: two single bytes, the 16-bit field that brings operand_index to offset 4, and
// two 32-bit words.
typedef struct binary_shader_chunk_vertex_operand {
    u8 operand_kind;
    u8 operand_basic_type;
    // Not spare space despite its name: clearing or reusing it would destroy the relink's marker.
    u16 padding; /* 255 after loading; the attribute relink's marker */
    u32 operand_index;
    u32 operand_value;
} binary_shader_chunk_vertex_operand;

typedef struct binary_shader_expression_item {
    u8 type; /* bs_chunk_vertex_type */
    // Untyped, so type must be checked before the cast: 1 stands for an expression, 2 for an
    // operand and 3 for a result.
    void *data;
} binary_shader_expression_item;

typedef struct gles_gb_cpu_pretrans_pass {
    u16 attrib_array_pos;
    u16 mvp_pos;
    u32 value1;
    u32 value2;
} gles_gb_cpu_pretrans_pass;

/* Capacity of the CPU pre-transform item array, terminating null included. */
#define BS_CPU_PRETRANS_ITEM_CAPACITY 144u
#define BS_CPU_PRETRANS_PASS_COUNT 16u

/* A linked program; zeroed by init, owns everything it points to. */
typedef struct bs_program {
    vora_bool linked;
    bs_log log;
    bs_sampler_set samplers;
    bs_symbol_table *uniform_symbols;
    bs_symbol_table *attribute_symbols;
    bs_symbol_table *varying_symbols;
    // Array of item pointers ended by a null. The terminator counts towards the capacity of 144,
    // so at most 143 items fit.
    binary_shader_expression_item **cpu_pretrans;
    gles_gb_cpu_pretrans_pass *cpu_pass_parsed;
    u32 num_pass;
    int cpu_pretrans_size;
    int gl_position_item;
    bs_varying_stream_set varying_streams;
    bs_attribute_stream_set attribute_streams;
    bs_symbol *varying_position_symbol;
    bs_symbol *varying_pointsize_symbol;
    bs_uniform_set vertex_shader_uniforms;
    bs_uniform_set fragment_shader_uniforms;
    bs_shaderpass vertex_pass;
    bs_shaderpass fragment_pass;
    // Length of fragment_projob_passes. The vertex side has its own count and array further down,
    // but no uniform offset and stride.
    u32 num_fragment_projob_passes;
    u32 projob_uniform_offset;
    u32 projob_uniform_stride;
    bs_shaderpass *fragment_projob_passes;
    u32 num_vertex_projob_passes;
    bs_shaderpass *vertex_projob_passes;
} bs_program;

/* Shader records. */
VORA_EXPORT void __vora_shader_binary_state_init(bs_shader *so);
VORA_EXPORT void __vora_shader_binary_state_reset(bs_shader *so);
// The shadertype is one of the BS_GL_ values, not a vora_core.
VORA_EXPORT vora_err_code __vora_binary_shader_load(bs_shader *so, u32 shadertype, const void *binary_data,
                                                    u32 binary_length);
VORA_EXPORT vora_err_code __vora_shader_binary_store_binary_block(bs_shader *so, const void *block, u32 size);

/* Program records. */
VORA_EXPORT void __vora_program_binary_state_init(bs_program *po);
VORA_EXPORT void __vora_program_binary_state_reset(bs_program *po);
// Alone among these calls in taking a base context. The shader records are not const here, unlike
// in the merge, so do not count on them being unchanged afterwards.
VORA_EXPORT vora_err_code __vora_link_binary_shaders(vora_base_ctx_handle base_ctx, bs_program *po, bs_shader *vs,
                                                     bs_shader *fs);
// The first two parameters are outputs, the block and its size; the attribute block and both
// shader records are read-only inputs.
VORA_EXPORT vora_err_code __vora_merge_binary_shaders(void **binary_block, u32 *binary_size, const void *attrib_block,
                                                      u32 attrib_size, const bs_shader *vs, const bs_shader *fs);

/* Geometry-processor relinking of a linked program's vertex code. */
VORA_EXPORT vora_err_code __vora_gx_rewrite_vertex_shader_varying_locations(bs_program *po);
// Uses the padding field of the operand records as its marker, which loading sets to 255.
VORA_EXPORT vora_err_code _vora_gx_link_attribs(bs_program *po, const s32 *attrib_remap, vora_bool rewrite_symbols);

VORA_C_END

#endif
