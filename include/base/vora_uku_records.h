// Request codes and argument records shared with the GPU's kernel driver.
// Freestanding: only the shared integer types, so the layout check can compile it for the
// 32-bit targets. Fields that hold a user pointer are pointer-sized; on the 32-bit target every
// record has the kernel's byte layout.
#ifndef VORA_UKU_RECORDS_H
#define VORA_UKU_RECORDS_H

#include "base/vora_types.h"

VORA_C_BEGIN

/* Result of every user-kernel request. */
typedef enum _vora_osk_errcode_t {
    // Only 0 and -5 mean the same here as in vora_err_code: running out of memory is -4 in this
    // enum but -1 there, and -1 here is a fault. Results therefore have to be translated between
    // the two enums, not cast.
    _VORA_OSK_ERR_OK = 0,
    _VORA_OSK_ERR_FAULT = -1,
    _VORA_OSK_ERR_INVALID_FUNC = -2,
    _VORA_OSK_ERR_INVALID_ARGS = -3,
    _VORA_OSK_ERR_NOMEM = -4,
    _VORA_OSK_ERR_TIMEOUT = -5,
    _VORA_OSK_ERR_RESTARTSYSCALL = -6,
    _VORA_OSK_ERR_ITEM_NOT_FOUND = -7,
    _VORA_OSK_ERR_BUSY = -8,
    _VORA_OSK_ERR_UNSUPPORTED = -9
} _vora_osk_errcode_t;

/* Request codes: the Linux _IOC encoding with a size field of 4 (the record travels by address). */
#define VORA_UK_IOC_NONE 0u
#define VORA_UK_IOC_WRITE 1u
#define VORA_UK_IOC_READ 2u
// Direction goes in bits 30-31, the constant 4 in bits 16-29, the group in bits 8-15 and the
// number in bits 0-7. The API version request is thus 3 << 30 | 0x40000 | 0x8200 | 3 = 0xC0048203.
// Because the size field never varies, growing or reordering a record leaves its code unchanged,
// so a layout mismatch with the kernel does not show up as an unknown request.
#define VORA_UK_IOC(dir, group, nr) \
    ((u32)(((u32)(dir) << 30) | (4u << 16) | ((u32)(group) << 8) | (u32)(nr)))
#define VORA_UK_IOC_RW (VORA_UK_IOC_READ | VORA_UK_IOC_WRITE)

// The group bases fill bits 8-15 of a request code, so the same request number can be used again
// in each group: number 0 gives 0xC0048400 for a PP start and 0xC0048500 for a GP start.
#define VORA_UK_IOC_CORE_BASE 0x82u
#define VORA_UK_IOC_MEMORY_BASE 0x83u
#define VORA_UK_IOC_PP_BASE 0x84u
#define VORA_UK_IOC_GP_BASE 0x85u
#define VORA_UK_IOC_PROFILING_BASE 0x86u
#define VORA_UK_IOC_VSYNC_BASE 0x88u

