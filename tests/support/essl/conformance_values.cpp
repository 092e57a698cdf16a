/*
 * Turns the text of shader conformance cases into records, builds complete stage sources from them
 * and runs a corpus of case files through a callback. The reader works line by line and fills one
 * record at a time; declared values become flat lists of floats, one list per value set. The
 * source builders declare those values for one stage and put the text into the body's
 * placeholders. The corpus runner asks for a reason not to run a case before it calls the
 * callback, and the set lookup counts on that check having passed.
 */
#include "tests/support/essl/conformance_values.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace conformance {

// A text of blanks alone gives an empty string. The carriage return is in the set so that
// directives from files with CRLF line ends still compare equal.
std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Basic type, vector size and column count of a values-block type.
bool type_shape(const std::string &t, char *base, int *size, int *cols)
{
    *cols = 1;
    if (t == "float" || t == "int" || t == "bool") {
        *base = t[0];
        *size = 1;
        return true;
    }
    if (t.size() == 4 && t.compare(0, 3, "vec") == 0) {
        *base = 'f';
        *size = t[3] - '0';
        return true;
    }
    if (t.size() == 5 && (t[0] == 'i' || t[0] == 'b') && t.compare(1, 3, "vec") == 0) {
        *base = t[0];
        *size = t[4] - '0';
        return true;
    }
    // Only square matrices are known, so one digit gives both rows and columns. A column count
    // above 1 is how the other functions recognise a matrix.
    if (t.size() == 4 && t.compare(0, 3, "mat") == 0) {
        *base = 'f';
        *size = *cols = t[3] - '0';
        return true;
    }
    return false;
}

// One value ("1.0", "true", "vec3(1.0, 2.0, 3.0)", "mat2(1.0)") as its components.
bool parse_value(const std::string &text, int size, int cols, std::vector<float> *out)
{
    std::string s = trim(text);
    std::vector<float> args;
    size_t open = s.find('(');
    // Takes the text between the first '(' and the last ')', or all of it for a bare scalar. The
    // constructor's name is not looked at, because size and cols come from the declared type.
    std::string inner = open == std::string::npos ? s : s.substr(open + 1, s.rfind(')') - open - 1);
    std::stringstream ss(inner);
    std::string tok;
    while (std::getline(ss, tok, ',')) {
        tok = trim(tok);
        if (tok == "true") {
            args.push_back(1.0f);
        } else if (tok == "false") {
            args.push_back(0.0f);
        } else {
            char *end = nullptr;
            float v = std::strtof(tok.c_str(), &end);
            if (end == tok.c_str()) return false;
            args.push_back(v);
        }
    }
    // A full argument list is taken as written, and a plain scalar (n = 1) also ends up in that
    // branch. A single argument is spread by the GLSL constructor rules below; any other count,
    // including none, is refused.
    const int n = size * cols;
    if (static_cast<int>(args.size()) == n) {
        *out = args;
    } else if (args.size() == 1 && cols > 1) {
        out->assign(static_cast<size_t>(n), 0.0f);
        // One scalar goes on the diagonal of a matrix. For mat2(1.0) the index c * size + c is 0
        // and then 3, which gives {1, 0, 0, 1}.
        for (int c = 0; c < cols; ++c) (*out)[static_cast<size_t>(c * size + c)] = args[0];
    } else if (args.size() == 1) {
        out->assign(static_cast<size_t>(n), args[0]);
    } else {
        return false;
    }
    return true;
}

// The part before the first '=' must come down to kind, type and name once precision qualifiers
// are removed. Fields are filled along the way and sets are appended, so d must start empty and
// may be half filled after a false return.
bool parse_decl(const std::string &line, value_decl *d)
{
    std::stringstream ss(line);
    std::vector<std::string> words;
    std::string w;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::stringstream head(line.substr(0, eq));
    while (head >> w) words.push_back(w);
    words.erase(std::remove_if(words.begin(), words.end(),
                               [](const std::string &x) { return x == "lowp" || x == "mediump" || x == "highp"; }),
                words.end());
    if (words.size() != 3) return false;
    d->kind = words[0];
    d->type = words[1];
    d->name = words[2];
    char base;
    int size, cols;
    if (!type_shape(d->type, &base, &size, &cols)) return false;
    std::string list = line.substr(eq + 1);
    size_t lb = list.find('['), rb = list.rfind(']');
    std::vector<std::string> items;
    // In a bracketed list '|' divides the sets: [ 1.0 | -2.5 ] gives two items. Without brackets,
    // the text up to the ';' is the one item.
    if (lb != std::string::npos && rb != std::string::npos) {
        std::string inner = list.substr(lb + 1, rb - lb - 1);
        std::stringstream is(inner);
        std::string item;
        while (std::getline(is, item, '|')) items.push_back(item);
    } else {
        items.push_back(list.substr(0, list.find(';')));
    }
    for (const std::string &item : items) {
        std::vector<float> v;
        if (!parse_value(item, size, cols, &v)) return false;
        d->sets.push_back(v);
    }
    return true;
}

