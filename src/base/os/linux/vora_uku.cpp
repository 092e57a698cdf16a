// The user-kernel interface over the device table.
#include "base/os/linux/vora_uku.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <sys/mman.h>

#include "base/vora_debug.h"

namespace {

// Carries requests from user space to the device driver through a replaceable table of system
// calls, with the descriptor number itself stored in the context pointer. Most requests run
// through vora_driver_ioctl, which rejects bad or closed input, counts itself in, issues the ioctl
// and turns errno into a result code. _vora_uku_open must come first to produce the context, and
// _vora_uku_close shuts new requests out and waits for the counted ones before it gives the
// descriptor back. Mapping, unmapping and the wait for notifications go to the table without being
// counted.
int context_fd(void *context) { return (int)(intptr_t)context; }

bool is_closed(void *context) { return context == VORA_UKU_CLOSED_CONTEXT; }

/* A thread may have read the context word just before another thread closes the device. So that
 * its request can neither reach the closed descriptor nor a file that later reuses the number,
 * requests count themselves in while they are inside the device, and close marks the context as
 * withdrawn, waits until no request is inside, and only then closes the descriptor. A request
 * that enters after the mark sees it and fails. The mark names the last context closed (the
 * process has one connection) and stays until an open returns the same number again. */
int requests_inside = 0;
// The closed value marks nothing as withdrawn: vora_driver_ioctl turns such a context away before
// it gets as far as the comparison.
void *withdrawn_context = VORA_UKU_CLOSED_CONTEXT;

bool enter_request(void *context)
{
    // Counting in must come before reading the mark. Close does the reverse, storing the mark and
    // then reading the count, so with sequentially consistent order at least one side sees the
    // other. Checking first would let a request pass the test, be missed by the drain and reach a
    // closed descriptor.
    __atomic_add_fetch(&requests_inside, 1, __ATOMIC_SEQ_CST);
    if (context == __atomic_load_n(&withdrawn_context, __ATOMIC_SEQ_CST)) {
        __atomic_sub_fetch(&requests_inside, 1, __ATOMIC_SEQ_CST);
        return false;
    }
    return true;
}

// Each successful enter_request needs exactly one call of this; a missing one would keep close
// spinning forever.
void leave_request(void) { __atomic_sub_fetch(&requests_inside, 1, __ATOMIC_SEQ_CST); }

void withdraw_and_drain(void *context)
{
    // The mark goes up before the wait, so new requests back out at once and the count can fall to
    // 0. A request that blocks in the driver holds up the close for as long as it lasts.
    __atomic_store_n(&withdrawn_context, context, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&requests_inside, __ATOMIC_SEQ_CST) != 0) sched_yield();
}

/* Issues the request and returns 0 or the errno of the failure. */
int device_request(void *context, u32 command, void *args)
{
    const _vora_uku_device_table *dev = _vora_uku_get_device_table();
    // Any nonzero return counts as failure. EIO stands in when errno is 0, so that a failure is
    // never passed on as the 0 of success.
    if (dev->ioctl(context_fd(context), command, args) == 0) return 0;
    return errno != 0 ? errno : EIO;
}

} // namespace

VORA_C_BEGIN

_vora_osk_errcode_t map_errcode(int err)
{
    // Error numbers without a counterpart here, such as EIO or EINTR, end up as the general FAULT.
    switch (err) {
    case 0: return _VORA_OSK_ERR_OK;
    case ENOENT: return _VORA_OSK_ERR_ITEM_NOT_FOUND;
    case ENOMEM: return _VORA_OSK_ERR_NOMEM;
    case EINVAL: return _VORA_OSK_ERR_INVALID_ARGS;
    case ENOTTY: return _VORA_OSK_ERR_INVALID_FUNC;
    case ETIMEDOUT: return _VORA_OSK_ERR_TIMEOUT;
    default: return _VORA_OSK_ERR_FAULT;
    }
}

_vora_osk_errcode_t vora_driver_ioctl(void *context, u32 command, void *args)
{
    // The args check has to come first: the request wrappers pass a null context along with null
    // args, and as a number that context would read as descriptor 0.
    if (NULL == args) return _VORA_OSK_ERR_INVALID_ARGS;
    if (is_closed(context)) return _VORA_OSK_ERR_FAULT;
    if (!enter_request(context)) return _VORA_OSK_ERR_FAULT;
    const int err = device_request(context, command, args);
    leave_request();
    return map_errcode(err);
}

