// Shared fixture of the back-end tests: a pool over malloc, GP options and
// descriptor, and builders for types and symbols.
#ifndef ESSL_BACKEND_SUPPORT_H
#define ESSL_BACKEND_SUPPORT_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend_common.h"
#include "backend/liveness.h"
#include "common/compiler_options.h"
#include "common/error_reporting.h"
#include "common/essl_list.h"
#include "frontend/frontend.h"
#include "tests/support/essl/test_kit.h"
#include "voragx/voragx_target.h"

namespace backend_test {

// What the error context has logged so far.
inline std::string error_log(essl::error_context *err)
{
    std::string s(essl::_essl_error_get_log_size(err) + 1, '\0');
    essl::_essl_error_get_log(err, &s[0], s.size());
    return s.c_str();
}

class BackendTest : public essl_test::TargetTest {
protected:
    void SetUp() override;

    // Rebuilds the descriptor for a hardware revision (with its workarounds).
    void set_hw_rev(unsigned hw_rev);

    const essl::type_specifier *fvec(unsigned n);
    const essl::type_specifier *mat(unsigned columns, unsigned rows = 0);
    const essl::type_specifier *array(const essl::type_specifier *t, int n);
    // A struct with the given (name, type) members, in order.
    const essl::type_specifier *structure(std::initializer_list<std::pair<const char *, const essl::type_specifier *>> m,
                                          essl::precision_qualifier member_precision = essl::PREC_HIGH);
    essl::symbol *var(const char *name, const essl::type_specifier *t, essl::address_space_kind as, int address = -1,
                      essl::precision_qualifier prec = essl::PREC_HIGH);
    // A range of no variable from (position, live mask below it) pairs, latest position first; the
    // last point is the definition.
    essl::live_range *range_of_points(const std::vector<std::pair<int, unsigned>> &points);
};

}  // namespace backend_test

#endif