namespace {

// Feeds text of a values block (any mix of braces and declarations, a
// declaration possibly spread over lines); false once the closing brace is read.
bool feed_values(const std::string &text, std::string *pending, shader_case *c)
{
    // The caller owns pending, which carries an unfinished declaration from line to line until its
    // ';' arrives. Whatever follows the closing brace on the same line is not read.
    for (char ch : text) {
        if (ch == '{') continue;
        if (ch == '}') return false;
        *pending += ch;
        if (ch != ';') continue;
        value_decl d;
        if (parse_decl(*pending, &d)) {
            c->values.push_back(d);
        } else if (c->unparsed.empty()) {
            // Reading goes on after a bad declaration so that the end of the block is still found.
            // The text kept here makes reason_not_run skip the case.
            c->unparsed = trim(*pending);
        }
        pending->clear();
    }
    *pending += ' ';
    // The blank just added stands for the line break, so a list split as "[ 2.0" and "| -5.0 ];"
    // joins up without gluing words together.
    return true;
}

// Without a '#', find gives npos and the whole line is kept. Body lines must not pass through
// here, since '#' starts their preprocessor directives.
std::string without_comment(const std::string &t) { return trim(t.substr(0, t.find('#'))); }

}  // namespace

// A line is handled by the first state that applies: copying a body (source is set), inside a
// values block, inside a case, or between cases. Lines with no meaning there, such as a group
// header or the end of a group, are passed over. A case is stored at its end line, so one cut off
// by the end of the text is not returned.
std::vector<shader_case> read_cases(const std::string &text, const std::string &file)
{
    std::vector<shader_case> cases;
    std::istringstream in(text);
    std::string line, pending, *source = nullptr;
    shader_case cur;
    bool in_case = false, in_values = false;
    while (std::getline(in, line)) {
        if (source != nullptr) {
            // Body lines are copied untrimmed, blank ones included, so that __LINE__ and error
            // positions count from the first line of the body.
            if (trim(line) != "\"\"") {
                *source += line + "\n";
            } else {
                // The shared body is collected in cur.vertex, so the fragment copy has to wait
                // until the body is complete.
                if (cur.both) cur.fragment = cur.vertex;
                source = nullptr;
            }
            continue;
        }
        const std::string t = without_comment(line);
        if (in_values) {
            in_values = feed_values(t, &pending, &cur);
            continue;
        }
        const std::string word = t.substr(0, t.find_first_of(" \t{"));
        if (!in_case) {
            if (word == "case") {
                cur = shader_case{};
                cur.id = file + ":" + trim(t.substr(4));
                in_case = true;
            }
        } else if (word == "end") {
            cases.push_back(cur);
            in_case = false;
        } else if (word == "values") {
            cur.has_values = true;
            pending.clear();
            // The block may open and close on this very line, as in "values { output float out0 =
            // 1.123; }"; in_values then stays false.
            in_values = feed_values(t.substr(6), &pending, &cur);
        } else if (word == "expect") {
            cur.expect = trim(t.substr(6));
        } else if (word == "require") {
            cur.requirements.push_back(trim(t.substr(7)));
        } else if (t == "both \"\"") {
            cur.both = true;
            source = &cur.vertex;
        } else if (t == "vertex \"\"") {
            source = &cur.vertex;
        } else if (t == "fragment \"\"") {
            source = &cur.fragment;
        }
    }
    return cases;
}

