// The GLES2 test configurations and the test program's own command-line options.
#include "gl2_framework_parameters.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Keeps the table of test configurations and turns command-line options into edits of entry 0 and
// a range of entries to run. gles2_parse_args first gets a NULL string to select the predefined
// entries, and later strings narrow that range to entry 0 or to one named entry. After an accepted
// option the flags and display names are derived again for the whole table, so
// gl2_get_config_information reads values that match the options parsed so far. The table is
// writable process-wide state with no locking, so parsing should be finished before tests read it.
gles_framework_config gles_default_config_list[] = {
    {"Commandline", "", 128, 128, 5, 6, 5, 0, 0, CONFIG_FLAG_CUSTOM},
    {"128x128x16bit", "", 128, 128, 5, 6, 5, 0, 0, 0},
    {"128x128x32bit", "", 128, 128, 8, 8, 8, 8, 0, 0},
    {"Khronos_non_standard_resolution", "", 47, 113, 5, 6, 5, 0, 0, 0},
    {"4x", "", 128, 128, 5, 6, 5, 0, 4, 0},
    {"16x", "", 128, 128, 5, 6, 5, 0, 16, 0},
    {"FBO", "", 128, 128, 5, 6, 5, 0, 0, CONFIG_FLAG_RENDER_TO_FBO},
    {"32bit_16x", "", 128, 128, 8, 8, 8, 8, 16, 0},
};

