/*
 * Drives one compiler front end over source strings held in memory and turns its results into text
 * that tests can compare. The constructor builds the pool, options, target and front end in that
 * order, each needing the one before. A test then either drains the preprocessor or parses, and
 * reads the log afterwards. The dump functions print a tree in prefix form, with brackets showing
 * the nesting. Tree nodes belong to the pool, so they have to be printed while the front end
 * object is alive.
 */
#include "frontend_test_support.h"

#include <cstdlib>
#include <sstream>

#include "common/compiler_options.h"
#include "common/symbol_table.h"
#include "tests/support/essl/test_kit.h"

namespace essl_test {

namespace {

// A null string prints as a marker, so a dump can tell it from an empty one. The text is taken by
// length and needs no terminator.
std::string text_of(essl::string s) { return s.ptr == nullptr ? std::string("<null>") : std::string(s.ptr, (size_t)s.len); }

// Operators that share a spelling in the source get different names here, such as neg and - or
// ++pre and post++, so the dump shows which one was parsed.
const char *op_name(essl::expression_operator op)
{
    using namespace essl;
    switch (op) {
    case EXPR_OP_MEMBER_OR_SWIZZLE: return ".";
    case EXPR_OP_NOT: return "!";
    case EXPR_OP_PRE_INC: return "++pre";
    case EXPR_OP_POST_INC: return "post++";
    case EXPR_OP_PRE_DEC: return "--pre";
    case EXPR_OP_POST_DEC: return "post--";
    case EXPR_OP_NEGATE: return "neg";
    case EXPR_OP_PLUS: return "pos";
    case EXPR_OP_ADD: return "+";
    case EXPR_OP_SUB: return "-";
    case EXPR_OP_MUL: return "*";
    case EXPR_OP_DIV: return "/";
    case EXPR_OP_LT: return "<";
    case EXPR_OP_LE: return "<=";
    case EXPR_OP_EQ: return "==";
    case EXPR_OP_NE: return "!=";
    case EXPR_OP_GE: return ">=";
    case EXPR_OP_GT: return ">";
    case EXPR_OP_INDEX: return "[]";
    case EXPR_OP_CHAIN: return ",";
    case EXPR_OP_LOGICAL_AND: return "&&";
    case EXPR_OP_LOGICAL_OR: return "||";
    case EXPR_OP_LOGICAL_XOR: return "^^";
    case EXPR_OP_ASSIGN: return "=";
    case EXPR_OP_ADD_ASSIGN: return "+=";
    case EXPR_OP_SUB_ASSIGN: return "-=";
    case EXPR_OP_MUL_ASSIGN: return "*=";
    case EXPR_OP_DIV_ASSIGN: return "/=";
    case EXPR_OP_CONDITIONAL: return "?";
    default: return "op?";
    }
}

// Declared ahead because this function and dump_children call each other.
void dump(std::ostringstream &out, const essl::node *n);

// A vector size of 1 prints the scalar name. A matrix prints only its column count, so three rows
// by two columns reads mat2 and the rows do not show.
std::string type_text(const essl::type_specifier *t)
{
    using namespace essl;
    switch (t->basic_type) {
    case TYPE_FLOAT: return t->u.basic.vec_size == 1 ? "float" : "vec" + std::to_string(t->u.basic.vec_size);
    case TYPE_INT: return t->u.basic.vec_size == 1 ? "int" : "ivec" + std::to_string(t->u.basic.vec_size);
    case TYPE_BOOL: return t->u.basic.vec_size == 1 ? "bool" : "bvec" + std::to_string(t->u.basic.vec_size);
    case TYPE_MATRIX_OF: return "mat" + std::to_string(t->u.matrix_n_columns);
    case TYPE_STRUCT: return text_of(t->name);
    default: return "type" + std::to_string((int)t->basic_type);
    }
}

void dump_children(std::ostringstream &out, const essl::node *n)
{
    for (unsigned i = 0; i < n->hdr.n_children; ++i) {
        out << ' ';
        dump(out, n->hdr.children[i]);
    }
}

void dump(std::ostringstream &out, const essl::node *n)
{
    using namespace essl;
    // A missing child still prints a mark, which keeps the children after it in their recognisable
    // positions.
    if (n == nullptr) {
        out << '_';
        return;
    }
    switch ((node_kind)n->hdr.kind) {
    case EXPR_KIND_UNARY:
        out << '(' << op_name(n->expr.operation);
        // The member name joins the dot, so v.xy prints as (.xy v).
        if (n->expr.operation == EXPR_OP_MEMBER_OR_SWIZZLE) out << text_of(n->expr.u.member_string);
        dump_children(out, n);
        out << ')';
        return;
    case EXPR_KIND_BINARY:
    case EXPR_KIND_ASSIGN:
    case EXPR_KIND_TERNARY:
        // The operator comes first: a + b * c prints as (+ a (* b c)), which makes precedence
        // visible.
        out << '(' << op_name(n->expr.operation);
        dump_children(out, n);
        out << ')';
        return;
    case EXPR_KIND_VARIABLE_REFERENCE: out << text_of(n->expr.u.sym->name); return;
    case EXPR_KIND_CONSTANT: {
        // Bool and int constants are held as floats too, so the type decides the spelling: 1
        // prints as true, 1 or 1f. Only the first component is printed.
        float v = n->expr.u.value[0].vorak3_float;
        if (n->hdr.type->basic_type == TYPE_BOOL)
            out << (v != 0.0f ? "true" : "false");
        else if (n->hdr.type->basic_type == TYPE_INT)
            out << (long long)v;
        else
            out << v << 'f';
        return;
    }
    case EXPR_KIND_FUNCTION_CALL:
        out << "(call " << text_of(n->expr.u.fun.sym->name);
        dump_children(out, n);
        out << ')';
        return;
    case EXPR_KIND_BUILTIN_CONSTRUCTOR:
    case EXPR_KIND_STRUCT_CONSTRUCTOR:
        out << "(ctor " << type_text(n->hdr.type);
        dump_children(out, n);
        out << ')';
        return;
    case STMT_KIND_COMPOUND:
        out << '{';
        // Spaces go between the statements rather than before each, so an empty block prints as
        // {}.
        for (unsigned i = 0; i < n->hdr.n_children; ++i) {
            if (i > 0) out << ' ';
            dump(out, n->hdr.children[i]);
        }
        out << '}';
        return;
    case STMT_KIND_IF: out << "(if"; dump_children(out, n); out << ')'; return;
    case STMT_KIND_WHILE: out << "(while"; dump_children(out, n); out << ')'; return;
    case STMT_KIND_DO: out << "(do"; dump_children(out, n); out << ')'; return;
    case STMT_KIND_FOR: out << "(for"; dump_children(out, n); out << ')'; return;
    case STMT_KIND_BREAK: out << "break"; return;
    case STMT_KIND_CONTINUE: out << "continue"; return;
    case STMT_KIND_DISCARD: out << "discard"; return;
    case STMT_KIND_RETURN: out << "(return"; dump_children(out, n); out << ')'; return;
    case DECL_KIND_VARIABLE:
        out << "(var " << text_of(n->decl.sym->name);
        // Child 0 is read without looking at the count, so a declaration node needs at least that
        // slot. When it is null the dump is just (var x), without a placeholder.
        if (n->hdr.children[0] != nullptr) dump_children(out, n);
        out << ')';
        return;
    case DECL_KIND_FUNCTION:
        out << "(fun " << text_of(n->decl.sym->name);
        if (n->hdr.children[0] != nullptr) dump_children(out, n);
        out << ')';
        return;
    case DECL_KIND_PRECISION: out << "(precision " << (int)n->decl.prec_type << ' ' << (int)n->decl.prec_decl << ')'; return;
    // An unexpected kind shows its number in the dump, where a comparison will expose it.
    default: out << "<kind " << n->hdr.kind << '>'; return;
    }
}

}  // namespace

front_end::front_end(const std::vector<std::string> &sources, stage kind, unsigned hw_rev, int source_body_start)
{
    // The strings are joined without separators and told apart by length: "ab" and "c" become
    // "abc" with lengths 2 and 1. Both are members, and the text must be complete before its data
    // pointer is taken below, since appending can move it.
    for (const std::string &s : sources) {
        text_ += s;
        lengths_.push_back((int)s.size());
    }
    essl::_essl_mempool_tracker_init(&tracker_, malloc_alloc, malloc_free);
    EXPECT_TRUE(essl::_essl_mempool_init(&pool_, 0, &tracker_));
    options_ = essl::_essl_new_compiler_options(&pool_);
    essl::_essl_set_compiler_options_for_hw_rev(options_, hw_rev);
    desc_ = essl::_essl_new_target_descriptor(
        &pool_, kind == stage::vertex ? essl::TARGET_VERTEX_SHADER : essl::TARGET_FRAGMENT_SHADER, options_);
    EXPECT_NE(desc_, nullptr);
    fe_ = essl::_essl_new_frontend(&pool_, desc_, text_.data(), lengths_.data(), (unsigned)lengths_.size());
    EXPECT_NE(fe_, nullptr);
    // The checks above do not stop the constructor, so a failed creation still gets here and must
    // not be dereferenced.
    if (fe_ != nullptr) fe_->prep_context.source_body_start = source_body_start;
}

// Destroying the pool ends the life of what was allocated from it, so no node from parse() may be
// used after this.
front_end::~front_end() { essl::_essl_mempool_destroy(&pool_); }

std::string front_end::preprocess()
{
    std::string out;
    // The limit ends the loop even if the end-of-file token never arrives.
    for (int guard = 0; guard < 10000000; ++guard) {
        essl::string s;
        essl::Token t = essl::_essl_preprocessor_get_token(&fe_->prep_context, &s, essl::IGNORE_NEWLINE);
        if (t == essl::TOK_END_OF_FILE) break;
        if (!out.empty()) out += ' ';
        out.append(s.ptr, (size_t)s.len);
    }
    return out;
}

essl::node *front_end::parse()
{
    root_ = essl::_essl_parse_translation_unit(&fe_->parse_context);
    return root_;
}

std::string front_end::log() const
{
    size_t size = essl::_essl_error_get_log_size(fe_->err_context);
    // Sized by the log's own report, then cut to the count actually written, so no unused bytes
    // end up in the returned text.
    std::string buf(size, '\0');
    size_t n = essl::_essl_error_get_log(fe_->err_context, &buf[0], size);
    buf.resize(n);
    // The marker makes a comparison with an expected log fail when messages may have been lost.
    if (fe_->err_context->out_of_memory) buf += "<out of memory>";
    return buf;
}

std::string dump_tree(const essl::node *n)
{
    std::ostringstream out;
    dump(out, n);
    return out.str();
}

std::string dump_unit(const essl::node *unit)
{
    std::ostringstream out;
    // A null unit gives an empty string, so callers may pass on a failed parse directly.
    for (unsigned i = 0; unit != nullptr && i < unit->hdr.n_children; ++i) {
        if (i > 0) out << ' ';
        dump(out, unit->hdr.children[i]);
    }
    return out.str();
}

std::string parse_and_dump(const std::string &source, std::string *log, stage kind)
{
    front_end f(source, kind);
    essl::node *root = f.parse();
    // The log is read after parsing, and the dump below is finished before f and its pool go away.
    if (log != nullptr) *log = f.log();
    return dump_unit(root);
}

unsigned count_overloads(essl::symbol *s)
{
    unsigned n = 0;
    // Follows the chain only while the entries are builtin functions, so null or any other kind of
    // symbol at the start counts as 0.
    for (; s != nullptr && s->kind == essl::SYM_KIND_BUILTIN_FUNCTION; s = s->next) ++n;
    return n;
}

}  // namespace essl_test
