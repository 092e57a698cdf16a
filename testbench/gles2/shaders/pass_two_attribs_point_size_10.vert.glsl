// As pass_two_attribs.vert, with points 10 pixels wide.
attribute vec4 position;
attribute vec3 in_tex0;
uniform mat4 mvp;
varying vec3 tex_coord;

void main()
{
    gl_Position = mvp * position;
    gl_PointSize = 10.0;
    tex_coord = in_tex0;
}
