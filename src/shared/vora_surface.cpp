// Surfaces: constructors, destruction, the access mutex, CPU mapping and
// copy on write.
#include "shared/vora_surface.h"

namespace {

// Inclusive limit for both width and height: 4096 is accepted and 4097 refused, before any size is
// worked out from them.
constexpr u32 kMaxSurfaceSize = 4096;
// Both sides get read and write rights, since the same block can be rendered to, sampled, mapped
// and copied by the CPU.
constexpr u32 kSurfaceMemRights = VORA_PP_READ | VORA_PP_WRITE | VORA_CPU_READ | VORA_CPU_WRITE;

/* Tests the error-checking mutex with a try-lock: it fails while held. */
bool access_lock_held(vora_surface *surf)
{
    // A try-lock that succeeds has just taken the mutex, so it is released at once. The result
    // only says that somebody holds the lock, not that the calling thread does, which is enough
    // for the assertions that use it.
    if (VORA_ERR_NO_ERROR == _vora_sys_mutex_try_lock(surf->access_lock)) {
        _vora_sys_mutex_unlock(surf->access_lock);
        return false;
    }
    return true;
}

/* The pixel processor may write past the last pixel of a row whose width is
 * not a multiple of 16, so such linear render targets get a tail. */
u64 allocation_size(const vora_surface *surf, u32 mem_offset)
{
    u64 size = (u64)mem_offset + surf->datasize;
    // A linear pixel surface 100 pixels wide has 100 % 16 = 4 and gets 128 extra bytes, while one
    // 96 wide gets none. Surfaces with only a texel format get no tail either. The tail belongs to
    // the block and not to datasize, so mapping and copying leave it out.
    if (surf->format.pixel_format != VORA_PIXEL_FORMAT_NONE &&
        surf->format.pixel_layout == VORA_PIXEL_LAYOUT_LINEAR && 0 != surf->format.width % 16)
        size += 128;
    return size;
}

/* Whether a pitch holds a whole row and meets the alignment of its format; prints the reason when
 * not. The data size is pitch x height while rows are written and read width x bpp long, so a
 * shorter pitch would put the last rows past the block. */
bool pitch_is_valid(const vora_surface_specifier *format, u32 bpp)
{
    const u32 pitch = format->pitch;
    // Rounds up to whole bytes: 10 texels of 1 bit are 10 bits and need a row of 2 bytes.
    const u32 row = (bpp * format->width + 7) / 8;
    if (pitch < row) {
        VORA_DEBUG_ERROR(("Pitch %u is shorter than a row of %u bytes", pitch, row));
        return false;
    }
    // A pixel format decides the alignment alone: it needs 8 bytes whatever its bpp, and the texel
    // rules below are not reached. _vora_surface_specifier_calculate_minimum_pitch rounds to the
    // same 8 bytes, so a computed pitch passes here.
    if (format->pixel_format != VORA_PIXEL_FORMAT_NONE) {
        if (0 != pitch % 8) {
            VORA_DEBUG_ERROR(("Pitch %u is not aligned to hardware requirement of %d bytes", pitch, 8));
            return false;
        }
        return true;
    }
    if ((16 == bpp || 48 == bpp) && 0 != pitch % 2) {
        VORA_DEBUG_ERROR(("Pitch value must be multiple of 2!"));
        return false;
    }
    if (32 == bpp && 0 != pitch % 4) {
        VORA_DEBUG_ERROR(("Pitch value must be multiple of 4!"));
        return false;
    }
    if (64 == bpp && 0 != pitch % 8) {
        VORA_DEBUG_ERROR(("Pitch value must be multiple of 8!"));
        return false;
    }
    // Other sizes, such as 8 or 24 bits, have no alignment rule: a pitch that holds the row is
    // enough.
    return true;
}

// Callback for _vora_surface_ds_connect. It reads the resource under the access lock because a
// copy on write exchanges ds_resource. It takes that lock itself, so the thread that connects must
// not already hold it.
vora_ds_resource_handle current_resource(void *param)
{
    vora_surface *surf = (vora_surface *)param;
    _vora_surface_access_lock(surf);
    vora_ds_resource_handle resource = surf->ds_resource;
    _vora_surface_access_unlock(surf);
    return resource;
}

} // namespace

