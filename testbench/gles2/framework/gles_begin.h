// Begin/end drawing for tests: vertices and colours collected between glesBegin and glesEnd are
// drawn in one glDrawArrays call through the attributes "position" and "color".
#ifndef GLES_BEGIN_H
#define GLES_BEGIN_H

#include <GLES2/gl2.h>

void glesBegin(GLenum mode);
void glesVertex4f(GLfloat x, GLfloat y, GLfloat z, GLfloat w);
void glesVertex3f(GLfloat x, GLfloat y, GLfloat z);
void glesVertex2f(GLfloat x, GLfloat y);
void glesColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void glesColor3f(GLfloat r, GLfloat g, GLfloat b);
void glesEnd(void);
void gles_reserve_room(GLuint needed_room);

#endif
