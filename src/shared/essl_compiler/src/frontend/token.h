// Token values shared by the scanner, the preprocessor and the parser. Single
// characters keep their character code; "X=" operators are the code of X plus 128.
#ifndef ESSL_TOKEN_H
#define ESSL_TOKEN_H

namespace essl {

// Numbers the kinds of token so that a plain character, a two-character operator and a keyword can
// be told apart by value. Codes from 1 to 255 come from the characters themselves, literals and
// the identifier start at 256, keywords fill one unbroken run, and the remaining operators follow
// it. _essl_token_is_identifier_or_keyword rests on that run, so the order of the names matters as
// much as their values.
enum Token {
    TOK_UNKNOWN = -1,
    TOK_END_OF_FILE = 0,
    TOK_NEWLINE = 10,
    TOK_WHITESPACE = 32,

    TOK_BANG = 33,
    TOK_HASH = 35,
    TOK_PERCENT = 37,
    TOK_AMPERSAND = 38,
    TOK_LEFT_PAREN = 40,
    TOK_RIGHT_PAREN = 41,
    TOK_STAR = 42,
    TOK_PLUS = 43,
    TOK_COMMA = 44,
    TOK_DASH = 45,
    TOK_DOT = 46,
    TOK_SLASH = 47,
    TOK_COLON = 58,
    TOK_SEMICOLON = 59,
    TOK_LEFT_ANGLE = 60,
    TOK_ASSIGN = 61,
    TOK_RIGHT_ANGLE = 62,
    TOK_QUESTION = 63,
    TOK_LEFT_BRACKET = 91,
    TOK_BACKSLASH = 92,
    TOK_RIGHT_BRACKET = 93,
    TOK_CARET = 94,
    TOK_LEFT_BRACE = 123,
    TOK_VERTICAL_BAR = 124,
    TOK_RIGHT_BRACE = 125,
    TOK_TILDE = 126,

    // For example != is 33 + 128 = 161 and |= is 124 + 128 = 252, so the group stays below 256 and
    // clear of the literals.
    TOK_NE_OP = 161,
    TOK_MOD_ASSIGN = 165,
    TOK_AND_ASSIGN = 166,
    TOK_MUL_ASSIGN = 170,
    TOK_ADD_ASSIGN = 171,
    TOK_SUB_ASSIGN = 173,
    TOK_DIV_ASSIGN = 175,
    TOK_LE_OP = 188,
    TOK_EQ_OP = 189,
    TOK_GE_OP = 190,
    TOK_XOR_ASSIGN = 222,
    TOK_OR_ASSIGN = 252,

    TOK_FLOATCONSTANT = 256,
    TOK_INTCONSTANT = 257,
    TOK_UNDEFINEDCONST = 258,

    // The identifier shares its value with the start of the range, which lets one comparison cover
    // it and the keywords.
    TOK_IDENTIFIER = 259,
    IDENTIFIER_KEYWORD_START = 259,

    TOK_ATTRIBUTE = 260,
    TOK_BOOL,
    TOK_BREAK,
    TOK_BVEC2,
    TOK_BVEC3,
    TOK_BVEC4,
    TOK_CONST,
    TOK_CONTINUE,
    TOK_DISCARD,
    TOK_DO,
    TOK_ELSE,
    TOK_FALSE,
    TOK_FLOAT,
    TOK_FOR,
    TOK_HIGHP,
    TOK_IF,
    TOK_IN,
    TOK_INOUT,
    TOK_INT,
    TOK_INVARIANT,
    TOK_IVEC2,
    TOK_IVEC3,
    TOK_IVEC4,
    TOK_LOWP,
    TOK_MAT2,
    TOK_MAT3,
    TOK_MAT4,
    TOK_MEDIUMP,
    TOK_OUT,
    TOK_PRECISION,
    TOK_RETURN,
    TOK_SAMPLER2D,
    TOK_SAMPLER3D,
    TOK_SAMPLERCUBE,
    TOK_STRUCT,
    TOK_TRUE,
    TOK_UNIFORM,
    TOK_VARYING,
    TOK_VEC2,
    TOK_VEC3,
    TOK_VEC4,
    TOK_VOID,
    TOK_WHILE,  // 302

    TOK_ASM,  // 303
    TOK_CLASS,
    TOK_UNION,
    TOK_ENUM,
    TOK_TYPEDEF,
    TOK_TEMPLATE,
    TOK_THIS,
    TOK_PACKED,
    TOK_GOTO,
    TOK_SWITCH,
    TOK_DEFAULT,
    TOK_INLINE,
    TOK_NOINLINE,
    TOK_VOLATILE,
    TOK_PUBLIC,
    TOK_STATIC,
    TOK_EXTERN,
    TOK_EXTERNAL,
    TOK_INTERFACE,
    TOK_FLAT,
    TOK_CENTROID,  // 323
    TOK_LONG,
    TOK_SHORT,
    TOK_DOUBLE,
    TOK_HALF,
    TOK_FIXED,
    TOK_UNSIGNED,
    TOK_SUPERP,
    TOK_INPUT,
    TOK_OUTPUT,
    TOK_HVEC2,
    TOK_HVEC3,
    TOK_HVEC4,
    TOK_DVEC2,
    TOK_DVEC3,
    TOK_DVEC4,
    TOK_FVEC2,
    TOK_FVEC3,
    TOK_FVEC4,
    TOK_SAMPLER1D,  // 342
    TOK_SAMPLER1DSHADOW,
    TOK_SAMPLER2DSHADOW,
    TOK_SAMPLER2DRECT,
    TOK_SAMPLER3DRECT,
    TOK_SAMPLER2DRECTSHADOW,  // 347
    TOK_SAMPLEREXTERNAL,      // 348
    TOK_SIZEOF,
    TOK_CAST,
    TOK_NAMESPACE,
    TOK_USING,       // 352
    TOK_GROUP,       // 353
    TOK_PERSISTENT,  // 354
    // A fixed number, not derived from the last keyword: a keyword added after TOK_PERSISTENT
    // needs this bound and the operator codes below moved too.
    IDENTIFIER_KEYWORD_END = 354,

    TOK_RIGHT_ASSIGN = 355,
    TOK_LEFT_ASSIGN = 356,
    TOK_RIGHT_OP = 357,
    TOK_LEFT_OP = 358,
    TOK_INC_OP = 359,
    TOK_DEC_OP = 360,
    TOK_AND_OP = 361,
    TOK_OR_OP = 362,
    TOK_XOR_OP = 363
};

// Keywords after the first take their values by counting, so a name inserted or removed midway
// would shift the rest; these anchors then stop the build.
static_assert(TOK_WHILE == 302 && TOK_CENTROID == 323 && TOK_SAMPLER1D == 342 && TOK_SAMPLEREXTERNAL == 348 &&
                  TOK_PERSISTENT == 354,
              "keyword numbering");

// True for the identifier and every keyword: the names a macro may have.
inline bool _essl_token_is_identifier_or_keyword(int tok)
{
    // Both ends count: 259 is the identifier and 354 the last keyword, while 258 and 355 are
    // refused.
    return tok >= IDENTIFIER_KEYWORD_START && tok <= IDENTIFIER_KEYWORD_END;
}

const char *_essl_token_to_str(Token tok);

}  // namespace essl

#endif
