// The kernel connection of the base context: version check, user settings, the notification
// thread that receives job completions, heap stalls and setting changes, and the bank table.
#include "base/arch/arch_011_udd/base_arch_main.h"

#include "base/arch/arch_011_udd/base_arch_job_events.h"
#include "base/os/linux/vora_osu.h"
#include "base/os/linux/vora_uku.h"
#include "base/vora_debug.h"
#include "base/vora_instrumented.h"
#include "base/vora_profiling.h"
#include "base/vora_runtime.h"
#include "platform/arch_timer.h"

VORA_C_BEGIN
/* Closed until the first open: a request made before it (a plug-in's profiling start) fails
 * instead of reaching whatever file descriptor 0 is. */
void *vora_uk_ctx = VORA_UKU_CLOSED_CONTEXT;
VORA_C_END

namespace {

/* Written by the opening thread and the notification thread, read by any thread: one aligned
 * word each, accessed atomically. */
u32 settings_db[VORA_SETTING_MAX];
_vora_osu_thread_t *worker_thread = NULL;
u32 l2_needs_reset = 1;

_vora_mem_info mem_info_second = {0x80000000u, 0x7F, 30, 1, NULL};
_vora_mem_info mem_info = {0x80000000u, 0x3F, 30, 0, &mem_info_second};

void store_setting(u32 setting, u32 value) { __atomic_store_n(&settings_db[setting], value, __ATOMIC_RELAXED); }

/* Reads the kernel's version reply; true when the user side may go on. */
bool check_api_version(void)
{
    _vora_uk_get_api_version_s args;
    args.ctx = vora_uk_ctx;
    args.version = _VORA_UK_MAKE_VERSION_ID(_VORA_UK_API_VERSION);
    args.compatible = 0;
    if (_vora_uku_get_api_version(&args) != _VORA_OSK_ERR_OK) {
        _vora_sys_printf("ERROR in Vora driver:\n * Vora device driver failed the API version check\n * The solution "
                         "is probably to rebuild the libraries and the Vora device driver.\n");
        return false;
    }
    if (args.compatible) return true;
    if ((args.version >> 16) == (args.version & 0xFFFFu)) {
        _vora_sys_printf("ERROR in Vora driver:\n * Device driver API mismatch\n * Device driver API version: %d\n * "
                         "User space API version: %d\n",
                         (int)_VORA_UK_GET_VERSION_ID(args.version), (int)_VORA_UK_API_VERSION);
    } else {
        _vora_sys_printf("ERROR in Vora driver:\n * Vora device driver does not seem to be valid\n");
    }
    return false;
}

/* Withdraws the context word before the descriptor is closed, so that a request another thread
 * starts from then on fails instead of reaching the closed descriptor. */
_vora_osk_errcode_t close_device(void)
{
    void *ctx = __atomic_exchange_n(&vora_uk_ctx, VORA_UKU_CLOSED_CONTEXT, __ATOMIC_ACQ_REL);
    return _vora_uku_close(&ctx);
}

void record_event(u32 event_id, u32 data2, u32 data3) { _vora_base_profiling_add_event(event_id, 0, 0, data2, data3, 0); }

/* Waits for the kernel's notifications and dispatches them until quit, shutdown or a failed wait. */
void *notification_thread(void *param)
{
    (void)param;
    record_event(VORA_PROFILING_EVENT_NOTIFICATION_THREAD_START, 0, 0);
    for (;;) {
        _vora_uk_wait_for_notification_s n;
        _vora_sys_memset(&n, 0, sizeof(n));
        n.ctx = _vora_base_arch_uk_ctx();

        record_event(VORA_PROFILING_EVENT_SUSPEND, 0, 0);
        _vora_osk_errcode_t err = _vora_uku_wait_for_notification(&n);
        if (err != _VORA_OSK_ERR_OK) {
            _vora_sys_printf("Error %d received from _vora_uku_wait_for_notification(), should never happen, exiting "
                             "worker thread\n",
                             (int)err);
            break;
        }

        const u32 sender = n.type >> 16;
        if (sender == _VORA_UK_NOTIFICATION_SUBSYSTEM_PP) {
            vora_base_render_id id = {0, 0};
            _vora_base_arch_pp_get_render_id(n.type, &n.data, &id);
            record_event(VORA_PROFILING_EVENT_RESUME_PP_FINISHED, id.frame_builder_id, id.flush_id);
            _vora_base_arch_pp_event_handler(n.type, &n.data);
        } else if (sender == _VORA_UK_NOTIFICATION_SUBSYSTEM_GP) {
            vora_base_render_id id = {0, 0};
            _vora_base_arch_gp_get_render_id(n.type, &n.data, &id);
            record_event(VORA_PROFILING_EVENT_RESUME_GP_FINISHED, id.frame_builder_id, id.flush_id);
            _vora_base_arch_gp_event_handler(n.type, &n.data);
        } else if (sender == _VORA_UK_NOTIFICATION_SUBSYSTEM_CORE) {
            record_event(VORA_PROFILING_EVENT_RESUME, 0, 0);
            if (n.type == _VORA_NOTIFICATION_CORE_SHUTDOWN_IN_PROGRESS || n.type == _VORA_NOTIFICATION_APPLICATION_QUIT) {
                break;
            } else if (n.type == _VORA_NOTIFICATION_SETTINGS_CHANGED) {
                const u32 setting = n.data.setting_changed.setting;
                /* The number comes from outside the driver: report it and carry on. */
                if (setting < VORA_SETTING_MAX) {
                    store_setting(setting, n.data.setting_changed.value);
                } else {
                    VORA_DEBUG_ERROR(("Setting out of range.\n"));
                }
            } else {
                _vora_sys_printf("Unknown core notification recevied: %d\n", (int)n.type);
            }
        } else {
            record_event(VORA_PROFILING_EVENT_RESUME, 0, 0);
            _vora_sys_printf("Unknown notification type received: 0x%02X. Ignoring\n", n.type);
        }
    }
    record_event(VORA_PROFILING_EVENT_NOTIFICATION_THREAD_STOP, 0, 0);
    return NULL;
}

} // namespace

