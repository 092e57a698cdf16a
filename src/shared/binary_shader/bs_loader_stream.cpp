// Read cursor and block primitives over the compiled-shader container.
#include <string.h>

#include "base/vora_debug.h"
#include "base/vora_runtime.h"
#include "shared/binary_shader/bs_internal.h"

namespace vora_bs {

namespace {

// The result may point at the very end of the buffer, so a caller has to check the length before
// reading through it.
const u8 *bytes_at(const bs_stream *stream)
{
    return static_cast<const u8 *>(stream->data) + stream->position;
}

/* True when n more bytes can be read; otherwise marks the stream failed and
 * moves it to its end. */
bool ensure(bs_stream *stream, u32 n)
{
    // The order of the two tests matters: with position beyond size, the unsigned subtraction
    // would wrap to a huge count and let the read through.
    if (stream->position <= stream->size && stream->size - stream->position >= n) {
        return true;
    }
    stream->error = 1;
    // With the cursor at the end, a later read of one or more bytes fails too, so a caller can
    // load several fields in a row and test error once.
    stream->position = stream->size;
    return false;
}

// Assembles the value byte by byte, so host byte order and cursor alignment do not matter. n must
// be at most 4, or the shift would pass 32 bits. A failed read gives 0, which error alone tells
// apart from a stored 0.
u32 read_le(bs_stream *stream, u32 n)
{
    VORA_DEBUG_ASSERT(stream != nullptr, ("Null pointer stream"));
    if (!ensure(stream, n)) {
        return 0;
    }
    const u8 *p = bytes_at(stream);
    u32 value = 0;
    for (u32 i = 0; i < n; i++) {
        value |= static_cast<u32>(p[i]) << (8 * i);
    }
    stream->position += n;
    return value;
}

// Tags put their first byte highest, while lengths are little-endian: bytes 01 02 03 04 give
// 0x01020304 here but 0x04030201 from read_le32.
u32 read_be_tag(const u8 *p)
{
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) |
           static_cast<u32>(p[3]);
}

u32 read_le32(const u8 *p)
{
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

} // namespace

void bs_stream_init(bs_stream *stream, const void *data, u32 size)
{
    VORA_DEBUG_ASSERT_POINTER(stream);
    stream->data = const_cast<void *>(data);
    stream->position = 0;
    // Null data forces size 0, so reads fail in ensure instead of going through the pointer. The
    // stream borrows the buffer, which must outlive it.
    stream->size = data != nullptr ? size : 0;
    stream->error = 0;
}

u8 load_u8_value(bs_stream *stream)
{
    return static_cast<u8>(read_le(stream, 1));
}

u16 load_u16_value(bs_stream *stream)
{
    return static_cast<u16>(read_le(stream, 2));
}

s16 load_s16_value(bs_stream *stream)
{
    const u16 bits = load_u16_value(stream);
    // The sign is worked out in 32 bits so that the final cast is in range: 0xFFFE is 65534 -
    // 65536 = -2.
    return static_cast<s16>(bits >= 0x8000u ? static_cast<s32>(bits) - 0x10000 : static_cast<s32>(bits));
}

u32 load_u32_value(bs_stream *stream)
{
    return read_le(stream, 4);
}

s32 load_s32_value(bs_stream *stream)
{
    const u32 bits = load_u32_value(stream);
    s32 value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

float load_float_value(bs_stream *stream)
{
    const u32 bits = load_u32_value(stream);
    float value;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, not
    // 1065353216.0.
    memcpy(&value, &bits, sizeof(value));
    return value;
}

u32 bs_stream_bytes_remaining(bs_stream *stream)
{
    VORA_DEBUG_ASSERT(stream != nullptr, ("Null pointer stream"));
    VORA_DEBUG_ASSERT(stream->position <= stream->size, ("unable to get size, stream is corrupt"));
    return stream->size - stream->position;
}

void *bs_stream_head(bs_stream *stream)
{
    VORA_DEBUG_ASSERT(stream != nullptr, ("Null pointer stream"));
    VORA_DEBUG_ASSERT(stream->position <= stream->size, ("unable to get stream head, stream is corrupt"));
    return static_cast<u8 *>(stream->data) + stream->position;
}

// Stops at the end of the stream without setting error, unlike a read that runs short.
void bs_stream_skip(bs_stream *stream, u32 n)
{
    const u32 remaining = bs_stream_bytes_remaining(stream);
    stream->position += n < remaining ? n : remaining;
}

// Leaves the cursor where it is. A result other than NO_BLOCK promises that the 8-byte header and
// its whole payload lie inside the stream, and the readers below rely on this instead of checking
// again.
blocktype bs_peek_header_name(bs_stream *stream)
{
    const u32 remaining = bs_stream_bytes_remaining(stream);
    if (remaining < 8) {
        return NO_BLOCK;
    }
    const u8 *p = bytes_at(stream);
    const u32 tag = read_be_tag(p);
    // The sum needs 64 bits: a stored length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and
    // pass the test.
    const u64 whole = 8ull + read_le32(p + 4);
    if (whole > remaining) {
        return NO_BLOCK;
    }
    return static_cast<blocktype>(tag);
}

// On a match the cursor stops at the payload, which the caller must consume. A block of another
// type is skipped whole. Without a complete block the cursor goes to the end, so loops over blocks
// finish. A return of 0 therefore covers a missing, different or empty block, and error is not
// set.
u32 bs_read_or_skip_header(bs_stream *stream, blocktype expected)
{
    const blocktype tag = bs_peek_header_name(stream);
    if (tag == NO_BLOCK) {
        stream->position = stream->size;
        return 0;
    }
    stream->position += 4;
    const u32 payload = load_u32_value(stream);
    if (tag == expected) {
        return payload;
    }
    stream->position += payload;
    return 0;
}

// The child borrows the parent's bytes and starts at the block's header, so its reader can check
// the tag again. With 40 bytes left and a payload of 24, the child gets 32 bytes and the parent
// keeps 8.
vora_err_code bs_create_subblock_stream(bs_stream *parent, bs_stream *child)
{
    VORA_DEBUG_ASSERT(parent != nullptr, ("Null pointer stream"));
    VORA_DEBUG_ASSERT(child != nullptr, ("Null pointer stream"));
    const u32 remaining = bs_stream_bytes_remaining(parent);
    if (remaining < 8) {
        parent->position = parent->size;
        return VORA_ERR_FUNCTION_FAILED;
    }
    u8 *header = static_cast<u8 *>(bs_stream_head(parent));
    const u32 payload = read_le32(header + 4);
    // Subtracting from remaining, known to be at least 8, avoids the wrap that payload + 8 could
    // cause.
    if (payload > remaining - 8) {
        child->data = nullptr;
        child->position = 0;
        child->size = 0;
        child->error = 0;
        parent->position = parent->size;
        return VORA_ERR_FUNCTION_FAILED;
    }
    child->data = header;
    child->position = 0;
    child->size = payload + 8;
    child->error = 0;
    parent->position += payload + 8;
    return VORA_ERR_NO_ERROR;
}

vora_err_code bs_read_VPRO_block(bs_stream *stream, u32 *out)
{
    VORA_DEBUG_ASSERT(out != nullptr, ("Null pointer output"));
    const u32 payload = bs_read_or_skip_header(stream, VPRO);
    if (payload == 0) {
        return VORA_ERR_FUNCTION_FAILED;
    }
    if (payload < 4) {
        /* Too short for its value: a damaged container. */
        stream->error = 1;
        bs_stream_skip(stream, payload);
        return VORA_ERR_FUNCTION_FAILED;
    }
    *out = load_u32_value(stream);
    return VORA_ERR_NO_ERROR;
}

vora_err_code bs_read_and_allocate_string(bs_stream *stream, char **output)
{
    VORA_DEBUG_ASSERT(output != nullptr, ("Null pointer output"));
    const u32 payload = bs_read_or_skip_header(stream, STRI);
    if (payload == 0) {
        return VORA_ERR_FUNCTION_FAILED;
    }
    char *text = static_cast<char *>(bs_malloc(payload));
    *output = text;
    if (text == nullptr) {
        bs_stream_skip(stream, payload);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    _vora_sys_memcpy(text, bs_stream_head(stream), payload);
    // Overwrites the last stored byte, so the string ends inside its allocation even if the
    // container held no terminator.
    text[payload - 1] = '\0';
    stream->position += payload;
    return VORA_ERR_NO_ERROR;
}

// On success the caller owns the copy, which holds the payload without its header. The cursor
// passes the payload even when the allocation fails, so the next block can still be read.
vora_err_code bs_read_and_allocate_binary_block_contents(bs_stream *stream, void **out_data, u32 *out_size)
{
    VORA_DEBUG_ASSERT(out_data != nullptr, ("Null pointer out_data"));
    VORA_DEBUG_ASSERT(out_size != nullptr, ("Null pointer out_size"));
    const u32 payload = bs_read_or_skip_header(stream, DBIN);
    *out_size = payload;
    if (payload == 0) {
        return VORA_ERR_FUNCTION_FAILED;
    }
    void *data = bs_malloc(payload);
    *out_data = data;
    if (data != nullptr) {
        _vora_sys_memcpy(data, bs_stream_head(stream), payload);
    }
    stream->position += payload;
    return data != nullptr ? VORA_ERR_NO_ERROR : VORA_ERR_OUT_OF_MEMORY;
}

vora_err_code bs_copy_binary_block(bs_stream *stream, blocktype blockname, void **out_data, u32 *out_size)
{
    VORA_DEBUG_ASSERT(out_data != nullptr, ("Null pointer out_data"));
    VORA_DEBUG_ASSERT(out_size != nullptr, ("Null pointer out_size"));
    VORA_DEBUG_ASSERT(blockname != NO_BLOCK, ("Null pointer blockname"));
    *out_size = 0;
    // Saved before the header is read, because the copy below has to start at the tag and not at
    // the payload.
    const u32 header_position = stream->position;
    const u32 payload = bs_read_or_skip_header(stream, blockname);
    if (payload == 0) {
        return VORA_ERR_FUNCTION_FAILED;
    }
    void *copy = bs_malloc(payload + 8);
    *out_data = copy;
    if (copy == nullptr) {
        return VORA_ERR_OUT_OF_MEMORY;
    }
    _vora_sys_memcpy(copy, static_cast<u8 *>(stream->data) + header_position, payload + 8);
    stream->position += payload;
    *out_size = payload + 8;
    return VORA_ERR_NO_ERROR;
}

} // namespace vora_bs
