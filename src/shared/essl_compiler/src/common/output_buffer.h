// Growable array of 32-bit words filled with bit fields from the lowest bit upwards.
#ifndef ESSL_OUTPUT_BUFFER_H
#define ESSL_OUTPUT_BUFFER_H

#include "common/essl_mem.h"

namespace essl {

// Holds the storage and the write position of a bit stream that is appended to at the end and can
// be patched in place. The word at current_word_index is allocated but not yet full, so
// current_word_index stays below capacity, which counts words and not bytes. Since appending may
// replace buf by a larger block, remember places as word and bit positions and fetch the raw
// pointer again after appends.
struct output_buffer {
    mempool *pool;
    size_t current_word_index;
    size_t current_bit_index;
    size_t capacity;
    u32 *buf;
};

memerr _essl_output_buffer_init(output_buffer *buf, mempool *pool);
memerr _essl_output_buffer_append_bits(output_buffer *buf, unsigned n_bits, u32 value);
memerr _essl_output_buffer_append_int8(output_buffer *buf, u32 value);
memerr _essl_output_buffer_append_int16(output_buffer *buf, u32 value);
memerr _essl_output_buffer_append_int32(output_buffer *buf, u32 value);
void _essl_output_buffer_replace_bits(output_buffer *buf, size_t word, unsigned bit, unsigned n_bits, u32 value);
u32 _essl_output_buffer_retrieve_bits(const output_buffer *buf, size_t word, unsigned bit, unsigned n_bits);
size_t _essl_output_buffer_get_word_position(const output_buffer *buf);
size_t _essl_output_buffer_get_bit_position(const output_buffer *buf);
size_t _essl_output_buffer_get_byte_position(const output_buffer *buf);
size_t _essl_output_buffer_get_size(const output_buffer *buf);
u32 *_essl_output_buffer_get_raw_pointer(const output_buffer *buf);
void _essl_buffer_native_to_le_byteswap(u32 *words, size_t n_words);
void _essl_output_buffer_native_to_le_byteswap(output_buffer *buf);

}  // namespace essl

#endif
