#include "tests/support/essl/conformance_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace conformance {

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
    const int n = size * cols;
    if (static_cast<int>(args.size()) == n) {
        *out = args;
    } else if (args.size() == 1 && cols > 1) {
        out->assign(static_cast<size_t>(n), 0.0f);
        for (int c = 0; c < cols; ++c) (*out)[static_cast<size_t>(c * size + c)] = args[0];
    } else if (args.size() == 1) {
        out->assign(static_cast<size_t>(n), args[0]);
    } else {
        return false;
    }
    return true;
}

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

const char *float_type(int size) { return size == 1 ? "float" : size == 2 ? "vec2" : size == 3 ? "vec3" : "vec4"; }

void replace_all(std::string *s, const std::string &from, const std::string &to)
{
    for (size_t p = s->find(from); p != std::string::npos; p = s->find(from, p + to.size())) s->replace(p, from.size(), to);
}

bool close_enough(float got, float want, char base)
{
    if (base != 'f') return std::fabs(got - want) < 0.5f;
    return std::fabs(got - want) <= 1e-3f * std::max(1.0f, std::fabs(want));
}

}  // namespace conformance
