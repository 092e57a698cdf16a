// Files of the OS layer: libc streams behind _vora_file_t records, and the two
// pseudo-files that stand for standard output and standard error.
#include <stdio.h>
#include <stdlib.h>

#include "base/os/linux/vora_osu.h"
#include "base/vora_debug.h"

namespace {

// libc mode strings, indexed by _vora_file_mode_t.
constexpr const char *kModeStrings[] = {"r", "w", "a", "rb", "wb", "ab"};

// Static records whose stream stays null: the type alone selects the stream. They must not reach
// _vora_osu_fclose, which passes its record to free().
_vora_file_t VORA_STDOUT_STRUCT = {nullptr, _VORA_FILE_TYPE_STDOUT};
_vora_file_t VORA_STDERR_STRUCT = {nullptr, _VORA_FILE_TYPE_STDERR};

_vora_osu_fopen_observer_t fopen_observer = nullptr;

// The stream behind a record; the pseudo-files pick the standard stream at
// each use.
FILE *_vora_map_file_type(_vora_file_t *file)
{
    switch (file->type) {
    case _VORA_FILE_TYPE_NORMAL:
        return file->file;
    case _VORA_FILE_TYPE_STDOUT:
        VORA_DEBUG_ASSERT(nullptr == file->file, ("Invalid stdout file descriptor"));
        return stdout;
    case _VORA_FILE_TYPE_STDERR:
        VORA_DEBUG_ASSERT(nullptr == file->file, ("Invalid stderr file descriptor"));
        return stderr;
    }
    // Reached only when the type is none of the three enumerators.
    return stderr;
}

} // namespace

VORA_C_BEGIN

vora_file *const VORA_STDOUT = &VORA_STDOUT_STRUCT;
vora_file *const VORA_STDERR = &VORA_STDERR_STRUCT;

_vora_file_t *_vora_osu_fopen(const char *path, _vora_file_mode_t mode)
{
    VORA_DEBUG_ASSERT_POINTER(path);
    // The mode indexes kModeStrings directly, so it must lie in 0 to 5; _VORA_FILE_MODE_WB, for
    // example, is 4 and picks "wb".
    VORA_DEBUG_ASSERT((int)mode >= (int)_VORA_FILE_MODE_R && (int)mode <= (int)_VORA_FILE_MODE_AB,
                      ("(int)mode out of range (%2.2f)", (double)(int)mode));

    // Runs before the allocation and the open, so the observer also sees attempts that then fail.
    if (fopen_observer) fopen_observer(path, mode);

    // Allocating the record before opening means a failed allocation leaves no stream to close.
    _vora_file_t *file = static_cast<_vora_file_t *>(malloc(sizeof(_vora_file_t)));
    if (nullptr == file) return nullptr;

    file->file = fopen(path, kModeStrings[mode]);
    if (nullptr == file->file) {
        free(file);
        return nullptr;
    }
    file->type = _VORA_FILE_TYPE_NORMAL;
    return file;
}

// Ends the caller's ownership: both the stream and the record from _vora_osu_fopen are gone
// afterwards, so the pointer must not be used again.
void _vora_osu_fclose(_vora_file_t *file)
{
    VORA_DEBUG_ASSERT_POINTER(file);
    VORA_DEBUG_ASSERT(_VORA_FILE_TYPE_NORMAL == file->type, ("_vora_osu_fclose called on stdout or stderr file!"));
    fclose(file->file);
    free(file);
}

int _vora_osu_fwrite(const void *ptr, u32 element_size, u32 num_elements, _vora_file_t *file)
{
    VORA_DEBUG_ASSERT_POINTER(file);
    VORA_DEBUG_ASSERT_POINTER(ptr);
    FILE *stream = _vora_map_file_type(file);
    // The result counts whole elements, not bytes: ten elements of 4 bytes give 10 when all are
    // written, and less after an error.
    size_t written = fwrite(ptr, element_size, num_elements, stream);
    // Standard streams are flushed on every write so output appears at once; normal files keep
    // libc's buffering until _vora_osu_fclose.
    if (_VORA_FILE_TYPE_STDOUT == file->type || _VORA_FILE_TYPE_STDERR == file->type) fflush(stream);
    return (int)written;
}

int _vora_osu_fread(void *ptr, u32 element_size, u32 num_elements, _vora_file_t *file)
{
    VORA_DEBUG_ASSERT_POINTER(file);
    VORA_DEBUG_ASSERT_POINTER(ptr);
    // A short count means either end of file or an error; _vora_osu_feof tells them apart.
    return (int)fread(ptr, element_size, num_elements, _vora_map_file_type(file));
}

int _vora_osu_feof(_vora_file_t *file)
{
    VORA_DEBUG_ASSERT_POINTER(file);
    // Becomes nonzero only after a read has tried to go past the end, so test it after a short
    // read, not before reading.
    return feof(_vora_map_file_type(file));
}

int _vora_osu_remove(const char *filename)
{
    VORA_DEBUG_ASSERT_POINTER(filename);
    return remove(filename);
}

_vora_file_t *_vora_osu_stdout(void)
{
    return VORA_STDOUT;
}

_vora_file_t *_vora_osu_stderr(void)
{
    return VORA_STDERR;
}

void _vora_osu_set_fopen_observer(_vora_osu_fopen_observer_t observer)
{
    fopen_observer = observer;
}

VORA_C_END
