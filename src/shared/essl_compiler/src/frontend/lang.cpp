// The language descriptor: version, extension behaviours and pragma switches of
// one compilation, and the extensions that the target offers.
#include "frontend/lang.h"

#include <string.h>

#include "frontend/preprocessor.h"

namespace essl {

const char *const extension_names[EXTENSION_COUNT] = {"none",
                                                      "GL_EXT_shadow_samplers",
                                                      "GL_OES_texture_3D",
                                                      "GL_OES_standard_derivatives",
                                                      "GL_QEX_framebuffer_read",
                                                      "GL_QEX_grouped_uniforms",
                                                      "GL_QEX_persistent_globals",
                                                      "GL_OES_EGL_image_external",
                                                      "GL_EXT_shader_texture_lod",
                                                      "debug_preprocessing_directives"};

namespace {

// The unsigned cast lets one comparison reject negative values as well as those past the end.
string get_extension_name(extension ext)
{
    if ((unsigned)ext >= (unsigned)EXTENSION_COUNT) return _essl_cstring_to_string_nocopy("");
    return _essl_cstring_to_string_nocopy(extension_names[ext]);
}

// An empty name means that the extension has no macro; _essl_load_extension_macros skips it by its
// length. For the others the macro is the extension's name.
string get_extension_macro_name(extension ext)
{
    if (ext == EXTENSION_NONE || ext == EXTENSION_DEBUG_PREPROCESSING_DIRECTIVES)
        return _essl_cstring_to_string_nocopy("");
    return get_extension_name(ext);
}

// Shadow samplers and 3D textures fall to the default and are refused on every core. CORE_VORA_K3,
// for instance, gets the external textures but not the persistent globals.
essl_bool is_extension_allowed(language_descriptor *lang, extension ext)
{
    vora_core core = lang->target_desc != nullptr ? lang->target_desc->core : (vora_core)0;
    switch (ext) {
    case EXTENSION_NONE:
    case EXTENSION_GL_OES_STANDARD_DERIVATIVES:
    case EXTENSION_GL_QEX_FRAMEBUFFER_READ:
    case EXTENSION_GL_QEX_GROUPED_UNIFORMS:
    case EXTENSION_DEBUG_PREPROCESSING_DIRECTIVES: return ESSL_TRUE;
    case EXTENSION_GL_QEX_PERSISTENT_GLOBALS: return core == CORE_VORA_GX || core == CORE_VORA_K5_GP;
    case EXTENSION_GL_OES_TEXTURE_EXTERNAL:
    case EXTENSION_GL_EXT_SHADER_TEXTURE_LOD:
        return core == CORE_VORA_GX || core == CORE_VORA_K3 || core == CORE_VORA_K5_GP || core == CORE_VORA_K5_PP;
    default: return ESSL_FALSE;
    }
}

const char *describe_behavior(extension_behavior b)
{
    switch (b) {
    case BEHAVIOR_DISABLE: return "disable";
    case BEHAVIOR_WARN: return "warn";
    case BEHAVIOR_ENABLE: return "enable";
    }
    // Reached only by a value outside the enum.
    return "<error:unknown behavior>";
}

// Doesn't check ext, so the caller must keep it in range. The constant 1 lets _essl_set_extension
// collect results with an OR.
int set_extension_behavior(language_descriptor *lang, extension ext, extension_behavior b)
{
    lang->extensions[ext] = b;
    return 1;
}

// Matches the whole text, case and spaces included. The length is compared first, so memcmp never
// reads past s, and a negative length is rejected before the cast could make it huge.
bool string_is(string s, const char *text)
{
    size_t n = strlen(text);
    return s.len >= 0 && (size_t)s.len == n && memcmp(s.ptr, text, n) == 0;
}

// The warning that goes with every note of the debug extension at warn.
void debug_extension_warning(language_descriptor *lang, int source_offset)
{
    if (lang->extensions[EXTENSION_DEBUG_PREPROCESSING_DIRECTIVES] == BEHAVIOR_WARN)
        (void)_essl_warning(lang->err_context, NOTE_MESSAGE, source_offset,
                            "Extension 'debug_preprocessing_directives' used.\n");
}

}  // namespace

language_descriptor *_essl_create_language_descriptor(mempool *pool, error_context *err, target_descriptor *desc)
{
    language_descriptor *lang = static_cast<language_descriptor *>(_essl_mempool_alloc(pool, sizeof(language_descriptor)));
    ESSL_CHECK(lang);
    lang->pool = pool;
    lang->err_context = err;
    // Zero stands for no version set yet; _essl_get_language_version reports it as 100.
    lang->lang_version = 0;
    for (int i = 0; i < EXTENSION_COUNT; ++i) lang->extensions[i] = BEHAVIOR_DISABLE;
    // Makes a feature tied to no extension count as available.
    lang->extensions[EXTENSION_NONE] = BEHAVIOR_ENABLE;
    ESSL_CHECK(_essl_dict_init(&lang->pragmas, pool));
    lang->target_desc = desc;
    lang->disable_vertex_shader_output_rewrites = ESSL_FALSE;
    lang->allow_gl_names = ESSL_FALSE;
    return lang;
}

// Accepts just the exact texts 100 and 101, so "0100" is refused. A refusal logs an error, returns
// 0 and leaves the earlier version in place.
int _essl_set_language_version(language_descriptor *lang, string version, int source_offset)
{
    if (string_is(version, "100")) {
        lang->lang_version = 100;
        return 1;
    }
    if (string_is(version, "101")) {
        lang->lang_version = 101;
        return 1;
    }
    const char *text = _essl_string_to_cstring(lang->pool, version);
    if (text == nullptr) {
        _essl_error_out_of_memory(lang->err_context);
        return 0;
    }
    (void)_essl_error(lang->err_context, ERR_PP_VERSION_UNSUPPORTED, source_offset,
                      "Language version '%s' unknown, this compiler only supports up to version 101\n", text);
    return 0;
}

string _essl_get_language_version(language_descriptor *lang)
{
    switch (lang->lang_version) {
    case 0:
    case 100: return _essl_cstring_to_string_nocopy("100");
    case 101: return _essl_cstring_to_string_nocopy("101");
    default: return _essl_cstring_to_string_nocopy("<unknown_version>");
    }
}

// Defines a macro for each allowed extension that has one, whatever its current behaviour, so a
// shader can test for an extension before enabling it.
memerr _essl_load_extension_macros(preprocessor_context *ctx)
{
    language_descriptor *lang = ctx->lang_descriptor;
    for (int i = 1; i < EXTENSION_COUNT; ++i) {
        extension ext = (extension)i;
        string macro = get_extension_macro_name(ext);
        if (is_extension_allowed(lang, ext) && macro.len > 0)
            ESSL_CHECK(_essl_preprocessor_extension_macro_add(ctx, macro));
    }
    return MEM_OK;
}

// Returns 1 if at least one extension was set, and 0 for a name that is unknown or not offered by
// the target. "all" on CORE_VORA_K3 sets six: derivatives, framebuffer read, grouped uniforms,
// external textures, texture lod and the debug extension.
int _essl_set_extension(preprocessor_context *ctx, string name, extension_behavior behavior, int source_offset)
{
    language_descriptor *lang = ctx->lang_descriptor;
    bool all = string_is(name, "all");
    int done = 0;
    // Starts at 1, so neither "all" nor the name "none" can change the entry that must stay
    // enabled.
    for (int i = 1; i < EXTENSION_COUNT; ++i) {
        extension ext = (extension)i;
        bool selected = all || _essl_string_cmp(name, get_extension_name(ext)) == 0;
        if (selected && is_extension_allowed(lang, ext)) done |= set_extension_behavior(lang, ext, behavior);
    }
    // Tested after the loop, so the directive that turns the debug extension on is itself noted,
    // while the one that turns it off is not.
    if (lang->extensions[EXTENSION_DEBUG_PREPROCESSING_DIRECTIVES] != BEHAVIOR_DISABLE) {
        const char *text = _essl_string_to_cstring(lang->pool, name);
        if (text == nullptr) {
            _essl_error_out_of_memory(lang->err_context);
            return 0;
        }
        (void)_essl_note(lang->err_context, NOTE_MESSAGE, source_offset, "Set extension '%s': \"%s\"\n", text,
                         describe_behavior(behavior));
        debug_extension_warning(lang, source_offset);
    }
    return done;
}

// A value outside the table counts as disabled.
extension_behavior _essl_get_extension_behavior(language_descriptor *lang, extension ext)
{
    if ((unsigned)ext >= (unsigned)EXTENSION_COUNT) return BEHAVIOR_DISABLE;
    return lang->extensions[ext];
}

int _essl_set_pragma(language_descriptor *lang, string pragma, int source_offset)
{
    if (string_is(pragma, "disable_vertex_shader_output_rewrites")) {
        lang->disable_vertex_shader_output_rewrites = ESSL_TRUE;
    } else if (string_is(pragma, "allow_gl_names")) {
        lang->allow_gl_names = ESSL_TRUE;
    } else if (string_is(pragma, "QEX_issue_3558_error(on)")) {
        // This setting lives in the target's options, so it is dropped without a message when
        // there are none.
        if (lang->target_desc != nullptr && lang->target_desc->options != nullptr)
            lang->target_desc->options->vorak3_unsafe_store_error = ESSL_TRUE;
    } else if (string_is(pragma, "QEX_issue_3558_error(off)")) {
        if (lang->target_desc != nullptr && lang->target_desc->options != nullptr)
            lang->target_desc->options->vorak3_unsafe_store_error = ESSL_FALSE;
    }
    if (lang->extensions[EXTENSION_DEBUG_PREPROCESSING_DIRECTIVES] != BEHAVIOR_DISABLE) {
        const char *text = _essl_string_to_cstring(lang->pool, pragma);
        if (text == nullptr) {
            _essl_error_out_of_memory(lang->err_context);
            return 1;
        }
        (void)_essl_note(lang->err_context, NOTE_MESSAGE, source_offset, "Set pragma '%s'\n", text);
        debug_extension_warning(lang, source_offset);
    }
    return 1;
}

}  // namespace essl
