// The memory manager: one bank per kernel capability set. A bank cuts kernel
// blocks into blocks of 64-byte granularity, keeps free blocks on free lists
// by size class, merges free neighbours, and gives whole kernel blocks back
// only when its recent peak use (the holdback) does not ask for them.
#include "base/common/mem/base_common_mem.h"

#include <stddef.h>

#include "base/arch/arch_011_udd/base_arch_mem.h"
#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"

using namespace vora_mem_manager;

namespace {

// Serves aligned GPU memory from per-bank free lists and falls back on the kernel. An allocation
// picks a bank by rights and size, takes a free block or a new kernel block, and splits it; a free
// merges the block with free neighbours, then lists it or returns it to the kernel. A bank's
// all_memory list keeps neighbouring blocks side by side, which merging depends on. A bank's mutex
// guards its lists and counters, and the descriptor mutex, taken second where both are held,
// guards the shared descriptor pool. Open must come before any allocation, and close ends the use
// of all handles.
constexpr u32 kOrderMinimum = 6;
// Sizes and alignments are rounded up to this, so block sizes asked of a bank are multiples of 64.
constexpr u32 kMinimumAlloc = 64;
// Both the number of descriptors made at start and the most the pool keeps; further ones released
// to it are freed.
constexpr u32 kDescriptorPoolSize = 16;
/* Descriptors a bank keeps for its own splits and merges, under its mutex. */
constexpr u32 kBankDescriptorCacheSize = 8;
// Limits the holdback's extra to 16 MiB, which is reached when the peak is 128 MiB, as the extra
// is an eighth of the peak.
constexpr u32 kHoldbackExtraMax = 0x1000000;
/* A new kernel block is only known to start on this boundary. */
constexpr u32 kKernelBlockStartAlignment = 0x20000;

// A head that points to itself is an empty list. Banks are added on open and removed on close, and
// the walks in between take no lock on this list.
vora_embedded_list_link memory_banks = {&memory_banks, &memory_banks};
// Counts upwards without being reset; its value modulo VORA_MEM_HOLDBACK_PERIODS selects the slot
// where a bank records its peak.
u32 current_period = 0;

/* The helpers of the allocate and free paths are small and called from few
 * places: inlined, they save a call and its register traffic each. */
#define VORA_MEM_INLINE inline __attribute__((always_inline))

/* A condition that holds about half of the time in no order: compilers that
 * take the hint select rather than branch on it. */
#if defined(__has_builtin)
#if __has_builtin(__builtin_expect_with_probability)
#define VORA_MEM_UNPREDICTABLE(cond) __builtin_expect_with_probability((cond), 1, 0.5)
#endif
#endif
#ifndef VORA_MEM_UNPREDICTABLE
// Without the builtin the condition is used as it is; the hint affects speed and not the result.
#define VORA_MEM_UNPREDICTABLE(cond) (cond)
#endif

// Spare descriptors, chained through custom.link. The list and its count change together, under
// descriptor_mutex while the manager is open.
vora_embedded_list_link descriptor_pool_head = {&descriptor_pool_head, &descriptor_pool_head};
u32 descriptor_pool_count = 0;
vora_mutex_handle descriptor_mutex = NULL;

#ifdef NDEBUG
// The check walks all free lists of a bank at each free-list change, so it starts switched off in
// release builds.
vora_bool free_size_check = VORA_FALSE;
#else
vora_bool free_size_check = VORA_TRUE;
#endif

/* The counters of a block that no other thread can see yet: a plain store of
 * the atomic integer's word, which is all _vora_sys_atomic_initialize does,
 * without its chain of calls. */
inline void atomic_initialize(vora_atomic_int *atomic, u32 value) { atomic->u.val = value; }

/* Counters read without locks by other threads. */
u32 load_relaxed(const u32 *value) { return __atomic_load_n(value, __ATOMIC_RELAXED); }
// Writers hold the bank's mutex; the atomic store is for
// _vora_base_common_mem_get_total_allocated_size, which reads without it.
void store_relaxed(u32 *value, u32 v) { __atomic_store_n(value, v, __ATOMIC_RELAXED); }

// Steps back from the embedded link to its descriptor. The link must not be a list head, which has
// no descriptor around it.
vora_mem *mem_from_memlink(vora_embedded_list_link *link)
{
    return (vora_mem *)((u8 *)link - offsetof(vora_mem, memlink));
}

vora_mem *mem_from_custom_link(vora_embedded_list_link *link)
{
    return (vora_mem *)((u8 *)link - offsetof(vora_mem, custom.link));
}

// The plain cast holds only while link is the first member of the bank.
vora_mem_bank *bank_from_link(vora_embedded_list_link *link) { return (vora_mem_bank *)link; }

void list_head_init(vora_embedded_list_link *head) { head->next = head->prev = head; }

/* size rounded up to a multiple of the power of two a, without wrapping. */
u64 align(u64 size, u32 a) { return (size + a - 1) & ~(u64)(a - 1); }

// Clearing the lowest set bit leaves 0 for a power of two: 64 & 63 is 0, but 96 & 95 is 64. Zero
// is excluded separately.
vora_bool is_power_of_two(u32 value) { return (0 != value && 0 == (value & (value - 1))) ? VORA_TRUE : VORA_FALSE; }

// Both ends count: orders 6 to 20 give 15 lists of each kind.
u32 list_count(const vora_mem_bank *bank) { return (u32)bank->order_maximum - bank->order_minimum + 1; }

/* Recomputes order and is_pow2 from size. 2^order equals size exactly when
 * size is a power of two of at least 64 bytes (smaller sizes have order 6).
 * Whether a size is a power of two differs from block to block, so the flag
 * is computed without branches. */
VORA_MEM_INLINE void size_changed(vora_mem *mem)
{
    const u32 size = mem->size;
    const u32 order = get_order(size);
    const vora_mem_bank *bank = mem->relationship.parent;
    mem->order = order;
    // The lower bound is needed because 0 and 32 would pass the bit test, although no list holds
    // blocks of exactly those sizes.
    const u32 exact = (u32)(size >= kMinimumAlloc) & (u32)(0 == (size & (size - 1)));
    const u32 fits = (NULL != bank) ? (u32)(order <= bank->order_maximum) : 0u;
    // A size of 128 gives order 7 with the flag set; 192 also gives order 7, but with the flag
    // clear. Without a bank the flag is clear.
    mem->is_pow2 = (vora_bool)(exact & fits);
}

/* The bank and descriptor-pool mutexes are taken on every allocation and
 * free: inline, with the checks of the runtime's mutex functions. */
inline void mutex_take(vora_mutex_handle mutex) { _vora_osu_mutex_take(mutex); }
inline void mutex_give(vora_mutex_handle mutex) { _vora_osu_mutex_give(mutex); }

/* Passes when the calling thread holds the bank's mutex. */
VORA_MEM_INLINE void bank_check_lock(vora_mem_bank *bank, const char *message)
{
    VORA_DEBUG_ASSERT(_vora_osu_lock_held_by_caller(bank->mutex), ("%s", message));
}

// Recounts what free_list_size should hold, block by block. The lists must not change during the
// walk.
u32 bank_calculate_free_size(vora_mem_bank *bank)
{
    u64 total = 0;
    for (u32 i = 0; i < list_count(bank); ++i) {
        vora_embedded_list_link *lists[2] = {&bank->free_list_exact[i], &bank->free_list_bigger[i]};
        for (vora_embedded_list_link *head : lists) {
            for (vora_embedded_list_link *l = head->next; l != head; l = l->next) total += mem_from_custom_link(l)->size;
        }
    }
    return (u32)total;
}

VORA_MEM_INLINE void bank_check_free_size(vora_mem_bank *bank)
{
    if (!free_size_check) return;
    VORA_DEBUG_ASSERT(bank_calculate_free_size(bank) == bank->free_list_size, ("Bank free size mismatch"));
}

// The block must be unallocated and have its order and is_pow2 up to date, since these choose the
// list. A 128-byte block goes to exact list 1 and a 192-byte block to bigger list 1.
VORA_MEM_INLINE void bank_put_on_free_list(vora_mem_bank *bank, vora_mem *mem)
{
    VORA_DEBUG_ASSERT_POINTER(mem);
    VORA_DEBUG_ASSERT_POINTER(bank);
    VORA_DEBUG_ASSERT_POINTER(bank->free_list_exact);
    VORA_DEBUG_ASSERT_POINTER(bank->free_list_bigger);
    VORA_DEBUG_ASSERT(0 != mem->size, ("Putting zero sized block on free list"));
    VORA_DEBUG_ASSERT(!mem->is_allocated, ("Allocated memory found on freelist"));
    VORA_DEBUG_ASSERT(mem->order >= bank->order_minimum,
                      ("Order %d smaller that minimum supported (%d) in this bank", (int)mem->order,
                       (int)bank->order_minimum));
    VORA_DEBUG_ASSERT(mem->relationship.parent == bank,
                      ("Memory not a member of this bank (0x%X != 0x%X)", VORA_MEM_PTR32(mem->relationship.parent),
                       VORA_MEM_PTR32(bank)));
    bank_check_lock(bank, "Bank not locked while unlinking from bank_put_on_free_list\n");
    VORA_DEBUG_ASSERT(mem->order <= bank->order_maximum, ("Order %d larger than maximum supported (%d) in this bank",
                                                          (int)mem->order, (int)bank->order_maximum));

    const u32 index = mem->order - bank->order_minimum;
    /* Blocks of both kinds come in no order. */
    vora_embedded_list_link *lists =
        VORA_MEM_UNPREDICTABLE(0 != mem->is_pow2) ? bank->free_list_exact : bank->free_list_bigger;
    vora_embedded_list_link *head = &lists[index];
    // Added at the tail while searches start at the head, so blocks that have waited longest are
    // tried first.
    _vora_embedded_list_insert_tail(head, &mem->custom.link);
    // Removing a block does not clear this bit, so a set bit means that the class may hold blocks.
    // bank_allocate clears it when it finds both lists empty.
    bank->lists_in_use |= 1u << index;
    bank->free_list_elements += 1;
    bank->free_list_size += mem->size;
    bank_check_free_size(bank);
}

/* size is what the block counted for when it was put on the list. */
VORA_MEM_INLINE void bank_remove_from_free_list(vora_mem_bank *bank, vora_mem *mem, u32 size)
{
    VORA_DEBUG_ASSERT(!mem->is_allocated, ("Allocated memory found on freelist"));
    bank_check_lock(bank, "Bank not locked while bank_remove_from_free_list\n");
    // Null links mean that the block is on no free list. merge_mem depends on this, as the block
    // being freed has not been listed yet.
    if (NULL == mem->custom.link.next && NULL == mem->custom.link.prev) return;
    _vora_embedded_list_remove(&mem->custom.link);
    bank->free_list_elements -= 1;
    // The caller passes the size because a merge has changed mem->size by now; subtracting the new
    // size would upset the total.
    bank->free_list_size -= size;
    bank_check_free_size(bank);
}

/* --- the bank's list of all its descriptors. The helpers below, like the
 * descriptor cache and resize_blocks, run inside operations that have checked
 * the bank's lock already (split, merge, free-list changes, bank_allocate and
 * bank_free right after taking it), so they do not check it again. */

VORA_MEM_INLINE void global_list_check(vora_mem_bank *bank, vora_mem *mem)
{
    VORA_DEBUG_ASSERT(NULL != mem, ("Inserting NULL adress on global list"));
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_NORMAL == mem->memory_subtype,
                      ("Can not use .parent on mem_type: %d\n", (int)mem->memory_subtype));
    VORA_DEBUG_ASSERT(mem->relationship.parent == bank, ("Mixed banks on global list"));
}

