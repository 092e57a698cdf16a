// The frame builder: the object through which a client API renders into one render target. It
// owns the output attachments, the readback surfaces, the clear values and per-plane clear state,
// a ring of internal frames (one recorded while earlier ones render), the tile heaps of the
// polygon-list builder and a dummy render state word.
#ifndef VORA_SHARED_VORA_FRAME_BUILDER_H
#define VORA_SHARED_VORA_FRAME_BUILDER_H

#include <stdint.h>

#include "base/vora_debug.h"
#include "base/vora_dependency_system.h"
#include "base/vora_gp_job.h"
#include "base/vora_mem.h"
#include "base/vora_pp_job.h"
#include "base/vora_profiling.h"
#include "base/vora_runtime.h"
#include "base/vora_types.h"
#include "shared/mem_pool/vora_mem_pool.h"
#include "shared/vora_projob.h"
#include "shared/vora_surface.h"
#include "shared/vora_surfacetracking.h"
#include "shared/vora_tilelist.h"

/* EGL's callbacks (defined by EGL); the frame builder only calls get_synchandle. */
struct egl_api_shared_function_ptrs;
// An incomplete type is enough because the builder stores only a pointer to the table. Users of
// this header need no EGL definitions.
typedef struct egl_api_shared_function_ptrs egl_api_shared_function_ptrs;

/* Output usage bits. */
#define VORA_OUTPUT_COLOR 0x1u
// The low bits select planes and can be combined: colour with depth is 0x1 | 0x2 = 0x3. They
// differ from vora_frame_builder_buffer_bit, where depth is 16, so the two kinds of mask must not
// be mixed.
#define VORA_OUTPUT_DEPTH 0x2u
#define VORA_OUTPUT_STENCIL 0x4u
#define VORA_OUTPUT_MRT 0x8u
#define VORA_OUTPUT_WRITE_DIRTY_BIT 0x10u
// One bit per horizontal factor, in bits 5 to 7. The base-2 logarithm of the factor is the bit
// number minus 4: 4X is bit 6 and gives 2. With no bit set there is no downsampling, and the
// logarithm is 0.
#define VORA_OUTPUT_DOWNSAMPLE_X_2X 0x20u
#define VORA_OUTPUT_DOWNSAMPLE_X_4X 0x40u
#define VORA_OUTPUT_DOWNSAMPLE_X_8X 0x80u
// The vertical factors take bits 8 to 11, so here the logarithm is the bit number minus 7: 16X is
// bit 11 and gives 4. There is a 16X factor in y but none in x.
#define VORA_OUTPUT_DOWNSAMPLE_Y_2X 0x100u
#define VORA_OUTPUT_DOWNSAMPLE_Y_4X 0x200u
#define VORA_OUTPUT_DOWNSAMPLE_Y_8X 0x400u
#define VORA_OUTPUT_DOWNSAMPLE_Y_16X 0x800u
// Covers both groups: 0xE0 for x and 0xF00 for y. A new downsampling bit has to be added here as
// well, or code that masks the usage will miss it.
#define VORA_OUTPUT_DOWNSAMPLE_MASK 0xFE0u

// Separate bits, kept together in the builder's u32 properties field: a lower-left origin with
// rotation on flush is 1 | 4 = 5. Test for a single bit, not for equality.
typedef enum vora_frame_builder_properties {
    VORA_FRAME_BUILDER_PROPS_NONE = 0,
    VORA_FRAME_BUILDER_PROPS_ORIGO_LOWER_LEFT = 1,
    VORA_FRAME_BUILDER_PROPS_NOT_ALLOCATE_HEAP = 2,
    VORA_FRAME_BUILDER_PROPS_ROTATE_ON_FLUSH = 4,
    VORA_FRAME_BUILDER_PROPS_UNDEFINED_AFTER_SWAP = 8
} vora_frame_builder_properties;