std::vector<shader_case> read_case_file(const std::string &dir, const std::string &file)
{
    std::ifstream in(dir + "/" + file + ".test", std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return read_cases(text.str(), file);
}

std::vector<std::string> case_files(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        for (dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
            const std::string n = e->d_name;
            // The length test keeps a file named just ".test" from giving an empty name.
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".test") == 0) files.push_back(n.substr(0, n.size() - 5));
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

const char *float_type(int size) { return size == 1 ? "float" : size == 2 ? "vec2" : size == 3 ? "vec3" : "vec4"; }

// The search resumes behind the inserted text, so a replacement that contains from is not expanded
// again. from must not be empty, because an empty string is found at each position and the loop
// would not end.
void replace_all(std::string *s, const std::string &from, const std::string &to)
{
    for (size_t p = s->find(from); p != std::string::npos; p = s->find(from, p + to.size())) s->replace(p, from.size(), to);
}

namespace {

// Attributes and varyings in GLSL ES 1.00 must be float-based, so an ivec2 travels as a vec2. A
// matrix is float already and keeps its type.
struct shape {
    char base = 'f';
    int size = 1, cols = 1;
    bool plain() const { return base == 'f'; }
    // The float type that carries a value of this shape.
    std::string carrier_type(const std::string &type) const { return cols > 1 ? type : float_type(size); }
};

shape shape_of(const value_decl &d)
{
    shape s;
    type_shape(d.type, &s.base, &s.size, &s.cols);
    return s;
}

// The pieces the conformance suite puts in a stage's placeholders.
struct fill_parts {
    std::string declarations, setup, output;
};

// Fills the placeholders of `body`. Integer and boolean values live in
// variables of their own type, declared in ${SETUP} when the body has it and
// at global scope when it has not (`globals` holds those declarations); input
// conversions need ${SETUP}, which every body with such an input has.
std::string fill(std::string body, const fill_parts &p, const std::string &globals, bool vertex)
{
    const bool has_setup = body.find("${SETUP}") != std::string::npos;
    std::string decls = p.declarations + (has_setup ? "" : globals), single = decls;
    std::replace(single.begin(), single.end(), '\n', ' ');
    replace_all(&body, "${DECLARATIONS:single-line}", single);
    replace_all(&body, "${DECLARATIONS}", decls);
    replace_all(&body, "${SETUP}", (has_setup ? globals : "") + p.setup);
    replace_all(&body, "${OUTPUT}", p.output);
    replace_all(&body, "${POSITION_FRAG_COLOR}", vertex ? "gl_Position" : "gl_FragColor");
    replace_all(&body, "${FRAG_COLOR}", "gl_FragColor");
    return body;
}

}  // namespace

// An int in0 arrives as a_in0 in the vertex stage and v_in0 in the fragment stage. That leaves the
// name in0 free for the int variable that the body itself uses.
std::string carrier(const value_decl &d, bool vertex)
{
    if (d.kind == "uniform" || shape_of(d).plain()) return d.name;
    return (d.kind == "input" && vertex ? "a_" : "v_") + d.name;
}

// The pattern allows no ';' or brace between the word uniform and the name, so a match stays
// within one declaration, though it may span lines. The closing word boundary keeps uni0 from
// matching uni01.
bool declares_uniform(const std::string &source, const std::string &name)
{
    std::string escaped;
    for (char ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') escaped += '\\';
        escaped += ch;
    }
    const std::regex decl("\\buniform\\b[^;{}]*\\b" + escaped + "\\b");
    return std::regex_search(source, decl);
}

// An int input in0 gives the attribute "float a_in0", a variable "int in0" and the setup line "in0
// = int(a_in0);". An int output goes the other way with "v_out0 = float(out0);". Float-based
// values need no second variable.
std::string vertex_source(const shader_case &c)
{
    fill_parts p;
    std::string locals;
    p.declarations = "attribute highp vec4 dEQP_Position;\n";
    for (const value_decl &d : c.values) {
        const shape s = shape_of(d);
        const std::string ct = s.carrier_type(d.type), name = carrier(d, true);
        if (d.kind == "input") {
            p.declarations += "attribute highp " + ct + " " + name + ";\n";
            if (!s.plain()) {
                locals += d.type + " " + d.name + ";\n";
                p.setup += d.name + " = " + d.type + "(" + name + ");\n";
            }
        } else if (d.kind == "uniform") {
            // A uniform that the body declares itself must not be declared a second time.
            if (!declares_uniform(c.vertex, d.name)) p.declarations += "uniform " + d.type + " " + d.name + ";\n";
        } else {
            p.declarations += "varying " + ct + " " + name + ";\n";
            if (!s.plain()) {
                locals += d.type + " " + d.name + ";\n";
                p.output += name + " = " + ct + "(" + d.name + ");\n";
            }
        }
    }
    p.output += "gl_Position = dEQP_Position;\n";
    return fill(c.vertex, p, locals, true);
}

// Outputs are ordinary global variables in this stage, and gl_FragColor shows four components at a
// time. A matrix output therefore takes one source per column, while col has no effect on other
// types.
std::string fragment_source(const shader_case &c, const value_decl *out, int col)
{
    fill_parts p;
    std::string locals;
    for (const value_decl &d : c.values) {
        const shape s = shape_of(d);
        if (d.kind == "input") {
            p.declarations += "varying " + s.carrier_type(d.type) + " " + carrier(d, false) + ";\n";
            if (!s.plain()) {
                locals += d.type + " " + d.name + ";\n";
                p.setup += d.name + " = " + d.type + "(" + carrier(d, false) + ");\n";
            }
        } else if (d.kind == "uniform") {
            if (!declares_uniform(c.fragment, d.name)) p.declarations += "uniform " + d.type + " " + d.name + ";\n";
        } else {
            p.declarations += d.type + " " + d.name + ";\n";
        }
    }
    if (out != nullptr) {
        const shape s = shape_of(*out);
        std::string pad;
        // An ivec2 out2 gives "vec4(vec2(out2), 0.0, 0.0)", and column 1 of a mat3 out0 gives
        // "vec4(vec3(out0[1]), 0.0)".
        for (int i = s.size; i < 4; ++i) pad += ", 0.0";
        const std::string v = out->name + (s.cols > 1 ? "[" + std::to_string(col) + "]" : "");
        p.output = "gl_FragColor = vec4(" + std::string(float_type(s.size)) + "(" + v + ")" + pad + ");\n";
    }
    return fill(c.fragment, p, locals, false);
}

size_t value_set_count(const shader_case &c)
{
    size_t n = 1;
    for (const value_decl &d : c.values) n = std::max(n, d.sets.size());
    return n;
}

// A single set serves any i. Otherwise i must be below the number of sets, which holds for i below
// value_set_count once reason_not_run has returned "".
const std::vector<float> &value_in_set(const value_decl &d, size_t i) { return d.sets[d.sets.size() == 1 ? 0 : i]; }

std::string reason_not_run(const shader_case &c)
{
    if (!c.both) return "separate vertex and fragment sources (test_essl_linkage runs them)";
    if (!c.must_pass()) return "expects " + c.expect + " (test_essl_typecheck checks that it is refused)";
    if (!c.unparsed.empty()) return "value not understood: " + c.unparsed;
    for (const value_decl &d : c.values) {
        // Sets are paired by index, so one set may go with four, but two may not.
        if (d.sets.size() != 1 && d.sets.size() != value_set_count(c)) return "values with different numbers of sets";
    }
    for (const std::string &r : c.requirements) {
        if (r != "full_glsl_es_100_support") return "requires " + r;
    }
    return "";
}

// A line counts as an error if it starts with two numbers and a kind that is neither empty nor
// "Warning". When no line does, the whole log is returned, so that a failure still has text to
// show.
std::string error_lines(const std::string &log)
{
    static const std::regex header(R"(^\d+:\d+: ([^:]*): )");
    std::istringstream in(log);
    std::string line, errors;
    for (std::smatch m; std::getline(in, line);) {
        if (!std::regex_search(line, m, header) || m[1] == "Warning" || m[1].length() == 0) continue;
        errors += (errors.empty() ? "" : " / ") + line;
    }
    return errors.empty() ? trim(log) : errors;
}

// The conformance suite's own rule: a float output passes when
// |got - want| <= 0.05 * |want| + 0.05, so a value written with few digits
// (2.19 for 2.194286) still matches; integer and boolean outputs must be
// exact, which for a value carried as a float means the nearest integer.
bool close_enough(float got, float want, char base)
{
    // An expected 5 accepts 4.6 but not 4.5. A NaN makes the comparison false here and below, so
    // it does not match.
    if (base != 'f') return std::fabs(got - want) < 0.5f;
    return std::fabs(got - want) <= 0.05f * std::fabs(want) + 0.05f;
}

// The cases cover a block on one line, a declaration split over two, integer outputs without
// setup, a uniform declared by the body and a rounded expectation. In own_uniform the sets work
// out as 0.5 + 3 = 3.5 and 2.0 - 1 = 1.0. In few_digits the margin is 0.05 * 2.19 + 0.05 = 0.1595,
// well above the difference of about 0.0043.
const char k_harness_cases[] = R"cases(group harness "Cases the harnesses must read and fill"
    case one_line_values
        values { output float out0 = 1.123; }
        both ""
            precision mediump float;
            ${DECLARATIONS}
            void main()
            {
                out0 = 1.123;
                ${OUTPUT}
            }
        ""
    end

    case expect_pass
        expect pass
        values
        {
            input float in0 = [ 1.0 | -2.5 ];  # a comment
            output float out0 = [ 2.0
                                | -5.0 ];
        }
        both ""
            precision mediump float;
            ${DECLARATIONS}
            void main()
            {
                ${SETUP}
                out0 = in0 * 2.0;
                ${OUTPUT}
            }
        ""
    end

    # Integer and boolean outputs in a body without ${SETUP}; the declarations
    # on one line keep the line numbers.
    case outputs_without_setup
        values { output int out0 = 5; output bool out1 = true; output ivec2 out2 = ivec2(1, -2); }
        both ""
            precision mediump float;
            ${DECLARATIONS:single-line}
            void main()
            {
                out0 = __LINE__;
                out1 = out0 == 5;
                out2 = ivec2(1, -2);
                ${OUTPUT}
            }
        ""
    end

    case own_uniform
        values
        {
            uniform float uni0 = [ 0.5 | 2.0 ];
            input int in0 = [ 3 | -1 ];
            output float out0 = [ 3.5 | 1.0 ];
        }
        both ""
            precision mediump float;
            uniform float uni0;
            ${DECLARATIONS}
            void main()
            {
                ${SETUP}
                out0 = uni0 + float(in0);
                ${OUTPUT}
            }
        ""
    end

    # The exact value is 2.194286.
    case few_digits
        values { output float out0 = 2.19; }
        both ""
            precision highp float;
            ${DECLARATIONS}
            void main()
            {
                out0 = 6.0 / 3.5 + 1.8 * 2.6 - 4.2;
                ${OUTPUT}
            }
        ""
    end
end
)cases";

