// Stable printable names for pointers, for dumps and tests.
#include "common/unique_names.h"

#include <stdio.h>
#include <string.h>

namespace essl {

// `prefix` is kept as a pointer, not copied, so it must outlive the context. Numbering starts at
// 1.
memerr _essl_unique_name_init(unique_name_context *ctx, mempool *pool, const char *prefix)
{
    ctx->pool = pool;
    ctx->counter = 1;
    ctx->prefix = prefix;
    return _essl_ptrdict_init(&ctx->names, pool);
}

const char *_essl_unique_name_get(unique_name_context *ctx, const void *ptr)
{
    return static_cast<const char *>(_essl_ptrdict_lookup(&ctx->names, ptr));
}

memerr _essl_unique_name_set(unique_name_context *ctx, const void *ptr, const char *name)
{
    return _essl_ptrdict_insert(&ctx->names, const_cast<void *>(ptr), const_cast<char *>(name));
}

// The first request for a pointer makes its name and stores it, so later requests return the same
// string. Names given through the setter are found here too and use up no number.
const char *_essl_unique_name_get_or_create(unique_name_context *ctx, const void *ptr)
{
    const char *existing = _essl_unique_name_get(ctx, ptr);
    if (existing != nullptr) return existing;
    // Sixteen bytes hold any int and the terminator. Three digits are a minimum: prefix "n" gives
    // "n007", and later "n1000".
    size_t size = strlen(ctx->prefix) + 16;
    char *name = static_cast<char *>(_essl_mempool_alloc(ctx->pool, size));
    ESSL_CHECK(name);
    snprintf(name, size, "%s%03d", ctx->prefix, ctx->counter);
    ctx->counter += 1;
    ESSL_CHECK(_essl_unique_name_set(ctx, ptr, name));
    return name;
}

}  // namespace essl
