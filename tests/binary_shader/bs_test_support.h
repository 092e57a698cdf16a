// Test support for the loader unit tests: a host-memory stand-in for GPU
// memory references and helpers that run loads and links (the container
// builder is in bs_test_builder.h).
#ifndef VORA_TESTS_BINARY_SHADER_BS_TEST_SUPPORT_H
#define VORA_TESTS_BINARY_SHADER_BS_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "bs_test_builder.h"
#include "shared/binary_shader/bs_internal.h"
#include "shared/binary_shader/bs_object.h"

/* Internal checks print their banner on standard output: send it to
 * standard error, where death tests look for it. */
#define EXPECT_BS_DEATH(statement, regex) \
    EXPECT_DEATH(                         \
        {                                 \
            fflush(stdout);               \
            dup2(2, 1);                   \
            statement;                    \
        },                                \
        regex)

namespace bst {

/* ------------------------------------------------------------ GPU memory */

struct MemAlloc {
    size_t size;
    uint32_t alignment;
    uint32_t usage;
};

/* Resets the stand-in's records (live references, allocations, maps). */
void mem_reset();
int mem_live_refs();
int mem_open_maps();
const std::vector<MemAlloc> &mem_allocs();
/* Makes the next mapping fail (once). */
void mem_fail_next_map();
/* Makes the n-th reference allocation from now fail (1 = the next). */
void mem_fail_ref_alloc(int n);
/* The bytes of a block behind a reference. */
Bytes &mem_bytes(vora_mem_ref *ref);

/* --------------------------------------------------------------- helpers */

struct Program {
    Program() { __vora_program_binary_state_init(&po); }
    ~Program() { __vora_program_binary_state_reset(&po); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    vora_err_code link(bs_shader *vs, bs_shader *fs);
    std::string log();
    bs_program po;
};

/* Loads and links a vertex and/or fragment container (an empty container
 * means that stage is absent). Returns the link result; load failures are
 * reported as test failures. */
vora_err_code link_containers(Program &p, const B &vertex, const B &fragment);

/* Containers that reach every reader; the fuzzer starts from these. */
std::vector<B> fuzz_seeds();

/* Runs every interface of the loader on one input; used by the fuzz target
 * and the robustness tests. */
void fuzz_one_input(const uint8_t *data, size_t size);

} // namespace bst

#endif