// Both the number and the direction are part of the code the kernel matches. Gaps in the numbering
// must stay, since renumbering a request or changing its direction bits produces a different code.
#define VORA_IOC_WAIT_FOR_NOTIFICATION VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_CORE_BASE, 2)
#define VORA_IOC_GET_API_VERSION VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_CORE_BASE, 3)
#define VORA_IOC_POST_NOTIFICATION VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_CORE_BASE, 4)
#define VORA_IOC_GET_USER_SETTING VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_CORE_BASE, 5)
#define VORA_IOC_GET_USER_SETTINGS VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_CORE_BASE, 6)
#define VORA_IOC_STREAM_CREATE VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_CORE_BASE, 7)
#define VORA_IOC_FENCE_CREATE_EMPTY VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_CORE_BASE, 8)
#define VORA_IOC_FENCE_VALIDATE VORA_UK_IOC(VORA_UK_IOC_READ, VORA_UK_IOC_CORE_BASE, 9)
#define VORA_IOC_MEM_QUERY_MMU_PAGE_TABLE_DUMP_SIZE VORA_UK_IOC(VORA_UK_IOC_READ, VORA_UK_IOC_MEMORY_BASE, 6)
#define VORA_IOC_MEM_DUMP_MMU_PAGE_TABLE VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_MEMORY_BASE, 7)
#define VORA_IOC_MEM_MAP_EXT VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_MEMORY_BASE, 13)
#define VORA_IOC_MEM_UNMAP_EXT VORA_UK_IOC(VORA_UK_IOC_WRITE, VORA_UK_IOC_MEMORY_BASE, 14)
#define VORA_IOC_MEM_WRITE_SAFE VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_MEMORY_BASE, 16)
#define VORA_IOC_PP_START_JOB VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_PP_BASE, 0)
#define VORA_IOC_PP_NUMBER_OF_CORES_GET VORA_UK_IOC(VORA_UK_IOC_READ, VORA_UK_IOC_PP_BASE, 1)
#define VORA_IOC_PP_CORE_VERSION_GET VORA_UK_IOC(VORA_UK_IOC_READ, VORA_UK_IOC_PP_BASE, 2)
#define VORA_IOC_PP_DISABLE_WB VORA_UK_IOC(VORA_UK_IOC_WRITE, VORA_UK_IOC_PP_BASE, 3)
#define VORA_IOC_GP2_START_JOB VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_GP_BASE, 0)
#define VORA_IOC_GP2_NUMBER_OF_CORES_GET VORA_UK_IOC(VORA_UK_IOC_READ, VORA_UK_IOC_GP_BASE, 1)
#define VORA_IOC_GP2_CORE_VERSION_GET VORA_UK_IOC(VORA_UK_IOC_READ, VORA_UK_IOC_GP_BASE, 2)
#define VORA_IOC_GP2_SUSPEND_RESPONSE VORA_UK_IOC(VORA_UK_IOC_WRITE, VORA_UK_IOC_GP_BASE, 3)
#define VORA_IOC_PROFILING_START VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_PROFILING_BASE, 0)
#define VORA_IOC_PROFILING_ADD_EVENT VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_PROFILING_BASE, 1)
#define VORA_IOC_PROFILING_STOP VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_PROFILING_BASE, 2)
#define VORA_IOC_PROFILING_GET_EVENT VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_PROFILING_BASE, 3)
#define VORA_IOC_PROFILING_CLEAR VORA_UK_IOC(VORA_UK_IOC_RW, VORA_UK_IOC_PROFILING_BASE, 4)
#define VORA_IOC_PROFILING_REPORT_SW_COUNTERS VORA_UK_IOC(VORA_UK_IOC_WRITE, VORA_UK_IOC_PROFILING_BASE, 6)
#define VORA_IOC_VSYNC_EVENT_REPORT VORA_UK_IOC(VORA_UK_IOC_WRITE, VORA_UK_IOC_VSYNC_BASE, 0)

/* Kernel interface version: the API number in both halves. */
#define _VORA_UK_MAKE_VERSION_ID(x) ((u32)(((u32)(x) << 16) | (u32)(x)))
// Reads the upper half only. Version 20 is encoded as 0x00140014 and decodes to 20; a number above
// 0xFFFF would not survive the encoding, because its high bits would be ORed into the upper copy.
#define _VORA_UK_GET_VERSION_ID(v) ((u32)(v) >> 16)
#define _VORA_UK_API_VERSION 20u
typedef u32 _vora_uk_api_version;

/* A GPU core's version word: the product id in the upper 16 bits. */
typedef u32 _vora_core_version;

/* Notification types; the upper 16 bits name the sender (0 core, 2 PP, 3 GP). */
typedef enum _vora_uk_notification_type {
    _VORA_NOTIFICATION_CORE_SHUTDOWN_IN_PROGRESS = 0x20,
    _VORA_NOTIFICATION_APPLICATION_QUIT = 0x40,
    _VORA_NOTIFICATION_SETTINGS_CHANGED = 0x80,
    // Shifting a type right by 16 gives the sender: 0x20010 yields 2 for PP, 0x30020 yields 3 for
    // GP, and the three types below 0x10000 yield 0 for the core.
    _VORA_NOTIFICATION_PP_FINISHED = 0x20010,
    _VORA_NOTIFICATION_GP_FINISHED = 0x30010,
    _VORA_NOTIFICATION_GP_STALLED = 0x30020
} _vora_uk_notification_type;

