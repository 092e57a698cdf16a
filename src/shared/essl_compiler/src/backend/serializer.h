// The writer of the compiled-shader container: a tree of tagged,
// length-prefixed little-endian blocks under "QBC1".
#ifndef ESSL_SERIALIZER_H
#define ESSL_SERIALIZER_H

#include "common/output_buffer.h"
#include "frontend/frontend.h"

namespace essl {

// Gives fixed numeric codes to symbol types, precisions and CPU expressions, and declares the
// entry point that writes a translation unit to an output buffer. That entry point takes two
// callbacks for target code, so it needs no knowledge of a target's instruction format.
enum serializer_endianness { SERIALIZER_HOST_ENDIAN = 0, SERIALIZER_LITTLE_ENDIAN = 1 };

// The values are spelled out so that a new entry cannot shift the old ones. Matrices share a
// single code whatever their size.
enum vora_essl_symbol_datatype_v0 {
    DATATYPE_V0_UNKNOWN = 0,
    DATATYPE_V0_FLOAT = 1,
    DATATYPE_V0_INT = 2,
    DATATYPE_V0_BOOL = 3,
    DATATYPE_V0_MATRIX = 4,
    DATATYPE_V0_SAMPLER = 5,
    DATATYPE_V0_SAMPLER_CUBE = 6,
    DATATYPE_V0_SAMPLER_SHADOW = 7,
    DATATYPE_V0_STRUCT = 8,
    DATATYPE_V0_SAMPLER_EXTERNAL = 9
};

enum vora_essl_symbol_precision {
    PRECISION_UNKNOWN = 0,
    PRECISION_LOW = 1,
    PRECISION_MEDIUM = 2,
    PRECISION_HIGH = 3
};

enum vora_cpu_operand_kind { OPND_CONST = 0, OPND_LVAR = 1, OPND_VUNI = 2, OPND_VATT = 3, OPND_VVAR = 4 };

enum vora_cpu_expression_kind {
    EXPR_ADD = 0,
    EXPR_SUB = 1,
    EXPR_MUL = 2,
    EXPR_DIV = 3,
    EXPR_SWIZZLE = 4,
    EXPR_CONSTR = 5,
    EXPR_ASSIGN = 6,
    EXPR_INDEX = 7
};

// Vector codes equal the component count and matrix codes are 20 plus the size, so a vector of 3
// (3) and a matrix of 3 (23) stay distinct.
enum vora_cpu_vec_size {
    EXPR_VEC_SIZE_1 = 1,
    EXPR_VEC_SIZE_2 = 2,
    EXPR_VEC_SIZE_3 = 3,
    EXPR_VEC_SIZE_4 = 4,
    EXPR_MAT_SIZE_2 = 22,
    EXPR_MAT_SIZE_3 = 23,
    EXPR_MAT_SIZE_4 = 24
};

// Appends the code of the whole main program.
typedef memerr (*shader_binary_writer)(error_context *err, output_buffer *buf, translation_unit *tu);
// Appends the code of one pilot function.
typedef memerr (*shader_binary_func_writer)(error_context *err, output_buffer *buf, translation_unit *tu,
                                            symbol *function);

// writer gets the whole unit, while func_writer also gets the symbol of the one function it must
// emit.
memerr _essl_serialize_translation_unit(mempool *pool, error_context *e_ctx, output_buffer *buf, translation_unit *tu,
                                        shader_binary_writer writer, shader_binary_func_writer func_writer,
                                        serializer_endianness endianness);

}  // namespace essl

#endif
