// The preprocessor: reads raw tokens from the scanner, carries out the directives,
// drops excluded groups, replaces macro invocations (hide sets stop recursion) and
// evaluates the integer expressions of #if, #elif and #line.
#include "frontend/preprocessor.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "common/essl_list.h"
#include "common/essl_stringbuffer.h"

namespace essl {

namespace {

// The entry carrying this text has the kind TOK_UNKNOWN, which parameter_number skips. It lets a
// macro written with empty parentheses have a non-null args list, so it still counts as
// function-like, while function_macro_replacement sees that it accepts no argument.
const char EMPTY_PARAMETER_NAME[] = "%empty%";

// Pairs the spelling of a directive with its command. parse_command compares whole texts, so
// neither the order of the table nor a shared prefix such as "if" and "ifdef" affects the result.
struct string_command {
    const char *str;
    preprocessor_command command;
};

const string_command command_strings[] = {
    {"define", PREPROCESSOR_DEFINE}, {"undef", PREPROCESSOR_UNDEF},         {"if", PREPROCESSOR_IF},
    {"ifdef", PREPROCESSOR_IFDEF},   {"ifndef", PREPROCESSOR_IFNDEF},       {"elif", PREPROCESSOR_ELIF},
    {"else", PREPROCESSOR_ELSE},     {"endif", PREPROCESSOR_ENDIF},         {"error", PREPROCESSOR_ERROR},
    {"pragma", PREPROCESSOR_PRAGMA}, {"extension", PREPROCESSOR_EXTENSION}, {"version", PREPROCESSOR_VERSION},
    {"line", PREPROCESSOR_LINE}};

// Exact comparison of a counted string with a C string. The lengths are compared first, so memcmp
// never reads past s, and an empty text skips memcmp because the pointer might then be null.
bool string_is(string s, const char *text)
{
    size_t n = strlen(text);
    return s.len >= 0 && (size_t)s.len == n && (n == 0 || memcmp(s.ptr, text, n) == 0);
}

// Keywords count as names throughout the preprocessor: a macro or a parameter may be spelled like
// a language keyword, and is looked up by its text.
bool is_name(Token t) { return _essl_token_is_identifier_or_keyword(t); }

// End of file counts as the end of a line, so that a directive on the last line of a source
// without a final newline is still terminated and the loops that drop a line stop there.
bool token_is_end_of_line(Token t) { return t == TOK_NEWLINE || t == TOK_END_OF_FILE; }

// A token made here has an empty hide set, so a macro of its name may be invoked. Expansion code
// that copies a token out of a replacement list must set replaced_by afterwards, or recursive
// macros would expand again and again.
pp_token new_pp_token(Token tok, string str)
{
    pp_token t;
    t.tok = tok;
    t.tokstr = str;
    t.replaced_by = nullptr;
    return t;
}

// Messages are placed where the scanner has read to, not where a token began. While pending tokens
// are being expanded, they all report the position just after the last source token read.
int current_offset(preprocessor_context *ctx) { return _essl_scanner_get_source_offset(ctx->scan_context); }

// A copy of a text for a message; null (out of memory recorded) when it cannot be made.
const char *message_text(preprocessor_context *ctx, string s)
{
    // A string without text needs no copy, and this result is distinct from the null that signals
    // exhausted memory to the callers.
    if (s.ptr == nullptr) return "";
    const char *c = _essl_string_to_cstring(ctx->pool, s);
    if (c == nullptr) _essl_error_out_of_memory(ctx->err_context);
    return c;
}

// The text of a newline token would break the message in two, so it is shown as an empty name.
string get_friendly_token_name(const pp_token &t)
{
    if (t.tok == TOK_NEWLINE) return _essl_cstring_to_string_nocopy("");
    return t.tokstr;
}

// Logs a P0001 error whose one argument is a token text.
void error_with_text(preprocessor_context *ctx, const char *fmt, string text)
{
    const char *c = message_text(ctx, text);
    if (c == nullptr) return;
    (void)_essl_error(ctx->err_context, ERR_PP_SYNTAX_ERROR, current_offset(ctx), fmt, c);
}

void syntax_error(preprocessor_context *ctx, const char *msg)
{
    (void)_essl_error(ctx->err_context, ERR_PP_SYNTAX_ERROR, current_offset(ctx), "%s", msg);
}

/* Token readers */

Token read_scanner_token(preprocessor_context *ctx, string *s, int whitespace)
{
    // prev_token is a one-token look-ahead that is filled when whitespace was returned in place of
    // the token behind it. TOK_UNKNOWN marks it empty, so it is cleared before the held token is
    // handed out.
    if (ctx->prev_token != TOK_UNKNOWN) {
        Token held = ctx->prev_token;
        string held_str = ctx->prev_string;
        ctx->prev_token = TOK_UNKNOWN;
        if (held != TOK_WHITESPACE || whitespace) {
            if (s != nullptr) *s = held_str;
            return held;
        }
    }
    string str;
    Token tok = _essl_scanner_get_token(ctx->scan_context, &str);
    // A run of whitespace tokens counts as one. If the caller wants whitespace, the token that
    // ended the run is held back for the next call and a single " " is returned; otherwise that
    // token is returned at once. For "a   b" this gives a, " ", b or just a, b.
    if (tok == TOK_WHITESPACE) {
        do {
            tok = _essl_scanner_get_token(ctx->scan_context, &str);
        } while (tok == TOK_WHITESPACE);
        if (whitespace) {
            ctx->prev_token = tok;
            ctx->prev_string = str;
            if (s != nullptr) *s = _essl_cstring_to_string_nocopy(" ");
            return TOK_WHITESPACE;
        }
    }
    if (s != nullptr) *s = str;
    return tok;
}

// A list element for a token: one that an earlier read released, else a new one; null
// when memory runs out (not recorded). Pending tokens are read once, so the memory of
// the pending list follows the tokens waiting in it, not all that expansion has made.
pp_token_list *new_token_element(preprocessor_context *ctx)
{
    // Recycled elements still link to the next free one, so that link has to be cut before the
    // element joins another list.
    pp_token_list *e = ctx->free_tokens;
    if (e == nullptr) return LIST_NEW(ctx->pool, pp_token_list);
    ctx->free_tokens = e->next;
    e->next = nullptr;
    return e;
}

// Gives the elements of a list that is no longer used to later lists.
void release_tokens(preprocessor_context *ctx, list_ends *l)
{
    if (l->first == nullptr) return;
    // The whole list is spliced onto the free list in one step through its last element. The ends
    // are then cleared, since a list released twice would make the free list circular.
    l->last->next = ctx->free_tokens;
    ctx->free_tokens = l->first;
    l->first = l->last = nullptr;
}

// The source of tokens for everything except whitespace-sensitive directive text: what expansion
// or look-ahead has left pending comes first, then the scanner. Whitespace is not returned for
// tokens that come straight from the scanner.
pp_token get_pp_token(preprocessor_context *ctx)
{
    pp_token_list *first = ctx->remaining_replacements;
    if (first != nullptr) {
        ctx->remaining_replacements = first->next;
        // The token is copied out before its element goes to the free list, because the next
        // append or push may overwrite that element.
        pp_token t = first->token;
        first->next = ctx->free_tokens;
        ctx->free_tokens = first;
        return t;
    }
    string s;
    Token t = read_scanner_token(ctx, &s, 0);
    return new_pp_token(t, s);
}

// Looks at the next token without consuming it, by parking it in the pending list when that is
// empty. TOK_UNKNOWN means that memory ran out, and callers that loop on the result have to stop
// on it.
pp_token peek_pp_token(preprocessor_context *ctx)
{
    if (ctx->remaining_replacements == nullptr) {
        pp_token t = get_pp_token(ctx);
        pp_token_list *e = new_token_element(ctx);
        if (e == nullptr) {
            _essl_error_out_of_memory(ctx->err_context);
            return new_pp_token(TOK_UNKNOWN, _essl_cstring_to_string_nocopy(""));
        }
        e->token = t;
        ctx->remaining_replacements = e;
    }
    return ctx->remaining_replacements->token;
}

// A token of a directive line: pending tokens first, then the scanner, with or
// without whitespace.
pp_token get_directive_token(preprocessor_context *ctx, int whitespace)
{
    // A pending token was read without its surrounding whitespace, so a directive that cares about
    // spaces, such as #define, relies on nothing being pending after its name.
    if (ctx->remaining_replacements != nullptr) return get_pp_token(ctx);
    string s;
    Token t = read_scanner_token(ctx, &s, whitespace);
    return new_pp_token(t, s);
}

// Returns one token to the front of the pending list, so that the next get_pp_token delivers it
// again.
memerr push_front(preprocessor_context *ctx, const pp_token &t)
{
    pp_token_list *e = new_token_element(ctx);
    if (e == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    e->token = t;
    e->next = ctx->remaining_replacements;
    ctx->remaining_replacements = e;
    return MEM_OK;
}

// Adds a copy of the token at the tail in constant time. The reference may point into an element
// that is about to be recycled only because the copy is made before anything else reuses it.
memerr append_token(preprocessor_context *ctx, list_ends *l, const pp_token &t)
{
    pp_token_list *e = new_token_element(ctx);
    if (e == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    e->token = t;
    if (l->last == nullptr) {
        l->first = e;
    } else {
        l->last->next = e;
    }
    l->last = e;
    return MEM_OK;
}

// Moves the elements of src to the end of dst without copying. src still points at them
// afterwards, so it must not be released or appended to again.
void append_list(list_ends *dst, list_ends *src)
{
    if (src->first == nullptr) return;
    if (dst->last == nullptr) {
        dst->first = src->first;
    } else {
        dst->last->next = src->first;
    }
    dst->last = src->last;
}

// Puts a list in front of the pending tokens.
void prepend_pending(preprocessor_context *ctx, list_ends *l)
{
    if (l->first == nullptr) return;
    l->last->next = ctx->remaining_replacements;
    ctx->remaining_replacements = l->first;
}

// Drops the rest of a directive line; nothing more when the last token read already
// ended it or a look-ahead left its end pending, so the following line is never touched.
// A failed macro invocation skips its line too, so what follows starts a line.
void skip_line(preprocessor_context *ctx, Token last)
{
    // The caller passes the last token it consumed, or TOK_UNKNOWN when it has consumed none that
    // could end the line. Without this test an error found at the newline itself would swallow the
    // following line as well.
    bool line_ended = token_is_end_of_line(last);
    for (pp_token_list *p = ctx->remaining_replacements; p != nullptr && !line_ended; p = p->next)
        line_ended = p->token.tok == TOK_NEWLINE;
    ctx->remaining_replacements = nullptr;
    if (line_ended) {
        // A non-zero position_type tells _essl_preprocessor_get_token that the next token starts a
        // line, so a "#" found there is read as a directive.
        ctx->position_type = 1;
        return;
    }
    Token t;
    do {
        t = read_scanner_token(ctx, nullptr, 0);
    } while (!token_is_end_of_line(t));
    ctx->position_type = 1;
}

// Settles the language version at 100 once reading has gone past the start of the source body with
// no #version seen. From then on lang_version is non-zero, which is how a later #version is
// recognised as coming too late.
void set_default_language_version(preprocessor_context *ctx)
{
    if (current_offset(ctx) > ctx->source_body_start && ctx->lang_descriptor->lang_version == 0)
        ctx->lang_descriptor->lang_version = 100;
}

/* Macro definitions */

bool is_macro_name_legal(string name)
{
    // The length test keeps memcmp inside a short name. Names that begin with "GL_" or hold two
    // adjacent underscores anywhere are refused: A_B is accepted, A__B is not. This also keeps
    // shaders from redefining the macros registered by _essl_preprocessor_init, whose names all
    // fall under these rules.
    if (name.len >= 3 && memcmp(name.ptr, "GL_", 3) == 0) return false;
    for (int i = 0; i + 1 < name.len; ++i) {
        if (name.ptr[i] == '_' && name.ptr[i + 1] == '_') return false;
    }
    return true;
}

// Two lists are equal when kinds and texts match pairwise and both end together. Whitespace inside
// a body is kept as a single " " token, so "1 + 2" equals "1  +  2" but differs from "1+2".
bool replacement_lists_equal(const replacement_list *a, const replacement_list *b)
{
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->tok != b->tok || _essl_string_cmp(a->tokstr, b->tokstr) != 0) return false;
    }
    return a == nullptr && b == nullptr;
}

// Appends a token to a definition's list; the new element, or null when memory runs
// out (recorded).
replacement_list *append_replacement(preprocessor_context *ctx, replacement_list ***tail, Token tok, string str)
{
    replacement_list *r = LIST_NEW(ctx->pool, replacement_list);
    if (r == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    r->tok = tok;
    r->tokstr = str;
    r->param = 0;
    **tail = r;
    *tail = &r->next;
    return r;
}

// Parameters up to this count are checked for repeats by scanning the list; a longer
// list keeps its names in a dictionary, so that it costs time linear in its length.
constexpr unsigned PARAMETERS_SCANNED = 16;

// Whether a parameter name is already in the list (or in `seen`, once it exists).
bool parameter_repeated(const replacement_list *args, dict *seen, string name)
{
    // Once the dictionary exists it holds the whole parameter list, so the scan below is no longer
    // needed.
    if (seen != nullptr) return _essl_dict_has_key(seen, name) != 0;
    for (const replacement_list *p = args; p != nullptr; p = p->next) {
        if (_essl_string_cmp(p->tokstr, name) == 0) return true;
    }
    return false;
}

// Records a new parameter for the repeat check; the dictionary is made when the list
// outgrows the scan. Its values are the parameters' numbers (1 + index). 0 when memory
// runs out (recorded).
memerr note_parameter(preprocessor_context *ctx, const replacement_list *args, unsigned n_params, dict **seen,
                      string name)
{
    if (*seen == nullptr) {
        // The new parameter is already in args when this is called. Counts 1 to 15 do nothing; at
        // 16 the dictionary is built from all sixteen names, numbered 1 to 16; from 17 on just the
        // new name is inserted with its own number.
        if (n_params < PARAMETERS_SCANNED) return MEM_OK;
        dict *d = static_cast<dict *>(_essl_mempool_alloc(ctx->pool, sizeof(dict)));
        bool ok = d != nullptr && _essl_dict_init(d, ctx->pool);
        uintptr_t number = 0;
        for (const replacement_list *p = args; ok && p != nullptr; p = p->next)
            ok = _essl_dict_insert(d, p->tokstr, reinterpret_cast<void *>(++number)) != 0;
        if (!ok) {
            _essl_error_out_of_memory(ctx->err_context);
            return MEM_ERROR;
        }
        *seen = d;
        return MEM_OK;
    }
    if (!_essl_dict_insert(*seen, name, reinterpret_cast<void *>((uintptr_t)n_params))) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    return MEM_OK;
}

// The number (1 + index) of the parameter a name denotes; 0 when it names none.
unsigned parameter_number(const replacement_list *args, dict *seen, string name)
{
    // Numbers start at 1, so the null that a failed lookup gives converts to 0, the value for "not
    // a parameter".
    if (seen != nullptr) return (unsigned)reinterpret_cast<uintptr_t>(_essl_dict_lookup(seen, name));
    unsigned number = 0;
    for (const replacement_list *p = args; p != nullptr; p = p->next) {
        number += 1;
        // The TOK_UNKNOWN test passes over the placeholder of a macro with empty parentheses, so
        // no body token is ever bound to it.
        if (p->tok != TOK_UNKNOWN && _essl_string_cmp(p->tokstr, name) == 0) return number;
    }
    return 0;
}

// Reads the rest of a #define line, first the optional parameter list and then the body, and
// checks the name and any earlier definition only after that. Those late checks can therefore
// return without skip_line: the end of the line has been consumed. Returns 0 when the macro was
// not defined.
int define(preprocessor_context *ctx, string name)
{
    replacement_list *args = nullptr;
    replacement_list **args_tail = &args;
    dict *seen_params = nullptr;
    unsigned n_params = 0;
    // This one read asks for whitespace, because only a "(" directly after the name opens a
    // parameter list. "#define F(x) x" is function-like, while "#define F (x)" gives whitespace
    // here and makes "(x)" the body.
    pp_token t = get_directive_token(ctx, 1);
    if (t.tok == TOK_LEFT_PAREN) {
        t = get_directive_token(ctx, 0);
        if (t.tok == TOK_RIGHT_PAREN) {
            if (!append_replacement(ctx, &args_tail, TOK_UNKNOWN, _essl_cstring_to_string_nocopy(EMPTY_PARAMETER_NAME)))
                return 0;
        } else {
            for (;;) {
                // A ")" arriving here follows a comma, as in "F(a,)", because an empty list was
                // handled above and the ")" after a name leaves the loop further down.
                if (token_is_end_of_line(t.tok) || t.tok == TOK_RIGHT_PAREN) {
                    syntax_error(ctx, "Unexpected end of argument list\n");
                    skip_line(ctx, t.tok);
                    return 0;
                }
                if (!is_name(t.tok)) {
                    error_with_text(ctx, "Expected identifier, found '%s'\n", t.tokstr);
                    skip_line(ctx, t.tok);
                    return 0;
                }
                // The repeat check comes before the name is appended, otherwise each name would be
                // found as a repeat of itself.
                if (parameter_repeated(args, seen_params, t.tokstr)) {
                    error_with_text(ctx, "Token '%s' repeated in argument list\n", t.tokstr);
                    skip_line(ctx, t.tok);
                    return 0;
                }
                if (!append_replacement(ctx, &args_tail, t.tok, t.tokstr)) return 0;
                n_params += 1;
                if (!note_parameter(ctx, args, n_params, &seen_params, t.tokstr)) return 0;
                t = get_directive_token(ctx, 0);
                if (t.tok == TOK_RIGHT_PAREN) break;
                if (t.tok == TOK_COMMA) {
                    t = get_directive_token(ctx, 0);
                    continue;
                }
                if (token_is_end_of_line(t.tok)) {
                    syntax_error(ctx, "Unexpected end of argument list\n");
                } else {
                    error_with_text(ctx, "Unexpected token '%s' in argument list\n", t.tokstr);
                }
                skip_line(ctx, t.tok);
                return 0;
            }
        }
        // Whitespace between the parameter list and the body is dropped, so it takes no part in
        // comparing two definitions.
        t = get_directive_token(ctx, 0);
    } else if (t.tok == TOK_WHITESPACE) {
        t = get_directive_token(ctx, 0);
    }

    replacement_list *replist = nullptr;
    replacement_list **rep_tail = &replist;
    while (!token_is_end_of_line(t.tok)) {
        replacement_list *added = append_replacement(ctx, &rep_tail, t.tok, t.tokstr);
        if (added == nullptr) {
            skip_line(ctx, t.tok);
            return 0;
        }
        // Each use of a parameter knows its index, so an invocation binds its arguments
        // by position without a table of names.
        if (args != nullptr && is_name(t.tok)) added->param = parameter_number(args, seen_params, t.tokstr);
        // From here on whitespace is kept in the body. Expansion ignores it, but
        // replacement_lists_equal compares it.
        t = get_directive_token(ctx, 1);
    }

    if (!is_macro_name_legal(name)) {
        error_with_text(ctx, "Macro name '%s' reserved\n", name);
        return 0;
    }
    // Defining a macro again is accepted when both its parameters, names included, and its body
    // are unchanged; the new record then takes the place of the old one. Otherwise the old
    // definition stays in force.
    macro_def *old = static_cast<macro_def *>(_essl_dict_lookup(&ctx->defines, name));
    if (old != nullptr) {
        if (!replacement_lists_equal(old->args, args) || !replacement_lists_equal(old->replist, replist)) {
            error_with_text(ctx, "Macro '%s' redefined\n", name);
            return 0;
        }
    }
    macro_def *def = static_cast<macro_def *>(_essl_mempool_alloc(ctx->pool, sizeof(macro_def)));
    if (def == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return 0;
    }
    def->identifier = name;
    def->replist = replist;
    def->args = args;
    def->predefined = PREDEFINED_NONE;
    // Marks handed out by hide_set_union start at 1, so 0 means that no union has marked this
    // macro yet.
    def->hide_set_mark = 0;
    if (!_essl_dict_insert(&ctx->defines, name, def)) {
        _essl_error_out_of_memory(ctx->err_context);
        return 0;
    }
    return 1;
}

// Removes a macro and then checks the rest of the line. An unknown name is accepted silently. Text
// after the name yields a message and a 0 result, but the macro has already been removed by then.
int undef(preprocessor_context *ctx, string name)
{
    int result = 1;
    macro_def *def = static_cast<macro_def *>(_essl_dict_lookup(&ctx->defines, name));
    if (def != nullptr && def->predefined != PREDEFINED_NONE) {
        error_with_text(ctx, "Cannot undefine a predefined macro '%s'\n", name);
        result = 0;
    } else if (def != nullptr) {
        (void)_essl_dict_remove(&ctx->defines, name);
    }
    pp_token t = get_directive_token(ctx, 0);
    if (!token_is_end_of_line(t.tok)) {
        syntax_error(ctx, "Unexpected text found after #undef directive\n");
        skip_line(ctx, t.tok);
        return 0;
    }
    return result;
}

// Registers a macro whose value is computed at each use by predefined_value, so it has neither
// body nor parameters. A failure is passed up unrecorded, and _essl_preprocessor_init records it
// once for the whole setup.
memerr add_predefined_macro(preprocessor_context *ctx, const char *name, predefined_macro kind)
{
    macro_def *def = static_cast<macro_def *>(_essl_mempool_alloc(ctx->pool, sizeof(macro_def)));
    ESSL_CHECK(def);
    def->identifier = _essl_cstring_to_string_nocopy(name);
    def->replist = nullptr;
    def->args = nullptr;
    def->predefined = kind;
    def->hide_set_mark = 0;
    return _essl_dict_insert(&ctx->defines, def->identifier, def);
}

/* Macro replacement */

// Counts work against the bound of one compilation: tokens made by expansion, argument
// tokens collected, invocations and hide-set walks. Once the bound is passed every
// later charge fails, so the work of one compilation stays bounded whatever the shader.
bool charge_work(preprocessor_context *ctx, unsigned units)
{
    // The second comparison catches an unsigned sum that wrapped around and would look small.
    if (ctx->expansion_tokens + units > PP_MAX_EXPANSION_TOKENS ||
        ctx->expansion_tokens + units < ctx->expansion_tokens) {
        // The counter is pinned to its limit, so each later charge of one unit or more fails too.
        // The flag keeps the message to one per compilation, however many invocations fail
        // afterwards.
        ctx->expansion_tokens = PP_MAX_EXPANSION_TOKENS;
        if (!ctx->expansion_limit_reported) {
            ctx->expansion_limit_reported = ESSL_TRUE;
            syntax_error(ctx, "Macro expansion too large\n");
        }
        return false;
    }
    ctx->expansion_tokens += units;
    return true;
}

// n tokens made by one step of expansion, plus one for the step itself.
bool charge_expansion(preprocessor_context *ctx, unsigned n_tokens)
{
    // With n_tokens at the largest unsigned value the sum would wrap to 0 and cost nothing, so in
    // that case the plain count is charged.
    if (n_tokens + 1 < n_tokens) return charge_work(ctx, n_tokens);
    return charge_work(ctx, n_tokens + 1);
}

// Hide-set records walked: every PP_HIDE_SET_STEPS_PER_TOKEN of them count as one token.
// A walk answers its question even past the bound; the expansion it leads to fails.
void charge_hide_set_walk(preprocessor_context *ctx, unsigned steps)
{
    // Steps too few for a unit are carried over to the next walk by the remainder below, so many
    // short walks add up and are charged just like one long walk.
    ctx->hide_set_steps += steps;
    if (ctx->hide_set_steps < PP_HIDE_SET_STEPS_PER_TOKEN) return;
    unsigned units = ctx->hide_set_steps / PP_HIDE_SET_STEPS_PER_TOKEN;
    ctx->hide_set_steps %= PP_HIDE_SET_STEPS_PER_TOKEN;
    (void)charge_work(ctx, units);
}

// Macros are only defined and removed on directive lines, while no expanded token is
// pending, so a definition stands for its name here.
bool in_hide_set(preprocessor_context *ctx, const pp_hide_set *set, const macro_def *def)
{
    unsigned steps = 0;
    bool found = false;
    for (; set != nullptr && !found; set = set->rest) {
        // Each record looked at is one step, so finding the second macro of a set costs 2 and a
        // miss costs the full length.
        steps += 1;
        found = set->def == def;
    }
    charge_hide_set_walk(ctx, steps);
    return found;
}

// The macro an identifier or keyword token invokes: a macro of its name that is not in
// the token's own hide set; null for every other token.
macro_def *invoked_macro(preprocessor_context *ctx, const pp_token &t)
{
    if (!is_name(t.tok)) return nullptr;
    macro_def *def = static_cast<macro_def *>(_essl_dict_lookup(&ctx->defines, t.tokstr));
    // The hide set is what stops recursion. With "#define A A + 1" the A in the result carries
    // {A}, so it is returned as an ordinary token when it is read again.
    if (def == nullptr || in_hide_set(ctx, t.replaced_by, def)) return nullptr;
    return def;
}

// Reports the depth error and returns true when a set would grow past the limit; a set of exactly
// PP_MAX_HIDE_SET_SIZE macros is still accepted.
bool hide_set_too_large(preprocessor_context *ctx, unsigned size)
{
    if (size <= PP_MAX_HIDE_SET_SIZE) return false;
    syntax_error(ctx, "Macro expansion too deep\n");
    return true;
}

// Puts one macro in front of an existing set. The tail is shared, not copied, so a record must not
// change once made: many tokens and longer sets may lead through it. The size is stored so that
// limits can be checked without walking.
pp_hide_set *hide_set_node(preprocessor_context *ctx, macro_def *def, const pp_hide_set *rest)
{
    pp_hide_set *set = static_cast<pp_hide_set *>(_essl_mempool_alloc(ctx->pool, sizeof(pp_hide_set)));
    if (set == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return nullptr;
    }
    set->rest = rest;
    set->def = def;
    set->size = (rest != nullptr ? rest->size : 0) + 1;
    return set;
}

// The hide set {macro} plus the outer set; the macro is never in the outer set,
// since only a token whose hide set lacks it invokes it.
const pp_hide_set *hide_set_with(preprocessor_context *ctx, macro_def *def, const pp_hide_set *outer)
{
    // The size is checked before anything is allocated. A null result is always a failure here,
    // already reported, and never an empty set.
    if (hide_set_too_large(ctx, (outer != nullptr ? outer->size : 0) + 1)) return nullptr;
    return hide_set_node(ctx, def, outer);
}

// The union of a set and an argument token's set: the argument's macros that the
// set lacks are put in front of it. The records made and walked count against the
// expansion bound.
const pp_hide_set *hide_set_union(preprocessor_context *ctx, const pp_hide_set *set, const pp_hide_set *inner)
{
    unsigned inner_size = inner != nullptr ? inner->size : 0;
    // Below, either set can be walked twice, so both lengths are charged double before the work is
    // done.
    charge_hide_set_walk(ctx, 2 * set->size + 2 * inner_size);
    for (const pp_hide_set *s = set; s != nullptr; s = s->rest) {
        // Because tails are shared, meeting inner as a record of set proves that set already holds
        // all its macros.
        if (s == inner) return set;
    }
    // A fresh number marks the macros of set, so membership can be tested in one comparison and no
    // marks have to be cleared from the previous union. The cost is linear in both lengths, where
    // a nested search would multiply them.
    unsigned mark = ++ctx->hide_set_mark;
    for (const pp_hide_set *s = set; s != nullptr; s = s->rest) s->def->hide_set_mark = mark;
    unsigned added = 0;
    for (const pp_hide_set *s = inner; s != nullptr; s = s->rest) added += s->def->hide_set_mark != mark ? 1 : 0;
    if (added == 0) return set;
    // With set {F, A} and inner {G, A}, A is already marked, added is 1, and the result is G in
    // front of F and A with size 3. The limit and the charge are checked before the first new
    // record is made.
    if (hide_set_too_large(ctx, set->size + added) || !charge_expansion(ctx, added)) return nullptr;
    const pp_hide_set *result = set;
    for (const pp_hide_set *s = inner; s != nullptr; s = s->rest) {
        if (s->def->hide_set_mark == mark) continue;
        s->def->hide_set_mark = mark;
        result = hide_set_node(ctx, s->def, result);
        if (result == nullptr) return nullptr;
    }
    return result;
}

memerr generate_integer_token(preprocessor_context *ctx, int value, pp_token *token_out)
{
    // The longest int, -2147483648, needs 11 characters and a terminator, so 20 bytes hold any
    // value and n is the true length of the text.
    char *buf = static_cast<char *>(_essl_mempool_alloc(ctx->pool, 20));
    ESSL_CHECK(buf);
    int n = snprintf(buf, 20, "%d", value);
    string s = {buf, n};
    *token_out = new_pp_token(TOK_INTCONSTANT, s);
    return MEM_OK;
}

// Declared early because expansion is mutually recursive: replace_macro calls
// function_macro_replacement, that calls parse_arg, and parse_arg expands the macros inside an
// argument through replace_macro.
int replace_macro(preprocessor_context *ctx, macro_def *def, string macroname, list_ends *result,
                  const pp_hide_set *replaced_by, int in_preprocessing_directive);

// Handles both "defined X" and "defined(X)" after the word itself has been read, and gives the
// token 1 or 0. The operand is taken as it stands, without expansion, since the question is about
// the name and not its value. On failure the line has been skipped.
int defined_operator(preprocessor_context *ctx, pp_token *ret_token)
{
    pp_token t = get_directive_token(ctx, 0);
    pp_token operand = t;
    if (t.tok == TOK_LEFT_PAREN) {
        operand = get_directive_token(ctx, 0);
        if (!is_name(operand.tok)) {
            syntax_error(ctx, "Identifier required after 'defined' operator\n");
            skip_line(ctx, operand.tok);
            return 0;
        }
        pp_token close = get_directive_token(ctx, 0);
        if (close.tok != TOK_RIGHT_PAREN) {
            syntax_error(ctx, "Illegal use of 'defined' operator\n");
            skip_line(ctx, close.tok);
            return 0;
        }
    } else if (!is_name(t.tok)) {
        syntax_error(ctx, "Identifier required after 'defined' operator\n");
        skip_line(ctx, t.tok);
        return 0;
    }
    bool is_defined = _essl_dict_has_key(&ctx->defines, operand.tokstr);
    *ret_token = new_pp_token(TOK_INTCONSTANT, _essl_cstring_to_string_nocopy(is_defined ? "1" : "0"));
    return 1;
}

// "defined" is an ordinary identifier to the scanner and is special just where the directive code
// asks this question, so elsewhere it may be used as a normal name.
bool is_defined_keyword(const pp_token &t) { return t.tok == TOK_IDENTIFIER && string_is(t.tokstr, "defined"); }

// One argument of an invocation, fully expanded, in the order of the arguments.
struct macro_argument {
    // The list is joined through this link in the order of the invocation, and
    // function_macro_replacement then indexes it by position.
    macro_argument *next;
    list_ends tokens;
};

// After a failure inside an argument: drops the argument's unread tokens up to and
// including its end marker, unless a skipped line has already dropped them.
void drop_argument_rest(preprocessor_context *ctx, pp_token_list *marker)
{
    // The marker is searched for by address, not by kind. If it is no longer pending, the failing
    // invocation skipped the line and the pending list must be left alone.
    for (pp_token_list *p = ctx->remaining_replacements; p != nullptr; p = p->next) {
        if (p == marker) {
            ctx->remaining_replacements = marker->next;
            return;
        }
    }
}

// Reads and fully expands one argument into *result (empty on entry); 0 on failure.
int parse_arg(preprocessor_context *ctx, int in_preprocessing_directive, list_ends *result)
{
    // First the raw tokens up to the "," or ")" that ends the argument are collected, then they
    // are expanded on their own. Splitting first means that a comma produced by a macro cannot
    // divide the argument.
    list_ends collected = {nullptr, nullptr};
    unsigned depth = 0;
    for (;;) {
        pp_token t = peek_pp_token(ctx);
        if (t.tok == TOK_UNKNOWN) return 0;
        if (t.tok == TOK_END_OF_FILE) {
            syntax_error(ctx, "Unexpected end of file found\n");
            return 0;
        }
        // The ending token is only peeked at and stays for the caller. Parentheses protect commas:
        // in "F((a, b), c)" the first argument is "(a, b)", because its comma is met at depth 1.
        if (depth == 0 && (t.tok == TOK_COMMA || t.tok == TOK_RIGHT_PAREN)) break;
        t = get_pp_token(ctx);
        // An invocation may stretch over several lines of normal text, where newlines are dropped,
        // but a directive ends with its line.
        if (t.tok == TOK_NEWLINE) {
            if (in_preprocessing_directive) {
                syntax_error(ctx, "Unterminated argument list\n");
                return 0;
            }
            continue;
        }
        // Collected arguments count against the bound too: nested invocations collect
        // the same tokens once per level.
        if (!charge_expansion(ctx, 0)) return 0;
        if (t.tok == TOK_LEFT_PAREN) depth += 1;
        if (t.tok == TOK_RIGHT_PAREN) depth -= 1;
        // The operand of "defined" has to be resolved while collecting; the expansion further down
        // would otherwise replace the name that is being asked about.
        if (in_preprocessing_directive && is_defined_keyword(t)) {
            if (!defined_operator(ctx, &t)) return 0;
        }
        if (!append_token(ctx, &collected, t)) return 0;
    }

    if (!append_token(ctx, &collected, new_pp_token(TOK_END_OF_FILE, _essl_cstring_to_string_nocopy(""))))
        return 0;
    // The argument is read in front of the tokens still pending, up to its end marker.
    // An invocation inside it that fails and skips its line thus drops those pending
    // tokens too: they belong to the line, and none may start the next one.
    pp_token_list *marker = collected.last;
    prepend_pending(ctx, &collected);
    for (;;) {
        pp_token t = get_pp_token(ctx);
        if (t.tok == TOK_END_OF_FILE) break;
        macro_def *def = invoked_macro(ctx, t);
        // A function-like name that ends the argument sees the end marker here and not a "(", so
        // it stays an ordinary token and cannot take tokens from behind the argument.
        if (def != nullptr && (def->args == nullptr || peek_pp_token(ctx).tok == TOK_LEFT_PAREN)) {
            list_ends expansion = {nullptr, nullptr};
            if (!replace_macro(ctx, def, t.tokstr, &expansion, t.replaced_by, in_preprocessing_directive)) {
                drop_argument_rest(ctx, marker);
                return 0;
            }
            // The expansion goes back in front of the unread tokens and is read again, so macros
            // it contains are expanded in this same loop, kept from recursing by their hide sets.
            prepend_pending(ctx, &expansion);
            continue;
        }
        if (!append_token(ctx, result, t)) {
            drop_argument_rest(ctx, marker);
            return 0;
        }
    }
    return 1;
}

// Copies an object-like replacement into *result (empty on entry); 0 on failure.
int object_macro_replacement(preprocessor_context *ctx, string macroname, macro_def *def,
                             const pp_hide_set *replaced_by, list_ends *result)
{
    (void)macroname;
    unsigned n = 0;
    // The body is counted and charged before any token is made, so an expansion beyond the bound
    // fails without using memory for its result.
    for (replacement_list *r = def->replist; r != nullptr; r = r->next) n += r->tok != TOK_WHITESPACE ? 1 : 0;
    if (!charge_expansion(ctx, n)) return 0;
    const pp_hide_set *set = nullptr;
    for (replacement_list *r = def->replist; r != nullptr; r = r->next) {
        if (r->tok == TOK_WHITESPACE) continue;
        // The hide set is created at the first real token and shared by all of them; a macro with
        // an empty body allocates none.
        if (set == nullptr) {
            set = hide_set_with(ctx, def, replaced_by);
            if (set == nullptr) return 0;
        }
        pp_token t = new_pp_token(r->tok, r->tokstr);
        t.replaced_by = set;
        if (!append_token(ctx, result, t)) return 0;
    }
    return 1;
}

// Reads the arguments of an invocation whose name has been read and whose "(" is next,
// and substitutes them into *result (empty on entry); 0 on failure. Arguments are kept
// in a list in their order and bound to the parameters by position; an invocation
// without arguments allocates nothing for them.
int function_macro_replacement(preprocessor_context *ctx, string macroname, macro_def *def,
                               const pp_hide_set *replaced_by, int in_preprocessing_directive, list_ends *result)
{
    const char *name_text = nullptr;
    (void)get_pp_token(ctx);  // the opening parenthesis
    macro_argument *first_argument = nullptr;
    macro_argument **argument_tail = &first_argument;
    unsigned n_arguments = 0;
    // param moves through the parameter list in step with the arguments read. Null or the
    // TOK_UNKNOWN placeholder means that no further argument is accepted.
    replacement_list *param = def->args;
    bool after_argument = false;
    bool dangling_comma = false;
    pp_token stop;
    for (;;) {
        stop = peek_pp_token(ctx);
        if (!in_preprocessing_directive) {
            // Line breaks between arguments are dropped in normal text. In a directive the newline
            // is left to reach parse_arg, which reports the unterminated list.
            while (stop.tok == TOK_NEWLINE) {
                (void)get_pp_token(ctx);
                stop = peek_pp_token(ctx);
            }
        }
        if (stop.tok == TOK_UNKNOWN || stop.tok == TOK_END_OF_FILE || stop.tok == TOK_RIGHT_PAREN) break;
        // A comma is valid only right after an argument. "F(,a)" and "F(a,,b)" fall through to the
        // missing-argument message, while "F(a,)" leaves dangling_comma set and is refused after
        // the loop.
        if (after_argument && stop.tok == TOK_COMMA) {
            (void)get_pp_token(ctx);
            after_argument = false;
            dangling_comma = true;
            continue;
        }
        if (stop.tok == TOK_COMMA) {
            name_text = message_text(ctx, macroname);
            if (name_text != nullptr)
                (void)_essl_error(ctx->err_context, ERR_PP_SYNTAX_ERROR, current_offset(ctx),
                                  "Missing argument before ',' in '%s' macro invocation\n", name_text);
            skip_line(ctx, TOK_UNKNOWN);
            return 0;
        }
        // "F(a, b)" for a macro with one parameter stops here at b, before anything is collected
        // for it.
        if (param == nullptr || param->tok == TOK_UNKNOWN) {
            name_text = message_text(ctx, macroname);
            if (name_text != nullptr)
                (void)_essl_error(ctx->err_context, ERR_PP_SYNTAX_ERROR, current_offset(ctx),
                                  "Too many arguments for '%s' macro invocation\n", name_text);
            skip_line(ctx, TOK_UNKNOWN);
            return 0;
        }
        macro_argument *arg = static_cast<macro_argument *>(_essl_mempool_alloc(ctx->pool, sizeof(macro_argument)));
        if (arg == nullptr) {
            _essl_error_out_of_memory(ctx->err_context);
            return 0;
        }
        if (!parse_arg(ctx, in_preprocessing_directive, &arg->tokens)) return 0;
        *argument_tail = arg;
        argument_tail = &arg->next;
        n_arguments += 1;
        param = param->next;
        after_argument = true;
        dangling_comma = false;
    }
    // The invocation is complete when it ended at ")", no comma was left open and every parameter
    // received an argument. "F()" passes for a macro defined with empty parentheses, but fails for
    // one that has a parameter.
    bool complete = stop.tok == TOK_RIGHT_PAREN && !dangling_comma && (param == nullptr || param->tok == TOK_UNKNOWN);
    if (!complete) {
        syntax_error(ctx, "Unexpected end of macro invocation\n");
        skip_line(ctx, TOK_UNKNOWN);
        return 0;
    }
    (void)get_pp_token(ctx);  // the closing parenthesis
    // The invocation itself counts, also when its replacement is empty.
    if (!charge_expansion(ctx, 0)) return 0;

    // The arguments by parameter index; every argument holds at least one token.
    list_ends **arguments = nullptr;
    if (n_arguments > 0) {
        arguments = static_cast<list_ends **>(_essl_mempool_alloc(ctx->pool, n_arguments * sizeof(list_ends *)));
        if (arguments == nullptr) {
            _essl_error_out_of_memory(ctx->err_context);
            return 0;
        }
        unsigned i = 0;
        // Parameter number k finds its argument at index k - 1, the offset used when the body is
        // substituted.
        for (macro_argument *a = first_argument; a != nullptr; a = a->next) arguments[i++] = &a->tokens;
    }

    // The hide set is made with the first token, so an empty replacement needs none.
    const pp_hide_set *plain_set = nullptr;
    // Tokens of one argument mostly share their hide set: the last union is reused.
    const pp_hide_set *last_inner = nullptr;
    // The pair starts as "no hide set" and the plain set, which is already correct: a token
    // straight from the source has nothing to add to the macro's own set.
    const pp_hide_set *last_union = nullptr;
    for (replacement_list *r = def->replist; r != nullptr; r = r->next) {
        if (r->tok == TOK_WHITESPACE) continue;
        if (plain_set == nullptr) {
            plain_set = hide_set_with(ctx, def, replaced_by);
            if (plain_set == nullptr) return 0;
            last_union = plain_set;
        }
        if (r->param != 0) {
            // Holds because the completeness check above matched the number of arguments to the
            // number of parameters, and define() numbers parameters from 1 to that count.
            assert(r->param <= n_arguments);
            list_ends *arg = arguments[r->param - 1];
            unsigned n = LIST_LENGTH(arg->first);
            // For "#define SQ(x) x*x" and "SQ(a+1)", collecting the argument costs 3 units, the
            // invocation 1, and the substitution 4 + 2 + 4, so 14 in all, hide-set walks aside.
            // The result has seven tokens, a+1*a+1.
            if (!charge_expansion(ctx, n)) return 0;
            // The argument's tokens are copied, not moved, because the parameter may occur in the
            // body more than once.
            for (pp_token_list *a = arg->first; a != nullptr; a = a->next) {
                pp_token t = a->token;
                if (t.replaced_by != last_inner) {
                    last_union = hide_set_union(ctx, plain_set, t.replaced_by);
                    if (last_union == nullptr) return 0;
                    last_inner = t.replaced_by;
                }
                t.replaced_by = last_union;
                if (!append_token(ctx, result, t)) return 0;
            }
            continue;
        }
        if (!charge_expansion(ctx, 1)) return 0;
        pp_token t = new_pp_token(r->tok, r->tokstr);
        t.replaced_by = plain_set;
        if (!append_token(ctx, result, t)) return 0;
    }
    // The arguments have been copied where they are used; their elements serve again.
    for (macro_argument *a = first_argument; a != nullptr; a = a->next) release_tokens(ctx, &a->tokens);
    return 1;
}

// Computes the value of a built-in macro at the moment of use. Nothing is cached, so __LINE__ and
// __FILE__ follow the reading position and any earlier #line, and __VERSION__ follows the version
// settled so far.
int predefined_value(preprocessor_context *ctx, predefined_macro kind, pp_token *out)
{
    unsigned hw_rev = 0;
    target_descriptor *desc = ctx->lang_descriptor->target_desc;
    // Without a target or options the revision stays 0, and both revision macros then give 0.
    if (desc != nullptr && desc->options != nullptr) hw_rev = desc->options->hw_rev;
    int value = 0;
    switch (kind) {
    case PREDEFINED_LINE:
    case PREDEFINED_FILE: {
        int source_string = 0;
        int line = 0;
        _essl_error_get_position(ctx->err_context, current_offset(ctx), &source_string, &line);
        value = kind == PREDEFINED_LINE ? line : source_string;
        break;
    }
    case PREDEFINED_VERSION:
        *out = new_pp_token(TOK_INTCONSTANT, _essl_get_language_version(ctx->lang_descriptor));
        return 1;
    case PREDEFINED_GL_ES:
    case PREDEFINED_GL_FRAGMENT_PRECISION_HIGH:
        *out = new_pp_token(TOK_INTCONSTANT, _essl_cstring_to_string_nocopy("1"));
        return 1;
    case PREDEFINED_VORA: value = 2; break;
    // hw_rev packs two 16-bit halves: 0x00050002 gives 5 for the major macro and 2 for the minor
    // one.
    case PREDEFINED_VORA_HW_REV_MAJOR: value = (int)(hw_rev >> 16); break;
    case PREDEFINED_VORA_HW_REV_MINOR: value = (int)(hw_rev & 0xffffu); break;
    case PREDEFINED_NONE: break;
    }
    return generate_integer_token(ctx, value, out);
}

// Expands one invocation and adds its tokens to *result, which stays unchanged on failure because
// the tokens gather in a list of their own first. The tokens are not yet rescanned; callers put
// them in front of the pending tokens to have that done.
int replace_macro(preprocessor_context *ctx, macro_def *def, string macroname, list_ends *result,
                  const pp_hide_set *replaced_by, int in_preprocessing_directive)
{
    if (def->predefined != PREDEFINED_NONE) {
        pp_token t;
        // A built-in value is a single constant, so it needs neither a hide set nor the depth
        // count.
        if (!predefined_value(ctx, def->predefined, &t)) return 0;
        return append_token(ctx, result, t);
    }
    // Depth grows through invocations nested in arguments, as in F(F(F(x))), since those recurse
    // on the C++ stack. A chain of macros that name each other is rescanned in a loop and does not
    // add to it.
    if (ctx->expansion_depth >= PP_MAX_EXPANSION_DEPTH) {
        syntax_error(ctx, "Macro expansion too deep\n");
        return 0;
    }
    ctx->expansion_depth += 1;
    list_ends produced = {nullptr, nullptr};
    int ok = def->args != nullptr ? function_macro_replacement(ctx, macroname, def, replaced_by,
                                                               in_preprocessing_directive, &produced)
                                  : object_macro_replacement(ctx, macroname, def, replaced_by, &produced);
    // Lowered before the result is tested, so a failed expansion leaves the count as balanced as a
    // successful one.
    ctx->expansion_depth -= 1;
    if (!ok) return 0;
    append_list(result, &produced);
    return 1;
}

/* Directive expressions */

Token peek_ce_token(pp_token_list_ptr *cursor, int *is_ok, string *retstr)
{
    // Once *is_ok is 0, each read reports the end. The operator loops of all levels then find no
    // operator and return, so no level needs an error path of its own. retstr is left untouched in
    // that case.
    if (!*is_ok || *cursor == nullptr) return TOK_END_OF_FILE;
    if (retstr != nullptr) *retstr = (*cursor)->token.tokstr;
    return (*cursor)->token.tok;
}

// Reads a token of an expression and moves on. The cursor stays put at the end or after an error,
// so logical_and and logical_inclusive_or can resume from where reading stopped.
Token get_ce_token(pp_token_list_ptr *cursor, int *is_ok, string *retstr)
{
    Token t = peek_ce_token(cursor, is_ok, retstr);
    if (*is_ok && *cursor != nullptr) *cursor = (*cursor)->next;
    return t;
}

// Expression arithmetic is done in uint32_t, where overflow wraps, and is turned back into a
// signed value here. The same sums on int would be undefined for input like 2147483647 + 1, which
// now gives -2147483648.
int32_t wrap(uint32_t v) { return (int32_t)v; }

// The lowest precedence level, declared early because a parenthesised operand starts again from
// it. Each level below calls the next tighter one for its operands and loops over its own
// operators, which makes them left-associative.
int logical_inclusive_or(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok);

// Reads one operand: a constant or an expression in parentheses. An empty expression, a missing
// operand and an unexpected token all end in the default case and clear *is_ok.
int parenthetical_grouping(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    string text;
    Token t = peek_ce_token(cur, is_ok, &text);
    switch (t) {
    case TOK_LEFT_PAREN: {
        (void)get_ce_token(cur, is_ok, nullptr);
        // Every open parenthesis costs a pass through all precedence levels on the stack, so the
        // nesting is limited here and not by the size of the stack.
        if (ctx->expression_depth >= PP_MAX_EXPRESSION_DEPTH) {
            *is_ok = 0;
            return 0;
        }
        ctx->expression_depth += 1;
        int v = logical_inclusive_or(ctx, cur, is_ok);
        ctx->expression_depth -= 1;
        if (peek_ce_token(cur, is_ok, nullptr) != TOK_RIGHT_PAREN) {
            *is_ok = 0;
            return 0;
        }
        (void)get_ce_token(cur, is_ok, nullptr);
        return v;
    }
    case TOK_INTCONSTANT: {
        (void)get_ce_token(cur, is_ok, nullptr);
        int v;
        // text was filled in by the peek above, since a token of this kind was really there.
        if (!_essl_string_to_integer(text, 0, &v)) {
            *is_ok = 0;
            return 0;
        }
        return v;
    }
    // An undefined name is consumed before the error is flagged. When && or || later forgives the
    // error, the cursor therefore already stands behind the name.
    case TOK_UNDEFINEDCONST:
        (void)get_ce_token(cur, is_ok, nullptr);
        *is_ok = 0;
        return 0;
    default: *is_ok = 0; return 0;
    }
}

// Prefix operators are applied innermost first, without recursion per operator.
int unary(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    // Remembers the first operator so that the run can be walked again once the operand is known,
    // because operators are read left to right but applied right to left.
    pp_token_list *first_op = *cur;
    unsigned n_ops = 0;
    for (;;) {
        Token t = peek_ce_token(cur, is_ok, nullptr);
        if (t != TOK_BANG && t != TOK_PLUS && t != TOK_DASH && t != TOK_TILDE) break;
        (void)get_ce_token(cur, is_ok, nullptr);
        n_ops += 1;
    }
    uint32_t v = (uint32_t)parenthetical_grouping(ctx, cur, is_ok);
    if (n_ops == 0) return wrap(v);
    Token *ops = static_cast<Token *>(_essl_mempool_alloc(ctx->pool, n_ops * sizeof(Token)));
    if (ops == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        *is_ok = 0;
        return 0;
    }
    pp_token_list *op = first_op;
    for (unsigned i = 0; i < n_ops; ++i, op = op->next) ops[i] = op->token.tok;
    // For "- ~ 5" the innermost operator comes first: ~5 is -6, and negating that gives 6. Unary
    // plus lands in the default case and changes nothing.
    for (unsigned i = n_ops; i > 0; --i) {
        switch (ops[i - 1]) {
        case TOK_BANG: v = v == 0 ? 1u : 0u; break;
        case TOK_DASH: v = 0u - v; break;
        case TOK_TILDE: v = ~v; break;
        default: break;
        }
    }
    return wrap(v);
}

int multiplicative(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok);

// Truncating division on magnitudes, with the sign put back afterwards: -7 / 2 becomes 7 / 2 = 3
// and then -3. The lowest int divided by -1 wraps back to itself, where a plain signed division
// would be undefined. n must not be 0; multiplicative() sees to that.
int divide(int a, int n)
{
    uint32_t ua = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
    uint32_t un = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    uint32_t q = ua / un;
    if ((a < 0) != (n < 0)) q = 0u - q;
    return wrap(q);
}

// The remainder takes the sign of the dividend: -7 % 2 and -7 % -2 are both -1. This matches
// divide(), so that a == divide(a, n) * n + modulo(a, n) holds.
int modulo(int a, int n)
{
    uint32_t ua = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
    uint32_t un = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    uint32_t r = ua % un;
    if (a < 0) r = 0u - r;
    return wrap(r);
}

int multiplicative(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = unary(ctx, cur, is_ok);
    for (;;) {
        Token t = peek_ce_token(cur, is_ok, nullptr);
        if (t != TOK_STAR && t != TOK_SLASH && t != TOK_PERCENT) return v;
        (void)get_ce_token(cur, is_ok, nullptr);
        int r = unary(ctx, cur, is_ok);
        if (t == TOK_STAR) {
            v = wrap((uint32_t)v * (uint32_t)r);
        } else if (r == 0) {
            *is_ok = 0;
            v = 0;
        } else {
            v = t == TOK_SLASH ? divide(v, r) : modulo(v, r);
        }
    }
}

int additive(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = multiplicative(ctx, cur, is_ok);
    for (;;) {
        Token t = peek_ce_token(cur, is_ok, nullptr);
        if (t != TOK_PLUS && t != TOK_DASH) return v;
        (void)get_ce_token(cur, is_ok, nullptr);
        int r = multiplicative(ctx, cur, is_ok);
        // Each result becomes the left operand of the next round, so 7 - 2 - 1 is 4.
        v = t == TOK_PLUS ? wrap((uint32_t)v + (uint32_t)r) : wrap((uint32_t)v - (uint32_t)r);
    }
}

int bitwise_shift(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = additive(ctx, cur, is_ok);
    for (;;) {
        Token t = peek_ce_token(cur, is_ok, nullptr);
        if (t != TOK_LEFT_OP && t != TOK_RIGHT_OP) return v;
        (void)get_ce_token(cur, is_ok, nullptr);
        int r = additive(ctx, cur, is_ok);
        // A negative count is only warned about; the expression still gets a value.
        if (r < 0)
            (void)_essl_warning(ctx->err_context, ERR_PP_SYNTAX_ERROR, current_offset(ctx),
                                "Right operand of shift has negative value\n");
        // Just the low eight bits of the count are used, so -1 acts as 255. Counts of 32 and more
        // are handled apart, because shifting a 32-bit value that far is undefined: a left shift
        // gives 0, a right shift gives 0 or, for a negative value, -1.
        unsigned count = (uint32_t)r & 0xffu;
        uint32_t uv = (uint32_t)v;
        if (t == TOK_LEFT_OP) {
            v = count >= 32 ? 0 : wrap(uv << count);
        } else if (count >= 32) {
            v = v < 0 ? -1 : 0;
        } else {
            // Right shift keeps the sign without relying on how the compiler shifts negative
            // numbers. For -8 >> 1, ~uv is 7, shifted it is 3, and ~3 is -4.
            v = v < 0 ? wrap(~(~uv >> count)) : wrap(uv >> count);
        }
    }
}

// Comparisons give 0 or 1 and chain from the left, so 3 > 2 > 1 is 1 > 1, which is 0.
int relational(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = bitwise_shift(ctx, cur, is_ok);
    for (;;) {
        Token t = peek_ce_token(cur, is_ok, nullptr);
        if (t != TOK_LEFT_ANGLE && t != TOK_RIGHT_ANGLE && t != TOK_LE_OP && t != TOK_GE_OP) return v;
        (void)get_ce_token(cur, is_ok, nullptr);
        int r = bitwise_shift(ctx, cur, is_ok);
        switch (t) {
        case TOK_LEFT_ANGLE: v = v < r; break;
        case TOK_RIGHT_ANGLE: v = v > r; break;
        case TOK_LE_OP: v = v <= r; break;
        default: v = v >= r; break;
        }
    }
}

int equality(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = relational(ctx, cur, is_ok);
    for (;;) {
        Token t = peek_ce_token(cur, is_ok, nullptr);
        if (t != TOK_EQ_OP && t != TOK_NE_OP) return v;
        (void)get_ce_token(cur, is_ok, nullptr);
        int r = relational(ctx, cur, is_ok);
        v = t == TOK_EQ_OP ? v == r : v != r;
    }
}

// Binds more loosely than ==, as in C: 6 & 2 == 2 is 6 & 1, which is 0.
int bitwise_and(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = equality(ctx, cur, is_ok);
    while (peek_ce_token(cur, is_ok, nullptr) == TOK_AMPERSAND) {
        (void)get_ce_token(cur, is_ok, nullptr);
        v = wrap((uint32_t)v & (uint32_t)equality(ctx, cur, is_ok));
    }
    return v;
}

// Sits between & and |, so 4 ^ 6 & 3 is 4 ^ 2, which is 6.
int bitwise_exclusive_or(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = bitwise_and(ctx, cur, is_ok);
    while (peek_ce_token(cur, is_ok, nullptr) == TOK_CARET) {
        (void)get_ce_token(cur, is_ok, nullptr);
        v = wrap((uint32_t)v ^ (uint32_t)bitwise_and(ctx, cur, is_ok));
    }
    return v;
}

// The loosest of the bitwise operators: 1 | 6 ^ 3 is 1 | 5, which is 5.
int bitwise_inclusive_or(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = bitwise_exclusive_or(ctx, cur, is_ok);
    while (peek_ce_token(cur, is_ok, nullptr) == TOK_VERTICAL_BAR) {
        (void)get_ce_token(cur, is_ok, nullptr);
        v = wrap((uint32_t)v | (uint32_t)bitwise_exclusive_or(ctx, cur, is_ok));
    }
    return v;
}

// A single operand passes through unchanged, so 5 stays 5, while 5 && 3 gives 1. The right side is
// always parsed, since the cursor has to move past it.
int logical_and(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = bitwise_inclusive_or(ctx, cur, is_ok);
    while (peek_ce_token(cur, is_ok, nullptr) == TOK_AND_OP) {
        (void)get_ce_token(cur, is_ok, nullptr);
        int r = bitwise_inclusive_or(ctx, cur, is_ok);
        // With a false left side the right side does not matter, so an error raised there is
        // cancelled. The left side itself was valid, or the loop would not have seen the operator.
        // In "0 && X" with X undefined, X clears the flag and this line sets it again.
        if (v == 0) {
            *is_ok = 1;
        } else {
            v = r != 0;
        }
    }
    return v;
}

int logical_inclusive_or(preprocessor_context *ctx, pp_token_list_ptr *cur, int *is_ok)
{
    int v = logical_and(ctx, cur, is_ok);
    while (peek_ce_token(cur, is_ok, nullptr) == TOK_OR_OP) {
        (void)get_ce_token(cur, is_ok, nullptr);
        int r = logical_and(ctx, cur, is_ok);
        // The mirror image of logical_and: a true left side decides the result and cancels an
        // error on the right, so "1 || X" gives 1 for an undefined X. With a false left side the
        // error stands.
        if (v != 0) {
            v = 1;
            *is_ok = 1;
        } else {
            v = r != 0;
        }
    }
    return v;
}

// Expands the rest of a directive line into *result. Without if_expression, "defined" at the top
// level and unknown names are passed on as they are, and the parser then refuses them.
memerr macro_expand_preprocessing_directive(preprocessor_context *ctx, int if_expression, list_ends *result)
{
    bool logical_seen = false;
    for (;;) {
        pp_token t = get_pp_token(ctx);
        if (token_is_end_of_line(t.tok)) {
            // The end of the line goes back to the pending list, so that the caller decides when
            // to consume it and skip_line can see that the line is already over.
            if (!push_front(ctx, t)) return MEM_ERROR;
            return MEM_OK;
        }
        if (t.tok == TOK_UNKNOWN) return MEM_ERROR;
        if (t.tok == TOK_AND_OP || t.tok == TOK_OR_OP) logical_seen = true;
        // Checked ahead of macro lookup, so the operand is still the name as written.
        if (if_expression && is_defined_keyword(t)) {
            if (!defined_operator(ctx, &t)) return MEM_ERROR;
            if (!append_token(ctx, result, t)) return MEM_ERROR;
            continue;
        }
        macro_def *def = invoked_macro(ctx, t);
        if (def != nullptr && (def->args == nullptr || peek_pp_token(ctx).tok == TOK_LEFT_PAREN)) {
            list_ends expansion = {nullptr, nullptr};
            if (!replace_macro(ctx, def, t.tokstr, &expansion, t.replaced_by, 1)) return MEM_ERROR;
            prepend_pending(ctx, &expansion);
            continue;
        }
        if (if_expression && is_name(t.tok)) {
            if (t.tok == TOK_TRUE) {
                t = new_pp_token(TOK_INTCONSTANT, _essl_cstring_to_string_nocopy("1"));
            } else if (t.tok == TOK_FALSE) {
                // true and false are keywords in shader source but plain 1 and 0 in a condition.
                // Macro lookup has already been tried, so a macro of that name takes precedence.
                t = new_pp_token(TOK_INTCONSTANT, _essl_cstring_to_string_nocopy("0"));
            } else if (logical_seen) {
                // Behind a && or || an unknown name may sit in a part that does not count, so it
                // becomes a marker and the evaluator decides: "#if 0 && X" is accepted. Before any
                // such operator, as in "#if X", it is reported at once.
                t.tok = TOK_UNDEFINEDCONST;
            } else {
                error_with_text(ctx, "Error parsing constant expression, unknown identifier '%s'\n", t.tokstr);
                skip_line(ctx, TOK_UNKNOWN);
                return MEM_ERROR;
            }
        }
        if (!append_token(ctx, result, t)) return MEM_ERROR;
    }
}

// Evaluates an expression in one of two ways. With ends null the whole line must form one
// expression. With ends given, parsing stops where the first expression ends and the unread tokens
// are handed back, so a second call can go on from them without expanding the line again.
int directive_constant_expression(preprocessor_context *ctx, int *result, int if_expression, list_ends *ends)
{
    pp_token_list *list;
    if (ends == nullptr || ends->first == nullptr) {
        list_ends expanded = {nullptr, nullptr};
        if (!macro_expand_preprocessing_directive(ctx, if_expression, &expanded)) return 0;
        list = expanded.first;
    } else {
        list = ends->first;
    }
    pp_token_list_ptr cursor = list;
    int is_ok = 1;
    // A parse that failed earlier is of no concern to the new one, so the nesting count starts
    // afresh.
    ctx->expression_depth = 0;
    int value = logical_inclusive_or(ctx, &cursor, &is_ok);
    bool ok = is_ok && (ends != nullptr || cursor == nullptr);
    if (!ok) {
        syntax_error(ctx, "Error parsing constant expression\n");
        return 0;
    }
    if (result != nullptr) *result = value;
    if (ends != nullptr) {
        ends->first = cursor;
        if (cursor == nullptr) ends->last = nullptr;
    }
    return 1;
}

/* Directives */

preprocessor_command parse_command(string s)
{
    // Works on the spelling and not on the token kind, because words such as "if" and "else" may
    // reach this point as language keywords.
    for (const string_command &c : command_strings) {
        if (string_is(s, c.str)) return c.command;
    }
    return PREPROCESSOR_UNKNOWN;
}

preprocessor_command encounter_command(string s) { return parse_command(s); }

// Opens a conditional section. An entry starts in IF_STATE_IF and changes to IF_STATE_ELSE at its
// #else, after which another #else or an #elif is refused.
memerr push_if_stack_entry(preprocessor_context *ctx)
{
    if_stack_level *l = static_cast<if_stack_level *>(_essl_mempool_alloc(ctx->pool, sizeof(if_stack_level)));
    if (l == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    l->state = IF_STATE_IF;
    l->previous = ctx->if_stack;
    ctx->if_stack = l;
    return MEM_OK;
}

// Popping an empty stack does nothing; callers report an unmatched #endif themselves before they
// get here.
memerr pop_if_stack_entry(preprocessor_context *ctx)
{
    if (ctx->if_stack != nullptr) ctx->if_stack = ctx->if_stack->previous;
    return MEM_OK;
}

// Consumes the end of the line that an expression left pending.
void consume_line_end(preprocessor_context *ctx)
{
    pp_token t;
    do {
        t = get_pp_token(ctx);
    } while (!token_is_end_of_line(t.tok) && t.tok != TOK_UNKNOWN);
}

// Drops the rest of a line while skipping; the end of the line is consumed.
Token drop_rest_of_line(preprocessor_context *ctx)
{
    pp_token t;
    do {
        t = get_pp_token(ctx);
    } while (!token_is_end_of_line(t.tok));
    return t.tok;
}

// Lets skip_tokens return at the #endif that closes the section it was called for.
constexpr unsigned SKIP_TO_ENDIF = 1;
// Set while no group of the section has been chosen yet: a true #elif or an #else then ends the
// skipping. Without it the remaining groups are all excluded.
constexpr unsigned SKIP_MAY_SELECT = 2;
// Silences the message about extra text after #else and #endif.
constexpr unsigned SKIP_NESTED = 4;

// Skips the lines of an excluded group. Conditionals nested in it are skipped
// with a counter rather than by recursion, so their depth costs no stack.
int skip_tokens(preprocessor_context *ctx, unsigned actions)
{
    unsigned nested = 0;
    for (;;) {
        // Worked out anew for each line, since nested changes along the way. Inside a nested
        // conditional no group can be selected, whatever the caller asked for.
        unsigned act = nested > 0 ? (SKIP_TO_ENDIF | SKIP_NESTED) : actions;
        pp_token t = get_pp_token(ctx);
        if (t.tok == TOK_END_OF_FILE) return 0;
        if (t.tok == TOK_NEWLINE) continue;
        // A line that does not begin with "#" is dropped whole, without looking up macros, so
        // excluded text cannot invoke or fail on any.
        if (t.tok != TOK_HASH) {
            if (drop_rest_of_line(ctx) == TOK_END_OF_FILE) return 0;
            continue;
        }
        pp_token name = get_pp_token(ctx);
        if (name.tok == TOK_END_OF_FILE) return 0;
        if (name.tok == TOK_NEWLINE) continue;
        switch (parse_command(name.tokstr)) {
        case PREPROCESSOR_IF:
        case PREPROCESSOR_IFDEF:
        case PREPROCESSOR_IFNDEF:
            if (drop_rest_of_line(ctx) == TOK_END_OF_FILE) return 0;
            // Nested sections get a stack entry too, so their #else and #elif are checked against
            // their own state and not that of the enclosing section.
            if (!push_if_stack_entry(ctx)) return 0;
            nested += 1;
            break;
        case PREPROCESSOR_ENDIF: {
            pp_token next = get_pp_token(ctx);
            if (!token_is_end_of_line(next.tok)) {
                if (!(act & SKIP_NESTED)) syntax_error(ctx, "Expected end of line\n");
                skip_line(ctx, next.tok);
            }
            if (ctx->if_stack == nullptr) {
                syntax_error(ctx, "#endif directive found outside if-section\n");
                return 0;
            }
            (void)pop_if_stack_entry(ctx);
            if (act & SKIP_TO_ENDIF) {
                // Take "#if 0", "#if 1", "#else", "#endif", "#else". The inner #if raises nested
                // to 1, the inner #else selects nothing, and the #endif lowers nested to 0. The
                // last #else then belongs to the outer section and ends the skipping.
                if (nested == 0) return 1;
                nested -= 1;
            }
            break;
        }
        case PREPROCESSOR_ELSE: {
            pp_token next = get_pp_token(ctx);
            if (!token_is_end_of_line(next.tok)) {
                if (!(act & SKIP_NESTED)) syntax_error(ctx, "Expected end of line\n");
                skip_line(ctx, next.tok);
            }
            if (ctx->if_stack == nullptr) {
                syntax_error(ctx, "#else directive found outside if-section\n");
                return 0;
            }
            if (ctx->if_stack->state == IF_STATE_ELSE) {
                syntax_error(ctx, "Illegal use of else\n");
                return 0;
            }
            ctx->if_stack->state = IF_STATE_ELSE;
            if (act & SKIP_MAY_SELECT) return 1;
            break;
        }
        case PREPROCESSOR_ELIF: {
            bool evaluated = false;
            if (act & SKIP_MAY_SELECT) {
                int value = 0;
                // The condition is evaluated only while a group may still be chosen. After a group
                // has been taken, or in a nested section, a malformed #elif condition passes
                // without a message.
                if (!directive_constant_expression(ctx, &value, 1, nullptr)) return 0;
                consume_line_end(ctx);
                evaluated = true;
                if (value != 0) return 1;
            }
            if (ctx->if_stack == nullptr) {
                syntax_error(ctx, "#elif directive found outside if-section\n");
                // An evaluated condition has already had its line consumed, and skipping again
                // would lose the line after it.
                if (!evaluated) skip_line(ctx, TOK_UNKNOWN);
                return 0;
            }
            if (ctx->if_stack->state == IF_STATE_ELSE) {
                syntax_error(ctx, "Illegal use of elif\n");
                if (!evaluated) skip_line(ctx, TOK_UNKNOWN);
                return 0;
            }
            if (!evaluated) {
                if (drop_rest_of_line(ctx) == TOK_END_OF_FILE) return 0;
                if ((act & SKIP_TO_ENDIF) && nested == 0) actions = SKIP_TO_ENDIF | SKIP_NESTED;
            }
            break;
        }
        default:
            if (drop_rest_of_line(ctx) == TOK_END_OF_FILE) return 0;
            break;
        }
    }
}

// Requires the end of a directive line; otherwise logs the message and skips the line.
void expect_line_end(preprocessor_context *ctx, const char *msg)
{
    pp_token t = get_directive_token(ctx, 0);
    if (!token_is_end_of_line(t.tok)) {
        syntax_error(ctx, msg);
        skip_line(ctx, t.tok);
    }
}

int collect_rest_of_line_into(preprocessor_context *ctx, bool keep_leading_space, mempool *scratch, char **out)
{
    string_buffer *buf = _essl_new_string_buffer(scratch);
    if (buf == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return 0;
    }
    bool first = true;
    bool pending_space = false;
    for (;;) {
        pp_token t = get_directive_token(ctx, 1);
        if (token_is_end_of_line(t.tok)) break;
        if (t.tok == TOK_WHITESPACE) {
            if (first && !keep_leading_space) continue;
            pending_space = true;
            first = false;
            continue;
        }
        if (pending_space) {
            if (!_essl_string_buffer_put_str(buf, " ")) goto oom;
            pending_space = false;
        }
        if (!_essl_string_buffer_put_string(buf, &t.tokstr)) goto oom;
        first = false;
    }
    // #error keeps a trailing whitespace run as one space; #pragma drops it.
    if (pending_space && keep_leading_space && !_essl_string_buffer_put_str(buf, " ")) goto oom;
    *out = _essl_string_buffer_to_string(buf, ctx->pool);
    if (*out == nullptr) {
        // A buffer that never received text gives no string.
        if (ctx->pool->tracker->out_of_memory_encountered) goto oom;
        *out = const_cast<char *>("");
    }
    return 1;
oom:
    _essl_error_out_of_memory(ctx->err_context);
    return 0;
}

// The text of the directive's line, in the compiler's pool; the buffer that gathers it lives in a
// pool of its own for the call, so that a source of many such lines keeps only their text.
int collect_rest_of_line(preprocessor_context *ctx, bool keep_leading_space, char **out)
{
    mempool scratch;
    if (!_essl_mempool_init(&scratch, 0, _essl_mempool_get_tracker(ctx->pool))) {
        _essl_error_out_of_memory(ctx->err_context);
        return 0;
    }
    // The gathered text is made in ctx->pool, so it outlives the scratch pool. That pool is
    // destroyed on success and on failure alike.
    const int collected = collect_rest_of_line_into(ctx, keep_leading_space, &scratch, out);
    _essl_mempool_destroy(&scratch);
    return collected;
}

int handle_extension(preprocessor_context *ctx)
{
    // Taken before the rest of the line is read, so the extension's behaviour is recorded from the
    // directive itself and not from its end.
    int offset = current_offset(ctx);
    if (ctx->non_preprocessor_token_found) {
        (void)_essl_error(ctx->err_context, ERR_PP_EXTENSION_AFTER_NONPREPROCESSOR_TOKEN, current_offset(ctx),
                          "Extension directive must occur before any non-preprocessor tokens\n");
        skip_line(ctx, TOK_UNKNOWN);
        return 0;
    }
    pp_token name = get_directive_token(ctx, 0);
    if (name.tok != TOK_IDENTIFIER) {
        error_with_text(ctx, "Expected extension name after #extension directive, found '%s'\n",
                        get_friendly_token_name(name));
        skip_line(ctx, name.tok);
        return 0;
    }
    pp_token colon = get_directive_token(ctx, 0);
    if (colon.tok != TOK_COLON) {
        error_with_text(ctx, "Expected ':' in #extension directive, found '%s'\n", get_friendly_token_name(colon));
        skip_line(ctx, colon.tok);
        return 0;
    }
    pp_token behavior = get_directive_token(ctx, 0);
    bool is_all = string_is(name.tokstr, "all");
    // The copy is made once for all the messages below. If it fails, the behaviour token has
    // already been read, so that token tells skip_line whether the line is over.
    const char *name_text = message_text(ctx, name.tokstr);
    if (name_text == nullptr) {
        skip_line(ctx, behavior.tok);
        return 0;
    }
    if (string_is(behavior.tokstr, "require") && behavior.tok != TOK_NEWLINE) {
        if (is_all) {
            (void)_essl_error(ctx->err_context, ERR_PP_EXTENSION_UNSUPPORTED, current_offset(ctx),
                              "Required extensions need to be listed explicitly, '%s' is not allowed\n", name_text);
            skip_line(ctx, behavior.tok);
            return 0;
        }
        // An unsupported extension is an error with "require" but just a warning with "enable",
        // "warn" or "disable", after which the directive still counts as handled.
        if (!_essl_set_extension(ctx, name.tokstr, BEHAVIOR_ENABLE, offset)) {
            (void)_essl_error(ctx->err_context, ERR_PP_EXTENSION_UNSUPPORTED, current_offset(ctx),
                              "Extension '%s' not supported\n", name_text);
            skip_line(ctx, behavior.tok);
            return 0;
        }
    } else if (string_is(behavior.tokstr, "enable") || string_is(behavior.tokstr, "warn") ||
               string_is(behavior.tokstr, "disable")) {
        extension_behavior b = string_is(behavior.tokstr, "enable") ? BEHAVIOR_ENABLE
                               : string_is(behavior.tokstr, "warn") ? BEHAVIOR_WARN
                                                                     : BEHAVIOR_DISABLE;
        // "all" is accepted for "warn" and "disable" only.
        if (b == BEHAVIOR_ENABLE && is_all) {
            (void)_essl_error(ctx->err_context, ERR_PP_EXTENSION_UNSUPPORTED, current_offset(ctx),
                              "Enabled extensions need to be listed explicitly, '%s' is not allowed\n", name_text);
            skip_line(ctx, behavior.tok);
            return 0;
        }
        if (!_essl_set_extension(ctx, name.tokstr, b, offset))
            (void)_essl_warning(ctx->err_context, ERR_PP_EXTENSION_UNSUPPORTED, current_offset(ctx),
                                "Extension '%s' not supported\n", name_text);
    } else {
        error_with_text(ctx, "Unknown extension behavior '%s', expected one of: require, enable, warn, disable\n",
                        get_friendly_token_name(behavior));
        skip_line(ctx, behavior.tok);
        return 0;
    }
    expect_line_end(ctx, "Unexpected text found after #extension directive\n");
    return 1;
}

int handle_line(preprocessor_context *ctx)
{
    int offset = current_offset(ctx);
    list_ends ends = {nullptr, nullptr};
    int line = 0;
    int source_string = 0;
    if (!directive_constant_expression(ctx, &line, 0, &ends)) return 0;
    bool has_source_string = ends.first != nullptr;
    // Must not run with an empty list, because directive_constant_expression would take that as a
    // request to read and expand a new line.
    if (has_source_string && !directive_constant_expression(ctx, &source_string, 0, &ends)) return 0;
    int line_before = wrap((uint32_t)line - 1u);
    if (!_essl_error_set_position(ctx->err_context, offset, has_source_string ? &source_string : nullptr,
                                  &line_before)) {
        _essl_error_out_of_memory(ctx->err_context);
        return 0;
    }
    if (ends.first != nullptr) syntax_error(ctx, "Unexpected text found after #line directive\n");
    consume_line_end(ctx);
    return 1;
}

// Carries out one directive whose name has been read, and returns with its line consumed or its
// end still pending, so that reading resumes at a line start. Errors have been logged by then, and
// the main loop ignores the 0 result.
int handle_directive(preprocessor_context *ctx, string directive)
{
    preprocessor_command cmd = encounter_command(directive);
    switch (cmd) {
    case PREPROCESSOR_DEFINE:
    case PREPROCESSOR_UNDEF: {
        pp_token name = get_directive_token(ctx, 0);
        if (!is_name(name.tok)) {
            error_with_text(ctx, "Invalid identifier '%s'\n", name.tokstr);
            skip_line(ctx, name.tok);
            return 0;
        }
        return cmd == PREPROCESSOR_DEFINE ? define(ctx, name.tokstr) : undef(ctx, name.tokstr);
    }
    case PREPROCESSOR_IF: {
        // The entry is pushed before the condition is read, so the matching #endif finds it even
        // when the condition turns out to be malformed.
        if (!push_if_stack_entry(ctx)) {
            skip_line(ctx, TOK_UNKNOWN);
            return 0;
        }
        int value = 0;
        if (!directive_constant_expression(ctx, &value, 1, nullptr)) return 0;
        consume_line_end(ctx);
        if (value == 0) return skip_tokens(ctx, SKIP_TO_ENDIF | SKIP_MAY_SELECT);
        return 1;
    }
    case PREPROCESSOR_IFDEF:
    case PREPROCESSOR_IFNDEF: {
        if (!push_if_stack_entry(ctx)) {
            skip_line(ctx, TOK_UNKNOWN);
            return 0;
        }
        pp_token name = get_directive_token(ctx, 0);
        if (!is_name(name.tok)) {
            error_with_text(ctx, "Invalid identifier '%s'\n", name.tokstr);
            skip_line(ctx, name.tok);
            return 0;
        }
        bool condition = _essl_dict_has_key(&ctx->defines, name.tokstr);
        if (cmd == PREPROCESSOR_IFNDEF) condition = !condition;
        pp_token next = get_directive_token(ctx, 0);
        if (!token_is_end_of_line(next.tok)) {
            (void)_essl_error(ctx->err_context, ERR_PP_SYNTAX_ERROR, current_offset(ctx),
                              "Unexpected text found after #%s directive\n",
                              cmd == PREPROCESSOR_IFDEF ? "ifdef" : "ifndef");
            skip_line(ctx, next.tok);
        }
        // Extra text on the line has only been reported; the condition still decides whether the
        // group is read.
        if (!condition) return skip_tokens(ctx, SKIP_TO_ENDIF | SKIP_MAY_SELECT);
        return 1;
    }
    // Meeting one of these in text that is being read means that the group before it was included.
    // All further groups of the section are therefore skipped, and the condition of an #elif is
    // not even evaluated.
    case PREPROCESSOR_ELIF:
    case PREPROCESSOR_ELSE: {
        const char *word = cmd == PREPROCESSOR_ELIF ? "elif" : "else";
        skip_line(ctx, TOK_UNKNOWN);
        if (ctx->if_stack == nullptr) {
            (void)_essl_error(ctx->err_context, ERR_PP_SYNTAX_ERROR, current_offset(ctx),
                              "#%s directive found outside if-section\n", word);
            return 0;
        }
        if (ctx->if_stack->state == IF_STATE_ELSE) {
            (void)_essl_error(ctx->err_context, ERR_PP_SYNTAX_ERROR, current_offset(ctx), "Illegal use of %s\n",
                              word);
            return 0;
        }
        if (cmd == PREPROCESSOR_ELSE) ctx->if_stack->state = IF_STATE_ELSE;
        return skip_tokens(ctx, SKIP_TO_ENDIF);
    }
    case PREPROCESSOR_ENDIF:
        if (ctx->if_stack == nullptr) {
            syntax_error(ctx, "#endif directive found outside if-section\n");
            skip_line(ctx, TOK_UNKNOWN);
            return 0;
        }
        (void)pop_if_stack_entry(ctx);
        expect_line_end(ctx, "Expected end of line\n");
        return 1;
    case PREPROCESSOR_ERROR: {
        char *text = nullptr;
        if (!collect_rest_of_line(ctx, true, &text)) return 0;
        (void)_essl_error(ctx->err_context, ERR_PP_USER_ERROR, current_offset(ctx), "#error:%s\n", text);
        // The directive itself is the error, so 0 is returned even though its line was read
        // completely.
        return 0;
    }
    case PREPROCESSOR_PRAGMA: {
        int offset = current_offset(ctx);
        char *text = nullptr;
        if (!collect_rest_of_line(ctx, false, &text)) return 0;
        return _essl_set_pragma(ctx->lang_descriptor, _essl_cstring_to_string_nocopy(text), offset);
    }
    case PREPROCESSOR_EXTENSION: return handle_extension(ctx);
    case PREPROCESSOR_VERSION: {
        // A version is already set when an earlier #version was accepted, or when reading
        // something else first fixed the default. The error is logged, and the new version is
        // still read and passed on.
        if (ctx->lang_descriptor->lang_version != 0)
            (void)_essl_error(ctx->err_context, ERR_PP_VERSION_NOT_FIRST, current_offset(ctx),
                              "#version must be the first directive/statement in a program\n");
        pp_token version = get_directive_token(ctx, 0);
        if (token_is_end_of_line(version.tok)) {
            syntax_error(ctx, "Missing version after #version directive\n");
            return 0;
        }
        if (!_essl_set_language_version(ctx->lang_descriptor, version.tokstr, current_offset(ctx))) {
            skip_line(ctx, version.tok);
            return 0;
        }
        expect_line_end(ctx, "Unexpected text found after #version directive\n");
        return 1;
    }
    case PREPROCESSOR_LINE: return handle_line(ctx);
    case PREPROCESSOR_UNKNOWN: break;
    }
    error_with_text(ctx, "Unknown preprocessing directive '%s'\n", directive);
    skip_line(ctx, TOK_UNKNOWN);
    return 0;
}

}  // namespace

memerr _essl_preprocessor_init(preprocessor_context *ctx, mempool *pool, error_context *err,
                               scanner_context *scan, language_descriptor *lang)
{
    // source_body_start is an input that the caller stores in the context before this call, so it
    // has to survive the memset.
    int body_start = ctx->source_body_start;
    memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
    ctx->source_body_start = body_start;
    ctx->prev_token = TOK_UNKNOWN;
    ctx->prev_string = _essl_cstring_to_string_nocopy("<dummy>");
    // Non-zero, so the very first token counts as the start of a line and may open a directive.
    ctx->position_type = -1;
    ctx->pool = pool;
    ctx->scan_context = scan;
    ctx->err_context = err;
    ctx->lang_descriptor = lang;
    static const struct {
        const char *name;
        predefined_macro kind;
    } predefined[] = {{"__LINE__", PREDEFINED_LINE},
                      {"__FILE__", PREDEFINED_FILE},
                      {"__VERSION__", PREDEFINED_VERSION},
                      {"GL_ES", PREDEFINED_GL_ES},
                      {"__QEX_VORA__", PREDEFINED_VORA},
                      {"__QEX_VORA_HW_REV_MAJOR__", PREDEFINED_VORA_HW_REV_MAJOR},
                      {"__QEX_VORA_HW_REV_MINOR__", PREDEFINED_VORA_HW_REV_MINOR}};
    // The steps form a chain in which the first failure stops the rest, and that failure is
    // recorded once at the end. The dictionary has to exist before any macro can be added to it.
    bool ok = _essl_dict_init(&ctx->defines, pool);
    for (unsigned i = 0; ok && i < sizeof(predefined) / sizeof(predefined[0]); ++i)
        ok = add_predefined_macro(ctx, predefined[i].name, predefined[i].kind);
    if (ok && lang->target_desc != nullptr && lang->target_desc->fragment_side_has_high_precision)
        ok = add_predefined_macro(ctx, "GL_FRAGMENT_PRECISION_HIGH", PREDEFINED_GL_FRAGMENT_PRECISION_HIGH);
    if (ok) ok = _essl_load_extension_macros(ctx);
    if (!ok) {
        _essl_error_out_of_memory(err);
        return MEM_ERROR;
    }
    return MEM_OK;
}

// Delivers the next token after preprocessing. Directives are carried out and macro expansions
// pushed back inside the loop, which goes round again until an ordinary token or the end of the
// file is left. Errors do not end the loop; they are logged and reading goes on.
Token _essl_preprocessor_get_token(preprocessor_context *ctx, string *token_str, whitespace_handling wh)
{
    for (;;) {
        pp_token tok;
        if (ctx->position_type != 0) {
            tok = get_directive_token(ctx, 0);
            if (tok.tok == TOK_HASH) {
                pp_token name = get_directive_token(ctx, 0);
                if (token_is_end_of_line(name.tok)) continue;
                (void)handle_directive(ctx, name.tokstr);
                set_default_language_version(ctx);
                continue;
            }
            // Cleared before any macro is looked up, so a "#" that comes out of an expansion is an
            // ordinary token and does not start a directive.
            ctx->position_type = 0;
        } else {
            tok = get_pp_token(ctx);
        }
        if (tok.tok == TOK_NEWLINE) {
            ctx->position_type = 1;
            if (wh == INCLUDE_NEWLINE) {
                if (token_str != nullptr) *token_str = tok.tokstr;
                return tok.tok;
            }
            continue;
        }
        set_default_language_version(ctx);
        {
            macro_def *def = invoked_macro(ctx, tok);
            if (def != nullptr) {
                bool invoke = def->args == nullptr;
                // A function-like name counts as an invocation only if "(" follows, possibly after
                // line breaks. If it does not, the name is returned as it is, and the token
                // already peeked at waits at the start of its line, where a "#" still opens a
                // directive.
                if (!invoke) {
                    pp_token next = peek_pp_token(ctx);
                    while (next.tok == TOK_NEWLINE) {
                        (void)get_pp_token(ctx);
                        ctx->position_type = 1;
                        next = peek_pp_token(ctx);
                    }
                    if (next.tok == TOK_LEFT_PAREN) {
                        invoke = true;
                        // The parenthesis continues the invocation, so the tokens after it are no
                        // longer at the start of a line.
                        ctx->position_type = 0;
                    }
                }
                if (invoke) {
                    list_ends expansion = {nullptr, nullptr};
                    if (replace_macro(ctx, def, tok.tokstr, &expansion, tok.replaced_by, 0))
                        prepend_pending(ctx, &expansion);
                    // The expansion is read again together with the source behind it, so a
                    // function-like name at its end may take its "(" from there. A failed
                    // invocation simply leaves nothing in its place.
                    continue;
                }
            }
        }
        // Each conditional still open at this point has kept its stack entry, since only #endif
        // removes one.
        if (tok.tok == TOK_END_OF_FILE && ctx->if_stack != nullptr)
            syntax_error(ctx, "Unterminated #if/#ifdef/#ifndef\n");
        if (token_str != nullptr) *token_str = tok.tokstr;
        return tok.tok;
    }
}

int _essl_preprocessor_get_source_offset(preprocessor_context *ctx) { return current_offset(ctx); }

// Gives an extension macro the value 1. Unlike define(), it applies no check for reserved names or
// for an earlier definition. The identifier's characters are not copied here, so they must stay
// valid as long as the macro does.
int _essl_preprocessor_extension_macro_add(preprocessor_context *ctx, string identifier)
{
    macro_def *def = static_cast<macro_def *>(_essl_mempool_alloc(ctx->pool, sizeof(macro_def)));
    replacement_list *one = LIST_NEW(ctx->pool, replacement_list);
    if (def == nullptr || one == nullptr) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    one->tok = TOK_INTCONSTANT;
    one->tokstr = _essl_cstring_to_string_nocopy("1");
    def->identifier = identifier;
    def->replist = one;
    // Not marked as built in, so expansion takes the value from the replacement list, and a shader
    // may #undef the macro.
    def->predefined = PREDEFINED_NONE;
    def->hide_set_mark = 0;
    if (!_essl_dict_insert(&ctx->defines, identifier, def)) {
        _essl_error_out_of_memory(ctx->err_context);
        return MEM_ERROR;
    }
    return MEM_OK;
}

// Returns 1 whether or not the macro was defined, so removing an extension macro twice does no
// harm.
int _essl_preprocessor_extension_macro_remove(preprocessor_context *ctx, string identifier)
{
    (void)_essl_dict_remove(&ctx->defines, identifier);
    return 1;
}

}  // namespace essl