#define _VORA_UK_NOTIFICATION_SUBSYSTEM_CORE 0u
#define _VORA_UK_NOTIFICATION_SUBSYSTEM_PP 2u
#define _VORA_UK_NOTIFICATION_SUBSYSTEM_GP 3u

typedef enum _vora_uk_job_status {
    // Each status is a single bit from 16 to 25, and success is one of them, so a finished job
    // must be compared with 0x10000; testing for zero would not recognise success.
    _VORA_UK_JOB_STATUS_END_SUCCESS = 0x10000,
    _VORA_UK_JOB_STATUS_END_OOM = 0x20000,
    _VORA_UK_JOB_STATUS_END_ABORT = 0x40000,
    _VORA_UK_JOB_STATUS_END_TIMEOUT_SW = 0x80000,
    _VORA_UK_JOB_STATUS_END_HANG = 0x100000,
    _VORA_UK_JOB_STATUS_END_SEG_FAULT = 0x200000,
    _VORA_UK_JOB_STATUS_END_ILLEGAL_JOB = 0x400000,
    _VORA_UK_JOB_STATUS_END_UNKNOWN_ERR = 0x800000,
    _VORA_UK_JOB_STATUS_END_SHUTDOWN = 0x1000000,
    _VORA_UK_JOB_STATUS_END_SYSTEM_UNUSABLE = 0x2000000
} _vora_uk_job_status;

/* The kernel's user settings, numbered as the driver's settings table. */
typedef enum _vora_uk_user_setting_t {
    _VORA_UK_USER_SETTING_SW_EVENTS_ENABLE = 0,
    _VORA_UK_USER_SETTING_COLORBUFFER_CAPTURE_ENABLED,
    _VORA_UK_USER_SETTING_DEPTHBUFFER_CAPTURE_ENABLED,
    _VORA_UK_USER_SETTING_STENCILBUFFER_CAPTURE_ENABLED,
    _VORA_UK_USER_SETTING_PER_TILE_COUNTERS_CAPTURE_ENABLED,
    _VORA_UK_USER_SETTING_BUFFER_CAPTURE_COMPOSITOR,
    _VORA_UK_USER_SETTING_BUFFER_CAPTURE_WINDOW,
    _VORA_UK_USER_SETTING_BUFFER_CAPTURE_OTHER,
    _VORA_UK_USER_SETTING_BUFFER_CAPTURE_N_FRAMES,
    _VORA_UK_USER_SETTING_BUFFER_CAPTURE_RESIZE_FACTOR,
    _VORA_UK_USER_SETTING_SW_COUNTER_ENABLED,
    // Follows the last setting, so it equals 11 and sizes the array in the get-settings record. A
    // setting inserted earlier would shift each later number, break the match with _vora_setting_t
    // and lengthen that record.
    _VORA_UK_USER_SETTING_MAX
} _vora_uk_user_setting_t;

/* Rights of a GPU mapping. */
typedef enum _vora_bus_usage {
    _VORA_PP_READABLE = 1 << 0,
    _VORA_PP_WRITEABLE = 1 << 1,
    _VORA_GP_READABLE = 1 << 2,
    _VORA_GP_WRITEABLE = 1 << 3,
    _VORA_CPU_READABLE = 1 << 4,
    _VORA_CPU_WRITEABLE = 1 << 5,
    _VORA_GP_L2_ALLOC = 1 << 6,
    // The combined rights cover both processors: readable is 1 | 4 = 5 and writeable is 2 | 8 =
    // 10, so full GPU access is 15. The CPU bits are separate and have to be added when wanted.
    _VORA_MMU_READABLE = _VORA_PP_READABLE | _VORA_GP_READABLE,
    _VORA_MMU_WRITEABLE = _VORA_PP_WRITEABLE | _VORA_GP_WRITEABLE
} _vora_bus_usage;

typedef enum vora_memory_cache_settings {
    VORA_CACHE_STANDARD = 0,
    VORA_CACHE_GP_READ_ALLOCATE = 1
} vora_memory_cache_settings;

