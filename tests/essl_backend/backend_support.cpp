#include "backend_support.h"

using namespace essl;

namespace backend_test {

void BackendTest::SetUp()
{
    essl_test::TargetTest::SetUp();
    if (HasFatalFailure()) return;
    new_target(TARGET_VERTEX_SHADER);
}

void BackendTest::set_hw_rev(unsigned hw_rev) { new_target(TARGET_VERTEX_SHADER, hw_rev); }

const type_specifier *BackendTest::fvec(unsigned n)
{
    return _essl_new_basic_type(&pool, TYPE_FLOAT, n, SIZE_FP32, INT_SIGNED);
}

const type_specifier *BackendTest::mat(unsigned columns, unsigned rows)
{
    return _essl_new_matrix_of_type(&pool, fvec(rows == 0 ? columns : rows), columns);
}

const type_specifier *BackendTest::array(const type_specifier *t, int n) { return _essl_new_array_of_type(&pool, t, n); }

const type_specifier *BackendTest::structure(
    std::initializer_list<std::pair<const char *, const type_specifier *>> members, precision_qualifier prec)
{
    type_specifier *s = _essl_new_type(&pool);
    s->basic_type = TYPE_STRUCT;
    single_declarator **tail = &s->members;
    for (const auto &m : members) {
        qualifier_set q;
        _essl_init_qualifier_set(&q);
        q.precision = prec;
        string name = _essl_cstring_to_string_nocopy(m.first);
        single_declarator *d = _essl_new_single_declarator(&pool, m.second, q, &name, s, 0);
        *tail = d;
        tail = &d->next;
    }
    return s;
}

symbol *BackendTest::var(const char *name, const type_specifier *t, address_space_kind as, int address,
                         precision_qualifier prec)
{
    qualifier_set q;
    _essl_init_qualifier_set(&q);
    q.precision = prec;
    symbol *s = _essl_new_variable_symbol(&pool, _essl_cstring_to_string_nocopy(name), t, q, SCOPE_GLOBAL, as, 0);
    s->address = address;
    s->opt.external_index = -1;
    s->opt.grad_index = -1;
    return s;
}

}  // namespace backend_test