VORA_C_BEGIN

vora_surface *_vora_surface_alloc_empty(vora_surface_flags flags, const vora_surface_specifier *format,
                                        vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(format);
    // The block is zeroed, so a member that was never created stays null and _vora_surface_free
    // can tell what there is to release.
    vora_surface *surf = (vora_surface *)_vora_sys_calloc(1, sizeof(vora_surface));
    if (NULL == surf) return NULL;

    // Up to the pitch check the surface owns nothing but its own block, so these failures free it
    // directly and raise no destroy event.
    if (format->width > kMaxSurfaceSize) {
        VORA_DEBUG_ERROR(("Can't create a vora surface with such width: %d", (int)format->width));
        _vora_sys_free(surf);
        return NULL;
    }
    if (format->height > kMaxSurfaceSize) {
        VORA_DEBUG_ERROR(("Can't create a vora surface with such height: %d", (int)format->height));
        _vora_sys_free(surf);
        return NULL;
    }

    // The specifier is copied first, so that the pitch filled in below changes the surface and not
    // the caller's structure.
    surf->format = *format;
    surf->base_ctx = base_ctx;
    surf->flags = flags;
    const u32 bpp = _vora_surface_specifier_bpp(&surf->format);

    if (surf->format.pixel_layout == VORA_PIXEL_LAYOUT_LINEAR) {
        // A pitch of zero asks for the smallest one that fits. A given pitch is kept, and both
        // kinds go through the same check below.
        if (0 == surf->format.pitch)
            surf->format.pitch = (u16)_vora_surface_specifier_calculate_minimum_pitch(&surf->format);
        VORA_DEBUG_ASSERT(0 != surf->format.pitch || 0 == surf->format.width,
                          ("Linear surface without a pitch"));
        if (!pitch_is_valid(&surf->format, bpp)) {
            _vora_sys_free(surf);
            return NULL;
        }
    } else {
        // The block interleaved layout takes its size from the dimensions rounded up to 16, so a
        // pitch would have no effect there.
        VORA_DEBUG_ASSERT(0 == surf->format.pitch, ("Pitch given for a non-linear surface layout"));
    }

    // This must follow the pitch step, because the size of a linear surface is its pitch times its
    // height.
    surf->datasize = _vora_surface_specifier_datasize(&surf->format);
    // The one reference belongs to the caller of the constructor.
    _vora_sys_atomic_initialize(&surf->ref_count, 1);
    surf->access_lock = _vora_sys_mutex_create();
    // The resource is only requested once the mutex exists, so one test below covers both
    // failures. _vora_surface_free copes with either member missing.
    if (NULL != surf->access_lock) surf->ds_resource = vora_ds_resource_allocate(base_ctx, surf, NULL);
    if (NULL == surf->access_lock || NULL == surf->ds_resource) {
        _vora_surface_free(surf);
        return NULL;
    }

    // The answers serve only the two assertions: a swap or reversed order that the texel format
    // cannot express is a caller error and is not reported as a failed allocation.
    vora_bool rb = VORA_FALSE;
    vora_bool ro = VORA_FALSE;
    __vk3_texel_format_flag_support(surf->format.texel_format, &rb, &ro);
    VORA_DEBUG_ASSERT(!surf->format.red_blue_swap || rb,
                      ("Texel format %i does not support red blue swap = TRUE", (int)surf->format.texel_format));
    VORA_DEBUG_ASSERT(!surf->format.reverse_order || ro,
                      ("Texel format %i does not support reverse order = TRUE", (int)surf->format.texel_format));
    return surf;
}

