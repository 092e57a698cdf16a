// Stable printable names for pointers: a prefix and a running counter.
#ifndef ESSL_UNIQUE_NAMES_H
#define ESSL_UNIQUE_NAMES_H

#include "common/ptrdict.h"

namespace essl {

struct unique_name_context {
    mempool *pool;
    ptrdict names;
    int counter;
    const char *prefix;
};

memerr _essl_unique_name_init(unique_name_context *ctx, mempool *pool, const char *prefix);
const char *_essl_unique_name_get(unique_name_context *ctx, const void *ptr);
memerr _essl_unique_name_set(unique_name_context *ctx, const void *ptr, const char *name);
const char *_essl_unique_name_get_or_create(unique_name_context *ctx, const void *ptr);

}  // namespace essl

#endif
