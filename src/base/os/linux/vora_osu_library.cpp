// Shared libraries of the OS layer: names are given without suffix and
// opened with every symbol bound at once, so that a library naming a
// function nobody provides fails to open instead of ending the process at
// its first call.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "base/os/linux/vora_osu.h"

VORA_C_BEGIN

_vora_library_t *_vora_osu_library_load(const char *name)
{
    if (nullptr == name) return nullptr;

    static const char suffix[] = ".so";
    size_t len = strlen(name);
    char *file_name = static_cast<char *>(malloc(len + sizeof(suffix)));
    if (nullptr == file_name) return nullptr;
    memcpy(file_name, name, len);
    memcpy(file_name + len, suffix, sizeof(suffix));

    _vora_library_t *lib = static_cast<_vora_library_t *>(malloc(sizeof(_vora_library_t)));
    if (nullptr != lib) {
        lib->handle = dlopen(file_name, RTLD_NOW);
        if (nullptr == lib->handle) {
            free(lib);
            lib = nullptr;
        }
    }
    free(file_name);
    return lib;
}

void _vora_osu_library_unload(_vora_library_t *handle)
{
    if (nullptr == handle) return;
    dlclose(handle->handle);
    free(handle);
}

_vora_osu_errcode_t _vora_osu_library_init(_vora_library_t *handle, void *param, u32 *retval)
{
    if (nullptr == handle) return _VORA_OSU_ERR_FAULT;
    void *sym = dlsym(handle->handle, "vora_library_init");
    if (nullptr == sym) return _VORA_OSU_ERR_FAULT;

    typedef int (*init_func)(void *);
    init_func init = reinterpret_cast<init_func>(sym);
    int result = init(param);
    if (nullptr != retval) *retval = (u32)result;
    return _VORA_OSU_ERR_OK;
}

VORA_C_END
