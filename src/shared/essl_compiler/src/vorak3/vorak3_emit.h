// Encoding of PP instruction words: the whole program or one function into an
// output buffer, with jump fix-up and the unsafe-store report.
#ifndef ESSL_VORAK3_EMIT_H
#define ESSL_VORAK3_EMIT_H

#include "common/error_reporting.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"
#include "vorak3/vorak3_instruction.h"

namespace essl {

memerr _essl_vorak3_emit_translation_unit(error_context *err_ctx, output_buffer *buf, translation_unit *tu);
memerr _essl_vorak3_emit_function(error_context *err_ctx, output_buffer *buf, translation_unit *tu, symbol *function);

// The IEEE 754 half-precision pattern of a float as the embedded constants hold
// it: rounded to nearest, no denormals, overflow to infinity.
u32 _essl_vorak3_to_float16(float f);

}  // namespace essl

#endif