// A suspension reason, whereas the next two values are answers to a suspension. Reason and answer
// travel in different records, so zero can stand for out of memory in one and abort in the other.
#define _VORAGP_JOB_SUSPENDED_OUT_OF_MEMORY 0u
#define _VORAGP_JOB_ABORT 0u
#define _VORAGP_JOB_RESUME_WITH_NEW_HEAP 1u

// These are bits, not indices: the third write-back unit is 4, and units 0 and 2 together are 5.
// They correspond to the wb0, wb1 and wb2 register sets of the PP start record.
typedef enum _vora_uk_pp_job_wbx_flag {
    _VORA_UK_PP_JOB_WB0 = 1,
    _VORA_UK_PP_JOB_WB1 = 2,
    _VORA_UK_PP_JOB_WB2 = 4
} _vora_uk_pp_job_wbx_flag;

#define _VORA_UK_VSYNC_EVENT_BEGIN_WAIT 0u
#define _VORA_UK_VSYNC_EVENT_END_WAIT 1u

/* Flags of the PP start request. */
#define _VORA_PP_JOB_FLAG_NO_NOTIFICATION (1u << 0)
#define _VORA_PP_JOB_FLAG_BARRIER (1u << 1)
#define _VORA_PP_JOB_FLAG_FENCE (1u << 2)
#define _VORA_PP_JOB_FLAG_EMPTY_FENCE (1u << 3)

// The counts from here on set array lengths inside the shared records. Changing one moves the
// fields behind that array, so it has to match the kernel's own value.
#define _VORA_PP_MAX_SUB_JOBS 8
#define _VORA_PP_FRAME_REGISTERS 23
#define _VORA_PP_WB_REGISTERS 12
#define _VORA_DLBU_REGISTERS 4
#define _VORA_GP_FRAME_REGISTERS 6
#define _VORA_PERF_COUNTERS_PER_CORE 8
// Must agree with the five data words of cinstr_profiling_entry_t and the five data arguments of
// _vora_base_profiling_add_event.
#define _VORA_PROFILING_EVENT_DATA_WORDS 5

/* ------------------------------------------------------------------ notifications */

typedef struct _vora_uk_gp_job_suspended_s {
    // The start-job records carry a field of the same name, which is what links a notification to
    // the job it concerns.
    void *user_job_ptr;
    u32 reason;
    // The suspend response has a cookie too, pairing the answer with this particular suspension.
    u32 cookie;
} _vora_uk_gp_job_suspended_s;

typedef struct _vora_uk_gp_job_finished_s {
    void *user_job_ptr;
    u32 status;
    u32 heap_current_addr;
    u32 perf_counter0;
    u32 perf_counter1;
} _vora_uk_gp_job_finished_s;

typedef struct _vora_uk_pp_job_finished_s {
    void *user_job_ptr;
    u32 status;
    u32 perf_counter0[_VORA_PERF_COUNTERS_PER_CORE];
    u32 perf_counter1[_VORA_PERF_COUNTERS_PER_CORE];
} _vora_uk_pp_job_finished_s;

typedef struct _vora_uk_settings_changed_s {
    u32 setting;
    u32 value;
} _vora_uk_settings_changed_s;

typedef struct _vora_uk_wait_for_notification_s {
    void *ctx;
    u32 type;
    // The type field decides which member is valid, so read it first; shutdown and quit have no
    // member here. The PP result is the largest member and fixes the size: on a 32-bit target 4 +
    // 4 + 72 = 80 bytes. With 64-bit pointers, four padding bytes precede the union.
    union {
        _vora_uk_gp_job_suspended_s gp_job_suspended;
        _vora_uk_gp_job_finished_s gp_job_finished;
        _vora_uk_pp_job_finished_s pp_job_finished;
        _vora_uk_settings_changed_s setting_changed;
    } data;
} _vora_uk_wait_for_notification_s;

typedef struct _vora_uk_post_notification_s {
    void *ctx;
    u32 type;
} _vora_uk_post_notification_s;

/* ------------------------------------------------------------------ core */

typedef struct _vora_uk_get_api_version_s {
    // Every request record opens with this pointer, at offset 0; the notification payloads above
    // have none because they are nested inside a record that does.
    void *ctx;
    _vora_uk_api_version version;
    int compatible;
} _vora_uk_get_api_version_s;

