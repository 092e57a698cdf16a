// The dependency system: orders GPU work around shared buffers.
//
// A resource stands for something work reads or writes; a consumer stands
// for one piece of work. A consumer connects to each resource it needs, for
// reading or writing; every resource lets through either a run of readers or
// one writer at the head of its queue. A flushed consumer whose connections
// are all triggered (and whose user-held activation references are gone) is
// activated: its activate callback runs, or a waiting thread is woken. When
// its release count reaches 0 its connections are released, which lets the
// next consumers of those resources through.
//
// Users call the static inline vora_ds_* forms below.
#ifndef VORA_BASE_DEPENDENCY_SYSTEM_H
#define VORA_BASE_DEPENDENCY_SYSTEM_H

#include "base/vora_debug.h"
#include "base/vora_profiling.h"
#include "base/vora_types.h"

typedef struct vora_base_context *vora_base_ctx_handle;

typedef enum vora_ds_connection_type {
    VORA_DS_READ = 0,
    VORA_DS_WRITE = 1
} vora_ds_connection_type;

typedef enum vora_ds_error {
    VORA_DS_OK = 0,
    VORA_DS_ERROR = 1
} vora_ds_error;

typedef enum vora_ds_release {
    VORA_DS_RELEASE = 0,
    VORA_DS_KEEP = 1
} vora_ds_release;

typedef enum vora_ds_abort {
    VORA_DS_ABORT_NONE = 0,
    VORA_DS_ABORT_WAITING = 1,
    VORA_DS_ABORT_ALL = 2
} vora_ds_abort;

typedef enum vora_ds_release_mode {
    VORA_DS_RELEASE_ALL = 0,
    VORA_DS_RELEASE_WRITE_GOTO_UNFLUSHED = 1
} vora_ds_release_mode;

typedef enum vora_ds_resource_state {
    VORA_DS_RESOURCE_STATE_UNUSED = 0,  /* no connections */
    VORA_DS_RESOURCE_STATE_READ = 1,    /* only readers queued */
    VORA_DS_RESOURCE_STATE_BLOCKED = 2  /* a writer is queued or working */
} vora_ds_resource_state;

typedef enum vora_ds_consumer_state {
    VORA_DS_CONSUMER_STATE_UNUSED = 0,
    VORA_DS_CONSUMER_STATE_PREPARING = 1,
    VORA_DS_CONSUMER_STATE_WAITING = 2,
    VORA_DS_CONSUMER_STATE_ACTIVATED = 3
} vora_ds_consumer_state;

typedef struct vora_ds_resource *vora_ds_resource_handle;
typedef struct vora_ds_consumer *vora_ds_consumer_handle;

/* Runs when the consumer is activated, under the manager's mutex. */
typedef void (*vora_ds_cb_func_consumer_activate)(vora_base_ctx_handle ctx, void *owner, vora_ds_error error);
/* Runs after the consumer's connections were released, with one level of the
 * manager's mutex dropped; must answer VORA_DS_RELEASE. */
typedef vora_ds_release (*vora_ds_cb_func_consumer_release)(vora_base_ctx_handle ctx, void *owner,
                                                             vora_ds_error error);
/* Asked for a copy-on-write replacement when a write connect meets a reader
 * that has not been flushed; under the mutex. Null fails the connect. */
typedef vora_ds_resource_handle (*vora_ds_cb_func_consumer_replace_resource)(void *resource_owner,
                                                                             void *consumer_owner);
/* Runs when a shut-down resource loses its last connection, just before it
 * is freed; under the mutex. */
typedef void (*vora_ds_cb_func_resource)(vora_base_ctx_handle ctx, void *owner);
/* Reads the resource an owner currently has (null for none), under the mutex:
 * a resource is freed only under it, so the one read stays alive until the
 * connect made with it. */
typedef vora_ds_resource_handle (*vora_ds_cb_func_current_resource)(void *owner);

VORA_C_BEGIN

VORA_EXPORT vora_err_code vora_common_dependency_system_open(vora_base_ctx_handle ctx);
VORA_EXPORT void vora_common_dependency_system_close(vora_base_ctx_handle ctx);

VORA_EXPORT vora_ds_resource_handle vora_common_ds_resource_allocate(vora_base_ctx_handle ctx, void *owner,
                                                                     vora_ds_cb_func_resource cb_on_release);