// The values up to 9 are plain numbers, not bits, so they cannot be combined with each other. Only
// PROJOB_BIT is a flag that goes on top of a type: with the framebuffer object it gives 0x80 | 2 =
// 0x82. Mask it off before comparing types. New types must stay below 0x80.
typedef enum vora_frame_builder_type {
    VORA_FRAME_BUILDER_TYPE_UNKNOWN = 0,
    VORA_FRAME_BUILDER_TYPE_EGL_SURFACE = 1,
    VORA_FRAME_BUILDER_TYPE_GLES_FRAMEBUFFER_OBJECT = 2,
    VORA_FRAME_BUILDER_TYPE_GLES_TEXTURE_UPLOAD = 3,
    VORA_FRAME_BUILDER_TYPE_VG_RENDERCHAIN = 4,
    VORA_FRAME_BUILDER_TYPE_VG_MASKBUFFER = 5,
    VORA_FRAME_BUILDER_TYPE_EGL_WINDOW = 6,
    VORA_FRAME_BUILDER_TYPE_EGL_PBUFFER = 7,
    VORA_FRAME_BUILDER_TYPE_EGL_PIXMAP = 8,
    VORA_FRAME_BUILDER_TYPE_EGL_COMPOSITOR = 9,
    VORA_FRAME_BUILDER_TYPE_PROJOB_BIT = 0x80
} vora_frame_builder_type;

// Colour has one bit per channel, so a partial colour mask is possible: red with alpha is 1 | 8 =
// 9. COLOR_ALL_CHANNELS is the sum of the four, 15, and a test for "any colour" has to use it as a
// mask instead of comparing for equality.
typedef enum vora_frame_builder_buffer_bit {
    VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_R = 1,
    VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_G = 2,
    VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_B = 4,
    VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_A = 8,
    VORA_FRAME_BUILDER_BUFFER_BIT_DEPTH = 16,
    VORA_FRAME_BUILDER_BUFFER_BIT_STENCIL = 32,
    VORA_FRAME_BUILDER_BUFFER_BIT_MULTISAMPLE = 64,
    VORA_FRAME_BUILDER_BUFFER_BIT_COLOR_ALL_CHANNELS = 15
} vora_frame_builder_buffer_bit;

// A set of bits, where zero means nothing can be preserved. Colour, depth and stencil have the
// same values as VORA_OUTPUT_COLOR, VORA_OUTPUT_DEPTH and VORA_OUTPUT_STENCIL, but the bits above
// them differ: 8 is multisampling here and VORA_OUTPUT_MRT there.
typedef enum vora_incremental_render_capabilities {
    VORA_INCREMENTAL_RENDER_NO_CAPABILITY = 0,
    VORA_INCREMENTAL_RENDER_PRESERVE_COLOR_BUFFER = 1,
    VORA_INCREMENTAL_RENDER_PRESERVE_DEPTH_BUFFER = 2,
    VORA_INCREMENTAL_RENDER_PRESERVE_STENCIL_BUFFER = 4,
    VORA_INCREMENTAL_RENDER_PRESERVE_MULTISAMPLING = 8,
    VORA_INCREMENTAL_RENDER_PRESERVE_SUPERSAMPLING = 16
} vora_incremental_render_capabilities;

/* Plane states, one nibble per plane (colour bits 0-3, depth 4-7, stencil 8-11). */
#define VORA_PLANE_UNDEFINED 1u
// A state is shifted by its plane's position before it is combined with the others. Colour
// cleared, depth undefined and stencil dirty make 4 | (1 << 4) | (8 << 8) = 0x814. Since each
// state is a bit of its own, replacing one means clearing the plane's whole nibble first; a plain
// OR would leave two states set.
#define VORA_PLANE_UNCHANGED 2u
#define VORA_PLANE_CLEARED 4u
#define VORA_PLANE_DIRTY 8u

/* Frame callbacks. The parameter is pointer-sized: it usually carries a pointer. */
typedef uintptr_t vora_frame_cb_param;
// A callback receives nothing but its parameter, neither the frame nor a status. Whatever it needs
// must be reachable through that value and stay alive until the callback has run, which for
// deferred callbacks is the frame's reset or free.
typedef void (*vora_frame_cb_func)(vora_frame_cb_param param);

// One entry of a frame's callback list. Entries are stored by value, so growing the list may move
// them; refer to them by index, not by a kept pointer.
typedef struct vora_frame_callback_wrapper {
    vora_frame_cb_func func;
    vora_frame_cb_param param;
} vora_frame_callback_wrapper;

typedef struct vora_frame_builder_output_chain {
    vora_surface *buffer; /* counted reference held while attached */
    // VORA_OUTPUT_ bits: the planes this buffer serves, together with flags such as downsampling.
    u32 usage;
} vora_frame_builder_output_chain;

// A tile heap together with the dependency resource that stands for it. The builder keeps these in
// its plbu_heaps array, and a frame only points at one through plbu_heap_held. The array therefore
// has to outlive the frames that hold an entry.
typedef struct vora_heap_holder {
    vora_mem_handle plbu_heap;
    u32 init_size;
    u32 use_count;
    vora_ds_resource_handle plbu_ds_resource;
} vora_heap_holder;

