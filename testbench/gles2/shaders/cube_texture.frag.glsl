// The texel of the cube map "cube" along the interpolated direction, alpha included.
precision mediump float;
uniform samplerCube cube;
varying vec3 tex_coord;

void main()
{
    gl_FragColor = textureCube(cube, tex_coord);
}
