// Names of GL values for failure messages.
#include "gles_helpers.h"

namespace {

// Maps numeric GL values to their names for readable messages by searching a constant table from
// top to bottom. The rows use literal numbers, so extension names can be listed even where the GL
// header does not define them.
struct glenum_name {
    GLenum value;
    const char *name;
};

constexpr glenum_name glenum_names[] = {
    {0x0000, "GL_NO_ERROR"},
    {0x0500, "GL_INVALID_ENUM"},
    {0x0501, "GL_INVALID_VALUE"},
    {0x0502, "GL_INVALID_OPERATION"},
    {0x0505, "GL_OUT_OF_MEMORY"},
    {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
    {0x0900, "GL_CW"},
    {0x0901, "GL_CCW"},
    {0x1400, "GL_BYTE"},
    {0x1401, "GL_UNSIGNED_BYTE"},
    {0x1402, "GL_SHORT"},
    {0x1403, "GL_UNSIGNED_SHORT"},
    {0x1404, "GL_INT"},
    {0x1405, "GL_UNSIGNED_INT"},
    {0x1406, "GL_FLOAT"},
    {0x1902, "GL_DEPTH_COMPONENT"},
    {0x1907, "GL_RGB"},
    {0x1908, "GL_RGBA"},
    {0x2600, "GL_NEAREST"},
    {0x2601, "GL_LINEAR"},
    {0x2700, "GL_NEAREST_MIPMAP_NEAREST"},
    {0x2701, "GL_LINEAR_MIPMAP_NEAREST"},
    {0x2702, "GL_NEAREST_MIPMAP_LINEAR"},
    {0x2703, "GL_LINEAR_MIPMAP_LINEAR"},
    {0x2901, "GL_REPEAT"},
    {0x8033, "GL_UNSIGNED_SHORT_4_4_4_4"},
    {0x8034, "GL_UNSIGNED_SHORT_5_5_5_1"},
    {0x8051, "GL_RGB8_OES"},
    {0x8056, "GL_RGBA4"},
    {0x8057, "GL_RGB5_A1"},
    {0x8058, "GL_RGBA8_OES"},
    {0x812F, "GL_CLAMP_TO_EDGE"},
    {0x81A5, "GL_DEPTH_COMPONENT16"},
    {0x81A6, "GL_DEPTH_COMPONENT24_OES"},
    {0x81A7, "GL_DEPTH_COMPONENT32_OES"},
    {0x8363, "GL_UNSIGNED_SHORT_5_6_5"},
    {0x84F9, "GL_DEPTH_STENCIL_OES"},
    {0x84FA, "GL_UNSIGNED_INT_24_8_OES"},
    {0x88F0, "GL_DEPTH24_STENCIL8_OES"},
    {0x8CD5, "GL_FRAMEBUFFER_COMPLETE"},
    {0x8CD6, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"},
    {0x8CD7, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"},
    {0x8CD9, "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS"},
    {0x8CDD, "GL_FRAMEBUFFER_UNSUPPORTED"},
    {0x8D46, "GL_STENCIL_INDEX1_OES"},
    {0x8D47, "GL_STENCIL_INDEX4_OES"},
    {0x8D48, "GL_STENCIL_INDEX8"},
    {0x8D62, "GL_RGB565"},
};
// Adding or removing a row fails the build until this count is changed with it.
static_assert(sizeof(glenum_names) / sizeof(glenum_names[0]) == 48, "48 named GL values");

} // namespace

// Returns a string literal that the caller must not free, and a fixed text instead of NULL for a
// value that is not listed. A number alone does not tell which GL constant was meant: 0 is
// reported as GL_NO_ERROR even if the caller passed GL_POINTS, which has the same value.
const char *get_glenum_name(GLenum e)
{
    for (const glenum_name &n : glenum_names) {
        if (n.value == e) return n.name;
    }
    return "unknown enum";
}