namespace {

// The id has the form file:name, as read_cases builds it, and the outcome must occur word for word
// in the text that the callback returns.
const known_failure k_single_stage_known_failures[] = {
    {"preprocessor:identifier_with_double_underscore", "Macro name '__VALUE__' reserved",
     "#define refuses a macro name that contains two underscores in a row as reserved"},
    {"preprocessor:line_2", "out0[3]: model 11",
     "__LINE__ in a macro argument gives the line of the scanner's position when the argument is expanded, which "
     "is after the token that ends the argument: the argument on line 10 ends at the ')' on line 11 and gives 11"},
};

}  // namespace

const known_failure *single_stage_known_failure(const std::string &id)
{
    for (const known_failure &k : k_single_stage_known_failures) {
        if (id == k.id) return &k;
    }
    return nullptr;
}

// The cases found are those run plus those skipped, and the cases run are those passed, known to
// fail or failed. A directory that is not there gives no failures either, so an empty result means
// something only when *run is above zero.
std::vector<std::string> run_stage_cases(const std::string &dir, const char *title,
                                         std::string (*run_case)(const shader_case &c), unsigned *run)
{
    unsigned found = 0, passed = 0;
    *run = 0;
    std::vector<std::string> failures, known, not_run;
    for (const std::string &file : case_files(dir)) {
        for (const shader_case &c : read_case_file(dir, file)) {
            if (!c.has_values) continue;
            ++found;
            const std::string skip = reason_not_run(c);
            if (!skip.empty()) {
                not_run.push_back(c.id + ": " + skip);
                continue;
            }
            ++*run;
            const std::string fail = run_case(c);
            const known_failure *k = single_stage_known_failure(c.id);
            if (k != nullptr) {
                // A case that passes gives an empty text, which does not contain the outcome, so a
                // listed case that starts to pass is reported here too.
                if (fail.find(k->outcome) == std::string::npos) {
                    failures.push_back(c.id + ": no longer fails as listed (gives \"" + fail + "\")");
                } else {
                    known.push_back(c.id + ": " + fail + ": " + k->why);
                }
            } else if (fail.empty()) {
                ++passed;
            } else {
                failures.push_back(c.id + ": " + fail);
            }
        }
    }
    std::printf("%s: %u cases with values found, %u run, %u passed, %zu known failures, %zu skipped\n", title, found,
                *run, passed, known.size(), not_run.size());
    for (const std::string &f : failures) std::printf("  failed: %s\n", f.c_str());
    for (const std::string &f : known) std::printf("  known failure: %s\n", f.c_str());
    for (const std::string &f : not_run) std::printf("  skipped: %s\n", f.c_str());
    return failures;
}

}  // namespace conformance
