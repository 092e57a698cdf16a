// Texture lookups read component 0 of a four-component sampler value.
#ifndef ESSL_REWRITE_SAMPLER_ACCESSES_H
#define ESSL_REWRITE_SAMPLER_ACCESSES_H

#include "middle/basic_block.h"

namespace essl {

struct rewrite_sampler_accesses_context {
    mempool *pool;
    control_flow_graph *cfg;
    ptrset visited;
    typestorage_context *typestor_ctx;
};

memerr _essl_rewrite_sampler_accesses(pass_run_context *pr_ctx, symbol *func);

}  // namespace essl

#endif
