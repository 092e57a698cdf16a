// Middle-end driver: the optimisation passes over the SSA graphs.
#ifndef ESSL_MIDDLE_H
#define ESSL_MIDDLE_H

#include "frontend/frontend.h"

namespace essl {

memerr _essl_middle_transform(mempool *pool, error_context *err, typestorage_context *ts_ctx,
                              target_descriptor *desc, compiler_options *opts, translation_unit *tu);

}  // namespace essl

#endif
