// Loading one shader from a compiled-shader container into a shader record.
#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

using namespace vora_bs;

namespace {

/* Payload size of a sub-block stream (which starts at the block's header). */
u32 payload_of(const bs_stream *block)
{
    // The stream must hold at least the 8-byte header, since the unsigned subtraction would
    // otherwise wrap round to a huge size.
    return block->size - 8;
}

/* Replaces *slot with a copy of the whole block under `block`. An empty
 * payload fails without a line; the earlier copy is released first. */
vora_err_code copy_block(bs_stream *block, blocktype tag, void **slot, u32 *slot_size)
{
    // Clearing the slot together with its size keeps the record consistent if the new copy fails:
    // no pointer to freed memory is left for a later reset to free again.
    if (*slot != nullptr) {
        bs_free(*slot);
        *slot = nullptr;
        *slot_size = 0;
    }
    // The copy is made into locals and handed to the record only on success, after which the
    // record owns it.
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

// Logs one line and gives a fixed error value, so that a caller can return the call itself. Unlike
// the two-argument version in bs_internal.h, it lets the caller choose the code.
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
    // Both stages share these bits, but each shader block is read with its own seen word. DBIN,
    // DPRO, SUNI and SVAR occur in both stages, the other tags in one.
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

// Unknown tags give 0, so they never test as repeated and leave the seen word unchanged: any
// number of them may occur. The cases must match those of read_vertex_inner, or a known block
// would escape the duplicate check.
u32 vertex_seen_bit(blocktype tag)
{
    switch (tag) {
    case DBIN: return SEEN_DBIN;
    case DPRO: return SEEN_DPRO;
    case FINS: return SEEN_FINS;
    case FPOI: return SEEN_FPOI;
    case FTRA: return SEEN_FTRA;
    case SATT: return SEEN_SATT;
    case SUNI: return SEEN_SUNI;
    case SVAR: return SEEN_SVAR;
    case VSOP: return SEEN_VSOP;
    default: return 0;
    }
}

// The fragment counterpart, to be kept in step with read_fragment_inner. A vertex tag such as FINS
// gives 0 here and is treated as unknown.
u32 fragment_seen_bit(blocktype tag)
{
    switch (tag) {
    case DBIN: return SEEN_DBIN;
    case DPRO: return SEEN_DPRO;
    case FBUU: return SEEN_FBUU;
    case FDIS: return SEEN_FDIS;
    case FSTA: return SEEN_FSTA;
    case SUNI: return SEEN_SUNI;
    case SVAR: return SEEN_SVAR;
    default: return 0;
    }
}

/* One inner block of a "CVER" block. */
vora_err_code read_vertex_inner(bs_shader *so, blocktype tag, bs_stream *block, bs_pending_lines &unknown)
{
    bs_vertex_flags *flags = &so->flags.vertex;
    switch (tag) {
    case DBIN: {
        // A vertex instruction takes 16 bytes, so a smaller payload cannot hold even one.
        if (payload_of(block) < 16) {
            return fail(unknown, "M0001", "Vertex shader binary block too small");
        }
        // A repeated vertex block is read before it is refused, so an earlier binary may already
        // be here and must be released before the pointer is overwritten.
        bs_free(so->shader_block);
        so->shader_block = nullptr;
        so->shader_size = 0;
        const vora_err_code err = bs_read_and_allocate_binary_block_contents(block, &so->shader_block, &so->shader_size);
        // A failed read must not leave a size behind that has no matching data.
        if (err != VORA_ERR_NO_ERROR) so->shader_size = 0;
        return err;
    }
    case DPRO:
        return copy_block(block, DPRO, &so->projobs, &so->projob_size);
    case FINS:
        // The header call gives the payload size and moves the cursor past the header. The 12
        // bytes are the three 32-bit values read below; their range is checked in finish_vertex,
        // because the program size may not be known yet.
        if (bs_read_or_skip_header(block, FINS) != 12) {
            return fail(unknown, "L0001", "The vertex shader is damaged, corrupt FINS block detected.");
        }
        flags->instruction_start = load_u32_value(block);
        flags->instruction_end = load_u32_value(block);
        flags->instruction_last_touching_input = load_u32_value(block);
        return VORA_ERR_NO_ERROR;
    // Accepted without being read. The case keeps the block from being logged as unknown, and its
    // seen bit still makes a second one a duplicate.
    case FPOI:
        return VORA_ERR_NO_ERROR;
    case FTRA:
        if (bs_read_or_skip_header(block, FTRA) != 4) {
            return fail(unknown, "L0001", "The vertex shader is damaged, corrupt FTRA block detected.");
        }
        flags->transform_status = load_u32_value(block);
        return VORA_ERR_NO_ERROR;
    // This table and the blocks below are kept as raw copies, header included; nothing inside them
    // is checked here.
    case SATT:
        return copy_block(block, SATT, &so->attributes, &so->attribute_size);
    case SUNI:
        return copy_block(block, SUNI, &so->uniforms, &so->uniform_size);
    case SVAR:
        return copy_block(block, SVAR, &so->varyings, &so->varying_size);
    case VSOP:
        return copy_block(block, VSOP, &so->cpu_operations_stream, &so->cpu_operations_stream_size);
    // An unknown block is no error. It is only counted, and the lines for the whole run are
    // written at the next flush.
    default:
        unknown.add();
        return VORA_ERR_NO_ERROR;
    }
}

/* Checks after the last inner block of a "CVER" block; a missing "FINS" covers the whole program. */
vora_err_code finish_vertex(bs_shader *so, u32 seen, bs_pending_lines &unknown)
{
    bs_vertex_flags *flags = &so->flags.vertex;
    // Counted here and not while reading, because DBIN may come after FINS.
    const u32 instructions = so->shader_size / 16;
    // These defaults are set before the range check and pass it: a 64-byte program gets start 0,
    // end 4 and last input 4.
    if ((seen & SEEN_FINS) == 0) {
        flags->instruction_start = 0;
        flags->instruction_end = instructions;
        flags->instruction_last_touching_input = instructions;
    }
    // The rule is start <= end <= instructions, with the last input no later than end. For 4
    // instructions an end of 4 passes and 5 is refused. Without a DBIN block the count is 0, so a
    // FINS block with non-zero values is reported here, before the missing DBIN.
    if (flags->instruction_start > instructions || flags->instruction_end > instructions ||
        flags->instruction_start > flags->instruction_end ||
        flags->instruction_last_touching_input > flags->instruction_end) {
        return fail(unknown, "L0001", "The vertex shader is damaged, illegal values found in the FINS block.");
    }
    if ((seen & SEEN_DBIN) == 0) {
        return fail(unknown, "L0001", "The vertex shader is damaged, no DBIN block detected.");
    }
    return VORA_ERR_NO_ERROR;
}

/* One inner block of a "CFRA" block. */
vora_err_code read_fragment_inner(bs_shader *so, blocktype tag, bs_stream *block, bs_pending_lines &unknown)
{
    bs_fragment_flags *flags = &so->flags.fragment;
    switch (tag) {
    case DBIN: {
        // The first byte of the program is read below, so the payload must hold at least one.
        if (payload_of(block) == 0) {
            return fail(unknown, "M0001", "Fragment shader binary block of zero size");
        }
        // Nothing is freed first: the record was reset before the read, and a second fragment DBIN
        // is refused before it gets here. A change to that order would leak the earlier binary.
        const vora_err_code err = bs_read_and_allocate_binary_block_contents(block, &so->shader_block, &so->shader_size);
        if (err != VORA_ERR_NO_ERROR) {
            so->shader_size = 0;
            return err;
        }
        const u8 first = static_cast<const u8 *>(so->shader_block)[0];
        // The low five bits give the length of the first instruction in units of 4 bytes. A first
        // byte of 0x45 means 5 units, so the program must have at least 20 bytes, and bit 6 is set
        // as well.
        flags->size_of_first_instruction = first & 0x1Fu;
        flags->rendezvous_flag = first & 0x40u;
        // On this failure the binary stays in the record, which still owns it; the next reset
        // frees it.
        if (so->shader_size < 4 * flags->size_of_first_instruction) {
            return fail(unknown, "M0001", "Fragment shader binary block not large enough to contain first instruction");
        }
        return VORA_ERR_NO_ERROR;
    }
    case DPRO:
        return copy_block(block, DPRO, &so->projobs, &so->projob_size);
    case FBUU:
        // The payload must be 8 bytes, of which six are read. The two left over do not disturb the
        // next block, since each block is read through its own stream.
        if (bs_read_or_skip_header(block, FBUU) != 8) {
            return fail(unknown, "L0001", "The fragment shader is damaged, corrupt FBUU block detected.");
        }
        flags->color_read = load_u8_value(block);
        flags->color_write = load_u8_value(block);
        flags->depth_read = load_u8_value(block);
        flags->depth_write = load_u8_value(block);
        flags->stencil_read = load_u8_value(block);
        flags->stencil_write = load_u8_value(block);
        return VORA_ERR_NO_ERROR;
    case FDIS:
        if (bs_read_or_skip_header(block, FDIS) != 4) {
            return fail(unknown, "L0001", "The fragment shader is damaged, corrupt FDIS block detected.");
        }
        flags->used_discard = load_u32_value(block);
        return VORA_ERR_NO_ERROR;
    case FSTA:
        // Two 32-bit values make up the 8 bytes.
        if (bs_read_or_skip_header(block, FSTA) != 8) {
            return fail(unknown, "L0001", "The fragment shader is damaged, corrupt FSTA block detected.");
        }
        flags->stack_size = load_u32_value(block);
        flags->initial_stack_offset = load_u32_value(block);
        return VORA_ERR_NO_ERROR;
    case SUNI:
        return copy_block(block, SUNI, &so->uniforms, &so->uniform_size);
    case SVAR:
        return copy_block(block, SVAR, &so->varyings, &so->varying_size);
    default:
        unknown.add();
        return VORA_ERR_NO_ERROR;
    }
}

// Both blocks are mandatory, and if both are missing the FSTA line is the one logged. The shader
// record is not needed here; the parameter is there because both stages are called through the
// same function pointer type.
vora_err_code finish_fragment(bs_shader *so, u32 seen, bs_pending_lines &unknown)
{
    (void)so;
    if ((seen & SEEN_FSTA) == 0) {
        return fail(unknown, "L0001", "The fragment shader is damaged, no FSTA block detected.");
    }
    if ((seen & SEEN_DBIN) == 0) {
        return fail(unknown, "L0001", "The fragment shader is damaged, no DBIN block detected.");
    }
    return VORA_ERR_NO_ERROR;
}

/* What differs between the vertex and the fragment shader block: tags, cores, messages, the
 * reader of each inner block, and when a repeated block is refused (a vertex block's repeat is
 * acted on first, a fragment block's is refused before it is read). */
struct stage_format {
    blocktype container;
    // Either of the two core numbers is accepted.
    u32 cores[2];
    // Logged when the block is too short for its core word and when an inner block cannot be
    // opened.
    const char *corrupt_container;
    const char *unknown_core;
    // This code and the next text form the line logged once for each unknown inner block.
    const char *unknown_code;
    const char *unknown_line;
    // Logged when an inner block opens but carries no valid tag.
    const char *corrupted;
    const char *duplicate;
    bool refuse_repeat_after_reading;
    // The three functions belong together: seen_bit must know the tags that read_inner handles,
    // and finish tests the bits that seen_bit gives.
    u32 (*seen_bit)(blocktype tag);
    vora_err_code (*read_inner)(bs_shader *so, blocktype tag, bs_stream *block, bs_pending_lines &unknown);
    vora_err_code (*finish)(bs_shader *so, u32 seen, bs_pending_lines &unknown);
};

// The values are matched to the fields by position. Several neighbouring fields are strings, so a
// swapped pair would still compile and only show up as a wrong log line.
constexpr stage_format vertex_format = {
    CVER,
    {VORA_GX, VORA_K5GP},
    "The vertex shader is damaged, corrupt CVER block detected",
    "The vertex shader is compiled for an unknown core",
    "L0001",
    "The vertex shader contains unknown blocks. Shader version mismatch?",
    "Vertex shader is corrupted",
    "Vertex shader damaged. Duplicate blocks detected.",
    true,
    vertex_seen_bit,
    read_vertex_inner,
    finish_vertex,
};

constexpr stage_format fragment_format = {
    CFRA,
    {VORA_K3, VORA_K5PP},
    "The fragment shader is damaged, corrupt CFRA block detected.",
    "The fragment shader is compiled for an unknown core.",
    "M0001",
    "Unknown data detected while loading CFRA block in fragment shader",
    "Fragment shader is corrupted",
    "Fragment shader damaged. Duplicate blocks detected.",
    false,
    fragment_seen_bit,
    read_fragment_inner,
    finish_fragment,
};

/* Reads one shader block ("CVER" or "CFRA") and its inner blocks into the shader record. */
vora_err_code read_shader_block(bs_shader *so, bs_stream *stream, const stage_format &format)
{
    // Cleared first and set again only at the very end, so each early return leaves the shader
    // marked as not compiled.
    so->compiled = VORA_FALSE;
    const u32 payload = bs_read_or_skip_header(stream, format.container);
    // The payload must at least hold the 4-byte core number. A header with another tag also ends
    // here, as it yields 0.
    if (payload <= 3) {
        return fail(&so->log, "L0001", format.corrupt_container);
    }
    const u32 core = load_u32_value(stream);
    if (core != format.cores[0] && core != format.cores[1]) {
        return fail(&so->log, "L0001", format.unknown_core);
    }
    if (format.container == CVER) {
        so->flags.vertex.core = static_cast<vora_core>(core);
    } else {
        so->flags.fragment.core = static_cast<vora_core>(core);
    }

    // Its destructor flushes the count, so the lines for unknown blocks reach the log on the plain
    // error returns below too.
    bs_pending_lines unknown(&so->log, format.unknown_code, format.unknown_line);
    u32 seen = 0;
    while (bs_stream_bytes_remaining(stream) > 0) {
        bs_stream block;
        if (bs_create_subblock_stream(stream, &block) != VORA_ERR_NO_ERROR) {
            return fail(unknown, "L0001", format.corrupt_container);
        }
        const blocktype tag = bs_peek_header_name(&block);
        if (tag == NO_BLOCK) {
            return fail(unknown, "M0001", format.corrupted);
        }
        const u32 bit = format.seen_bit(tag);
        // For an unknown tag bit is 0, which makes this false.
        const bool repeated = (seen & bit) != 0;
        if (repeated && !format.refuse_repeat_after_reading) {
            return fail(unknown, "L0001", format.duplicate);
        }
        // For a vertex block this runs even on a repeat, so a damaged second FINS is reported as
        // corrupt and not as a duplicate.
        const vora_err_code err = format.read_inner(so, tag, &block, unknown);
        if (err != VORA_ERR_NO_ERROR) {
            return err;
        }
        if (repeated) {
            return fail(unknown, "L0001", format.duplicate);
        }
        seen |= bit;
    }
    // The checks for missing blocks and for values that depend on each other wait until here,
    // because the inner blocks may come in any order.
    const vora_err_code err = format.finish(so, seen, unknown);
    if (err != VORA_ERR_NO_ERROR) {
        return err;
    }
    so->compiled = VORA_TRUE;
    return VORA_ERR_NO_ERROR;
}

} // namespace

// Zeroes the record without freeing anything, so it is meant for raw memory. On a record in use it
// would lose the buffers; __vora_shader_binary_state_reset is the call for that.
void __vora_shader_binary_state_init(bs_shader *so)
{
    VORA_DEBUG_ASSERT_POINTER(so);
    _vora_sys_memset(so, 0, sizeof(*so));
}

// Releases the seven buffers the record owns and returns it to the zeroed state. The record must
// have been initialised before, since its pointers are passed to bs_free as they stand.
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
    // Has to come before the memset, which wipes the log's fields too.
    bs_clear_error(&so->log);
    _vora_sys_memset(so, 0, sizeof(*so));
}

