// Helpers shared by the GLES2 suites: shader programs from files, drawing through the current
// program, colours compared at the framebuffer's precision, pixel reads and the check forms.
#ifndef GL2_FRAMEWORK_H
#define GL2_FRAMEWORK_H

#include <GLES2/gl2.h>
#include <stddef.h>
#include <stdint.h>

#include "gl2_framework_fixture_egl.h"
#include "gl2_framework_parameters.h"
#include "gles_helpers.h"
#include "suite.h"

// Suites read rendered pixels back into a BackbufferImage and compare one of them with an expected
// gles_color. Channels are floats in which 1.0 is the full value, so pixels from different packed
// formats end up in one comparable form. The gles_assert macros add the expression text, source
// path and line, and forward to the check functions, which report a mismatch through fail on the
// suite. GLES_TEST_SOURCE is looked up where a macro is used, so it must be defined by then.
typedef struct gles_color {
    float r;
    float g;
    float b;
    float a;
} gles_color;

// Pixels are four bytes each, red first, with rows packed without padding. Pixel (x, y) starts at
// byte (x + y * width) * 4, so in an image 4 wide pixel (1, 2) starts at byte 36. The buffer must
// therefore hold width * height * 4 bytes.
typedef struct BackbufferImage {
    int width;
    int height;
    uint8_t *test_mem_pool_data_buffer;
} BackbufferImage;

// Far below one step of an 8-bit channel (1/255, about 0.0039). The framebuffer comparisons round
// the tolerance outward to whole channel steps, so even this value leaves room for rounding in the
// framebuffer.
extern const float gles_float_epsilon;

/* Programs and files. */
void *load_file(const char *filename, int *len, const char *fopen_credentials);
GLuint load_shader(const char *shadername, GLenum shadertype);
GLuint load_program(const char *in_vshader, const char *in_fshader);
/* Writes "shaders/<name>.glsl" into buffer; 0 when it does not fit. */
int gles_shader_path(char *buffer, size_t size, const char *shadername);

/* Drawing with the current program. */
void draw_custom_square(GLfloat *vertices);
void draw_square(void);
void draw_left_rectangle(void);
void draw_right_rectangle(void);
void draw_top_rectangle(void);
void draw_bottom_rectangle(void);
void draw_normalized_square_pos(float x, float y, float w, float h);
void draw_custom_triangle(const float *vertices, const float *color);
void draw_custom_textured_square(const GLfloat *vertices, const GLfloat *texcoords, GLuint texture_id);
void draw_custom_square_textured_offset(const GLfloat *vertices, GLfloat xoffset, GLfloat yoffset, GLuint texture_id);
void draw_textured_square(void);
void draw_normalized_textured_square_offset(float x, float y, float w, float h, float s_offset, float t_offset);
void draw_normalized_textured_square(float x, float y, float w, float h);
void draw_normalized_cube_textured_square(float x, float y, float w, float h);
void draw_line(const float *vertices, const float *color, const float size);
void draw_point(const float *vertices, const float *color, const float size);

