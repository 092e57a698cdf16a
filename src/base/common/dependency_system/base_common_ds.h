// Records of the dependency system. Users go through the handles of
// base/vora_dependency_system.h; the records are visible here for the
// system itself, the base context and white-box tests.
#ifndef VORA_BASE_COMMON_DS_H
#define VORA_BASE_COMMON_DS_H

#include "base/common/base_common_context.h"
#include "base/vora_dependency_system.h"
#include "base/vora_embedded_list.h"
#include "base/vora_runtime.h"

#define VORA_DS_MANAGER_MAGIC 0x3456789Au
#define VORA_DS_RESOURCE_MAGIC 0x12345678u
#define VORA_DS_CONSUMER_MAGIC 0x23456789u
#define VORA_DS_CONNECTION_MAGIC 0x01234567u

/* Connections per block of the connection pool. */
#define VORA_DS_CONNECTIONS_PER_BLOCK 256u

typedef struct vora_ds_manager_connection_block {
    vora_embedded_list_link blocks; /* on the manager's block list */
    void *block_ptr;                /* storage for VORA_DS_CONNECTIONS_PER_BLOCK connections */
} vora_ds_manager_connection_block;

struct vora_ds_manager {
    vora_base_ctx_handle ctx; /* passed to every callback */
    vora_mutex_handle global_list_manipulation_mutex;
    /* The holder is known by the mutex's own owner record. */
    u32 global_list_lock_counter;                   /* levels taken by the holder */
    vora_embedded_list_link blocks_alloced;         /* vora_ds_manager_connection_block */
    vora_embedded_list_link free_connections_list;  /* stack through next only; null when empty */
    /* Consumers whose record is still used after a callback that may free
     * them; freeing one marks its guard instead of leaving a dangling use. */
    struct vora_ds_free_guard *free_guards;
    u32 magic_number;
};

typedef struct vora_ds_resource {
    void *owner;
    /* Low 16 bits: connections; 0x10000 added while the resource is scheduled. */
    s32 ref_count_connections_out;
    vora_embedded_list_link connections_out; /* arrival order, head = oldest */
    vora_ds_resource_state state;
    vora_ds_abort release_abort_type;        /* highest abort asked for so far */
    vora_ds_cb_func_resource cb_on_release;
    struct vora_ds_manager *manager;
    vora_bool shutdown;                      /* freed when its last connection goes */
    u32 magic_number;
} vora_ds_resource;

typedef struct vora_ds_wait_element {
    vora_base_wait_handle wait_handle;
    struct vora_ds_wait_element *next;
} vora_ds_wait_element;

typedef struct vora_ds_consumer {
    void *owner; /* the consumer itself for a temporary consumer */
    /* Untriggered connections + user-held activation references + 1 until flushed. */
    s32 ref_count_untrigged_connections;
    vora_embedded_list_link connections_linked_list_header; /* connect order */
    vora_ds_cb_func_consumer_activate cb_func_activate;
    vora_ds_cb_func_consumer_release cb_func_release;
    vora_ds_cb_func_consumer_replace_resource cb_func_replace_resource;
    s32 release_ref_count;
    vora_ds_consumer_state state;
    vora_ds_error error_value;
    vora_ds_release_mode release_mode;
    vora_bool delete_self;
    struct vora_ds_manager *manager;
    vora_ds_wait_element *blocked_waiter_list;
    u32 magic_number;
} vora_ds_consumer;

typedef struct vora_ds_connection {
    vora_ds_resource *connection_resource;
    vora_ds_consumer *connection_consumer;
    vora_embedded_list_link element_on_resource_list; /* also the free stack's link */
    vora_embedded_list_link element_on_consumer_list;
    vora_ds_connection_type rights;
    vora_bool is_trigged;
    u32 magic_number;
} vora_ds_connection;

/* The manager made by the last open. */
extern vora_ds_manager *vora_global_ds_manager;

/* Test hooks, not part of the driver's interface. */
namespace vora_ds_test {
/* Allocations the dependency system has made since the process started. */
u32 allocation_count();
/* Makes the n-th allocation from now fail (1 = the next); 0 turns it off. */
void fail_allocation(u32 n);
/* How often connect-and-activate-without-callback gave up waiting for a busy
 * resource and connected anyway. */
u32 forced_connection_count();
} // namespace vora_ds_test

#endif