vora_err_code __vora_shader_binary_store_binary_block(bs_shader *so, const void *block, u32 size)
{
    VORA_DEBUG_ASSERT_POINTER(so);
    VORA_DEBUG_ASSERT_POINTER(block);
    VORA_DEBUG_ASSERT(size != 0, ("Input shader binary block size is 0"));
    // The new copy is complete before the old one is released. A failed allocation therefore
    // leaves the stored block as it was, and block may even point into the old copy.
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

// Searches the container for the first block of the wanted stage and loads it into the record.
// Until such a block is found only the log changes, so an unsuitable container leaves an earlier
// shader in place. binary_data must not be the record's own stored block: the reset frees that
// while the stream still reads from it.
vora_err_code __vora_binary_shader_load(bs_shader *so, u32 shadertype, const void *binary_data, u32 binary_length)
{
    VORA_DEBUG_ASSERT_POINTER(so);
    VORA_DEBUG_ASSERT_POINTER(binary_data);
    bs_stream stream;
    bs_stream_init(&stream, binary_data, binary_length);
    if (bs_read_or_skip_header(&stream, QBC1) == 0) {
        return fail(&so->log, "L0001", binary_length == 0 ? "Binary shader is empty" : "Not a Vora binary Shader");
    }
    // Any type other than the fragment shader value is taken as a vertex shader.
    const blocktype wanted = shadertype == BS_GL_FRAGMENT_SHADER ? CFRA : CVER;
    const blocktype other = wanted == CFRA ? CVER : CFRA;
    bs_pending_lines unknown(&so->log, "M0001", "Unknown data block detected in shader");
    while (bs_stream_bytes_remaining(&stream) > 0) {
        bs_stream block;
        const vora_err_code entered = bs_create_subblock_stream(&stream, &block);
        if (entered != VORA_ERR_NO_ERROR) {
            // The pending lines belong to earlier blocks and must come before this one. The error
            // of the stream call is returned as it is, not replaced by the general failure.
            unknown.flush();
            bs_set_error(&so->log, "L0001", "Corrupt binary shader stream");
            return entered;
        }
        const blocktype tag = bs_peek_header_name(&block);
        if (tag == wanted) {
            /* The reset empties the log, these lines included. */
            unknown.count = 0;
            // Must come before the read, which fills the buffers of an empty record.
            __vora_shader_binary_state_reset(so);
            const vora_err_code err =
                read_shader_block(so, &block, wanted == CFRA ? fragment_format : vertex_format);
            // The record may now hold some of the inner blocks but is marked as not compiled; the
            // next reset releases them.
            if (err != VORA_ERR_NO_ERROR) {
                return err;
            }
            /* The record keeps the whole container, for a later merge. */
            if (__vora_shader_binary_store_binary_block(so, binary_data, binary_length) != VORA_ERR_NO_ERROR) {
                // The shader itself was read without error, but without the stored container the
                // load counts as failed, so the mark set by read_shader_block is taken back.
                so->compiled = VORA_FALSE;
                return VORA_ERR_OUT_OF_MEMORY;
            }
            return VORA_ERR_NO_ERROR;
        }
        // A container may carry both stages, so a block of the other stage is passed over without
        // a line.
        if (tag != other) {
            unknown.add();
        }
    }
    // Reached when the container ends without a block of the wanted stage; the lines for unknown
    // blocks are logged first.
    return fail(unknown, "L0001", "The binary provided did not contain any shaders of the required type. ");
}
