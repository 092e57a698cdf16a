// Loading one shader from a compiled-shader container into a shader record.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

using namespace vora_bs;

namespace {

/* Payload size of a sub-block stream (which starts at the block's header). */
u32 payload_of(const bs_stream *block)
{
    return block->size - 8;
}

/* Replaces *slot with a copy of the whole block under `block`. An empty
 * payload fails without a line; the earlier copy is released first. */
vora_err_code copy_block(bs_stream *block, blocktype tag, void **slot, u32 *slot_size)
{
    if (*slot != nullptr) {
        bs_free(*slot);
        *slot = nullptr;
        *slot_size = 0;
    }
    void *copy = nullptr;
    u32 size = 0;
    const vora_err_code err = bs_copy_binary_block(block, tag, &copy, &size);
    if (err != VORA_ERR_NO_ERROR) {
        bs_free(copy);
        return err;
    }
    *slot = copy;
    *slot_size = size;
    return VORA_ERR_NO_ERROR;
}

vora_err_code fail(bs_log *log, const char *code, const char *message)
{
    bs_set_error(log, code, message);
    return VORA_ERR_FUNCTION_FAILED;
}

/* The same after the lines still pending, which come first. */
vora_err_code fail(bs_pending_lines &pending, const char *code, const char *message)
{
    pending.flush();
    return fail(pending.log, code, message);
}

/* Bit per known inner block, for the duplicate check. */
enum seen_bit : u32 {
    SEEN_DBIN = 1u << 0,
    SEEN_DPRO = 1u << 1,
    SEEN_FINS = 1u << 2,
    SEEN_FPOI = 1u << 3,
    SEEN_FTRA = 1u << 4,
    SEEN_SATT = 1u << 5,
    SEEN_SUNI = 1u << 6,
    SEEN_SVAR = 1u << 7,
    SEEN_VSOP = 1u << 8,
    SEEN_FBUU = 1u << 9,
    SEEN_FDIS = 1u << 10,
    SEEN_FSTA = 1u << 11
};

vora_err_code read_vertex_block(bs_shader *so, bs_stream *stream)
{
    so->compiled = VORA_FALSE;
    const u32 payload = bs_read_or_skip_header(stream, CVER);
    if (payload <= 3) {
        return fail(&so->log, "L0001", "The vertex shader is damaged, corrupt CVER block detected");
    }
    const u32 core = load_u32_value(stream);
    if (core != VORA_GX && core != VORA_K5GP) {
        return fail(&so->log, "L0001", "The vertex shader is compiled for an unknown core");
    }
    so->flags.vertex.core = static_cast<vora_core>(core);

    bs_pending_lines unknown(&so->log, "L0001",
                             "The vertex shader contains unknown blocks. Shader version mismatch?");
    u32 seen = 0;
    while (bs_stream_bytes_remaining(stream) > 0) {
        bs_stream block;
        if (bs_create_subblock_stream(stream, &block) != VORA_ERR_NO_ERROR) {
            return fail(unknown, "L0001", "The vertex shader is damaged, corrupt CVER block detected");
        }
        const blocktype tag = bs_peek_header_name(&block);
        u32 bit = 0;
        vora_err_code err = VORA_ERR_NO_ERROR;
        switch (tag) {
        case NO_BLOCK:
            return fail(unknown, "M0001", "Vertex shader is corrupted");
        case DBIN:
            bit = SEEN_DBIN;
            if (payload_of(&block) < 16) {
                return fail(unknown, "M0001", "Vertex shader binary block too small");
            }
            bs_free(so->shader_block);
            so->shader_block = nullptr;
            so->shader_size = 0;
            err = bs_read_and_allocate_binary_block_contents(&block, &so->shader_block, &so->shader_size);
            if (err != VORA_ERR_NO_ERROR) {
                so->shader_size = 0;
                return err;
            }
            break;
        case DPRO:
            bit = SEEN_DPRO;
            err = copy_block(&block, DPRO, &so->projobs, &so->projob_size);
            break;
        case FINS:
            bit = SEEN_FINS;
            if (bs_read_or_skip_header(&block, FINS) != 12) {
                return fail(unknown, "L0001", "The vertex shader is damaged, corrupt FINS block detected.");
            }
            so->flags.vertex.instruction_start = load_u32_value(&block);
            so->flags.vertex.instruction_end = load_u32_value(&block);
            so->flags.vertex.instruction_last_touching_input = load_u32_value(&block);
            break;
        case FPOI:
            bit = SEEN_FPOI;
            break;
        case FTRA:
            bit = SEEN_FTRA;
            if (bs_read_or_skip_header(&block, FTRA) != 4) {
                return fail(unknown, "L0001", "The vertex shader is damaged, corrupt FTRA block detected.");
            }
            so->flags.vertex.transform_status = load_u32_value(&block);
            break;
        case SATT:
            bit = SEEN_SATT;
            err = copy_block(&block, SATT, &so->attributes, &so->attribute_size);
            break;
        case SUNI:
            bit = SEEN_SUNI;
            err = copy_block(&block, SUNI, &so->uniforms, &so->uniform_size);
            break;
        case SVAR:
            bit = SEEN_SVAR;
            err = copy_block(&block, SVAR, &so->varyings, &so->varying_size);
            break;
        case VSOP:
            bit = SEEN_VSOP;
            err = copy_block(&block, VSOP, &so->cpu_operations_stream, &so->cpu_operations_stream_size);
            break;
        default:
            unknown.add();
            break;
        }
        if (err != VORA_ERR_NO_ERROR) {
            return err;
        }
        if (bit != 0) {
            if ((seen & bit) != 0) {
                return fail(unknown, "L0001", "Vertex shader damaged. Duplicate blocks detected.");
            }
            seen |= bit;
        }
    }

    bs_vertex_flags *flags = &so->flags.vertex;
    const u32 instructions = so->shader_size / 16;
    if ((seen & SEEN_FINS) == 0) {
        flags->instruction_start = 0;
        flags->instruction_end = instructions;
        flags->instruction_last_touching_input = instructions;
    }
    if (flags->instruction_start > instructions || flags->instruction_end > instructions ||
        flags->instruction_start > flags->instruction_end ||
        flags->instruction_last_touching_input > flags->instruction_end) {
        return fail(unknown, "L0001", "The vertex shader is damaged, illegal values found in the FINS block.");
    }
    if ((seen & SEEN_DBIN) == 0) {
        return fail(unknown, "L0001", "The vertex shader is damaged, no DBIN block detected.");
    }
    so->compiled = VORA_TRUE;
    return VORA_ERR_NO_ERROR;
}

vora_err_code read_fragment_block(bs_shader *so, bs_stream *stream)
{
    so->compiled = VORA_FALSE;
    const u32 payload = bs_read_or_skip_header(stream, CFRA);
    if (payload <= 3) {
        return fail(&so->log, "L0001", "The fragment shader is damaged, corrupt CFRA block detected.");
    }
    const u32 core = load_u32_value(stream);
    if (core != VORA_K3 && core != VORA_K5PP) {
        return fail(&so->log, "L0001", "The fragment shader is compiled for an unknown core.");
    }
    so->flags.fragment.core = static_cast<vora_core>(core);

    bs_pending_lines unknown(&so->log, "M0001",
                             "Unknown data detected while loading CFRA block in fragment shader");
    u32 seen = 0;
    while (bs_stream_bytes_remaining(stream) > 0) {
        bs_stream block;
        if (bs_create_subblock_stream(stream, &block) != VORA_ERR_NO_ERROR) {
            return fail(unknown, "L0001", "The fragment shader is damaged, corrupt CFRA block detected.");
        }
        const blocktype tag = bs_peek_header_name(&block);
        u32 bit = 0;
        switch (tag) {
        case DBIN: bit = SEEN_DBIN; break;
        case DPRO: bit = SEEN_DPRO; break;
        case FBUU: bit = SEEN_FBUU; break;
        case FDIS: bit = SEEN_FDIS; break;
        case FSTA: bit = SEEN_FSTA; break;
        case SUNI: bit = SEEN_SUNI; break;
        case SVAR: bit = SEEN_SVAR; break;
        default: break;
        }
        if (bit != 0) {
            if ((seen & bit) != 0) {
                return fail(unknown, "L0001", "Fragment shader damaged. Duplicate blocks detected.");
            }
            seen |= bit;
        }
        vora_err_code err = VORA_ERR_NO_ERROR;
        bs_fragment_flags *flags = &so->flags.fragment;
        switch (tag) {
        case NO_BLOCK:
            return fail(unknown, "M0001", "Fragment shader is corrupted");
        case DBIN: {
            if (payload_of(&block) == 0) {
                return fail(unknown, "M0001", "Fragment shader binary block of zero size");
            }
            err = bs_read_and_allocate_binary_block_contents(&block, &so->shader_block, &so->shader_size);
            if (err != VORA_ERR_NO_ERROR) {
                so->shader_size = 0;
                return err;
            }
            const u8 first = static_cast<const u8 *>(so->shader_block)[0];
            flags->size_of_first_instruction = first & 0x1Fu;
            flags->rendezvous_flag = first & 0x40u;
            if (so->shader_size < 4 * flags->size_of_first_instruction) {
                return fail(unknown, "M0001",
                            "Fragment shader binary block not large enough to contain first instruction");
            }
            break;
        }
        case DPRO:
            err = copy_block(&block, DPRO, &so->projobs, &so->projob_size);
            break;
        case FBUU:
            if (bs_read_or_skip_header(&block, FBUU) != 8) {
                return fail(unknown, "L0001", "The fragment shader is damaged, corrupt FBUU block detected.");
            }
            flags->color_read = load_u8_value(&block);
            flags->color_write = load_u8_value(&block);
            flags->depth_read = load_u8_value(&block);
            flags->depth_write = load_u8_value(&block);
            flags->stencil_read = load_u8_value(&block);
            flags->stencil_write = load_u8_value(&block);
            break;
        case FDIS:
            if (bs_read_or_skip_header(&block, FDIS) != 4) {
                return fail(unknown, "L0001", "The fragment shader is damaged, corrupt FDIS block detected.");
            }
            flags->used_discard = load_u32_value(&block);
            break;
        case FSTA:
            if (bs_read_or_skip_header(&block, FSTA) != 8) {
                return fail(unknown, "L0001", "The fragment shader is damaged, corrupt FSTA block detected.");
            }
            flags->stack_size = load_u32_value(&block);
            flags->initial_stack_offset = load_u32_value(&block);
            break;
        case SUNI:
            err = copy_block(&block, SUNI, &so->uniforms, &so->uniform_size);
            break;
        case SVAR:
            err = copy_block(&block, SVAR, &so->varyings, &so->varying_size);
            break;
        default:
            unknown.add();
            break;
        }
        if (err != VORA_ERR_NO_ERROR) {
            return err;
        }
    }
    if ((seen & SEEN_FSTA) == 0) {
        return fail(unknown, "L0001", "The fragment shader is damaged, no FSTA block detected.");
    }
    if ((seen & SEEN_DBIN) == 0) {
        return fail(unknown, "L0001", "The fragment shader is damaged, no DBIN block detected.");
    }
    so->compiled = VORA_TRUE;
    return VORA_ERR_NO_ERROR;
}

} // namespace

