// Surface tracking of one internal frame.
#include "shared/vora_surfacetracking.h"

using vora_tracking::node;

namespace {

// Room for the first entries. The array doubles when full, to 20, 40 and so on, and never shrinks.
constexpr u32 kInitialRoom = 10;

/* A strict weak ordering: entries cleared by a reset (type 0, null pointers)
 * after all live ones, live ones by the kind of their memory block. */
int node_compare(const node *na, const node *nb)
{
    const bool a_dead = 0 == na->trackingtype;
    const bool b_dead = 0 == nb->trackingtype;
    if (a_dead != b_dead) return a_dead ? 1 : -1;
    if (a_dead) return 0;
    VORA_DEBUG_ASSERT_POINTER(na->surface);
    VORA_DEBUG_ASSERT_POINTER(nb->surface);
    VORA_DEBUG_ASSERT_POINTER(na->mem);
    VORA_DEBUG_ASSERT_POINTER(nb->mem);
    /* The relative compare answers only "lower" (1) or not (0). */
    const int a_lower = _vora_mem_relative_compare(na->mem->vora_memory, nb->mem->vora_memory);
    const int b_lower = _vora_mem_relative_compare(nb->mem->vora_memory, na->mem->vora_memory);
    // Negative when only a is lower, so a sorts first. It is zero when neither is lower, which
    // leaves the two in their present order.
    return b_lower - a_lower;
}

/* Sorts the entries (insertion sort: stable, and linear on the nearly sorted
 * list an addition leaves) and drops the cleared ones from the count. */
void compact(vora_surfacetracking *tracking)
{
    VORA_DEBUG_ASSERT(tracking->num_surfaces_added <= tracking->arraysize, ("something went horribly wrong!"));
    node *array = tracking->array;
    for (u32 i = 1; i < tracking->num_surfaces_added; i++) {
        // A copy is needed because the shifting below overwrites this slot.
        const node moving = array[i];
        u32 j = i;
        // Only strictly smaller entries move forward. Shifting on equality would reverse the order
        // of equal entries.
        while (j > 0 && node_compare(&moving, &array[j - 1]) < 0) {
            array[j] = array[j - 1];
            j--;
        }
        array[j] = moving;
    }
    // Cleared entries are all at the end after the sort, so cutting the tail removes every one of
    // them.
    while (tracking->num_surfaces_added > 0 && 0 == array[tracking->num_surfaces_added - 1].trackingtype)
        tracking->num_surfaces_added--;
}

// Raises the read event before the write event for an entry that has both bits. Each event carries
// the memory recorded when the surface was added, which may no longer be the surface's current
// memory after a copy on write.
void raise_events(vora_surfacetracking *tracking, vora_surface_event read_event, vora_surface_event write_event)
{
    VORA_DEBUG_ASSERT_POINTER(tracking);
    for (u32 i = 0; i < tracking->num_surfaces_added; i++) {
        node *n = &tracking->array[i];
        if (0 != (n->trackingtype & VORA_SURFACE_TRACKING_READ))
            _vora_surface_trigger_event(n->surface, n->mem, read_event);
        if (0 != (n->trackingtype & VORA_SURFACE_TRACKING_WRITE))
            _vora_surface_trigger_event(n->surface, n->mem, write_event);
    }
}

} // namespace

VORA_C_BEGIN

vora_surfacetracking *_vora_surfacetracking_alloc(void)
{
    vora_surfacetracking *tracking = (vora_surfacetracking *)_vora_sys_calloc(1, sizeof(vora_surfacetracking));
    if (NULL == tracking) return NULL;
    tracking->array = (node *)_vora_sys_calloc(kInitialRoom, sizeof(node));
    if (NULL == tracking->array) {
        _vora_sys_free(tracking);
        return NULL;
    }
    // Set only once the array exists, so the size never promises room that is not there.
    tracking->arraysize = kInitialRoom;
    return tracking;
}

void _vora_surfacetracking_free(vora_surfacetracking *tracking)
{
    VORA_DEBUG_ASSERT_POINTER(tracking);
    // Clearing both types gives back the references to surfaces and memory, which must happen
    // while the array that names them still exists.
    _vora_surfacetracking_reset(tracking, VORA_SURFACE_TRACKING_READ | VORA_SURFACE_TRACKING_WRITE);
    VORA_DEBUG_ASSERT(0 == tracking->num_surfaces_added, ("Nothing should remain tracked at this point"));
    _vora_sys_free(tracking->array);
    _vora_sys_free(tracking);
}