// Writes *context only on success; each failure after the open closes the descriptor again. The
// compare-and-exchange overwrites opened when the mark names another number, so the handle is
// formed afresh from fd. If 7 was closed last and the open returns 7, the mark is lifted; if it
// returns 5, the mark stays on 7.
_vora_osk_errcode_t _vora_uku_open(void **context)
{
    if (NULL == context) return _VORA_OSK_ERR_INVALID_ARGS;

    const _vora_uku_device_table *dev = _vora_uku_get_device_table();
    /* Close-on-exec: helper processes must not inherit the GPU connection. */
    int fd = dev->open(VORA_UKU_DEVICE_NAME, O_RDWR | O_CLOEXEC);
    if (fd == -1) {
        VORA_DEBUG_ERROR(("Failed to open device file %s\nPlease verify that the file exists and that the driver has been loaded\n",
                          VORA_UKU_DEVICE_NAME));
        return _VORA_OSK_ERR_FAULT;
    }

    struct stat st;
    if (dev->fstat(fd, &st) != 0) {
        dev->close(fd);
        VORA_DEBUG_ERROR(("Failed to query device file %s for type information.", VORA_UKU_DEVICE_NAME));
        return _VORA_OSK_ERR_FAULT;
    }
    if (!S_ISCHR(st.st_mode)) {
        dev->close(fd);
        VORA_DEBUG_ERROR(("File %s not a character device file.", VORA_UKU_DEVICE_NAME));
        return _VORA_OSK_ERR_FAULT;
    }

    /* The number is ours again: requests on it are no longer stale. */
    void *opened = (void *)(intptr_t)fd;
    (void)__atomic_compare_exchange_n(&withdrawn_context, &opened, VORA_UKU_CLOSED_CONTEXT, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST);
    *context = (void *)(intptr_t)fd;
    return _VORA_OSK_ERR_OK;
}

_vora_osk_errcode_t _vora_uku_close(void **context)
{
    if (NULL == context || is_closed(*context)) return _VORA_OSK_ERR_INVALID_ARGS;
    // The order matters: closing before the drain would free the number while requests still use
    // it. A second close through the same variable finds the closed value and gets INVALID_ARGS.
    withdraw_and_drain(*context);
    _vora_uku_get_device_table()->close(context_fd(*context));
    *context = VORA_UKU_CLOSED_CONTEXT;
    return _VORA_OSK_ERR_OK;
}

_vora_osk_errcode_t _vora_uku_wait_for_notification(_vora_uk_wait_for_notification_s *args)
{
    if (NULL == args) return _VORA_OSK_ERR_INVALID_ARGS;
    if (is_closed(args->ctx)) return _VORA_OSK_ERR_FAULT;
    /* A signal interrupting the wait is no failure: the notification thread would stop for good. */
    int err;
    // The call goes straight to device_request and is not counted, so a close does not wait for a
    // notification to arrive. Only EINTR repeats the request; other errors are returned to the
    // caller.
    do {
        err = device_request(args->ctx, VORA_IOC_WAIT_FOR_NOTIFICATION, args);
    } while (err == EINTR);
    return map_errcode(err);
}

// The null test keeps args->ctx from being read through a null pointer; vora_driver_ioctl then
// answers null args with INVALID_ARGS.
#define VORA_UKU_REQUEST(name, record, code) \
    _vora_osk_errcode_t name(record *args) { return vora_driver_ioctl(NULL == args ? NULL : args->ctx, code, args); }

VORA_UKU_REQUEST(_vora_uku_get_api_version, _vora_uk_get_api_version_s, VORA_IOC_GET_API_VERSION)
VORA_UKU_REQUEST(_vora_uku_post_notification, _vora_uk_post_notification_s, VORA_IOC_POST_NOTIFICATION)
VORA_UKU_REQUEST(_vora_uku_get_user_setting, _vora_uk_get_user_setting_s, VORA_IOC_GET_USER_SETTING)
VORA_UKU_REQUEST(_vora_uku_get_user_settings, _vora_uk_get_user_settings_s, VORA_IOC_GET_USER_SETTINGS)
VORA_UKU_REQUEST(_vora_uku_stream_create, _vora_uk_stream_create_s, VORA_IOC_STREAM_CREATE)
VORA_UKU_REQUEST(_vora_uku_fence_create_empty, _vora_uk_fence_create_empty_s, VORA_IOC_FENCE_CREATE_EMPTY)
VORA_UKU_REQUEST(_vora_uku_fence_validate, _vora_uk_fence_validate_s, VORA_IOC_FENCE_VALIDATE)
VORA_UKU_REQUEST(_vora_uku_query_mmu_page_table_dump_size, _vora_uk_query_mmu_page_table_dump_size_s,
                 VORA_IOC_MEM_QUERY_MMU_PAGE_TABLE_DUMP_SIZE)
