// Shader programs from files, drawing through the current program and the window read-back.
#include "gl2_framework.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "vora_tpi.h"

namespace {

// Loads shader programs, draws simple shapes through the current program and reads the window
// back. load_program compiles, links and activates a program; the draw helpers then ask GL which
// program is current and find attributes and uniforms by name, so one must be in use first. These
// indices split four corners, listed in order around the edge, into triangles 0-1-2 and 0-2-3.
// Vertices and indices lie in client memory, so no buffer may be bound to GL_ARRAY_BUFFER or
// GL_ELEMENT_ARRAY_BUFFER while drawing.
const GLushort square_indices[6] = {0, 1, 2, 0, 2, 3};

GLuint current_program(void)
{
    // GL reports 0 when no program is in use.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return (GLuint)program;
}

/* Feeds one client-side float array to the named attribute of the current program. */
void set_attribute(GLuint program, const char *name, GLint components, const GLfloat *data)
{
    // The name must be an active attribute, since -1 is no valid index. GL stores just the pointer
    // here and reads the floats at the draw call, so data has to live until then; the local arrays
    // of the helpers do, because they draw before returning.
    GLint location = glGetAttribLocation(program, name);
    glEnableVertexAttribArray((GLuint)location);
    glVertexAttribPointer((GLuint)location, components, GL_FLOAT, GL_FALSE, 0, data);
}

void draw_quad_elements(void)
{
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, square_indices);
}

/* Window pixels to clip coordinates, as the helpers taking pixel squares use them. */
void pixel_square_to_clip(float x, float y, float w, float h, GLfloat *vertices)
{
    // Only the viewport's size is used, so x and y count from its lower left corner. With a width
    // of 100, x = 25 and w = 50 give 25 / 50 - 1 = -0.5 and 75 / 50 - 1 = 0.5. Corners run
    // clockwise from the lower left, opposite to draw_square, which matters once face culling is
    // on.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const float hw = (float)viewport[2] / 2.0f;
    const float hh = (float)viewport[3] / 2.0f;
    const float px[4] = {x, x, x + w, x + w};
    const float py[4] = {y, y + h, y + h, y};
    for (int i = 0; i < 4; i++) {
        vertices[i * 3 + 0] = px[i] / hw - 1.0f;
        vertices[i * 3 + 1] = py[i] / hh - 1.0f;
        vertices[i * 3 + 2] = 0.5f;
    }
}

void __fprintf_stderr(const char *format, ...) __attribute__((format(printf, 1, 2)));
void __fprintf_stderr(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

} // namespace

// Returns the shader object even when loading or compiling failed, after printing the reason; 0
// comes back if the work buffer cannot be allocated or GL creates no shader. load_program
// therefore notices a bad shader when linking fails.
GLuint load_shader(const char *shadername, GLenum shadertype)
{
    char *work = (char *)malloc(4096);
    if (work == NULL) return 0;
    GLuint shader = glCreateShader(shadertype);
    char *text = NULL;
    int len = 0;
    GLint compiled = 0;
    if (!gles_shader_path(work, 4096, shadername)) {
        /* A name whose path does not fit the work buffer is refused like a missing file. */
        __fprintf_stderr("Unable to load 'shaders/%s.glsl'\n", shadername);
    } else {
        text = (char *)load_file(work, &len, "r");
        if (text == NULL) {
            __fprintf_stderr("Unable to load '%s'\n", work);
        } else {
            const char *sources[1] = {text};
            // NULL lengths mean the text must end in a zero byte. GL copies it, so it can be freed
            // below.
            glShaderSource(shader, 1, sources, NULL);
            glCompileShader(shader);
            glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        }
    }
    if (!compiled) {
        char *log = (char *)malloc(4096);
        if (log != NULL) {
            // Keeps the printed log an empty string if GL writes nothing into the buffer.
            log[0] = '\0';
            glGetShaderInfoLog(shader, 4095, NULL, log);
            log[4095] = '\0';
            __fprintf_stderr("Critical Error: Unable to compile shader 'shaders/%s.glsl' \n", shadername);
            __fprintf_stderr(" - reason:\n%s\n\n", log);
            free(log);
        }
    }
    free(text);
    free(work);
    return shader;
}

