// Atomic primitives of the OS layer. Increment, decrement and write are
// sequentially consistent read-modify-writes (full fences on both sides); the
// read is a sequentially consistent load, so it also orders against later
// stores of the reader.
#include "base/os/linux/vora_osu.h"

VORA_C_BEGIN

u32 _vora_osu_atomic_inc_and_return(_vora_osu_atomic_t *atom)
{
    return __atomic_add_fetch(&atom->u.val, 1u, __ATOMIC_SEQ_CST);
}

u32 _vora_osu_atomic_dec_and_return(_vora_osu_atomic_t *atom)
{
    return __atomic_sub_fetch(&atom->u.val, 1u, __ATOMIC_SEQ_CST);
}

u32 _vora_osu_atomic_read(_vora_osu_atomic_t *atom)
{
    return __atomic_load_n(&atom->u.val, __ATOMIC_SEQ_CST);
}

void _vora_osu_atomic_write(_vora_osu_atomic_t *atom, u32 val)
{
    (void)__atomic_exchange_n(&atom->u.val, val, __ATOMIC_SEQ_CST);
}

// A plain store: the word is not yet shared.
void _vora_osu_atomic_init(_vora_osu_atomic_t *atom, u32 val)
{
    atom->u.val = val;
}

VORA_C_END