vora_surface *_vora_surface_alloc(vora_surface_flags flags, const vora_surface_specifier *format, u32 mem_offset,
                                  vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT(0 == (flags & VORA_SURFACE_FLAG_DONT_MOVE),
                      ("_vora_surface_alloc allocates a surface in dynamic memory. Declaring this surface with "
                       "VORA_SURFACE_FLAG_DONT_MOVE is a logical error, as nothing prevents this memory from being "
                       "moved around."));
    vora_surface *surf = _vora_surface_alloc_empty(flags, format, base_ctx);
    // A surface without data, for example one of width 0, is valid but has no memory: mem_ref
    // stays null, and code that uses it has to allow for that.
    if (NULL == surf || 0 == surf->datasize) return surf;

    /* The size is computed in 64 bits: an offset near the top of the 32-bit
     * range must not wrap into a small block. */
    const u64 size = allocation_size(surf, mem_offset);
    if (size > 0xFFFFFFFFull) {
        VORA_DEBUG_ERROR(("Can't create a vora surface of %llu bytes", (unsigned long long)size));
        _vora_surface_free(surf);
        return NULL;
    }
    // The 64-byte alignment holds for the start of the block. The pixels begin at mem_offset, so
    // they are aligned only if that offset is a multiple of 64 as well.
    vora_shared_mem_ref *mem_ref = _vora_shared_mem_ref_alloc_mem(base_ctx, (size_t)size, 64, kSurfaceMemRights);
    if (NULL == mem_ref) {
        _vora_surface_free(surf);
        return NULL;
    }
    // The surface takes over the reference that came with the allocation, and _vora_surface_free
    // drops it.
    surf->mem_ref = mem_ref;
    surf->mem_offset = mem_offset;
    return surf;
}

// Wraps memory that already exists. No reference is added, so on success the caller's reference
// passes to the surface. On failure mem_ref has not been stored yet, so freeing the surface leaves
// the reference with the caller.
vora_surface *_vora_surface_alloc_ref(vora_surface_flags flags, const vora_surface_specifier *format,
                                      vora_shared_mem_ref *mem_ref, u32 offset, vora_base_ctx_handle base_ctx)
{
    VORA_DEBUG_ASSERT_POINTER(mem_ref);
    VORA_DEBUG_ASSERT_POINTER(mem_ref->vora_memory);
    vora_surface *surf = _vora_surface_alloc_empty(flags, format, base_ctx);
    if (NULL == surf) return NULL;

    const u32 have = _vora_mem_size_get(mem_ref->vora_memory);
    // The sum is formed in 64 bits so that a large offset cannot wrap and pass. An exact fit is
    // accepted: offset 4096 plus 4096 bytes of data in a block of 8192.
    const u64 need = (u64)offset + surf->datasize;
    if (need > have) {
        VORA_DEBUG_ERROR(("explicit rendertarget buffer is too small, have %i bytes, need %lli bytes!\n", (int)have,
                          (long long)need));
        _vora_surface_free(surf);
        return NULL;
    }
    // The final address counts, not the offset alone: a block at 0x1020 with offset 0x20 gives
    // 0x1040, which is a multiple of 64.
    const vora_addr addr = _vora_mem_vora_addr_get(mem_ref->vora_memory, offset);
    if (0 != addr % 64) {
        VORA_DEBUG_ERROR(("ptr 0x%X not aligned to %d bytes", addr, 64));
        _vora_surface_free(surf);
        return NULL;
    }
    surf->mem_ref = mem_ref;
    surf->mem_offset = offset;
    return surf;
}

