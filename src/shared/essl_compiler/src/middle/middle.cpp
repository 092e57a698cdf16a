// Stand-in middle end until the passes exist: nothing to optimise, success.
#include "middle/middle.h"

namespace essl {

memerr _essl_middle_transform(mempool *, error_context *, typestorage_context *, target_descriptor *,
                              compiler_options *, translation_unit *)
{
    return MEM_OK;
}

}  // namespace essl