typedef struct _vora_uk_get_user_setting_s {
    void *ctx;
    u32 setting;
    u32 value;
} _vora_uk_get_user_setting_s;

typedef struct _vora_uk_get_user_settings_s {
    void *ctx;
    // Indexed by _vora_uk_user_setting_t, so one request brings over all 11 values, where the
    // record above handles a single setting.
    u32 settings[_VORA_UK_USER_SETTING_MAX];
} _vora_uk_get_user_settings_s;

typedef struct _vora_uk_stream_create_s {
    void *ctx;
    int fd;
} _vora_uk_stream_create_s;

typedef struct _vora_uk_stream_destroy_s {
    void *ctx;
    int fd;
} _vora_uk_stream_destroy_s;

typedef struct _vora_uk_fence_create_empty_s {
    void *ctx;
    s32 stream;
    s32 fence;
} _vora_uk_fence_create_empty_s;

typedef struct _vora_uk_fence_validate_s {
    void *ctx;
    int fd;
} _vora_uk_fence_validate_s;

/* ------------------------------------------------------------------ memory */

typedef struct _vora_uk_query_mmu_page_table_dump_size_s {
    void *ctx;
    u32 size;
} _vora_uk_query_mmu_page_table_dump_size_s;

// Each size stands before its pointer. On a 32-bit target the seven fields pack into 28 bytes;
// with 64-bit pointers each size is followed by four bytes of padding, which puts buffer at offset
// 16 and makes the record 56 bytes.
typedef struct _vora_uk_dump_mmu_page_table_s {
    void *ctx;
    u32 size;
    void *buffer;
    u32 register_writes_size;
    u32 *register_writes;
    u32 page_table_dump_size;
    u32 *page_table_dump;
} _vora_uk_dump_mmu_page_table_s;

typedef struct _vora_uk_map_external_mem_s {
    void *ctx;
    u32 phys_addr;
    u32 size;
    u32 vora_address;
    // A combination of _vora_bus_usage bits.
    u32 rights;
    u32 flags;
    // Unmapping takes nothing but a cookie, so the owner of a mapping has to keep this value for
    // as long as the mapping lives; the addresses cannot replace it.
    u32 cookie;
} _vora_uk_map_external_mem_s;

typedef struct _vora_uk_unmap_external_mem_s {
    void *ctx;
    u32 cookie;
} _vora_uk_unmap_external_mem_s;

typedef struct _vora_uk_mem_write_safe_s {
    void *ctx;
    const void *src;
    void *dest;
    u32 size;
} _vora_uk_mem_write_safe_s;

// No request code above is assigned to mapping or unmapping; the device table has mmap and munmap
// entries for that. The mapping and size fields here and in the unmap record are the address and
// length those calls work with.
typedef struct _vora_uk_mem_mmap_s {
    void *ctx;
    void *mapping;
    u32 size;
    u32 phys_addr;
    u32 cookie;
    void *uku_private;
    void *ukk_private;
    u32 cache_settings;
} _vora_uk_mem_mmap_s;

typedef struct _vora_uk_mem_munmap_s {
    void *ctx;
    void *mapping;
    u32 size;
    u32 cookie;
} _vora_uk_mem_munmap_s;

/* ------------------------------------------------------------------ PP */

typedef struct _vora_uk_pp_start_job_s {
    void *ctx;
    void *user_job_ptr;
    u32 priority;
    u32 frame_registers[_VORA_PP_FRAME_REGISTERS];
    // Seven entries for up to eight sub-jobs, so one sub-job has no slot here. Indexing directly
    // with sub-job numbers 0 to 7 would run past the end, and entry 7 would land on the first
    // stack address.
    u32 frame_registers_addr_frame[_VORA_PP_MAX_SUB_JOBS - 1];
    u32 frame_registers_addr_stack[_VORA_PP_MAX_SUB_JOBS - 1];
    u32 wb0_registers[_VORA_PP_WB_REGISTERS];
    u32 wb1_registers[_VORA_PP_WB_REGISTERS];
    u32 wb2_registers[_VORA_PP_WB_REGISTERS];
    u32 dlbu_registers[_VORA_DLBU_REGISTERS];
    u32 num_cores;
    u32 perf_counter_flag;
    u32 perf_counter_src0;
    u32 perf_counter_src1;
    // This id and the flush id below appear again in the write-back disable record, which uses the
    // pair to say whose write-back units are meant.
    u32 frame_builder_id;
    u32 flush_id;
    u32 flags;
    // Goes with the fence bits in flags. Fence and stream are signed, like the descriptor fields
    // of the stream and fence records.
    s32 fence;
    s32 stream;
    // Number of u32 entries behind memory_cookies. The list stays outside the record, so the
    // record's size is fixed, 364 bytes on a 32-bit target, however many cookies a job has.
    u32 num_memory_cookies;
    u32 *memory_cookies;
} _vora_uk_pp_start_job_s;

