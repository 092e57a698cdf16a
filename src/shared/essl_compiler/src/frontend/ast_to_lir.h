// Lowering of the checked syntax tree to control-flow graphs in SSA form.
#ifndef ESSL_AST_TO_LIR_H
#define ESSL_AST_TO_LIR_H

#include "frontend/frontend.h"

namespace essl {

memerr _essl_ast_to_lir(mempool *pool, error_context *err, typestorage_context *ts_ctx, target_descriptor *desc,
                        compiler_options *opts, translation_unit *tu);

}  // namespace essl

#endif
