/*
 * Flattens a struct or array value, given as separately named entries, into one list of
 * components. It walks the type depth first, extending the name with ".member" or "[i]" on the way
 * down and appending at the leaves, so the list follows declaration order.
 */
#include "tests/support/essl/member_values.h"

namespace essl_test {

namespace {

bool gather(const essl::type_specifier *t, const std::string &name, const std::map<std::string, std::vector<float>> &in,
            std::vector<float> *dense)
{
    // Updated with |=, which does not short-circuit: later members are still appended after a
    // match.
    bool found = false;
    switch (t->basic_type) {
    case essl::TYPE_STRUCT:
        for (const essl::single_declarator *m = t->members; m != nullptr; m = m->next)
            found |= gather(m->type, name + "." + std::string(m->name.ptr, static_cast<size_t>(m->name.len)), in, dense);
        return found;
    case essl::TYPE_ARRAY_OF:
        for (int i = 0; i < t->u.array_size; ++i)
            found |= gather(t->child_type, name + "[" + std::to_string(i) + "]", in, dense);
        return found;
    default: {
        const bool matrix = t->basic_type == essl::TYPE_MATRIX_OF;
        const unsigned rows = essl::_essl_get_type_vec_size(matrix ? t->child_type : t);
        const size_t n = (matrix ? t->u.matrix_n_columns : 1u) * (rows == 0 ? 1u : rows);
        auto it = in.find(name);
        // Missing components become zero so that later members keep their offsets: a vec3 with
        // entry {1, 2} appends 1, 2, 0.
        for (size_t i = 0; i < n; ++i) dense->push_back(it != in.end() && i < it->second.size() ? it->second[i] : 0.0f);
        return it != in.end();
    }
    }
}

}  // namespace

bool values_by_member(const essl::type_specifier *t, const std::string &name,
                      const std::map<std::string, std::vector<float>> &in, std::vector<float> *dense)
{
    dense->clear();
    if (t->basic_type != essl::TYPE_STRUCT && t->basic_type != essl::TYPE_ARRAY_OF) return false;
    return gather(t, name, in, dense);
}

}  // namespace essl_test
