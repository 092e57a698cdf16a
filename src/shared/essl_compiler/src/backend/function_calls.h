// Calls between user functions left in a translation unit.
#ifndef ESSL_BACKEND_FUNCTION_CALLS_H
#define ESSL_BACKEND_FUNCTION_CALLS_H

namespace essl {

struct translation_unit;

// Whether a function other than the entry point or a pilot function is still
// called or still calls: with function inlining off the middle end leaves
// calls in place, and neither back end lowers them.
bool _essl_has_user_function_calls(const translation_unit *tu);

}  // namespace essl

#endif
