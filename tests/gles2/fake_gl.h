// A stand-in for the few graphics-library functions the tested helpers call.
#ifndef TESTS_GLES2_FAKE_GL_H
#define TESTS_GLES2_FAKE_GL_H

#include <GLES2/gl2.h>
#include <string.h>

#include <vector>

// Keeps the values a test sets, bit depths and whether color exists, beside the log the fake calls
// fill in; assigning a fresh fake_gl_state resets both.
struct fake_gl_state {
    GLint bits[4] = {8, 8, 8, 8};
    bool has_color_attribute = true;
    GLint attrib_size[2] = {0, 0};
    const GLfloat *attrib_pointer[2] = {nullptr, nullptr};
    bool enabled[2] = {false, false};
    bool enabled_during_draw[2] = {false, false};
    int draws = 0;
    GLenum draw_mode = 0;
    GLint draw_first = -1;
    GLsizei draw_count = -1;
    std::vector<GLfloat> drawn_positions;
    std::vector<GLfloat> drawn_colors;
};

extern fake_gl_state fake_gl;

#endif
