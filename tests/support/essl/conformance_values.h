// Reading the values blocks of the public conformance cases and building the
// pieces of source that the cases leave open.
#ifndef ESSL_TEST_CONFORMANCE_VALUES_H
#define ESSL_TEST_CONFORMANCE_VALUES_H

#include <string>
#include <vector>

namespace conformance {

// One line of a values block: "input vec2 in0 = [ vec2(1.0, 2.0) | ... ];".
struct value_decl {
    std::string kind, type, name;
    std::vector<std::vector<float>> sets;  // one per value set, components in declaration order
};

std::string trim(const std::string &s);
// Basic type ('f', 'i' or 'b'), vector size and column count of a values-block type.
bool type_shape(const std::string &t, char *base, int *size, int *cols);
// One value ("1.0", "true", "vec3(1.0, 2.0, 3.0)", "mat2(1.0)") as its components.
bool parse_value(const std::string &text, int size, int cols, std::vector<float> *out);
// One complete declaration of a values block, precision qualifiers allowed.
bool parse_decl(const std::string &line, value_decl *d);
const char *float_type(int size);
void replace_all(std::string *s, const std::string &from, const std::string &to);
// Whether a value read back from a colour matches the expected one.
bool close_enough(float got, float want, char base);

}  // namespace conformance

#endif
