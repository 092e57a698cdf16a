// The dependency system: the manager and its recursive mutex, the connection
// pool, connecting, scheduling of resources, activation of consumers, the
// release side (release counts and modes, freeing, shutting down and aborting
// resources) and the debug print of dependency trees.
#include "base/common/dependency_system/base_common_ds.h"

#include <stddef.h>
#include <string.h>

#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"

vora_ds_manager *vora_global_ds_manager = NULL;

/* Marks a consumer whose record is used again after a callback that might
 * free it. Lives on the stack of the code that runs the callback. */
struct vora_ds_free_guard {
    vora_ds_consumer *consumer;
    vora_bool alive;
    struct vora_ds_free_guard *next;
};

namespace {

const char kDsError[] = "Error in vora dependency system";

/* ------------------------------------------------------------ test hooks */

u32 g_allocation_count = 0;
u32 g_fail_countdown = 0;
u32 g_forced_connections = 0;

/* Every allocation of the system is counted here, and fails when a test
 * asked for it. */
bool allocation_allowed()
{
    __atomic_add_fetch(&g_allocation_count, 1u, __ATOMIC_RELAXED);
    return !(0 != __atomic_load_n(&g_fail_countdown, __ATOMIC_RELAXED) &&
             0 == __atomic_sub_fetch(&g_fail_countdown, 1u, __ATOMIC_RELAXED));
}

void *ds_malloc(u32 size)
{
    return allocation_allowed() ? _vora_sys_malloc(size) : NULL;
}

void *ds_calloc(u32 count, u32 size)
{
    return allocation_allowed() ? _vora_sys_calloc(count, size) : NULL;
}

/* ------------------------------------------- words read without the mutex */

/* The owner, the consumer state and the resource's connection count are
 * read (and the owners written) without the mutex by the "not locked"
 * operations; every access to them is atomic so those reads are well defined. */
template <typename T> T load_word(const T *p)
{
    T v;
    __atomic_load(p, &v, __ATOMIC_RELAXED);
    return v;
}

template <typename T> void store_word(T *p, T v)
{
    __atomic_store(p, &v, __ATOMIC_RELAXED);
}

void set_state(vora_ds_consumer *consumer, vora_ds_consumer_state state)
{
    store_word(&consumer->state, state);
}

void add_connection_count(vora_ds_resource *resource, s32 delta)
{
    store_word(&resource->ref_count_connections_out, resource->ref_count_connections_out + delta);
}

u32 low_count(const vora_ds_resource *resource)
{
    return (u32)resource->ref_count_connections_out & 0xFFFFu;
}

vora_bool is_temporary(vora_ds_consumer *consumer)
{
    return (load_word(&consumer->owner) == (void *)consumer) ? VORA_TRUE : VORA_FALSE;
}

/* Pointers are shown by their low 32 bits, as the print format has it. */
unsigned int ptr32(const void *p)
{
    return (unsigned int)(uintptr_t)p;
}

/* ------------------------------------------------------ handles and links */

void check_manager(const vora_ds_manager *manager)
{
    VORA_DEBUG_ASSERT(NULL != manager && VORA_DS_MANAGER_MAGIC == manager->magic_number, ("Illegal manager"));
}

void check_resource(const vora_ds_resource *resource)
{
    VORA_DEBUG_ASSERT(NULL != resource && VORA_DS_RESOURCE_MAGIC == resource->magic_number, ("Illegal resource"));
}

void check_consumer(const vora_ds_consumer *consumer)
{
    VORA_DEBUG_ASSERT(NULL != consumer && VORA_DS_CONSUMER_MAGIC == consumer->magic_number, ("Illegal consumer"));
}

void check_connection(const vora_ds_connection *connection)
{
    VORA_DEBUG_ASSERT(NULL != connection && VORA_DS_CONNECTION_MAGIC == connection->magic_number,
                      ("Illegal connection"));
}

vora_ds_connection *from_resource_link(vora_embedded_list_link *link)
{
    return reinterpret_cast<vora_ds_connection *>(reinterpret_cast<char *>(link) -
                                                  offsetof(vora_ds_connection, element_on_resource_list));
}

vora_ds_connection *from_consumer_link(vora_embedded_list_link *link)
{
    return reinterpret_cast<vora_ds_connection *>(reinterpret_cast<char *>(link) -
                                                  offsetof(vora_ds_connection, element_on_consumer_list));
}

void init_head(vora_embedded_list_link *head)
{
    head->next = head;
    head->prev = head;
}

/* ------------------------------------------------------ the manager's mutex */

/* The manager's mutex is taken again by its holder from inside callbacks:
 * levels are counted, and the holder is known by the mutex's owner record
 * (a comparison with the caller's thread id, no atomic read-modify-write).
 * Every entry point takes and gives it: inlined, they cost little more than
 * the mutex itself. */
inline __attribute__((always_inline)) void ds_lock(vora_ds_manager *manager)
{
    _vora_osu_lock_t *mutex = manager->global_list_manipulation_mutex;
    const uintptr_t self = _vora_osu_lock_self();
    if (!_vora_osu_lock_held_by(mutex, self)) {
        _vora_osu_mutex_take_as(mutex, self);
        VORA_DEBUG_ASSERT(0 == manager->global_list_lock_counter, ("Locking scheme broken!"));
    }
    manager->global_list_lock_counter++;
}

inline __attribute__((always_inline)) void ds_unlock(vora_ds_manager *manager)
{
    _vora_osu_lock_t *mutex = manager->global_list_manipulation_mutex;
    const uintptr_t self = _vora_osu_lock_self();
    VORA_DEBUG_ASSERT(_vora_osu_lock_held_by(mutex, self), ("Call release only from the same thread which locked!"));
    VORA_DEBUG_ASSERT(0 != manager->global_list_lock_counter, ("Locking scheme broken!"));
    manager->global_list_lock_counter--;
    if (0 == manager->global_list_lock_counter) _vora_osu_mutex_give_as(mutex, self);
}

/* Replaces one of a consumer's callbacks under the manager's mutex. */
template <typename F> void set_callback_locked(vora_ds_consumer *consumer, F vora_ds_consumer::*field, F cb_func)
{
    check_consumer(consumer);
    ds_lock(consumer->manager);
    consumer->*field = cb_func;
    ds_unlock(consumer->manager);
}

/* ------------------------------------------------------- connection pool */

void pool_push(vora_ds_manager *manager, vora_ds_connection *connection)
{
    connection->element_on_resource_list.next = manager->free_connections_list.next;
    manager->free_connections_list.next = &connection->element_on_resource_list;
}

vora_err_code pool_add_block(vora_ds_manager *manager)
{
    vora_ds_manager_connection_block *block =
        static_cast<vora_ds_manager_connection_block *>(ds_malloc(sizeof(vora_ds_manager_connection_block)));
    if (NULL == block) return VORA_ERR_OUT_OF_MEMORY;
    void *storage = ds_calloc(VORA_DS_CONNECTIONS_PER_BLOCK, sizeof(vora_ds_connection));
    if (NULL == storage) {
        _vora_sys_free(block);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    block->blocks.next = NULL;
    block->blocks.prev = NULL;
    block->block_ptr = storage;
    _vora_embedded_list_insert_tail(&manager->blocks_alloced, &block->blocks);

    /* Pushed last to first, so the block's first connection is handed out first. */
    vora_ds_connection *connections = static_cast<vora_ds_connection *>(storage);
    for (u32 i = VORA_DS_CONNECTIONS_PER_BLOCK; i > 0; --i) {
        pool_push(manager, &connections[i - 1]);
    }
    return VORA_ERR_NO_ERROR;
}

/* A clean connection, or null when a new block cannot be had. */
vora_ds_connection *pool_take(vora_ds_manager *manager)
{
    if (NULL == manager->free_connections_list.next) {
        if (VORA_ERR_NO_ERROR != pool_add_block(manager)) return NULL;
    }
    VORA_DEBUG_ASSERT(NULL != manager->free_connections_list.next, ("free_ds_connections list has NULL ptr"));
    vora_embedded_list_link *link = manager->free_connections_list.next;
    manager->free_connections_list.next = link->next;
    link->next = NULL;
    return from_resource_link(link);
}

void pool_return(vora_ds_manager *manager, vora_ds_connection *connection)
{
    memset(connection, 0, sizeof(*connection));
    pool_push(manager, connection);
}

/* ------------------------------------------------------------- consumers */

void guard_push(vora_ds_manager *manager, vora_ds_free_guard *guard, vora_ds_consumer *consumer)
{
    guard->consumer = consumer;
    guard->alive = VORA_TRUE;
    guard->next = manager->free_guards;
    manager->free_guards = guard;
}

void guard_pop(vora_ds_manager *manager, vora_ds_free_guard *guard)
{
    vora_ds_free_guard **p = &manager->free_guards;
    while (*p != guard) {
        VORA_DEBUG_ASSERT(NULL != *p, (kDsError));
        p = &(*p)->next;
    }
    *p = guard->next;
}

void consumer_destroy(vora_ds_consumer *consumer)
{
    vora_ds_manager *manager = consumer->manager;
    for (vora_ds_free_guard *g = manager->free_guards; NULL != g; g = g->next) {
        if (g->consumer == consumer) g->alive = VORA_FALSE;
    }
    store_word(&consumer->owner, (void *)NULL);
    _vora_sys_memset(consumer, 0, sizeof(*consumer));
    _vora_sys_free(consumer);
}

void schedule_resource(vora_ds_resource *resource);

/* Starts a consumer's work: runs its activate callback, wakes its waiters. */
void activate_consumer(vora_ds_consumer *consumer)
{
    VORA_DEBUG_ASSERT(0 == consumer->ref_count_untrigged_connections || VORA_DS_ERROR == consumer->error_value,
                      (kDsError));
    VORA_DEBUG_ASSERT(VORA_DS_CONSUMER_STATE_WAITING == consumer->state, (kDsError));
    set_state(consumer, VORA_DS_CONSUMER_STATE_ACTIVATED);
    vora_ds_wait_element *waiters = consumer->blocked_waiter_list;
    consumer->blocked_waiter_list = NULL;
    vora_ds_cb_func_consumer_activate cb = consumer->cb_func_activate;
    if (NULL != cb) {
        /* The callback may release or free the consumer: it is not touched afterwards. */
        cb(consumer->manager->ctx, load_word(&consumer->owner), consumer->error_value);
    } else {
        VORA_DEBUG_ASSERT(NULL != waiters, (kDsError));
    }
    while (NULL != waiters) {
        vora_ds_wait_element *next = waiters->next;
        _vora_base_arch_sys_wait_handle_trigger(waiters->wait_handle);
        _vora_sys_free(waiters);
        waiters = next;
    }
}

void trigger_connection(vora_ds_connection *connection)
{
    VORA_DEBUG_ASSERT(VORA_FALSE == connection->is_trigged, (kDsError));
    connection->is_trigged = VORA_TRUE;
    vora_ds_consumer *consumer = connection->connection_consumer;
    consumer->ref_count_untrigged_connections--;
    if (0 == consumer->ref_count_untrigged_connections && VORA_DS_CONSUMER_STATE_WAITING == consumer->state) {
        activate_consumer(consumer);
    }
}

/* Takes a connection that is given back off its resource's queue. The
 * resource keeps a scheduling mark until reschedule_after_detach. */
void detach_from_resource(vora_ds_connection *connection)
{
    vora_ds_resource *resource = connection->connection_resource;
    check_resource(resource);
    _vora_embedded_list_remove(&connection->element_on_resource_list);
    add_connection_count(resource, 0x10000 - 1);
}

/* Drops the mark of detach_from_resource and schedules the resource. */
void reschedule_after_detach(vora_ds_connection *connection)
{
    vora_ds_resource *resource = connection->connection_resource;
    add_connection_count(resource, -0x10000);
    schedule_resource(resource);
}

/* Gives the consumer's connections back (all, or only its writes) and runs
 * its release callback with one level of the mutex dropped. */
void release_consumer_connections(vora_ds_consumer *consumer, vora_bool call_back)
{
    vora_ds_manager *manager = consumer->manager;
    const vora_bool delete_self = consumer->delete_self;
    /* A consumer marked for deletion drops everything, whatever its mode,
     * so that it can be freed. */
    const vora_ds_release_mode mode = delete_self ? VORA_DS_RELEASE_ALL : consumer->release_mode;
    void *owner = load_word(&consumer->owner);
    vora_ds_cb_func_consumer_release cb = consumer->cb_func_release;
    const vora_ds_error error = consumer->error_value;

    consumer->ref_count_untrigged_connections = 1;
    consumer->release_ref_count = 0;
    consumer->error_value = VORA_DS_OK;
    consumer->release_mode = VORA_DS_RELEASE_ALL;

    /* Connections leave the consumer's list before any resource is scheduled,
     * so callbacks that connect the consumer again do not disturb the walk.
     * They stay on the local list until they go back to the pool. */
    vora_embedded_list_link pending;
    init_head(&pending);
    vora_embedded_list_link *head = &consumer->connections_linked_list_header;
    bool newest_first = false;

    if (VORA_DS_RELEASE_ALL == mode) {
        set_state(consumer, VORA_DS_CONSUMER_STATE_UNUSED);
        /* The whole list at once; it is walked backwards, newest first. */
        if (!_vora_embedded_list_is_empty(head)) {
            pending.next = head->next;
            pending.prev = head->prev;
            pending.next->prev = &pending;
            pending.prev->next = &pending;
            init_head(head);
        }
        newest_first = true;
    } else {
        set_state(consumer, VORA_DS_CONSUMER_STATE_PREPARING);
        s32 untriggered_reads = 0;
        vora_embedded_list_link *link = head->next; /* oldest first */
        while (link != head) {
            vora_embedded_list_link *next = link->next;
            vora_ds_connection *connection = from_consumer_link(link);
            check_connection(connection);
            if (VORA_DS_WRITE == connection->rights) {
                _vora_embedded_list_remove(link);
                _vora_embedded_list_insert_tail(&pending, link);
            } else {
                VORA_DEBUG_ASSERT(VORA_DS_READ == connection->rights, (kDsError));
                if (!connection->is_trigged) untriggered_reads++;
            }
            link = next;
        }
        /* Reads still queued (after a forced activation) keep counting. */
        consumer->ref_count_untrigged_connections += untriggered_reads;
    }

    /* Every connection given back leaves its resource's queue before any
     * resource is scheduled. The callbacks that scheduling runs may reset,
     * reuse or free the consumer: none of them may meet one of its old
     * connections in a queue, where a trigger would count against the
     * consumer's new activation count, or against a freed record. The marks
     * keep each resource until its own scheduling, in the same order. The
     * guard learns whether a callback, here or the release callback below,
     * freed the consumer. */
    vora_ds_free_guard guard;
    guard_push(manager, &guard, consumer);
    for (int pass = 0; pass < 2; ++pass) {
        void (*const step)(vora_ds_connection *) = (0 == pass) ? detach_from_resource : reschedule_after_detach;
        if (newest_first) {
            for (vora_embedded_list_link *link = pending.prev; link != &pending; link = link->prev) {
                step(from_consumer_link(link));
            }
        } else {
            for (vora_embedded_list_link *link = pending.next; link != &pending; link = link->next) {
                step(from_consumer_link(link));
            }
        }
    }

    vora_ds_release result = VORA_DS_RELEASE;
    if (call_back && NULL != cb) {
        /* The callback runs without the mutex. */
        ds_unlock(manager);
        result = cb(manager->ctx, owner, error);
        ds_lock(manager);
    }
    guard_pop(manager, &guard);

    /* pool_return clears each connection, its links too. */
    for (vora_embedded_list_link *link = pending.next; link != &pending;) {
        vora_embedded_list_link *next = link->next;
        pool_return(manager, from_consumer_link(link));
        link = next;
    }

    VORA_DEBUG_ASSERT(VORA_DS_RELEASE == result,
                      ("We do not support CMU behaviour anymore. Dependencies will be released before the callback"));

    if (delete_self && guard.alive) {
        VORA_DEBUG_ASSERT(_vora_embedded_list_is_empty(head), ("Consumer still has connections while being deleted.\n"));
        consumer_destroy(consumer);
    }
}

/* Acts on a release-count change or a free, by the consumer's state. */
void release_check(vora_ds_consumer *consumer)
{
    vora_ds_manager *manager = consumer->manager;
    switch (consumer->state) {
    case VORA_DS_CONSUMER_STATE_UNUSED:
        VORA_DEBUG_ASSERT(_vora_embedded_list_is_empty(&consumer->connections_linked_list_header), (kDsError));
        consumer->error_value = VORA_DS_OK;
        if (consumer->delete_self) consumer_destroy(consumer);
        break;
    case VORA_DS_CONSUMER_STATE_PREPARING:
        if (0 == consumer->release_ref_count) release_consumer_connections(consumer, VORA_FALSE);
        break;
    case VORA_DS_CONSUMER_STATE_WAITING: {
        consumer->error_value = VORA_DS_ERROR;
        if (!consumer->delete_self) {
            activate_consumer(consumer);
            break;
        }
        /* A waiting consumer being freed: after the forced activation nobody
         * may touch it any more, so unless its callback took the release over
         * it gives its connections back and is freed here. */
        vora_ds_free_guard guard;
        guard_push(manager, &guard, consumer);
        activate_consumer(consumer);
        guard_pop(manager, &guard);
        if (guard.alive && VORA_DS_CONSUMER_STATE_ACTIVATED == consumer->state && 0 == consumer->release_ref_count) {
            release_consumer_connections(consumer, VORA_TRUE);
        }
        break;
    }
    case VORA_DS_CONSUMER_STATE_ACTIVATED:
        if (0 == consumer->release_ref_count) release_consumer_connections(consumer, VORA_TRUE);
        break;
    default:
        VORA_DEBUG_ASSERT(0, ("Illegal state\n"));
        break;
    }
}

/* ------------------------------------------------------------- resources */

void resource_destroy(vora_ds_resource *resource)
{
    _vora_sys_memset(resource, 0, sizeof(*resource));
    _vora_sys_free(resource);
}

/* Lets through what the resource's queue allows: the head always, readers
 * behind working readers, a writer only alone. Frees a shut-down resource
 * that has no connections left. */
void schedule_resource(vora_ds_resource *resource)
{
    vora_embedded_list_link *head = &resource->connections_out;
    VORA_DEBUG_ASSERT((0 == low_count(resource)) == (VORA_TRUE == _vora_embedded_list_is_empty(head)), (kDsError));

    if (0 != low_count(resource)) {
        /* Nested scheduling from the callbacks below never sees it free. */
        add_connection_count(resource, 0x10000);
        resource->state = VORA_DS_RESOURCE_STATE_READ;
        vora_ds_connection *first = from_resource_link(head->next);
        check_connection(first);
        if (!first->is_trigged) trigger_connection(first);
        vora_embedded_list_link *link = head->next;
        while (link != head) {
            vora_ds_connection *connection = from_resource_link(link);
            if (VORA_DS_WRITE == connection->rights) {
                resource->state = VORA_DS_RESOURCE_STATE_BLOCKED;
                break;
            }
            if (!connection->is_trigged) {
                trigger_connection(connection);
                link = head->next; /* callbacks may have changed the queue */
                continue;
            }
            link = link->next;
        }
        add_connection_count(resource, -0x10000);
    }

    if (0 != low_count(resource)) return;
    VORA_DEBUG_ASSERT(_vora_embedded_list_is_empty(head), (kDsError));
    /* Without connections it is unused, also while a scheduling mark keeps it
     * from being freed; the holder of the mark schedules it again. */
    if (0 != resource->ref_count_connections_out) {
        resource->state = VORA_DS_RESOURCE_STATE_UNUSED;
        return;
    }
    if (resource->shutdown) {
        void *owner = load_word(&resource->owner);
        vora_ds_cb_func_resource cb = resource->cb_on_release;
        store_word(&resource->owner, (void *)NULL);
        resource->cb_on_release = NULL;
        if (NULL != cb) cb(resource->manager->ctx, owner);
        resource_destroy(resource);
    } else {
        resource->state = VORA_DS_RESOURCE_STATE_UNUSED;
    }
}

/* The oldest connection an abort of the given kind takes, or null. */
vora_ds_connection *abort_candidate(vora_ds_resource *resource, vora_ds_abort type)
{
    vora_embedded_list_link *head = &resource->connections_out;
    for (vora_embedded_list_link *link = head->next; link != head; link = link->next) {
        vora_ds_connection *connection = from_resource_link(link);
        check_connection(connection);
        if (VORA_DS_ABORT_ALL == type) return connection;
        if (VORA_DS_CONSUMER_STATE_ACTIVATED != connection->connection_consumer->state) return connection;
    }
    return NULL;
}

void abort_connections(vora_ds_resource *resource)
{
    vora_ds_manager *manager = resource->manager;
    vora_ds_abort worked = VORA_DS_ABORT_NONE;
    while (worked != resource->release_abort_type) {
        worked = resource->release_abort_type;
        for (;;) {
            vora_ds_connection *connection = abort_candidate(resource, worked);
            if (NULL == connection) break;
            vora_ds_consumer *consumer = connection->connection_consumer;
            check_consumer(consumer);
            _vora_embedded_list_remove(&connection->element_on_resource_list);
            _vora_embedded_list_remove(&connection->element_on_consumer_list);
            if (!connection->is_trigged) consumer->ref_count_untrigged_connections--;
            add_connection_count(resource, -1);
            pool_return(manager, connection);
            consumer->error_value = VORA_DS_ERROR;
            switch (consumer->state) {
            case VORA_DS_CONSUMER_STATE_WAITING:
                activate_consumer(consumer);
                break;
            case VORA_DS_CONSUMER_STATE_ACTIVATED:
                release_consumer_connections(consumer, VORA_TRUE);
                break;
            default:
                /* Only flushed consumers may be aborted. */
                VORA_DEBUG_ASSERT(0, (kDsError));
                break;
            }
        }
    }
}

/* Whether the consumer already reads and whether it already writes the
 * resource. Every connection between the two is on both the consumer's list
 * and the resource's queue, so the two are walked side by side and the walk
 * ends with the shorter one: a frame's consumer that reads thousands of
 * surfaces checks a surface's short queue, not its own long list. With
 * any_connection the first connection found ends the walk. */
void find_own_connections(vora_ds_consumer *consumer, vora_ds_resource *resource, vora_bool any_connection,
                          vora_bool *reads, vora_bool *writes)
{
    vora_embedded_list_link *own = &consumer->connections_linked_list_header;
    vora_embedded_list_link *queue = &resource->connections_out;
    vora_embedded_list_link *a = own->prev; /* newest first on both */
    vora_embedded_list_link *b = queue->prev;
    *reads = VORA_FALSE;
    *writes = VORA_FALSE;
    while (a != own && b != queue) {
        const vora_ds_connection *mine = from_consumer_link(a);
        if (mine->connection_resource == resource) *(VORA_DS_WRITE == mine->rights ? writes : reads) = VORA_TRUE;
        const vora_ds_connection *queued = from_resource_link(b);
        if (queued->connection_consumer == consumer) *(VORA_DS_WRITE == queued->rights ? writes : reads) = VORA_TRUE;
        b = b->prev;
        if (*writes || (any_connection && *reads)) return;
        a = a->prev;
    }
}

/* Whether the consumer's own write to the resource covers a new write; *upgrade tells whether its
 * own read makes the new write an upgrade. */
vora_bool own_write_covers(vora_ds_consumer *consumer, vora_ds_resource *resource, vora_bool *upgrade)
{
    vora_bool own_read = VORA_FALSE;
    vora_bool own_write = VORA_FALSE;
    find_own_connections(consumer, resource, VORA_FALSE, &own_read, &own_write);
    *upgrade = own_read;
    return own_write;
}

/* ------------------------------------------------------------ debug print */

const char indention_string[] = "                                ~";

const char *consumer_state_name(vora_ds_consumer_state state)
{
    switch (state) {
    case VORA_DS_CONSUMER_STATE_UNUSED: return "Unused";
    case VORA_DS_CONSUMER_STATE_PREPARING: return "Preparing";
    case VORA_DS_CONSUMER_STATE_WAITING: return "Waiting";
    case VORA_DS_CONSUMER_STATE_ACTIVATED: return "Activated";
    default: return "Illegal state";
    }
}

void print_consumer(vora_ds_consumer *consumer, int level)
{
    check_consumer(consumer);
    if (is_temporary(consumer)) {
        _vora_sys_printf("%.*sTemp.Consumer 0x%X %s\n", 2 * level, indention_string, ptr32(consumer),
                         consumer_state_name(consumer->state));
    } else {
        _vora_sys_printf("%.*sConsumer 0x%X %s Owner 0x%X\n", 2 * level, indention_string, ptr32(consumer),
                         consumer_state_name(consumer->state), ptr32(load_word(&consumer->owner)));
    }
    vora_embedded_list_link *head = &consumer->connections_linked_list_header;
    for (vora_embedded_list_link *link = head->next; link != head; link = link->next) {
        vora_ds_connection *connection = from_consumer_link(link);
        check_connection(connection);
        vora_ds_resource *resource = connection->connection_resource;
        check_resource(resource);
        _vora_sys_printf("%.*sResource 0x%X %s %s Owner 0x%X\n", 2 * (level + 1), indention_string,
                         ptr32(resource), connection->is_trigged ? "Trigged" : "Blocked",
                         VORA_DS_WRITE == connection->rights ? "Write" : "Read", ptr32(load_word(&resource->owner)));
        if (connection->is_trigged || level + 1 > 5) continue;
        vora_embedded_list_link *rhead = &resource->connections_out;
        for (vora_embedded_list_link *r = rhead->next; r != rhead; r = r->next) {
            vora_ds_connection *queued = from_resource_link(r);
            check_connection(queued);
            if (queued->connection_consumer == consumer) {
                _vora_sys_printf("%.*sConsumer Parent\n", 2 * (level + 2), indention_string);
            } else {
                print_consumer(queued->connection_consumer, level + 2);
            }
        }
    }
}

void print_resource(vora_ds_resource *resource, int level)
{
    _vora_sys_printf("%.*sResource 0x%X Owner 0x%X\n", 2 * level, indention_string, ptr32(resource),
                     ptr32(load_word(&resource->owner)));
    vora_embedded_list_link *head = &resource->connections_out;
    for (vora_embedded_list_link *link = head->next; link != head; link = link->next) {
        vora_ds_connection *connection = from_resource_link(link);
        check_connection(connection);
        print_consumer(connection->connection_consumer, level + 1);
    }
}

} // namespace

/* ================================================================ manager */

vora_err_code vora_common_dependency_system_open(vora_base_ctx_handle ctx)
{
    vora_ds_manager *manager = static_cast<vora_ds_manager *>(ds_malloc(sizeof(vora_ds_manager)));
    if (NULL == manager) return VORA_ERR_OUT_OF_MEMORY;
    _vora_sys_memset(manager, 0, sizeof(*manager));
    manager->ctx = ctx;
    manager->global_list_manipulation_mutex = _vora_sys_mutex_create();
    if (NULL == manager->global_list_manipulation_mutex) {
        _vora_sys_free(manager);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    init_head(&manager->blocks_alloced);
    manager->free_connections_list.next = NULL;
    manager->free_connections_list.prev = NULL;
    if (VORA_ERR_NO_ERROR != pool_add_block(manager)) {
        _vora_sys_mutex_destroy(manager->global_list_manipulation_mutex);
        _vora_sys_free(manager);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    manager->global_list_lock_counter = 0;
    manager->free_guards = NULL;
    manager->magic_number = VORA_DS_MANAGER_MAGIC;
    _vora_base_common_context_set_dependency_system_context(ctx, manager);
    vora_global_ds_manager = manager;
    return VORA_ERR_NO_ERROR;
}

void vora_common_dependency_system_close(vora_base_ctx_handle ctx)
{
    vora_ds_manager *manager = _vora_base_common_context_get_dependency_system_context(ctx);
    check_manager(manager);
    /* A holder on another thread finishes first; this thread must hold nothing. */
    ds_lock(manager);
    VORA_DEBUG_ASSERT(1 == manager->global_list_lock_counter, ("This thread still holds the lock!"));
    ds_unlock(manager);

    _vora_base_common_context_set_dependency_system_context(ctx, NULL);
    while (!_vora_embedded_list_is_empty(&manager->blocks_alloced)) {
        vora_embedded_list_link *link = manager->blocks_alloced.next;
        _vora_embedded_list_remove(link);
        vora_ds_manager_connection_block *block = reinterpret_cast<vora_ds_manager_connection_block *>(
            reinterpret_cast<char *>(link) - offsetof(vora_ds_manager_connection_block, blocks));
        _vora_sys_free(block->block_ptr);
        _vora_sys_free(block);
    }
    _vora_sys_mutex_destroy(manager->global_list_manipulation_mutex);
    if (vora_global_ds_manager == manager) vora_global_ds_manager = NULL;
    _vora_sys_memset(manager, 0, sizeof(*manager));
    _vora_sys_free(manager);
}

/* ============================================================== resources */

vora_ds_resource_handle vora_common_ds_resource_allocate(vora_base_ctx_handle ctx, void *owner,
                                                         vora_ds_cb_func_resource cb_on_release)
{
    (void)ctx;
    vora_ds_manager *manager = vora_global_ds_manager;
    check_manager(manager);
    vora_ds_resource *resource = static_cast<vora_ds_resource *>(ds_malloc(sizeof(vora_ds_resource)));
    if (NULL == resource) return NULL;
    _vora_sys_memset(resource, 0, sizeof(*resource));
    resource->owner = owner;
    resource->ref_count_connections_out = 0;
    init_head(&resource->connections_out);
    resource->state = VORA_DS_RESOURCE_STATE_UNUSED;
    resource->release_abort_type = VORA_DS_ABORT_NONE;
    resource->cb_on_release = cb_on_release;
    resource->manager = manager;
    resource->shutdown = VORA_FALSE;
    resource->magic_number = VORA_DS_RESOURCE_MAGIC;
    return resource;
}

void vora_common_ds_resource_set_callback_parameter(vora_ds_resource_handle resource, void *owner)
{
    check_resource(resource);
    store_word(&resource->owner, owner);
}

vora_bool vora_common_ds_resource_has_dependencies(vora_ds_resource_handle resource)
{
    check_resource(resource);
    const u32 count = (u32)load_word(&resource->ref_count_connections_out);
    return (0 != (count & 0xFFFFu)) ? VORA_TRUE : VORA_FALSE;
}

void vora_common_ds_resource_release_connections(vora_ds_resource_handle resource, vora_ds_release keep_resource,
                                                 vora_ds_abort abort_flag)
{
    check_resource(resource);
    vora_ds_manager *manager = resource->manager;
    ds_lock(manager);
    if (VORA_DS_KEEP != keep_resource) resource->shutdown = VORA_TRUE;
    if (VORA_DS_ABORT_NONE != abort_flag) {
        if (VORA_DS_ABORT_NONE != resource->release_abort_type) {
            /* Only the first abort works the list; it picks up a raise made meanwhile. */
            if (abort_flag > resource->release_abort_type) resource->release_abort_type = abort_flag;
        } else {
            resource->release_abort_type = abort_flag;
            /* Consumers released below may schedule this resource again: it
             * must not be freed before the abort is through. */
            add_connection_count(resource, 0x10000);
            abort_connections(resource);
            add_connection_count(resource, -0x10000);
        }
    }
    schedule_resource(resource);
    ds_unlock(manager);
}

/* ============================================================== consumers */

vora_ds_consumer_handle vora_common_ds_consumer_allocate(vora_base_ctx_handle ctx, void *owner,
                                                         vora_ds_cb_func_consumer_activate cb_func_activate,
                                                         vora_ds_cb_func_consumer_release cb_func_release)
{
    (void)ctx;
    vora_ds_manager *manager = vora_global_ds_manager;
    check_manager(manager);
    vora_ds_consumer *consumer = static_cast<vora_ds_consumer *>(ds_malloc(sizeof(vora_ds_consumer)));
    if (NULL == consumer) return NULL;
    _vora_sys_memset(consumer, 0, sizeof(*consumer));
    consumer->owner = owner;
    consumer->ref_count_untrigged_connections = 1;
    init_head(&consumer->connections_linked_list_header);
    consumer->cb_func_activate = cb_func_activate;
    consumer->cb_func_release = cb_func_release;
    consumer->cb_func_replace_resource = NULL;
    consumer->release_ref_count = 0;
    consumer->state = VORA_DS_CONSUMER_STATE_UNUSED;
    consumer->error_value = VORA_DS_OK;
    consumer->release_mode = VORA_DS_RELEASE_ALL;
    consumer->delete_self = VORA_FALSE;
    consumer->manager = manager;
    consumer->blocked_waiter_list = NULL;
    consumer->magic_number = VORA_DS_CONSUMER_MAGIC;
    return consumer;
}

void vora_common_ds_consumer_set_callback_parameter(vora_ds_consumer_handle consumer, void *owner)
{
    check_consumer(consumer);
    store_word(&consumer->owner, owner);
}

void vora_common_ds_consumer_set_callback_activate(vora_ds_consumer_handle consumer,
                                                   vora_ds_cb_func_consumer_activate cb_func)
{
    set_callback_locked(consumer, &vora_ds_consumer::cb_func_activate, cb_func);
}

void vora_common_ds_consumer_set_callback_release(vora_ds_consumer_handle consumer,
                                                  vora_ds_cb_func_consumer_release cb_func)
{
    set_callback_locked(consumer, &vora_ds_consumer::cb_func_release, cb_func);
}

void vora_common_ds_consumer_set_callback_replace_resource(vora_ds_consumer_handle consumer,
                                                           vora_ds_cb_func_consumer_replace_resource cb_func)
{
    set_callback_locked(consumer, &vora_ds_consumer::cb_func_replace_resource, cb_func);
}

int vora_common_ds_consumer_active(vora_ds_consumer_handle consumer)
{
    check_consumer(consumer);
    return (VORA_DS_CONSUMER_STATE_UNUSED != load_word(&consumer->state)) ? 1 : 0;
}

/* ============================================================= connecting */

vora_err_code vora_common_ds_connect(vora_ds_consumer_handle consumer, vora_ds_resource_handle resource,
                                     vora_ds_connection_type rights)
{
    check_consumer(consumer);
    check_resource(resource);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    if (resource->shutdown) {
        ds_unlock(manager);
        return VORA_ERR_FUNCTION_FAILED;
    }
    VORA_DEBUG_ASSERT(!consumer->delete_self, ("Consumer should not be in delete state when being connected\n"));
    VORA_DEBUG_ASSERT(VORA_DS_CONSUMER_STATE_UNUSED == consumer->state ||
                          VORA_DS_CONSUMER_STATE_PREPARING == consumer->state,
                      (kDsError));
    VORA_DEBUG_ASSERT(resource->manager == manager, (kDsError));
    VORA_DEBUG_ASSERT(VORA_DS_READ == rights || VORA_DS_WRITE == rights, (kDsError));

    vora_bool upgrade = VORA_FALSE;
    vora_embedded_list_link *head = &resource->connections_out;
    if (VORA_DS_READ == rights) {
        /* Any earlier connection of the consumer to the resource, read or
         * write, covers the read, whatever other connections came between:
         * a read queued behind a writer that itself waits for this consumer
         * could never be triggered. */
        vora_bool own_read = VORA_FALSE;
        vora_bool own_write = VORA_FALSE;
        find_own_connections(consumer, resource, VORA_TRUE, &own_read, &own_write);
        if (own_read || own_write) {
            ds_unlock(manager);
            return VORA_ERR_NO_ERROR;
        }
    } else {
        /* The consumer's own earlier connection decides first, for the same
         * reason: its write covers the new write, and its read makes the new
         * write an upgrade, triggered at once even past writers queued
         * behind that read (they wait for this consumer anyway). */
        if (own_write_covers(consumer, resource, &upgrade)) {
            ds_unlock(manager);
            return VORA_ERR_NO_ERROR;
        }
        for (vora_embedded_list_link *link = head->prev; link != head; link = link->prev) {
            vora_ds_connection *connection = from_resource_link(link);
            vora_ds_consumer *other = connection->connection_consumer;
            if (is_temporary(other) && other != consumer) continue;
            if (VORA_DS_WRITE == connection->rights) break;
            if (other == consumer) continue;
            if ((VORA_DS_CONSUMER_STATE_WAITING == other->state || VORA_DS_CONSUMER_STATE_ACTIVATED == other->state) &&
                VORA_DS_RELEASE_ALL == other->release_mode) {
                continue; /* finishes before the write */
            }
            /* A reader that has not been flushed (or keeps its reads past its
             * release): write to a copy. Without a replace callback the write
             * simply queues behind it. */
            vora_ds_cb_func_consumer_replace_resource replace = consumer->cb_func_replace_resource;
            if (NULL != replace) {
                vora_ds_resource *copy = replace(load_word(&resource->owner), load_word(&consumer->owner));
                if (NULL == copy) {
                    ds_unlock(manager);
                    return VORA_ERR_OUT_OF_MEMORY;
                }
                check_resource(copy);
                VORA_DEBUG_ASSERT(copy->manager == manager, (kDsError));
                if (copy->shutdown) {
                    ds_unlock(manager);
                    return VORA_ERR_FUNCTION_FAILED;
                }
                /* The consumer's own connections to the copy decide as they do above: a callback
                 * may answer with a copy the consumer already writes or reads. */
                resource = copy;
                if (own_write_covers(consumer, resource, &upgrade)) {
                    ds_unlock(manager);
                    return VORA_ERR_NO_ERROR;
                }
            }
            break;
        }
    }

    /* The low 16 bits of the count hold the connections. */
    if (0xFFFFu == low_count(resource)) {
        ds_unlock(manager);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    vora_ds_connection *connection = pool_take(manager);
    if (NULL == connection) {
        ds_unlock(manager);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    connection->connection_resource = resource;
    connection->connection_consumer = consumer;
    connection->rights = rights;
    connection->magic_number = VORA_DS_CONNECTION_MAGIC;
    _vora_embedded_list_insert_tail(&resource->connections_out, &connection->element_on_resource_list);
    _vora_embedded_list_insert_tail(&consumer->connections_linked_list_header, &connection->element_on_consumer_list);
    set_state(consumer, VORA_DS_CONSUMER_STATE_PREPARING);

    if (VORA_DS_WRITE == rights) {
        if (VORA_DS_RESOURCE_STATE_UNUSED == resource->state || upgrade) {
            connection->is_trigged = VORA_TRUE;
        } else {
            connection->is_trigged = VORA_FALSE;
            consumer->ref_count_untrigged_connections++;
        }
        resource->state = VORA_DS_RESOURCE_STATE_BLOCKED;
    } else if (VORA_DS_RESOURCE_STATE_BLOCKED == resource->state) {
        connection->is_trigged = VORA_FALSE;
        consumer->ref_count_untrigged_connections++;
    } else {
        connection->is_trigged = VORA_TRUE;
        resource->state = VORA_DS_RESOURCE_STATE_READ;
    }
    add_connection_count(resource, 1);
    ds_unlock(manager);
    return VORA_ERR_NO_ERROR;
}

vora_err_code vora_common_ds_connect_current(vora_ds_consumer_handle consumer, vora_ds_cb_func_current_resource current,
                                             void *owner, vora_ds_connection_type rights)
{
    check_consumer(consumer);
    VORA_DEBUG_ASSERT(NULL != current, (kDsError));
    vora_ds_manager *manager = consumer->manager;
    /* Held from the read to the connect: a resource replaced meanwhile is shut
     * down and freed under this mutex only, so the one read cannot go away. */
    ds_lock(manager);
    vora_ds_resource *resource = current(owner);
    const vora_err_code err =
        NULL != resource ? vora_common_ds_connect(consumer, resource, rights) : VORA_ERR_FUNCTION_FAILED;
    ds_unlock(manager);
    return err;
}

vora_err_code vora_common_ds_connect_and_activate_without_callback(vora_ds_consumer_handle consumer,
                                                                   vora_ds_resource_handle resource,
                                                                   vora_ds_connection_type rights)
{
    check_consumer(consumer);
    check_resource(resource);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    if (resource->shutdown) {
        ds_unlock(manager);
        return VORA_ERR_FUNCTION_FAILED;
    }
    VORA_DEBUG_ASSERT(!consumer->delete_self, ("Consumer should not be in delete state while being connected\n"));
    VORA_DEBUG_ASSERT(resource->manager == manager, (kDsError));
    VORA_DEBUG_ASSERT(VORA_DS_READ == rights || VORA_DS_WRITE == rights, (kDsError));
    if (0xFFFFu == low_count(resource)) {
        ds_unlock(manager);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    vora_ds_connection *connection = pool_take(manager);
    if (NULL == connection) {
        ds_unlock(manager);
        return VORA_ERR_OUT_OF_MEMORY;
    }

    if (VORA_DS_RESOURCE_STATE_UNUSED != resource->state) {
        /* Gives the resource's users up to 100 polls to finish. Each 1 ms
         * sleep lasts 10 ms (sleeps round to whole centiseconds), so this
         * waits about a second. Afterwards the connection is made anyway, at
         * the head of the queue and triggered, even if another user (possibly
         * a writer) is still active: the caller (EGL marking the buffer being
         * shown) must not block forever. From inside a callback the mutex
         * stays held, so the wait can only run out. The scheduling mark
         * keeps a resource that its owner shuts down meanwhile from being
         * freed under the wait. */
        add_connection_count(resource, 0x10000);
        ds_unlock(manager);
        for (int i = 0; i < 100; ++i) {
            ds_lock(manager);
            const vora_ds_resource_state state = resource->state;
            ds_unlock(manager);
            if (VORA_DS_RESOURCE_STATE_UNUSED == state) break;
            _vora_sys_usleep(1000);
        }
        ds_lock(manager);
        add_connection_count(resource, -0x10000);
        if (VORA_DS_RESOURCE_STATE_UNUSED != resource->state) {
            __atomic_add_fetch(&g_forced_connections, 1u, __ATOMIC_RELAXED);
        }
        if (resource->shutdown) {
            pool_return(manager, connection);
            /* Its last connection went during the wait: free it, with its callback. */
            if (0 == resource->ref_count_connections_out) schedule_resource(resource);
            ds_unlock(manager);
            return VORA_ERR_FUNCTION_FAILED;
        }
    }

    VORA_DEBUG_ASSERT(VORA_DS_CONSUMER_STATE_UNUSED == consumer->state, (kDsError));
    VORA_DEBUG_ASSERT(1 == consumer->ref_count_untrigged_connections, (kDsError));
    connection->connection_resource = resource;
    connection->connection_consumer = consumer;
    connection->rights = rights;
    connection->is_trigged = VORA_TRUE;
    connection->magic_number = VORA_DS_CONNECTION_MAGIC;
    _vora_embedded_list_insert_after(&resource->connections_out, &connection->element_on_resource_list);
    _vora_embedded_list_insert_tail(&consumer->connections_linked_list_header, &connection->element_on_consumer_list);
    if (VORA_DS_WRITE == rights) {
        resource->state = VORA_DS_RESOURCE_STATE_BLOCKED;
    } else if (VORA_DS_RESOURCE_STATE_UNUSED == resource->state) {
        /* A forced read keeps a queued writer's blocked state. */
        resource->state = VORA_DS_RESOURCE_STATE_READ;
    }
    add_connection_count(resource, 1);
    set_state(consumer, VORA_DS_CONSUMER_STATE_ACTIVATED);
    consumer->ref_count_untrigged_connections = 0;
    ds_unlock(manager);
    return VORA_ERR_NO_ERROR;
}

/* ============================================================ activation */

void vora_common_ds_consumer_flush(vora_ds_consumer_handle consumer)
{
    check_consumer(consumer);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    VORA_DEBUG_ASSERT(VORA_DS_CONSUMER_STATE_UNUSED == consumer->state ||
                          VORA_DS_CONSUMER_STATE_PREPARING == consumer->state,
                      (kDsError));
    set_state(consumer, VORA_DS_CONSUMER_STATE_WAITING);
    consumer->ref_count_untrigged_connections--;
    VORA_DEBUG_ASSERT(consumer->ref_count_untrigged_connections >= 0, (kDsError));
    if (0 == consumer->ref_count_untrigged_connections) activate_consumer(consumer);
    ds_unlock(manager);
}

vora_err_code vora_common_ds_consumer_flush_and_wait(vora_ds_consumer_handle consumer)
{
    check_consumer(consumer);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    VORA_DEBUG_ASSERT(VORA_DS_CONSUMER_STATE_UNUSED == consumer->state ||
                          VORA_DS_CONSUMER_STATE_PREPARING == consumer->state,
                      (kDsError));
    if (1 != manager->global_list_lock_counter) {
        VORA_DEBUG_ERROR(("Waiting for DS release in DS callback is not legal. Implementation error; Might lead to hang."));
    }
    vora_ds_wait_element *element = static_cast<vora_ds_wait_element *>(ds_malloc(sizeof(vora_ds_wait_element)));
    vora_base_wait_handle wait_handle = NULL;
    if (NULL != element) wait_handle = _vora_base_arch_sys_wait_handle_create();
    if (NULL == element || NULL == wait_handle) {
        if (NULL != element) _vora_sys_free(element);
        ds_unlock(manager);
        return VORA_ERR_OUT_OF_MEMORY;
    }
    element->wait_handle = wait_handle;
    element->next = consumer->blocked_waiter_list;
    consumer->blocked_waiter_list = element;
    set_state(consumer, VORA_DS_CONSUMER_STATE_WAITING);
    consumer->ref_count_untrigged_connections--;
    VORA_DEBUG_ASSERT(consumer->ref_count_untrigged_connections >= 0, (kDsError));
    if (0 == consumer->ref_count_untrigged_connections) activate_consumer(consumer);
    ds_unlock(manager);
    _vora_base_arch_sys_wait_handle_wait(wait_handle);
    return VORA_ERR_NO_ERROR;
}

void vora_common_ds_consumer_activation_ref_count_change(vora_ds_consumer_handle consumer, int change)
{
    check_consumer(consumer);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    const s64 count = (s64)consumer->ref_count_untrigged_connections + change;
    VORA_DEBUG_ASSERT(count >= 0 && count <= 0x7FFFFFFF, (kDsError));
    consumer->ref_count_untrigged_connections = (s32)count;
    if (0 == count) {
        /* A consumer already activated by force (with the error flag) only
         * loses the reference. */
        if (VORA_DS_CONSUMER_STATE_ACTIVATED != consumer->state) {
            VORA_DEBUG_ASSERT(VORA_DS_CONSUMER_STATE_WAITING == consumer->state, (kDsError));
            activate_consumer(consumer);
        }
    }
    ds_unlock(manager);
}

/* =============================================================== release */

void vora_common_ds_consumer_release_ref_count_change(vora_ds_consumer_handle consumer, int change)
{
    check_consumer(consumer);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    if (0x7FFFFFFF == change) {
        consumer->release_ref_count = 0;
    } else {
        const s64 count = (s64)consumer->release_ref_count + change;
        VORA_DEBUG_ASSERT(count >= 0 && count <= 0x7FFFFFFF, ("Illegal ref_count setting\n"));
        consumer->release_ref_count = (s32)count;
    }
    release_check(consumer);
    ds_unlock(manager);
}

void vora_common_ds_consumer_release_set_mode(vora_ds_consumer_handle consumer, vora_ds_release_mode mode)
{
    check_consumer(consumer);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    if (VORA_DS_CONSUMER_STATE_UNUSED == consumer->state) set_state(consumer, VORA_DS_CONSUMER_STATE_PREPARING);
    consumer->release_mode = mode;
    ds_unlock(manager);
}

void vora_common_ds_consumer_set_error(vora_ds_consumer_handle consumer)
{
    check_consumer(consumer);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    consumer->error_value = VORA_DS_ERROR;
    if (VORA_DS_CONSUMER_STATE_UNUSED == consumer->state) set_state(consumer, VORA_DS_CONSUMER_STATE_PREPARING);
    ds_unlock(manager);
}

void vora_common_ds_consumer_free(vora_ds_consumer_handle consumer)
{
    check_consumer(consumer);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    consumer->delete_self = VORA_TRUE;
    release_check(consumer);
    ds_unlock(manager);
}

/* The manager's mutex held across several calls by one thread (it is recursive): connections made
 * meanwhile by other threads cannot fall between them. */
void vora_common_ds_consumer_hold(vora_ds_consumer_handle consumer)
{
    check_consumer(consumer);
    ds_lock(consumer->manager);
}

void vora_common_ds_consumer_unhold(vora_ds_consumer_handle consumer)
{
    check_consumer(consumer);
    ds_unlock(consumer->manager);
}

/* ============================================================ debug print */

void vora_common_ds_system_debug_print_consumer(vora_ds_consumer_handle consumer)
{
    check_consumer(consumer);
    vora_ds_manager *manager = consumer->manager;
    ds_lock(manager);
    print_consumer(consumer, 0);
    ds_unlock(manager);
}

void vora_common_ds_system_debug_print_resource(vora_ds_resource_handle resource)
{
    check_resource(resource);
    vora_ds_manager *manager = resource->manager;
    ds_lock(manager);
    print_resource(resource, 0);
    ds_unlock(manager);
}

/* ============================================================= test hooks */

namespace vora_ds_test {

u32 allocation_count()
{
    return __atomic_load_n(&g_allocation_count, __ATOMIC_RELAXED);
}

void fail_allocation(u32 n)
{
    __atomic_store_n(&g_fail_countdown, n, __ATOMIC_RELAXED);
}

u32 forced_connection_count()
{
    return __atomic_load_n(&g_forced_connections, __ATOMIC_RELAXED);
}

} // namespace vora_ds_test
