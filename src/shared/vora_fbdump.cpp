// Frame dumps to the profiling annotation channel. No dump is prepared yet.
#include "shared/vora_frame_builder.h"

VORA_C_BEGIN

vora_err_code _vora_fbdump_setup_callbacks(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    return VORA_ERR_NO_ERROR;
}

VORA_C_END
