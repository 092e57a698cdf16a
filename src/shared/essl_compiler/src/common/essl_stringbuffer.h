// Append-only text buffer in pool blocks, flattened into one NUL-terminated string.
#ifndef ESSL_STRINGBUFFER_H
#define ESSL_STRINGBUFFER_H

#include "common/essl_str.h"

namespace essl {

constexpr int STRING_BUFFER_BLOCK_SIZE = 2048;

struct string_buffer_block {
    string_buffer_block *next_block;
    // Characters stored, without the closing NUL; it is also the offset at which the next piece
    // goes.
    int used;
    char buffer[STRING_BUFFER_BLOCK_SIZE];  // longer in a block made for one large piece
};

// Appending tests last_block to see whether a block exists, and flattening starts its walk at
// first_block, so the two must be set and cleared together.
struct string_buffer {
    mempool *buffer_pool;
    string_buffer_block *first_block;
    string_buffer_block *last_block;
};

string_buffer *_essl_new_string_buffer(mempool *pool);
memerr _essl_string_buffer_reset(string_buffer *buf);
memerr _essl_string_buffer_put_str(string_buffer *buf, const char *str);
memerr _essl_string_buffer_put_string(string_buffer *buf, const string *str);
memerr _essl_string_buffer_put_int(string_buffer *buf, int value);
void _essl_string_buffer_put_unsigned_int(string_buffer *buf, unsigned value);
void _essl_string_buffer_put_float(string_buffer *buf, float value);
memerr _essl_string_buffer_put_formatted(string_buffer *buf, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
// The text comes from the given pool, which need not be the one behind the buffers.
char *_essl_string_buffers_to_string(const string_buffer *first, const string_buffer *second, mempool *pool);
char *_essl_string_buffer_to_string(const string_buffer *buf, mempool *pool);

}  // namespace essl

#endif