void __vora_shader_binary_state_init(bs_shader *so)
{
    VORA_DEBUG_ASSERT_POINTER(so);
    _vora_sys_memset(so, 0, sizeof(*so));
}

void __vora_shader_binary_state_reset(bs_shader *so)
{
    VORA_DEBUG_ASSERT_POINTER(so);
    bs_free(so->shader_block);
    bs_free(so->binary_block);
    bs_free(so->varyings);
    bs_free(so->attributes);
    bs_free(so->cpu_operations_stream);
    bs_free(so->uniforms);
    bs_free(so->projobs);
    bs_clear_error(&so->log);
    _vora_sys_memset(so, 0, sizeof(*so));
}

vora_err_code __vora_shader_binary_store_binary_block(bs_shader *so, const void *block, u32 size)
{
    VORA_DEBUG_ASSERT_POINTER(so);
    VORA_DEBUG_ASSERT_POINTER(block);
    VORA_DEBUG_ASSERT(size != 0, ("Input shader binary block size is 0"));
    void *copy = bs_malloc(size);
    if (copy == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    _vora_sys_memcpy(copy, block, size);
    bs_free(so->binary_block);
    so->binary_block = copy;
    so->binary_size = size;
    return VORA_ERR_NO_ERROR;
}

vora_err_code __vora_binary_shader_load(bs_shader *so, u32 shadertype, const void *binary_data, u32 binary_length)
{
    VORA_DEBUG_ASSERT_POINTER(so);
    VORA_DEBUG_ASSERT_POINTER(binary_data);
    bs_stream stream;
    bs_stream_init(&stream, binary_data, binary_length);
    if (bs_read_or_skip_header(&stream, QBC1) == 0) {
        return fail(&so->log, "L0001", binary_length == 0 ? "Binary shader is empty" : "Not a Vora binary Shader");
    }
    const blocktype wanted = shadertype == BS_GL_FRAGMENT_SHADER ? CFRA : CVER;
    const blocktype other = wanted == CFRA ? CVER : CFRA;
    bs_pending_lines unknown(&so->log, "M0001", "Unknown data block detected in shader");
    while (bs_stream_bytes_remaining(&stream) > 0) {
        bs_stream block;
        const vora_err_code entered = bs_create_subblock_stream(&stream, &block);
        if (entered != VORA_ERR_NO_ERROR) {
            unknown.flush();
            bs_set_error(&so->log, "L0001", "Corrupt binary shader stream");
            return entered;
        }
        const blocktype tag = bs_peek_header_name(&block);
        if (tag == wanted) {
            /* The reset empties the log, these lines included. */
            unknown.count = 0;
            __vora_shader_binary_state_reset(so);
            const vora_err_code err =
                wanted == CFRA ? read_fragment_block(so, &block) : read_vertex_block(so, &block);
            if (err != VORA_ERR_NO_ERROR) {
                return err;
            }
            /* The record keeps the whole container, for a later merge. */
            if (__vora_shader_binary_store_binary_block(so, binary_data, binary_length) != VORA_ERR_NO_ERROR) {
                so->compiled = VORA_FALSE;
                return VORA_ERR_OUT_OF_MEMORY;
            }
            return VORA_ERR_NO_ERROR;
        }
        if (tag != other) {
            unknown.add();
        }
    }
    return fail(unknown, "L0001", "The binary provided did not contain any shaders of the required type. ");
}