vora_err_code _vora_surfacetracking_add(vora_surfacetracking *tracking, vora_surface *surface, u32 type)
{
    VORA_DEBUG_ASSERT_POINTER(tracking);
    VORA_DEBUG_ASSERT_POINTER(surface);
    /* The memory binding is read under the access lock: a copy on write on another thread may be
     * replacing it. */
    _vora_surface_access_lock(surface);
    VORA_DEBUG_ASSERT_POINTER(surface->mem_ref);
    // A surface that does not ask for tracking is left out, and this counts as success.
    if (0 == (__atomic_load_n(&surface->flags, __ATOMIC_RELAXED) & VORA_SURFACE_FLAG_TRACK_SURFACE)) {
        _vora_surface_access_unlock(surface);
        return VORA_ERR_NO_ERROR;
    }
    for (u32 i = tracking->num_surfaces_added; i > 0; i--) {
        node *n = &tracking->array[i - 1];
        // Both pointers must match. After a copy on write the same surface has other memory and
        // gets a second entry, so the old block keeps its own events and reference. A match only
        // adds the type bits and takes no further references.
        if (n->surface == surface && n->mem == surface->mem_ref) {
            n->trackingtype |= type;
            _vora_surface_access_unlock(surface);
            return VORA_ERR_NO_ERROR;
        }
    }

    if (tracking->num_surfaces_added == tracking->arraysize) {
        const u64 room = (u64)tracking->arraysize * 2;
        const u64 bytes = room * sizeof(node);
        // A byte count beyond 32 bits is treated like a failed allocation. The result goes into a
        // separate variable because a failed realloc leaves the old array valid, and its entries
        // must not be lost.
        node *grown = bytes > 0xFFFFFFFFull ? NULL : (node *)_vora_sys_realloc(tracking->array, (u32)bytes);
        if (NULL == grown) {
            _vora_surface_access_unlock(surface);
            return VORA_ERR_OUT_OF_MEMORY;
        }
        tracking->array = grown;
        tracking->arraysize = (u32)room;
    }

    node *n = &tracking->array[tracking->num_surfaces_added];
    n->trackingtype = type;
    _vora_surface_addref(surface);
    n->surface = surface;
    // Both references are taken while the access lock is held, so the memory cannot be exchanged
    // and released between reading mem_ref and counting the reference.
    _vora_shared_mem_ref_owner_addref(surface->mem_ref);
    n->mem = surface->mem_ref;
    _vora_surface_access_unlock(surface);

    tracking->num_surfaces_added++;
    VORA_DEBUG_ASSERT(tracking->num_surfaces_added <= tracking->arraysize, ("Illegal state"));
    // Moves the new entry to its sorted place, so pointers into the array, such as n, no longer
    // name the same entry afterwards.
    compact(tracking);
    return VORA_ERR_NO_ERROR;
}

// Removes the given type bits and releases an entry only when no bit is left: one tracked for read
// and write stays as a write entry after a reset of read.
void _vora_surfacetracking_reset(vora_surfacetracking *tracking, u32 type)
{
    VORA_DEBUG_ASSERT_POINTER(tracking);
    for (u32 i = tracking->num_surfaces_added; i > 0; i--) {
        node *n = &tracking->array[i - 1];
        if (0 == (n->trackingtype & type)) continue;
        n->trackingtype &= ~type;
        if (0 != n->trackingtype) continue;
        vora_surface *surface = n->surface;
        vora_shared_mem_ref *mem = n->mem;
        // The entry is emptied before the references are dropped, since dropping the last one
        // frees the surface and raises its destroy event. The list then no longer points to it.
        n->surface = NULL;
        n->mem = NULL;
        _vora_surface_deref(surface);
        _vora_shared_mem_ref_owner_deref(mem);
    }
    // Done once after the loop, because sorting inside it would move entries under the running
    // index.
    compact(tracking);
}

void _vora_surfacetracking_start_track(vora_surfacetracking *tracking)
{
    // The list itself is unchanged, so that _vora_surfacetracking_stop_track can raise the
    // matching events for the same entries.
    raise_events(tracking, VORA_SURFACE_EVENT_GPU_READ, VORA_SURFACE_EVENT_GPU_WRITE);
}

void _vora_surfacetracking_stop_track(vora_surfacetracking *tracking)
{
    // Has to run before the reset, which removes the entries these events are raised for.
    raise_events(tracking, VORA_SURFACE_EVENT_GPU_READ_DONE, VORA_SURFACE_EVENT_GPU_WRITE_DONE);
}

VORA_C_END
