// Container streams and block primitives.
#include <gtest/gtest.h>

#include "bs_test_support.h"

using namespace bst;
using namespace vora_bs;

namespace {

// Takes a non-const reference so that a temporary cannot be passed: the stream is given a pointer
// to the bytes inside b, which must outlive it and must not be resized while it is read.
bs_stream over(B &b)
{
    bs_stream s;
    bs_stream_init(&s, b.d.data(), static_cast<u32>(b.d.size()));
    return s;
}

TEST(BsStream, ValueReadersAreLittleEndianAndUnaligned)
{
    B b;
    // The single leading byte puts the 16-bit value at offset 1 and the next ones at 3 and 7, so
    // none of them is aligned. The bit patterns have the sign bit set: 0x8001 reads as -32767 and
    // 0xFFFFFFFE as -2.
    b.u8(0xAA).u16(0x8001).u32(0xFFFFFFFE).f32(1.5f);
    bs_stream s = over(b);
    EXPECT_EQ(0xAA, load_u8_value(&s));
    EXPECT_EQ(-32767, load_s16_value(&s));
    EXPECT_EQ(-2, load_s32_value(&s));
    EXPECT_EQ(1.5f, load_float_value(&s));
    EXPECT_EQ(0u, bs_stream_bytes_remaining(&s));
    EXPECT_EQ(0u, s.error);
    /* A read past the end is a sticky stream error, not a crash. */
    EXPECT_EQ(0u, load_u32_value(&s));
    EXPECT_EQ(1u, s.error);
    EXPECT_EQ(s.size, s.position);
}

TEST(BsStream, PeekAndReadOrSkip)
{
    // A block is a 4-byte tag, a 4-byte payload size and the payload. Byte 4 is the low byte of
    // the size, so this header claims 5 bytes where 4 follow.
    B oversized = blk("FSTA", B().u32(1));
    oversized.d[4] = 5; /* one byte more than follows */
    struct Case {
        const char *what;
        B bytes;
        blocktype peek;
    } cases[] = {
        {"7 bytes", B{'F', 'S', 'T', 'A', 0, 0, 0}, NO_BLOCK},
        {"size one too large", oversized, NO_BLOCK},
        {"zero tag", B().blk("\0\0\0\0", B().u32(1)), NO_BLOCK},
        {"fits", blk("FSTA", B().u32(1).u32(2)), FSTA},
    };
    for (Case &c : cases) {
        bs_stream s = over(c.bytes);
        EXPECT_EQ(c.peek, bs_peek_header_name(&s)) << c.what;
        // Peeking must not consume anything, whether or not a valid header is found.
        EXPECT_EQ(0u, s.position) << c.what;
        // With no usable header there is no size to skip by, so the read gives up and moves to the
        // end, which stops a caller that loops until the stream is empty.
        if (c.peek == NO_BLOCK) {
            EXPECT_EQ(0u, bs_read_or_skip_header(&s, FSTA)) << c.what;
            EXPECT_EQ(s.size, s.position) << c.what;
        }
    }
    B two = cat({blk("FSTA", B().u32(1).u32(2)), blk("FINS", B().u32(7))});
    bs_stream s = over(two);
    // Asking for another tag skips one whole block, 8 bytes of header and 8 of payload, and
    // returns 0. The second call matches, returns the payload size 4 and leaves the stream at the
    // payload.
    EXPECT_EQ(0u, bs_read_or_skip_header(&s, FINS));
    EXPECT_EQ(16u, s.position);
    EXPECT_EQ(4u, bs_read_or_skip_header(&s, FINS));
    EXPECT_EQ(7u, load_u32_value(&s));
}

TEST(BsStream, SubblockStreams)
{
    B b = cat({blk("SUNI", B().u32(1).u32(2)), B{1, 2, 3}});
    bs_stream parent = over(b);
    bs_stream child;
    ASSERT_EQ(VORA_ERR_NO_ERROR, bs_create_subblock_stream(&parent, &child));
    // The child covers the header as well as the payload, 8 + 8 bytes, and starts at the header so
    // that it can be peeked again. The parent has already moved past the block.
    EXPECT_EQ(16u, child.size);
    EXPECT_EQ(SUNI, bs_peek_header_name(&child));
    EXPECT_EQ(16u, parent.position);
    /* Three bytes left: too few for a header. */
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, bs_create_subblock_stream(&parent, &child));
    EXPECT_EQ(parent.size, parent.position);

