// The scanner: classifies the characters of the concatenated source into tokens,
// skips comments and hands each token with a view of its text to the preprocessor.
#include "frontend/scanner.h"

#include "frontend/lang.h"

namespace essl {

namespace {

// Keyword texts for the tokens TOK_ATTRIBUTE (260) to TOK_PERSISTENT (354).
const char *const keyword_texts[] = {
    "attribute", "bool", "break", "bvec2", "bvec3", "bvec4", "const", "continue", "discard", "do", "else", "false",
    "float", "for", "highp", "if", "in", "inout", "int", "invariant", "ivec2", "ivec3", "ivec4", "lowp", "mat2",
    "mat3", "mat4", "mediump", "out", "precision", "return", "sampler2D", "sampler3D", "samplerCube", "struct",
    "true", "uniform", "varying", "vec2", "vec3", "vec4", "void", "while",
    "asm", "class", "union", "enum", "typedef", "template", "this", "packed", "goto", "switch", "default", "inline",
    "noinline", "volatile", "public", "static", "extern", "external", "interface", "flat", "centroid", "long",
    "short", "double", "half", "fixed", "unsigned", "superp", "input", "output", "hvec2", "hvec3", "hvec4", "dvec2",
    "dvec3", "dvec4", "fvec2", "fvec3", "fvec4", "sampler1D", "sampler1DShadow", "sampler2DShadow", "sampler2DRect",
    "sampler3DRect", "sampler2DRectShadow", "samplerExternalOES", "sizeof", "cast", "namespace", "using",
    "__groupQEX", "__persistentQEX"};

// The texts are found by index, token minus TOK_ATTRIBUTE, so a new keyword needs its text at the
// same place in the array as its token in the numbering. With 260 to 354 the count is 95.
constexpr int N_KEYWORDS = TOK_PERSISTENT - TOK_ATTRIBUTE + 1;
static_assert(sizeof(keyword_texts) / sizeof(keyword_texts[0]) == N_KEYWORDS, "one text per keyword token");

// Message texts of the sampler keywords 342 to 347.
const char *const lower_case_sampler_texts[] = {"sampler1d",     "sampler1dshadow", "sampler2dshadow",
                                                "sampler2drect", "sampler3drect",   "sampler2drectshadow"};

// States of the automaton in identifier_or_number. Each one names what the text read so far can
// still become: after a leading 0 a hexadecimal, octal or float constant is possible, after
// another digit an integer or a float.
enum scan_state { BEGIN, IDENTKEYWORD, HEXOCTFLOAT, HEX, FLOATMANT, FLOATMINUSEXP, FLOATEXP, INTFLOAT, DONE };

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The byte at the current position, 0 at or past the end. A NUL byte ends the
// input for good, so that nothing behind it is ever read.
int scanner_getchar(scanner_context *ctx)
{
    int pos = ctx->position;
    // The position moves on even at the end of the input, so that the ungetchar that callers pair
    // with a read steps back to where they were. It stops at INT32_MAX, because adding one there
    // would overflow.
    if (pos < INT32_MAX) ctx->position = pos + 1;
    if (pos < 0 || pos >= ctx->input_string_length) return 0;
    int c = (unsigned char)ctx->input_string[pos];
    // Shortening the length makes the end permanent: after "ab", NUL, "cd" the length becomes 2,
    // and a read at position 3 gives 0 although bytes follow.
    if (c == 0) ctx->input_string_length = pos;
    return c;
}

// Undoes one read. Callers may undo two in a row if they have made two reads, as the '.' case of
// the token function does.
void scanner_ungetchar(scanner_context *ctx) { ctx->position -= 1; }

// Makes a spelling scan as its keyword from now on. The key refers to the static text and is not
// copied.
memerr add_keyword(scanner_context *ctx, Token tok)
{
    const char *text = keyword_texts[tok - TOK_ATTRIBUTE];
    // The token number itself is stored in the pointer value, not an address. Lookups take null as
    // "no keyword", which works because keyword tokens start well above 0.
    uintptr_t value = (uintptr_t)tok;
    return _essl_dict_insert(&ctx->keywords, _essl_cstring_to_string_nocopy(text), reinterpret_cast<void *>(value));
}

// Scans the longest identifier, keyword or number from the current position, which must be at a
// letter, digit, underscore or a '.' before a digit. The character that ends the token is put
// back. For "1.5e-3+" the states run INTFLOAT, FLOATMANT, FLOATMANT, FLOATMINUSEXP, FLOATEXP,
// FLOATEXP, then '+' ends it and the text is the six characters before it.
Token identifier_or_number(scanner_context *ctx, string *token_str)
{
    int start = ctx->position;
    scan_state state = BEGIN;
    Token kind = TOK_UNKNOWN;
    while (state != DONE) {
        int c = scanner_getchar(ctx);
        scan_state next = DONE;
        switch (state) {
        case BEGIN:
            if (is_letter(c) || c == '_') next = IDENTKEYWORD;
            else if (c == '0') next = HEXOCTFLOAT;
            else if (is_digit(c)) next = INTFLOAT;
            else if (c == '.') next = FLOATMANT;
            break;
        case IDENTKEYWORD:
            // Each state sets the kind when it reads its next character, so the kind describes the
            // text accepted before that character, whether or not the token goes on.
            kind = TOK_IDENTIFIER;
            if (is_letter(c) || is_digit(c) || c == '_') next = IDENTKEYWORD;
            break;
        case HEXOCTFLOAT:
            kind = TOK_INTCONSTANT;
            if (c == 'x' || c == 'X') next = HEX;
            else if (c == '.') next = FLOATMANT;
            else if (c == 'e' || c == 'E') next = FLOATMINUSEXP;
            else if (is_digit(c)) next = INTFLOAT;
            break;
        case HEX:
            // The kind is left as HEXOCTFLOAT set it, TOK_INTCONSTANT.
            if (is_hex_digit(c)) next = HEX;
            break;
        case FLOATMANT:
            kind = TOK_FLOATCONSTANT;
            if (is_digit(c)) next = FLOATMANT;
            else if (c == 'e' || c == 'E') next = FLOATMINUSEXP;
            break;
        case FLOATMINUSEXP:
            kind = TOK_FLOATCONSTANT;
            // A sign is taken only directly after the 'e'. In "1e5-2" the state is already
            // FLOATEXP at the '-', so the constant ends there and the minus becomes an operator.
            if (is_digit(c) || c == '-' || c == '+') next = FLOATEXP;
            break;
        case FLOATEXP:
            kind = TOK_FLOATCONSTANT;
            if (is_digit(c)) next = FLOATEXP;
            break;
        case INTFLOAT:
            kind = TOK_INTCONSTANT;
            if (is_digit(c)) next = INTFLOAT;
            else if (c == '.') next = FLOATMANT;
            else if (c == 'e' || c == 'E') next = FLOATMINUSEXP;
            break;
        case DONE: break;
        }
        if (next == DONE) scanner_ungetchar(ctx);
        state = next;
    }
    // The text is a view into the input, so it stays valid only as long as the input string does.
    string text = {ctx->input_string + start, ctx->position - start};
    if (token_str != nullptr) *token_str = text;
    if (kind == TOK_IDENTIFIER) {
        void *kw = _essl_dict_lookup(&ctx->keywords, text);
        if (kw != nullptr) return (Token)(int)reinterpret_cast<uintptr_t>(kw);
    }
    return kind;
}

}  // namespace

// Prepares scanning of source strings that lie back to back in input_string. Strings with a
// negative length add nothing to the total.
memerr _essl_scanner_init(scanner_context *ctx, mempool *pool, error_context *err, const char *input_string,
                          const int *source_string_lengths, unsigned n_source_strings)
{
    ctx->input_string = input_string;
    // Summed in 64 bits, as the lengths together can exceed an int even when each one fits; the
    // total is then cut to INT32_MAX, the largest position.
    long long total = 0;
    for (unsigned i = 0; i < n_source_strings; ++i) {
        if (source_string_lengths[i] > 0) total += source_string_lengths[i];
    }
    if (total > INT32_MAX) total = INT32_MAX;
    ctx->input_string_length = input_string != nullptr ? (int)total : 0;
    ctx->position = 0;
    ctx->has_extension_keywords = ESSL_FALSE;
    ctx->pool = pool;
    ctx->err_context = err;
    ESSL_CHECK(_essl_dict_init(&ctx->keywords, pool));
    for (int t = TOK_ATTRIBUTE; t <= TOK_PERSISTENT; ++t) {
        // These four stay out of the table and scan as plain identifiers. All but TOK_CENTROID are
        // added by _essl_scanner_load_extension_keywords when their extension is available.
        if (t == TOK_CENTROID || t == TOK_SAMPLEREXTERNAL || t == TOK_GROUP || t == TOK_PERSISTENT) continue;
        ESSL_CHECK(add_keyword(ctx, (Token)t));
    }
    return MEM_OK;
}

// Adds the keywords of the available extensions. It must run after _essl_scanner_init, which sets
// up the table and clears the flag. Tokens scanned earlier keep their old classification.
memerr _essl_scanner_load_extension_keywords(scanner_context *ctx, language_descriptor *lang)
{
    static const struct {
        extension ext;
        Token keyword;
    } extension_keywords[] = {{EXTENSION_GL_QEX_GROUPED_UNIFORMS, TOK_GROUP},
                              {EXTENSION_GL_QEX_PERSISTENT_GLOBALS, TOK_PERSISTENT},
                              {EXTENSION_GL_OES_TEXTURE_EXTERNAL, TOK_SAMPLEREXTERNAL}};
    for (const auto &k : extension_keywords) {
        if (!_essl_extension_available(lang, k.ext)) continue;
        ESSL_CHECK(add_keyword(ctx, k.keyword));
        ctx->has_extension_keywords = ESSL_TRUE;
    }
    return MEM_OK;
}

// Classifies a text again by the present keyword table, which may have grown since the text was
// scanned. Anything that is not a keyword comes back as TOK_IDENTIFIER, numbers included, so pass
// identifier-like text only.
Token _essl_scanner_identifier_token(scanner_context *ctx, string text)
{
    void *kw = text.ptr != nullptr ? _essl_dict_lookup(&ctx->keywords, text) : nullptr;
    return kw != nullptr ? (Token)(int)reinterpret_cast<uintptr_t>(kw) : TOK_IDENTIFIER;
}

// The offset is that of the next unread byte, so after a token has been fetched it lies just
// behind that token, counted over all source strings together.
int _essl_scanner_get_source_offset(scanner_context *ctx) { return ctx->position; }

// Returns the next token and, if token_str is not null, its text. Line comments and unknown
// characters produce no token and send the loop round again. At the end of input each further call
// returns TOK_END_OF_FILE.
Token _essl_scanner_get_token(scanner_context *ctx, string *token_str)
{
    for (;;) {
        int start = ctx->position;
        // The position can lie beyond the end after earlier reads there, so the pointer is held
        // within the input or just past its last byte.
        int clamped = start < 0 ? 0 : start > ctx->input_string_length ? ctx->input_string_length : start;
        const char *start_ptr = ctx->input_string != nullptr ? ctx->input_string + clamped : "";
        if (token_str != nullptr) {
            token_str->ptr = start_ptr;
            // One character is the default length; the branches for longer tokens and for the end
            // of input overwrite it.
            token_str->len = 1;
        }
        int c = scanner_getchar(ctx);
        switch (c) {
        case 0:
            if (token_str != nullptr) token_str->len = 0;
            return TOK_END_OF_FILE;
        case ' ':
        case '\t':
        case 11:
        case 12: {
            int d;
            do {
                d = scanner_getchar(ctx);
            } while (d == ' ' || d == '\t' || d == '\r' || d == 11 || d == 12);
            scanner_ungetchar(ctx);
            if (token_str != nullptr) token_str->len = ctx->position - start;
            return TOK_WHITESPACE;
        }
        case '\n':
        case '\r': {
            int d = scanner_getchar(ctx);
            // Two different line-end characters in either order make one newline, while "\n\n"
            // makes two.
            if ((c == '\n' && d == '\r') || (c == '\r' && d == '\n')) {
                if (token_str != nullptr) token_str->len = 2;
            } else {
                scanner_ungetchar(ctx);
            }
            return TOK_NEWLINE;
        }
        case '#': case '(': case ')': case ',': case ':': case ';': case '?':
        case '[': case ']': case '{': case '}': case '~': case '\\':
            return (Token)c;
        case '.': {
            int d = scanner_getchar(ctx);
            scanner_ungetchar(ctx);
            if (is_digit(d)) {
                // The first step back returned the peeked digit, this one returns the '.', so that
                // the number scan sees ".5" from its start.
                scanner_ungetchar(ctx);
                return identifier_or_number(ctx, token_str);
            }
            return TOK_DOT;
        }
        case '!': case '%': case '&': case '*': case '+': case '-':
        case '/': case '<': case '=': case '>': case '^': case '|': {
            int d = scanner_getchar(ctx);
            if (d == '=') {
                if (token_str != nullptr) token_str->len = 2;
                // The token of an operator followed by '=' is the character code plus 128: '<' is
                // 60, so "<=" is 188. The token values must keep this relation. As this test comes
                // first, "==" is handled here and not as a doubled character.
                return (Token)(c + 128);
            }
            if (d == c) {
                Token doubled = TOK_UNKNOWN;
                switch (c) {
                case '&': doubled = TOK_AND_OP; break;
                case '+': doubled = TOK_INC_OP; break;
                case '-': doubled = TOK_DEC_OP; break;
                case '^': doubled = TOK_XOR_OP; break;
                case '|': doubled = TOK_OR_OP; break;
                // Pairs such as "!!" or "**" have no token of their own; the second character is
                // put back further down and scanned separately. "//" also passes through here to
                // the comment test.
                default: break;
                }
                if (doubled != TOK_UNKNOWN) {
                    if (token_str != nullptr) token_str->len = 2;
                    return doubled;
                }
                if (c == '<' || c == '>') {
                    int e = scanner_getchar(ctx);
                    if (e == '=') {
                        if (token_str != nullptr) token_str->len = 3;
                        return c == '<' ? TOK_LEFT_ASSIGN : TOK_RIGHT_ASSIGN;
                    }
                    // Only the third character goes back; both shift characters stay consumed.
                    scanner_ungetchar(ctx);
                    if (token_str != nullptr) token_str->len = 2;
                    return c == '<' ? TOK_LEFT_OP : TOK_RIGHT_OP;
                }
            }
            if (c == '/' && d == '/') {
                int e;
                do {
                    e = scanner_getchar(ctx);
                } while (e != '\n' && e != 0);
                if (e == 0) {
                    if (token_str != nullptr) {
                        token_str->ptr = ctx->input_string != nullptr ? ctx->input_string + ctx->input_string_length : "";
                        token_str->len = 0;
                    }
                    return TOK_END_OF_FILE;
                }
                // The newline is put back so that it is still delivered as TOK_NEWLINE after the
                // comment, which is what marks the end of a line for the caller.
                scanner_ungetchar(ctx);
                continue;
            }
            if (c == '/' && d == '*') {
                int prev = 0;
                for (;;) {
                    int e = scanner_getchar(ctx);
                    if (e == 0) {
                        (void)_essl_error(ctx->err_context, ERR_LP_SYNTAX_ERROR, ctx->position,
                                          "Unterminated comment\n");
                        if (token_str != nullptr) {
                            token_str->ptr = ctx->input_string + ctx->input_string_length;
                            token_str->len = 0;
                        }
                        return TOK_END_OF_FILE;
                    }
                    if (prev == '*' && e == '/') break;
                    prev = e;
                }
                // A whole block comment counts as one blank, so it separates the tokens around it,
                // and newlines inside it give no TOK_NEWLINE. The text is a static string here,
                // not a view into the source.
                if (token_str != nullptr) *token_str = _essl_cstring_to_string_nocopy(" ");
                return TOK_WHITESPACE;
            }
            scanner_ungetchar(ctx);
            return (Token)c;
        }
        default:
            if (is_letter(c) || is_digit(c) || c == '_') {
                scanner_ungetchar(ctx);
                return identifier_or_number(ctx, token_str);
            }
            (void)_essl_error(ctx->err_context, ERR_LP_SYNTAX_ERROR, ctx->position, "Unknown character '%c'(%d)\n",
                              c, c);
            // After the error, scanning resumes with the next character, so one bad byte does not
            // end the input.
            continue;
        }
    }
}

// Gives a static text for a token, for use in messages. Tokens with variable text, such as
// identifiers and constants, get a description instead of their spelling.
const char *_essl_token_to_str(Token tok)
{
    switch (tok) {
    case TOK_UNKNOWN: return "unknown";
    case TOK_END_OF_FILE: return "end of file";
    case TOK_NEWLINE: return "newline";
    case TOK_WHITESPACE: return " ";
    case TOK_FLOATCONSTANT: return "floating point constant";
    case TOK_INTCONSTANT: return "integer constant";
    case TOK_UNDEFINEDCONST: return "undefined constant";
    case TOK_IDENTIFIER: return "identifier";
    case TOK_NE_OP: return "!=";
    case TOK_MOD_ASSIGN: return "%=";
    case TOK_AND_ASSIGN: return "&=";
    case TOK_MUL_ASSIGN: return "*=";
    case TOK_ADD_ASSIGN: return "+=";
    case TOK_SUB_ASSIGN: return "-=";
    case TOK_DIV_ASSIGN: return "/=";
    case TOK_LE_OP: return "<=";
    case TOK_EQ_OP: return "==";
    case TOK_GE_OP: return ">=";
    case TOK_XOR_ASSIGN: return "^=";
    case TOK_OR_ASSIGN: return "|=";
    case TOK_RIGHT_ASSIGN: return ">>=";
    case TOK_LEFT_ASSIGN: return "<<=";
    case TOK_RIGHT_OP: return ">>";
    case TOK_LEFT_OP: return "<<";
    case TOK_INC_OP: return "++";
    case TOK_DEC_OP: return "--";
    case TOK_AND_OP: return "&&";
    case TOK_OR_OP: return "||";
    case TOK_XOR_OP: return "^^";
    default: break;
    }
    // This has to come before the general keyword test, whose range includes these tokens and
    // would return the mixed-case spelling.
    if (tok >= TOK_SAMPLER1D && tok <= TOK_SAMPLER2DRECTSHADOW) return lower_case_sampler_texts[tok - TOK_SAMPLER1D];
    if (tok >= TOK_ATTRIBUTE && tok <= TOK_PERSISTENT) return keyword_texts[tok - TOK_ATTRIBUTE];
    // Single characters: one static text per code.
    static const char single_chars[] = "!\0#\0%\0&\0(\0)\0*\0+\0,\0-\0.\0/\0:\0;\0<\0=\0>\0?\0[\0\\\0]\0^\0{\0|\0}\0~";
    // Each character is followed by a NUL, so the address of an even index is a complete C string:
    // '#' is at index 2. A digit must not follow a \0 in the literal, as it would be read as part
    // of the octal escape.
    for (unsigned i = 0; i < sizeof(single_chars); i += 2) {
        if ((unsigned char)single_chars[i] == (unsigned)tok) return &single_chars[i];
    }
    assert(!"not a token value");
    return "unknown";
}

// Converts digits to a 32-bit integer, returning 1 on success and 0 at the first character that is
// no digit of the base, with *retval then 0. Base 0 takes the base from the prefix: "0x1F" gives
// 31, "017" gives 15 and "17" gives 17.
int _essl_string_to_integer(string instr, int base, int *retval)
{
    assert(instr.ptr != nullptr);
    *retval = 0;
    const char *p = instr.ptr;
    int len = instr.len;
    if (base == 0) {
        if (len > 1 && p[0] == '0') {
            // At least one character must follow the prefix. A bare "0x" is taken as octal instead
            // and fails on the 'x'.
            if (len > 2 && (p[1] == 'x' || p[1] == 'X')) {
                base = 16;
                p += 2;
                len -= 2;
            } else {
                base = 8;
                p += 1;
                len -= 1;
            }
        } else {
            base = 10;
        }
    }
    // Unsigned arithmetic makes large values wrap modulo 2^32 instead of overflowing a signed int.
    // All 32 bits can be written this way: "0xFFFFFFFF" comes out as -1.
    uint32_t value = 0;
    for (int i = 0; i < len; ++i) {
        int c = (unsigned char)p[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return 0;
        // Letters are accepted as digits above for every base, so this test is what refuses "1a"
        // in decimal and "08" in octal.
        if (digit >= base) return 0;
        value = value * (uint32_t)base + (uint32_t)digit;
    }
    *retval = (int32_t)value;
    return 1;
}

}  // namespace essl
