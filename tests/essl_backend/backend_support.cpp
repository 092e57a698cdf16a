/*
 * Sets up a vertex-shader target for the back-end tests and builds the types, symbols and live
 * ranges they work on. Types and ranges come from the fixture's pool, and matrix types are made
 * from its float vectors.
 */
#include "backend_support.h"

using namespace essl;

namespace backend_test {

void BackendTest::SetUp()
{
    essl_test::TargetTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that call, so it is checked here.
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
    // Without a row count the matrix is square: mat(3) has three columns of vec3, mat(4, 2) four
    // of vec2.
    return _essl_new_matrix_of_type(&pool, fvec(rows == 0 ? columns : rows), columns);
}

const type_specifier *BackendTest::array(const type_specifier *t, int n) { return _essl_new_array_of_type(&pool, t, n); }

const type_specifier *BackendTest::structure(
    std::initializer_list<std::pair<const char *, const type_specifier *>> members, precision_qualifier prec)
{
    return struct_type(members, prec);
}

symbol *BackendTest::var(const char *name, const type_specifier *t, address_space_kind as, int address,
                         precision_qualifier prec)
{
    return global_variable(name, t, as, address, prec);
}

live_range *BackendTest::range_of_points(const std::vector<std::pair<int, unsigned>> &points)
{
    live_delimiter *head = nullptr, **tail = &head;
    for (size_t k = 0; k < points.size(); ++k) {
        // Nothing is sorted: {{9, 1}, {5, 3}} gives a use at 9, then the definition at 5.
        live_delimiter *d =
            _essl_liveness_new_delimiter(&pool, nullptr, k + 1 == points.size() ? LIVE_DEF : LIVE_USE, points[k].first);
        EXPECT_NE(d, nullptr);
        d->live_mask = points[k].second;
        d->mask = d->live_mask;
        *tail = d;
        tail = &d->next;
    }
    live_range *r = _essl_liveness_new_live_range(&pool, nullptr, head);
    EXPECT_NE(r, nullptr);
    return r;
}

}  // namespace backend_test
