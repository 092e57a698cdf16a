// As pass_two_attribs.vert, with the point size taken from the uniform "point_size".
attribute vec4 position;
attribute vec3 in_tex0;
uniform mat4 mvp;
uniform float point_size;
varying vec3 tex_coord;

void main()
{
    gl_Position = mvp * position;
    gl_PointSize = point_size;
    tex_coord = in_tex0;
}
