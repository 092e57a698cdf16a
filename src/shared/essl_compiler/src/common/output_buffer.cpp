// The bit-field output buffer of 32-bit words.
#include "common/output_buffer.h"

#include <string.h>

namespace essl {

namespace {

// Packs fields of up to 32 bits one after another into words, in storage that doubles when it runs
// out. Appends go through _essl_output_buffer_append_bits, which makes sure a cleared next word
// exists before _essl_output_buffer_replace_bits writes across into it. The write position is a
// word index plus a bit index that stays between 0 and 31. Initialise the buffer first, and
// convert it to little-endian byte order after the last append.
constexpr size_t INITIAL_CAPACITY = 32;

// A width of 32 is a case of its own because shifting a 32-bit value by 32 is undefined.
u32 mask_of(unsigned n_bits) { return n_bits >= 32 ? 0xffffffffu : ((u32)1 << n_bits) - 1; }

// The buffer switches to the new block only after the copy, so a failed allocation leaves it as it
// was. Raw pointers taken earlier still point at the old block.
memerr grow(output_buffer *buf)
{
    if (buf->capacity > SIZE_MAX / (2 * sizeof(u32))) return MEM_ERROR;
    u32 *nb = static_cast<u32 *>(_essl_mempool_alloc(buf->pool, buf->capacity * 2 * sizeof(u32)));
    ESSL_CHECK(nb);
    memcpy(nb, buf->buf, buf->capacity * sizeof(u32));
    buf->buf = nb;
    buf->capacity *= 2;
    return MEM_OK;
}

}  // namespace

memerr _essl_output_buffer_init(output_buffer *buf, mempool *pool)
{
    buf->pool = pool;
    buf->current_word_index = 0;
    buf->current_bit_index = 0;
    buf->capacity = 0;
    buf->buf = static_cast<u32 *>(_essl_mempool_alloc(pool, INITIAL_CAPACITY * sizeof(u32)));
    ESSL_CHECK(buf->buf);
    buf->capacity = INITIAL_CAPACITY;
    buf->buf[0] = 0;
    return MEM_OK;
}

void _essl_output_buffer_replace_bits(output_buffer *buf, size_t word, unsigned bit, unsigned n_bits, u32 value)
{
    assert(bit < 32 && n_bits <= 32);
    if (n_bits == 0) return;
    u32 mask = mask_of(n_bits);
    u32 v = value & mask;
    buf->buf[word] = (buf->buf[word] & ~(mask << bit)) | (v << bit);
    // A field that crosses the word end is split: 8 bits at bit 28 give shift 4, so the low 4 bits
    // fill bits 28 to 31 and the high 4 go to bits 0 to 3 of the next word. Crossing implies bit
    // is at least 1, which keeps the shift below 32.
    if (bit + n_bits > 32) {
        unsigned shift = 32 - bit;
        buf->buf[word + 1] = (buf->buf[word + 1] & ~(mask >> shift)) | (v >> shift);
    }
}

// Unlike replacing, reading handles only a field that lies within one word.
u32 _essl_output_buffer_retrieve_bits(const output_buffer *buf, size_t word, unsigned bit, unsigned n_bits)
{
    assert(bit < 32 && n_bits <= 32 && bit + n_bits <= 32);
    return (buf->buf[word] >> bit) & mask_of(n_bits);
}

memerr _essl_output_buffer_append_bits(output_buffer *buf, unsigned n_bits, u32 value)
{
    assert(n_bits <= 32);
    if (buf->current_bit_index + n_bits <= 31) {
        _essl_output_buffer_replace_bits(buf, buf->current_word_index, (unsigned)buf->current_bit_index, n_bits, value);
        buf->current_bit_index += n_bits;
        return MEM_OK;
    }
    // A field that ends exactly at the word end also comes here, so the current word is allocated
    // at all times. Growing before any write keeps contents and position intact on failure.
    if (buf->current_word_index + 1 >= buf->capacity) ESSL_CHECK(grow(buf));
    // Replacing preserves the bits around a field, so without this the unwritten bits would show
    // whatever the block held.
    buf->buf[buf->current_word_index + 1] = 0;
    _essl_output_buffer_replace_bits(buf, buf->current_word_index, (unsigned)buf->current_bit_index, n_bits, value);
    buf->current_word_index += 1;
    buf->current_bit_index = buf->current_bit_index + n_bits - 32;
    return MEM_OK;
}

memerr _essl_output_buffer_append_int8(output_buffer *buf, u32 value)
{
    assert(buf->current_bit_index % 8 == 0);
    return _essl_output_buffer_append_bits(buf, 8, value);
}

memerr _essl_output_buffer_append_int16(output_buffer *buf, u32 value)
{
    assert(buf->current_bit_index % 16 == 0);
    return _essl_output_buffer_append_bits(buf, 16, value);
}

memerr _essl_output_buffer_append_int32(output_buffer *buf, u32 value)
{
    assert(buf->current_bit_index == 0);
    return _essl_output_buffer_append_bits(buf, 32, value);
}

size_t _essl_output_buffer_get_word_position(const output_buffer *buf) { return buf->current_word_index; }

size_t _essl_output_buffer_get_bit_position(const output_buffer *buf) { return buf->current_bit_index; }

size_t _essl_output_buffer_get_byte_position(const output_buffer *buf)
{
    assert(buf->current_bit_index % 8 == 0);
    return 4 * buf->current_word_index + buf->current_bit_index / 8;
}

// Counts completed words only: after 40 appended bits the result is 1.
size_t _essl_output_buffer_get_size(const output_buffer *buf) { return buf->current_word_index; }

u32 *_essl_output_buffer_get_raw_pointer(const output_buffer *buf) { return buf->buf; }

void _essl_buffer_native_to_le_byteswap(u32 *words, size_t n_words)
{
    for (size_t i = 0; i < n_words; ++i) {
        u32 w = words[i];
        unsigned char bytes[4] = {(unsigned char)(w & 0xff), (unsigned char)((w >> 8) & 0xff),
                                  (unsigned char)((w >> 16) & 0xff), (unsigned char)((w >> 24) & 0xff)};
        // The lowest byte goes first in memory, which changes nothing on a little-endian host. On
        // a big-endian one it reverses the word, and a second call would undo the first.
        memcpy(&words[i], bytes, 4);
    }
}

void _essl_output_buffer_native_to_le_byteswap(output_buffer *buf)
{
    _essl_buffer_native_to_le_byteswap(buf->buf, buf->current_word_index);
}

}  // namespace essl