typedef struct _vora_uk_pp_disable_wb_s {
    void *ctx;
    u32 fb_id;
    u32 flush_id;
    u32 wbx;
} _vora_uk_pp_disable_wb_s;

typedef struct _vora_uk_get_pp_number_of_cores_s {
    void *ctx;
    u32 number_of_cores;
} _vora_uk_get_pp_number_of_cores_s;

typedef struct _vora_uk_get_pp_core_version_s {
    void *ctx;
    _vora_core_version version;
} _vora_uk_get_pp_core_version_s;

/* ------------------------------------------------------------------ GP */

typedef struct _vora_uk_gp_start_job_s {
    void *ctx;
    void *user_job_ptr;
    u32 priority;
    u32 frame_registers[_VORA_GP_FRAME_REGISTERS];
    u32 perf_counter_flag;
    u32 perf_counter_src0;
    u32 perf_counter_src1;
    u32 frame_builder_id;
    u32 flush_id;
} _vora_uk_gp_start_job_s;

typedef struct _vora_uk_gp_suspend_response_s {
    void *ctx;
    u32 cookie;
    // Takes _VORAGP_JOB_ABORT or _VORAGP_JOB_RESUME_WITH_NEW_HEAP.
    u32 code;
    u32 arguments[2];
} _vora_uk_gp_suspend_response_s;

typedef struct _vora_uk_get_gp_number_of_cores_s {
    void *ctx;
    u32 number_of_cores;
} _vora_uk_get_gp_number_of_cores_s;

typedef struct _vora_uk_get_gp_core_version_s {
    void *ctx;
    _vora_core_version version;
} _vora_uk_get_gp_core_version_s;

/* ------------------------------------------------------------------ profiling */

typedef struct _vora_uk_profiling_start_s {
    void *ctx;
    // Works in both directions: it carries the requested limit in and the number of events the
    // kernel will keep out, which _vora_base_profiling_start returns.
    u32 limit;
} _vora_uk_profiling_start_s;

typedef struct _vora_uk_profiling_add_event_s {
    void *ctx;
    // There is no timestamp beside the id because the kernel supplies it; it appears only in the
    // record that fetches an event.
    u32 event_id;
    u32 data[_VORA_PROFILING_EVENT_DATA_WORDS];
} _vora_uk_profiling_add_event_s;

typedef struct _vora_uk_profiling_stop_s {
    void *ctx;
    u32 count;
} _vora_uk_profiling_stop_s;

typedef struct _vora_uk_profiling_get_event_s {
    void *ctx;
    u32 index;
    // On a 32-bit target the pointer and index take 8 bytes, so this 64-bit field is aligned
    // without padding and the record is 40 bytes. Putting another u32 before it could add padding,
    // depending on the target's alignment of u64.
    u64 timestamp;
    u32 event_id;
    u32 data[_VORA_PROFILING_EVENT_DATA_WORDS];
} _vora_uk_profiling_get_event_s;

typedef struct _vora_uk_profiling_clear_s {
    void *ctx;
} _vora_uk_profiling_clear_s;

typedef struct _vora_uk_sw_counters_report_s {
    void *ctx;
    // Points to num_counters values in the caller's memory, which must stay valid during the
    // request; a full per-frame report has 93 of them.
    u32 *counters;
    u32 num_counters;
} _vora_uk_sw_counters_report_s;

typedef struct _vora_uk_vsync_event_report_s {
    void *ctx;
    u32 event;
} _vora_uk_vsync_event_report_s;

VORA_C_END

#endif
