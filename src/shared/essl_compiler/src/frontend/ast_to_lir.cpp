// Stand-in lowering until the graph construction exists: nothing to lower, success.
#include "frontend/ast_to_lir.h"

namespace essl {

memerr _essl_ast_to_lir(mempool *, error_context *, typestorage_context *, target_descriptor *, compiler_options *,
                        translation_unit *)
{
    return MEM_OK;
}

}  // namespace essl
