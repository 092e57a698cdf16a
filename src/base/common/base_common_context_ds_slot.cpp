// The base context's dependency-system slot. Kept apart from the context's
// life cycle so that the dependency system links without the job layers.
#include "base/common/base_common_context.h"
#include "base/vora_debug.h"

VORA_C_BEGIN

vora_ds_manager *_vora_base_common_context_get_dependency_system_context(vora_base_ctx_handle ctx)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Invalid handlectx_handle"));
    return ctx->dependency_system_context;
}

void _vora_base_common_context_set_dependency_system_context(vora_base_ctx_handle ctx, vora_ds_manager *manager)
{
    VORA_DEBUG_ASSERT(NULL != ctx, ("Invalid handlectx_handle"));
    ctx->dependency_system_context = manager;
}

VORA_C_END