// For new kernel blocks, which have no neighbour in the list to be placed beside.
VORA_MEM_INLINE void global_list_insert_tail(vora_mem_bank *bank, vora_mem *mem)
{
    global_list_check(bank, mem);
    _vora_embedded_list_insert_tail(&bank->all_memory, &mem->memlink);
}

// Position carries meaning here: the new descriptor must describe the memory directly behind
// existing, or bank_free would try to merge the wrong pair.
VORA_MEM_INLINE void global_list_insert_after(vora_mem_bank *bank, vora_mem *existing, vora_mem *mem)
{
    global_list_check(bank, existing);
    global_list_check(bank, mem);
    _vora_embedded_list_insert_after(&existing->memlink, &mem->memlink);
}

VORA_MEM_INLINE void global_list_insert_before(vora_mem_bank *bank, vora_mem *existing, vora_mem *mem)
{
    global_list_check(bank, existing);
    global_list_check(bank, mem);
    _vora_embedded_list_insert_before(&existing->memlink, &mem->memlink);
}

VORA_MEM_INLINE void global_list_unlink(vora_mem_bank *bank, vora_mem *mem)
{
    global_list_check(bank, mem);
    _vora_embedded_list_remove(&mem->memlink);
}

/* --- descriptor pool */

void descriptor_pool_release_all(void)
{
    // The caller holds descriptor_mutex or, while the manager is closing, is the pool's sole user.
    while (!_vora_embedded_list_is_empty(&descriptor_pool_head)) {
        vora_mem *mem = mem_from_custom_link(descriptor_pool_head.next);
        _vora_embedded_list_remove(&mem->custom.link);
        _vora_base_arch_mem_free_descriptor(mem);
    }
    descriptor_pool_count = 0;
}

// Also cleans up after a start that failed halfway, hence the test for a missing mutex.
void descriptor_pool_end(void)
{
    descriptor_pool_release_all();
    if (NULL != descriptor_mutex) _vora_sys_mutex_destroy(descriptor_mutex);
    descriptor_mutex = NULL;
}

vora_err_code descriptor_pool_start(void)
{
    descriptor_mutex = _vora_sys_mutex_create();
    if (NULL == descriptor_mutex) return VORA_ERR_FUNCTION_FAILED;
    // Filled ahead so that early splits find descriptors ready. If one can't be made, those
    // already in the pool are freed again.
    while (descriptor_pool_count < kDescriptorPoolSize) {
        vora_mem *mem = _vora_base_arch_mem_allocate_descriptor();
        if (NULL == mem) {
            descriptor_pool_end();
            return VORA_ERR_OUT_OF_MEMORY;
        }
        _vora_embedded_list_insert_tail(&descriptor_pool_head, &mem->custom.link);
        descriptor_pool_count += 1;
    }
    return VORA_ERR_NO_ERROR;
}

/* --- the bank's descriptor cache: splits and merges take and give descriptors
 * under the bank's mutex, without the global pool's mutex */

