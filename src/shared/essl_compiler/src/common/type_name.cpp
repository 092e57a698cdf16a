// Printable names of types, for diagnostics.
#include <stdio.h>

#include "common/essl_type.h"

namespace essl {

// The name is written into a buffer taken from `pool`, so it lives as long as the pool and the
// caller frees nothing. An array type calls this function again for its element type; the other
// kinds need no recursion. A failed allocation ends in a null result.
const char *_essl_get_type_name(mempool *pool, const type_specifier *t)
{
    size_t size = 28;
    // A struct's buffer is sized from its name: 5 characters give 18 bytes, while "struct ", the
    // name and the terminator take 13.
    if (t->basic_type == TYPE_STRUCT) size = t->name.len > 0 ? (size_t)t->name.len + 13 : 27;
    char *buf = static_cast<char *>(_essl_mempool_alloc(pool, size));
    ESSL_CHECK(buf);
    switch (t->basic_type) {
    case TYPE_VOID: snprintf(buf, size, "void"); break;
    case TYPE_FLOAT:
    case TYPE_INT:
    case TYPE_BOOL: {
        static const char *const scalar[] = {"float", "int", "bool"};
        static const char *const vec[] = {"vec%u", "ivec%u", "bvec%u"};
        // Indexes both tables, so the enum must keep float, int and bool consecutive and in this
        // order: an int of size 3 gives index 1 and "ivec3".
        int i = t->basic_type - TYPE_FLOAT;
        if (t->u.basic.vec_size == 1)
            snprintf(buf, size, "%s", scalar[i]);
        else
            snprintf(buf, size, vec[i], t->u.basic.vec_size);
        break;
    }
    case TYPE_MATRIX_OF: {
        unsigned cols = t->u.matrix_n_columns;
        // The child type is one column, so its vector size is the row count.
        unsigned rows = t->child_type->u.basic.vec_size;
        if (rows == cols)
            snprintf(buf, size, "mat%u", cols);
        else
            snprintf(buf, size, "mat%ux%u", rows, cols);
        break;
    }
    case TYPE_SAMPLER_2D: snprintf(buf, size, "sampler2D"); break;
    case TYPE_SAMPLER_3D: snprintf(buf, size, "sampler3D"); break;
    case TYPE_SAMPLER_CUBE: snprintf(buf, size, "samplerCube"); break;
    case TYPE_SAMPLER_2D_SHADOW: snprintf(buf, size, "sampler2DShadow"); break;
    case TYPE_SAMPLER_EXTERNAL: snprintf(buf, size, "samplerExternalOES"); break;
    case TYPE_STRUCT:
        if (t->name.len > 0)
            snprintf(buf, size, "struct %.*s", t->name.len, t->name.ptr);
        else
            snprintf(buf, size, "unnamed struct");
        break;
    case TYPE_ARRAY_OF: {
        const char *elem = _essl_get_type_name(pool, t->child_type);
        ESSL_CHECK(elem);
        snprintf(buf, size, "%s[%u]", elem, (unsigned)t->u.array_size);
        break;
    }
    default: snprintf(buf, size, "unknown type"); break;
    }
    return buf;
}

}  // namespace essl
