// Samples only a cube map.
precision mediump float;
uniform samplerCube cube;
varying vec3 direction;

void main()
{
    gl_FragColor = textureCube(cube, direction);
}