/* Colours. */
gles_color gles_color_make_3f(float r, float g, float b);
gles_color gles_color_make_4f(float r, float g, float b, float a);
gles_color gles_color_make_4b(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
gles_color gles_color_make_3b(uint8_t r, uint8_t g, uint8_t b);
gles_color gles_color_clamp(gles_color col);
// Epsilon is an absolute difference per channel here, with no regard to framebuffer depth, and
// alpha is ignored.
int gles_colors_rgb_equal(gles_color c1, gles_color c2, float epsilon);
// Asks GL for the channel depths at the time of the call, so a context must be current and the
// framebuffer the pixel came from must still be bound.
int gles_fb_color_equal(gles_color fb_color, gles_color expected, float epsilon);
int gles_fb_color_rgb_equal(gles_color fb_color, gles_color expected, float epsilon);

/* Pixel reads; a position outside the picture ends the process. */
gles_color gles_fb_get_pixel_color(const BackbufferImage *img, int x, int y);
gles_color gles_buffer_4b_get_pixel_color(const uint8_t *buf, int width, int height, int x, int y);
gles_color gles_buffer_us565_get_pixel_color(const uint16_t *buf, int width, int height, int x, int y);
gles_color gles_buffer_us5551_get_pixel_color(const uint16_t *buf, int width, int height, int x, int y);
gles_color gles_buffer_us4444_get_pixel_color(const uint16_t *buf, int width, int height, int x, int y);
// Rows are taken as exactly width * 3 bytes. GL's default pack alignment of 4 pads a row of 5
// pixels from 15 to 16 bytes, so such pixels have to be read with an alignment of 1.
gles_color gles_buffer_3b_get_pixel_color(const uint8_t *buf, int width, int height, int x, int y);
gles_color gles_buffer_2b_get_pixel_color(const uint8_t *buf, int width, int height, int x, int y);
gles_color gles_buffer_1b_get_pixel_color(const uint8_t *buf, int width, int height, int x, int y);

/* Other helpers. */
const char *error_string(GLenum errcode);
int is_extension_enabled(char *extension);
unsigned long long get_time(void);

/* The check forms, as functions taking the check's source path and line. */
void gles_check_glenum_equal(suite *s, const char *text, GLenum value, GLenum expected, const char *file, int line);
void gles_check_fb_pixel_rgb(suite *s, const BackbufferImage *img, int x, int y, gles_color expected, float epsilon,
                             const char *file, int line);
void gles_check_fb_pixel_rgba(suite *s, const BackbufferImage *img, int x, int y, gles_color expected,
                              float epsilon, const char *file, int line);
void gles_check_int_equal(suite *s, const char *text, int value, int expected, const char *file, int line);
void gles_check_nonzero(suite *s, const char *text, int value, const char *file, int line);
// Carries no source path or line, so the message alone has to identify the call that failed.
void assert_returned_int(suite *s, int value, int expected, const char *message);
void gles_read_backbuffer(suite *s, BackbufferImage *img);

/* A suite source defines GLES_TEST_SOURCE as the path its failure messages carry. */
#define gles_assert_glenum_equal(s, expr, expected) \
    gles_check_glenum_equal((s), #expr, (GLenum)(expr), (GLenum)(expected), GLES_TEST_SOURCE, __LINE__)
// The macro takes the address of img, so it needs a BackbufferImage variable, not a pointer to
// one.
#define gles_assert_fb_pixel_rgb(s, img, x, y, expected, epsilon) \
    gles_check_fb_pixel_rgb((s), &(img), (x), (y), (expected), (epsilon), GLES_TEST_SOURCE, __LINE__)
#define gles_assert_fb_pixel_rgba(s, img, x, y, expected, epsilon) \
    gles_check_fb_pixel_rgba((s), &(img), (x), (y), (expected), (epsilon), GLES_TEST_SOURCE, __LINE__)
// Both sides are converted to int before the comparison, so they should fit that range.
#define gles_assert_int_equal(s, expr, expected) \
    gles_check_int_equal((s), #expr, (int)(expr), (int)(expected), GLES_TEST_SOURCE, __LINE__)
#define gles_assert_nonzero(s, expr) gles_check_nonzero((s), #expr, (int)(expr), GLES_TEST_SOURCE, __LINE__)
// Fails unconditionally; the caller makes the test and uses this for the failing branch.
#define gles_assert_plain(s, message) fail((s), dsprintf((s), "%s (%s:%d)", (message), GLES_TEST_SOURCE, __LINE__))
// The do/while wrapper makes this one statement, usable in an unbraced if with an else. The
// condition's text is passed as a %s argument, so a percent sign in it does not upset the format.
#define gles_assert_true(s, cond) \
    do { \
        if (!(cond)) fail((s), dsprintf((s), "assertation \"%s\" failed (%s:%d)", #cond, GLES_TEST_SOURCE, __LINE__)); \
    } while (0)

#endif
