// Passes the position on as a cube-map direction.
attribute vec4 position;
varying vec3 direction;

void main()
{
    gl_Position = position;
    direction = position.xyz;
}
