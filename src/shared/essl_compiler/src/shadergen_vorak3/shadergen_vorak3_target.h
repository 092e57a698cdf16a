// The fragment generator's target descriptor and driver: the PP target
// without entry point, pilot shaders or preschedule, for IR that the generator
// builds already lowered.
#ifndef ESSL_SHADERGEN_VORAK3_TARGET_H
#define ESSL_SHADERGEN_VORAK3_TARGET_H

#include "common/error_reporting.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"

namespace essl {

target_descriptor *_essl_shadergen_vorak3_new_target_descriptor(mempool *pool, target_kind kind,
                                                                compiler_options *options);
memerr _essl_shadergen_vorak3_driver(mempool *pool, error_context *err, typestorage_context *ts_ctx,
                                     target_descriptor *desc, translation_unit *tu, output_buffer *out_buf,
                                     compiler_options *opts);
memerr _essl_shadergen_vorak3_write_shader_binary(error_context *err_ctx, output_buffer *buf, translation_unit *tu);

}  // namespace essl

#endif