// Returns a linked program that is already current, or 0 on failure, in which case the previously
// current program stays in use.
GLuint load_program(const char *in_vshader, const char *in_fshader)
{
    char *log = (char *)calloc(4096, 1);
    if (log == NULL) return 0;
    GLuint vs = load_shader(in_vshader, GL_VERTEX_SHADER);
    GLuint fs = load_shader(in_fshader, GL_FRAGMENT_SHADER);
    GLuint program = glCreateProgram();
    if (program == 0) {
        free(log);
        return 0;
    }
    glAttachShader(program, fs);
    glAttachShader(program, vs);
    // Attribute bindings take effect at link time, so this has to come before glLinkProgram.
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        glGetProgramInfoLog(program, 4095, NULL, log);
        log[4095] = '\0';
        __fprintf_stderr("Critical Error: Unable to link program - reason:\n%s\n\n", log);
        free(log);
        return 0;
    }
    // glUniform calls act on the current program, so it is activated before the defaults are set.
    glUseProgram(program);
    GLint mvp = glGetUniformLocation(program, "mvp");
    // Both uniforms are optional. The defaults, an identity matrix and opaque white, let a shader
    // that uses them draw untransformed and untinted until a test sets its own values.
    if (mvp >= 0) {
        static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(mvp, 1, GL_FALSE, identity);
    }
    GLint color = glGetUniformLocation(program, "color");
    if (color >= 0) glUniform4f(color, 1.0f, 1.0f, 1.0f, 1.0f);
    free(log);
    return program;
}

// Takes four x, y, z corners in order around the edge, 12 floats in all. They are read before the
// function returns, so the caller may reuse the array afterwards.
void draw_custom_square(GLfloat *vertices)
{
    set_attribute(current_program(), "position", 3, vertices);
    draw_quad_elements();
}

void draw_square(void)
{
    // Clip coordinates from -1 to 1 fill the viewport. With w = 1 and the default depth range, z =
    // 0.5 lands at depth (0.5 + 1) / 2 = 0.75.
    GLfloat v[12] = {-1, -1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f, -1, 1, 0.5f};
    draw_custom_square(v);
}

void draw_left_rectangle(void)
{
    GLfloat v[12] = {-1, -1, 0.5f, 0, -1, 0.5f, 0, 1, 0.5f, -1, 1, 0.5f};
    draw_custom_square(v);
}

void draw_right_rectangle(void)
{
    // Starts at x = 0, where draw_left_rectangle ends, so the two halves meet without overlapping.
    GLfloat v[12] = {0, -1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f, 0, 1, 0.5f};
    draw_custom_square(v);
}

void draw_top_rectangle(void)
{
    // Clip space y points up, so 0 to 1 is the upper half.
    GLfloat v[12] = {-1, 0, 0.5f, 1, 0, 0.5f, 1, 1, 0.5f, -1, 1, 0.5f};
    draw_custom_square(v);
}

void draw_bottom_rectangle(void)
{
    GLfloat v[12] = {-1, -1, 0.5f, 1, -1, 0.5f, 1, 0, 0.5f, -1, 0, 0.5f};
    draw_custom_square(v);
}

void draw_normalized_square_pos(float x, float y, float w, float h)
{
    GLfloat v[12];
    pixel_square_to_clip(x, y, w, h, v);
    draw_custom_square(v);
}

// Draws three x, y, z vertices in a temporary color. The previous value is read back and restored,
// so later draws keep theirs, such as the white set by load_program. A program without a color
// uniform gets a warning but still draws.
void draw_custom_triangle(const float *vertices, const float *color)
{
    static const GLushort indices[3] = {0, 1, 2};
    GLuint program = current_program();
    GLint color_location = glGetUniformLocation(program, "color");
    GLfloat saved[4] = {0, 0, 0, 0};
    if (color_location >= 0) {
        glGetUniformfv(program, color_location, saved);
        glUniform4fv(color_location, 1, color);
    } else {
        __fprintf_stderr(" Warning: Current Program has no color uniform \n");
    }
    set_attribute(program, "position", 3, vertices);
    glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices);
    if (color_location >= 0) glUniform4fv(color_location, 1, saved);
}