VORA_C_BEGIN

vora_err_code _vora_base_arch_open(void)
{
    void *ctx = VORA_UKU_CLOSED_CONTEXT;
    if (_vora_uku_open(&ctx) != _VORA_OSK_ERR_OK) return VORA_ERR_FUNCTION_FAILED;
    __atomic_store_n(&vora_uk_ctx, ctx, __ATOMIC_RELEASE);

    if (!check_api_version()) {
        (void)close_device();
        return VORA_ERR_FUNCTION_FAILED;
    }

    _vora_uk_get_user_settings_s settings;
    _vora_sys_memset(&settings, 0, sizeof(settings));
    settings.ctx = vora_uk_ctx;
    if (_vora_uku_get_user_settings(&settings) != _VORA_OSK_ERR_OK) {
        /* The kernel layer's codes mean other things as driver codes (-1 would read as out of
         * memory, -3 as early out). */
        (void)close_device();
        return VORA_ERR_FUNCTION_FAILED;
    }
    for (u32 i = 0; i < VORA_SETTING_MAX; ++i) store_setting(i, settings.settings[i]);

    if (settings.settings[VORA_SETTING_SW_EVENTS_ENABLE] != 0) {
        (void)_vora_instrumented_plugin_feature_enable(CINSTR_CLIENTAPI_ALL, CINSTR_FEATURE_TIMELINE_PROFILING);
    }

    if (_vora_osu_create_thread(&worker_thread, notification_thread, NULL) != _VORA_OSU_ERR_OK) {
        (void)close_device();
        return VORA_ERR_FUNCTION_FAILED;
    }

    arch_init_timer(0);
    return VORA_ERR_NO_ERROR;
}

void _vora_base_arch_close(void)
{
    _vora_uk_post_notification_s quit;
    quit.ctx = _vora_base_arch_uk_ctx();
    quit.type = _VORA_NOTIFICATION_APPLICATION_QUIT;
    if (_vora_uku_post_notification(&quit) != _VORA_OSK_ERR_OK) {
        _vora_sys_printf("_vora_uku_post_notification failed to post quit message\n");
    } else {
        if (_vora_osu_wait_for_thread(worker_thread, NULL) != _VORA_OSU_ERR_OK) {
            _vora_sys_printf("_vora_osu_wait_for_thread failed to wait for thread exit\n");
        }
        worker_thread = NULL;
    }

    arch_cleanup_timer();

    if (close_device() != _VORA_OSK_ERR_OK) {
        VORA_DEBUG_ERROR(("_vora_uku_close failed"));
    }
}

u32 _vora_base_arch_get_setting(u32 setting)
{
    VORA_DEBUG_ASSERT(setting < VORA_SETTING_MAX, ("setting is out of range.\n"));
    return __atomic_load_n(&settings_db[setting], __ATOMIC_RELAXED);
}

VORA_EXPORT u32 _vora_base_get_setting(_vora_setting_t setting) { return _vora_base_arch_get_setting((u32)setting); }

u32 arch_get_setting(u32 setting)
{
    _vora_uk_get_user_setting_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.setting = setting;
    args.value = 0;
    if (_vora_uku_get_user_setting(&args) != _VORA_OSK_ERR_OK) return 0;
    return args.value;
}

u32 arch_l2_counters_needs_reset(void)
{
    u32 was = l2_needs_reset;
    l2_needs_reset = 0;
    return was;
}

_vora_mem_info *_vora_base_arch_get_mem_info(void) { return &mem_info; }

VORA_EXPORT void _vora_base_vsync_event_report(u32 event) { (void)event; }

void _vora_base_arch_vsync_event_report(u32 event)
{
    _vora_uk_vsync_event_report_s args;
    args.ctx = _vora_base_arch_uk_ctx();
    args.event = event;
    _vora_uku_vsync_event_report(&args);
}

VORA_C_END