// Makes a surface of the same format with memory of its own. The lock on the old one keeps its
// memory binding still while it is read here. Without copy, the contents of the new memory are
// undefined.
vora_surface *_vora_surface_alloc_surface(vora_surface *old, vora_bool copy)
{
    VORA_DEBUG_ASSERT_POINTER(old);
    VORA_DEBUG_ASSERT(access_lock_held(old), ("Old surface must be locked before calling this constructor"));
    // Flags are loaded atomically on their own, and nothing here relies on their order with other
    // fields.
    const u32 flags = __atomic_load_n(&old->flags, __ATOMIC_RELAXED);
    // The new memory is dynamic, so the flag that forbids moving is removed, as
    // _vora_surface_alloc asserts. Keeping the old offset puts the data at the same place in the
    // new block, which _vora_surface_clear_dependencies relies on.
    vora_surface *surf = _vora_surface_alloc(flags & ~(u32)VORA_SURFACE_FLAG_DONT_MOVE, &old->format,
                                             old->mem_offset, old->base_ctx);
    if (NULL == surf) return NULL;
    if (NULL != surf->mem_ref) {
        VORA_DEBUG_ASSERT(0 == _vora_mem_vora_addr_get(surf->mem_ref->vora_memory, surf->mem_offset) % 64,
                          ("New surface memory is not 64-byte aligned"));
        // Either surface may lack memory. The sizes agree because the format, with its pitch
        // already filled in, is the same.
        if (copy && NULL != old->mem_ref && NULL != old->mem_ref->vora_memory)
            _vora_mem_copy(surf->mem_ref->vora_memory, surf->mem_offset, old->mem_ref->vora_memory, old->mem_offset,
                           old->datasize);
    }
    return surf;
}

// Also takes surfaces that a constructor left half built, so each member is tested before release,
// and the destroy event is raised for those too.
void _vora_surface_free(vora_surface *surf)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    /* The callback may still read every field. */
    _vora_surface_trigger_event(surf, NULL, VORA_SURFACE_EVENT_DESTROY);

    // Drops only this surface's reference: the block lives on while a tracking list or a copy on
    // write descriptor still holds one.
    if (NULL != surf->mem_ref) _vora_shared_mem_ref_owner_deref(surf->mem_ref);
    if (NULL != surf->access_lock) _vora_sys_mutex_destroy(surf->access_lock);
    if (NULL != surf->ds_resource) {
        /* The resource outlives the surface until the jobs using it are done. */
        vora_ds_resource_set_owner(surf->ds_resource, NULL);
        // The owner is cleared before the connections are released, so the resource cannot lead
        // back to a surface that is about to be freed.
        vora_ds_resource_release_connections(surf->ds_resource, VORA_DS_RELEASE, VORA_DS_ABORT_NONE);
    }
    _vora_sys_memset(surf, 0, sizeof(vora_surface));
    _vora_sys_free(surf);
}

// Guards mem_ref, mem_offset and ds_resource, which a copy on write replaces together. Holding it
// is what makes them a matching set.
void _vora_surface_access_lock(vora_surface *surf)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    _vora_sys_mutex_lock(surf->access_lock);
}

void _vora_surface_access_unlock(vora_surface *surf)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    VORA_DEBUG_ASSERT(access_lock_held(surf), ("Lock must already be taken"));
    _vora_sys_mutex_unlock(surf->access_lock);
}

// Maps just the datasize bytes from mem_offset. The lock has to stay held until
// _vora_surface_unmap, which finds the block through mem_ref: a copy on write in between would
// make it unmap a different block.
void *_vora_surface_map(vora_surface *buffer, u32 flag)
{
    VORA_DEBUG_ASSERT_POINTER(buffer);
    VORA_DEBUG_ASSERT(access_lock_held(buffer),
                      ("Access lock must already be taken, _vora_surface_map is accessing the memref"));
    VORA_DEBUG_ASSERT_POINTER(buffer->mem_ref);
    VORA_DEBUG_ASSERT_POINTER(buffer->mem_ref->vora_memory);
    void *ptr = _vora_mem_ptr_map_area(buffer->mem_ref->vora_memory, buffer->mem_offset, buffer->datasize, 64, flag);
    _vora_surface_trigger_event(buffer, buffer->mem_ref, VORA_SURFACE_EVENT_CPU_ACCESS);
    // A failed mapping is passed on as null, so the caller has to test the pointer.
    return ptr;
}

