// Named list: flat array for names 0..255, open-addressing hash table with
// linear probing for larger names.
#include "base/vora_named_list.h"

#include "base/vora_debug.h"
#include "base/vora_runtime.h"

namespace {

// Stores caller-owned pointers under u32 names, with names below 256 indexed directly and larger
// ones held in separately allocated entries found by hashing. Lookup, insert, set and remove first
// choose the half by name, then share find_slot for the hashed half. Removal leaves a marker in
// the slot, which later inserts may reuse and which grow drops when it rebuilds the table.
// Iteration walks the flat array and then the table, keeping its table position inside the list
// itself. The functions do not take the list's mutex on their own, so callers sharing a list
// bracket their calls with lock and unlock.
const u32 kInitialLog2Size = 8;
// The multiplier is odd, so multiplication modulo 2^32 maps distinct names to distinct products;
// collisions come only from dropping the low bits in hash_index.
const u32 kHashMultiplier = 0x9E406CB5u;
// Cannot clash with a real slot, because grow keeps the table at 2^31 slots or fewer.
const u32 kNotFound = 0xFFFFFFFFu;

/* The removal marker keeps probe chains intact; the list record's own
 * address can never be an entry. */
inline vora_hash_list_entry *removal_marker(vora_named_list *hlist)
{
    return reinterpret_cast<vora_hash_list_entry *>(hlist);
}

// Both an empty slot and a marker count as free. Table walks must use this test before
// dereferencing a slot, since a marker points at the list record and not at an entry.
inline bool is_entry(vora_named_list *hlist, const vora_hash_list_entry *slot)
{
    return NULL != slot && removal_marker(hlist) != slot;
}

/* Upper log2_size bits of the 32-bit product. */
inline u32 hash_index(u32 name, u32 log2_size)
{
    // For name 256 the product is 0x406CB500 after truncation to 32 bits: a table of 256 slots
    // takes the top 8 bits, slot 64, and one of 512 slots takes the top 9 bits, slot 128.
    // log2_size must be at least 1, as a shift by 32 is undefined.
    return (u32)(name * kHashMultiplier) >> (32u - log2_size);
}

/* Slot of the entry holding name, or kNotFound. Probing stops at an empty
 * slot or after one full turn; markers are skipped. */
u32 find_slot(vora_named_list *hlist, u32 name)
{
    const u32 start = hash_index(name, hlist->log2_size);
    u32 i = start;
    // The full-turn test is needed because markers can take up the slots that would otherwise be
    // empty, leaving no null to stop at.
    do {
        vora_hash_list_entry *slot = hlist->list[i];
        if (NULL == slot) return kNotFound;
        if (removal_marker(hlist) != slot && slot->name == name) return i;
        // The mask wraps the index, for example from 255 back to 0, and works only because size is
        // a power of two.
        i = (i + 1u) & (hlist->size - 1u);
    } while (i != start);
    return kNotFound;
}

/* First entry at or after slot `from` in table order, or kNotFound. */
u32 next_entry_slot(vora_named_list *hlist, u32 from)
{
    // A start at or past the table size is allowed and finds nothing, which lets iteration pass
    // the last slot plus one.
    for (u32 i = from; i < hlist->size; ++i) {
        if (is_entry(hlist, hlist->list[i])) return i;
    }
    return kNotFound;
}

/* Doubles the hash table. The entries themselves move to the new table, so
 * only the table allocation can fail; the list is then unchanged. */
vora_err_code grow(vora_named_list *hlist)
{
    // At 31 the doubled size would no longer fit in 32 bits.
    if (hlist->log2_size >= 31u) return VORA_ERR_OUT_OF_MEMORY;
    const u32 new_size = hlist->size * 2u;
    // The allocation size is passed as a u32, so the byte count is checked in 64 bits first. With
    // 8-byte pointers, 2^29 slots would need 2^32 bytes and are refused.
    if ((u64)new_size * sizeof(vora_hash_list_entry *) > 0xFFFFFFFFu) return VORA_ERR_OUT_OF_MEMORY;

    vora_hash_list_entry **new_list =
        static_cast<vora_hash_list_entry **>(_vora_sys_calloc(new_size, (u32)sizeof(vora_hash_list_entry *)));
    if (NULL == new_list) return VORA_ERR_OUT_OF_MEMORY;

    const u32 new_log2 = hlist->log2_size + 1u;
    for (u32 i = 0; i < hlist->size; ++i) {
        vora_hash_list_entry *e = hlist->list[i];
        // Markers are left behind: the new table is probed from scratch, so no old chain depends
        // on them.
        if (!is_entry(hlist, e)) continue;
        // The slot must be computed again, since a larger table uses one more bit of the product.
        u32 j = hash_index(e->name, new_log2);
        while (NULL != new_list[j]) {
            VORA_DEBUG_ASSERT(new_list[j]->name != e->name,
                              ("Something is wrong in the hash-list, we got an error-code signaling that multiple "
                               "objects of the same name has been inserted while doubling list"));
            j = (j + 1u) & (new_size - 1u);
        }
        new_list[j] = e;
    }

    // The old table is released only after its entries have been moved; the entries themselves
    // stay at their addresses.
    _vora_sys_free(hlist->list);
    hlist->list = new_list;
    hlist->size = new_size;
    hlist->log2_size = new_log2;
    return VORA_ERR_NO_ERROR;
}

vora_err_code insert_hashed(vora_named_list *hlist, u32 name, void *data)
{
    // The whole chain is searched before a slot is picked, because the name may sit behind a
    // marker that the loop below would otherwise reuse, giving two entries for one name.
    const bool in_use = kNotFound != find_slot(hlist, name);
    // Fullness is tested before the duplicate result, so a nearly full table reports out of memory
    // even for a name it already holds. The limit also guarantees that the loop below meets a free
    // slot.
    if (hlist->num_elements_hash >= hlist->size - 1u) return VORA_ERR_OUT_OF_MEMORY;
    if (in_use) return VORA_ERR_FUNCTION_FAILED;

    const u32 start = hash_index(name, hlist->log2_size);
    u32 i = start;
    // Stops at the first empty slot or marker, so slots freed by removal are used again without
    // growing the table.
    while (is_entry(hlist, hlist->list[i])) {
        i = (i + 1u) & (hlist->size - 1u);
        VORA_DEBUG_ASSERT(i != start, ("Not enough room in the hash-list, even though it hasn't been filled up"));
    }

    // The entry is allocated before the slot and counters change, so a failed allocation leaves
    // the table and the counts untouched.
    vora_hash_list_entry *e = static_cast<vora_hash_list_entry *>(_vora_sys_malloc(sizeof(vora_hash_list_entry)));
    if (NULL == e) return VORA_ERR_OUT_OF_MEMORY;
    e->name = name;
    e->data = data;
    hlist->list[i] = e;
    hlist->num_elements++;
    hlist->num_elements_hash++;

    /* A failed growth leaves the table as it is; inserts are refused once it
     * is full. */
    if (hlist->num_elements_hash >= hlist->size / 2u) (void)grow(hlist);
    return VORA_ERR_NO_ERROR;
}

// Works for both halves of the list without reading the data of a hashed entry.
bool name_in_use(vora_named_list *hlist, u32 name)
{
    if (name < VORA_NAMED_LIST_FLAT_SIZE) return NULL != hlist->flat[name];
    return kNotFound != find_slot(hlist, name);
}

} // namespace

