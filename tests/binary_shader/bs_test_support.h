// Test support for the loader: a container builder that writes the block
// framing of compiled-shader containers, a host-memory stand-in for GPU
// memory references, and helpers that run loads and links.
#ifndef VORA_TESTS_BINARY_SHADER_BS_TEST_SUPPORT_H
#define VORA_TESTS_BINARY_SHADER_BS_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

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

using Bytes = std::vector<uint8_t>;

/* Little-endian byte writer with block framing. */
class B {
public:
    B() = default;
    B(std::initializer_list<uint8_t> bytes) : d(bytes) {}
    B &u8(uint32_t v);
    B &u16(uint32_t v);
    B &s16(int32_t v) { return u16(static_cast<uint16_t>(v)); }
    B &u32(uint32_t v);
    B &f32(float v);
    B &raw(const Bytes &bytes);
    B &raw(const B &other) { return raw(other.d); }
    B &zeros(size_t n);
    /* Appends a block: 4-character tag, u32 payload size, payload. */
    B &blk(const char *tag, const B &payload);
    /* Appends a "STRI" block padded with 1 to 4 zero bytes. */
    B &str(const std::string &name);
    Bytes d;
};

B blk(const char *tag, const B &payload);
B cat(std::initializer_list<B> parts);

/* One record of a "SUNI", "SATT" or "SVAR" table. */
struct Sym {
    std::string name;
    uint8_t datatype = 1;
    uint16_t vector_size = 4;
    uint16_t vector_stride = 4;
    uint16_t array_size = 0;
    uint16_t array_stride = 4;
    uint8_t bit_precision = 32;
    uint8_t precision = 3;
    uint8_t invariant = 0;
    int16_t location = 0;
    int16_t parent = -1; /* uniforms */
    uint8_t clamped = 0; /* varyings */
    int16_t attribute_copy = -1;
    uint8_t version = 2;
    B extra; /* blocks after the fields */
};

B vuni(const Sym &s);
B vatt(const Sym &s);
B vvar(const Sym &s);
B suni(uint32_t cells, std::initializer_list<B> records, int32_t count = -1);
B satt(std::initializer_list<B> records, int32_t count = -1);
B svar(std::initializer_list<B> records, int32_t count = -1);
B vini(std::initializer_list<float> values);

/* Geometry-processor code: n zeroed 128-bit instruction words. */
B gp_code(uint32_t instructions);
B cver(uint32_t core, std::initializer_list<B> blocks);
B cfra(uint32_t core, std::initializer_list<B> blocks);
B qbc1(std::initializer_list<B> shaders);

/* Minimal valid shaders. */
B default_vertex_body(); /* core word, "DBIN" of one instruction */
B vertex_container(std::initializer_list<B> extra_blocks, uint32_t instructions = 1);
B fragment_container(std::initializer_list<B> extra_blocks);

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

/* A shader record that is reset when it goes out of scope. */
struct Shader {
    Shader() { __vora_shader_binary_state_init(&so); }
    ~Shader() { __vora_shader_binary_state_reset(&so); }
    Shader(const Shader &) = delete;
    Shader &operator=(const Shader &) = delete;
    vora_err_code load(uint32_t type, const B &container);
    std::string log();
    bs_shader so;
};

struct Program {
    Program() { __vora_program_binary_state_init(&po); }
    ~Program() { __vora_program_binary_state_reset(&po); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    vora_err_code link(bs_shader *vs, bs_shader *fs);
    std::string log();
    bs_program po;
};

std::string log_text(bs_log *log);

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