// The order is top, bottom, left, right, while _vora_frame_builder_scissor takes left, top, right,
// bottom. Assign by field name; a positional initializer in the argument order would mix up the
// edges.
typedef struct vora_box_u32 {
    u32 top, bottom, left, right;
} vora_box_u32;

// Has the same field order as vora_box_u32, and so differs in the same way from the argument order
// of _vora_frame_builder_viewport.
typedef struct vora_box_float {
    float top, bottom, left, right;
} vora_box_float;

// The state decides what may be done to a frame. _vora_frame_add_callback, for example, asserts
// that it is not FRAME_UNMODIFIED, and in FRAME_RENDERING expects the caller to hold the frame's
// mutex, because completions may then work on the frame at the same time.
typedef enum vora_internal_frame_state {
    FRAME_CLEAN = 0,
    FRAME_UNMODIFIED = 1,
    FRAME_DIRTY = 2,
    FRAME_RENDERING = 3,
    FRAME_COMPLETE = 4
} vora_internal_frame_state;

typedef enum vora_internal_frame_cow_flavour {
    FRAME_COW_REALLOC = 0,
    FRAME_COW_DEEP = 1,
    FRAME_COW_DEEP_COPY_PENDING = 2
} vora_internal_frame_cow_flavour;

// Declared ahead because vora_frame_order_synchronizer points at frames while the frame itself
// contains a synchronizer by value. The synchronizer must therefore be complete first.
struct vora_internal_frame;

// Embedded in each frame as order_synch, so linking a frame to its neighbours needs no allocation.
// The price is that the links live exactly as long as the frames: one that goes away while linked
// would leave its neighbours with dangling pointers.
typedef struct vora_frame_order_synchronizer {
    struct vora_internal_frame *prev;
    struct vora_internal_frame *next;
    u32 swap_nr;
    vora_bool in_flight;
    vora_ds_consumer_handle release_on_finish;
    vora_mutex_handle frame_order_mutex;
} vora_frame_order_synchronizer;

typedef struct vora_fs_stack {
    u32 start;
    u32 grow;
    vora_mem_handle fs_stack_mem;
} vora_fs_stack;

// Lets a frame point back at its builder, which is defined further down and in turn refers to its
// frames.
struct vora_frame_builder;

/* What ends a frame once the GPU is done with it: nothing more, unlocking its render lock (after a
 * plain flush) or queueing its reset (after a swap or a failure). */
typedef enum vora_frame_end_action {
    FRAME_END_NONE = 0,
    FRAME_END_UNLOCK = 1,
    FRAME_END_RESET = 2
} vora_frame_end_action;