    B cut = blk("SUNI", B().u32(1).u32(2));
    // The header still promises 8 payload bytes but 7 remain. The child is filled with junk first,
    // to prove that a failed call clears it and does not just leave it alone.
    cut.d.pop_back();
    bs_stream p2 = over(cut);
    child.data = &cut;
    child.size = 99;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, bs_create_subblock_stream(&p2, &child));
    EXPECT_EQ(nullptr, child.data);
    EXPECT_EQ(0u, child.size);
    EXPECT_EQ(p2.size, p2.position);
}

TEST(BsStream, StringsBinaryBlocksAndCopies)
{
    struct Case {
        B payload;
        // A payload without a terminator has its last byte replaced by one, so "abcd" comes back
        // as "abc". An empty payload has no room even for the terminator and is refused further
        // down.
        const char *expected;
    } strings[] = {{B{'a', 'b', 'c', 0}, "abc"}, {B{'a', 'b', 'c', 'd'}, "abc"}, {B{0}, ""}};
    for (const Case &c : strings) {
        B b = blk("STRI", c.payload);
        bs_stream s = over(b);
        char *text = nullptr;
        ASSERT_EQ(VORA_ERR_NO_ERROR, bs_read_and_allocate_string(&s, &text));
        EXPECT_STREQ(c.expected, text);
        EXPECT_EQ(s.size, s.position);
        bs_free(text);
    }
    B empty_string = blk("STRI", B());
    bs_stream s = over(empty_string);
    char *text = nullptr;
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, bs_read_and_allocate_string(&s, &text));

    B code = blk("DBIN", B{9, 8, 7, 6, 5});
    s = over(code);
    void *data = nullptr;
    u32 size = 0;
    ASSERT_EQ(VORA_ERR_NO_ERROR, bs_read_and_allocate_binary_block_contents(&s, &data, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(0, std::memcmp(data, code.d.data() + 8, 5));
    bs_free(data);

    // The copy keeps the 8-byte header, giving 13 bytes, where the contents reader above returned
    // just the 5 payload bytes. The stream is set up anew because each read consumes the block.
    s = over(code);
    ASSERT_EQ(VORA_ERR_NO_ERROR, bs_copy_binary_block(&s, DBIN, &data, &size));
    EXPECT_EQ(13u, size);
    EXPECT_EQ(code.d, Bytes(static_cast<u8 *>(data), static_cast<u8 *>(data) + size));
    bs_free(data);

    s = over(code);
    // Makes the allocation fail. The stream must still end up past the block, and no allocation
    // may be left outstanding.
    vora_bs::bs_alloc_test_begin(1);
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY, bs_read_and_allocate_binary_block_contents(&s, &data, &size));
    EXPECT_EQ(s.size, s.position);
    EXPECT_EQ(0, vora_bs::bs_alloc_test_end().outstanding);
}

TEST(BsStream, ShortVproIsAStreamError)
{
    u32 value = 0;
    B full = blk("VPRO", B().u32(12));
    bs_stream s = over(full);
    EXPECT_EQ(VORA_ERR_NO_ERROR, bs_read_VPRO_block(&s, &value));
    EXPECT_EQ(12u, value);
    // Two payload bytes are too few for the 32-bit value, so the failure also shows in the
    // stream's error flag.
    B short_vpro = blk("VPRO", B{1, 2});
    s = over(short_vpro);
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, bs_read_VPRO_block(&s, &value));
    EXPECT_EQ(1u, s.error);
}

} // namespace
