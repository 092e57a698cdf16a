// Lookups through external samplers: a run-time choice between the plain
// lookup of the sampler's slot and a YUV-to-RGB conversion of three lookups.
#ifndef ESSL_VORAK3_EXTERNAL_SAMPLER_H
#define ESSL_VORAK3_EXTERNAL_SAMPLER_H

#include "frontend/frontend.h"

namespace essl {

memerr _essl_rewrite_sampler_external_accesses(mempool *pool, symbol *fun, target_descriptor *desc,
                                               typestorage_context *ts_ctx, translation_unit *tu,
                                               ptrdict *fixup_symbols);

}  // namespace essl

#endif