VORA_MEM_INLINE vora_mem *bank_descriptor_get(vora_mem_bank *bank)
{
    // An empty cache falls back on the global pool, which takes descriptor_mutex while the bank's
    // mutex is held. Taking the two in the opposite order elsewhere could deadlock.
    if (0 == bank->descriptor_cache_count) return descriptor_pool_get();
    vora_mem *mem = mem_from_custom_link(bank->descriptor_cache.next);
    _vora_embedded_list_remove(&mem->custom.link);
    bank->descriptor_cache_count -= 1;
    return mem;
}

VORA_MEM_INLINE void bank_descriptor_release(vora_mem_bank *bank, vora_mem *descriptor)
{
    // A full cache passes the descriptor on to the global pool, so a bank holds back at most
    // eight.
    if (bank->descriptor_cache_count >= kBankDescriptorCacheSize) {
        descriptor_pool_release(descriptor);
        return;
    }
    VORA_DEBUG_ASSERT(_vora_embedded_list_is_empty(&descriptor->memlink),
                      ("Releasing descriptor which is on a global memory list"));
    VORA_DEBUG_ASSERT(NULL == descriptor->custom.link.next && NULL == descriptor->custom.link.prev,
                      ("Releasing descriptor which is on a custom memory list"));
    // Cleared before it is linked, because a descriptor must come out of the cache without traces
    // of its former block.
    _vora_base_arch_descriptor_clear(descriptor);
    /* Last in, first out: a merge's descriptor serves the next split while
     * it is still in the cache. */
    _vora_embedded_list_insert_after(&bank->descriptor_cache, &descriptor->custom.link);
    bank->descriptor_cache_count += 1;
}

/* Gives the bank's cached descriptors to the global pool. */
void bank_descriptor_flush(vora_mem_bank *bank)
{
    bank_check_lock(bank, "Bank not locked while flushing its descriptors\n");
    while (0 != bank->descriptor_cache_count) descriptor_pool_release(bank_descriptor_get(bank));
}

/* --- splitting and merging */

/* A move of the boundary between two descriptors of one bank that keeps both
 * descriptors' order and size class up to date. */
VORA_MEM_INLINE vora_err_code resize_blocks(vora_mem_bank *bank, vora_mem *a, vora_mem *b, s32 size)
{
    (void)bank;
    // The classes are recomputed only after the move has succeeded; a refused one returns with
    // them as they were.
    vora_err_code err = _vora_base_arch_mem_resize_blocks(a, b, size);
    if (VORA_ERR_NO_ERROR != err) return err;
    size_changed(a);
    size_changed(b);
    return VORA_ERR_NO_ERROR;
}

/* Joins tail into head; head continues as the merged block. On a refused move
 * (different kernel blocks) nothing changes. */
VORA_MEM_INLINE vora_err_code merge_mem(vora_mem_bank *bank, vora_mem *head, vora_mem *tail)
{
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_NORMAL == head->memory_subtype && VORA_MEM_TYPE_NORMAL == tail->memory_subtype,
                      ("Can not use .parent on mem_type: %d\n", (int)head->memory_subtype));
    VORA_DEBUG_ASSERT(head->relationship.parent == tail->relationship.parent, ("Attempt to do an interbank merge"));
    VORA_DEBUG_ASSERT(!head->is_allocated && !tail->is_allocated, ("Merging memory which is in use"));
    bank_check_lock(bank, "Bank not locked while merge_mem\n");

    // Both sizes are saved before the merge changes them, because the free-list total still counts
    // the old ones.
    const u32 head_size = head->size;
    const u32 tail_size = tail->size;
    /* The tail ends empty and goes back zero-filled: only the head's order
     * and size class need updating. */
    if (VORA_ERR_NO_ERROR != _vora_base_arch_mem_merge_into(head, tail)) return VORA_ERR_FUNCTION_FAILED;
    size_changed(head);
    // Either block may be unlisted, in which case its call does nothing. Afterwards the merged
    // head is on no free list, and the caller has to list it, release it or merge it further.
    bank_remove_from_free_list(bank, head, head_size);
    bank_remove_from_free_list(bank, tail, tail_size);
    global_list_unlink(bank, tail);
    bank_descriptor_release(bank, tail);
    return VORA_ERR_NO_ERROR;
}

/* Cuts block down to size bytes at the first multiple of alignment in it; the
 * bytes before and after become free blocks of their own. */
vora_err_code split_mem(vora_mem_bank *bank, vora_mem *block, u32 size, u32 alignment)
{
    // Also requires that the block can hold the prefix plus size; otherwise rest below would wrap.
    // The free-list search and the enlarged kernel request see to that.
    VORA_DEBUG_ASSERT(size >= kMinimumAlloc, ("Size %d below minimum supported alloc size %d", (int)size, (int)kMinimumAlloc));
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_NORMAL == block->memory_subtype,
                      ("Can not use .parent on mem_type: %d\n", (int)block->memory_subtype));
    bank_check_lock(bank, "Bank not locked while split_mem\n");

    // A block at 0x10040 with alignment 0x100 has a prefix of 0xC0, or 192 bytes. If it holds 1024
    // bytes and 256 are wanted, rest is 576.
    const u32 prefix = (u32)(align(block->vora_addr, alignment) - block->vora_addr);
    const u32 rest = block->size - prefix - size;

    vora_mem *prefix_mem = NULL;
    vora_mem *rest_mem = NULL;
    // Both descriptors are obtained before anything is changed, so running out of them leaves the
    // block whole.
    if (0 != prefix) prefix_mem = bank_descriptor_get(bank);
    // A remainder under 64 bytes gets no descriptor and stays part of the block.
    if (rest >= kMinimumAlloc) rest_mem = bank_descriptor_get(bank);
    if ((0 != prefix && NULL == prefix_mem) || (rest >= kMinimumAlloc && NULL == rest_mem)) {
        if (NULL != prefix_mem) bank_descriptor_release(bank, prefix_mem);
        if (NULL != rest_mem) bank_descriptor_release(bank, rest_mem);
        return VORA_ERR_OUT_OF_MEMORY;
    }

    if (NULL != rest_mem) {
        rest_mem->relationship.parent = bank;
        rest_mem->memory_subtype = VORA_MEM_TYPE_NORMAL;
        // The new descriptor starts out empty at the block's end; the split then moves the
        // boundary down by rest bytes.
        rest_mem->vora_addr = block->vora_addr + block->size;
        global_list_insert_after(bank, block, rest_mem);
        if (VORA_ERR_NO_ERROR != _vora_base_arch_mem_split_tail(block, rest_mem, rest)) {
            // Undoes the linking before the descriptors go back, since releasing one that is still
            // on the global list asserts.
            global_list_unlink(bank, rest_mem);
            bank_descriptor_release(bank, rest_mem);
            if (NULL != prefix_mem) bank_descriptor_release(bank, prefix_mem);
            return VORA_ERR_FUNCTION_FAILED;
        }
        size_changed(block);
        size_changed(rest_mem);
        VORA_DEBUG_ASSERT(rest_mem->size == rest, ("Block size incorrect after split. Should be %d, is %d", (int)rest,
                                                   (int)rest_mem->size));
        bank_put_on_free_list(bank, rest_mem);
    }

    if (NULL != prefix_mem) {
        prefix_mem->relationship.parent = bank;
        prefix_mem->memory_subtype = VORA_MEM_TYPE_NORMAL;
        // Starts empty at the block's old start; the resize gives it the first prefix bytes, which
        // leaves the block on an aligned address.
        prefix_mem->vora_addr = block->vora_addr;
        global_list_insert_before(bank, block, prefix_mem);
        if (VORA_ERR_NO_ERROR != resize_blocks(bank, prefix_mem, block, (s32)prefix)) {
            global_list_unlink(bank, prefix_mem);
            bank_descriptor_release(bank, prefix_mem);
            if (NULL != rest_mem) {
                VORA_DEBUG_ASSERT(VORA_ERR_NO_ERROR == merge_mem(bank, block, rest_mem),
                                  ("Failed to merge back previously split memory block pair"));
            }
            return VORA_ERR_FUNCTION_FAILED;
        }
        VORA_DEBUG_ASSERT(prefix_mem->size == prefix, ("Block size incorrect after split. Should be %d, is %d",
                                                       (int)prefix, (int)prefix_mem->size));
        bank_put_on_free_list(bank, prefix_mem);
    }

    // Neither branch above ran, so the order and flag have not been refreshed yet.
    if (NULL == rest_mem && NULL == prefix_mem) size_changed(block);
    return VORA_ERR_NO_ERROR;
}

