// Shader source files: reading a whole file and naming a shader's source file.
#include <stdio.h>
#include <stdlib.h>

#include "gl2_framework.h"

// Reads whole files and builds shader paths. The caller releases the returned buffer with free; it
// has one extra zero byte, so text can be used as a C string. *len leaves that byte out and is
// written only on success. A short read counts as failure.
void *load_file(const char *filename, int *len, const char *fopen_credentials)
{
    if (filename == NULL) return NULL;
    FILE *f = fopen(filename, fopen_credentials);
    if (f == NULL) {
        printf("load_file: failed to open %s\r\n", filename);
        return NULL;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size >= 0 && fseek(f, 0, SEEK_SET) != 0) size = -1;
    if (size > 0x7ffffffe) size = -1;
    char *buffer = size >= 0 ? (char *)calloc((size_t)size + 1, 1) : NULL;
    size_t got = 0;
    if (buffer != NULL) got = fread(buffer, 1, (size_t)size, f);
    fclose(f);
    if (buffer == NULL || (long)got < size) {
        printf("load_file: expected to read %d bytes but got %d\r\n", (int)size, (int)got);
        free(buffer);
        return NULL;
    }
    *len = (int)size;
    return buffer;
}

int gles_shader_path(char *buffer, size_t size, const char *shadername)
{
    int n = snprintf(buffer, size, "shaders/%s.glsl", shadername);
    // snprintf returns the length it needed without the terminator, so a result equal to size
    // already means the path was cut.
    return n >= 0 && (size_t)n < size;
}
