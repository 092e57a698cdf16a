// Scheduling information: work measure of the pass for tests.
#ifndef ESSL_BACKEND_EXTRA_INFO_H
#define ESSL_BACKEND_EXTRA_INFO_H

namespace essl {

// Phi sources that `_essl_calculate_extra_info` on this thread has walked so
// far; a measure of the pass's work for tests.
unsigned long long _essl_calculate_extra_info_phi_sources_walked();

}  // namespace essl

#endif