/* First block of the list that holds size bytes at a multiple of alignment. */
VORA_MEM_INLINE vora_mem *bank_free_list_find(vora_embedded_list_link *head, u32 size, u32 alignment)
{
    // First fit and not best fit: the search stops at the first block that is large enough.
    for (vora_embedded_list_link *l = head->next; l != head; l = l->next) {
        vora_mem *mem = mem_from_custom_link(l);
        // Bytes lost to alignment count as needed. For a block at 0x1040 and alignment 0x100 the
        // prefix is 0xC0, so 256 bytes need a block of at least 448.
        const u64 prefix = align(mem->vora_addr, alignment) - mem->vora_addr;
        if ((u64)mem->size >= (u64)size + prefix) return mem;
    }
    return NULL;
}

// Gives one block of the wanted size, or an error with nothing handed out.
// VORA_ERR_FUNCTION_FAILED lets the caller try another bank, while VORA_ERR_OUT_OF_MEMORY makes it
// give up.
vora_err_code bank_allocate(vora_mem_bank *bank, u32 size, u32 order, u32 alignment, u32 vora_access,
                            vora_mem **result)
{
    mutex_take(bank->mutex);
    vora_mem *block = NULL;
    /* Only the size classes that may hold blocks, smallest first. */
    u32 classes = bank->lists_in_use & (~0u << (order - kOrderMinimum));
    // For 192 bytes, order 7, the mask starts at class 1. Class 1 may hold both smaller and larger
    // blocks than that, and a larger class can still fail on alignment, so the search goes on
    // until a block fits or no classes are left.
    while (0 != classes && NULL == block) {
        const u32 i = (u32)__builtin_ctz(classes);
        // Drops the lowest set bit, the class just chosen: binary 1100 becomes 1000.
        classes &= classes - 1;
        vora_embedded_list_link *exact = &bank->free_list_exact[i];
        vora_embedded_list_link *bigger = &bank->free_list_bigger[i];
        /* A list head is empty when it points to itself. The tests are
         * combined without branches: which lists hold blocks varies from one
         * allocation to the next. */
        const u32 exact_used = (u32)(exact->next != exact);
        const u32 bigger_used = (u32)(bigger->next != bigger);
        if (0 == (exact_used | bigger_used)) {
            // The late clearing of the bit that removal leaves set. It is done under the mutex, so
            // no block can be added in between.
            bank->lists_in_use &= ~(1u << i);
            continue;
        }
        /* Every block on exact list i has 2^(i + 6) bytes: when size is more,
         * the search there cannot find one. */
        if (0 != (exact_used & (u32)(size <= (1u << (i + kOrderMinimum))))) {
            block = bank_free_list_find(exact, size, alignment);
            if (NULL != block) {
                VORA_DEBUG_ASSERT(block->relationship.parent == bank, ("Found corrupted memory block on exact free list"));
            }
        }
        // Bigger blocks are tried after the exact ones of the same class, as taking one usually
        // means more splitting.
        if (NULL == block && 0 != bigger_used) {
            block = bank_free_list_find(bigger, size, alignment);
            if (NULL != block) {
                VORA_DEBUG_ASSERT(block->relationship.parent == bank, ("Found corrupted memory block on bigger free list"));
            }
        }
    }

    if (NULL != block) {
        // Taken off the list before the split, which changes the size that the free total counts.
        bank_remove_from_free_list(bank, block, block->size);
    } else {
        // The kernel request runs without the mutex, so other threads can go on using the bank.
        // The new block is still private to this thread.
        mutex_give(bank->mutex);

        /* A new kernel block starts on a 128 KiB boundary; a larger alignment
         * needs room to move the block's start up to it. */
        u64 request = align(size, alignment);
        // With alignment 0x40000, a 4096-byte request becomes 0x40000 and then 0x60000. If the
        // kernel block starts 0x20000 short of the boundary, 0x40000 bytes still remain behind it.
        if (alignment > kKernelBlockStartAlignment) request += alignment - kKernelBlockStartAlignment;
        const u64 kernel_size = align(request, VORA_ARCH_MEM_KERNEL_BLOCK_GRANULE);
        // Rejects sizes that do not fit 32 bits and orders for which the bank has no list, because
        // the block could not be put on a free list later.
        if (kernel_size > 0xFFFFFFFFull ||
            get_order((u32)kernel_size) > bank->order_maximum) {
            return VORA_ERR_FUNCTION_FAILED;
        }

        // Comes from the global pool because the bank's own cache may be used only under the
        // bank's mutex.
        block = descriptor_pool_get();
        if (NULL == block) return VORA_ERR_OUT_OF_MEMORY;
        if (VORA_ERR_NO_ERROR != _vora_base_arch_mem_get_memory(bank->cache_settings, (u32)request, block)) {
            descriptor_pool_release(block);
            return VORA_ERR_FUNCTION_FAILED;
        }
        // The parent must be set before size_changed, which clears is_pow2 for a block without a
        // bank.
        block->relationship.parent = bank;
        block->memory_subtype = VORA_MEM_TYPE_NORMAL;
        size_changed(block);
        // From here the mutex stays held until the block is split and marked. Before that it looks
        // free, and a neighbour being freed could try to merge with it.
        mutex_take(bank->mutex);
        global_list_insert_tail(bank, block);
    }

    vora_err_code err = split_mem(bank, block, size, alignment);
    // The uncut block is kept on a free list for later requests, even if it has just come from the
    // kernel.
    if (VORA_ERR_NO_ERROR != err) {
        size_changed(block);
        bank_put_on_free_list(bank, block);
        mutex_give(bank->mutex);
        return err;
    }

    block->alignment = alignment;
    // Set under the mutex, since bank_free reads this flag on neighbouring blocks to decide
    // whether to merge.
    block->is_allocated = VORA_TRUE;
    block->effective_rights = vora_access;
    bank->allocated_elements += 1;
    store_relaxed(&bank->size_allocated, bank->size_allocated + size);
    // Raises the peak recorded for the running period; new_period later derives the holdback from
    // these slots.
    u32 *peak = &bank->past_size_allocated[load_relaxed(&current_period) % VORA_MEM_HOLDBACK_PERIODS];
    if (*peak < bank->size_allocated) *peak = bank->size_allocated;
    mutex_give(bank->mutex);
    *result = block;
    return VORA_ERR_NO_ERROR;
}

