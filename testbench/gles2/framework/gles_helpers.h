// Names of GL values for failure messages.
#ifndef GLES_HELPERS_H
#define GLES_HELPERS_H

#include <GLES2/gl2.h>

const char *get_glenum_name(GLenum e);

#endif
