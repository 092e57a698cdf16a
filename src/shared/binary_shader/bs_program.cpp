// Linking a vertex and a fragment shader into a program record, and merging
// two loaded shaders into one container.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

using namespace vora_bs;

namespace {

/* Code of more than 512 instructions does not fit the vertex processor. */
constexpr u32 kMaxVertexCodeSize = 0x200F;
constexpr u32 kVertexCodeAlignment = 8;
constexpr u32 kVertexCodeUsage = VORA_GP_READ | VORA_CPU_READ | VORA_CPU_WRITE;
constexpr u32 kFragmentCodeAlignment = 64;
constexpr u32 kFragmentCodeUsage = VORA_PP_READ | VORA_CPU_READ | VORA_CPU_WRITE;
// One slot of the item array is held back for the null pointer that ends the list.
constexpr u32 kMaxPretransItems = BS_CPU_PRETRANS_ITEM_CAPACITY - 1;
/* Bytes of one geometry-processor instruction. */
constexpr u32 kInstructionBytes = 16;

/* The graphics library reads the pass flags as 32-bit words. */
static_assert(sizeof(bs_vertex_flags) == 36, "vertex flags are nine 32-bit words");
// A field added to either struct changes its size and stops the build here, before the library
// could read shifted words.
static_assert(sizeof(bs_fragment_flags) == 48, "fragment flags are twelve 32-bit words");

const char kCorruptDpro[] = "The fragment shader is damaged, corrupt DPRO block detected.";
const char kCorruptVsop[] = "The vertex shader is damaged, corrupt VSOP block detected.";
const char kVsopTooManyItems[] = "The vertex shader's VSOP block holds too many items (at most 143).";

// Takes a table that may be half filled: passes not reached before an error still have the null
// block pointer that bs_calloc gave them.
void release_passes(bs_shaderpass *passes, u32 count)
{
    if (passes == nullptr) {
        return;
    }
    for (u32 i = 0; i < count; i++) {
        if (passes[i].shader_binary_mem != nullptr) {
            _vora_mem_ref_deref(passes[i].shader_binary_mem);
        }
    }
    bs_free(passes);
}

// For the two passes embedded in the program, so the struct itself is not freed. Clearing the
// pointer makes a second call harmless.
void release_pass(bs_shaderpass *pass)
{
    if (pass->shader_binary_mem != nullptr) {
        _vora_mem_ref_deref(pass->shader_binary_mem);
    }
    pass->shader_binary_mem = nullptr;
    pass->shader_size = 0;
    _vora_sys_memset(&pass->flags, 0, sizeof(pass->flags));
}

/* Places code in a new GPU block. */
vora_err_code upload_code(vora_base_ctx_handle base_ctx, const void *code, u32 code_size, u32 block_size,
                          u32 alignment, u32 usage, vora_mem_ref **out)
{
    // block_size must be at least code_size, since the write below starts at offset 0 and covers
    // code_size bytes. The caller owns the reference put in out, which stays untouched on failure.
    vora_mem_ref *ref = _vora_mem_ref_alloc_mem(base_ctx, block_size, alignment, usage);
    if (ref == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    _vora_mem_write_cpu_to_vora(ref->vora_memory, 0, code, code_size, 1);
    *out = ref;
    return VORA_ERR_NO_ERROR;
}

// Reads the shader's DPRO block: a pass count, then for a nonzero count an offset and a stride,
// then the passes. A pass is a DBIN block with code, followed for vertex shaders by a VPRO block
// with its end. The table is built locally and handed to the program at the end, so an error
// leaves no half-built table there.
vora_err_code _load_DPRO_block_for_shader(vora_base_ctx_handle base_ctx, bs_program *po, bs_shader *shader,
                                          u32 shadertype)
{
    VORA_DEBUG_ASSERT(shadertype == BS_GL_FRAGMENT_SHADER || shadertype == BS_GL_VERTEX_SHADER,
                      ("shader's type neither fragment nor vertex. Impossible here."));
    // A shader without this block is normal and simply has no such passes.
    if (shader->projobs == nullptr || shader->projob_size == 0) {
        return VORA_ERR_NO_ERROR;
    }
    const bool vertex = shadertype == BS_GL_VERTEX_SHADER;
    bs_stream stream;
    bs_stream_init(&stream, shader->projobs, shader->projob_size);
    const u32 payload = bs_read_or_skip_header(&stream, DPRO);
    // The payload must at least hold the 32-bit count; a missing block gives 0 and is refused here
    // too.
    if (payload <= 3) {
        return fail(&po->log, kCorruptDpro);
    }
    const u32 count = load_u32_value(&stream);
    u32 offset = 0;
    u32 stride = 0;
    bs_shaderpass *passes = nullptr;
    if (count > 0) {
        offset = load_u32_value(&stream);
        stride = load_u32_value(&stream);
        // Clearing the lowest set bit leaves 0 for powers of two: 16 & 15 is 0, while 24 & 23 is
        // 16 and is refused. An offset of 0 passes. A short read is left to the next test, which
        // reports plain corruption.
        if (stream.error == 0 && (offset & (offset - 1)) != 0) {
            return fail(&po->log, "The fragment shader is damaged, corrupt DPRO block detected (invalid uniform "
                                  "offset).");
        }
        /* Every pass needs at least a block header. */
        if (stream.error != 0 || count > bs_stream_bytes_remaining(&stream) / 8) {
            return fail(&po->log, kCorruptDpro);
        }
        // The count has been bounded by the bytes left, so a damaged count cannot ask for a huge
        // table: 80 bytes allow at most 10 passes. The zeroed entries are what lets release_passes
        // run after an error in the middle.
        passes = static_cast<bs_shaderpass *>(bs_calloc(count, sizeof(bs_shaderpass)));
        if (passes == nullptr) {
            return VORA_ERR_OUT_OF_MEMORY;
        }
    }
    for (u32 i = 0; i < count; i++) {
        bs_shaderpass *pass = &passes[i];
        void *code = nullptr;
        u32 code_size = 0;
        vora_err_code err = bs_read_and_allocate_binary_block_contents(&stream, &code, &code_size);
        if (err == VORA_ERR_NO_ERROR) {
            // The pass starts from the main shader's flags, and the branches below replace the
            // fields that depend on its own code.
            pass->flags = shader->flags;
            pass->shader_size = code_size;
            if (vertex) {
                u32 end = 0;
                // The end is checked against this pass's code further down: 64 bytes hold 4
                // instructions, so ends 1 to 4 are accepted.
                err = bs_read_VPRO_block(&stream, &end);
                bs_vertex_flags *flags = &pass->flags.vertex;
                flags->instruction_end = end;
                flags->num_input_registers = 0;
                flags->num_output_registers = 0;
                flags->instruction_start = 0;
                flags->instruction_last_touching_input = end;
                /* The GP loads `end` instructions from the pass's own block
                 * and runs up to instruction end - 1: an end past its code,
                 * or 0 (whose end - 1 wraps to 1023 in the command), would
                 * run words beyond it. */
                if (err == VORA_ERR_NO_ERROR && (end == 0 || end > code_size / kInstructionBytes)) {
                    err = VORA_ERR_FUNCTION_FAILED;
                }
            } else {
                // The low five bits of the first byte give the length of the first instruction in
                // 32-bit words: 0x25 gives 5, so at least 20 bytes are needed. Reading byte 0 is
                // in bounds because an empty block has already failed.
                const u32 first = static_cast<const u8 *>(code)[0] & 0x1Fu;
                pass->flags.fragment.size_of_first_instruction = first;
                /* As for the main code: the first instruction must fit. */
                if (code_size < 4 * first) {
                    err = VORA_ERR_FUNCTION_FAILED;
                }
            }
        }
        if (err == VORA_ERR_NO_ERROR) {
            /* Each pass's block holds its own code, like the main passes:
             * blocks the size of the whole "DPRO" block, one per pass, would
             * grow with the square of the block's size. */
            err = upload_code(base_ctx, code, code_size, code_size, kFragmentCodeAlignment, kFragmentCodeUsage,
                              &pass->shader_binary_mem);
        }
        // The uploaded block has its own copy by now, so the temporary one goes on both paths. It
        // is still null if reading the block failed.
        bs_free(code);
        if (err != VORA_ERR_NO_ERROR) {
            // Passes finished earlier in the loop hold memory references, so the whole table is
            // released and not just the current pass.
            release_passes(passes, count);
            /* A pass without its code or its end, or cut short by the end of
             * the block, is a damaged container. */
            if (err == VORA_ERR_FUNCTION_FAILED || stream.error != 0) {
                return fail(&po->log, kCorruptDpro);
            }
            return err;
        }
    }
    // The offset and stride are stored for fragment shaders only; for vertex shaders they are read
    // to move the cursor and then dropped.
    if (vertex) {
        po->num_vertex_projob_passes = count;
        po->vertex_projob_passes = passes;
    } else {
        po->num_fragment_projob_passes = count;
        po->projob_uniform_offset = offset;
        po->projob_uniform_stride = stride;
        po->fragment_projob_passes = passes;
    }
    return VORA_ERR_NO_ERROR;
}

// Frees the item and its data separately because the parsers below allocate them separately. A
// null array is accepted, which is the state of a program without such items.
void _release_vertex_shader_precalc_expression(binary_shader_expression_item **items, int count)
{
    if (items == nullptr) {
        return;
    }
    for (int i = 0; i < count; i++) {
        if (items[i] != nullptr) {
            bs_free(items[i]->data);
            bs_free(items[i]);
        }
    }
    bs_free(items);
}

vora_err_code parse_vertex_shader_expression_block(bs_stream *block, binary_shader_expression_item **out)
{
    // The header reader has checked that the payload is inside the block, so with exactly 4 bytes
    // the four loads below cannot run short.
    if (bs_read_or_skip_header(block, EXPR) != 4) {
        return VORA_ERR_FUNCTION_FAILED;
    }
    binary_shader_expression_item *item =
        static_cast<binary_shader_expression_item *>(bs_calloc(1, sizeof(binary_shader_expression_item)));
    binary_shader_chunk_vertex_expression *expr = static_cast<binary_shader_chunk_vertex_expression *>(
        bs_calloc(1, sizeof(binary_shader_chunk_vertex_expression)));
    // One of the two allocations may have succeeded, so both pointers are freed.
    if (item == nullptr || expr == nullptr) {
        bs_free(item);
        bs_free(expr);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    expr->expression_kind = load_u8_value(block);
    expr->expression_res_size = load_u8_value(block);
    expr->expression_num_opnd = load_u8_value(block);
    expr->swizzle = load_u8_value(block);
    item->type = BS_VERTEX_TYPE_EXPRESSION;
    // The item takes over the expression, and the caller takes over the item. out is written on
    // success alone.
    item->data = expr;
    *out = item;
    return VORA_ERR_NO_ERROR;
}

vora_err_code parse_vertex_shader_operand_block(bs_stream *block, binary_shader_expression_item **out)
{
    // The 12 bytes are two single bytes, a 16-bit field and two 32-bit values, read in that order
    // below.
    if (bs_read_or_skip_header(block, OPND) != 12) {
        return VORA_ERR_FUNCTION_FAILED;
    }
    binary_shader_expression_item *item =
        static_cast<binary_shader_expression_item *>(bs_calloc(1, sizeof(binary_shader_expression_item)));
    binary_shader_chunk_vertex_operand *opnd =
        static_cast<binary_shader_chunk_vertex_operand *>(bs_calloc(1, sizeof(binary_shader_chunk_vertex_operand)));
    if (item == nullptr || opnd == nullptr) {
        bs_free(item);
        bs_free(opnd);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    opnd->operand_kind = load_u8_value(block);
    opnd->operand_basic_type = load_u8_value(block);
    // Read for its effect on the cursor: without it the index would be taken from byte 2 of the
    // payload instead of byte 4.
    load_u16_value(block);
    opnd->padding = 255;
    opnd->operand_index = load_u32_value(block);
    opnd->operand_value = load_u32_value(block);
    item->type = BS_VERTEX_TYPE_OPERAND;
    item->data = opnd;
    *out = item;
    return VORA_ERR_NO_ERROR;
}

// Turns the VACT blocks inside the VSOP block into an array of items, one expression or operand
// per block. The arrays become the program's on success and are freed here on failure. A file
// error is also written to the log, while lack of memory is just returned.
vora_err_code _load_vertex_shader_precalc_expression(bs_program *po, bs_shader *vs)
{
    bs_stream stream;
    bs_stream_init(&stream, vs->cpu_operations_stream, vs->cpu_operations_stream_size);
    if (bs_read_or_skip_header(&stream, VSOP) <= 3) {
        return VORA_ERR_EARLY_OUT;
    }
    binary_shader_expression_item **items = static_cast<binary_shader_expression_item **>(
        bs_calloc(BS_CPU_PRETRANS_ITEM_CAPACITY, sizeof(binary_shader_expression_item *)));
    // Allocated zeroed alongside the items and stored in the program; nothing in this function
    // fills it.
    gles_gb_cpu_pretrans_pass *parsed = static_cast<gles_gb_cpu_pretrans_pass *>(
        bs_calloc(BS_CPU_PRETRANS_PASS_COUNT, sizeof(gles_gb_cpu_pretrans_pass)));
    if (items == nullptr || parsed == nullptr) {
        bs_free(items);
        bs_free(parsed);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    int count = 0;
    vora_err_code err = VORA_ERR_NO_ERROR;
    bool too_many = false;
    // The loop ends at the end of the stream or at the first block of another type, so zero items
    // is a valid result.
    while (bs_peek_header_name(&stream) == VACT) {
        const u32 payload = bs_read_or_skip_header(&stream, VACT);
        bs_stream inner;
        // The inner stream is confined to this block's payload, so a damaged inner length cannot
        // reach into the next block.
        bs_stream_init(&inner, bs_stream_head(&stream), payload);
        // Moving on before parsing puts the outer cursor at the next block however much of the
        // payload the parser reads.
        bs_stream_skip(&stream, payload);
        // Tested before parsing, so there is no new item to free when the array is full.
        if (static_cast<u32>(count) >= kMaxPretransItems) {
            err = VORA_ERR_FUNCTION_FAILED;
            too_many = true;
            break;
        }
        binary_shader_expression_item *item = nullptr;
        const blocktype tag = bs_peek_header_name(&inner);
        if (tag == EXPR) {
            err = parse_vertex_shader_expression_block(&inner, &item);
        } else if (tag == OPND) {
            err = parse_vertex_shader_operand_block(&inner, &item);
        } else {
            err = VORA_ERR_FUNCTION_FAILED;
        }
        if (err != VORA_ERR_NO_ERROR) {
            break;
        }
        items[count++] = item;
        // Keeps the list null-terminated after each addition. The index is in range because count
        // is at most kMaxPretransItems here, the last slot.
        items[count] = nullptr;
    }
    if (err != VORA_ERR_NO_ERROR) {
        // Frees the finished items; a parser that fails has already freed its own allocations.
        _release_vertex_shader_precalc_expression(items, count);
        bs_free(parsed);
        if (err == VORA_ERR_FUNCTION_FAILED) {
            bs_set_error(&po->log, "L0001", too_many ? kVsopTooManyItems : kCorruptVsop);
        }
        return err;
    }
    // From here the program owns both arrays, and __vora_program_binary_state_reset frees them.
    po->cpu_pretrans = items;
    po->cpu_pass_parsed = parsed;
    po->cpu_pretrans_size = count;
    po->gl_position_item = -1;
    return VORA_ERR_NO_ERROR;
}

// Checks the padding bytes too, so the program has to be cleared with memset, as the init and
// reset functions do; setting its members to zero one by one may not be enough.
bool program_is_zero(const bs_program *po)
{
    const u8 *bytes = reinterpret_cast<const u8 *>(po);
    for (u32 i = 0; i < sizeof(*po); i++) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

vora_err_code link_stage_code(vora_base_ctx_handle base_ctx, bs_program *po, bs_shader *shader, bool vertex)
{
    bs_shaderpass *pass = vertex ? &po->vertex_pass : &po->fragment_pass;
    // Without main code the stage's pass stays zeroed, and its DPRO block is not looked at either.
    if (shader->shader_size == 0) {
        return VORA_ERR_NO_ERROR;
    }
    const vora_err_code err =
        upload_code(base_ctx, shader->shader_block, shader->shader_size, shader->shader_size,
                    vertex ? kVertexCodeAlignment : kFragmentCodeAlignment,
                    vertex ? kVertexCodeUsage : kFragmentCodeUsage, &pass->shader_binary_mem);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    // Size and flags are set after the upload succeeded, so a failed upload leaves them at zero.
    pass->shader_size = shader->shader_size;
    if (vertex) {
        pass->flags.vertex = shader->flags.vertex;
    } else {
        pass->flags.fragment = shader->flags.fragment;
    }
    return _load_DPRO_block_for_shader(base_ctx, po, shader, vertex ? BS_GL_VERTEX_SHADER : BS_GL_FRAGMENT_SHADER);
}

// Loads the code of both stages first, then attributes, uniforms, the precalculated items and
// varyings, and last adjusts the vertex code to the varyings. An error returns at once and leaves
// what was loaded in the program, so the caller must reset it before linking again.
vora_err_code __vora_internal_link_binary_shaders(vora_base_ctx_handle base_ctx, bs_program *po, bs_shader *vs,
                                                  bs_shader *fs)
{
    // The loaders store pointers without freeing old ones, so linking into a used program would
    // leak its contents.
    VORA_DEBUG_ASSERT(program_is_zero(po),
                      ("Program object not completely cleared prior to calling vora_link_binary_shaders"));
    vora_err_code err = VORA_ERR_NO_ERROR;
    if (vs != nullptr) {
        if (!vs->compiled) {
            return fail(&po->log, "Vertex shader not compiled prior to linking");
        }
        // The limit of 0x200F is 8207 bytes: 512 instructions of 16 bytes are 8192, and up to 15
        // trailing bytes are let through because they do not make another instruction.
        if (vs->shader_size > kMaxVertexCodeSize) {
            return fail(&po->log, "Vertex shader too large");
        }
        err = link_stage_code(base_ctx, po, vs, true);
        if (err != VORA_ERR_NO_ERROR) {
            return err;
        }
    }
    if (fs != nullptr) {
        if (!fs->compiled) {
            return fail(&po->log, "Fragment shader not compiled prior to linking");
        }
        err = link_stage_code(base_ctx, po, fs, false);
        if (err != VORA_ERR_NO_ERROR) {
            return err;
        }
    }
    bs_stream vertex_stream;
    bs_stream fragment_stream;
    if (vs != nullptr) {
        bs_stream_init(&vertex_stream, vs->attributes, vs->attribute_size);
        err = __vora_binary_shader_load_attribute_table(po, &vertex_stream);
        if (err != VORA_ERR_NO_ERROR) {
            return err;
        }
    }
    // A missing stage is given as an empty stream, so the table loader is called the same way for
    // one shader or two. Both stream variables are reused for the varyings further down.
    bs_stream_init(&vertex_stream, vs != nullptr ? vs->uniforms : nullptr, vs != nullptr ? vs->uniform_size : 0);
    bs_stream_init(&fragment_stream, fs != nullptr ? fs->uniforms : nullptr, fs != nullptr ? fs->uniform_size : 0);
    err = __vora_binary_shader_load_uniform_table(po, &vertex_stream, &fragment_stream);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    // A vertex shader without this stream is valid and leaves the item fields at zero.
    if (vs != nullptr && vs->cpu_operations_stream != nullptr) {
        err = _load_vertex_shader_precalc_expression(po, vs);
        if (err != VORA_ERR_NO_ERROR) {
            return err;
        }
    }
    bs_stream_init(&vertex_stream, vs != nullptr ? vs->varyings : nullptr, vs != nullptr ? vs->varying_size : 0);
    bs_stream_init(&fragment_stream, fs != nullptr ? fs->varyings : nullptr, fs != nullptr ? fs->varying_size : 0);
    err = __vora_binary_shader_load_varying_table(po, &vertex_stream, &fragment_stream);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    // Needs the code of both stages as well as the varying table loaded just above, so it cannot
    // move further up.
    if (vs != nullptr && fs != nullptr && vs->shader_size > 0 && fs->shader_size > 0) {
        err = __vora_gx_rewrite_vertex_shader_varying_locations(po);
        // This failure gets its own log message; running out of memory is passed on unchanged
        // below.
        if (err == VORA_ERR_FUNCTION_FAILED) {
            return fail(&po->log, "Relocation of Varyings in Vertex shader failed.");
        }
        VORA_DEBUG_ASSERT(err == VORA_ERR_NO_ERROR || err == VORA_ERR_OUT_OF_MEMORY, ("Unsupported error msg"));
        if (err != VORA_ERR_NO_ERROR) {
            return err;
        }
    }
    // Set last, so a program whose link stopped early does not count as linked.
    po->linked = VORA_TRUE;
    return VORA_ERR_NO_ERROR;
}

} // namespace

// For memory with unknown contents. The reset function is for programs that were initialized
// before, because it frees the pointers it finds.
void __vora_program_binary_state_init(bs_program *po)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    _vora_sys_memset(po, 0, sizeof(*po));
}

// Releases what linking stored in the program, including the partial result of a failed link, and
// leaves it ready for another link.
void __vora_program_binary_state_reset(bs_program *po)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    po->linked = VORA_FALSE;
    bs_clear_error(&po->log);
    bs_free(po->samplers.info);
    po->samplers.info = nullptr;
    po->samplers.num_samplers = 0;
    po->samplers.td_remap_table_size = 0;
    if (po->attribute_symbols != nullptr) {
        bs_symbol_table_free(po->attribute_symbols);
    }
    if (po->uniform_symbols != nullptr) {
        bs_symbol_table_free(po->uniform_symbols);
    }
    if (po->varying_symbols != nullptr) {
        bs_symbol_table_free(po->varying_symbols);
    }
    // The item count is needed to free the items, so this has to run before the fields are
    // cleared.
    _release_vertex_shader_precalc_expression(po->cpu_pretrans, po->cpu_pretrans_size);
    bs_free(po->cpu_pass_parsed);
    bs_free(po->varying_streams.info);
    bs_free(po->attribute_streams.info);
    bs_symbol_free(po->varying_position_symbol);
    bs_symbol_free(po->varying_pointsize_symbol);
    release_pass(&po->vertex_pass);
    bs_free(po->vertex_shader_uniforms.array);
    release_pass(&po->fragment_pass);
    bs_free(po->fragment_shader_uniforms.array);
    release_passes(po->fragment_projob_passes, po->num_fragment_projob_passes);
    release_passes(po->vertex_projob_passes, po->num_vertex_projob_passes);
    // Removes the pointers just freed, which makes a second reset harmless, and restores the
    // all-zero state that linking asserts.
    _vora_sys_memset(po, 0, sizeof(*po));
}

vora_err_code __vora_link_binary_shaders(vora_base_ctx_handle base_ctx, bs_program *po, bs_shader *vs, bs_shader *fs)
{
    VORA_DEBUG_ASSERT_POINTER(po);
    VORA_DEBUG_ASSERT(vs != nullptr || fs != nullptr, ("most likely you want the vert's or the frag's or even both"));
    const vora_err_code err = __vora_internal_link_binary_shaders(base_ctx, po, vs, fs);
    // A log that recorded lack of memory decides the result, even where the step that hit it
    // returned another code or success.
    if (bs_is_error_log_set_to_out_of_memory(&po->log)) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    return err;
}

// Joins the containers as the vertex shader's block, the fragment shader's contents without their
// outer header, and the attribute block. On success the caller owns the new block; the inputs are
// copied and stay as they were.
vora_err_code __vora_merge_binary_shaders(void **binary_block, u32 *binary_size, const void *attrib_block,
                                          u32 attrib_size, const bs_shader *vs, const bs_shader *fs)
{
    VORA_DEBUG_ASSERT_POINTER(binary_block);
    VORA_DEBUG_ASSERT_POINTER(binary_size);
    VORA_DEBUG_ASSERT_POINTER(vs);
    VORA_DEBUG_ASSERT_POINTER(fs);
    VORA_DEBUG_ASSERT(vs->binary_block != nullptr && vs->binary_size >= 8,
                      ("VS block QBC1 not present! This should be a linker error earlier"));
    VORA_DEBUG_ASSERT(fs->binary_block != nullptr && fs->binary_size >= 8,
                      ("FS block QBC1 not present! This should be a linker error earlier"));
    VORA_DEBUG_ASSERT(attrib_block != nullptr && attrib_size >= 8,
                      ("BATT block not present! This should be caught earlier"));
    VORA_DEBUG_ASSERT(*binary_block == nullptr, ("The binary block should not exist at this point"));
    // One outer header of 8 bytes is dropped: sizes 100, 60 and 24 give 176. The sum is taken in
    // 64 bits so that an oversized result is noticed instead of wrapping to a small allocation.
    const u64 total = static_cast<u64>(vs->binary_size) + fs->binary_size + attrib_size - 8;
    if (total > 0xFFFFFFFFu) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    *binary_size = static_cast<u32>(total);
    u8 *merged = static_cast<u8 *>(bs_malloc(static_cast<u32>(total)));
    if (merged == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    u32 pos = 0;
    _vora_sys_memcpy(merged, vs->binary_block, vs->binary_size);
    pos += vs->binary_size;
    // Skips the fragment container's tag and length, so its inner blocks follow directly on those
    // of the vertex shader under one header.
    _vora_sys_memcpy(merged + pos, static_cast<const u8 *>(fs->binary_block) + 8, fs->binary_size - 8);
    pos += fs->binary_size - 8;
    _vora_sys_memcpy(merged + pos, attrib_block, attrib_size);
    // The copied header still holds the vertex container's length, so it is replaced by the merged
    // payload size, low byte first as read_le32 expects. A total of 176 gives 168, stored as A8 00
    // 00 00.
    const u32 outer = static_cast<u32>(total) - 8;
    merged[4] = static_cast<u8>(outer);
    merged[5] = static_cast<u8>(outer >> 8);
    merged[6] = static_cast<u8>(outer >> 16);
    merged[7] = static_cast<u8>(outer >> 24);
    *binary_block = merged;
    return VORA_ERR_NO_ERROR;
}