// The block must already be off its caller's list and unmapped. Its descriptor may be recycled
// here, so the handle is dead on return.
void bank_free(vora_mem_bank *bank, vora_mem *block)
{
    VORA_DEBUG_ASSERT_POINTER(bank);
    VORA_DEBUG_ASSERT_POINTER(block);
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_NORMAL == block->memory_subtype,
                      ("Can not use .parent on mem_type: %d\n", (int)block->memory_subtype));
    VORA_DEBUG_ASSERT(block->relationship.parent == bank,
                      ("Mem 0x%X does not belong to bank 0x%X", VORA_MEM_PTR32(block), VORA_MEM_PTR32(bank)));

    mutex_take(bank->mutex);
    // Cleared first because merge_mem asserts that both blocks are unallocated.
    block->is_allocated = VORA_FALSE;
    bank->allocated_elements -= 1;
    VORA_DEBUG_ASSERT(bank->size_allocated >= block->size, ("Incorrect allocation status"));
    store_relaxed(&bank->size_allocated, bank->size_allocated - block->size);

    // The list head is not a block, so a block at either end of the list has no neighbour on that
    // side.
    if (block->memlink.prev != &bank->all_memory) {
        vora_mem *previous = mem_from_memlink(block->memlink.prev);
        // After a merge the previous descriptor stands for both blocks, and the old one has been
        // recycled. A refused merge, as between two kernel blocks, leaves block as it was.
        if (!previous->is_allocated && VORA_ERR_NO_ERROR == merge_mem(bank, previous, block)) block = previous;
    }
    if (block->memlink.next != &bank->all_memory) {
        vora_mem *next = mem_from_memlink(block->memlink.next);
        // The result can be ignored: block stays the valid descriptor whether or not next was
        // joined to it.
        if (!next->is_allocated) (void)merge_mem(bank, block, next);
    }

    // The sum leaves this block out, as it is neither allocated nor listed now. With 10 MiB
    // allocated, 2 MiB free and a holdback of 12 MiB, the block is released. A new bank has a
    // holdback of 0, so whole blocks go back at once until the first period begins.
    if ((u64)bank->size_allocated + bank->free_list_size >= bank->holdback_size &&
        _vora_base_arch_mem_is_full_block(block)) {
        global_list_unlink(bank, block);
        bank_remove_from_free_list(bank, block, block->size);
        // Once unlinked, the block can't be found by other threads, so the kernel call needs no
        // mutex.
        mutex_give(bank->mutex);
        _vora_base_arch_mem_release_memory(block);
        descriptor_pool_release(block);
        return;
    }
    bank_put_on_free_list(bank, block);
    mutex_give(bank->mutex);
}

/* Gives every free whole kernel block of the bank back; parts of kernel
 * blocks stay. Called with the bank's mutex held. */
void bank_clear_free_list(vora_mem_bank *bank)
{
    for (u32 i = 0; i < list_count(bank); ++i) {
        vora_embedded_list_link *lists[2] = {&bank->free_list_exact[i], &bank->free_list_bigger[i]};
        for (vora_embedded_list_link *head : lists) {
            vora_embedded_list_link *l = head->next;
            while (l != head) {
                vora_mem *mem = mem_from_custom_link(l);
                // Moves on before the block is released, as its link is cleared or freed with the
                // descriptor.
                l = l->next;
                if (!_vora_base_arch_mem_is_full_block(mem)) continue;
                // The lists_in_use bits stay set; a later allocation clears those of classes found
                // empty.
                bank_remove_from_free_list(bank, mem, mem->size);
                global_list_unlink(bank, mem);
                _vora_base_arch_mem_release_memory(mem);
                descriptor_pool_release(mem);
            }
        }
    }
}

/* Reports and frees the bank's leaked blocks, then gives all its memory back
 * and frees the bank. */
void bank_destroy(vora_mem_bank *bank)
{
    // A bank whose setup failed early may have no mutex, and then it has no allocations either.
    if (0 != bank->allocated_elements && NULL != bank->mutex) {
        vora_mem_handle leaked = NULL;
        vora_mem *leaked_last = NULL; /* appending behind the last block keeps the walk linear */
        mutex_take(bank->mutex);
        for (vora_embedded_list_link *l = bank->all_memory.next; l != &bank->all_memory; l = l->next) {
            vora_mem *mem = mem_from_memlink(l);
            if (!mem->is_allocated) continue;
            // Leaked blocks may still be linked into their callers' lists; cutting these links
            // lets them be chained into one list here.
            mem->custom.user.next = NULL;
            mem->custom.user.prev = NULL;
            if (NULL == leaked_last) {
                leaked = &mem->cached_addr_info;
            } else {
                (void)_vora_base_common_mem_list_insert_after(&leaked_last->cached_addr_info, &mem->cached_addr_info);
            }
            leaked_last = mem;
            _vora_sys_printf("Leaked memory block\n");
            _vora_sys_printf("\tHandle: 0x%X\n", VORA_MEM_PTR32(mem));
            _vora_sys_printf("\tVora address: 0x%X\n", mem->vora_addr);
            _vora_sys_printf("\tEffective size: %d\n", (int)mem->size);
            _vora_sys_printf("\tRequested rights: 0x%08x\n", mem->effective_rights);
        }
        // Must be released before the blocks are freed, since bank_free takes the same mutex for
        // each of them.
        mutex_give(bank->mutex);
        _vora_base_common_mem_list_free(leaked);
    }

    // Taken off the bank list first, which also lets the loop in destroy_memory_banks come to an
    // end.
    _vora_embedded_list_remove(&bank->link);
    if (NULL != bank->mutex) {
        // Either array may be missing after a failed setup; there is nothing to clear then.
        if (NULL != bank->free_list_exact && NULL != bank->free_list_bigger) {
            mutex_take(bank->mutex);
            bank_clear_free_list(bank);
            // The cached descriptors would be lost with the bank; they go to the pool, which is
            // closed after the banks.
            bank_descriptor_flush(bank);
            mutex_give(bank->mutex);
        }
        _vora_sys_mutex_destroy(bank->mutex);
    }
    _vora_sys_free(bank->free_list_exact);
    _vora_sys_free(bank->free_list_bigger);
    _vora_sys_free(bank);
}

void destroy_memory_banks(void)
{
    while (!_vora_embedded_list_is_empty(&memory_banks)) bank_destroy(bank_from_link(memory_banks.next));
}