// One slot of the builder's ring, holding what a single frame needs from recording to completion:
// its GP and PP jobs, dependency consumers, memory, callbacks and ordering links. Code that runs
// after the builder has moved on must work from its own frame pointer; going through
// iframe_current would reach a different frame.
typedef struct vora_internal_frame {
    u32 flush_id;
    struct vora_frame_builder *frame_builder;
    vora_internal_frame_state state;
    // Guards the frame once completions can touch it. Adding a deferred callback to a rendering
    // frame requires it to be held already, since the adding function takes no lock itself.
    vora_mutex_handle mutex;
    vora_lock_handle lock; /* the render lock */
    vora_ds_consumer_handle ds_consumer_pp_render;
    vora_ds_resource_handle current_plbu_ds_resource;
    vora_ds_consumer_handle ds_consumer_gp_job;
    vora_atomic_int completion_status;
    vora_box_float vpbox;
    // Head of the list of blocks attached to this frame. Null means an empty list, and then
    // frame_mem_last is not read, so clearing the head alone is enough to empty the list.
    vora_mem_handle frame_mem;
    vora_mem_handle frame_mem_last; /* the last block of frame_mem: appending does not walk the list */
    vora_mem_handle gp_job_mem_list;
    vora_tilelist *tilelists;
    vora_heap_holder *plbu_heap_held;
    vora_fs_stack fs_stack;
    vora_pp_job_handle pp_job;
    u32 curr_pp_split_count;
    vora_gp_job_handle gp_job;
    vora_gp_job_handle current_gp_job;
    vora_projob projob;
    /* Extra projob PP jobs started and not yet completed (under the mutex). They use the frame's
     * pool, so the end of the frame waits for them: end_after_projobs holds the deferred action. */
    u32 projob_jobs_running;
    vora_frame_end_action end_after_projobs;
    vora_bool plbu_heap_reset_on_job_start;
    vora_bool readback_first_drawcall;
    vora_bool reset_on_finish;
    u32 num_flushes_since_reset;
    vora_surfacetracking *surfacetracking;
    // A growable array of deferred callbacks. callback_list_size counts the used entries and never
    // may exceed callback_list_room, the entries there is space for. The room grows by doubling,
    // which leads nowhere from zero, so a first non-zero room has to be set before anything is
    // added.
    vora_frame_callback_wrapper *callback_list;
    s32 callback_list_room;
    s32 callback_list_size;
    // The lock, acquire and complete callbacks for the output each have a single slot of function
    // and parameter, separate from callback_list. The two halves belong together and have to be
    // changed together, or a function gets a parameter meant for another.
    vora_frame_cb_func cb_func_lock_output;
    vora_frame_cb_param cb_param_lock_output;
    vora_frame_cb_func cb_func_acquire_output;
    vora_frame_cb_param cb_param_acquire_output;
    vora_frame_cb_func cb_func_complete_output;
    vora_frame_cb_param cb_param_complete_output;
    u32 frame_id;
    vora_frame_order_synchronizer order_synch;
    vora_mem_handle gp_context_stack;
    // Embedded by value, so a pointer to it is valid only as long as the frame itself. Pieces can
    // be taken from it only while it is mapped, and they all go at once when the pool is
    // destroyed.
    vora_mem_pool frame_pool;
    vora_bool pool_mapped;
    vora_internal_frame_cow_flavour cow_flavour;
    vora_surface_deep_cow_descriptor cow_desc;
    s32 job_inited;
    u64 *pre_plbu_cmd_head;
    /* The preamble of the job handed over by the last flush, patched with the heap addresses when
     * that job is activated; a plain flush forgets pre_plbu_cmd_head before then. */
    u64 *handed_pre_plbu_cmd_head;
    vora_sw_counters *sw_counters;
} vora_internal_frame;

// The state that lasts across frames: attachments, clear values, heaps and the ring of internal
// frames. Recording goes to iframes[iframe_current], while the other slots may still be rendering,
// so per-frame data belongs in vora_internal_frame and not here.
typedef struct vora_frame_builder {
    vora_base_ctx_handle base_ctx;
    // Three slots, so a valid index is 0 to 2. The same limit applies to readback_buffers and
    // bounding_box_enable. An attached surface holds a counted reference; overwriting the pointer
    // without releasing it would leak the surface.
    vora_frame_builder_output_chain output_buffers[3];
    vora_frame_builder_output_chain readback_buffers[3];
    u32 output_width;
    u32 output_height;
    // The scales are base-2 logarithms, not factors: 0 stands for no scaling and 2 for a factor of
    // 4. Use them as shift counts; multiplying by them would turn an unscaled size into zero.
    u32 output_log2_scale_x;
    u32 output_log2_scale_y;
    vora_bool output_valid;
    vora_bool fp16_format_used;
    s32 bounding_box_width;
    s32 bounding_box_height;
    vora_bool bounding_box_used;
    vora_bool bounding_box_enable[3];
    u32 properties;
    // Packs the VORA_PLANE_ states of colour, depth and stencil into the low 12 bits, one nibble
    // each.
    u32 buffer_state_per_plane;
    vora_bool preserve_multisample;
    u32 color_clear_value[4];
    u32 depth_clear_value;
    u32 stencil_clear_value;
    // Must stay above iframe_current: the inline functions below use that index on iframes without
    // checking it.
    u32 iframe_count;
    u32 iframe_current;
    // An array of pointers, in contrast to plbu_heaps, which holds its entries directly. The
    // frames are allocated one by one and keep their addresses, which matters because pool
    // pointers and order_synch links point into them.
    vora_internal_frame **iframes;
    // Heaps have their own count and current index, separate from those of the frames. Do not use
    // iframe_current to pick a heap; a frame's heap is the one in its plbu_heap_held.
    u32 plbu_heap_count;
    u32 plbu_heap_current;
    vora_heap_holder *plbu_heaps;
    u32 swap_performed;
    u32 incremental_render_flush_threshold;
    vora_mem_handle dummy_rsw_mem;
    u32 curr_pp_split_count;
    vora_box_u32 scissor;
    vora_box_float vpbox;
    vora_bool inc_render_on_flush;
    egl_api_shared_function_ptrs *egl_funcptrs;
    u32 tilebuffer_color_format;
    u32 identifier;
    u32 flush_count;
    /* Written by GP completions, read by a later GP activation: relaxed atomics. */
    vora_atomic_int past_plbu_size[4];
    vora_atomic_int current_period;
} vora_frame_builder;

