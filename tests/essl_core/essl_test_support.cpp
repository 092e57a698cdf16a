/*
 * Defines the static members of counting_allocator with their starting values, fail_after being
 * true.
 */
#include "essl_test_support.h"

namespace essl_test {

unsigned counting_allocator::calls = 0;
unsigned counting_allocator::fail_at = 0;
bool counting_allocator::fail_after = true;
unsigned counting_allocator::frees = 0;
std::set<void *> *counting_allocator::live = nullptr;

}  // namespace essl_test