vora_err_code initialize_memory_banks(void)
{
    const u32 count = _vora_base_arch_mem_get_num_capability_sets();
    // A non-empty bank list means that the manager is open already, and a second open fails here.
    if (!_vora_embedded_list_is_empty(&memory_banks) || 0 == count) return VORA_ERR_FUNCTION_FAILED;

    const u32 buffer_size = count * (u32)sizeof(vora_mem_bank_info);
    vora_mem_bank_info *sets = (vora_mem_bank_info *)_vora_sys_malloc(buffer_size);
    if (NULL == sets) return VORA_ERR_OUT_OF_MEMORY;
    if (VORA_ERR_NO_ERROR != _vora_base_arch_mem_get_capability_sets(sets, buffer_size)) {
        _vora_sys_free(sets);
        return VORA_ERR_FUNCTION_FAILED;
    }

    vora_err_code err = VORA_ERR_NO_ERROR;
    // Capability sets with unusable orders are skipped without an error. The loop stops at the
    // first real failure.
    for (u32 s = 0; s < count && VORA_ERR_NO_ERROR == err; ++s) {
        /* Orders 0..5 cannot hold a 64-byte block; orders beyond 31 do not fit a u32. */
        if (sets[s].maximum_order_supported <= 5 || sets[s].maximum_order_supported > 31) continue;
        vora_mem_bank *bank = (vora_mem_bank *)_vora_sys_calloc(1, sizeof(vora_mem_bank));
        if (NULL == bank) {
            err = VORA_ERR_OUT_OF_MEMORY;
            break;
        }
        // Linked before its setup is finished, so that destroy_memory_banks finds and cleans up a
        // half-built bank when a later step fails.
        _vora_embedded_list_insert_tail(&memory_banks, &bank->link);
        list_head_init(&bank->all_memory);
        // Both heads are made valid before the first step that can fail, as bank_destroy may walk
        // them.
        list_head_init(&bank->descriptor_cache);
        bank->mutex = _vora_sys_mutex_create();
        if (NULL == bank->mutex) {
            err = VORA_ERR_FUNCTION_FAILED;
            break;
        }
        bank->rights = sets[s].capabilities;
        bank->order_minimum = (u8)kOrderMinimum;
        bank->order_maximum = (u8)sets[s].maximum_order_supported;
        bank->cache_settings = sets[s].cache_settings;
        for (u32 p = 0; p < VORA_MEM_HOLDBACK_PERIODS; ++p) bank->past_size_allocated[p] = 0;
        const u32 lists = list_count(bank);
        bank->free_list_exact = (vora_embedded_list_link *)_vora_sys_malloc(lists * (u32)sizeof(vora_embedded_list_link));
        bank->free_list_bigger = (vora_embedded_list_link *)_vora_sys_malloc(lists * (u32)sizeof(vora_embedded_list_link));
        if (NULL == bank->free_list_exact || NULL == bank->free_list_bigger) {
            err = VORA_ERR_OUT_OF_MEMORY;
            break;
        }
        // The heads point to themselves, so they must be set up in their final place and the
        // arrays can't be moved afterwards.
        for (u32 i = 0; i < lists; ++i) {
            list_head_init(&bank->free_list_exact[i]);
            list_head_init(&bank->free_list_bigger[i]);
        }
        if (VORA_ERR_NO_ERROR != _vora_base_arch_mem_init_bank(bank->cache_settings)) err = VORA_ERR_OUT_OF_MEMORY;
    }
    _vora_sys_free(sets);
    // If each set was skipped there is no bank to allocate from, which counts as a failed open.
    if (VORA_ERR_NO_ERROR == err && _vora_embedded_list_is_empty(&memory_banks)) err = VORA_ERR_FUNCTION_FAILED;
    if (VORA_ERR_NO_ERROR != err) destroy_memory_banks();
    return err;
}

// Starts the pool, the architecture layer and the banks in the order in which they need each
// other. A failure undoes the finished steps in reverse.
vora_err_code initialize_memory_system(void)
{
    vora_err_code err = descriptor_pool_start();
    if (VORA_ERR_NO_ERROR != err) return err;
    err = _vora_base_arch_mem_open();
    if (VORA_ERR_NO_ERROR != err) {
        descriptor_pool_end();
        return err;
    }
    err = initialize_memory_banks();
    if (VORA_ERR_NO_ERROR != err) {
        _vora_base_arch_mem_close();
        descriptor_pool_end();
        return err;
    }
    return VORA_ERR_NO_ERROR;
}

void terminate_memory_system(void)
{
    // The banks go first: they return memory to the architecture layer and descriptors to the
    // pool, so both must still be open.
    destroy_memory_banks();
    _vora_base_arch_mem_close();
    descriptor_pool_end();
}

/* The rights asked for must all be offered by the bank. */
vora_bool compatible_rights(const vora_mem_bank *bank, u32 vora_access)
{
    // Only the low 8 bits of the request are compared. A bank with rights 0x3 accepts 0x1 but
    // refuses 0x4, and 0x101 is treated like 0x1.
    return (0 == ((vora_access & 0xFFu) & ~bank->rights)) ? VORA_TRUE : VORA_FALSE;
}

// A plain cast that checks nothing. It works because the handle is the address of cached_addr_info
// at the start of the descriptor.
vora_mem *checked_user_mem(vora_mem_handle handle) { return (vora_mem *)handle; }

/* Unlinks the block from its caller's list; gives its former next block, or
 * its former previous one when it had no next. Every free runs it. */
VORA_MEM_INLINE vora_mem_handle user_list_remove(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Can't remove a NULL handle"));
    vora_mem *mem = checked_user_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Trying remove an unallocated block from a user defined list"));
    vora_mem *next = mem->custom.user.next;
    vora_mem *prev = mem->custom.user.prev;
    // The neighbours are joined to each other before the block's own links are cleared, so the
    // rest of the list stays whole.
    if (NULL != next) next->custom.user.prev = prev;
    if (NULL != prev) prev->custom.user.next = next;
    mem->custom.user.next = NULL;
    mem->custom.user.prev = NULL;
    if (NULL != next) return &next->cached_addr_info;
    return (NULL != prev) ? &prev->cached_addr_info : NULL;
}

} // namespace

namespace vora_mem_manager {

// Gives the floor of the base-2 logarithm, but at least 6: 64 gives 6, 128 and 200 give 7, and 0
// gives 6. The OR also keeps __builtin_clz from seeing 0, for which its result is undefined.
u32 get_order(u32 size)
{
    /* Without a branch: with bit 6 set, sizes up to 64 have order 6, and a
     * larger size keeps its highest bit. */
    static_assert(kMinimumAlloc == 1u << kOrderMinimum, "the smallest block is 2^kOrderMinimum bytes");
    return 31u - (u32)__builtin_clz(size | kMinimumAlloc);
}

// When the pool is empty a descriptor is newly allocated, so the pool size is no limit on the
// number in use. The result is null if that allocation fails.
vora_mem *descriptor_pool_get(void)
{
    vora_mem *mem = NULL;
    mutex_take(descriptor_mutex);
    if (descriptor_pool_count > 0) {
        mem = mem_from_custom_link(descriptor_pool_head.next);
        _vora_embedded_list_remove(&mem->custom.link);
        descriptor_pool_count -= 1;
    } else {
        mem = _vora_base_arch_mem_allocate_descriptor();
    }
    mutex_give(descriptor_mutex);
    return mem;
}

// The descriptor must be off both kinds of list. A descriptor that is kept is cleared first, so
// the next user starts with an empty one.
void descriptor_pool_release(vora_mem *descriptor)
{
    VORA_DEBUG_ASSERT_POINTER(descriptor);
    VORA_DEBUG_ASSERT(_vora_embedded_list_is_empty(&descriptor->memlink),
                      ("Releasing descriptor which is on a global memory list"));
    VORA_DEBUG_ASSERT(NULL == descriptor->custom.link.next && NULL == descriptor->custom.link.prev,
                      ("Releasing descriptor which is on a custom memory list"));
    mutex_take(descriptor_mutex);
    if (descriptor_pool_count > kDescriptorPoolSize - 1) {
        _vora_base_arch_mem_free_descriptor(descriptor);
    } else {
        _vora_base_arch_descriptor_clear(descriptor);
        _vora_embedded_list_insert_tail(&descriptor_pool_head, &descriptor->custom.link);
        descriptor_pool_count += 1;
    }
    mutex_give(descriptor_mutex);
}

} // namespace vora_mem_manager