/* Most PP cores a frame's tile list is split over. */
#define VORA_MAX_PP_SPLIT_COUNT 8u

VORA_C_BEGIN

/* ------------------------------------------------ creation and release */
VORA_EXPORT vora_frame_builder *_vora_frame_builder_alloc(vora_frame_builder_type type, vora_base_ctx_handle base_ctx,
                                                          u32 swap_count, vora_frame_builder_properties properties,
                                                          egl_api_shared_function_ptrs *egl_funcptrs);
VORA_EXPORT void _vora_frame_builder_free(vora_frame_builder *frame_builder);

/* ------------------------------------------------- outputs and queries */
VORA_EXPORT void _vora_frame_builder_set_output(vora_frame_builder *frame_builder, u32 wbx_id, vora_surface *surface,
                                                u32 usage);
VORA_EXPORT vora_surface *_vora_frame_builder_get_output(vora_frame_builder *frame_builder, u32 wbx_id,
                                                         u32 *out_usage);
VORA_EXPORT void _vora_frame_builder_set_readback(vora_frame_builder *frame_builder, u32 readback_surface_id,
                                                  vora_surface *surface, u32 usage);
VORA_EXPORT vora_surface *_vora_frame_builder_get_readback(vora_frame_builder *frame_builder,
                                                           u32 readback_surface_id, u32 *readback_usage);
