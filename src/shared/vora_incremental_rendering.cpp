// Incremental rendering. Not done yet: the frame goes on growing its lists.
#include "shared/vora_frame_builder.h"

VORA_C_BEGIN

vora_err_code _vora_incremental_render(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    return VORA_ERR_NO_ERROR;
}

VORA_C_END
