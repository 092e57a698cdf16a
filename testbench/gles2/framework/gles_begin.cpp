// Begin/end drawing emulated with client-side arrays.
#include "gles_begin.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Collects vertices and colours in two growing heap arrays and draws them with one call. glesBegin
// resets the count, glesVertex4f appends a position with the current colour, and glesEnd draws and
// frees the arrays. The state is shared and unlocked, so only one begin/end pair can be open at a
// time. The current colour outlives glesEnd.
GLenum mode;
GLuint vertex_count;
GLuint vertex_room;
GLfloat *vertex_array;
GLfloat *color_array;
GLfloat current_color[4] = {1, 1, 1, 1};

void release_arrays(void)
{
    free(vertex_array);
    free(color_array);
    vertex_array = NULL;
    color_array = NULL;
    vertex_room = 0;
    vertex_count = 0;
}

} // namespace

void gles_reserve_room(GLuint needed_room)
{
    if (vertex_room >= needed_room) return;
    // Growing by half limits reallocations: needs of 1, 2, 4 and 7 vertices give room for 1, 3, 6
    // and 10.
    GLuint room = (GLuint)((double)needed_room * 1.5);
    GLfloat *v = (GLfloat *)realloc(vertex_array, (size_t)room * 16);
    // Stored at once because realloc has already released the old block, even if the colour array
    // then fails to grow.
    if (v != NULL) vertex_array = v;
    GLfloat *c = v != NULL ? (GLfloat *)realloc(color_array, (size_t)room * 16) : NULL;
    if (c != NULL) color_array = c;
    if (v == NULL || c == NULL) {
        /* Out of memory: the vertices collected so far are dropped. */
        release_arrays();
        return;
    }
    vertex_room = room;
}

void glesBegin(GLenum m)
{
    mode = m;
    vertex_count = 0;
}

void glesVertex4f(GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    gles_reserve_room(vertex_count + 1);
    if (vertex_room < vertex_count + 1) return;
    GLfloat *v = vertex_array + (size_t)vertex_count * 4;
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
    memcpy(color_array + (size_t)vertex_count * 4, current_color, sizeof(current_color));
    vertex_count++;
}

void glesVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    glesVertex4f(x, y, z, 1.0f);
}

void glesVertex2f(GLfloat x, GLfloat y)
{
    glesVertex4f(x, y, 0.0f, 1.0f);
}

void glesColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    current_color[0] = r;
    current_color[1] = g;
    current_color[2] = b;
    current_color[3] = a;
}

void glesColor3f(GLfloat r, GLfloat g, GLfloat b)
{
    glesColor4f(r, g, b, 1.0f);
}

void glesEnd(void)
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    GLint position = glGetAttribLocation((GLuint)program, "position");
    glVertexAttribPointer((GLuint)position, 4, GL_FLOAT, GL_FALSE, 0, vertex_array);
    glEnableVertexAttribArray((GLuint)position);
    GLint color = glGetAttribLocation((GLuint)program, "color");
    // The location is -1 when the program has no active "color" attribute; positions are then
    // drawn alone.
    if (color >= 0) {
        glVertexAttribPointer((GLuint)color, 4, GL_FLOAT, GL_FALSE, 0, color_array);
        glEnableVertexAttribArray((GLuint)color);
    }
    glDrawArrays(mode, 0, (GLsizei)vertex_count);
    glDisableVertexAttribArray((GLuint)position);
    if (color >= 0) glDisableVertexAttribArray((GLuint)color);
    // Freed only after the draw, which reads the client memory directly.
    release_arrays();
}
