// Scalar constant arithmetic shared by both targets: every constant is a 32-bit float.
#ifndef ESSL_BACKEND_ARITHMETIC_H
#define ESSL_BACKEND_ARITHMETIC_H

#include "common/essl_node.h"
#include "common/essl_target.h"

namespace essl {

scalar_type _essl_backend_constant_fold(const type_specifier *type, expression_operator op, scalar_type a,
                                        scalar_type b, scalar_type c);
void _essl_backend_constant_fold_sized(expression_operator op, scalar_type *ret, unsigned size, const scalar_type *a,
                                       const scalar_type *b, const scalar_type *c, const type_specifier *atype,
                                       const type_specifier *btype);
scalar_type _essl_backend_float_to_scalar(float value);
scalar_type _essl_backend_int_to_scalar(int value);
scalar_type _essl_backend_bool_to_scalar(int value);
float _essl_backend_scalar_to_float(scalar_type value);
int _essl_backend_scalar_to_int(scalar_type value);
int _essl_backend_scalar_to_bool(scalar_type value);
scalar_type _essl_backend_convert_scalar(const type_specifier *type, scalar_type value);
unsigned _essl_clz32(uint32_t x);

// Puts the nine scalar hooks above into a descriptor; both targets use the same ones.
void _essl_backend_set_scalar_hooks(target_descriptor *desc);

}  // namespace essl

#endif
