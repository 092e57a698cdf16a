// Maps the unit square of "position" onto the region from the window's centre to three quarters
// of its width and height.
attribute vec4 position;

void main()
{
    gl_Position = vec4(position.xy * 0.5, 0.0, 1.0);
}
