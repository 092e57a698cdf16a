// Counted strings: characters borrowed from the source text, the pool or constant data.
#ifndef ESSL_STR_H
#define ESSL_STR_H

#include "common/essl_mem.h"

namespace essl {

struct string {
    const char *ptr;
    int len;
};

int _essl_string_cmp(string a, string b);
int _essl_string_cstring_count_cmp(string s, const char *cstr, size_t count);
const char *_essl_string_to_cstring(mempool *pool, string s);
string _essl_cstring_to_string(mempool *pool, const char *cstr);
string _essl_cstring_to_string_nocopy(const char *cstr);

}  // namespace essl

#endif