VORA_API vora_named_list *__vora_named_list_allocate(void)
{
    vora_named_list *hlist = static_cast<vora_named_list *>(_vora_sys_malloc(sizeof(vora_named_list)));
    if (NULL == hlist) return NULL;

    hlist->log2_size = kInitialLog2Size;
    hlist->size = 1u << kInitialLog2Size;
    hlist->list = static_cast<vora_hash_list_entry **>(
        _vora_sys_malloc(hlist->size * (u32)sizeof(vora_hash_list_entry *)));
    // Each failure releases what was obtained before it, so the caller receives either a complete
    // list or null.
    if (NULL == hlist->list) {
        _vora_sys_free(hlist);
        return NULL;
    }
    hlist->list_mutex = _vora_sys_mutex_create();
    if (NULL == hlist->list_mutex) {
        _vora_sys_free(hlist->list);
        _vora_sys_free(hlist);
        return NULL;
    }
    hlist->num_elements = 0;
    hlist->num_elements_flat = 0;
    hlist->num_elements_hash = 0;
    hlist->max = 0;
    hlist->num_elements_iterated_flat_array = 0;
    hlist->last_hash_index = 0;
    // The table comes from a plain allocation, and find_slot relies on null for empty slots, so it
    // must be cleared before first use; the same holds for the flat array.
    _vora_sys_memset(hlist->list, 0, hlist->size * (u32)sizeof(vora_hash_list_entry *));
    _vora_sys_memset(hlist->flat, 0, (u32)sizeof(hlist->flat));
    return hlist;
}

