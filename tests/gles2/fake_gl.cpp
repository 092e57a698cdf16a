// A stand-in for the few graphics-library functions the tested helpers call: framebuffer bit
// depths for the colour comparison, and a log of the immediate-mode emulation's calls.
#include "fake_gl.h"

// Answers the GL calls from one global record and writes into it what they were given, so a test
// sets values before the tested code runs and reads the log afterwards. Attribute 0 is position
// and 1 is color; a pointer set for either is kept, and glDrawArrays follows it to copy the
// vertices.
fake_gl_state fake_gl;

void GL_APIENTRY glGetIntegerv(GLenum pname, GLint *data)
{
    switch (pname) {
    case GL_RED_BITS: *data = fake_gl.bits[0]; break;
    case GL_GREEN_BITS: *data = fake_gl.bits[1]; break;
    case GL_BLUE_BITS: *data = fake_gl.bits[2]; break;
    case GL_ALPHA_BITS: *data = fake_gl.bits[3]; break;
    case GL_CURRENT_PROGRAM: *data = 7; break;
    default: *data = 0; break;
    }
}

GLint GL_APIENTRY glGetAttribLocation(GLuint program, const GLchar *name)
{
    (void)program;
    if (strcmp(name, "position") == 0) return 0;
    // -1 is what GL returns for an attribute the program does not have.
    if (strcmp(name, "color") == 0) return fake_gl.has_color_attribute ? 1 : -1;
    return -1;
}

void GL_APIENTRY glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                       const void *pointer)
{
    (void)type;
    (void)normalized;
    (void)stride;
    if (index < 2) {
        fake_gl.attrib_size[index] = size;
        fake_gl.attrib_pointer[index] = (const GLfloat *)pointer;
    }
}

void GL_APIENTRY glEnableVertexAttribArray(GLuint index)
{
    if (index < 2) fake_gl.enabled[index] = true;
}

void GL_APIENTRY glDisableVertexAttribArray(GLuint index)
{
    if (index < 2) fake_gl.enabled[index] = false;
}

// Copies 4 * count floats from the start of an array whatever size, stride or first were given, so
// callers need tightly packed four-float vertices: count 3 copies 12.
void GL_APIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    fake_gl.draws++;
    fake_gl.draw_mode = mode;
    fake_gl.draw_first = first;
    fake_gl.draw_count = count;
    /* Copies what the draw would read while the arrays are still alive. */
    fake_gl.drawn_positions.assign(fake_gl.attrib_pointer[0],
                                   fake_gl.attrib_pointer[0] ? fake_gl.attrib_pointer[0] + 4 * count : nullptr);
    fake_gl.drawn_colors.clear();
    if (fake_gl.enabled[1] && fake_gl.attrib_pointer[1]) {
        fake_gl.drawn_colors.assign(fake_gl.attrib_pointer[1], fake_gl.attrib_pointer[1] + 4 * count);
    }
    // Taken here because the flags may be cleared right after the draw.
    fake_gl.enabled_during_draw[0] = fake_gl.enabled[0];
    fake_gl.enabled_during_draw[1] = fake_gl.enabled[1];
}
