// The GLES2 test configurations: one process-wide table whose index is the framework's fixture
// index, and the command-line options that select or customise them.
#ifndef GL2_FRAMEWORK_PARAMETERS_H
#define GL2_FRAMEWORK_PARAMETERS_H

#include "suite.h"

// Describes one test configuration as a record plus a set of bit flags that classify it. Each flag
// is a separate power of two, so one unsigned field holds any combination and a mask can test
// several at once.
typedef enum gles_framework_config_pattern_flags {
    CONFIG_FLAG_CUSTOM = 1,
    CONFIG_FLAG_FSAA = 2,
    CONFIG_FLAG_DIMENSION_SMALLER_THAN_16x16 = 4,
    CONFIG_FLAG_DIMENSION_SMALLER_THAN_32x32 = 8,
    CONFIG_FLAG_DIMENSION_SMALLER_THAN_64x64 = 16,
    CONFIG_FLAG_DIMENSION_SMALLER_THAN_128x128 = 32,
    CONFIG_FLAG_DIMENSION_NOT_128x128 = 64,
    CONFIG_FLAG_DIMENSION_NOT_DIVISIBLE_BY_16 = 128,
    CONFIG_FLAG_RENDER_TO_FBO = 256,
    CONFIG_FLAG_HEIGHT_DIFFERFROM_WIDTH = 512
} gles_framework_config_pattern_flags;

// The field order matters, because the table initialises its rows by position. The name is
// generated text, while the tagname is what --config= matches.
typedef struct gles_framework_config {
    const char *tagname;
    char name[256];
    unsigned int width;
    unsigned int height;
    unsigned int red_bits;
    unsigned int green_bits;
    unsigned int blue_bits;
    unsigned int alpha_bits;
    unsigned int fsaa;
    unsigned int pattern_flags;
} gles_framework_config;

// Declared without a length, so sizeof cannot give its size here; gl2_get_config_information
// offers bounds-checked access.
extern gles_framework_config gles_default_config_list[];

int gles2_parse_args(test_specifier *test_spec, mempool *pool, const char *string);
int gl2_get_config_information(unsigned index, const char **name, int *width, int *height, int *rgba,
                               int *multisample, unsigned *flags);
void gl2_set_config_exclusions(suite *s, unsigned exclusion_bitfield);

#endif