void _vora_surface_unmap(vora_surface *buffer)
{
    VORA_DEBUG_ASSERT_POINTER(buffer);
    VORA_DEBUG_ASSERT(access_lock_held(buffer),
                      ("Access lock must already be taken, _vora_surface_unmap is accessing the memref"));
    // Unlike mapping, this accepts a surface without memory, and the closing event is raised in
    // either case.
    if (NULL != buffer->mem_ref && NULL != buffer->mem_ref->vora_memory)
        _vora_mem_ptr_unmap_area(buffer->mem_ref->vora_memory);
    _vora_surface_trigger_event(buffer, buffer->mem_ref, VORA_SURFACE_EVENT_CPU_ACCESS_DONE);
}

vora_err_code _vora_surface_ds_connect(vora_ds_consumer_handle consumer, vora_surface *surf,
                                       vora_ds_connection_type rights)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    // Passes a function and the surface instead of a handle, since a handle read here could be
    // replaced by a copy on write before the connection is made.
    return vora_ds_connect_current(consumer, current_resource, surf, rights);
}

// Gives the surface new memory and a resource that no job is connected to, so new work need not
// wait for old jobs. Contents are not carried over: the descriptor, if given, names source and
// destination for the caller to copy. Returns the new resource, or null with the surface
// unchanged.
vora_ds_resource_handle _vora_surface_clear_dependencies(vora_surface *surf, vora_surface_deep_cow_descriptor *desc)
{
    VORA_DEBUG_ASSERT_POINTER(surf);
    VORA_DEBUG_ASSERT(access_lock_held(surf), ("Lock must already be taken"));
    VORA_DEBUG_ASSERT(0 == (__atomic_load_n(&surf->flags, __ATOMIC_RELAXED) & VORA_SURFACE_FLAG_DONT_MOVE),
                      ("Surfaces flagged with VORA_SURFACE_FLAG_DONT_MOVE may not be moved. Until bugzilla 6400/6401 "
                       "is resolved, _vora_surface_clear_dependencies can not handle these kind of surfaces"));

    vora_surface *copy = _vora_surface_alloc_surface(surf, VORA_FALSE);
    if (NULL == copy) return NULL;

    /* The surface takes the fresh memory and the unconnected resource; the
     * copy keeps the old ones, to which the pending jobs are connected. */
    vora_shared_mem_ref *old_mem = surf->mem_ref;
    const u32 old_offset = surf->mem_offset;
    vora_ds_resource_handle old_resource = surf->ds_resource;
    surf->mem_ref = copy->mem_ref;
    surf->mem_offset = copy->mem_offset;
    surf->ds_resource = copy->ds_resource;
    copy->mem_ref = old_mem;
    copy->mem_offset = old_offset;
    copy->ds_resource = old_resource;
    // Each resource still names its former surface after the exchange. Without this step the
    // surface's new resource would point at the copy, which is released below.
    vora_ds_resource_set_owner(surf->ds_resource, surf);
    vora_ds_resource_set_owner(copy->ds_resource, copy);

    if (NULL != desc) {
        // Taken before the copy is released, since the copy may hold the last reference to the old
        // memory. The caller has to drop this reference and the one on the new memory.
        if (NULL != old_mem) _vora_shared_mem_ref_owner_addref(old_mem);
        desc->src_mem_ref = old_mem;
        // One offset serves both blocks, because the new surface was allocated with the offset of
        // the old one.
        desc->mem_offset = surf->mem_offset;
        desc->data_size = surf->datasize;
        desc->dest_mem_ref = surf->mem_ref;
        /* The caller copies into the new memory later, and another copy on write may take it from
         * the surface before that: the caller holds it as well. */
        if (NULL != surf->mem_ref) _vora_shared_mem_ref_owner_addref(surf->mem_ref);
    }

    /* Frees the copy: its memory reference goes, and the old resource goes
     * once its jobs are done. */
    _vora_surface_deref(copy);

    surf->timestamp++;
    // Raised after the exchange and still under the access lock, so the callback finds the new
    // memory and resource in place and must not take the lock again.
    _vora_surface_trigger_event(surf, NULL, VORA_SURFACE_EVENT_COPY_ON_WRITE);
    return surf->ds_resource;
}

VORA_C_END
