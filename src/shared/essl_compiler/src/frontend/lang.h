// What a shader's directives have said about the language: version, extension
// behaviours and pragma switches, and which extensions the target offers.
#ifndef ESSL_LANG_H
#define ESSL_LANG_H

#include "common/error_reporting.h"
#include "common/essl_dict.h"
#include "common/essl_target.h"

namespace essl {

// Gives the preprocessor and the later front-end stages one common record of language state. The
// setters change it while directives are read and the getters answer from its present contents, so
// the answer depends on when the question is asked. The preprocessor context is used only through
// pointers, so naming it is enough.
struct preprocessor_context;

// The values index both extension_names and the descriptor's behaviour array; a new one needs a
// name at the same position and a higher EXTENSION_COUNT.
enum extension {
    EXTENSION_NONE = 0,
    EXTENSION_GL_EXT_SHADOW_SAMPLERS = 1,
    EXTENSION_GL_OES_TEXTURE_3D = 2,
    EXTENSION_GL_OES_STANDARD_DERIVATIVES = 3,
    EXTENSION_GL_QEX_FRAMEBUFFER_READ = 4,
    EXTENSION_GL_QEX_GROUPED_UNIFORMS = 5,
    EXTENSION_GL_QEX_PERSISTENT_GLOBALS = 6,
    EXTENSION_GL_OES_TEXTURE_EXTERNAL = 7,
    EXTENSION_GL_EXT_SHADER_TEXTURE_LOD = 8,
    EXTENSION_DEBUG_PREPROCESSING_DIRECTIVES = 9,
    EXTENSION_COUNT = 10
};

enum extension_behavior { BEHAVIOR_DISABLE = 0, BEHAVIOR_WARN = 1, BEHAVIOR_ENABLE = 2 };

struct language_descriptor {
    mempool *pool;
    error_context *err_context;
    // Holds 0, 100 or 101; 0 until a version is set.
    int lang_version;
    extension_behavior extensions[EXTENSION_COUNT];
    dict pragmas;
    // May be null; lang.cpp tests it before reading the core or the options.
    target_descriptor *target_desc;
    essl_bool disable_vertex_shader_output_rewrites;
    essl_bool allow_gl_names;
};

extern const char *const extension_names[EXTENSION_COUNT];

language_descriptor *_essl_create_language_descriptor(mempool *pool, error_context *err, target_descriptor *desc);
int _essl_set_language_version(language_descriptor *lang, string version, int source_offset);
string _essl_get_language_version(language_descriptor *lang);
memerr _essl_load_extension_macros(preprocessor_context *ctx);
int _essl_set_extension(preprocessor_context *ctx, string name, extension_behavior behavior, int source_offset);
extension_behavior _essl_get_extension_behavior(language_descriptor *lang, extension ext);
int _essl_set_pragma(language_descriptor *lang, string pragma, int source_offset);

// Availability of an extension's features: enable and warn both make them exist.
inline bool _essl_extension_available(language_descriptor *lang, extension ext)
{
    return _essl_get_extension_behavior(lang, ext) != BEHAVIOR_DISABLE;
}

}  // namespace essl

#endif
