/*
 * Checks a bit stream that packs fields of up to 32 bits into 32-bit words, lowest bit first.
 * Appends move a word and bit position forward and grow the storage when needed, while replace and
 * retrieve address finished bits by word and bit and leave that position alone. A field may cross
 * a word boundary, and a failed growth must leave both position and content as they were.
 */
#include "common/output_buffer.h"
#include "essl_test_support.h"

using namespace essl;
using essl_test::failing_allocator;
using essl_test::PoolTest;

TEST_F(PoolTest, OutputBufferFillsWordsFromTheLowBit)
{
    output_buffer ob;
    ASSERT_TRUE(_essl_output_buffer_init(&ob, &pool));
    EXPECT_EQ(ob.capacity, 32u);
    ASSERT_TRUE(_essl_output_buffer_append_int8(&ob, 0xAB));
    ASSERT_TRUE(_essl_output_buffer_append_int8(&ob, 0xCD));
    EXPECT_EQ(_essl_output_buffer_get_raw_pointer(&ob)[0], 0xCDABu);
    // Size counts full words only, so two bytes give 0 here while the byte position is already 2.
    EXPECT_EQ(_essl_output_buffer_get_size(&ob), 0u);
    EXPECT_EQ(_essl_output_buffer_get_byte_position(&ob), 2u);
    ASSERT_TRUE(_essl_output_buffer_append_int8(&ob, 0x01));
    ASSERT_TRUE(_essl_output_buffer_append_int8(&ob, 0x02));
    EXPECT_EQ(_essl_output_buffer_get_raw_pointer(&ob)[0], 0x0201CDABu);
    EXPECT_EQ(_essl_output_buffer_get_size(&ob), 1u);
    EXPECT_EQ(_essl_output_buffer_get_word_position(&ob), 1u);
    EXPECT_EQ(_essl_output_buffer_get_bit_position(&ob), 0u);
    ASSERT_TRUE(_essl_output_buffer_append_int16(&ob, 0x1234));
    ASSERT_TRUE(_essl_output_buffer_append_int16(&ob, 0xFFFF5678));  // only the low bits count
    EXPECT_EQ(_essl_output_buffer_get_raw_pointer(&ob)[1], 0x56781234u);
}

TEST_F(PoolTest, OutputBufferFieldsCrossingWords)
{
    output_buffer ob;
    ASSERT_TRUE(_essl_output_buffer_init(&ob, &pool));
    ASSERT_TRUE(_essl_output_buffer_append_bits(&ob, 20, 0xFFFFF));
    ASSERT_TRUE(_essl_output_buffer_append_bits(&ob, 20, 0xABCDE));
    // This pointer stays usable through the test because the few words written never make the
    // buffer grow.
    const u32 *w = _essl_output_buffer_get_raw_pointer(&ob);
    // The first field leaves 12 free bits. The low 12 bits of 0xABCDE, 0xCDE, fill them, and the
    // remaining 0xAB starts the next word and ends at bit 8.
    EXPECT_EQ(w[0], 0xFFFFFu | (0xCDEu << 20));
    EXPECT_EQ(w[1], 0xABu);
    EXPECT_EQ(_essl_output_buffer_get_word_position(&ob), 1u);
    EXPECT_EQ(_essl_output_buffer_get_bit_position(&ob), 8u);
    // A width of zero adds nothing, whatever the value holds.
    ASSERT_TRUE(_essl_output_buffer_append_bits(&ob, 0, 0xFFFFFFFF));
    EXPECT_EQ(_essl_output_buffer_get_bit_position(&ob), 8u);
    ASSERT_TRUE(_essl_output_buffer_append_bits(&ob, 24, 0x123456));  // ends exactly at bit 31
    EXPECT_EQ(_essl_output_buffer_get_word_position(&ob), 2u);
    EXPECT_EQ(_essl_output_buffer_get_bit_position(&ob), 0u);
    ASSERT_TRUE(_essl_output_buffer_append_int32(&ob, 0xDEADBEEF));
    ASSERT_TRUE(_essl_output_buffer_append_bits(&ob, 5, 0x1F));
    EXPECT_EQ(_essl_output_buffer_get_size(&ob), 3u);

    const u32 w0 = w[0];
    // The field starts at bit 24, so its low byte 0xAA replaces the top of word 0 and 0x55 the
    // bottom of word 1.
    _essl_output_buffer_replace_bits(&ob, 0, 24, 16, 0x55AA);
    EXPECT_EQ(w[0], (w0 & 0x00FFFFFFu) | 0xAA000000u);
    EXPECT_EQ(w[1], 0x12345655u);
    EXPECT_EQ(_essl_output_buffer_retrieve_bits(&ob, 0, 24, 8), 0xAAu);
    EXPECT_EQ(_essl_output_buffer_retrieve_bits(&ob, 2, 0, 32), 0xDEADBEEFu);
    _essl_output_buffer_replace_bits(&ob, 2, 0, 32, 0x01020304);
    EXPECT_EQ(w[2], 0x01020304u);
}

TEST_F(PoolTest, OutputBufferGrowsAndKeepsItsWords)
{
    output_buffer ob;
    ASSERT_TRUE(_essl_output_buffer_init(&ob, &pool));
    for (u32 i = 0; i < 31; ++i) ASSERT_TRUE(_essl_output_buffer_append_int32(&ob, i * 3));
    EXPECT_EQ(ob.capacity, 32u);
    // Growth comes with the append that fills the last word, not with the one after it, so there
    // is always a word at the current position.
    ASSERT_TRUE(_essl_output_buffer_append_int32(&ob, 31 * 3));
    EXPECT_EQ(ob.capacity, 64u);
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(_essl_output_buffer_get_raw_pointer(&ob)[i], i * 3);

    // A failed growth changes nothing.
    for (u32 i = 32; i < 63; ++i) ASSERT_TRUE(_essl_output_buffer_append_int32(&ob, i));
    ASSERT_TRUE(_essl_output_buffer_append_bits(&ob, 4, 0x5));
    // Makes the very next allocation fail. With 4 bits used in word 63, 30 more would end in word
    // 64, which forces a growth.
    tracker.fail_on_allocation = tracker.allocations + 1;
    EXPECT_FALSE(_essl_output_buffer_append_bits(&ob, 30, 0x3FFFFFFF));
    EXPECT_EQ(ob.capacity, 64u);
    EXPECT_EQ(_essl_output_buffer_get_word_position(&ob), 63u);
    EXPECT_EQ(_essl_output_buffer_get_bit_position(&ob), 4u);
    // Not even the part of the field that would have fitted into this word was written.
    EXPECT_EQ(_essl_output_buffer_get_raw_pointer(&ob)[63], 0x5u);
}

TEST(OutputBufferBytes, LittleEndianWords)
{
    u32 words[2] = {0x11223344u, 0xA0B0C0D0u};
    // The words are converted in place, so the lowest byte comes first in memory on any host.
    _essl_buffer_native_to_le_byteswap(words, 2);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(words);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(b[4], 0xD0);
    EXPECT_EQ(b[7], 0xA0);
}
