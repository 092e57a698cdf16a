// Completion statuses of finished PP and GP jobs, as the kernel reports them.
#include "base/arch/arch_011_udd/base_arch_job_events.h"
#include "base/vora_runtime.h"

// Sorts a raw kernel status into a completion status that the job layers can act on, printing a
// message for the two outcomes that count as unfinished.
VORA_C_BEGIN

vora_job_completion_status _vora_base_arch_job_checked_status(u32 status, const char *kind)
{
    switch (status) {
    // These codes pass through silently with their number unchanged, failures such as OOM or a
    // hang included.
    case VORA_JOB_STATUS_END_SUCCESS:
    case VORA_JOB_STATUS_END_OOM:
    case VORA_JOB_STATUS_END_ABORT:
    case VORA_JOB_STATUS_END_TIMEOUT_SW:
    case VORA_JOB_STATUS_END_HANG:
    case VORA_JOB_STATUS_END_SEG_FAULT:
    case VORA_JOB_STATUS_END_ILLEGAL_JOB:
    case VORA_JOB_STATUS_END_UNKNOWN_ERR:
    case VORA_JOB_STATUS_END_SHUTDOWN:
        return (vora_job_completion_status)status;
    case VORA_JOB_STATUS_END_SYSTEM_UNUSABLE:
        _vora_sys_printf("Vora %s job returned unfinished, SYSTEM_UNUSABLE\n", kind);
        return VORA_JOB_STATUS_END_SYSTEM_UNUSABLE;
    // Catches numbers outside the listed codes, so callers never receive an undeclared enum value.
    default:
        _vora_sys_printf("Vora %s job returned unfinished, UNKNOWN ERR\n", kind);
        return VORA_JOB_STATUS_END_UNKNOWN_ERR;
    }
}

VORA_C_END