// The caller supplies both position and texture corners, in matching order. The texture goes to
// unit 0, which the sampler is pointed at, and stays bound there afterwards.
void draw_custom_textured_square(const GLfloat *vertices, const GLfloat *texcoords, GLuint texture_id)
{
    GLuint program = current_program();
    set_attribute(program, "position", 3, vertices);
    GLint tex_location = glGetAttribLocation(program, "in_tex0");
    if (tex_location < 0) {
        vora_tpi_printf("%s: cannot find symbol in_tex0: location is %d\n", "draw_custom_textured_square", tex_location);
    }
    glEnableVertexAttribArray((GLuint)tex_location);
    glVertexAttribPointer((GLuint)tex_location, 2, GL_FLOAT, GL_FALSE, 0, texcoords);
    GLint sampler = glGetUniformLocation(program, "diffuse");
    if (sampler < 0) {
        vora_tpi_printf("%s: cannot find symbol diffuse: location is %d\n", "draw_custom_textured_square", sampler);
    }
    glUniform1i(sampler, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_id);
    draw_quad_elements();
}

// Offsets are in clip units, where the viewport is 2 wide: at 100 pixels, 0.02 moves the square by
// one pixel. The shift is applied to a copy, leaving the caller's vertices unchanged. Texture
// corners start at (0, 0) and run counterclockwise, so an upright image needs vertices listed from
// the lower left in the same direction.
void draw_custom_square_textured_offset(const GLfloat *vertices, GLfloat xoffset, GLfloat yoffset, GLuint texture_id)
{
    static const GLfloat texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    GLfloat moved[12];
    for (int i = 0; i < 4; i++) {
        moved[i * 3 + 0] = vertices[i * 3 + 0] + xoffset;
        moved[i * 3 + 1] = vertices[i * 3 + 1] + yoffset;
        moved[i * 3 + 2] = vertices[i * 3 + 2];
    }
    GLuint program = current_program();
    set_attribute(program, "position", 3, moved);
    set_attribute(program, "in_tex0", 2, texcoords);
    glUniform1i(glGetUniformLocation(program, "diffuse"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_id);
    draw_quad_elements();
}

// Binds no texture and sets no sampler, so both come from the caller's GL state; a sampler uniform
// is 0 after linking.
void draw_textured_square(void)
{
    GLfloat v[12] = {-1, -1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f, -1, 1, 0.5f};
    static const GLfloat texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    GLuint program = current_program();
    set_attribute(program, "position", 3, v);
    set_attribute(program, "in_tex0", 2, texcoords);
    draw_quad_elements();
}

// Draws with the texture bound by the caller on unit 0. If the program has no diffuse sampler, it
// warns and draws nothing.
void draw_normalized_textured_square_offset(float x, float y, float w, float h, float s_offset, float t_offset)
{
    GLfloat v[12];
    pixel_square_to_clip(x, y, w, h, v);
    const GLfloat s = s_offset, t = t_offset;
    // The order follows the clockwise corners of pixel_square_to_clip. An s_offset of 0.25 makes s
    // run from 0.25 to 1.25, where the texture's wrap mode decides what appears past 1.
    const GLfloat texcoords[8] = {s, t, s, 1 + t, 1 + s, 1 + t, 1 + s, t};
    GLuint program = current_program();
    GLint sampler = glGetUniformLocation(program, "diffuse");
    if (sampler < 0) {
        __fprintf_stderr("Warning: No diffuse sampler found!!!\n");
        return;
    }
    set_attribute(program, "position", 3, v);
    set_attribute(program, "in_tex0", 2, texcoords);
    glUniform1i(sampler, 0);
    draw_quad_elements();
}

void draw_normalized_textured_square(float x, float y, float w, float h)
{
    draw_normalized_textured_square_offset(x, y, w, h, 0.0f, 0.0f);
}

void draw_normalized_cube_textured_square(float x, float y, float w, float h)
{
    GLfloat v[12];
    pixel_square_to_clip(x, y, w, h, v);
    // Directions for the four clockwise corners. z stays 1 while x and y run from -1 to 1, so the
    // square shows the whole +Z face of the cube map.
    static const GLfloat texcoords[12] = {-1, -1, 1, -1, 1, 1, 1, 1, 1, 1, -1, 1};
    GLuint program = current_program();
    GLint sampler = glGetUniformLocation(program, "cube");
    if (sampler < 0) {
        __fprintf_stderr("Warning: No sampler found!!!\n");
        return;
    }
    set_attribute(program, "position", 3, v);
    set_attribute(program, "in_tex0", 3, texcoords);
    glUniform1i(sampler, 0);
    draw_quad_elements();
}

// Takes two x, y points; GL fills in z = 0 and w = 1. Unlike draw_custom_triangle, it leaves the
// new color in the program, and the line width stays set too.
void draw_line(const float *vertices, const float *color, const float size)
{
    GLuint program = current_program();
    glUniform4fv(glGetUniformLocation(program, "color"), 1, color);
    set_attribute(program, "position", 2, vertices);
    glLineWidth(size);
    glDrawArrays(GL_LINES, 0, 2);
}

void draw_point(const float *vertices, const float *color, const float size)
{
    GLuint program = current_program();
    glUniform4fv(glGetUniformLocation(program, "color"), 1, color);
    set_attribute(program, "position", 3, vertices);
    // OpenGL ES 2.0 has no call for the point size; the vertex shader must write gl_PointSize,
    // here fed from this uniform. Without it nothing is drawn, though the color has already been
    // changed.
    GLint point_size = glGetUniformLocation(program, "point_size");
    if (point_size < 0) {
        __fprintf_stderr("Warning: No pointsize found!!!\n");
        return;
    }
    glUniform1f(point_size, size);
    glDrawArrays(GL_POINTS, 0, 1);
}

// Fills img with the window's pixels as 4-byte RGBA, bottom row first. The buffer comes from the
// suite's fixture pool, and running out of memory ends the process, so callers need no NULL check.
void gles_read_backbuffer(suite *s, BackbufferImage *img)
{
    img->width = gles2_window_width(s);
    img->height = gles2_window_height(s);
    size_t size = (size_t)img->width * (size_t)img->height * 4;
    img->test_mem_pool_data_buffer = (uint8_t *)_test_mempool_alloc(&s->fixture_pool, size);
    if (img->test_mem_pool_data_buffer == NULL) {
        puts("Out of memory while allocating buffer for readpixels");
        fflush(stdout);
        exit(1);
    }
    // If the read fails, the image is all zeros instead of whatever the memory held before.
    memset(img->test_mem_pool_data_buffer, 0, size);
    // Rows of 4-byte pixels are always a multiple of 4 long, so the default pack alignment adds no
    // padding and the size computed above fits.
    glReadPixels(0, 0, img->width, img->height, GL_RGBA, GL_UNSIGNED_BYTE, img->test_mem_pool_data_buffer);
}

int is_extension_enabled(char *extension)
{
    const char *extensions = (const char *)glGetString(GL_EXTENSIONS);
    // glGetString returns NULL on an error; that counts as not enabled.
    if (extensions == NULL || extension == NULL) return 0;
    return strstr(extensions, extension) != NULL;
}

// Wall-clock time in microseconds: 2 s and 5 us give 2000005. Widening before the multiplication
// avoids overflow where time_t has 32 bits. The clock can be adjusted while running, so
// differences are only approximate durations.
unsigned long long get_time(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (unsigned long long)tv.tv_sec * 1000000ull + (unsigned long long)tv.tv_usec;
}
