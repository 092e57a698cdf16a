// Architecture layer of the atomic integers: the five OS-layer primitives.
#include "base/arch/arch_011_udd/base_arch_runtime.h"
#include "base/os/linux/vora_osu.h"

// Forwards the runtime's atomic calls to the OS layer and adds no locking or checks of its own.
// The inc and dec forms without a result use the same returning primitives and drop the value.
VORA_C_BEGIN

void _vora_base_arch_sys_atomic_inc(vora_atomic_int *atomic) { (void)_vora_osu_atomic_inc_and_return(atomic); }
u32 _vora_base_arch_sys_atomic_inc_and_return(vora_atomic_int *atomic) { return _vora_osu_atomic_inc_and_return(atomic); }
void _vora_base_arch_sys_atomic_dec(vora_atomic_int *atomic) { (void)_vora_osu_atomic_dec_and_return(atomic); }
u32 _vora_base_arch_sys_atomic_dec_and_return(vora_atomic_int *atomic) { return _vora_osu_atomic_dec_and_return(atomic); }
u32 _vora_base_arch_sys_atomic_get(vora_atomic_int *atomic) { return _vora_osu_atomic_read(atomic); }
// Writing a live counter and first initialisation go to different OS-layer primitives, so keep set
// and init apart.
void _vora_base_arch_sys_atomic_set(vora_atomic_int *atomic, u32 value) { _vora_osu_atomic_write(atomic, value); }
void _vora_base_arch_sys_atomic_init(vora_atomic_int *atomic, u32 value) { _vora_osu_atomic_init(atomic, value); }

VORA_C_END
