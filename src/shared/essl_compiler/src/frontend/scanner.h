// The scanner: raw tokens of the concatenated shader source, with views of their
// text, and the conversion of integer literal texts.
#ifndef ESSL_SCANNER_H
#define ESSL_SCANNER_H

#include "common/error_reporting.h"
#include "common/essl_dict.h"
#include "frontend/token.h"

namespace essl {

struct language_descriptor;

struct scanner_context {
    const char *input_string;
    int input_string_length;
    int position;
    dict keywords;
    // Whether an extension added keywords: identifiers scanned before that may be one of them.
    essl_bool has_extension_keywords;
    mempool *pool;
    error_context *err_context;
};

memerr _essl_scanner_init(scanner_context *ctx, mempool *pool, error_context *err, const char *input_string,
                          const int *source_string_lengths, unsigned n_source_strings);
memerr _essl_scanner_load_extension_keywords(scanner_context *ctx, language_descriptor *lang);
// The kind of an identifier's text by the keywords known now: a keyword or TOK_IDENTIFIER.
Token _essl_scanner_identifier_token(scanner_context *ctx, string text);
Token _essl_scanner_get_token(scanner_context *ctx, string *token_str);
int _essl_scanner_get_source_offset(scanner_context *ctx);

// Integer literal text to value (base 0 picks decimal, octal or hexadecimal from the
// prefix); 32-bit wrap-around. 1 on success, 0 with *retval = 0 when the text is no integer.
int _essl_string_to_integer(string instr, int base, int *retval);

}  // namespace essl

#endif
