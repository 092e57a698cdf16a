// The append-only text buffer and its flattening into one string.
#include "common/essl_stringbuffer.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace essl {

namespace {

// Room for c characters at the end of the buffer; a piece is never split across blocks.
char *_essl_string_buffer_reserve(string_buffer *buf, size_t c)
{
    // The limit lets c be added to used as an int and still leaves room for the NUL.
    if (c > (size_t)INT32_MAX - 1) return nullptr;
    string_buffer_block *last = buf->last_block;
    // A block already in use is filled to at most 2046 characters, which leaves a byte for the
    // NUL. With 2000 used, a piece of 46 still fits; one of 47 opens a new block and the old
    // remainder stays unused.
    if (last == nullptr || (size_t)last->used + c > (size_t)STRING_BUFFER_BLOCK_SIZE - 2) {
        // A piece of 2047 fits the normal 2048 together with its NUL; from 2048 on the block is
        // sized to the piece, so 3000 characters get 3001 bytes.
        size_t capacity = c < (size_t)STRING_BUFFER_BLOCK_SIZE ? (size_t)STRING_BUFFER_BLOCK_SIZE : c + 1;
        size_t bytes = offsetof(string_buffer_block, buffer) + capacity;
        string_buffer_block *block = static_cast<string_buffer_block *>(_essl_mempool_alloc(buf->buffer_pool, bytes));
        ESSL_CHECK(block);
        block->next_block = nullptr;
        block->used = 0;
        *block->buffer = '\0';
        if (last == nullptr)
            buf->first_block = block;
        else
            last->next_block = block;
        buf->last_block = block;
        last = block;
    }
    // Pointer arithmetic: a block made for a large piece runs past the declared array.
    char *base = last->buffer;
    // The start of the piece is taken before used moves on. The NUL written below sits just past
    // used, so the next piece overwrites it.
    char *piece = base + last->used;
    last->used += (int)c;
    *(base + last->used) = '\0';
    return piece;
}

// A piece of no characters still makes a reservation and so creates the first block; flattening
// then gives an empty text instead of nullptr.
memerr put_chars(string_buffer *buf, const char *chars, size_t n)
{
    char *dst = _essl_string_buffer_reserve(buf, n);
    ESSL_CHECK(dst);
    if (n > 0) memcpy(dst, chars, n);
    return MEM_OK;
}

// Formats a number whose text fits 32 characters straight into a reservation.
template <typename T>
memerr put_number(string_buffer *buf, const char *fmt, T value)
{
    char scratch[32];
    // This pass finds the length; -2147483648 takes 11 characters, for example. The second
    // snprintf repeats it at the reserved place, where the byte after the piece takes the NUL.
    int n = snprintf(scratch, sizeof(scratch), fmt, value);
    if (n <= 0) return MEM_OK;
    char *dst = _essl_string_buffer_reserve(buf, (size_t)n);
    ESSL_CHECK(dst);
    snprintf(dst, (size_t)n + 1, fmt, value);
    return MEM_OK;
}

}  // namespace

string_buffer *_essl_new_string_buffer(mempool *pool)
{
    string_buffer *buf = static_cast<string_buffer *>(_essl_mempool_alloc(pool, sizeof(string_buffer)));
    ESSL_CHECK(buf);
    buf->buffer_pool = pool;
    return buf;
}

// Forgets the blocks without freeing them; their memory stays with the pool. The next append sees
// no last block and starts a fresh chain.
memerr _essl_string_buffer_reset(string_buffer *buf)
{
    buf->first_block = nullptr;
    buf->last_block = nullptr;
    return MEM_OK;
}

memerr _essl_string_buffer_put_str(string_buffer *buf, const char *str)
{
    if (str == nullptr) str = "(null)";
    return put_chars(buf, str, strlen(str));
}

memerr _essl_string_buffer_put_string(string_buffer *buf, const string *str)
{
    if (str == nullptr || str->ptr == nullptr) return _essl_string_buffer_put_str(buf, nullptr);
    return put_chars(buf, str->ptr, str->len > 0 ? (size_t)str->len : 0);
}

memerr _essl_string_buffer_put_int(string_buffer *buf, int value) { return put_number(buf, "%d", value); }

void _essl_string_buffer_put_unsigned_int(string_buffer *buf, unsigned value) { (void)put_number(buf, "%u", value); }

void _essl_string_buffer_put_float(string_buffer *buf, float value)
{
    char text[32];
    int n = snprintf(text, sizeof(text), "%.5e", (double)value);
    if (n < 0) return;
    size_t len = strlen(text);
    const char *out = text;
    // The negative spelling is tested first because it contains the positive one.
    if (strstr(text, "-1.#INF") != nullptr) {
        out = "-inf";
    } else if (strstr(text, "1.#INF") != nullptr) {
        out = "inf";
    } else if (strstr(text, "NAN") != nullptr) {
        out = "NaN";
    } else if (len > 4 && text[len - 5] == 'e' && text[len - 3] == '0') {
        // A three-digit exponent with a leading zero: e+005 becomes e+05.
        memmove(&text[len - 3], &text[len - 2], 3);
    }
    (void)put_chars(buf, out, strlen(out));
}

memerr _essl_string_buffer_put_formatted(string_buffer *buf, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n < 0) return MEM_ERROR;
    // Formatted straight into a reservation of its full length: no piece is cut.
    char *dst = _essl_string_buffer_reserve(buf, (size_t)n);
    ESSL_CHECK(dst);
    // Measuring used up the argument list, so it is started again for the writing pass.
    va_start(args, fmt);
    vsnprintf(dst, (size_t)n + 1, fmt, args);
    va_end(args);
    return MEM_OK;
}

// Joins the blocks of first, then those of second, and leaves both buffers as they were. The first
// pass sums the lengths so that one allocation holds everything; a null buffer or one without
// blocks is passed over, and nullptr comes back if that leaves none.
char *_essl_string_buffers_to_string(const string_buffer *first, const string_buffer *second, mempool *pool)
{
    const string_buffer *bufs[2] = {first, second};
    bool any = false;
    size_t total = 0;
    for (const string_buffer *b : bufs) {
        if (b == nullptr || b->last_block == nullptr) continue;
        any = true;
        for (const string_buffer_block *blk = b->first_block; blk != nullptr; blk = blk->next_block)
            total += (size_t)blk->used;
    }
    if (!any) return nullptr;
    char *text = static_cast<char *>(_essl_mempool_alloc(pool, total + 1));
    ESSL_CHECK(text);
    size_t pos = 0;
    for (const string_buffer *b : bufs) {
        if (b == nullptr || b->last_block == nullptr) continue;
        for (const string_buffer_block *blk = b->first_block; blk != nullptr; blk = blk->next_block) {
            // Copies by the used count, so the NUL at the end of a block doesn't end up inside the
            // text.
            memcpy(text + pos, blk->buffer, (size_t)blk->used);
            pos += (size_t)blk->used;
        }
    }
    text[pos] = '\0';
    return text;
}

char *_essl_string_buffer_to_string(const string_buffer *buf, mempool *pool)
{
    return _essl_string_buffers_to_string(buf, nullptr, pool);
}

}  // namespace essl
