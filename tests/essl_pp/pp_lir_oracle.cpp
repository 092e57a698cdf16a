// The graph interpreter of the middle-end tests, built into this program as
// the oracle of the end-to-end tests.
#include "../essl_middle/lir_interpreter.cpp"
