// Passes the clip-space position (through "mvp") and a texture coordinate of up to three components.
attribute vec4 position;
attribute vec3 in_tex0;
uniform mat4 mvp;
varying vec3 tex_coord;

void main()
{
    gl_Position = mvp * position;
    tex_coord = in_tex0;
}
