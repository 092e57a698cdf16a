// The graph interpreter of the middle-end tests, built into this program as
// the oracle of the end-to-end tests.
#include "tests/support/essl/lir_interpreter.h"