// Passes each stored pointer to freefunc once, hashed items first, then releases the list. With a
// null freefunc the items are left alone and remain the caller's to release.
VORA_API void __vora_named_list_free(vora_named_list *hlist, void (*freefunc)(void *data))
{
    VORA_DEBUG_ASSERT_POINTER(hlist);

    if (0 != hlist->num_elements_hash) {
        for (u32 i = 0; i < hlist->size; ++i) {
            vora_hash_list_entry *e = hlist->list[i];
            // Markers are skipped here because they hold the address of the list record, which is
            // released separately at the end.
            if (is_entry(hlist, e)) {
                if (NULL != freefunc) freefunc(e->data);
                e->name = 0;
                e->data = NULL;
                _vora_sys_free(e);
            }
            hlist->list[i] = NULL;
        }
    }
    _vora_sys_free(hlist->list);
    hlist->list = NULL;

    if (0 != hlist->num_elements_flat) {
        for (u32 i = 0; i < VORA_NAMED_LIST_FLAT_SIZE; ++i) {
            if (NULL != hlist->flat[i]) {
                if (NULL != freefunc) freefunc(hlist->flat[i]);
                hlist->flat[i] = NULL;
            }
        }
    }
    _vora_sys_mutex_destroy(hlist->list_mutex);
    _vora_sys_free(hlist);
}

VORA_API vora_err_code __vora_named_list_insert(vora_named_list *hlist, u32 name, void *data)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);

    // max is a high-water mark and not the largest name present: it rises even if the insert is
    // refused below, and removal does not lower it.
    if (name > hlist->max) hlist->max = name;

    /* Null reads as absent: storing it would count an item nobody can see. */
    if (NULL == data) return VORA_ERR_FUNCTION_FAILED;

    if (name < VORA_NAMED_LIST_FLAT_SIZE) {
        // An occupied name is refused and keeps its old data; replacing is the task of set.
        if (NULL != hlist->flat[name]) return VORA_ERR_FUNCTION_FAILED;
        hlist->flat[name] = data;
        hlist->num_elements_flat++;
        hlist->num_elements++;
        return VORA_ERR_NO_ERROR;
    }
    return insert_hashed(hlist, name, data);
}

// Inserts or replaces. A replaced pointer is neither released nor returned, so a caller that still
// needs it must fetch it first.
VORA_API vora_err_code __vora_named_list_set(vora_named_list *hlist, u32 name, void *data)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);

    if (NULL == data) return VORA_ERR_FUNCTION_FAILED;

    if (name < VORA_NAMED_LIST_FLAT_SIZE) {
        // The counts rise only when the slot was empty; a replacement leaves the number of items
        // the same.
        if (NULL == hlist->flat[name]) {
            hlist->num_elements_flat++;
            hlist->num_elements++;
        }
        hlist->flat[name] = data;
        return VORA_ERR_NO_ERROR;
    }

    const u32 slot = find_slot(hlist, name);
    if (kNotFound != slot) {
        hlist->list[slot]->data = data;
        return VORA_ERR_NO_ERROR;
    }
    // The name is known to be absent, so this cannot fail as a duplicate, but it may still run out
    // of memory.
    return __vora_named_list_insert(hlist, name, data);
}

// Hands the stored pointer back to the caller and releases only the list's own entry. Null means
// that the name was absent.
VORA_API void *__vora_named_list_remove(vora_named_list *hlist, u32 name)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);

    if (name < VORA_NAMED_LIST_FLAT_SIZE) {
        void *data = hlist->flat[name];
        if (NULL == data) return NULL;
        hlist->flat[name] = NULL;
        hlist->num_elements_flat--;
        hlist->num_elements--;
        return data;
    }

    const u32 slot = find_slot(hlist, name);
    if (kNotFound == slot) return NULL;
    vora_hash_list_entry *e = hlist->list[slot];
    void *data = e->data;
    e->name = 0;
    e->data = NULL;
    _vora_sys_free(e);
    // Writing null here would cut the probe chain. If two names hash to slot 64 and the second
    // sits in slot 65, a null in slot 64 would make find_slot stop before reaching it.
    hlist->list[slot] = removal_marker(hlist);
    hlist->num_elements--;
    hlist->num_elements_hash--;
    return data;
}

// Searches the hash table alone, so a name below 256 yields null even when its flat slot is
// filled.
VORA_API void *__vora_named_list_get_non_flat(vora_named_list *hlist, u32 name)
{
    const u32 slot = find_slot(hlist, name);
    return (kNotFound == slot) ? NULL : hlist->list[slot]->data;
}