VORA_EXPORT void vora_common_ds_resource_set_callback_parameter(vora_ds_resource_handle resource, void *owner);
VORA_EXPORT vora_bool vora_common_ds_resource_has_dependencies(vora_ds_resource_handle resource);
VORA_EXPORT void vora_common_ds_resource_release_connections(vora_ds_resource_handle resource,
                                                             vora_ds_release keep_resource,
                                                             vora_ds_abort abort_flag);

VORA_EXPORT vora_ds_consumer_handle vora_common_ds_consumer_allocate(vora_base_ctx_handle ctx, void *owner,
                                                                     vora_ds_cb_func_consumer_activate cb_func_activate,
                                                                     vora_ds_cb_func_consumer_release cb_func_release);
VORA_EXPORT void vora_common_ds_consumer_set_callback_parameter(vora_ds_consumer_handle consumer, void *owner);
VORA_EXPORT void vora_common_ds_consumer_set_callback_activate(vora_ds_consumer_handle consumer,
                                                               vora_ds_cb_func_consumer_activate cb_func);
VORA_EXPORT void vora_common_ds_consumer_set_callback_release(vora_ds_consumer_handle consumer,
                                                              vora_ds_cb_func_consumer_release cb_func);
VORA_EXPORT void vora_common_ds_consumer_set_callback_replace_resource(vora_ds_consumer_handle consumer,
                                                                       vora_ds_cb_func_consumer_replace_resource cb_func);
VORA_EXPORT int vora_common_ds_consumer_active(vora_ds_consumer_handle consumer);

VORA_EXPORT vora_err_code vora_common_ds_connect(vora_ds_consumer_handle consumer, vora_ds_resource_handle resource,
                                                 vora_ds_connection_type rights);
/* Connects to the resource that current(owner) gives under the mutex; null
 * fails with VORA_ERR_FUNCTION_FAILED. For owners whose resource another
 * thread may replace and free (copy on write). */
VORA_EXPORT vora_err_code vora_common_ds_connect_current(vora_ds_consumer_handle consumer,
                                                         vora_ds_cb_func_current_resource current, void *owner,
                                                         vora_ds_connection_type rights);
VORA_EXPORT vora_err_code vora_common_ds_connect_and_activate_without_callback(vora_ds_consumer_handle consumer,
                                                                               vora_ds_resource_handle resource,
                                                                               vora_ds_connection_type rights);
VORA_EXPORT void vora_common_ds_consumer_flush(vora_ds_consumer_handle consumer);
VORA_EXPORT vora_err_code vora_common_ds_consumer_flush_and_wait(vora_ds_consumer_handle consumer);
VORA_EXPORT void vora_common_ds_consumer_activation_ref_count_change(vora_ds_consumer_handle consumer, int change);

VORA_EXPORT void vora_common_ds_consumer_release_ref_count_change(vora_ds_consumer_handle consumer, int change);
VORA_EXPORT void vora_common_ds_consumer_release_set_mode(vora_ds_consumer_handle consumer,
                                                          vora_ds_release_mode mode);
VORA_EXPORT void vora_common_ds_consumer_set_error(vora_ds_consumer_handle consumer);
VORA_EXPORT void vora_common_ds_consumer_free(vora_ds_consumer_handle consumer);

/* Holds the dependency system's mutex (recursive) on the calling thread until the matching unhold,
 * so that the connections the thread makes meanwhile are queued with no other thread's in between. */
VORA_EXPORT void vora_common_ds_consumer_hold(vora_ds_consumer_handle consumer);
VORA_EXPORT void vora_common_ds_consumer_unhold(vora_ds_consumer_handle consumer);
VORA_EXPORT void vora_common_ds_system_debug_print_consumer(vora_ds_consumer_handle consumer);
VORA_EXPORT void vora_common_ds_system_debug_print_resource(vora_ds_resource_handle resource);

VORA_C_END

static inline vora_ds_resource_handle vora_ds_resource_allocate(vora_base_ctx_handle ctx, void *owner,
                                                                vora_ds_cb_func_resource cb_on_release)
{
    return vora_common_ds_resource_allocate(ctx, owner, cb_on_release);
}

static inline void vora_ds_resource_set_owner(vora_ds_resource_handle resource, void *owner)
{
    vora_common_ds_resource_set_callback_parameter(resource, owner);
}

static inline void vora_ds_resource_release_connections(vora_ds_resource_handle resource,
                                                        vora_ds_release keep_resource, vora_ds_abort abort_flag)
{
    vora_common_ds_resource_release_connections(resource, keep_resource, abort_flag);
}

