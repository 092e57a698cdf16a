// Job-notification receivers used until the PP and GP architecture layers are linked in: their
// definitions replace these weak ones. Without a job layer no job can have been started, so a
// notification naming one has nothing to complete.
#include "base/arch/arch_011_udd/base_arch_job_events.h"

VORA_C_BEGIN

__attribute__((weak)) void _vora_base_arch_pp_get_render_id(u32, void *, vora_base_render_id *) {}
__attribute__((weak)) void _vora_base_arch_pp_event_handler(u32, void *) {}
__attribute__((weak)) void _vora_base_arch_gp_get_render_id(u32, void *, vora_base_render_id *) {}
__attribute__((weak)) void _vora_base_arch_gp_event_handler(u32, void *) {}

VORA_C_END
