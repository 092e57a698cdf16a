// The parser: turns the preprocessor's tokens into the syntax tree of one shader,
// with types and scoped symbols, and enters the built-ins into the global scope.
#include "frontend/parser.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "frontend/data_type.h"

namespace essl {

namespace {

// Negative codes name a type family or a fixed float vector, and type_for_code resolves them.
// Positive codes are cast straight to type_basic there, so F, B and the sampler codes must stay
// equal to the enumerators they stand for. Zero is kept free because it marks an unused parameter
// slot in a table row.
constexpr int G = -1;    // genType: float of size 1 to 4
constexpr int FV = -2;   // float vector of size 2 to 4
constexpr int V2 = -3;
constexpr int V3 = -4;
constexpr int V4 = -5;
constexpr int BV = -6;   // bool vector of size 2 to 4
constexpr int IV = -7;   // int vector of size 2 to 4
constexpr int MT = -8;   // square float matrix of size 2 to 4
constexpr int F = 2;
constexpr int B = 4;
constexpr int S2D = 6;
constexpr int S3D = 7;
constexpr int SCUBE = 8;
constexpr int S2DSH = 9;
constexpr int SEXT = 10;

// Used for the two shader columns of the table below, first vertex and then fragment.
constexpr essl_bool Y = ESSL_TRUE;
constexpr essl_bool N = ESSL_FALSE;

}  // namespace

// In each row the first type code is the result and the next four are the parameters, with zeros
// after the last one. Rows that share a name must stay next to each other: the loader makes one
// symbol per run of equal names, and the expansion stops at the first different name. For example,
// the row V4, S2D, V2, F with N, Y is vec4 texture2D(sampler2D, vec2, float), offered in fragment
// shaders only.
const builtin_function_spec builtin_functions[n_builtin_function_entries] = {
    {EXPR_OP_FUN_RADIANS, "radians", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_DEGREES, "degrees", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_SIN, "sin", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_COS, "cos", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TAN, "tan", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_ASIN, "asin", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_ACOS, "acos", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_ATAN, "atan", {G, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_ATAN, "atan", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_POW, "pow", {G, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_EXP, "exp", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_LOG, "log", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_EXP2, "exp2", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_LOG2, "log2", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_SQRT, "sqrt", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_INVERSESQRT, "inversesqrt", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_ABS, "abs", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_SIGN, "sign", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_FLOOR, "floor", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_CEIL, "ceil", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_FRACT, "fract", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MOD, "mod", {G, G, F, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MOD, "mod", {G, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MIN, "min", {G, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MIN, "min", {G, G, F, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MAX, "max", {G, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MAX, "max", {G, G, F, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_CLAMP, "clamp", {G, G, G, G, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_CLAMP, "clamp", {G, G, F, F, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MIX, "mix", {G, G, G, G, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MIX, "mix", {G, G, G, F, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_STEP, "step", {G, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_STEP, "step", {G, F, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_SMOOTHSTEP, "smoothstep", {G, G, G, G, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_SMOOTHSTEP, "smoothstep", {G, F, F, G, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_LENGTH, "length", {F, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_DISTANCE, "distance", {F, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_DOT, "dot", {F, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_CROSS, "cross", {V3, V3, V3, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_NORMALIZE, "normalize", {G, G, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_FACEFORWARD, "faceforward", {G, G, G, G, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_REFLECT, "reflect", {G, G, G, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_REFRACT, "refract", {G, G, G, F, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_MATRIXCOMPMULT, "matrixCompMult", {MT, MT, MT, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_LESSTHAN, "lessThan", {BV, FV, FV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_LESSTHAN, "lessThan", {BV, IV, IV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_LESSTHANEQUAL, "lessThanEqual", {BV, FV, FV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_LESSTHANEQUAL, "lessThanEqual", {BV, IV, IV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_GREATERTHAN, "greaterThan", {BV, FV, FV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_GREATERTHAN, "greaterThan", {BV, IV, IV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_GREATERTHANEQUAL, "greaterThanEqual", {BV, FV, FV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_GREATERTHANEQUAL, "greaterThanEqual", {BV, IV, IV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_EQUAL, "equal", {BV, FV, FV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_EQUAL, "equal", {BV, IV, IV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_EQUAL, "equal", {BV, BV, BV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_NOTEQUAL, "notEqual", {BV, FV, FV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_NOTEQUAL, "notEqual", {BV, IV, IV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_NOTEQUAL, "notEqual", {BV, BV, BV, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_ANY, "any", {B, BV, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_ALL, "all", {B, BV, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_NOT, "not", {BV, BV, 0, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURE2D, "texture2D", {V4, S2D, V2, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURE2D, "texture2D", {V4, S2D, V2, F, 0}, N, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTUREEXTERNAL, "texture2D", {V4, SEXT, V2, 0, 0}, Y, Y, EXTENSION_GL_OES_TEXTURE_EXTERNAL},
    {EXPR_OP_FUN_TEXTURE2DPROJ, "texture2DProj", {V4, S2D, V3, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURE2DPROJ, "texture2DProj", {V4, S2D, V3, F, 0}, N, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURE2DPROJ_W, "texture2DProj", {V4, S2D, V4, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURE2DPROJ_W, "texture2DProj", {V4, S2D, V4, F, 0}, N, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTUREEXTERNALPROJ, "texture2DProj", {V4, SEXT, V3, 0, 0}, Y, Y, EXTENSION_GL_OES_TEXTURE_EXTERNAL},
    {EXPR_OP_FUN_TEXTUREEXTERNALPROJ_W, "texture2DProj", {V4, SEXT, V4, 0, 0}, Y, Y,
     EXTENSION_GL_OES_TEXTURE_EXTERNAL},
    {EXPR_OP_FUN_TEXTURE2DLOD, "texture2DLod", {V4, S2D, V2, F, 0}, Y, N, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURE2DPROJLOD, "texture2DProjLod", {V4, S2D, V3, F, 0}, Y, N, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURE2DPROJLOD_W, "texture2DProjLod", {V4, S2D, V4, F, 0}, Y, N, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURECUBE, "textureCube", {V4, SCUBE, V3, 0, 0}, Y, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURECUBE, "textureCube", {V4, SCUBE, V3, F, 0}, N, Y, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURECUBELOD, "textureCubeLod", {V4, SCUBE, V3, F, 0}, Y, N, EXTENSION_NONE},
    {EXPR_OP_FUN_TEXTURE2DLOD_EXT, "texture2DLodEXT", {V4, S2D, V2, F, 0}, Y, Y, EXTENSION_GL_EXT_SHADER_TEXTURE_LOD},
    {EXPR_OP_FUN_TEXTURE2DPROJLOD_EXT, "texture2DProjLodEXT", {V4, S2D, V3, F, 0}, Y, Y,
     EXTENSION_GL_EXT_SHADER_TEXTURE_LOD},
    {EXPR_OP_FUN_TEXTURE2DPROJLOD_W_EXT, "texture2DProjLodEXT", {V4, S2D, V4, F, 0}, Y, Y,
     EXTENSION_GL_EXT_SHADER_TEXTURE_LOD},
    {EXPR_OP_FUN_TEXTURECUBELOD_EXT, "textureCubeLodEXT", {V4, SCUBE, V3, F, 0}, Y, Y,
     EXTENSION_GL_EXT_SHADER_TEXTURE_LOD},
    {EXPR_OP_FUN_TEXTURE2DGRAD_EXT, "texture2DGradEXT", {V4, S2D, V2, V2, V2}, Y, Y,
     EXTENSION_GL_EXT_SHADER_TEXTURE_LOD},
    {EXPR_OP_FUN_TEXTURE2DPROJGRAD_EXT, "texture2DProjGradEXT", {V4, S2D, V3, V2, V2}, Y, Y,
     EXTENSION_GL_EXT_SHADER_TEXTURE_LOD},
    {EXPR_OP_FUN_TEXTURE2DPROJGRAD_W_EXT, "texture2DProjGradEXT", {V4, S2D, V4, V2, V2}, Y, Y,
     EXTENSION_GL_EXT_SHADER_TEXTURE_LOD},
    {EXPR_OP_FUN_TEXTURECUBEGRAD_EXT, "textureCubeGradEXT", {V4, SCUBE, V3, V3, V3}, Y, Y,
     EXTENSION_GL_EXT_SHADER_TEXTURE_LOD},
    {EXPR_OP_FUN_TEXTURE3D, "texture3D", {V4, S3D, V3, 0, 0}, Y, Y, EXTENSION_GL_OES_TEXTURE_3D},
    {EXPR_OP_FUN_TEXTURE3D, "texture3D", {V4, S3D, V3, F, 0}, N, Y, EXTENSION_GL_OES_TEXTURE_3D},
    {EXPR_OP_FUN_TEXTURE3DPROJ, "texture3DProj", {V4, S3D, V4, 0, 0}, Y, Y, EXTENSION_GL_OES_TEXTURE_3D},
    {EXPR_OP_FUN_TEXTURE3DPROJ, "texture3DProj", {V4, S3D, V4, F, 0}, N, Y, EXTENSION_GL_OES_TEXTURE_3D},
    {EXPR_OP_FUN_TEXTURE3DLOD, "texture3DLod", {V4, S3D, V3, F, 0}, Y, N, EXTENSION_GL_OES_TEXTURE_3D},
    {EXPR_OP_FUN_TEXTURE3DPROJLOD, "texture3DProjLod", {V4, S3D, V4, F, 0}, Y, N, EXTENSION_GL_OES_TEXTURE_3D},
    {EXPR_OP_FUN_SHADOW2D, "shadow2DEXT", {V4, S2DSH, V3, 0, 0}, Y, Y, EXTENSION_GL_EXT_SHADOW_SAMPLERS},
    {EXPR_OP_FUN_SHADOW2DPROJ, "shadow2DProjEXT", {V4, S2DSH, V4, 0, 0}, Y, Y, EXTENSION_GL_EXT_SHADOW_SAMPLERS},
    {EXPR_OP_FUN_DFDX, "dFdx", {G, G, 0, 0, 0}, N, Y, EXTENSION_GL_OES_STANDARD_DERIVATIVES},
    {EXPR_OP_FUN_DFDY, "dFdy", {G, G, 0, 0, 0}, N, Y, EXTENSION_GL_OES_STANDARD_DERIVATIVES},
    {EXPR_OP_FUN_FWIDTH, "fwidth", {G, G, 0, 0, 0}, N, Y, EXTENSION_GL_OES_STANDARD_DERIVATIVES},
};

namespace {

// Name and integer value of one built-in constant; load_builtin_variables turns each into a
// constant variable whose body holds the value.
struct builtin_constant {
    const char *name;
    int value;
};

// These are entered for both kinds of shader. gl_MaxDrawBuffers is 1 and gl_FragData is created as
// an array of one vec4, so the two have to be changed together.
const builtin_constant builtin_constants[] = {
    {"gl_MaxVertexAttribs", 16},          {"gl_MaxVertexUniformVectors", 256}, {"gl_MaxVaryingVectors", 12},
    {"gl_MaxVertexTextureImageUnits", 0}, {"gl_MaxCombinedTextureImageUnits", 8},
    {"gl_MaxTextureImageUnits", 8},       {"gl_MaxFragmentUniformVectors", 256}, {"gl_MaxDrawBuffers", 1}};

// Serves as the initial text of the empty token slots and as the prefix of the names given to
// unnamed parameters. An identifier in a shader cannot contain an angle bracket, so such a name
// never clashes with one that was written.
const char DUMMY_TEXT[] = "<dummy>";

/* Small helpers */

int offset(parser_context *ctx) { return _essl_preprocessor_get_source_offset(ctx->prep_context); }

// Wraps a node constructor call so that a null result is logged as out of memory in one place and
// passed on as null. The position is the preprocessor's offset at the moment the node is built,
// which is after the construct's tokens have been read, not where the construct starts.
node *positioned(parser_context *ctx, node *n)
{
    if (n == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    _essl_set_node_position(n, offset(ctx));
    return n;
}

bool string_is(string s, const char *text)
{
    // Both lengths are compared before the bytes, so a name that merely begins with the text does
    // not match. A string with a null pointer matches nothing, not even an empty text.
    size_t n = strlen(text);
    return s.ptr != nullptr && s.len >= 0 && (size_t)s.len == n && (n == 0 || memcmp(s.ptr, text, n) == 0);
}

// Logs a message that quotes a name; false when the name could not be copied.
bool log_with_name(parser_context *ctx, error_code code, const char *fmt, string name, bool warning = false)
{
    // A string carries a length and need not end in a NUL, while the format's %s needs one, so the
    // name is copied into the pool first.
    const char *c = _essl_string_to_cstring(ctx->pool, name);
    if (c == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return false;
    }
    if (warning)
        (void)_essl_warning(ctx->err_context, code, offset(ctx), fmt, c);
    else
        (void)_essl_error(ctx->err_context, code, offset(ctx), fmt, c);
    // True means only that the message was logged. Callers that can carry on after the error test
    // this result; those that give up anyway discard it.
    return true;
}

void syntax_error(parser_context *ctx, const char *msg)
{
    (void)_essl_error(ctx->err_context, ERR_LP_SYNTAX_ERROR, offset(ctx), "%s", msg);
}

void token_error(parser_context *ctx, Token expected, Token found)
{
    (void)_essl_error(ctx->err_context, ERR_LP_SYNTAX_ERROR, offset(ctx), "Expected token '%s', found '%s'\n",
                      _essl_token_to_str(expected), _essl_token_to_str(found));
}

// On false the out-of-memory error has already been logged, so callers just return their own
// failure value.
bool append_child(parser_context *ctx, node *parent, node *child)
{
    if (!_essl_node_append_child(parent, child, ctx->pool)) {
        _essl_error_out_of_memory(ctx->err_context);
        return false;
    }
    return true;
}

// A false result from the scope is taken to mean out of memory and nothing else, so a caller that
// must refuse a second declaration of a name has to look the name up first. function_prototype
// inserts over an existing name on purpose, after linking the older symbol behind the new one.
bool insert_symbol(parser_context *ctx, scope *s, string name, symbol *sym)
{
    if (!_essl_symbol_scope_insert(s, name, sym)) {
        _essl_error_out_of_memory(ctx->err_context);
        return false;
    }
    return true;
}

// One error per compilation for going past the nesting limit.
void nesting_limit_exceeded(parser_context *ctx)
{
    // While an expression that went too deep is being abandoned, or when a later statement goes
    // too deep again, the caller still gets its failure but the log gets no second message.
    if (ctx->nesting_error_reported) return;
    ctx->nesting_error_reported = ESSL_TRUE;
    syntax_error(ctx, "Maximum nesting depth exceeded\n");
}

// Counts one level of nesting; false past the limit.
bool enter_nesting(parser_context *ctx)
{
    // The test comes before the increment, so the depth never passes the limit and a refused level
    // is not counted. A refused level must therefore not be given back either.
    if (ctx->nesting_depth >= ESSL_MAX_NESTING_DEPTH) {
        nesting_limit_exceeded(ctx);
        return false;
    }
    ctx->nesting_depth += 1;
    return true;
}

// Gives back the nesting levels taken by one grammar function when it returns.
struct nesting_scope {
    parser_context *ctx;
    // Number of successful enter calls on this object. One object can take several levels, as the
    // operator loops do by entering once for each operator.
    unsigned levels;
    explicit nesting_scope(parser_context *c) : ctx(c), levels(0) {}
    bool enter()
    {
        if (!enter_nesting(ctx)) return false;
        levels += 1;
        return true;
    }
    // Runs on every way out, including the many early returns of null, so the depth is right again
    // when parsing resumes after a failed statement.
    ~nesting_scope() { ctx->nesting_depth -= levels; }
    // A copy would give the same levels back a second time and drive the unsigned depth below its
    // true value.
    nesting_scope(const nesting_scope &) = delete;
    nesting_scope &operator=(const nesting_scope &) = delete;
};

// Declared ahead because reading the first token triggers both loaders, which are defined further
// down.
bool load_builtin_functions(parser_context *ctx);
bool load_builtin_variables(parser_context *ctx);

/* Token access */

Token get_fresh_token(parser_context *ctx, string *s)
{
    preprocessor_context *pp = ctx->prep_context;
    string text = {nullptr, 0};
    Token t = _essl_preprocessor_get_token(pp, &text, IGNORE_NEWLINE);
    if (s != nullptr) *s = text;
    // The built-ins wait for the first token that is not part of a directive, because the
    // directives before it decide which extensions are on, and the framebuffer variables and
    // extension keywords depend on that. An end-of-file token counts as well, so an empty shader
    // also gets its built-ins. The flag is set before loading so that loading is attempted once.
    if (!pp->non_preprocessor_token_found) {
        pp->non_preprocessor_token_found = ESSL_TRUE;
        if (!load_builtin_functions(ctx) || !load_builtin_variables(ctx) ||
            !_essl_scanner_load_extension_keywords(pp->scan_context, ctx->lang_desc)) {
            // Returning end of file makes the loop in the translation unit stop instead of parsing
            // on without built-ins.
            _essl_error_out_of_memory(ctx->err_context);
            return TOK_END_OF_FILE;
        }
    }
    // Tokens scanned before the extension keywords existed (this first one, and the words of macros defined
    // before it) came out as identifiers. An identifier scanned later is no keyword, so the lookup leaves it as it is.
    if (t == TOK_IDENTIFIER && pp->scan_context->has_extension_keywords) {
        // Only identifiers are looked up again; other tokens cannot turn into extension keywords.
        t = _essl_scanner_identifier_token(pp->scan_context, text);
    }
    return t;
}

Token peek_token(parser_context *ctx, string *s)
{
    // The two slots form a small queue. When both are filled, prev_token2 holds the nearer token
    // and prev_token the one after it, so the second slot has to be asked first. TOK_UNKNOWN marks
    // an empty slot, and prev_token2 is filled only by peek_token2, which fills prev_token too.
    if (ctx->prev_token2 != TOK_UNKNOWN) {
        if (s != nullptr) *s = ctx->prev_string2;
        return ctx->prev_token2;
    }
    if (ctx->prev_token == TOK_UNKNOWN) ctx->prev_token = get_fresh_token(ctx, &ctx->prev_string);
    if (s != nullptr) *s = ctx->prev_string;
    return ctx->prev_token;
}

Token get_token(parser_context *ctx, string *s)
{
    // The nearer token leaves first, which keeps source order. After a two-token peek at "float
    // (", the first call returns float from prev_token2, the second returns the parenthesis from
    // prev_token, and the third reads a new token.
    if (ctx->prev_token2 != TOK_UNKNOWN) {
        Token t = ctx->prev_token2;
        if (s != nullptr) *s = ctx->prev_string2;
        ctx->prev_token2 = TOK_UNKNOWN;
        return t;
    }
    if (ctx->prev_token != TOK_UNKNOWN) {
        Token t = ctx->prev_token;
        if (s != nullptr) *s = ctx->prev_string;
        ctx->prev_token = TOK_UNKNOWN;
        return t;
    }
    return get_fresh_token(ctx, s);
}

// Looks at the token after the next one without consuming either. It is what lets a caller tell a
// declaration such as "vec4 v" from a constructor call such as "vec4(1.0)", since both start with
// a type.
Token peek_token2(parser_context *ctx, string *s)
{
    if (ctx->prev_token == TOK_UNKNOWN) ctx->prev_token = get_fresh_token(ctx, &ctx->prev_string);
    if (ctx->prev_token2 == TOK_UNKNOWN) {
        // The token already read moves to the nearer slot before the next one is read into
        // prev_token; reading first would overwrite it. A repeated call finds prev_token2 filled
        // and reads nothing more.
        ctx->prev_token2 = ctx->prev_token;
        ctx->prev_string2 = ctx->prev_string;
        ctx->prev_token = get_fresh_token(ctx, &ctx->prev_string);
    }
    if (s != nullptr) *s = ctx->prev_string;
    return ctx->prev_token;
}

// Reads the required token; logs the token error when another one is found.
bool expect(parser_context *ctx, Token required)
{
    // The token is consumed whether or not it matches, so after a failure the caller cannot try
    // another alternative with the same token.
    Token t = get_token(ctx, nullptr);
    if (t != required) {
        token_error(ctx, required, t);
        return false;
    }
    return true;
}

/* Built-in functions, variables and constants */

const type_specifier *type_for_code(parser_context *ctx, int code, unsigned n)
{
    // The size n matters only for the families (G, FV, BV, IV, MT); the fixed vectors and the
    // basic types ignore it. One n is used for the result and all parameters of an overload, which
    // is what ties their sizes together.
    typestorage_context *ts = ctx->typestor_context;
    switch (code) {
    case G:
    case FV: return _essl_get_type(ts, TYPE_FLOAT, n);
    case V2: return _essl_get_type(ts, TYPE_FLOAT, 2);
    case V3: return _essl_get_type(ts, TYPE_FLOAT, 3);
    case V4: return _essl_get_type(ts, TYPE_FLOAT, 4);
    case BV: return _essl_get_type(ts, TYPE_BOOL, n);
    case IV: return _essl_get_type(ts, TYPE_INT, n);
    // A matrix is n columns, each a float vector of size n, so n has to be 2 to 4 here; rows that
    // use MT are expanded over just that range.
    case MT: {
        const type_specifier *col = _essl_get_type(ts, TYPE_FLOAT, n);
        ESSL_CHECK(col);
        return _essl_new_matrix_of_type(ctx->pool, col, n);
    }
    default: return _essl_get_type(ts, (type_basic)code, 1);
    }
}

// Expands the run of table rows that starts at start_i into a linked list of overload symbols for
// this shader, one for each row and vector size. The sin row gives four symbols (sizes 1 to 4),
// the two lessThan rows give three each. Returns 1 even when no row applies, in which case the
// list is null; 0 means that memory ran out.
int builtin_function_entries_with_same_name(parser_context *ctx, unsigned start_i, symbol **sym_out, symbol *succ_sym)
{
    target_kind kind = ctx->target_desc->kind;
    symbol *head = nullptr;
    // Points at the link to fill next, so symbols are appended in table order without a special
    // case for the first.
    symbol **tail = &head;
    const char *name = builtin_functions[start_i].name;
    for (unsigned i = start_i; i < n_builtin_function_entries && strcmp(builtin_functions[i].name, name) == 0; ++i) {
        const builtin_function_spec &row = builtin_functions[i];
        if (kind == TARGET_VERTEX_SHADER && !row.in_vertex_shader) continue;
        if (kind == TARGET_FRAGMENT_SHADER && !row.in_fragment_shader) continue;
        // A row whose extension is disabled is left out, so its name then behaves as if that
        // overload had not been declared. Behaviours other than disable keep the row.
        if (_essl_get_extension_behavior(ctx->lang_desc, (extension)row.extension_required) == BEHAVIOR_DISABLE)
            continue;
        // A row without family codes, such as the texture lookups, yields one overload. G widens
        // the range to sizes 1 to 4, and the vector and matrix families to 2 to 4. The table does
        // not mix G with those families in a row, so the order of the two tests does not matter.
        unsigned first_size = 1;
        unsigned last_size = 1;
        for (int code : row.var_type) {
            if (code == G) first_size = 1, last_size = 4;
            if (code == FV || code == BV || code == IV || code == MT) first_size = 2, last_size = 4;
        }
        for (unsigned n = first_size; n <= last_size; ++n) {
            single_declarator *params = nullptr;
            // Going from the last slot to the first and putting each parameter at the front leaves
            // the list in declaration order. Zero slots are skipped, so a one-parameter row ends
            // up with one declarator.
            for (int pos = 4; pos >= 1; --pos) {
                if (row.var_type[pos] == 0) continue;
                const type_specifier *t = type_for_code(ctx, row.var_type[pos], n);
                ESSL_CHECK(t);
                qualifier_set qual;
                _essl_init_qualifier_set(&qual);
                qual.direction = DIR_IN;
                single_declarator *d = _essl_new_single_declarator(ctx->pool, t, qual, nullptr, nullptr, 0);
                ESSL_CHECK(d);
                d->next = params;
                params = d;
            }
            const type_specifier *result = type_for_code(ctx, row.var_type[0], n);
            ESSL_CHECK(result);
            // The name needs no copy, because the table's string literals live as long as the
            // program.
            symbol *s = _essl_new_builtin_function_symbol(ctx->pool, _essl_cstring_to_string_nocopy(row.name), result, 0);
            if (s == nullptr) {
                _essl_error_out_of_memory(ctx->err_context);
                return 0;
            }
            s->parameters = params;
            s->builtin_function = row.op;
            *tail = s;
            tail = &s->next;
        }
    }
    // The last overload is linked to whatever followed the placeholder under the same name, so
    // those symbols stay reachable. With an empty list there is nothing to link, and filter_symbol
    // falls back to that follower itself.
    if (head != nullptr) *tail = succ_sym;
    *sym_out = head;
    return 1;
}

// Turns a built-in function name into its overloads for this shader on first use.
int filter_symbol(parser_context *ctx, symbol **sym_out, symbol *sym)
{
    // Null and ordinary symbols pass through unchanged, so callers can hand over a lookup result
    // without checking it.
    if (sym == nullptr || sym->kind != SYM_KIND_BUILTIN_FUNCTION_NAME) {
        *sym_out = sym;
        return 1;
    }
    symbol *first = nullptr;
    // For a placeholder symbol source_offset is not a position but the index of the name's first
    // table row, stored there by load_builtin_functions.
    if (!builtin_function_entries_with_same_name(ctx, (unsigned)sym->source_offset, &first, sym->next)) return 0;
    // No overload fits this shader, as for dFdx in a vertex shader, so the result is the next
    // symbol of that name or null. The placeholder stays as it is, and the next lookup comes
    // through here again.
    if (first == nullptr) {
        *sym_out = sym->next;
        return 1;
    }
    *sym = *first;
    *sym_out = sym;
    // The first overload has been copied over the placeholder in place, because the scope already
    // points at that symbol. Its next link leads to the remaining overloads, and since its kind
    // has changed, later lookups take the quick exit at the top.
    return 1;
}

// Enters one placeholder for each distinct name rather than every overload. Most names go unused
// in a given shader, and filter_symbol builds the overloads of a name when it is first looked up.
bool load_builtin_functions(parser_context *ctx)
{
    for (unsigned i = 0; i < n_builtin_function_entries; ++i) {
        // Comparing with the previous row alone is enough because rows of the same name are
        // adjacent. The index stored is thus that of the first row of the run.
        if (i > 0 && strcmp(builtin_functions[i].name, builtin_functions[i - 1].name) == 0) continue;
        string name = _essl_cstring_to_string_nocopy(builtin_functions[i].name);
        symbol *s = _essl_new_builtin_function_name_symbol(ctx->pool, name, (int)i);
        if (s == nullptr) {
            _essl_error_out_of_memory(ctx->err_context);
            return false;
        }
        if (!insert_symbol(ctx, ctx->global_scope, name, s)) return false;
    }
    return true;
}

// Gives a type the storage size that goes with its precision, as the target's size callback
// decides. Composite types are cloned and rebuilt from the inside out, so the precision reaches
// the scalar or vector at the bottom. Null stands for failure.
const type_specifier *get_type_with_set_precision(parser_context *ctx, const type_specifier *t,
                                                  const qualifier_set *qual)
{
    if (t->basic_type == TYPE_STRUCT) {
        type_specifier *c = _essl_clone_type(ctx->pool, t);
        ESSL_CHECK(c);
        // Each member is sized by its own qualifier, and the qualifier of the struct variable is
        // not passed down.
        for (single_declarator *m = c->members; m != nullptr; m = m->next) {
            m->type = get_type_with_set_precision(ctx, m->type, &m->qualifier);
            ESSL_CHECK(m->type);
        }
        return c;
    }
    // Arrays and matrices carry no size of their own here, so the same qualifier goes on to the
    // element or column type.
    if (t->child_type != nullptr) {
        type_specifier *c = _essl_clone_type(ctx->pool, t);
        ESSL_CHECK(c);
        c->child_type = get_type_with_set_precision(ctx, t->child_type, qual);
        ESSL_CHECK(c->child_type);
        return c;
    }
    // Without a known precision there is nothing to size by, and the type is returned as it came,
    // not as a clone. A caller must not assume that it owns the result.
    if (qual != nullptr && qual->precision != PREC_UNKNOWN)
        return _essl_get_type_with_given_size(ctx->typestor_context, t,
                                              ctx->target_desc->get_size_for_type_and_precision);
    return t;
}

// The address space given here is final: fix_global_address_spaces changes just the variables that
// are still thread local, so built-ins keep theirs.
symbol *insert_builtin_var(parser_context *ctx, const char *name, const type_specifier *type, qualifier_set qual,
                           address_space_kind address_space)
{
    ESSL_CHECK(type);
    const type_specifier *sized = get_type_with_set_precision(ctx, type, &qual);
    ESSL_CHECK(sized);
    string s = _essl_cstring_to_string_nocopy(name);
    symbol *sym = _essl_new_variable_symbol(ctx->pool, s, sized, qual, SCOPE_GLOBAL, address_space, 0);
    ESSL_CHECK(sym);
    ESSL_CHECK(_essl_symbol_scope_insert(ctx->global_scope, s, sym));
    return sym;
}

// Works on a clone because the type passed in is shared. The same vec4 serves gl_FragColor, which
// a shader must be able to write, and gl_FragCoord, which it must not.
const type_specifier *read_only(parser_context *ctx, const type_specifier *t)
{
    ESSL_CHECK(t);
    type_specifier *c = _essl_clone_type(ctx->pool, t);
    ESSL_CHECK(c);
    c->type_qual = TYPE_QUAL_NOMODIFY;
    return c;
}

qualifier_set make_qual(variable_qualifier v, precision_qualifier p)
{
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.variable = v;
    q.precision = p;
    return q;
}

// Runs once, when the first token is read. It enters the constants and gl_DepthRange for every
// target and the stage's own variables according to the target kind.
bool load_builtin_variables(parser_context *ctx)
{
    typestorage_context *ts = ctx->typestor_context;
    target_descriptor *desc = ctx->target_desc;
    const type_specifier *int_type = _essl_get_type(ts, TYPE_INT, 1);
    ESSL_CHECK(int_type);
    for (const builtin_constant &c : builtin_constants) {
        symbol *s = insert_builtin_var(ctx, c.name, int_type, make_qual(VAR_QUAL_CONSTANT, PREC_MEDIUM),
                                       ADDRESS_SPACE_GLOBAL);
        ESSL_CHECK(s);
        // The constant's value is a one-component constant node kept as the variable's body. It
        // goes through int_to_scalar because the target decides how a scalar is represented.
        node *value = _essl_new_constant_expression(ctx->pool, 1);
        ESSL_CHECK(value);
        value->hdr.type = int_type;
        value->expr.u.value[0] = desc->int_to_scalar(c.value);
        s->body = value;
    }
    const type_specifier *vec4 = _essl_get_type(ts, TYPE_FLOAT, 4);
    const type_specifier *vec2 = _essl_get_type(ts, TYPE_FLOAT, 2);
    const type_specifier *flt = _essl_get_type(ts, TYPE_FLOAT, 1);
    const type_specifier *bln = _essl_get_type(ts, TYPE_BOOL, 1);
    // Checked together before use, since the vertex and fragment branches take different ones of
    // these types.
    ESSL_CHECK(vec4 && vec2 && flt && bln);
    qualifier_set medium = make_qual(VAR_QUAL_NONE, PREC_MEDIUM);
    if (desc->kind == TARGET_VERTEX_SHADER) {
        ESSL_CHECK(insert_builtin_var(ctx, "gl_Position", vec4, make_qual(VAR_QUAL_VARYING, PREC_HIGH),
                                      ADDRESS_SPACE_VERTEX_VARYING));
        ESSL_CHECK(insert_builtin_var(ctx, "gl_PointSize", flt, make_qual(VAR_QUAL_VARYING, PREC_MEDIUM),
                                      ADDRESS_SPACE_VERTEX_VARYING));
    } else if (desc->kind == TARGET_FRAGMENT_SHADER) {
        // The length of 1 matches the value of gl_MaxDrawBuffers in the table of constants.
        const type_specifier *frag_data = _essl_new_array_of_type(ctx->pool, vec4, 1);
        ESSL_CHECK(frag_data);
        ESSL_CHECK(insert_builtin_var(ctx, "gl_FragColor", vec4, medium, ADDRESS_SPACE_FRAGMENT_OUT));
        ESSL_CHECK(insert_builtin_var(ctx, "gl_FragData", frag_data, medium, ADDRESS_SPACE_FRAGMENT_OUT));
        ESSL_CHECK(insert_builtin_var(ctx, "gl_FragCoord", read_only(ctx, vec4), medium,
                                      ADDRESS_SPACE_FRAGMENT_SPECIAL));
        // A bool takes no precision qualifier, hence the unknown precision, which leaves the
        // type's size alone.
        ESSL_CHECK(insert_builtin_var(ctx, "gl_FrontFacing", read_only(ctx, bln), make_qual(VAR_QUAL_NONE, PREC_UNKNOWN),
                                      ADDRESS_SPACE_FRAGMENT_SPECIAL));
        ESSL_CHECK(insert_builtin_var(ctx, "gl_PointCoord", read_only(ctx, vec2), medium,
                                      ADDRESS_SPACE_FRAGMENT_SPECIAL));
        // Whether these exist is settled when the first token is read, from the state of the
        // extension at that moment.
        if (_essl_extension_available(ctx->lang_desc, EXTENSION_GL_QEX_FRAMEBUFFER_READ)) {
            ESSL_CHECK(insert_builtin_var(ctx, "gl_FBColor", read_only(ctx, vec4), medium,
                                          ADDRESS_SPACE_FRAGMENT_SPECIAL));
            ESSL_CHECK(insert_builtin_var(ctx, "gl_FBDepth", read_only(ctx, flt), medium,
                                          ADDRESS_SPACE_FRAGMENT_SPECIAL));
            ESSL_CHECK(insert_builtin_var(ctx, "gl_FBStencil", read_only(ctx, flt), medium,
                                          ADDRESS_SPACE_FRAGMENT_SPECIAL));
        }
    }

    // gl_DepthRange is a uniform struct of three floats. Its type is built by hand here, since no
    // shader source declares it.
    type_specifier *range = _essl_new_type(ctx->pool);
    ESSL_CHECK(range);
    range->basic_type = TYPE_STRUCT;
    range->name = _essl_cstring_to_string_nocopy("gl_DepthRangeParameters");
    static const char *const member_names[] = {"near", "far", "diff"};
    single_declarator **tail = &range->members;
    // The members ask for high precision only where the target has it; the size is worked out from
    // this when gl_DepthRange is inserted.
    precision_qualifier member_precision = desc->has_high_precision ? PREC_HIGH : PREC_MEDIUM;
    for (int i = 0; i < 3; ++i) {
        string mname = _essl_cstring_to_string_nocopy(member_names[i]);
        single_declarator *m = _essl_new_single_declarator(ctx->pool, flt, make_qual(VAR_QUAL_NONE, member_precision),
                                                           &mname, range, 0);
        ESSL_CHECK(m);
        // Members are numbered from 0 in list order, the same rule that struct_declaration_body
        // follows for declared structs.
        m->index = i;
        *tail = m;
        tail = &m->next;
    }
    symbol *type_sym = _essl_new_type_symbol(ctx->pool, range->name, range, 0);
    ESSL_CHECK(type_sym);
    // The type name is entered too, so that a shader can declare its own variables of this type.
    // The current scope is still the global one, because the first token is read before any inner
    // scope is opened.
    ESSL_CHECK(_essl_symbol_scope_insert(ctx->current_scope, range->name, type_sym));
    // The variable itself has no precision; its members bring their own.
    ESSL_CHECK(insert_builtin_var(ctx, "gl_DepthRange", range, make_qual(VAR_QUAL_UNIFORM, PREC_UNKNOWN),
                                  ADDRESS_SPACE_UNIFORM));
    return true;
}

/* Types, qualifiers and structs */

bool type_lookahead(parser_context *ctx)
{
    // True when the next token can begin a type with its qualifiers; nothing is consumed. The
    // words precision and invariant are not in the list, so statement-level callers test for them
    // separately.
    string s;
    switch (peek_token(ctx, &s)) {
    case TOK_ATTRIBUTE: case TOK_BOOL: case TOK_BVEC2: case TOK_BVEC3: case TOK_BVEC4: case TOK_CONST:
    case TOK_FLOAT: case TOK_HIGHP: case TOK_INT: case TOK_IVEC2: case TOK_IVEC3: case TOK_IVEC4: case TOK_LOWP:
    case TOK_MAT2: case TOK_MAT3: case TOK_MAT4: case TOK_MEDIUMP: case TOK_SAMPLER2D: case TOK_SAMPLER3D:
    case TOK_SAMPLERCUBE: case TOK_STRUCT: case TOK_UNIFORM: case TOK_VARYING: case TOK_VEC2: case TOK_VEC3:
    case TOK_VEC4: case TOK_VOID: case TOK_FLAT: case TOK_CENTROID: case TOK_SAMPLER2DSHADOW:
    case TOK_SAMPLEREXTERNAL: case TOK_PERSISTENT:
        return true;
    case TOK_IDENTIFIER: {
        // The name is resolved from the current scope, so an identifier counts as a type only
        // while nothing of another kind hides the struct's name.
        symbol *sym = _essl_symbol_table_lookup(ctx->current_scope, s);
        return sym != nullptr && sym->kind == SYM_KIND_TYPE;
    }
    default: return false;
    }
}

bool valid_identifier_name(parser_context *ctx, string identifier)
{
    // With allow_gl_names set every name passes, including those the two rules below reserve.
    if (ctx->lang_desc->allow_gl_names) return true;
    // The length test keeps memcmp inside a short name: "gl" passes, "gl_x" is refused.
    if (identifier.len >= 3 && memcmp(identifier.ptr, "gl_", 3) == 0) return false;
    // Refuses two underscores in a row anywhere, as in "a__b", while "a_b" passes. The bound i + 1
    // keeps the second read inside the name and makes an empty name skip the loop.
    for (int i = 0; i + 1 < identifier.len; ++i) {
        if (identifier.ptr[i] == '_' && identifier.ptr[i + 1] == '_') return false;
    }
    return true;
}

// Logs the illegal-name error and goes on; false only when memory ran out.
bool check_identifier_name(parser_context *ctx, string name)
{
    if (valid_identifier_name(ctx, name)) return true;
    return log_with_name(ctx, ERR_LP_ILLEGAL_IDENTIFIER_NAME, "Illegal identifier name '%s'\n", name);
}

// Warns once per compilation, however many highp qualifiers follow. It changes nothing else:
// callers still record PREC_HIGH, and the size that results is up to the target. A language
// descriptor without a target gives no warning.
void highp_warning(parser_context *ctx)
{
    target_descriptor *desc = ctx->lang_desc->target_desc;
    if (desc != nullptr && !desc->has_high_precision && !ctx->have_reported_highp_warning) {
        (void)_essl_warning(ctx->err_context, ERR_PP_NO_HIGHP, offset(ctx),
                            "High precision not supported, instead compiling high precision as medium precision\n");
        ctx->have_reported_highp_warning = ESSL_TRUE;
    }
}

bool push_struct_declaration_stack_entry(parser_context *ctx)
{
    // The entry holds nothing but the link to the one before it. The stack matters only for being
    // empty or not, which is how struct_declaration notices a definition inside another.
    struct_declaration_stack_level *l = static_cast<struct_declaration_stack_level *>(
        _essl_mempool_alloc(ctx->pool, sizeof(struct_declaration_stack_level)));
    if (l == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return false;
    }
    l->prev = ctx->struct_declaration_stack;
    ctx->struct_declaration_stack = l;
    return true;
}

void pop_struct_declaration_stack_entry(parser_context *ctx)
{
    // The entry is unlinked but not freed, as its memory belongs to the pool.
    if (ctx->struct_declaration_stack != nullptr)
        ctx->struct_declaration_stack = ctx->struct_declaration_stack->prev;
}

// The grammar is recursive, so these are declared before the struct and declaration code that
// needs them for array sizes and initializers.
node *conditional_expression(parser_context *ctx);
node *expression(parser_context *ctx);
node *assignment_expression(parser_context *ctx);
// A constant expression has the syntax of a conditional expression: no assignment and no comma
// operator outside parentheses. That its value really is constant is not tested during parsing.
node *constant_expression(parser_context *ctx) { return conditional_expression(ctx); }
node *integer_expression(parser_context *ctx) { return expression(ctx); }
// An initializer is an assignment expression rather than a full one, because a comma after it
// separates declarators: in "int a = 1, b" the comma starts b.
node *initializer(parser_context *ctx) { return assignment_expression(ctx); }

type_specifier *specified_type(parser_context *ctx, type_specifier_kind spectype, qualifier_set *qual);

// The extent of the struct type inside a type, reached through array element types;
// null when there is none.
const struct_type_extent *struct_extent_of(parser_context *ctx, const type_specifier *t)
{
    while (t != nullptr && (t->basic_type == TYPE_ARRAY_OF || t->basic_type == TYPE_UNRESOLVED_ARRAY_OF))
        t = t->child_type;
    // A struct without members has no extent recorded, and its null list would be no usable key.
    if (t == nullptr || t->basic_type != TYPE_STRUCT || t->members == nullptr) return nullptr;
    // The key is the member list, not the type. Each use of a struct's name builds a new
    // type_specifier that points to the same members, so the list is what all uses have in common.
    return static_cast<const struct_type_extent *>(_essl_ptrdict_lookup(&ctx->struct_type_extents, t->members));
}

// Records the extent of a new struct type; false past a bound (after its error) or
// when memory runs out.
bool record_struct_type_extent(parser_context *ctx, const type_specifier *struct_type)
{
    // A struct without members gets no entry; its error is logged by the caller.
    if (struct_type->members == nullptr) return true;
    struct_type_extent extent = {0, 0};
    // Every member counts as one, plus all members of its struct type if it has one; array lengths
    // do not count. With A {float x; vec2 y;} at 2 members and depth 1, B {A a; A b[3]; float c;}
    // comes to 3 + 3 + 1 = 7 members and depth 2.
    for (const single_declarator *m = struct_type->members; m != nullptr; m = m->next) {
        const struct_type_extent *inner = struct_extent_of(ctx, m->type);
        extent.members += 1;
        if (inner == nullptr) continue;
        if (inner->depth > extent.depth) extent.depth = inner->depth;
        extent.members += inner->members;
        // Stopping at the first excess keeps the sum small. Each inner count was itself accepted,
        // so one step adds at most the maximum plus one.
        if (extent.members > ESSL_MAX_STRUCT_TYPE_MEMBERS) break;
    }
    // The struct's own level goes on top of its deepest member. Bounding the result also bounds
    // code that recurses through struct types, such as get_type_with_set_precision.
    extent.depth += 1;
    if (extent.depth > ESSL_MAX_NESTING_DEPTH) {
        nesting_limit_exceeded(ctx);
        return false;
    }
    if (extent.members > ESSL_MAX_STRUCT_TYPE_MEMBERS) {
        syntax_error(ctx, "Too many struct members, counting those of member structs\n");
        return false;
    }
    struct_type_extent *stored =
        static_cast<struct_type_extent *>(_essl_mempool_alloc(ctx->pool, sizeof(struct_type_extent)));
    // The table keeps the pointer, so the entry can be filled in after it has been inserted.
    if (stored == nullptr || !_essl_ptrdict_insert(&ctx->struct_type_extents, struct_type->members, stored)) {
        _essl_error_out_of_memory(ctx->err_context);
        return false;
    }
    *stored = extent;
    return true;
}

// Parses everything after the word struct: an optional name, the members in braces, and then the
// registration of the type. The name is entered into the scope after the closing brace, so the
// members cannot refer to the struct that is still being defined. Null means failure, with the
// error already logged.
type_specifier *struct_declaration_body(parser_context *ctx, type_specifier *struct_type, int start_offset)
{
    string name = {nullptr, 0};
    if (peek_token(ctx, nullptr) == TOK_IDENTIFIER) {
        (void)get_token(ctx, &name);
        if (!check_identifier_name(ctx, name)) return nullptr;
        struct_type->name = name;
    }
    if (!expect(ctx, TOK_LEFT_BRACE)) return nullptr;
    single_declarator *members = nullptr;
    // Appending through the tail keeps members in source order, which their index numbers repeat.
    single_declarator **tail = &members;
    int index = 0;
    // A repeated member name is found by comparing it with the members before it
    // while they are few, and in a table of their names once they are many, so that
    // a wide struct costs time linear in its members.
    constexpr int MEMBERS_SCANNED = 16;
    // Left uninitialised until the member count reaches MEMBERS_SCANNED, so small structs do not
    // pay for a table. names_indexed tells which of the two searches is valid.
    dict member_names{};
    bool names_indexed = false;
    // Empty braces are let through here and reported further down, where parsing can continue.
    if (peek_token(ctx, nullptr) != TOK_RIGHT_BRACE) {
        for (;;) {
            // One qualifier set and one base type serve all declarators up to the semicolon, as in
            // "mediump float a, b;".
            qualifier_set qual;
            _essl_init_qualifier_set(&qual);
            // With this kind only a precision and a type are read. A storage qualifier such as
            // uniform in front of a member therefore fails as a type name.
            type_specifier *mtype = specified_type(ctx, TYPESPEC_TYPE_SPECIFIER, &qual);
            if (mtype == nullptr) return nullptr;
            /* A member holds a value: void has none (and no layout in the compiled shader). */
            if (mtype->basic_type == TYPE_VOID) {
                (void)_essl_error(ctx->err_context, ERR_SEM_ILLEGAL_DECLARATION, offset(ctx),
                                  "Cannot declare a variable of type void\n");
                return nullptr;
            }
            for (;;) {
                int member_offset = offset(ctx);
                string mname;
                Token t = get_token(ctx, &mname);
                if (t != TOK_IDENTIFIER) {
                    token_error(ctx, TOK_IDENTIFIER, t);
                    return nullptr;
                }
                if (!check_identifier_name(ctx, mname)) return nullptr;
                // Starts again from the base type for each declarator, so in "float a, b[2];" only
                // b becomes an array.
                const type_specifier *dtype = mtype;
                if (peek_token(ctx, nullptr) == TOK_LEFT_BRACKET) {
                    (void)get_token(ctx, nullptr);
                    node *size = constant_expression(ctx);
                    if (size == nullptr || !expect(ctx, TOK_RIGHT_BRACKET)) return nullptr;
                    // The size is still an expression at this point, so the array type holds the
                    // node and counts as unresolved until the expression is evaluated.
                    dtype = _essl_new_unresolved_array_of_type(ctx->pool, mtype, size);
                    if (dtype == nullptr) {
                        _essl_error_out_of_memory(ctx->err_context);
                        return nullptr;
                    }
                }
                bool repeated = false;
                if (names_indexed) {
                    repeated = _essl_dict_has_key(&member_names, mname) != 0;
                } else {
                    for (single_declarator *m = members; m != nullptr && !repeated; m = m->next)
                        repeated = _essl_string_cmp(m->name, mname) == 0;
                }
                if (repeated) {
                    (void)log_with_name(ctx, ERR_SEM_NAME_REDEFINITION, "Duplicate struct member '%s'\n", mname);
                    return nullptr;
                }
                single_declarator *d =
                    _essl_new_single_declarator(ctx->pool, dtype, qual, &mname, struct_type, member_offset);
                if (d == nullptr) {
                    _essl_error_out_of_memory(ctx->err_context);
                    return nullptr;
                }
                // After this, index equals the number of members in the list, including the one
                // just added; the test below relies on that.
                d->index = index++;
                *tail = d;
                tail = &d->next;
                // When the sixteenth member is added, the table is created and filled from the
                // list, which already contains that member. From the seventeenth on, only the new
                // member is inserted. Keeping these as two branches avoids entering the sixteenth
                // twice.
                if (!names_indexed && index == MEMBERS_SCANNED) {
                    if (!_essl_dict_init(&member_names, ctx->pool)) {
                        _essl_error_out_of_memory(ctx->err_context);
                        return nullptr;
                    }
                    names_indexed = true;
                    for (single_declarator *m = members; m != nullptr; m = m->next) {
                        if (!_essl_dict_insert(&member_names, m->name, m)) {
                            _essl_error_out_of_memory(ctx->err_context);
                            return nullptr;
                        }
                    }
                } else if (names_indexed && !_essl_dict_insert(&member_names, mname, d)) {
                    _essl_error_out_of_memory(ctx->err_context);
                    return nullptr;
                }
                if (peek_token(ctx, nullptr) != TOK_COMMA) break;
                (void)get_token(ctx, nullptr);
            }
            if (!expect(ctx, TOK_SEMICOLON)) return nullptr;
            // The loop starts again for another member line unless the brace follows, so a
            // semicolon just before the closing brace ends the list.
            if (peek_token(ctx, nullptr) == TOK_RIGHT_BRACE) break;
        }
    }
    if (!expect(ctx, TOK_RIGHT_BRACE)) return nullptr;
    // Must come before the extent is recorded, which reads the members and uses the list as its
    // key.
    struct_type->members = members;
    if (!record_struct_type_extent(ctx, struct_type)) return nullptr;
    // The error is logged but the type is still returned, so the rest of the declaration is parsed
    // and can report its own errors.
    if (members == nullptr && !log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Struct '%s' has no members\n", name))
        return nullptr;
    // An unnamed struct gets no symbol; its type can be used just by the declarators that follow
    // it.
    if (name.ptr != nullptr) {
        // Only the current scope is searched, so an inner scope may reuse an outer name. After a
        // clash the earlier symbol stays and the new type is still returned for the declarators
        // that follow.
        if (_essl_symbol_table_lookup_current_scope(ctx->current_scope, name) != nullptr) {
            if (!log_with_name(ctx, ERR_SEM_NAME_REDEFINITION, "Symbol '%s' redeclared\n", name)) return nullptr;
        } else {
            symbol *sym = _essl_new_type_symbol(ctx->pool, name, struct_type, start_offset);
            if (sym == nullptr) {
                _essl_error_out_of_memory(ctx->err_context);
                return nullptr;
            }
            if (!insert_symbol(ctx, ctx->current_scope, name, sym)) return nullptr;
        }
    }
    return struct_type;
}

type_specifier *struct_declaration(parser_context *ctx, type_specifier *struct_type)
{
    int start_offset = offset(ctx);
    if (!expect(ctx, TOK_STRUCT)) return nullptr;
    nesting_scope nesting(ctx);
    if (!nesting.enter()) return nullptr;
    // Logged without giving up: the inner definition is parsed as usual, which keeps the token
    // stream in step.
    if (ctx->struct_declaration_stack != nullptr) syntax_error(ctx, "Embedded structure definition is not allowed\n");
    if (!push_struct_declaration_stack_entry(ctx)) return nullptr;
    type_specifier *result = struct_declaration_body(ctx, struct_type, start_offset);
    // Popped whether or not the body succeeded. An entry left behind would make every later struct
    // look embedded.
    pop_struct_declaration_stack_entry(ctx);
    return result;
}

/* storage_qualifier (with the interpolation and extension qualifiers) of a declaration or a
 * parameter; false after an error. */
bool parse_storage_qualifier(parser_context *ctx, type_specifier_kind spectype, type_specifier *type, qualifier_set *qual)
{
    // Attributes, uniforms and plain varyings are accepted at global scope only, and comparing the
    // scope pointers is how that is detected. Inside a function or a parameter list the two differ
    // or match according to what is open at the time.
    bool at_global_scope = ctx->current_scope == ctx->global_scope;
    switch (peek_token(ctx, nullptr)) {
    case TOK_ATTRIBUTE:
        (void)get_token(ctx, nullptr);
        if (!at_global_scope) {
            (void)_essl_error(ctx->err_context, ERR_SEM_ATTRIBUTE_INSIDE_FUNCTION, offset(ctx),
                              "Attribute variable declared inside a function\n");
            return false;
        }
        qual->variable = VAR_QUAL_ATTRIBUTE;
        break;
    case TOK_CONST:
        (void)get_token(ctx, nullptr);
        // In a declaration const makes a constant variable. On a parameter it means just that the
        // function may not modify it, so it is put on the type and the variable qualifier is left
        // alone.
        if (spectype == TYPESPEC_FULLY_SPECIFIED_TYPE)
            qual->variable = VAR_QUAL_CONSTANT;
        else
            type->type_qual = TYPE_QUAL_NOMODIFY;
        break;
    case TOK_UNIFORM:
        (void)get_token(ctx, nullptr);
        if (!at_global_scope) {
            (void)_essl_error(ctx->err_context, ERR_SEM_UNIFORM_INSIDE_FUNCTION, offset(ctx),
                              "Uniform variable declared inside a function\n");
            return false;
        }
        qual->variable = VAR_QUAL_UNIFORM;
        // The group syntax is "uniform group(name)". It is looked for only with the extension on;
        // otherwise the token stays unread and fails later as a type name.
        if (_essl_extension_available(ctx->lang_desc, EXTENSION_GL_QEX_GROUPED_UNIFORMS) &&
            peek_token(ctx, nullptr) == TOK_GROUP) {
            (void)get_token(ctx, nullptr);
            if (!expect(ctx, TOK_LEFT_PAREN)) return false;
            // The name in the parentheses is optional, and "group()" records an empty one.
            string group = _essl_cstring_to_string_nocopy("");
            if (peek_token(ctx, nullptr) == TOK_IDENTIFIER) (void)get_token(ctx, &group);
            if (!expect(ctx, TOK_RIGHT_PAREN)) return false;
            qual->group = group;
            if (_essl_get_extension_behavior(ctx->lang_desc, EXTENSION_GL_QEX_GROUPED_UNIFORMS) == BEHAVIOR_WARN &&
                !log_with_name(ctx, ERR_WARNING,
                               "Extension 'GL_QEX_grouped_uniforms' used, group '%s' declared for uniform "
                               "variable\n",
                               group, true))
                return false;
        }
        break;
    case TOK_VARYING:
        (void)get_token(ctx, nullptr);
        if (!at_global_scope) {
            (void)_essl_error(ctx->err_context, ERR_SEM_VARYING_INSIDE_FUNCTION, offset(ctx),
                              "Varying variable declared inside a function\n");
            return false;
        }
        qual->variable = VAR_QUAL_VARYING;
        break;
    case TOK_FLAT:
    case TOK_CENTROID: {
        Token interp = get_token(ctx, nullptr);
        if (!expect(ctx, TOK_VARYING)) return false;
        // flat and centroid are no storage qualifiers by themselves. The word varying has to
        // follow, and both facts are recorded.
        qual->varying = interp == TOK_FLAT ? VARYING_QUAL_FLAT : VARYING_QUAL_CENTROID;
        qual->variable = VAR_QUAL_VARYING;
        break;
    }
    case TOK_PERSISTENT:
        // Without the extension the token is left unread, so the type parser meets it and reports
        // that a type name was expected.
        if (!_essl_extension_available(ctx->lang_desc, EXTENSION_GL_QEX_PERSISTENT_GLOBALS)) break;
        (void)get_token(ctx, nullptr);
        if (_essl_get_extension_behavior(ctx->lang_desc, EXTENSION_GL_QEX_PERSISTENT_GLOBALS) == BEHAVIOR_WARN)
            (void)_essl_warning(ctx->err_context, ERR_WARNING, offset(ctx),
                                "Extension 'GL_QEX_persistent_globals' used\n");
        qual->variable = VAR_QUAL_PERSISTENT;
        break;
    default: break;
    }
    return true;
}

/* parameter_qualifier: in, out or inout; in when none is written. */
void parse_parameter_qualifier(parser_context *ctx, qualifier_set *qual)
{
    switch (peek_token(ctx, nullptr)) {
    case TOK_INOUT: (void)get_token(ctx, nullptr); qual->direction = DIR_INOUT; break;
    case TOK_OUT: (void)get_token(ctx, nullptr); qual->direction = DIR_OUT; break;
    case TOK_IN: (void)get_token(ctx, nullptr); qual->direction = DIR_IN; break;
    default: qual->direction = DIR_IN; break;
    }
}

/* precision_qualifier: lowp, mediump or highp; true when one was written. */
bool parse_precision_qualifier(parser_context *ctx, qualifier_set *qual)
{
    switch (peek_token(ctx, nullptr)) {
    case TOK_LOWP: (void)get_token(ctx, nullptr); qual->precision = PREC_LOW; return true;
    case TOK_MEDIUMP: (void)get_token(ctx, nullptr); qual->precision = PREC_MEDIUM; return true;
    case TOK_HIGHP:
        (void)get_token(ctx, nullptr);
        // The precision recorded stays high even where the target lacks it; the warning is the
        // only effect here.
        highp_warning(ctx);
        qual->precision = PREC_HIGH;
        return true;
    default: return false;
    }
}

/* type_specifier_no_prec: a basic type, a structure declaration or a structure's name. */
type_specifier *parse_type_specifier_no_prec(parser_context *ctx, type_specifier *type, bool precision_written)
{
    // Fills in the type passed to it and returns it, except for matrices, which come back as a
    // different object. Callers must therefore use the return value and not the pointer they
    // passed in.
    string text;
    Token t = peek_token(ctx, &text);
    // The word struct is left unread because struct_declaration expects to read it itself.
    if (t == TOK_STRUCT) {
        type->basic_type = TYPE_STRUCT;
        return struct_declaration(ctx, type);
    }
    (void)get_token(ctx, &text);
    switch (t) {
    case TOK_VOID: type->basic_type = TYPE_VOID; return type;
    case TOK_FLOAT: case TOK_VEC2: case TOK_VEC3: case TOK_VEC4:
        type->basic_type = TYPE_FLOAT;
        // The size comes from the token's distance to TOK_VEC2, so the three vector tokens must
        // stay consecutive: TOK_VEC4 - TOK_VEC2 + 2 is 4. The int, bool and matrix cases below
        // depend on the same layout.
        type->u.basic.vec_size = t == TOK_FLOAT ? 1u : (unsigned)(t - TOK_VEC2 + 2);
        return type;
    case TOK_INT: case TOK_IVEC2: case TOK_IVEC3: case TOK_IVEC4:
        type->basic_type = TYPE_INT;
        type->u.basic.vec_size = t == TOK_INT ? 1u : (unsigned)(t - TOK_IVEC2 + 2);
        return type;
    case TOK_BOOL: case TOK_BVEC2: case TOK_BVEC3: case TOK_BVEC4:
        if (precision_written) {
            syntax_error(ctx, "Boolean variable can't have a precision qualifier\n");
            return nullptr;
        }
        type->basic_type = TYPE_BOOL;
        type->u.basic.vec_size = t == TOK_BOOL ? 1u : (unsigned)(t - TOK_BVEC2 + 2);
        return type;
    case TOK_MAT2: case TOK_MAT3: case TOK_MAT4: {
        unsigned n = (unsigned)(t - TOK_MAT2 + 2);
        type_specifier *col = _essl_new_type(ctx->pool);
        if (col == nullptr) break;
        col->basic_type = TYPE_FLOAT;
        col->u.basic.vec_size = n;
        type_specifier *m = _essl_new_matrix_of_type(ctx->pool, col, n);
        if (m == nullptr) break;
        // The matrix is a new type, so a const already noted on the original, as in the parameter
        // "const mat3 m", has to be carried over or it would be lost.
        m->type_qual = type->type_qual;
        return m;
    }
    case TOK_SAMPLER2D: type->basic_type = TYPE_SAMPLER_2D; return type;
    case TOK_SAMPLERCUBE: type->basic_type = TYPE_SAMPLER_CUBE; return type;
    case TOK_SAMPLER3D:
    case TOK_SAMPLER2DSHADOW:
    case TOK_SAMPLEREXTERNAL: {
        extension ext = t == TOK_SAMPLER3D         ? EXTENSION_GL_OES_TEXTURE_3D
                        : t == TOK_SAMPLER2DSHADOW ? EXTENSION_GL_EXT_SHADOW_SAMPLERS
                                                   : EXTENSION_GL_OES_TEXTURE_EXTERNAL;
        // The scanner can produce these tokens even when the extension is off, and then the word
        // is reported as an unknown type name.
        if (!_essl_extension_available(ctx->lang_desc, ext)) {
            (void)log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Typename expected, found '%s'\n", text);
            return nullptr;
        }
        type->basic_type = t == TOK_SAMPLER3D         ? TYPE_SAMPLER_3D
                           : t == TOK_SAMPLER2DSHADOW ? TYPE_SAMPLER_2D_SHADOW
                                                      : TYPE_SAMPLER_EXTERNAL;
        return type;
    }
    case TOK_IDENTIFIER: {
        symbol *sym = _essl_symbol_table_lookup(ctx->current_scope, text);
        if (sym != nullptr && sym->kind == SYM_KIND_TYPE) {
            // A new type is filled in that shares the struct's name and member list. Sharing the
            // list rather than copying it is what lets struct_extent_of find the entry recorded at
            // the definition.
            type->basic_type = TYPE_STRUCT;
            type->name = sym->type->name;
            type->members = sym->type->members;
            sym->is_used = 1;
            return type;
        }
        // An unknown name is reported, yet the type is returned with its basic type still unknown.
        // The declaration is then parsed to its end, so one misspelt type does not also cause
        // errors at the tokens after it.
        if (!log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Typename expected, found '%s'\n", text)) return nullptr;
        return type;
    }
    default:
        (void)log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Typename expected, found '%s'\n", text);
        return nullptr;
    }
    // Reached only by the breaks in the matrix case, when one of its two allocations failed.
    _essl_error_out_of_memory(ctx->err_context);
    return nullptr;
}

// Reads, in this order, the qualifiers that the context allows and then the type. Declarations
// take storage qualifiers, parameters also take a direction, struct members take a precision only,
// and constructors take no qualifier at all. The results go to qual, which the caller must have
// initialised.
type_specifier *specified_type(parser_context *ctx, type_specifier_kind spectype, qualifier_set *qual)
{
    type_specifier *type = _essl_new_type(ctx->pool);
    if (type == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    // Safe starting values for the paths that return the type without setting them: the kind is
    // unknown and the size 1.
    type->basic_type = TYPE_UNKNOWN;
    type->u.basic.vec_size = 1;
    if (spectype == TYPESPEC_FULLY_SPECIFIED_TYPE || spectype == TYPESPEC_PARAMETER_DECLARATION) {
        if (!parse_storage_qualifier(ctx, spectype, type, qual)) return nullptr;
    }
    if (spectype == TYPESPEC_PARAMETER_DECLARATION) parse_parameter_qualifier(ctx, qual);
    const bool precision_written = spectype != TYPESPEC_CONSTRUCTOR_IDENTIFIER && parse_precision_qualifier(ctx, qual);
    return parse_type_specifier_no_prec(ctx, type, precision_written);
}

/* Expressions */

node *new_constant(parser_context *ctx, type_basic bt, scalar_type value)
{
    // Builds a one-component constant whose value is already in the target's scalar form. Vector
    // constants are not made here, since vec2(1.0) is parsed as a constructor with an argument.
    node *n = positioned(ctx, _essl_new_constant_expression(ctx->pool, 1));
    ESSL_CHECK(n);
    n->hdr.type = _essl_get_type(ctx->typestor_context, bt, 1);
    if (n->hdr.type == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    n->expr.u.value[0] = value;
    return n;
}

// Handles just parentheses and literals. Names, calls and constructors have been taken out by
// postfix_head before control gets here, so any other token is an error.
node *primary_expression(parser_context *ctx)
{
    string text;
    Token t = peek_token(ctx, &text);
    switch (t) {
    case TOK_LEFT_PAREN: {
        (void)get_token(ctx, nullptr);
        nesting_scope nesting(ctx);
        if (!nesting.enter()) return nullptr;
        node *e = expression(ctx);
        if (e == nullptr || !expect(ctx, TOK_RIGHT_PAREN)) return nullptr;
        // Parentheses leave no node behind; the shape of the tree alone records the grouping.
        return e;
    }
    case TOK_FLOATCONSTANT: {
        (void)get_token(ctx, nullptr);
        float f;
        // The conversion logs its own error, so nothing is added here.
        if (!_essl_string_to_float(ctx, text, &f)) return nullptr;
        return new_constant(ctx, TYPE_FLOAT, ctx->target_desc->float_to_scalar(f));
    }
    case TOK_INTCONSTANT: {
        (void)get_token(ctx, nullptr);
        int v;
        if (!_essl_string_to_integer(text, 0, &v)) {
            (void)log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Error while parsing integer literal '%s'\n", text);
            return nullptr;
        }
        return new_constant(ctx, TYPE_INT, ctx->target_desc->int_to_scalar(v));
    }
    case TOK_TRUE:
    case TOK_FALSE:
        (void)get_token(ctx, nullptr);
        return new_constant(ctx, TYPE_BOOL, ctx->target_desc->bool_to_scalar(t == TOK_TRUE ? 1 : 0));
    default:
        (void)_essl_error(ctx->err_context, ERR_LP_SYNTAX_ERROR, offset(ctx), "Expected literal or '(', got '%s'\n",
                          _essl_token_to_str(t));
        return nullptr;
    }
}

// Reads "(" arguments ")" and appends the arguments to the call or constructor node.
bool function_call_body(parser_context *ctx, node *parent)
{
    if (!expect(ctx, TOK_LEFT_PAREN)) return false;
    Token t = peek_token(ctx, nullptr);
    // "f(void)" and "f()" both mean a call without arguments, and the node then gets no children.
    if (t == TOK_VOID) {
        (void)get_token(ctx, nullptr);
        return expect(ctx, TOK_RIGHT_PAREN);
    }
    if (t == TOK_RIGHT_PAREN) {
        (void)get_token(ctx, nullptr);
        return true;
    }
    nesting_scope nesting(ctx);
    if (!nesting.enter()) return false;
    for (;;) {
        // An argument is an assignment expression because a full expression would swallow the
        // commas between arguments as comma operators.
        node *arg = assignment_expression(ctx);
        if (arg == nullptr || !append_child(ctx, parent, arg)) return false;
        Token sep = get_token(ctx, nullptr);
        if (sep == TOK_COMMA) continue;
        if (sep == TOK_RIGHT_PAREN) return true;
        token_error(ctx, TOK_RIGHT_PAREN, sep);
        return false;
    }
}

// Lists the basic types that can be called like a function. Samplers and void are absent because
// no value of them can be constructed; struct names are identifiers and are recognised by
// type_lookahead.
bool is_constructor_keyword(Token t)
{
    switch (t) {
    case TOK_BOOL: case TOK_BVEC2: case TOK_BVEC3: case TOK_BVEC4: case TOK_FLOAT: case TOK_INT: case TOK_IVEC2:
    case TOK_IVEC3: case TOK_IVEC4: case TOK_MAT2: case TOK_MAT3: case TOK_MAT4: case TOK_VEC2: case TOK_VEC3:
    case TOK_VEC4:
        return true;
    default: return false;
    }
}

node *postfix_head(parser_context *ctx)
{
    string name;
    Token t = peek_token(ctx, &name);
    // Type names are tried before ordinary names, so an identifier that names a struct starts a
    // constructor. Both kinds go through specified_type, which also marks a struct's symbol as
    // used.
    if (is_constructor_keyword(t) || (t == TOK_IDENTIFIER && type_lookahead(ctx))) {
        qualifier_set qual;
        _essl_init_qualifier_set(&qual);
        type_specifier *type = specified_type(ctx, TYPESPEC_CONSTRUCTOR_IDENTIFIER, &qual);
        if (type == nullptr) return nullptr;
        node *n = t == TOK_IDENTIFIER ? _essl_new_struct_constructor_expression(ctx->pool, 0)
                                      : _essl_new_builtin_constructor_expression(ctx->pool, 0);
        n = positioned(ctx, n);
        if (n == nullptr || !function_call_body(ctx, n)) return nullptr;
        // The type is attached to the finished node, and whether the arguments suit it is not
        // examined here.
        n->hdr.type = type;
        return n;
    }
    if (t != TOK_IDENTIFIER) return primary_expression(ctx);
    (void)get_token(ctx, &name);
    symbol *sym = nullptr;
    // A built-in name met for the first time is expanded here, whether a call follows or not. The
    // result is null both for an unknown name and for a built-in that this shader does not offer.
    if (!filter_symbol(ctx, &sym, _essl_symbol_table_lookup(ctx->current_scope, name))) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    if (peek_token(ctx, nullptr) == TOK_LEFT_PAREN) {
        if (sym == nullptr) {
            (void)log_with_name(ctx, ERR_LP_UNDEFINED_IDENTIFIER, "No matching function for call to '%s'\n", name);
            return nullptr;
        }
        // The call refers to the first symbol of the name, and further overloads hang from its
        // next link. Choosing among them needs the argument types, which are not known yet.
        node *n = positioned(ctx, _essl_new_function_call_expression(ctx->pool, sym, 0));
        if (n == nullptr || !function_call_body(ctx, n)) return nullptr;
        sym->is_used = 1;
        // Tested after the arguments have been read, so errors inside them are reported ahead of
        // this one.
        if (sym->kind != SYM_KIND_FUNCTION && sym->kind != SYM_KIND_BUILTIN_FUNCTION) {
            (void)log_with_name(ctx, ERR_SEM_TYPE_MISMATCH, "'%s' is not a function\n", name);
            return nullptr;
        }
        return n;
    }
    if (sym == nullptr) {
        (void)log_with_name(ctx, ERR_LP_UNDEFINED_IDENTIFIER, "Undeclared variable '%s'\n", name);
        return nullptr;
    }
    // Recorded for variables as well as calls; invariant_redeclaration refuses a variable once
    // this is set.
    sym->is_used = 1;
    if (sym->kind == SYM_KIND_TYPE) {
        (void)log_with_name(ctx, ERR_SEM_TYPE_USED_AS_NONTYPE, "Type '%s' referred to as a variable\n", name);
        return nullptr;
    }
    // For a function name used without a call, the error is logged and a reference is still built,
    // so the rest of the expression is parsed.
    if (sym->kind != SYM_KIND_VARIABLE &&
        !log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Symbol '%s' can't be referenced as a variable\n", name))
        return nullptr;
    return positioned(ctx, _essl_new_variable_reference_expression(ctx->pool, sym));
}

node *postfix_expression(parser_context *ctx)
{
    node *n = postfix_head(ctx);
    if (n == nullptr) return nullptr;
    // Every selector adds a level to the tree.
    nesting_scope nesting(ctx);
    // Selectors apply from left to right, each wrapping the tree so far: a.b[1].c becomes the
    // member c of the index 1 of the member b of a, and takes three levels. A loop is used instead
    // of recursion, so the levels are counted by hand.
    for (;;) {
        Token t = peek_token(ctx, nullptr);
        if (t == TOK_DOT) {
            if (!nesting.enter()) return nullptr;
            (void)get_token(ctx, nullptr);
            string member;
            Token m = get_token(ctx, &member);
            if (m != TOK_IDENTIFIER) {
                token_error(ctx, TOK_IDENTIFIER, m);
                return nullptr;
            }
            n = positioned(ctx, _essl_new_unary_expression(ctx->pool, EXPR_OP_MEMBER_OR_SWIZZLE, n));
            if (n == nullptr) return nullptr;
            // Only the text is kept. Whether it names a struct member or a swizzle depends on the
            // type of the operand, which is not known here.
            n->expr.u.member_string = member;
        } else if (t == TOK_LEFT_BRACKET) {
            if (!nesting.enter()) return nullptr;
            (void)get_token(ctx, nullptr);
            node *index = integer_expression(ctx);
            if (index == nullptr || !expect(ctx, TOK_RIGHT_BRACKET)) return nullptr;
            n = positioned(ctx, _essl_new_binary_expression(ctx->pool, n, EXPR_OP_INDEX, index));
            if (n == nullptr) return nullptr;
        } else if (t == TOK_INC_OP || t == TOK_DEC_OP) {
            (void)get_token(ctx, nullptr);
            // The increment ends the chain, so no further selector or second ++ is accepted after
            // it.
            return positioned(ctx, _essl_new_unary_expression(
                                       ctx->pool, t == TOK_INC_OP ? EXPR_OP_POST_INC : EXPR_OP_POST_DEC, n));
        } else {
            return n;
        }
    }
}

node *unary_expression(parser_context *ctx)
{
    expression_operator op;
    switch (peek_token(ctx, nullptr)) {
    case TOK_BANG: op = EXPR_OP_NOT; break;
    case TOK_PLUS: op = EXPR_OP_PLUS; break;
    case TOK_DASH: op = EXPR_OP_NEGATE; break;
    case TOK_INC_OP: op = EXPR_OP_PRE_INC; break;
    case TOK_DEC_OP: op = EXPR_OP_PRE_DEC; break;
    default: return postfix_expression(ctx);
    }
    (void)get_token(ctx, nullptr);
    nesting_scope nesting(ctx);
    if (!nesting.enter()) return nullptr;
    // Prefix operators nest to the right: -!x becomes the negation of the not of x. Each operator
    // is one recursion and one level.
    node *operand = unary_expression(ctx);
    if (operand == nullptr) return nullptr;
    return positioned(ctx, _essl_new_unary_expression(ctx->pool, op, operand));
}

// Describes one precedence level for binary_expression. ops[k] belongs to tokens[k], and unused
// slots at the end of tokens hold TOK_UNKNOWN to stop the search.
struct binary_level {
    Token tokens[4];
    expression_operator ops[4];
    node *(*operand)(parser_context *ctx);  // the next tighter level
};

node *multiplicative_expression(parser_context *ctx);
node *additive_expression(parser_context *ctx);
node *relational_expression(parser_context *ctx);
node *equality_expression(parser_context *ctx);
node *logical_and_expression(parser_context *ctx);
node *logical_xor_expression(parser_context *ctx);

// The operand pointers link the levels from the tightest to the loosest: unary, multiplicative,
// additive, relational, equality, and, xor, or. A new level has to be linked in between its two
// neighbours, or its operators never get parsed.
const binary_level multiplicative_level = {
    {TOK_STAR, TOK_SLASH, TOK_UNKNOWN, TOK_UNKNOWN}, {EXPR_OP_MUL, EXPR_OP_DIV}, unary_expression};
const binary_level additive_level = {
    {TOK_PLUS, TOK_DASH, TOK_UNKNOWN, TOK_UNKNOWN}, {EXPR_OP_ADD, EXPR_OP_SUB}, multiplicative_expression};
// The only level that uses all four slots, so its search ends by reaching 4 and not by meeting
// TOK_UNKNOWN.
const binary_level relational_level = {{TOK_LEFT_ANGLE, TOK_RIGHT_ANGLE, TOK_LE_OP, TOK_GE_OP},
                                       {EXPR_OP_LT, EXPR_OP_GT, EXPR_OP_LE, EXPR_OP_GE},
                                       additive_expression};
const binary_level equality_level = {
    {TOK_EQ_OP, TOK_NE_OP, TOK_UNKNOWN, TOK_UNKNOWN}, {EXPR_OP_EQ, EXPR_OP_NE}, relational_expression};
const binary_level logical_and_level = {
    {TOK_AND_OP, TOK_UNKNOWN, TOK_UNKNOWN, TOK_UNKNOWN}, {EXPR_OP_LOGICAL_AND}, equality_expression};
const binary_level logical_xor_level = {
    {TOK_XOR_OP, TOK_UNKNOWN, TOK_UNKNOWN, TOK_UNKNOWN}, {EXPR_OP_LOGICAL_XOR}, logical_and_expression};
const binary_level logical_or_level = {
    {TOK_OR_OP, TOK_UNKNOWN, TOK_UNKNOWN, TOK_UNKNOWN}, {EXPR_OP_LOGICAL_OR}, logical_xor_expression};

// One left-associative binary level; each operator of a chain counts as one level of nesting.
node *binary_expression(parser_context *ctx, const binary_level &level)
{
    node *left = level.operand(ctx);
    if (left == nullptr) return nullptr;
    nesting_scope nesting(ctx);
    for (;;) {
        Token t = peek_token(ctx, nullptr);
        int k = 0;
        while (k < 4 && level.tokens[k] != TOK_UNKNOWN && level.tokens[k] != t) ++k;
        // No operator of this level follows. The token has only been peeked at, so a looser level
        // can still take it.
        if (k == 4 || level.tokens[k] == TOK_UNKNOWN) return left;
        if (!nesting.enter()) return nullptr;
        (void)get_token(ctx, nullptr);
        node *right = level.operand(ctx);
        if (right == nullptr) return nullptr;
        // The tree so far becomes the left operand, which makes the level left-associative: a - b
        // - c is parsed as (a - b) - c. The right operand comes from the tighter level, so in a +
        // b * c the product is complete before the sum is built.
        left = positioned(ctx, _essl_new_binary_expression(ctx->pool, left, level.ops[k], right));
        if (left == nullptr) return nullptr;
    }
}

node *multiplicative_expression(parser_context *ctx) { return binary_expression(ctx, multiplicative_level); }
node *additive_expression(parser_context *ctx) { return binary_expression(ctx, additive_level); }
node *relational_expression(parser_context *ctx) { return binary_expression(ctx, relational_level); }
node *equality_expression(parser_context *ctx) { return binary_expression(ctx, equality_level); }
node *logical_and_expression(parser_context *ctx) { return binary_expression(ctx, logical_and_level); }
node *logical_xor_expression(parser_context *ctx) { return binary_expression(ctx, logical_xor_level); }
node *logical_or_expression(parser_context *ctx) { return binary_expression(ctx, logical_or_level); }

node *conditional_expression(parser_context *ctx)
{
    node *cond = logical_or_expression(ctx);
    // Without a question mark this is just the looser name for a logical-or expression, and
    // failure passes through as null.
    if (cond == nullptr || peek_token(ctx, nullptr) != TOK_QUESTION) return cond;
    (void)get_token(ctx, nullptr);
    nesting_scope nesting(ctx);
    if (!nesting.enter()) return nullptr;
    // The middle part is delimited by ? and :, so it may be any expression, even one with commas.
    // The last part is an assignment expression, which makes the operator nest to the right: a ? b
    // : c ? d : e is a ? b : (c ? d : e).
    node *if_true = expression(ctx);
    if (if_true == nullptr || !expect(ctx, TOK_COLON)) return nullptr;
    node *if_false = assignment_expression(ctx);
    if (if_false == nullptr) return nullptr;
    return positioned(ctx, _essl_new_ternary_expression(ctx->pool, EXPR_OP_CONDITIONAL, cond, if_true, if_false));
}

node *assignment_expression(parser_context *ctx)
{
    // The target is parsed as a conditional expression before it is known whether an assignment
    // follows. Whether it can be written to is not decided here.
    node *target = conditional_expression(ctx);
    if (target == nullptr) return nullptr;
    expression_operator op;
    switch (peek_token(ctx, nullptr)) {
    case TOK_ASSIGN: op = EXPR_OP_ASSIGN; break;
    case TOK_MUL_ASSIGN: op = EXPR_OP_MUL_ASSIGN; break;
    case TOK_ADD_ASSIGN: op = EXPR_OP_ADD_ASSIGN; break;
    case TOK_SUB_ASSIGN: op = EXPR_OP_SUB_ASSIGN; break;
    case TOK_DIV_ASSIGN: op = EXPR_OP_DIV_ASSIGN; break;
    default: return target;
    }
    (void)get_token(ctx, nullptr);
    nesting_scope nesting(ctx);
    if (!nesting.enter()) return nullptr;
    // The recursion makes assignment right-associative: a = b = c assigns to a the value of b = c.
    node *value = assignment_expression(ctx);
    if (value == nullptr) return nullptr;
    return positioned(ctx, _essl_new_assign_expression(ctx->pool, target, op, value));
}

node *expression(parser_context *ctx)
{
    node *left = assignment_expression(ctx);
    if (left == nullptr) return nullptr;
    nesting_scope nesting(ctx);
    while (peek_token(ctx, nullptr) == TOK_COMMA) {
        if (!nesting.enter()) return nullptr;
        (void)get_token(ctx, nullptr);
        node *right = assignment_expression(ctx);
        if (right == nullptr) return nullptr;
        // The comma operator builds a left-leaning chain, so a, b, c becomes ((a, b), c), with one
        // level for each comma.
        left = positioned(ctx, _essl_new_binary_expression(ctx->pool, left, EXPR_OP_CHAIN, right));
        if (left == nullptr) return nullptr;
    }
    return left;
}

/* Declarations */

node *init_declarator_list(parser_context *ctx, const type_specifier *initial_type, qualifier_set initial_qual,
                           string name, essl_bool is_invariant, node *parent)
{
    // Without a parent, as in the header of a for loop, the declarations are gathered in a new
    // compound node. Otherwise they are appended straight to the parent, so "int a, b;" adds two
    // siblings.
    if (parent == nullptr) {
        parent = positioned(ctx, _essl_new_compound_statement(ctx->pool));
        if (parent == nullptr) return nullptr;
    }
    for (;;) {
        int decl_offset = offset(ctx);
        node *init = nullptr;
        // Reset for each declarator so that an array size applies only to the name before it.
        const type_specifier *type = initial_type;
        Token t = peek_token(ctx, nullptr);
        // Either an initializer or an array size is read, not both, so an array cannot be given an
        // initializer here.
        if (t == TOK_ASSIGN) {
            (void)get_token(ctx, nullptr);
            init = initializer(ctx);
            if (init == nullptr) return nullptr;
        } else if (t == TOK_LEFT_BRACKET) {
            (void)get_token(ctx, nullptr);
            node *size = constant_expression(ctx);
            if (size == nullptr || !expect(ctx, TOK_RIGHT_BRACKET)) return nullptr;
            type = _essl_new_unresolved_array_of_type(ctx->pool, initial_type, size);
            if (type == nullptr) {
                _essl_error_out_of_memory(ctx->err_context);
                return nullptr;
            }
        }
        // Comes after the initializer has been parsed, so the new name is not visible in it: in
        // "int x = x;" the second x is one from an outer scope. A redeclared name adds no node,
        // but the remaining declarators are still parsed.
        if (_essl_symbol_table_lookup_current_scope(ctx->current_scope, name) != nullptr) {
            if (!log_with_name(ctx, ERR_SEM_NAME_REDEFINITION, "Symbol '%s' redeclared\n", name)) return nullptr;
        } else {
            // Globals are also created as thread local here; fix_global_address_spaces moves them
            // by qualifier once the whole shader has been read.
            symbol *sym = _essl_new_variable_symbol(ctx->pool, name, type, initial_qual, SCOPE_LOCAL,
                                                    ADDRESS_SPACE_THREAD_LOCAL, decl_offset);
            if (sym == nullptr) {
                _essl_error_out_of_memory(ctx->err_context);
                return nullptr;
            }
            sym->is_invariant = is_invariant ? 1u : 0u;
            if (!insert_symbol(ctx, ctx->current_scope, name, sym)) return nullptr;
            node *decl = positioned(ctx, _essl_new_variable_declaration(ctx->pool, sym, init));
            if (decl == nullptr || !append_child(ctx, parent, decl)) return nullptr;
        }
        if (peek_token(ctx, nullptr) != TOK_COMMA) return parent;
        (void)get_token(ctx, nullptr);
        // The first name was read by the caller; the later ones are read here, and therefore
        // checked here too.
        Token id = get_token(ctx, &name);
        if (id != TOK_IDENTIFIER) {
            token_error(ctx, TOK_IDENTIFIER, id);
            return nullptr;
        }
        if (!check_identifier_name(ctx, name)) return nullptr;
    }
}

// Parses the parameter list and enters the function into the scope. It serves prototypes and
// definitions alike, since the body, if any, is read by external_declaration afterwards. The
// return type and name have already been consumed, and the next token has to be the opening
// parenthesis.
node *function_prototype(parser_context *ctx, const type_specifier *return_type, qualifier_set return_qualifier,
                         string fun_name)
{
    if (!expect(ctx, TOK_LEFT_PAREN)) return nullptr;
    if (ctx->current_scope != ctx->global_scope) {
        (void)log_with_name(ctx, ERR_SEM_FUNCTION_INSIDE_FUNCTION,
                            "Function '%s' declared or defined inside function\n", fun_name);
        return nullptr;
    }
    int proto_offset = offset(ctx);
    single_declarator *params = nullptr;
    single_declarator **tail = &params;
    Token t = peek_token(ctx, nullptr);
    if (t == TOK_VOID) {
        (void)get_token(ctx, nullptr);
    } else if (t != TOK_RIGHT_PAREN) {
        // Counts only the unnamed parameters of this one prototype, so the first is numbered 0
        // whatever its place in the list.
        unsigned dummy_number = 0;
        for (;;) {
            qualifier_set qual;
            _essl_init_qualifier_set(&qual);
            const type_specifier *ptype = specified_type(ctx, TYPESPEC_PARAMETER_DECLARATION, &qual);
            if (ptype == nullptr) return nullptr;
            string pname;
            int param_offset = 0;
            if (peek_token(ctx, nullptr) == TOK_IDENTIFIER) {
                (void)get_token(ctx, &pname);
                param_offset = offset(ctx);
                if (!check_identifier_name(ctx, pname)) return nullptr;
            } else {
                // 18 bytes hold the 7 characters of DUMMY_TEXT, up to 10 digits of a 32-bit
                // unsigned number and the NUL. Unnamed parameters need distinct names because a
                // definition enters every parameter into one scope and refuses duplicates.
                char *buf = static_cast<char *>(_essl_mempool_alloc(ctx->pool, 18));
                if (buf == nullptr) {
                    _essl_error_out_of_memory(ctx->err_context);
                    return nullptr;
                }
                int n = snprintf(buf, 18, "%s%u", DUMMY_TEXT, dummy_number++);
                pname.ptr = buf;
                // snprintf returns the length it wanted to write, which could exceed the buffer,
                // so the length is capped at the 17 characters that fit before the NUL.
                pname.len = n < 17 ? n : 17;
            }
            if (peek_token(ctx, nullptr) == TOK_LEFT_BRACKET) {
                (void)get_token(ctx, nullptr);
                // Parameters may be arrays, with the brackets after the name. As for variables,
                // the size stays an expression for the time being.
                node *size = constant_expression(ctx);
                if (size == nullptr || !expect(ctx, TOK_RIGHT_BRACKET)) return nullptr;
                ptype = _essl_new_unresolved_array_of_type(ctx->pool, ptype, size);
                if (ptype == nullptr) {
                    _essl_error_out_of_memory(ctx->err_context);
                    return nullptr;
                }
            }
            single_declarator *d = _essl_new_single_declarator(ctx->pool, ptype, qual, &pname, nullptr, param_offset);
            if (d == nullptr) {
                _essl_error_out_of_memory(ctx->err_context);
                return nullptr;
            }
            *tail = d;
            tail = &d->next;
            if (peek_token(ctx, nullptr) != TOK_COMMA) break;
            (void)get_token(ctx, nullptr);
        }
    }
    if (!expect(ctx, TOK_RIGHT_PAREN)) return nullptr;
    symbol *sym = _essl_new_function_symbol(ctx->pool, fun_name, return_type, return_qualifier, proto_offset);
    if (sym == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    sym->parameters = params;
    symbol *previous = nullptr;
    // The earlier symbol is expanded first if it is a built-in placeholder, so that a shader's own
    // overload of sin, say, is followed by the real built-in overloads and not by a bare name.
    if (!filter_symbol(ctx, &previous, _essl_symbol_table_lookup_current_scope(ctx->current_scope, fun_name))) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    // The new symbol goes in front of the older ones of its name, and the scope then holds this
    // one, so the whole overload chain is reached through next from the newest function.
    sym->next = previous;
    if (!insert_symbol(ctx, ctx->current_scope, fun_name, sym)) return nullptr;
    // A function may follow only other functions under its name. If the name belongs to a variable
    // or a type, the declaration fails here, after the new symbol has been inserted.
    if (previous != nullptr && previous->kind != SYM_KIND_FUNCTION && previous->kind != SYM_KIND_BUILTIN_FUNCTION) {
        (void)log_with_name(ctx, ERR_SEM_NAME_REDEFINITION, "Symbol '%s' redeclared as a function\n", fun_name);
        return nullptr;
    }
    return positioned(ctx, _essl_new_function_declaration(ctx->pool, sym));
}

// Null means failure throughout the statement code. A null node is passed on as such, a node
// without a parent is returned itself, and otherwise the parent is returned as the sign of
// success.
node *attach(parser_context *ctx, node *parent, node *n)
{
    if (n == nullptr) return nullptr;
    if (parent == nullptr) return n;
    if (!append_child(ctx, parent, n)) return nullptr;
    return parent;
}

node *empty_compound_or_parent(parser_context *ctx, node *parent)
{
    // Some declarations succeed without producing a node, such as a struct definition or an
    // invariant list. As null would mean failure, they return the parent or, without one, an empty
    // compound statement.
    if (parent != nullptr) return parent;
    return positioned(ctx, _essl_new_compound_statement(ctx->pool));
}

// Handles "invariant a, b;" for variables declared earlier. It sets a flag on their symbols and
// adds nothing to the tree.
node *invariant_redeclaration(parser_context *ctx, node *parent)
{
    for (;;) {
        string name;
        Token t = get_token(ctx, &name);
        if (t != TOK_IDENTIFIER) {
            token_error(ctx, TOK_IDENTIFIER, t);
            return nullptr;
        }
        symbol *sym = _essl_symbol_table_lookup(ctx->current_scope, name);
        if (sym == nullptr || sym->kind != SYM_KIND_VARIABLE) {
            (void)log_with_name(ctx, ERR_SEM_INVARIANT_ONLY_OUTPUT_VARIABLES, "Non-variable '%s' declared invariant\n",
                                name);
            return nullptr;
        }
        address_space_kind as = (address_space_kind)sym->address_space;
        // The qualifier has to be tested as well as the address space, because a shader's own
        // varyings are still marked thread local until the end of parsing. Built-ins such as
        // gl_FragColor have no varying qualifier and are recognised by address space.
        if (sym->qualifier.variable != VAR_QUAL_VARYING && as != ADDRESS_SPACE_VERTEX_VARYING &&
            as != ADDRESS_SPACE_FRAGMENT_VARYING && as != ADDRESS_SPACE_FRAGMENT_SPECIAL &&
            as != ADDRESS_SPACE_FRAGMENT_OUT) {
            (void)_essl_error(ctx->err_context, ERR_SEM_INVARIANT_ONLY_OUTPUT_VARIABLES, offset(ctx),
                              "Variables of this kind cannot be declared invariant\n");
            return nullptr;
        }
        // gl_FrontFacing shares its address space with gl_FragCoord and gl_PointCoord, which are
        // allowed, so it can be singled out only by name.
        if (as == ADDRESS_SPACE_FRAGMENT_SPECIAL && string_is(sym->name, "gl_FrontFacing")) {
            (void)_essl_error(ctx->err_context, ERR_SEM_INVARIANT_ONLY_OUTPUT_VARIABLES, offset(ctx),
                              "'gl_FrontFacing' cannot be declared invariant\n");
            return nullptr;
        }
        // Depends on postfix_head having set is_used at the first reference.
        if (sym->is_used) {
            (void)log_with_name(ctx, ERR_SEM_INVARIANT_DECLARED_AFTER_USE,
                                "invariant qualifier must be specified before any use of variable '%s'\n", name);
            return nullptr;
        }
        sym->is_invariant = 1;
        if (peek_token(ctx, nullptr) != TOK_COMMA) return empty_compound_or_parent(ctx, parent);
        (void)get_token(ctx, nullptr);
    }
}

// Parses one declaration without its closing semicolon, which is left to the caller: a definition
// ends in a body instead, and a for header needs the semicolon as its own separator. New nodes are
// appended to the parent if there is one.
node *declaration(parser_context *ctx, node *parent)
{
    string text;
    Token t = peek_token(ctx, &text);
    if (t == TOK_PRECISION) {
        (void)get_token(ctx, nullptr);
        precision_qualifier prec;
        switch (peek_token(ctx, &text)) {
        case TOK_LOWP: prec = PREC_LOW; break;
        case TOK_MEDIUMP: prec = PREC_MEDIUM; break;
        case TOK_HIGHP: prec = PREC_HIGH; break;
        default:
            (void)log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Expected precision qualifier, got '%s'\n", text);
            return nullptr;
        }
        (void)get_token(ctx, nullptr);
        if (prec == PREC_HIGH) highp_warning(ctx);
        Token tt = get_token(ctx, &text);
        type_basic bt = TYPE_UNKNOWN;
        switch (tt) {
        case TOK_FLOAT: bt = TYPE_FLOAT; break;
        case TOK_INT: bt = TYPE_INT; break;
        case TOK_SAMPLER2D: bt = TYPE_SAMPLER_2D; break;
        case TOK_SAMPLERCUBE: bt = TYPE_SAMPLER_CUBE; break;
        case TOK_SAMPLER3D:
            // A sampler whose extension is off leaves the type unknown and so ends in the same
            // error as a word that is no type.
            if (_essl_extension_available(ctx->lang_desc, EXTENSION_GL_OES_TEXTURE_3D)) bt = TYPE_SAMPLER_3D;
            break;
        case TOK_SAMPLER2DSHADOW:
            if (_essl_extension_available(ctx->lang_desc, EXTENSION_GL_EXT_SHADOW_SAMPLERS))
                bt = TYPE_SAMPLER_2D_SHADOW;
            break;
        case TOK_SAMPLEREXTERNAL:
            if (_essl_extension_available(ctx->lang_desc, EXTENSION_GL_OES_TEXTURE_EXTERNAL))
                bt = TYPE_SAMPLER_EXTERNAL;
            break;
        default: break;
        }
        if (bt == TYPE_UNKNOWN) {
            (void)log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Expected type for precision qualifier, got '%s'\n", text);
            return nullptr;
        }
        return attach(ctx, parent, positioned(ctx, _essl_new_precision_declaration(ctx->pool, bt, prec)));
    }

    essl_bool is_invariant = ESSL_FALSE;
    if (t == TOK_INVARIANT) {
        (void)get_token(ctx, nullptr);
        if (ctx->current_scope != ctx->global_scope) {
            (void)_essl_error(ctx->err_context, ERR_SEM_INVARIANT_LOCAL_SCOPE, offset(ctx),
                              "All uses of invariant must be at global scope\n");
            return nullptr;
        }
        // "invariant varying" begins an ordinary declaration with the flag set. Anything else
        // after invariant has to be a list of names already declared.
        if (peek_token(ctx, nullptr) != TOK_VARYING) return invariant_redeclaration(ctx, parent);
        is_invariant = ESSL_TRUE;
    }

    qualifier_set qual;
    _essl_init_qualifier_set(&qual);
    type_specifier *type = specified_type(ctx, TYPESPEC_FULLY_SPECIFIED_TYPE, &qual);
    if (type == nullptr) return nullptr;
    if (peek_token(ctx, nullptr) == TOK_IDENTIFIER) {
        string name;
        (void)get_token(ctx, &name);
        if (!check_identifier_name(ctx, name)) return nullptr;
        // After the type and the name, a parenthesis is what separates a function from a variable.
        if (peek_token(ctx, nullptr) == TOK_LEFT_PAREN) {
            if (is_invariant) {
                (void)_essl_error(ctx->err_context, ERR_SEM_INVARIANT_ONLY_OUTPUT_VARIABLES, offset(ctx),
                                  "Only output values can be declared invariant\n");
                return nullptr;
            }
            return attach(ctx, parent, function_prototype(ctx, type, qual, name));
        }
        return init_declarator_list(ctx, type, qual, name, is_invariant, parent);
    }
    // A struct may be declared without any variable, as in "struct S { float x; };". Its symbol
    // has been entered already, so no node is needed.
    if (type->basic_type == TYPE_STRUCT) return empty_compound_or_parent(ctx, parent);
    // Peeked again because only the text of the unexpected token is wanted for the message.
    peek_token(ctx, &text);
    (void)log_with_name(ctx, ERR_LP_SYNTAX_ERROR, "Expected identifier, found '%s'\n", text);
    return nullptr;
}

/* Statements */

node *statement(parser_context *ctx, scope_creation_kind new_scope, node *parent);
node *compound_statement(parser_context *ctx, scope_creation_kind new_scope);

// Skips the tokens of a failed statement: up to a ';' at the same brace depth, or
// the '}' that closes the depth where it began.
void recover_statement(parser_context *ctx)
{
    int depth = 0;
    for (;;) {
        Token t = get_token(ctx, nullptr);
        if (t == TOK_END_OF_FILE) return;
        if (t == TOK_LEFT_BRACE) depth += 1;
        if (t == TOK_RIGHT_BRACE) {
            depth -= 1;
            // Ends after a brace that closes the depth where recovery began, or after a whole
            // block opened during it. In the second case the depth goes to 1 at the opening brace
            // and back to 0 at the closing one, and semicolons in between are passed over.
            if (depth <= 0) return;
        }
        if (t == TOK_SEMICOLON && depth <= 0) return;
    }
}

// Parses a block in braces. With SCOPE_COMPOUND_CREATE it opens its own scope; with
// SCOPE_MUST_KEEP the caller has already opened one for the parameters or the loop header, and the
// block shares it. Redeclaring a parameter or a loop variable directly in the body is therefore an
// error.
node *compound_statement(parser_context *ctx, scope_creation_kind new_scope)
{
    node *compound = positioned(ctx, _essl_new_compound_statement(ctx->pool));
    if (compound == nullptr) return nullptr;
    scope *outer = ctx->current_scope;
    scope *inner = nullptr;
    if (new_scope == SCOPE_COMPOUND_CREATE) {
        inner = _essl_symbol_table_begin_scope(ctx->current_scope);
        if (inner == nullptr) {
            _essl_error_out_of_memory(ctx->err_context);
            return nullptr;
        }
        ctx->current_scope = inner;
    }
    node *result = nullptr;
    if (expect(ctx, TOK_LEFT_BRACE)) {
        for (;;) {
            Token t = peek_token(ctx, nullptr);
            // End of file leaves the loop as well, so that an unclosed block ends in the error for
            // the required brace and not in an endless loop.
            if (t == TOK_RIGHT_BRACE || t == TOK_END_OF_FILE) break;
            if (statement(ctx, SCOPE_COMPOUND_CREATE, compound) == nullptr) {
                // A failed statement has logged its error, so parsing resumes at the next one and
                // the block still counts as parsed. Running out of memory is different: going on
                // would only fail again.
                if (ctx->err_context->out_of_memory) break;
                recover_statement(ctx);
            }
        }
        if (expect(ctx, TOK_RIGHT_BRACE)) result = compound;
    }
    if (new_scope == SCOPE_COMPOUND_CREATE) {
        // Done on failure too, so that later code is not parsed in a scope that has ended.
        ctx->current_scope = outer;
        compound->stmt.child_scope = inner;
    }
    return result;
}

node *declaration_statement(parser_context *ctx, node *parent)
{
    node *n = declaration(ctx, parent);
    // The semicolon is required here because declaration stops in front of it.
    if (n == nullptr || !expect(ctx, TOK_SEMICOLON)) return nullptr;
    return n;
}

node *expression_statement(parser_context *ctx)
{
    if (peek_token(ctx, nullptr) == TOK_SEMICOLON) {
        (void)get_token(ctx, nullptr);
        // An empty statement becomes an empty compound statement, as null would be read as a
        // failure.
        return positioned(ctx, _essl_new_compound_statement(ctx->pool));
    }
    node *e = expression(ctx);
    if (e == nullptr || !expect(ctx, TOK_SEMICOLON)) return nullptr;
    return e;
}

node *if_statement(parser_context *ctx)
{
    (void)get_token(ctx, nullptr);
    if (!expect(ctx, TOK_LEFT_PAREN)) return nullptr;
    node *cond = expression(ctx);
    if (cond == nullptr || !expect(ctx, TOK_RIGHT_PAREN)) return nullptr;
    node *then_part = statement(ctx, SCOPE_COMPOUND_CREATE, nullptr);
    if (then_part == nullptr) return nullptr;
    node *else_part = nullptr;
    // An else belongs to the nearest if: in a nested if the inner call looks for it first, and the
    // outer one sees only what is left.
    if (peek_token(ctx, nullptr) == TOK_ELSE) {
        (void)get_token(ctx, nullptr);
        else_part = statement(ctx, SCOPE_COMPOUND_CREATE, nullptr);
        if (else_part == nullptr) return nullptr;
    }
    return positioned(ctx, _essl_new_if_statement(ctx->pool, cond, then_part, else_part));
}

node *condition(parser_context *ctx)
{
    // Tells a declaration such as "bool b = f()" from an expression that starts with a constructor
    // such as "bool(x)". Only the token after the type name can decide, hence the second peek,
    // which is made just when the first token may start a type.
    if (!type_lookahead(ctx) || peek_token2(ctx, nullptr) == TOK_LEFT_PAREN) return expression(ctx);
    qualifier_set qual;
    _essl_init_qualifier_set(&qual);
    type_specifier *type = specified_type(ctx, TYPESPEC_FULLY_SPECIFIED_TYPE, &qual);
    if (type == nullptr) return nullptr;
    int decl_offset = offset(ctx);
    string name;
    Token t = get_token(ctx, &name);
    if (t != TOK_IDENTIFIER) {
        token_error(ctx, TOK_IDENTIFIER, t);
        return nullptr;
    }
    if (!check_identifier_name(ctx, name)) return nullptr;
    if (!expect(ctx, TOK_ASSIGN)) return nullptr;
    node *init = initializer(ctx);
    if (init == nullptr) return nullptr;
    // The name is looked up and entered after the initializer, as in init_declarator_list, so the
    // initializer cannot see the new variable. It goes into the loop's scope, where the body can
    // use it.
    if (_essl_symbol_table_lookup_current_scope(ctx->current_scope, name) != nullptr) {
        (void)log_with_name(ctx, ERR_SEM_NAME_REDEFINITION, "Symbol '%s' redeclared\n", name);
        return nullptr;
    }
    symbol *sym = _essl_new_variable_symbol(ctx->pool, name, type, qual, SCOPE_LOCAL, ADDRESS_SPACE_THREAD_LOCAL,
                                            decl_offset);
    if (sym == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    if (!insert_symbol(ctx, ctx->current_scope, name, sym)) return nullptr;
    return positioned(ctx, _essl_new_variable_declaration(ctx->pool, sym, init));
}

// Parses the header and body of a while or for loop. The caller has already read the keyword, made
// loop_scope current and saved the state that it restores afterwards, so this can return from
// anywhere.
node *iteration_body(parser_context *ctx, Token kind, scope *loop_scope)
{
    switch (kind) {
    case TOK_WHILE: {
        if (!expect(ctx, TOK_LEFT_PAREN)) return nullptr;
        node *cond = condition(ctx);
        if (cond == nullptr || !expect(ctx, TOK_RIGHT_PAREN)) return nullptr;
        ctx->current_iteration = 1;
        // SCOPE_MUST_KEEP makes a body in braces share the loop's scope with the variables of the
        // header.
        node *body = statement(ctx, SCOPE_MUST_KEEP, nullptr);
        if (body == nullptr) return nullptr;
        node *n = positioned(ctx, _essl_new_while_statement(ctx->pool, cond, body));
        if (n != nullptr) n->stmt.child_scope = loop_scope;
        return n;
    }
    case TOK_FOR: {
        if (!expect(ctx, TOK_LEFT_PAREN)) return nullptr;
        node *init = nullptr;
        Token t = peek_token(ctx, nullptr);
        if (t != TOK_SEMICOLON) {
            // The same test as in simple_statement, apart from invariant: a type that is not
            // followed by a parenthesis, or the word precision, starts a declaration.
            if ((type_lookahead(ctx) && peek_token2(ctx, nullptr) != TOK_LEFT_PAREN) || t == TOK_PRECISION) {
                init = declaration(ctx, nullptr);
                if (init == nullptr) return nullptr;
                // A declaration that produced nothing, such as a bare struct definition, comes
                // back as an empty compound statement and is treated like an empty initializer.
                if (init->hdr.kind == STMT_KIND_COMPOUND && init->hdr.n_children == 0) init = nullptr;
            } else {
                init = expression(ctx);
                if (init == nullptr) return nullptr;
            }
        }
        if (!expect(ctx, TOK_SEMICOLON)) return nullptr;
        node *cond;
        if (peek_token(ctx, nullptr) == TOK_SEMICOLON) {
            // An empty condition becomes the constant true, so that "for (;;)" gives a loop node
            // with a condition like any other.
            cond = new_constant(ctx, TYPE_BOOL, ctx->target_desc->bool_to_scalar(1));
        } else {
            cond = condition(ctx);
        }
        if (cond == nullptr || !expect(ctx, TOK_SEMICOLON)) return nullptr;
        node *step = nullptr;
        if (peek_token(ctx, nullptr) != TOK_RIGHT_PAREN) {
            step = expression(ctx);
            if (step == nullptr) return nullptr;
        }
        if (!expect(ctx, TOK_RIGHT_PAREN)) return nullptr;
        ctx->current_iteration = 1;
        node *body = statement(ctx, SCOPE_MUST_KEEP, nullptr);
        if (body == nullptr) return nullptr;
        node *n = positioned(ctx, _essl_new_for_statement(ctx->pool, init, cond, step, body));
        if (n != nullptr) n->stmt.child_scope = loop_scope;
        return n;
    }
    default: break;
    }
    return nullptr;
}

node *iteration_statement(parser_context *ctx)
{
    Token kind = get_token(ctx, nullptr);
    // The flag is restored rather than cleared: after an inner loop the rest of the outer body may
    // still use break, while after the outermost loop it may not.
    int saved_iteration = ctx->current_iteration;
    scope *outer = ctx->current_scope;
    node *result = nullptr;
    if (kind == TOK_DO) {
        ctx->current_iteration = 1;
        scope *loop_scope = _essl_symbol_table_begin_scope(outer);
        if (loop_scope == nullptr) {
            _essl_error_out_of_memory(ctx->err_context);
        } else {
            ctx->current_scope = loop_scope;
            node *body = statement(ctx, SCOPE_MUST_KEEP, nullptr);
            // The scope closes before the condition is read, so variables declared in the body of
            // a do loop are not visible in its while part.
            ctx->current_scope = outer;
            node *cond = nullptr;
            // Each step runs only if all before it succeeded, and result stays null otherwise. The
            // condition is a plain expression, as a do loop cannot declare a variable there.
            if (body != nullptr && expect(ctx, TOK_WHILE) && expect(ctx, TOK_LEFT_PAREN) &&
                (cond = expression(ctx)) != nullptr && expect(ctx, TOK_RIGHT_PAREN) && expect(ctx, TOK_SEMICOLON)) {
                result = positioned(ctx, _essl_new_do_statement(ctx->pool, body, cond));
                if (result != nullptr) result->stmt.child_scope = loop_scope;
            }
        }
    } else if (kind == TOK_WHILE || kind == TOK_FOR) {
        scope *loop_scope = _essl_symbol_table_begin_scope(outer);
        if (loop_scope == nullptr) {
            _essl_error_out_of_memory(ctx->err_context);
        } else {
            ctx->current_scope = loop_scope;
            result = iteration_body(ctx, kind, loop_scope);
        }
    } else {
        (void)_essl_error(ctx->err_context, ERR_INTERNAL_COMPILER_ERROR, offset(ctx), "Unexpected iteration token\n");
    }
    // Every path comes together here, so scope and loop flag are put back even when the loop
    // failed to parse.
    ctx->current_scope = outer;
    ctx->current_iteration = saved_iteration;
    return result;
}

node *flow_control_statement(parser_context *ctx)
{
    Token t = get_token(ctx, nullptr);
    node_kind kind;
    node *value = nullptr;
    switch (t) {
    case TOK_BREAK:
    case TOK_CONTINUE:
        // Nonzero only inside a loop; iteration_statement sets and restores it.
        if (!ctx->current_iteration) {
            syntax_error(ctx, t == TOK_BREAK ? "break used outside of loop body\n"
                                             : "continue used outside of loop body\n");
            return nullptr;
        }
        kind = t == TOK_BREAK ? STMT_KIND_BREAK : STMT_KIND_CONTINUE;
        break;
    case TOK_DISCARD: kind = STMT_KIND_DISCARD; break;
    case TOK_RETURN:
        kind = STMT_KIND_RETURN;
        // A semicolon straight after return means that there is no value, and the node then gets a
        // null one.
        if (peek_token(ctx, nullptr) != TOK_SEMICOLON) {
            value = expression(ctx);
            if (value == nullptr) return nullptr;
        }
        break;
    default:
        (void)_essl_error(ctx->err_context, ERR_INTERNAL_COMPILER_ERROR, offset(ctx),
                          "Unexpected flow control token\n");
        return nullptr;
    }
    if (!expect(ctx, TOK_SEMICOLON)) return nullptr;
    node *n = positioned(ctx, _essl_new_flow_control_statement(ctx->pool, kind, value));
    // The return node takes the declared type of the enclosing function, not that of the value. A
    // mismatch between the two is not reported here.
    if (n != nullptr && kind == STMT_KIND_RETURN && ctx->current_function != nullptr)
        n->hdr.type = ctx->current_function->decl.sym->type;
    return n;
}

node *simple_statement(parser_context *ctx, node *parent)
{
    Token t = peek_token(ctx, nullptr);
    // A type followed by a parenthesis is a constructor call: "vec4(1.0);" goes to
    // expression_statement, "vec4 v;" to the declaration. The two extra words are tested
    // separately because type_lookahead does not cover them.
    if ((type_lookahead(ctx) && peek_token2(ctx, nullptr) != TOK_LEFT_PAREN) || t == TOK_PRECISION ||
        t == TOK_INVARIANT)
        return declaration_statement(ctx, parent);
    node *n;
    switch (t) {
    case TOK_BREAK: case TOK_CONTINUE: case TOK_DISCARD: case TOK_RETURN: n = flow_control_statement(ctx); break;
    case TOK_DO: case TOK_FOR: case TOK_WHILE: n = iteration_statement(ctx); break;
    case TOK_IF: n = if_statement(ctx); break;
    default: n = expression_statement(ctx); break;
    }
    // Declarations have returned above, since they append their own nodes, possibly several. All
    // other statements give one node, which is appended here.
    return attach(ctx, parent, n);
}

node *statement(parser_context *ctx, scope_creation_kind new_scope, node *parent)
{
    nesting_scope nesting(ctx);
    // Every statement counts as a level, so nested blocks, ifs and loops cannot recurse without
    // bound. In a chain of else if, each link is a statement inside the previous one and adds a
    // level.
    if (!nesting.enter()) return nullptr;
    if (peek_token(ctx, nullptr) == TOK_LEFT_BRACE) return attach(ctx, parent, compound_statement(ctx, new_scope));
    return simple_statement(ctx, parent);
}

/* Translation unit */

node *external_declaration(parser_context *ctx, node *unit)
{
    // The child count before and after shows whether this declaration added a node. Without it, a
    // declaration that adds none, such as a struct definition, would let an earlier function be
    // taken for the last declaration.
    unsigned before = unit->hdr.n_children;
    if (declaration(ctx, unit) == nullptr) return nullptr;
    unsigned after = unit->hdr.n_children;
    node *last = after > before ? unit->hdr.children[after - 1] : nullptr;
    // A function declaration directly followed by a brace is a definition. Its symbol is already
    // in the global scope, entered by function_prototype.
    if (last != nullptr && last->hdr.kind == DECL_KIND_FUNCTION && peek_token(ctx, nullptr) == TOK_LEFT_BRACE) {
        assert(ctx->current_function == nullptr);
        symbol *fun = last->decl.sym;
        // One scope holds both the parameters and the outermost variables of the body.
        scope *params_scope = _essl_symbol_table_begin_scope(ctx->current_scope);
        if (params_scope == nullptr) {
            _essl_error_out_of_memory(ctx->err_context);
            return nullptr;
        }
        for (single_declarator *p = fun->parameters; p != nullptr; p = p->next) {
            if (p->name.ptr == nullptr) continue;
            if (_essl_symbol_table_lookup_current_scope(params_scope, p->name) != nullptr) {
                (void)log_with_name(ctx, ERR_SEM_VARIABLE_REDEFINITION,
                                    "Name '%s' used more than once as a parameter\n", p->name);
                Token t;
                // Skips to the first closing brace before giving up. The null result then ends the
                // parse of the translation unit.
                do {
                    t = get_token(ctx, nullptr);
                } while (t != TOK_RIGHT_BRACE && t != TOK_END_OF_FILE);
                return nullptr;
            }
            symbol *psym = _essl_new_variable_symbol(ctx->pool, p->name, p->type, p->qualifier, SCOPE_FORMAL,
                                                     ADDRESS_SPACE_THREAD_LOCAL, p->source_offset);
            if (psym == nullptr) {
                _essl_error_out_of_memory(ctx->err_context);
                return nullptr;
            }
            // Links the declarator to the variable that the body refers to, so later code can get
            // from a function's parameter to its symbol.
            p->sym = psym;
            if (!insert_symbol(ctx, params_scope, p->name, psym)) return nullptr;
        }
        scope *outer = ctx->current_scope;
        ctx->current_scope = params_scope;
        ctx->current_function = last;
        node *body = compound_statement(ctx, SCOPE_MUST_KEEP);
        // Restored before the result is tested, so that a failed body does not leave the parser
        // inside the function.
        ctx->current_scope = outer;
        ctx->current_function = nullptr;
        if (body == nullptr) return nullptr;
        body->stmt.child_scope = params_scope;
        // The body is reachable in two ways, as child 0 of the declaration node and through the
        // function's symbol. Both must refer to the same node.
        _essl_node_set_child(last, 0, body);
        fun->body = body;
        return unit;
    }
    // Everything that is not a function with a body, prototypes included, has to end in a
    // semicolon.
    Token t = get_token(ctx, nullptr);
    if (t != TOK_SEMICOLON) {
        token_error(ctx, TOK_SEMICOLON, t);
        return nullptr;
    }
    return unit;
}

// Gives the globals declared by the shader their real address spaces, which follow from the
// storage qualifier. It runs after the parse loop, also when that stopped at an error.
void fix_global_address_spaces(parser_context *ctx)
{
    scope_iter it;
    _essl_symbol_table_iter_init(&it, ctx->global_scope);
    for (symbol *s = _essl_symbol_table_next(&it); s != nullptr; s = _essl_symbol_table_next(&it)) {
        // Thread local is the mark that init_declarator_list leaves on new variables. Built-ins
        // already have their address space and are skipped.
        if (s->kind != SYM_KIND_VARIABLE || s->address_space != ADDRESS_SPACE_THREAD_LOCAL) continue;
        address_space_kind as = (address_space_kind)s->address_space;
        switch (s->qualifier.variable) {
        case VAR_QUAL_NONE:
        case VAR_QUAL_CONSTANT: as = ADDRESS_SPACE_GLOBAL; break;
        case VAR_QUAL_ATTRIBUTE: as = ADDRESS_SPACE_ATTRIBUTE; break;
        case VAR_QUAL_VARYING:
            // A varying is an output of the vertex shader and an input of the fragment shader, so
            // its space depends on the target.
            if (ctx->target_desc->kind == TARGET_VERTEX_SHADER)
                as = ADDRESS_SPACE_VERTEX_VARYING;
            else if (ctx->target_desc->kind == TARGET_FRAGMENT_SHADER)
                as = ADDRESS_SPACE_FRAGMENT_VARYING;
            break;
        case VAR_QUAL_UNIFORM: as = ADDRESS_SPACE_UNIFORM; break;
        case VAR_QUAL_PERSISTENT:
            as = ADDRESS_SPACE_GLOBAL;
            // A persistent variable shares the global space with ordinary globals; this flag is
            // what keeps it apart.
            s->is_persistent_variable = 1;
            break;
        default: break;
        }
        // Keeps the low five bits of the enumerator, so a new address space needs a value below
        // 32.
        s->address_space = (unsigned)as & 0x1fu;
    }
}

}  // namespace

// Prepares the state without reading a token. The built-ins are not in the global scope yet when
// this returns; they are entered when the first token is read.
memerr _essl_parser_init(parser_context *ctx, mempool *pool, preprocessor_context *p_ctx, error_context *e_ctx,
                         typestorage_context *ts_ctx, target_descriptor *desc, language_descriptor *lang)
{
    ctx->pool = pool;
    ctx->prep_context = p_ctx;
    ctx->err_context = e_ctx;
    ctx->typestor_context = ts_ctx;
    // Both look-ahead slots start empty; their texts are placeholders that are not read while the
    // token is TOK_UNKNOWN.
    ctx->prev_token = TOK_UNKNOWN;
    ctx->prev_string = _essl_cstring_to_string_nocopy(DUMMY_TEXT);
    ctx->prev_token2 = TOK_UNKNOWN;
    ctx->prev_string2 = _essl_cstring_to_string_nocopy(DUMMY_TEXT);
    ctx->target_desc = desc;
    ctx->lang_desc = lang;
    ctx->have_reported_highp_warning = ESSL_FALSE;
    ctx->struct_declaration_stack = nullptr;
    ctx->current_function = nullptr;
    ctx->current_iteration = 0;
    ctx->nesting_depth = 0;
    ctx->nesting_error_reported = ESSL_FALSE;
    ESSL_CHECK(_essl_ptrdict_init(&ctx->struct_type_extents, pool));
    // The global scope lives in the pool, so symbols and the tree can point to it for as long as
    // the pool exists.
    ctx->global_scope = static_cast<scope *>(_essl_mempool_alloc(pool, sizeof(scope)));
    ESSL_CHECK(ctx->global_scope);
    ESSL_CHECK(_essl_symbol_scope_init(ctx->global_scope, pool));
    ctx->current_scope = ctx->global_scope;
    return MEM_OK;
}

// Parses the whole shader into one unit node. A unit is returned even after errors, holding what
// was parsed up to then, so a caller has to consult the error context to know whether the shader
// was accepted. Null is returned only when the node itself could not be allocated.
node *_essl_parse_translation_unit(parser_context *ctx)
{
    node *unit = _essl_new_translation_unit(ctx->pool, ctx->global_scope);
    if (unit == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    while (peek_token(ctx, nullptr) != TOK_END_OF_FILE) {
        // Stops at the first failure at global level. Errors in statements inside a function were
        // recovered from in compound_statement and do not end the loop.
        if (external_declaration(ctx, unit) == nullptr) break;
    }
    fix_global_address_spaces(ctx);
    _essl_set_node_position(unit, offset(ctx));
    return unit;
}

// Parses a single expression and stops at the first token that cannot continue it. That token is
// not consumed or reported, so the caller has to check what follows.
node *_essl_parse_expression(parser_context *ctx) { return expression(ctx); }

int _essl_string_to_float(parser_context *ctx, string str, float *retval)
{
    // Set first, so every failing return leaves zero in the result. A null retval is allowed when
    // only the validity of the text matters.
    if (retval != nullptr) *retval = 0.0f;
    size_t len = str.len > 0 ? (size_t)str.len : 0;
    // The converter takes a C string, so the text is copied with room for a NUL. A length that is
    // zero or negative gives an empty string.
    char *buf = static_cast<char *>(_essl_mempool_alloc(ctx->pool, len + 1));
    if (buf == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return 0;
    }
    if (len > 0) memcpy(buf, str.ptr, len);
    buf[len] = '\0';
    double d;
    if (!_essl_convert_string_to_double(ctx->pool, buf, &d)) {
        // The conversion can fail for lack of memory or because the text is malformed; the pool's
        // tracker tells the two apart, and only the second is a syntax error.
        if (ctx->pool->tracker->out_of_memory_encountered) {
            _essl_error_out_of_memory(ctx->err_context);
            return 0;
        }
        (void)_essl_error(ctx->err_context, ERR_LP_SYNTAX_ERROR, offset(ctx),
                          "Error while parsing floating point literal '%s'\n", buf);
        return 0;
    }
    // Narrowing as the floating-point unit rounds: beyond the largest float by half
    // a unit in the last place or more is infinity.
    const double overflow_threshold = (double)FLT_MAX + ldexp(1.0, 103);
    // FLT_MAX is 2^128 - 2^104 and its last place is worth 2^104, so half a unit is 2^103 and the
    // threshold is 2^128 - 2^103. Both terms and their sum are exact in a double.
    float f;
    // The range is tested in double because a plain cast of a value outside the range of float is
    // undefined in C++. A literal of 1e39 lies beyond the threshold and becomes infinity. Values
    // between FLT_MAX and the threshold round down to FLT_MAX, and the rest can be cast directly.
    if (fabs(d) >= overflow_threshold)
        f = d < 0 ? -INFINITY : INFINITY;
    else if (fabs(d) > (double)FLT_MAX)
        f = d < 0 ? -FLT_MAX : FLT_MAX;
    else
        f = (float)d;
    if (retval != nullptr) *retval = f;
    return 1;
}

}  // namespace essl
