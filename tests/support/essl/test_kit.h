// What the compiler's tests share: a malloc allocator pair, an allocator that
// fails on a budget and tracks what is live, a one-call compile through the
// public entry, and a pool with options and a target descriptor.
#ifndef ESSL_TEST_KIT_H
#define ESSL_TEST_KIT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/compiler_options.h"
#include "common/essl_mem.h"
#include "common/essl_symbol.h"
#include "common/essl_target.h"
#include "essl/essl_compiler.h"

namespace essl_test {

// malloc and free; a request for nothing gets one byte, so it never reads as failure.
void *malloc_alloc(essl_size_t size);
void malloc_free(void *p);

// A malloc-backed allocator for allocation-failure sweeps (state is global: the
// compiler takes plain function pointers). It counts calls and fails call
// `fail_at` (1-based; 0: none) and, with `keep_failing`, every later one; with a
// byte budget it also fails any call that would take the bytes live past it.
// It remembers the blocks handed out and flags a free of anything else.
struct failing_allocator {
    static void reset(unsigned fail_at = 0, bool keep_failing = true, size_t byte_budget = 0);
    // Fails the nth call from now (and, with keep_failing, every later one),
    // keeping the count and the blocks handed out.
    static void fail_next(bool keep_failing, unsigned nth = 1);
    // Stops failing calls, keeping the count and the blocks handed out.
    static void stop_failing();
    static void *alloc(essl_size_t size);
    static void release(void *p);

    static unsigned calls();
    static unsigned frees();
    static size_t live();        // blocks handed out and not freed
    static size_t live_bytes();  // their bytes
    static size_t peak_bytes();  // the most live_bytes has been since reset
};

// Everything a compile through the public entry leaves to look at.
struct compile_result {
    bool created = false;  // _essl_new_compiler gave a context
    bool options_ok = true;
    int result = -1;  // _essl_run_compiler's result; -1 also when no context was made
    int n_errors = 0;
    int n_warnings = 0;
    std::string log;
    std::vector<unsigned char> binary;
};

struct option_setting {
    compiler_option option;
    int value;
};

// Compiles `source` (one string) for `kind` and hardware revision `hw_rev` with
// the given allocator, after setting `options`; a failing option stops before the run.
compile_result compile(shader_kind kind, const std::string &source, unsigned hw_rev,
                       std::initializer_list<option_setting> options = {}, alloc_func alloc = malloc_alloc,
                       free_func free_fn = malloc_free);
compile_result compile(shader_kind kind, const std::string &source, unsigned hw_rev,
                       const std::vector<option_setting> &options, alloc_func alloc = malloc_alloc,
                       free_func free_fn = malloc_free);

// The whole error log of a context.
std::string error_log(compiler_context *ctx);

// Shaders of about 6.3 million rows of arrays of structs whose rows alternate between full
// and part rows (two of them), and one of arrays of 31-row structs beside 100 small globals
// that go into the free columns of the part rows. `head` opens each source (after it,
// `uniform int j; uniform vec4 u;`); `output` is the variable main writes.
std::vector<std::string> tall_alternating_row_sources(const std::string &head, const char *output);

// A pool over an allocator (malloc by default) with compiler options and the
// descriptor of a target: the GP for vertex shaders, the PP for fragment shaders.
class TargetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Fresh options (set up for `hw_rev` when given) and a descriptor for `kind` on them.
    void new_target(essl::target_kind kind, std::optional<unsigned> hw_rev = std::nullopt);

    // A struct type with the given (name, type) members in order; the members take
    // `member_precision` when given, else the default qualifiers.
    using struct_members = std::initializer_list<std::pair<const char *, const essl::type_specifier *>>;
    essl::type_specifier *struct_type(struct_members members,
                                      std::optional<essl::precision_qualifier> member_precision = std::nullopt);
    // A global variable at `address` with no external or gradient index.
    essl::symbol *global_variable(const char *name, const essl::type_specifier *t, essl::address_space_kind as,
                                  int address, essl::precision_qualifier precision);

    alloc_func alloc = malloc_alloc;
    free_func free_fn = malloc_free;
    essl::mempool_tracker tracker{};
    essl::mempool pool{};
    essl::compiler_options *opts = nullptr;
    essl::target_descriptor *desc = nullptr;
};

// The source of struct types S0 to S<depth - 1>: S0 holds a float and a vec2, and each further one
// a float followed by the one before, so that the offset of every level's struct member takes a
// walk of the levels below it.
inline std::string struct_chain_after_floats(int depth)
{
    std::string src = "struct S0 { float a; vec2 b; };\n";
    for (int k = 1; k < depth; ++k)
        src += "struct S" + std::to_string(k) + " { float f; S" + std::to_string(k - 1) + " a; };\n";
    return src;
}

}  // namespace essl_test

#endif