static inline vora_ds_consumer_handle vora_ds_consumer_allocate(vora_base_ctx_handle ctx, void *owner,
                                                                vora_ds_cb_func_consumer_activate cb_func_activate,
                                                                vora_ds_cb_func_consumer_release cb_func_release)
{
    return vora_common_ds_consumer_allocate(ctx, owner, cb_func_activate, cb_func_release);
}

static inline int vora_ds_consumer_active(vora_ds_consumer_handle consumer)
{
    return vora_common_ds_consumer_active(consumer);
}

static inline vora_err_code vora_ds_connect(vora_ds_consumer_handle consumer, vora_ds_resource_handle resource,
                                            vora_ds_connection_type rights)
{
    return vora_common_ds_connect(consumer, resource, rights);
}

static inline vora_err_code vora_ds_connect_current(vora_ds_consumer_handle consumer,
                                                    vora_ds_cb_func_current_resource current, void *owner,
                                                    vora_ds_connection_type rights)
{
    return vora_common_ds_connect_current(consumer, current, owner, rights);
}

static inline vora_err_code vora_ds_connect_and_activate_without_callback(vora_ds_consumer_handle consumer,
                                                                          vora_ds_resource_handle resource,
                                                                          vora_ds_connection_type rights)
{
    return vora_common_ds_connect_and_activate_without_callback(consumer, resource, rights);
}

static inline void vora_ds_consumer_flush(vora_ds_consumer_handle consumer)
{
    vora_common_ds_consumer_flush(consumer);
}

/* Flushes the consumer and blocks until it is activated; the wait is
 * recorded as a timeline block/resume pair with the given reason. */
static inline vora_err_code vora_ds_consumer_flush_and_wait(vora_ds_consumer_handle consumer, u32 tlp_reason)
{
    vora_err_code err;
    _vora_base_profiling_add_event(tlp_reason | VORA_PROFILING_EVENT_SUSPEND, 0, 0, 0, 0, 0);
    err = vora_common_ds_consumer_flush_and_wait(consumer);
    _vora_base_profiling_add_event(tlp_reason | VORA_PROFILING_EVENT_RESUME, 0, 0, 0, 0, 0);
    return err;
}

static inline void vora_ds_consumer_activation_ref_count_change(vora_ds_consumer_handle consumer, int change)
{
    vora_common_ds_consumer_activation_ref_count_change(consumer, change);
}

static inline void vora_ds_consumer_set_callback_release(vora_ds_consumer_handle consumer,
                                                         vora_ds_cb_func_consumer_release cb_func)
{
    vora_common_ds_consumer_set_callback_release(consumer, cb_func);
}

static inline void vora_ds_consumer_set_callback_replace_resource(vora_ds_consumer_handle consumer,
                                                                  vora_ds_cb_func_consumer_replace_resource cb_func)
{
    vora_common_ds_consumer_set_callback_replace_resource(consumer, cb_func);
}

/* The change 0x7FFFFFFF sets the release count to 0 whatever it was. */
static inline void vora_ds_consumer_release_all_connections(vora_ds_consumer_handle consumer)
{
    vora_common_ds_consumer_release_ref_count_change(consumer, 0x7FFFFFFF);
}

static inline void vora_ds_consumer_release_ref_count_set_initial(vora_ds_consumer_handle consumer, u32 n)
{
    VORA_DEBUG_ASSERT(0 != n, ("Wrong usage."));
    vora_common_ds_consumer_release_ref_count_change(consumer, (int)n);
}

static inline void vora_ds_consumer_release_ref_count_dec(vora_ds_consumer_handle consumer)
{
    vora_common_ds_consumer_release_ref_count_change(consumer, -1);
}

static inline void vora_ds_consumer_release_set_mode(vora_ds_consumer_handle consumer, vora_ds_release_mode mode)
{
    vora_common_ds_consumer_release_set_mode(consumer, mode);
}

static inline void vora_ds_consumer_set_error(vora_ds_consumer_handle consumer)
{
    vora_common_ds_consumer_set_error(consumer);
}

static inline void vora_ds_consumer_hold(vora_ds_consumer_handle consumer)
{
    vora_common_ds_consumer_hold(consumer);
}

static inline void vora_ds_consumer_unhold(vora_ds_consumer_handle consumer)
{
    vora_common_ds_consumer_unhold(consumer);
}

static inline void vora_ds_consumer_free(vora_ds_consumer_handle consumer)
{
    vora_common_ds_consumer_free(consumer);
}

#endif
