// Rewrites of the checked syntax tree that remove struct and matrix results,
// matrix arithmetic, aggregate comparisons and compound assignments.
#ifndef ESSL_ELIMINATE_COMPLEX_OPS_H
#define ESSL_ELIMINATE_COMPLEX_OPS_H

#include "frontend/frontend.h"

namespace essl {

memerr _essl_eliminate_complex_returns(mempool *pool, translation_unit *tu);
memerr _essl_eliminate_complex_ops(mempool *pool, typestorage_context *typestor_ctx, translation_unit *tu);

}  // namespace essl

#endif
