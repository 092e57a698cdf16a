// libFuzzer entry point for the compiler: the first byte of an input picks the
// stage (bit 0: vertex), small register files (bit 1), the hardware revision
// (bits 2-4; 0 is the default revision), no function inlining (bit 5) and no
// optional optimisations (bit 6); the rest is the source. A whole compile
// runs, front end to container, and must end in a result and a log. Corpus directories named on the command line are created
// and seeded with the conformance shaders, so one command runs a bounded
// session from scratch.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "essl/essl_compiler.h"
#include "tests/support/essl_corpus.h"

namespace {
void *fuzz_alloc(essl_size_t size) { return malloc(size); }
void fuzz_free(void *p) { free(p); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const std::string dir = essl_corpus::corpus_dir();
    for (int i = 1; i < *argc; i++) {
        const char *arg = (*argv)[i];
        if (arg[0] == '-' || dir.empty()) continue;
        mkdir(arg, 0755);
        int n = 0;
        for (const std::string &file : essl_corpus::case_files(dir)) {
            for (const essl_corpus::raw_case &c : essl_corpus::read_cases(dir, file)) {
                const std::string decls = essl_corpus::declarations(c);
                for (const auto &source : c.sources) {
                    std::ofstream out(std::string(arg) + "/seed" + std::to_string(n++), std::ios::binary);
                    out << (source.first ? '\1' : '\0') << essl_corpus::fill(source.second, source.first, decls);
                }
            }
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16) return 0;
    /* The revisions the compiler treats differently, each with its workarounds. */
    static const unsigned revisions[8] = {0x10002, 1, 2, 3, 5, 6, 0x10000, 0x105};
    const bool vertex = (data[0] & 1) != 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const int length = static_cast<int>(size - 1);
    compiler_context *ctx = _essl_new_compiler(vertex ? SHADER_KIND_VERTEX_SHADER : SHADER_KIND_FRAGMENT_SHADER, text,
                                               &length, 1, revisions[(data[0] >> 2) & 7], fuzz_alloc, fuzz_free);
    if (ctx == nullptr) return 0;
    if ((data[0] & 2) != 0) {
        (void)_essl_set_compiler_option(ctx, COMPILER_OPTION_NUM_VORAGX_WORK_REGISTERS, 3);
        (void)_essl_set_compiler_option(ctx, COMPILER_OPTION_NUM_VORAK3_REGISTERS, 3);
    }
    if ((data[0] & 32) != 0) (void)_essl_set_compiler_option(ctx, COMPILER_OPTION_ENABLE_FUNCTION_INLINING, 0);
    if ((data[0] & 64) != 0) {
        (void)_essl_set_compiler_option(ctx, COMPILER_OPTION_OPTIMISE_CONDITIONAL_SELECT, 0);
        (void)_essl_set_compiler_option(ctx, COMPILER_OPTION_OPTIMISE_GLOBAL_VARIABLES, 0);
        (void)_essl_set_compiler_option(ctx, COMPILER_OPTION_OPTIMISE_LOOP_ENTRY, 0);
        (void)_essl_set_compiler_option(ctx, COMPILER_OPTION_OPTIMISE_STORE_LOAD_FORWARDING, 0);
    }
    const int result = _essl_run_compiler(ctx);
    if (result != 0 && _essl_get_error_log_size(ctx) == 0) abort();
    if (result == 0 && _essl_get_binary_shader_size(ctx) == 0) abort();
    _essl_destroy_compiler(ctx);
    return 0;
}
