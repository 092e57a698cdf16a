// Values of a struct uniform given member by member ("s.a", "s.b.c",
// "s.list[1]"), the way the conformance cases name them.
#ifndef ESSL_TEST_MEMBER_VALUES_H
#define ESSL_TEST_MEMBER_VALUES_H

#include <map>
#include <string>
#include <vector>

#include "common/essl_type.h"

namespace essl_test {

// The components of a value of type t named `name`, in declaration order,
// gathered from the entries named after its members; members without an entry
// are zero. False when no entry names a member.
bool values_by_member(const essl::type_specifier *t, const std::string &name,
                      const std::map<std::string, std::vector<float>> &in, std::vector<float> *dense);

}  // namespace essl_test

#endif