VORA_UKU_REQUEST(_vora_uku_dump_mmu_page_table, _vora_uk_dump_mmu_page_table_s, VORA_IOC_MEM_DUMP_MMU_PAGE_TABLE)
VORA_UKU_REQUEST(_vora_uku_map_external_mem, _vora_uk_map_external_mem_s, VORA_IOC_MEM_MAP_EXT)
VORA_UKU_REQUEST(_vora_uku_unmap_external_mem, _vora_uk_unmap_external_mem_s, VORA_IOC_MEM_UNMAP_EXT)
VORA_UKU_REQUEST(_vora_uku_mem_write_safe, _vora_uk_mem_write_safe_s, VORA_IOC_MEM_WRITE_SAFE)
VORA_UKU_REQUEST(_vora_uku_pp_start_job, _vora_uk_pp_start_job_s, VORA_IOC_PP_START_JOB)
VORA_UKU_REQUEST(_vora_uku_get_pp_number_of_cores, _vora_uk_get_pp_number_of_cores_s, VORA_IOC_PP_NUMBER_OF_CORES_GET)
VORA_UKU_REQUEST(_vora_uku_get_pp_core_version, _vora_uk_get_pp_core_version_s, VORA_IOC_PP_CORE_VERSION_GET)
VORA_UKU_REQUEST(_vora_uku_gp_start_job, _vora_uk_gp_start_job_s, VORA_IOC_GP2_START_JOB)
VORA_UKU_REQUEST(_vora_uku_get_gp_number_of_cores, _vora_uk_get_gp_number_of_cores_s, VORA_IOC_GP2_NUMBER_OF_CORES_GET)
VORA_UKU_REQUEST(_vora_uku_get_gp_core_version, _vora_uk_get_gp_core_version_s, VORA_IOC_GP2_CORE_VERSION_GET)
VORA_UKU_REQUEST(_vora_uku_gp_suspend_response, _vora_uk_gp_suspend_response_s, VORA_IOC_GP2_SUSPEND_RESPONSE)
VORA_UKU_REQUEST(_vora_uku_profiling_start, _vora_uk_profiling_start_s, VORA_IOC_PROFILING_START)
VORA_UKU_REQUEST(_vora_uku_profiling_add_event, _vora_uk_profiling_add_event_s, VORA_IOC_PROFILING_ADD_EVENT)
VORA_UKU_REQUEST(_vora_uku_profiling_stop, _vora_uk_profiling_stop_s, VORA_IOC_PROFILING_STOP)
VORA_UKU_REQUEST(_vora_uku_profiling_get_event, _vora_uk_profiling_get_event_s, VORA_IOC_PROFILING_GET_EVENT)
VORA_UKU_REQUEST(_vora_uku_profiling_clear, _vora_uk_profiling_clear_s, VORA_IOC_PROFILING_CLEAR)
VORA_UKU_REQUEST(_vora_uku_profiling_report_sw_counters, _vora_uk_sw_counters_report_s,
                 VORA_IOC_PROFILING_REPORT_SW_COUNTERS)

#undef VORA_UKU_REQUEST

void _vora_uku_pp_job_disable_wb(_vora_uk_pp_disable_wb_s *args)
{
    (void)vora_driver_ioctl(NULL == args ? NULL : args->ctx, VORA_IOC_PP_DISABLE_WB, args);
}

void _vora_uku_vsync_event_report(_vora_uk_vsync_event_report_s *args)
{
    (void)vora_driver_ioctl(NULL == args ? NULL : args->ctx, VORA_IOC_VSYNC_EVENT_REPORT, args);
}

_vora_osk_errcode_t _vora_uku_stream_destroy(_vora_uk_stream_destroy_s *args)
{
    // A stream is a descriptor of its own, so destroying it is a plain close of args->fd that
    // neither needs nor checks the device context.
    if (NULL == args) return _VORA_OSK_ERR_INVALID_ARGS;
    _vora_uku_get_device_table()->close(args->fd);
    return _VORA_OSK_ERR_OK;
}

_vora_osk_errcode_t _vora_uku_mem_mmap(_vora_uk_mem_mmap_s *args)
{
    if (NULL == args || is_closed(args->ctx)) return _VORA_OSK_ERR_INVALID_ARGS;

    // The cache setting reaches the device only through the choice between a shared and a private
    // mapping. The physical address travels as the file offset, which mmap requires to be a
    // multiple of the page size.
    int kind = MAP_SHARED;
    switch (args->cache_settings) {
    case VORA_CACHE_STANDARD: kind = MAP_SHARED; break;
    case VORA_CACHE_GP_READ_ALLOCATE: kind = MAP_PRIVATE; break;
    default: VORA_DEBUG_ASSERT(0, ("Illegal cache settings."));
    }

    void *mapping = _vora_uku_get_device_table()->mmap(NULL, args->size, PROT_READ | PROT_WRITE, kind,
                                                       context_fd(args->ctx), (off_t)args->phys_addr);
    // Every mmap failure is reported as NOMEM whatever errno says, and args->mapping then keeps
    // its earlier value.
    if (mapping == MAP_FAILED) return _VORA_OSK_ERR_NOMEM;
    args->mapping = mapping;
    args->cookie = 0;
    return _VORA_OSK_ERR_OK;
}

_vora_osk_errcode_t _vora_uku_mem_munmap(_vora_uk_mem_munmap_s *args)
{
    // The context is only tested for being closed; the unmapping itself works on address and size,
    // which should be those of the mapping made earlier.
    if (NULL == args || NULL == args->mapping || is_closed(args->ctx)) return _VORA_OSK_ERR_INVALID_ARGS;
    if (_vora_uku_get_device_table()->munmap(args->mapping, args->size) != 0) return _VORA_OSK_ERR_FAULT;
    return _VORA_OSK_ERR_OK;
}

VORA_C_END