VORA_C_BEGIN

vora_mem_bank *_vora_base_common_mem_debug_get_bank(u32 index)
{
    // Index 0 is the first bank in the list; an index past the last one gives null.
    for (vora_embedded_list_link *l = memory_banks.next; l != &memory_banks; l = l->next) {
        if (0 == index--) return bank_from_link(l);
    }
    return NULL;
}

void _vora_base_common_mem_debug_set_free_size_check(vora_bool enabled) { free_size_check = enabled; }

u32 _vora_base_common_mem_debug_free_size(vora_mem_bank *bank) { return bank_calculate_free_size(bank); }

u32 _vora_base_common_mem_debug_descriptor_pool_count(void)
{
    mutex_take(descriptor_mutex);
    const u32 count = descriptor_pool_count;
    mutex_give(descriptor_mutex);
    return count;
}

vora_err_code _vora_base_common_mem_open(vora_base_ctx_handle ctx)
{
    (void)ctx;
    return initialize_memory_system();
}

void _vora_base_common_mem_close(vora_base_ctx_handle ctx)
{
    (void)ctx;
    terminate_memory_system();
}

// Returns a handle with one reference, mapped for the CPU where possible, or null. Banks are tried
// in list order, and the first that can deliver wins.
vora_mem_handle _vora_base_common_mem_alloc(vora_base_ctx_handle ctx, u32 requested_size, u32 alignment,
                                            u32 vora_access)
{
    (void)ctx;
    // The limit keeps the rounding within 32 bits: 0xFFFFFFC0 is the largest size accepted, and it
    // is a multiple of 64 already.
    if (0 == requested_size || requested_size > 0xFFFFFFFFu - (kMinimumAlloc - 1)) return NULL;
    // A request of 100 bytes becomes 128, with order 7.
    const u32 size = (u32)align(requested_size, kMinimumAlloc);
    const u32 order = get_order(size);
    // Raised before the power-of-two test, so 0 or 48 is accepted as 64, while 96 is rejected.
    if (alignment < kMinimumAlloc) alignment = kMinimumAlloc;
    if (!is_power_of_two(alignment)) return NULL;

    vora_mem *block = NULL;
    for (vora_embedded_list_link *l = memory_banks.next; l != &memory_banks && NULL == block; l = l->next) {
        vora_mem_bank *bank = bank_from_link(l);
        if (!compatible_rights(bank, vora_access) || bank->order_maximum < order) continue;
        vora_err_code err = bank_allocate(bank, size, order, alignment, vora_access, &block);
        // A bank that can't serve the request leads on to the next one, but a lack of descriptors
        // would affect the other banks too.
        if (VORA_ERR_OUT_OF_MEMORY == err) return NULL;
    }
    if (NULL == block) return NULL;

    block->cached_addr_info.vora_address = block->vora_addr;
    void *cpu = NULL;
    // A failed mapping does not fail the allocation. The block then has a null CPU address and a
    // map count of 0, and mem_free skips the unmapping.
    if (_vora_base_arch_mem_map(block, 0, block->size, VORA_MEM_PTR_READABLE | VORA_MEM_PTR_WRITABLE, &cpu)) {
        block->cached_addr_info.cpu_address = cpu;
        atomic_initialize(&block->cpu_map_ref_count, 1);
    } else {
        block->cached_addr_info.cpu_address = NULL;
        atomic_initialize(&block->cpu_map_ref_count, 0);
    }
    atomic_initialize(&block->ref_count, 1);
    return &block->cached_addr_info;
}

// Takes the block off its caller's list and unmaps it, then lets its subtype decide who gets the
// memory back. Null is ignored.
void _vora_base_common_mem_free(vora_mem_handle handle)
{
    if (NULL == handle) return;
    vora_mem *mem = checked_user_mem(handle);
    if (VORA_MEM_TYPE_NORMAL == mem->memory_subtype) {
        VORA_DEBUG_ASSERT(NULL != mem->relationship.parent,
                          ("Memory handle 0x%X does not belong to any memory bank!", VORA_MEM_PTR32(mem)));
    }
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Double free of memory block 0x%X detected", VORA_MEM_PTR32(mem)));

    (void)user_list_remove(handle);
    // Unmapped while the descriptor still describes the memory, because the steps below may
    // recycle it.
    if (NULL != mem->cached_addr_info.cpu_address) {
        _vora_base_arch_mem_unmap(mem);
        mem->cached_addr_info.cpu_address = NULL;
    }

    switch (mem->memory_subtype) {
    case VORA_MEM_TYPE_HEAP:
        _vora_base_common_mem_heap_free(mem);
        // Heap and external descriptors belong to no bank, so they go back to the pool here;
        // bank_free deals with those of normal blocks itself.
        descriptor_pool_release(mem);
        break;
    case VORA_MEM_TYPE_EXTERNAL_MEMORY:
        _vora_base_arch_release_phys_mem(mem);
        descriptor_pool_release(mem);
        break;
    case VORA_MEM_TYPE_NORMAL:
        bank_free(mem->relationship.parent, mem);
        break;
    default:
        VORA_DEBUG_ASSERT(0, ("Invalid memory subtype type %d given to _vora_mem_free\n", (int)mem->memory_subtype));
    }
}

vora_addr _vora_base_common_mem_addr_get_full(vora_mem_handle handle, u32 offset)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Can't get vora address for a NULL handle"));
    vora_mem *mem = checked_user_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    // A heap works out the address itself, and the bounds check below is not applied to it.
    if (VORA_MEM_TYPE_HEAP == mem->memory_subtype) return _vora_base_common_mem_heap_addr_get(mem, offset);
    // An offset equal to the size is allowed, so a caller can ask for the address just past the
    // block.
    VORA_DEBUG_ASSERT(offset <= mem->size, ("mem_addr_get would result in address beyond end of buffer. Handle 0x%X. "
                                            "Size %d < offset %d)",
                                            VORA_MEM_PTR32(mem), (int)mem->size, (int)offset));
    return mem->vora_addr + offset;
}

// The result is the block's size and not the size requested: for 100 bytes it is at least 128.
u32 _vora_base_common_mem_size_get(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Can't get size of a NULL handle"));
    vora_mem *mem = checked_user_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_NORMAL == mem->memory_subtype || VORA_MEM_TYPE_HEAP == mem->memory_subtype ||
                          VORA_MEM_TYPE_EXTERNAL_MEMORY == mem->memory_subtype,
                      ("_vora_mem_size_get requested on unsupported memory subtype %d\n", (int)mem->memory_subtype));
    return mem->size;
}

u32 _vora_base_common_mem_order_get(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Can't get order of a NULL handle"));
    vora_mem *mem = checked_user_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_HEAP != mem->memory_subtype, ("_vora_mem_order_get called on a heap, not supported\n"));
    VORA_DEBUG_ASSERT(VORA_MEM_TYPE_NORMAL == mem->memory_subtype,
                      ("_vora_mem_size_get requested on unsupported memory subtype %d\n", (int)mem->memory_subtype));
    return mem->order;
}

