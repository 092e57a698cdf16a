// Counted strings: construction, comparison and conversion.
#include "common/essl_str.h"

#include <string.h>

namespace essl {

// Orders by bytes first and by length second, giving -1, 0 or 1. Bytes are compared as unsigned,
// so 0x80 sorts after 'z' whatever the signedness of char; "ab" against "abc" ties over two bytes
// and yields -1 because it is shorter.
int _essl_string_cmp(string a, string b)
{
    assert(a.ptr != nullptr && b.ptr != nullptr && a.len >= 0 && b.len >= 0);
    if (a.len == b.len && a.ptr == b.ptr) return 0;
    int n = a.len < b.len ? a.len : b.len;
    for (int i = 0; i < n; ++i) {
        unsigned char ca = (unsigned char)a.ptr[i];
        unsigned char cb = (unsigned char)b.ptr[i];
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.len == b.len) return 0;
    return a.len < b.len ? -1 : 1;
}

// Zero means that s starts with the first count bytes of cstr; what follows in s is ignored.
// "gl_Position" against "gl_" with count 3 gives 0, while "gl" gives -1 before memcmp can read
// past its end.
int _essl_string_cstring_count_cmp(string s, const char *cstr, size_t count)
{
    if (s.len < 0 || (size_t)s.len < count) return -1;
    return memcmp(s.ptr, cstr, count);
}

const char *_essl_string_to_cstring(mempool *pool, string s)
{
    if (s.ptr == nullptr) return "<null>";
    size_t len = s.len > 0 ? (size_t)s.len : 0;
    char *c = static_cast<char *>(_essl_mempool_alloc(pool, len + 1));
    ESSL_CHECK(c);
    if (len > 0) memcpy(c, s.ptr, len);
    c[len] = '\0';
    return c;
}

string _essl_cstring_to_string(mempool *pool, const char *cstr)
{
    string s = {nullptr, 0};
    size_t len = strlen(cstr);
    if (len > (size_t)INT32_MAX) return s;
    char *c = static_cast<char *>(_essl_mempool_alloc(pool, len));
    if (c == nullptr) return s;
    memcpy(c, cstr, len);
    s.ptr = c;
    s.len = (int)len;
    return s;
}

// The result borrows the characters, so cstr must outlive it.
string _essl_cstring_to_string_nocopy(const char *cstr)
{
    string s = {cstr, (int)strlen(cstr)};
    return s;
}

}  // namespace essl
