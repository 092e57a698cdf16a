// The GP back-end driver: every back-end phase in order, the option checks,
// the program-length check with the program addresses, and the serializer's
// whole-program callback.
#ifndef ESSL_VORAGX_DRIVER_H
#define ESSL_VORAGX_DRIVER_H

#include "common/error_reporting.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"

namespace essl {

// Fails with a logged error when an option lies outside what the GP encodes.
memerr _essl_voragx_validate_options(error_context *err, const compiler_options *opts);
// Counts the program's words (pilot functions apart), checks the limit and
// records the program addresses; 0 with an F0003 error when too long.
memerr _essl_voragx_check_length_and_addresses(error_context *err, const target_descriptor *desc,
                                               translation_unit *tu, const compiler_options *opts);
memerr _essl_voragx_write_shader_binary(error_context *err_ctx, output_buffer *buf, translation_unit *tu);
// Writes the compiled-shader container; a write that fails without a message
// and not for lack of memory is logged as an internal error (F0002).
memerr _essl_voragx_write_container(mempool *pool, error_context *err, output_buffer *out_buf, translation_unit *tu);

}  // namespace essl

#endif