u32 _vora_base_common_mem_alignment_get(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Can't get aligment for a NULL handle"));
    vora_mem *mem = checked_user_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    return mem->alignment;
}

// Gives the access bits as they were passed to the allocation, including those above the low 8
// that bank selection ignores.
u32 _vora_base_common_mem_usage_get(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Can't get memory usage of a NULL handle"));
    vora_mem *mem = checked_user_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Operation on free memory block 0x%X detected", VORA_MEM_PTR32(mem)));
    return mem->effective_rights;
}

// Adds up the counters without locks, so with other threads allocating the sum may not match any
// single moment.
u32 _vora_base_common_mem_get_total_allocated_size(void)
{
    u32 total = 0;
    for (vora_embedded_list_link *l = memory_banks.next; l != &memory_banks; l = l->next) {
        total += load_relaxed(&bank_from_link(l)->size_allocated);
    }
    return total;
}

void _vora_base_common_mem_new_period(void)
{
    // Moved on before the banks are visited, so allocations may already record in the new slot
    // while the holdbacks are being updated.
    const u32 period = __atomic_add_fetch(&current_period, 1u, __ATOMIC_RELAXED);
    for (vora_embedded_list_link *l = memory_banks.next; l != &memory_banks; l = l->next) {
        vora_mem_bank *bank = bank_from_link(l);
        mutex_take(bank->mutex);
        u32 peak = 0;
        for (u32 p = 0; p < VORA_MEM_HOLDBACK_PERIODS; ++p) {
            if (bank->past_size_allocated[p] > peak) peak = bank->past_size_allocated[p];
        }
        // A peak of 80 MiB gives an extra of 10 MiB and a holdback of 90 MiB. At 160 MiB the extra
        // would be 20 MiB, is cut to 16, and the holdback is 176 MiB.
        const u32 extra = (peak / 8 < kHoldbackExtraMax) ? peak / 8 : kHoldbackExtraMax;
        bank->holdback_size = peak + extra;
        // Cleared after the peak is taken, so the oldest period still counts once more before its
        // slot is reused.
        bank->past_size_allocated[period % VORA_MEM_HOLDBACK_PERIODS] = 0;
        mutex_give(bank->mutex);
    }
}

// Ignores the holdback and returns every whole free kernel block, along with the spare
// descriptors.
void _vora_base_common_mem_free_unused_mem(vora_base_ctx_handle ctx)
{
    (void)ctx;
    for (vora_embedded_list_link *l = memory_banks.next; l != &memory_banks; l = l->next) {
        vora_mem_bank *bank = bank_from_link(l);
        mutex_take(bank->mutex);
        bank_clear_free_list(bank);
        // Comes before the pool is emptied below, so that the banks' cached descriptors are freed
        // with it.
        bank_descriptor_flush(bank);
        mutex_give(bank->mutex);
    }
    mutex_take(descriptor_mutex);
    // The pool stays usable: later requests allocate new descriptors, and released ones fill it
    // again.
    descriptor_pool_release_all();
    mutex_give(descriptor_mutex);
}

/* --- the caller's block lists */

vora_mem_handle _vora_base_common_mem_list_insert_after(vora_mem_handle current_handle, vora_mem_handle newnext_handle)
{
    if (NULL == current_handle) return newnext_handle;
    if (NULL == newnext_handle) return current_handle;
    vora_mem *current = checked_user_mem(current_handle);
    vora_mem *newnext = checked_user_mem(newnext_handle);
    VORA_DEBUG_ASSERT(current->is_allocated && newnext->is_allocated,
                      ("Inserting unallocated memory block to user defined list"));
    // The walk goes to the end of the list, so newnext is appended there even if current is in the
    // middle. Blocks that already follow newnext come along with it.
    vora_mem *last = current;
    while (NULL != last->custom.user.next) last = last->custom.user.next;
    VORA_DEBUG_ASSERT_POINTER(last);
    last->custom.user.next = newnext;
    newnext->custom.user.prev = last;
    return current_handle;
}

// Puts newprev directly in front of current and returns it. Its own next link is overwritten, so
// it should be a single block and not the head of a list.
vora_mem_handle _vora_base_common_mem_list_insert_before(vora_mem_handle current_handle,
                                                         vora_mem_handle newprev_handle)
{
    if (NULL == newprev_handle) return current_handle;
    if (NULL == current_handle) return newprev_handle;
    vora_mem *current = checked_user_mem(current_handle);
    vora_mem *newprev = checked_user_mem(newprev_handle);
    VORA_DEBUG_ASSERT(current->is_allocated && newprev->is_allocated,
                      ("Inserting unallocated memory block to user defined list"));
    vora_mem *old_prev = current->custom.user.prev;
    newprev->custom.user.next = current;
    newprev->custom.user.prev = old_prev;
    current->custom.user.prev = newprev;
    // When current was the head, newprev becomes the new head, and the caller should keep the
    // returned handle.
    if (NULL != old_prev) old_prev->custom.user.next = newprev;
    return newprev_handle;
}

vora_mem_handle _vora_base_common_mem_list_get_next(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Can't get next for a NULL handle"));
    vora_mem *mem = checked_user_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Trying to walk a user defined list with an unallocated memory block"));
    return (NULL != mem->custom.user.next) ? &mem->custom.user.next->cached_addr_info : NULL;
}

vora_mem_handle _vora_base_common_mem_list_get_previous(vora_mem_handle handle)
{
    VORA_DEBUG_ASSERT(NULL != handle, ("Can't get previous for a NULL handle"));
    vora_mem *mem = checked_user_mem(handle);
    VORA_DEBUG_ASSERT(mem->is_allocated, ("Trying to walk a user defined list with an unallocated memory block"));
    return (NULL != mem->custom.user.prev) ? &mem->custom.user.prev->cached_addr_info : NULL;
}

vora_mem_handle _vora_base_common_mem_list_remove_item(vora_mem_handle handle)
{
    return user_list_remove(handle);
}

// Frees from the given block to the end of the list; blocks in front of it stay. A null list is
// accepted.
void _vora_base_common_mem_list_free(vora_mem_handle list)
{
    vora_mem *mem = checked_user_mem(list);
    while (NULL != mem) {
        VORA_DEBUG_ASSERT(mem->is_allocated, ("Trying to perform free of unallocated memory"));
        // Read before the free, which unlinks the block and may recycle its descriptor.
        vora_mem *next = mem->custom.user.next;
        _vora_base_common_mem_free(&mem->cached_addr_info);
        mem = next;
    }
}

// Adds up block sizes from the given block onwards. Blocks in front of it are not counted, and the
// total is kept in 32 bits.
u32 _vora_base_common_mem_list_size_get(vora_mem_handle list)
{
    VORA_DEBUG_ASSERT(NULL != list, ("Can't calculate size of a NULL list"));
    u32 total = 0;
    for (vora_mem *mem = checked_user_mem(list); NULL != mem; mem = mem->custom.user.next) {
        VORA_DEBUG_ASSERT(mem->is_allocated,
                          ("Trying to get size of invalid memory handle 0x%X", VORA_MEM_PTR32(mem)));
        total += mem->size;
    }
    return total;
}

VORA_C_END
