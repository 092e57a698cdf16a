// The user-kernel interface: the only code that talks to the GPU's kernel driver. One request
// per operation, each with its fixed record; GPU memory is mapped from the same device node.
#ifndef VORA_UKU_H
#define VORA_UKU_H

#include "base/vora_uku_device.h"
#include "base/vora_uku_records.h"

// Declares the calls through which user code reaches the GPU driver, from opening the device to
// memory, job, profiling and vsync requests. The open and close calls take the address of the
// context word, so either can change it, while vora_driver_ioctl takes the word itself and
// therefore needs an open one. The other requests each take a pointer to one argument record and,
// apart from two that return nothing, report an _vora_osk_errcode_t.
VORA_C_BEGIN

/* The device node's name. */
#define VORA_UKU_DEVICE_NAME "/dev/vora"

/* The context word that stands for a closed device. */
#define VORA_UKU_CLOSED_CONTEXT ((void *)(intptr_t)-1)

_vora_osk_errcode_t _vora_uku_open(void **context);
// The closed marker is all bits set and not NULL, so a test of the context word against NULL does
// not tell whether the device is closed.
_vora_osk_errcode_t _vora_uku_close(void **context);

/* Issues one request on the device named by context; errno becomes the result. */
_vora_osk_errcode_t vora_driver_ioctl(void *context, u32 command, void *args);
// Takes the error number as an argument, so a caller must read errno before another library call
// can overwrite it.
_vora_osk_errcode_t map_errcode(int err);

_vora_osk_errcode_t _vora_uku_wait_for_notification(_vora_uk_wait_for_notification_s *args);
_vora_osk_errcode_t _vora_uku_get_api_version(_vora_uk_get_api_version_s *args);
_vora_osk_errcode_t _vora_uku_post_notification(_vora_uk_post_notification_s *args);
_vora_osk_errcode_t _vora_uku_get_user_setting(_vora_uk_get_user_setting_s *args);
_vora_osk_errcode_t _vora_uku_get_user_settings(_vora_uk_get_user_settings_s *args);
_vora_osk_errcode_t _vora_uku_stream_create(_vora_uk_stream_create_s *args);
_vora_osk_errcode_t _vora_uku_stream_destroy(_vora_uk_stream_destroy_s *args);
_vora_osk_errcode_t _vora_uku_fence_create_empty(_vora_uk_fence_create_empty_s *args);
_vora_osk_errcode_t _vora_uku_fence_validate(_vora_uk_fence_validate_s *args);

_vora_osk_errcode_t _vora_uku_query_mmu_page_table_dump_size(_vora_uk_query_mmu_page_table_dump_size_s *args);
_vora_osk_errcode_t _vora_uku_dump_mmu_page_table(_vora_uk_dump_mmu_page_table_s *args);
_vora_osk_errcode_t _vora_uku_map_external_mem(_vora_uk_map_external_mem_s *args);
_vora_osk_errcode_t _vora_uku_unmap_external_mem(_vora_uk_unmap_external_mem_s *args);
_vora_osk_errcode_t _vora_uku_mem_write_safe(_vora_uk_mem_write_safe_s *args);
_vora_osk_errcode_t _vora_uku_mem_mmap(_vora_uk_mem_mmap_s *args);
_vora_osk_errcode_t _vora_uku_mem_munmap(_vora_uk_mem_munmap_s *args);

_vora_osk_errcode_t _vora_uku_pp_start_job(_vora_uk_pp_start_job_s *args);
_vora_osk_errcode_t _vora_uku_get_pp_number_of_cores(_vora_uk_get_pp_number_of_cores_s *args);
_vora_osk_errcode_t _vora_uku_get_pp_core_version(_vora_uk_get_pp_core_version_s *args);
// With no return value, a caller cannot learn from this call whether the request succeeded.
void _vora_uku_pp_job_disable_wb(_vora_uk_pp_disable_wb_s *args);

_vora_osk_errcode_t _vora_uku_gp_start_job(_vora_uk_gp_start_job_s *args);
_vora_osk_errcode_t _vora_uku_get_gp_number_of_cores(_vora_uk_get_gp_number_of_cores_s *args);
_vora_osk_errcode_t _vora_uku_get_gp_core_version(_vora_uk_get_gp_core_version_s *args);
_vora_osk_errcode_t _vora_uku_gp_suspend_response(_vora_uk_gp_suspend_response_s *args);

_vora_osk_errcode_t _vora_uku_profiling_start(_vora_uk_profiling_start_s *args);
_vora_osk_errcode_t _vora_uku_profiling_add_event(_vora_uk_profiling_add_event_s *args);
_vora_osk_errcode_t _vora_uku_profiling_stop(_vora_uk_profiling_stop_s *args);
_vora_osk_errcode_t _vora_uku_profiling_get_event(_vora_uk_profiling_get_event_s *args);
_vora_osk_errcode_t _vora_uku_profiling_clear(_vora_uk_profiling_clear_s *args);
_vora_osk_errcode_t _vora_uku_profiling_report_sw_counters(_vora_uk_sw_counters_report_s *args);

// Like the write-back call above, this returns nothing, so no caller can base a decision on its
// outcome.
void _vora_uku_vsync_event_report(_vora_uk_vsync_event_report_s *args);

VORA_C_END

#endif