// Returns the first item and stores its name in the iterator; when null is returned the iterator
// is not written. Flat names come in ascending order, hashed ones in slot order.
VORA_API void *__vora_named_list_iterate_begin(vora_named_list *hlist, u32 *iterator)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);
    VORA_DEBUG_ASSERT_POINTER(iterator);

    if (0 == hlist->num_elements) return NULL;

    if (0 != hlist->num_elements_flat) {
        for (u32 i = 0; i < VORA_NAMED_LIST_FLAT_SIZE; ++i) {
            if (NULL != hlist->flat[i]) {
                *iterator = i;
                hlist->num_elements_iterated_flat_array = 1;
                return hlist->flat[i];
            }
        }
    }
    if (0 != hlist->num_elements_hash) {
        const u32 slot = next_entry_slot(hlist, 0);
        if (kNotFound != slot) {
            *iterator = hlist->list[slot]->name;
            // The position lives in the list, so two walks over the hashed items of one list
            // cannot be interleaved.
            hlist->last_hash_index = slot;
            return hlist->list[slot]->data;
        }
    }
    return NULL;
}

VORA_API void *__vora_named_list_iterate_next(vora_named_list *hlist, u32 *iterator)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);
    VORA_DEBUG_ASSERT_POINTER(iterator);

    u32 slot;
    if (*iterator >= VORA_NAMED_LIST_FLAT_SIZE) {
        // Continues from the remembered slot and does not look the name up again, so the current
        // item may be removed between calls. An insert that grows the table moves entries and
        // makes this position meaningless.
        slot = next_entry_slot(hlist, hlist->last_hash_index + 1u);
    } else {
        /* The flat slots after the current name are always scanned: a count
         * of items returned so far goes wrong as soon as the caller removes
         * items during the iteration. */
        for (u32 i = *iterator + 1u; i < VORA_NAMED_LIST_FLAT_SIZE; ++i) {
            if (NULL != hlist->flat[i]) {
                *iterator = i;
                hlist->num_elements_iterated_flat_array++;
                return hlist->flat[i];
            }
        }
        if (0 == hlist->num_elements_hash) return NULL;
        // The flat names are used up, so the walk moves on to the start of the table.
        slot = next_entry_slot(hlist, 0);
    }
    if (kNotFound == slot) return NULL;
    *iterator = hlist->list[slot]->name;
    hlist->last_hash_index = slot;
    return hlist->list[slot]->data;
}

// Returns a free name without reserving it; the caller must insert under it before another call
// can be expected to return a different one. Zero means that none was found.
VORA_API u32 __vora_named_list_get_unused_name(vora_named_list *hlist)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);

    /* Name 0 is never handed out. */
    if (VORA_NAMED_LIST_FLAT_SIZE != hlist->num_elements_flat) {
        // If name 0 is the only free flat name, this loop finds nothing and the search goes on to
        // larger names.
        for (u32 i = 1; i < VORA_NAMED_LIST_FLAT_SIZE; ++i) {
            if (NULL == hlist->flat[i]) return i;
        }
    }
    /* max only follows insert: a name set above it may already hold max + 1. */
    if (0xFFFFFFFFu != hlist->max && !name_in_use(hlist, hlist->max + 1u)) return hlist->max + 1u;

    /* At most num_elements_hash hashed names are in use, so this ends soon
     * after the first absent one. */
    for (u32 name = 1; name < 0xFFFFFFFFu; ++name) {
        if (!name_in_use(hlist, name)) return name;
    }
    return 0;
}

// Protects a sequence of calls as a whole, such as choosing an unused name and then inserting
// under it.
VORA_API void __vora_named_list_lock(vora_named_list *hlist)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);
    _vora_sys_mutex_lock(hlist->list_mutex);
}

VORA_API void __vora_named_list_unlock(vora_named_list *hlist)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);
    _vora_sys_mutex_unlock(hlist->list_mutex);
}

// Counts stored items only; markers left by removal are not included.
VORA_API u32 __vora_named_list_size(vora_named_list *hlist)
{
    VORA_DEBUG_ASSERT_POINTER(hlist);
    VORA_DEBUG_ASSERT(hlist->num_elements_flat + hlist->num_elements_hash == hlist->num_elements,
                      ("Incorrect counting of objects in list"));
    return hlist->num_elements_flat + hlist->num_elements_hash;
}