VORA_EXPORT vora_base_ctx_handle _vora_frame_builder_get_base_ctx(vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_builder_get_consumer_pp_render(vora_frame_builder *frame_builder,
                                                            vora_ds_consumer_handle *ds_consumer_pp_render);
VORA_EXPORT vora_bool _vora_frame_builder_is_modified(vora_frame_builder *frame_builder);
VORA_EXPORT vora_bool _vora_frame_builder_incremental_rendering_requested(vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_set_inc_render_on_flush(vora_frame_builder *frame_builder, vora_bool value);
VORA_EXPORT vora_job_completion_status
_vora_frame_builder_get_framebuilder_completion_status(vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_builder_add_frame_mem(vora_frame_builder *frame_builder, vora_mem_handle mem_handle);

/* ------------------------------------------- clear values and clear state */
VORA_EXPORT void _vora_frame_builder_set_clear_value(vora_frame_builder *frame_builder, u32 buffer_type,
                                                     u32 clear_value);
VORA_EXPORT u32 _vora_frame_builder_get_clear_value(vora_frame_builder *frame_builder, u32 buffer_type);
VORA_EXPORT void _vora_frame_builder_set_clearstate(vora_frame_builder *frame_builder, u32 buffer_mask);
VORA_EXPORT u32 _vora_frame_builder_get_clearstate(vora_frame_builder *frame_builder);
VORA_EXPORT u32 _vora_frame_builder_get_targets_to_preserve(vora_frame_builder *frame_builder);
void _vora_frame_builder_reset_clearstate(vora_frame_builder *frame_builder);

/* ------------------------------------------ write lock and output callbacks */
VORA_EXPORT vora_err_code _vora_frame_builder_write_lock(vora_frame_builder *frame_builder, u8 dirtiness_mask);
// Returns nothing, whereas _vora_frame_builder_write_lock can fail. Check the result of the lock,
// and unlock only after it has succeeded.
VORA_EXPORT void _vora_frame_builder_write_unlock(vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_builder_set_lock_output_callback(vora_frame_builder *frame_builder,
                                                              vora_frame_cb_func cb_func,
                                                              vora_frame_cb_param cb_param,
                                                              vora_ds_consumer_handle *ds_consumer_pp_render);
VORA_EXPORT void _vora_frame_builder_set_complete_output_callback(vora_frame_builder *frame_builder,
                                                                  vora_frame_cb_func cb_func,
                                                                  vora_frame_cb_param cb_param);
VORA_EXPORT void _vora_frame_builder_set_acquire_output_callback(vora_frame_builder *frame_builder,
                                                                 vora_frame_cb_func cb_func,
                                                                 vora_frame_cb_param cb_param);
VORA_EXPORT void _vora_frame_builder_acquire_output(vora_frame_builder *frame_builder);
// Has the signature of vora_frame_cb_func, so its address can be put in a callback slot.
VORA_EXPORT void null_callback(vora_frame_cb_param dummy);

/* ------------------------------------------------------------- waits */
VORA_EXPORT void _vora_frame_builder_wait_frame(vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_builder_wait(vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_builder_wait_all(vora_frame_builder *frame_builder);

/* ------------------------------------------------ shared surfaces */
VORA_EXPORT void _vora_frame_builder_discard_surface_write_back(vora_frame_builder *frame_builder, vora_surface *surf,
                                                                u32 wb_unit);
VORA_EXPORT vora_err_code _vora_frame_builder_add_surface_read_dependency(vora_frame_builder *frame_builder,
                                                                          vora_surface *surface);

/* ------------------------------------------------- internal frames */
VORA_EXPORT vora_internal_frame *_vora_frame_alloc(vora_base_ctx_handle base_ctx, vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_free(vora_internal_frame *frame);
VORA_EXPORT void _vora_frame_reset(vora_internal_frame *frame);
VORA_EXPORT void _vora_frame_wait(vora_internal_frame *frame);
VORA_EXPORT void _vora_frame_wait_and_take_mutex(vora_internal_frame *frame);

VORA_EXPORT vora_err_code _vora_frame_builder_use(vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_builder_clean(vora_frame_builder *frame_builder);
VORA_EXPORT void _vora_frame_builder_reset(vora_frame_builder *frame_builder);

vora_err_code _frame_builder_use_internal(vora_frame_builder *frame_builder, vora_internal_frame *frame);
/* Connects the frame's PP consumer to the surface's current dependency resource. */
vora_err_code _vora_frame_connect_surface(vora_internal_frame *frame, vora_surface *surface,
                                          vora_ds_connection_type rights);
vora_err_code _vora_frame_builder_init_per_frame(vora_frame_builder *frame_builder);
void _vora_queue_frame_reset(vora_internal_frame *frame);
// Takes an untyped pointer so that it can be handed to an interface that passes plain void
// pointers. The argument has to be a vora_internal_frame; the compiler cannot check this.
void _vora_frame_reset_deferred(void *frame);
// The room is counted in entries, not bytes: _vora_frame_add_callback passes twice the current
// callback_list_room when the list is full. On any result other than VORA_ERR_NO_ERROR that caller
// gives up and adds nothing.
VORA_EXPORT vora_err_code _vora_frame_callback_list_set_room(vora_internal_frame *frame, int room);
VORA_EXPORT void _vora_frame_builder_frame_execute_callbacks(vora_internal_frame *frame);
VORA_EXPORT void _vora_frame_builder_frame_execute_callbacks_internal(vora_internal_frame *frame,
                                                                      vora_bool execute_deferred_callbacks);

/* ------------------------------------------------------ flush and swap */
VORA_EXPORT vora_err_code _vora_frame_builder_flush(vora_frame_builder *frame_builder);
VORA_EXPORT vora_err_code _vora_frame_builder_swap(vora_frame_builder *frame_builder);
void _vora_frame_builder_set_consumer_errors_with_activate_pp(vora_internal_frame *frame);
void _vora_frame_builder_set_consumer_errors_with_force_release_pp(vora_internal_frame *frame);
vora_err_code _vora_frame_plbu_heap_size_change(vora_base_ctx_handle base_ctx, vora_internal_frame *frame);
void _debug_print_vora_jobstat(u32 job_stat);
void _vora_frame_builder_activate_gp_consumer_callback(vora_base_ctx_handle base_ctx, void *owner,
                                                       vora_ds_error status);
void _vora_frame_builder_frame_dependency_activated(vora_base_ctx_handle base_ctx, void *owner, vora_ds_error status);
vora_ds_release _vora_frame_builder_frame_dependency_release(vora_base_ctx_handle base_ctx, void *owner,
                                                             vora_ds_error status);
// Both owners are untyped, so swapping them compiles without a warning. The handle returned names
// the dependency resource, not the surface.
vora_ds_resource_handle _vora_frame_builder_surface_do_copy_on_write(void *resource_owner, void *consumer_owner);
/* Carries out the end of a frame whose GPU work is over (FRAME_END_NONE does nothing). */
void _vora_frame_end(vora_internal_frame *frame, vora_frame_end_action action);
vora_bool _flush_geometry_callback(vora_base_ctx_handle base_ctx, void *cb_param, vora_job_completion_status job_stat,
                                   vora_gp_job_handle job);
void _pp_callback(vora_base_ctx_handle ctx, void *cb_param, vora_job_completion_status completion_status,
                  vora_pp_job_handle job_handle);

/* -------------------------------------------- GP command stream (PLBU) */
VORA_EXPORT vora_err_code _vora_frame_builder_scissor(vora_frame_builder *frame_builder, u32 left, u32 top, u32 right,
                                                      u32 bottom, const u64 *buffer, const u32 *index,
                                                      const u32 buffer_len);
// The edges come as left, top, right, bottom, which is not the field order of vora_box_float, the
// type of vpbox.
VORA_EXPORT vora_err_code _vora_frame_builder_viewport(vora_frame_builder *frame_builder, float left, float top,
                                                       float right, float bottom, const u64 *buffer,
                                                       const u32 *index, const u32 buffer_len);
VORA_EXPORT vora_err_code _vorak3_draw_quad(vora_frame_builder *frame_builder, u32 vora_vertex_address,
                                            u32 vora_rsw_address);
vora_err_code _vora_frame_builder_per_frame_gp_init_pre(vora_frame_builder *frame_builder);
vora_err_code _vora_frame_builder_per_frame_gp_init(vora_frame_builder *frame_builder);
vora_err_code _vora_frame_builder_plbu_preinit(vora_internal_frame *frame);
vora_err_code _vora_frame_builder_plbu_init(vora_internal_frame *frame);
void _vora_frame_builder_update_heap_address(vora_internal_frame *frame);
/* The base-2 logarithms of an output usage's downsampling in x and y (0 when it has none). */
void _vora_frame_builder_downsample_log2(u32 usage, u32 *x, u32 *y);
void _reset_scissor_and_viewport_state(vora_frame_builder *frame_builder);
vora_err_code _finalize_gp_job_with_context_switch(vora_frame_builder *frame_builder,
                                                   vora_gp_job_handle *next_gp_job_ptr);
vora_err_code setup_plbu_quad_job(vora_gp_job_handle gp_job, vora_addr vertex_address, vora_addr index_address,
                                  vora_addr rsw_address);

/* -------------------------------------------- PP registers of a frame */
VORA_EXPORT void _vora_frame_builder_set_split_count(vora_frame_builder *frame_builder, u32 split_cnt);
VORA_EXPORT void _vora_frame_builder_update_fragment_stack(vora_frame_builder *frame_builder, u32 stack_start,
                                                           u32 stack_size);
u32 suggest_pp_split_count(u32 width, u32 height);
vora_err_code _fragment_stack_alloc(vora_frame_builder *frame_builder);
void _pp_job_setup_common_registers(vora_frame_builder *frame_builder, vora_internal_frame *frame,
                                    vora_pp_job_handle pp_job);
void _pp_job_setup_specific_registers(vora_internal_frame *frame, vora_pp_job_handle pp_job, int job_index);

/* ------------------------------------------------- dummy render state */
vora_err_code _vora_frame_builder_alloc_dummy_rsw(vora_frame_builder *frame_builder);

/* -------------------- readback, incremental rendering and frame dumps */
VORA_EXPORT vora_err_code _vora_frame_builder_readback(vora_frame_builder *frame_builder, vora_surface *src,
                                                       u32 usage, u16 offset_x, u16 offset_y, u16 width,
                                                       u16 height);
VORA_EXPORT vora_err_code _vora_incremental_render(vora_frame_builder *frame_builder);
vora_err_code _vora_fbdump_setup_callbacks(vora_frame_builder *frame_builder);
void _vora_fbdump_keep_frame_output(vora_internal_frame *frame);

VORA_C_END

static inline u32 _vora_frame_builder_get_width(vora_frame_builder *frame_builder)
{
    // This assertion is the only null check; the next line dereferences the pointer regardless.
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    return frame_builder->output_width;
}

static inline u32 _vora_frame_builder_get_height(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    return frame_builder->output_height;
}

// Reports the stored fp16_format_used flag and does not examine the attached surfaces, so the flag
// has to be up to date before this is called.
static inline vora_bool _vora_frame_builder_get_fp16_flag(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    return frame_builder->fp16_format_used;
}

static inline vora_mem_pool *_vora_frame_builder_frame_pool_get(vora_frame_builder *frame_builder)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    // Points into the frame being recorded now. Fetch it again after iframe_current may have
    // changed: a kept pointer still refers to the earlier frame's pool, whose memory is released
    // with that frame.
    return &frame_builder->iframes[frame_builder->iframe_current]->frame_pool;
}

// Accepts a single block or the head of a list of blocks. The time taken depends only on the
// number of blocks added, not on those already there. With A and B in the list and C linked to D
// added, C goes in behind B, the walk runs from C to D, and D becomes the new last block. The
// handle must not be null, as it is used without a check.
static inline void _vora_frame_builder_add_internal_frame_mem(vora_internal_frame *frame, vora_mem_handle mem_handle)
{
    /* Linked behind the known last block, so that a frame taking many blocks costs linear time. */
    if (NULL == frame->frame_mem) {
        // With no blocks yet, the new one becomes the head. frame_mem_last is deliberately not
        // consulted, since it may be left over from an earlier use of the frame.
        frame->frame_mem = mem_handle;
    } else {
        (void)_vora_mem_list_insert_after(frame->frame_mem_last, mem_handle);
    }
    // The search for the end starts at the added block, which already sits behind the old last
    // one, so the older blocks are never visited.
    vora_mem_handle last = mem_handle;
    for (vora_mem_handle next = _vora_mem_list_get_next(last); NULL != next; next = _vora_mem_list_get_next(last)) {
        last = next;
    }
    // Has to be the true end of the list. If it stayed on the first of several added blocks, the
    // next call would insert in the middle instead of appending.
    frame->frame_mem_last = last;
}

/* Adds a deferred callback, run when the frame is reset or freed. */
static inline vora_err_code _vora_frame_add_callback(vora_internal_frame *frame, vora_frame_cb_func cb_func,
                                                     vora_frame_cb_param cb_param)
{
    VORA_DEBUG_ASSERT(NULL != cb_func, ("Passing a NULL-pointer as cb_func\n"));
    // Deferred callbacks belong to a frame that is in use, so the caller has to get it out of
    // FRAME_UNMODIFIED before adding one.
    VORA_DEBUG_ASSERT(FRAME_UNMODIFIED != frame->state, ("Adding a callback to an unmodified frame! \n"));
    if (FRAME_RENDERING == frame->state) {
        // Checks that the mutex is held by trying to take it: success would mean that nobody had
        // it, and the assertion fires. A failed attempt shows only that some thread holds the
        // mutex, so holding it remains the caller's duty.
        VORA_DEBUG_ASSERT(VORA_ERR_NO_ERROR != _vora_sys_mutex_try_lock(frame->mutex),
                          ("cannot add a callback to a rendering frame without taking the mutex first!!"));
    }
    // The list is full when size equals room. With a room of 8 and 8 entries, a room of 16 is
    // requested, the new callback goes to index 8 and the size becomes 9.
    if (frame->callback_list_size == frame->callback_list_room) {
        if (VORA_ERR_NO_ERROR != _vora_frame_callback_list_set_room(frame, frame->callback_list_room * 2)) {
            // Leaves before anything is stored, so the callback is not registered and will not
            // run. Whatever cb_param stands for is still the caller's to release.
            return VORA_ERR_OUT_OF_MEMORY;
        }
    }
    // The array is reached through the frame again after growing, because growing may have
    // replaced it. A pointer taken before the room check could be stale.
    frame->callback_list[frame->callback_list_size].func = cb_func;
    frame->callback_list[frame->callback_list_size].param = cb_param;
    // Counted only once both halves of the entry are written, so the size never covers an unfilled
    // entry.
    frame->callback_list_size++;
    return VORA_ERR_NO_ERROR;
}

// Registers the callback with the frame being recorded at the time of the call. It runs when that
// particular frame is reset or freed, even if the builder has since moved on to other frames. The
// conditions of _vora_frame_add_callback on state and mutex apply unchanged, and its error is
// passed on and has to be checked.
static inline vora_err_code _vora_frame_builder_add_callback(vora_frame_builder *frame_builder,
                                                             vora_frame_cb_func cb_func, vora_frame_cb_param cb_param)
{
    VORA_DEBUG_ASSERT(NULL != frame_builder, ("Null pointer frame_builder"));
    // Relies on iframe_current being a valid index and on that slot holding a frame; neither is
    // checked here.
    return _vora_frame_add_callback(frame_builder->iframes[frame_builder->iframe_current], cb_func, cb_param);
}

#endif
