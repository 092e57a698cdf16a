// The texel of the 2D texture on unit "diffuse" at the interpolated coordinate.
precision mediump float;
uniform sampler2D diffuse;
varying vec3 tex_coord;

void main()
{
    gl_FragColor = texture2D(diffuse, tex_coord.xy);
}
