// Configuration strings of the OS layer: the process environment.
#include <stdlib.h>

#include "base/os/linux/vora_osu.h"

// Lookups return getenv's own pointer, so release has nothing to free; setting replaces any
// existing value, and loading does nothing since reads go straight to the environment.
VORA_C_BEGIN

const char *_vora_osu_config_string_get(const char *name)
{
    return getenv(name);
}

_vora_osu_errcode_t _vora_osu_config_string_set(const char *name, const char *value)
{
    return (0 == setenv(name, value, 1)) ? _VORA_OSU_ERR_OK : _VORA_OSU_ERR_FAULT;
}

void _vora_osu_config_string_release(const char *env_var)
{
    (void)env_var;
}

void _vora_osu_load_config_strings(void)
{
}

VORA_C_END