namespace {

// Counts the rows from the array itself, so a row added to the table is picked up by the loops and
// by the default range without another edit.
unsigned gl2_get_num_configs(void)
{
    return sizeof(gles_default_config_list) / sizeof(gles_default_config_list[0]);
}

// Limits a channel to 8 bits, so a 9 typed in --format is stored as 8. This also keeps each
// channel to one digit in the display name.
unsigned clamp_bits(unsigned bits)
{
    return bits > 8 ? 8 : bits;
}

/* Adds the flags that follow from each configuration's size and sampling; never removes any. */
void set_config_list_flags(void)
{
    // For the 47x113 entry neither side is below 32, but 47 is below 64 and 128, is not a multiple
    // of 16 and differs from 113. It therefore gains 16 + 32 + 64 + 128 + 512 = 752.
    for (unsigned i = 0; i < gl2_get_num_configs(); i++) {
        gles_framework_config *c = &gles_default_config_list[i];
        c->red_bits = clamp_bits(c->red_bits);
        c->green_bits = clamp_bits(c->green_bits);
        c->blue_bits = clamp_bits(c->blue_bits);
        c->alpha_bits = clamp_bits(c->alpha_bits);
        if (c->fsaa != 0) c->pattern_flags |= CONFIG_FLAG_FSAA;
        // One short side is enough to set a size flag, and the limits nest: an 8x128 target gets
        // all four SMALLER_THAN flags.
        if (c->width < 16 || c->height < 16) c->pattern_flags |= CONFIG_FLAG_DIMENSION_SMALLER_THAN_16x16;
        if (c->width < 32 || c->height < 32) c->pattern_flags |= CONFIG_FLAG_DIMENSION_SMALLER_THAN_32x32;
        if (c->width < 64 || c->height < 64) c->pattern_flags |= CONFIG_FLAG_DIMENSION_SMALLER_THAN_64x64;
        if (c->width < 128 || c->height < 128) c->pattern_flags |= CONFIG_FLAG_DIMENSION_SMALLER_THAN_128x128;
        if (c->width != 128 || c->height != 128) c->pattern_flags |= CONFIG_FLAG_DIMENSION_NOT_128x128;
        if (c->width % 16 != 0 || c->height % 16 != 0) c->pattern_flags |= CONFIG_FLAG_DIMENSION_NOT_DIVISIBLE_BY_16;
        if (c->width != c->height) c->pattern_flags |= CONFIG_FLAG_HEIGHT_DIFFERFROM_WIDTH;
    }
}

// Each non-empty text ends in a space because set_config_names places it directly before the FBO
// mark or the closing bracket. Sample counts other than 0, 4 and 16 give a visible placeholder
// instead of failing.
const char *fsaa_text(unsigned fsaa)
{
    switch (fsaa) {
    case 0: return "";
    case 4: return "4xFSAA ";
    case 16: return "16xFSAA ";
    default: return "??FSAA ";
    }
}

// Rebuilds the display names in place from the current fields. The entry tagged 4x becomes "'4x' (
// 128x128 5650 4xFSAA )", and snprintf cuts a longer text to fit the name buffer.
void set_config_names(void)
{
    for (unsigned i = 0; i < gl2_get_num_configs(); i++) {
        gles_framework_config *c = &gles_default_config_list[i];
        snprintf(c->name, sizeof(c->name), "'%s' ( %dx%d %d%d%d%d %s%s)", c->tagname, (int)c->width, (int)c->height,
                 (int)c->red_bits, (int)c->green_bits, (int)c->blue_bits, (int)c->alpha_bits, fsaa_text(c->fsaa),
                 (c->pattern_flags & CONFIG_FLAG_RENDER_TO_FBO) ? "FBO " : "");
    }
}

void gles2_print_framework_usage(void)
{
    puts("\nThis testbench contains a set of test suites. Each test suite contains \n"
         "a series of functional tests, which in turn contains a series of asserts.\n"
         "Any failing asserts will be logged and presented at the end of the program.\n\n"
         "Each suite can have a series of fixtures containing different data sets. \n"
         "The testbench also defines a series of configs on which all tests should be run.\n\n"
         "  Output arguments:\n\n"
         "    --help         Show this help message\n\n");
    puts("  Execution arguments: \n\n"
         "    --suite=s      Run only the suite named 's'\n"
         "    --test=t       Run only the test named 't'\n"
         "    --config=c     Use only the config named 'c'\n"
         "    --fixture=n    Run only fixture number 'n'\n\n");
    puts("  Enumeration arguments: \n\n"
         "     --list-suites\n"
         "     --list-tests\n"
         "     --list-fixtures\n"
         "                   Instead of running the tests, list them. Each option\n"
         "                   lists at a different level of granularity. Each line\n"
         "                   of output is a fully-qualified command line to run\n"
         "                   that suite, test, or fixture (aka config).\n\n");
    puts("  Filtering options: \n\n"
         "       --include=filter\n"
         "                     Include tests that match the given filter:\n"
         "                       all [default], smoketest, performance, none\n"
         "                     If this option is omitted, all tests will be included,\n"
         "                     subject to other options\n"
         "       --exclude=filter \n"
         "                     Exclude tests that match the given filter:\n"
         "                       all, smoketest, performance, none [default]\n"
         "                     If this option is omitted, no tests will be excluded,\n"
         "                     subject to other options\n");
    puts("  Config arguments: \n\n"
         "     --list-configs\n"
         "                   Lists all supported predefined configs in this suite \n\n"
         "     Using any of the following parameters will run the tests using a custom config\n"
         "     This is initially set to width=128 height=128 format=5650 nofsaa\n\n"
         "     --width=w     Set the rendertarget width \n"
         "     --height=h    Set the rendertarget height \n"
         "     --format=rgba Set the rendertarget pixel format, 4 digits (ex 5650)\n"
         "     --4x          Use 4x FSAA\n"
         "     --16x         Use 16x FSAA\n"
         "     --fbo         Render to an FBO instead of the screen. \n\n");
}

// Starts at 1 because entry 0 is the custom configuration, not a predefined one. The names are
// empty until derive() has run, so an earlier gles2_parse_args call must have filled them.
void print_all_configs(void)
{
    puts("Available configs: \n================");
    for (unsigned i = 1; i < gl2_get_num_configs(); i++) printf("Fixture %i: = %s\n", (int)i, gles_default_config_list[i].name);
}

// Compares just the length of the prefix. A string shorter than the prefix differs at its
// terminator, so it is rejected without reading past its end.
bool starts_with(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// A character that is not a decimal digit counts as 0 bits and is not reported.
unsigned digit_value(char c)
{
    return (c >= '0' && c <= '9') ? (unsigned)(c - '0') : 0;
}

/* Largest custom width or height taken from the command line. Sizes past the window system's and
 * the graphics library's limits (a negative number wraps to one) make the library crash. */
constexpr long max_custom_dimension = 4096;

/* The decimal number at the start of `digits`; a value outside 1 to max_custom_dimension (no
 * digits, zero, negative or too large) ends the process with status 1. */
unsigned parse_dimension(const char *argument, const char *digits)
{
    // strtol stops at the first character that is not part of the number, so "64abc" gives 64.
    // Text without digits gives 0, and a number too large for long is held at its limit; the range
    // check then refuses both.
    const long value = strtol(digits, NULL, 10);
    if (value < 1 || value > max_custom_dimension) {
        printf("Bad value in '%s': width and height must be from 1 to %ld\n", argument, max_custom_dimension);
        fflush(stdout);
        exit(1);
    }
    // The cast cannot wrap, because the value is known here to lie between 1 and 4096.
    return (unsigned)value;
}

// Both ends of the fixture range are inclusive, so 0 to 0 runs exactly the custom entry. The
// options that change entry 0 call this, since the default range starts at 1 and would leave it
// out.
void narrow_to_custom(test_specifier *test_spec)
{
    test_spec->first_fixture = 0;
    test_spec->last_fixture = 0;
}

void derive(void)
{
    // The flags step must come first because it also clamps the channel bits, which the names
    // print.
    set_config_list_flags();
    set_config_names();
}

} // namespace

// Handles one option per call and returns 1 when it was accepted; a bad option ends the process
// with status 1 instead of returning. Changes to entry 0 add up over calls, so --width=64 followed
// by --4x gives a 64x128 target with 4 samples. The fixture range is overwritten each time, so the
// last selecting option decides what runs.
int gles2_parse_args(test_specifier *test_spec, mempool *pool, const char *string)
{
    (void)pool;
    gles_framework_config *custom = &gles_default_config_list[0];
    if (string == NULL) {
        test_spec->first_fixture = 1;
        // With eight rows the range becomes 1 to 7, which is the predefined entries without the
        // custom one.
        test_spec->last_fixture = (int32_t)gl2_get_num_configs() - 1;
        // No other branch sets this pointer, so the NULL call is needed before anything reads
        // api_parameters.
        test_spec->api_parameters = gles_default_config_list;
        derive();
        return 1;
    }
    if (strcmp(string, "--list-configs") == 0) {
        print_all_configs();
        fflush(stdout);
        exit(0);
    }
    if (starts_with(string, "--width=")) {
        custom->width = parse_dimension(string, string + strlen("--width="));
        narrow_to_custom(test_spec);
    } else if (starts_with(string, "--height=")) {
        custom->height = parse_dimension(string, string + strlen("--height="));
        narrow_to_custom(test_spec);
    } else if (strcmp(string, "--fbo") == 0) {
        // The flag is ORed in so that CONFIG_FLAG_CUSTOM, already set on this entry, is kept.
        custom->pattern_flags |= CONFIG_FLAG_RENDER_TO_FBO;
        narrow_to_custom(test_spec);
    } else if (starts_with(string, "--format=")) {
        const char *digits = string + strlen("--format=");
        // The length check guarantees that the four indexed reads below stay inside the string.
        if (strlen(digits) != 4) {
            puts("Format parameters need to be 4 digits, one for each bitplane. ");
            puts("Examples:  \n");
            puts("  --format=5650   (5 red, 6 blue, 5 green, 0 alpha; standard 16 bit setup) ");
            puts("  --format=8888   (8 red, 8 blue, 8 green, 8 alpha; standard 32 bit setup) ");
            fflush(stdout);
            exit(1);
        }
        custom->red_bits = digit_value(digits[0]);
        custom->blue_bits = digit_value(digits[1]);
        custom->green_bits = digit_value(digits[2]);
        custom->alpha_bits = digit_value(digits[3]);
        narrow_to_custom(test_spec);
    } else if (strcmp(string, "--4x") == 0) {
        custom->fsaa = 4;
        narrow_to_custom(test_spec);
    } else if (strcmp(string, "--16x") == 0) {
        // Shares its field with --4x, so the later of the two options wins.
        custom->fsaa = 16;
        narrow_to_custom(test_spec);
    } else if (starts_with(string, "--config=")) {
        const char *tag = string + strlen("--config=");
        int match = -1;
        // The comparison needs the exact tag, including case. Starting at 1 means the tag
        // "Commandline" cannot be chosen this way; the custom entry is reached through the options
        // that modify it.
        for (unsigned i = 1; i < gl2_get_num_configs(); i++) {
            if (strcmp(gles_default_config_list[i].tagname, tag) == 0) match = (int)i;
        }
        if (match < 0) {
            printf("No match on config '%s'\n\n", string);
            print_all_configs();
            fflush(stdout);
            exit(1);
        }
        test_spec->first_fixture = match;
        test_spec->last_fixture = match;
    } else {
        gles2_print_framework_usage();
        fflush(stdout);
        exit(1);
    }
    derive();
    return 1;
}

// Returns 0 on success, or 1 for an index outside the table, in which case no output is written.
// Any output pointer may be NULL if the caller does not need that value; rgba must have room for
// four ints. The returned name points into the table, so a later gles2_parse_args call rewrites
// its text.
int gl2_get_config_information(unsigned index, const char **name, int *width, int *height, int *rgba,
                               int *multisample, unsigned *flags)
{
    if (index >= gl2_get_num_configs()) return 1;
    const gles_framework_config *c = &gles_default_config_list[index];
    if (name) *name = c->name;
    if (width) *width = (int)c->width;
    if (height) *height = (int)c->height;
    if (rgba) {
        rgba[0] = (int)c->red_bits;
        rgba[1] = (int)c->green_bits;
        rgba[2] = (int)c->blue_bits;
        rgba[3] = (int)c->alpha_bits;
    }
    if (multisample) *multisample = (int)c->fsaa;
    if (flags) *flags = c->pattern_flags;
    return 0;
}

// Replaces the suite's previous mask instead of adding to it, so a caller excluding several kinds
// of configuration must OR their flags into one value.
void gl2_set_config_exclusions(suite *s, unsigned exclusion_bitfield)
{
    s->api_specific_fixture_filters = exclusion_bitfield;
}
