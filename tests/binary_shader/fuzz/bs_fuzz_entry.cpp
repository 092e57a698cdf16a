// libFuzzer entry point: one input is loaded as a vertex and a fragment
// shader, linked, queried, relinked, merged and reset, then run again with
// one allocation failing. Corpus directories named on the command line are
// created and seeded with the builder's containers, so one command runs a
// bounded session from scratch.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bs_test_support.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    for (int i = 1; i < *argc; i++) {
        const char *arg = (*argv)[i];
        if (arg[0] == '-') {
            continue;
        }
        mkdir(arg, 0755);
        int n = 0;
        for (const bst::B &seed : bst::fuzz_seeds()) {
            std::ofstream out(std::string(arg) + "/seed" + std::to_string(n++), std::ios::binary);
            out.write(reinterpret_cast<const char *>(seed.d.data()), static_cast<std::streamsize>(seed.d.size()));
        }
    }
    return 0;
}

namespace {

/* Ends the run when the records left GPU memory or CPU memory behind. */
void check_released(const vora_bs::bs_alloc_test_control &allocs)
{
    /* GPU memory is invisible to the leak checker: every reference and
     * mapping must be gone once the records are reset. */
    if (bst::mem_live_refs() != 0 || bst::mem_open_maps() != 0 || allocs.outstanding != 0) {
        fprintf(stderr, "memory left after reset: %d GPU references, %d mappings, %lld CPU blocks\n",
                bst::mem_live_refs(), bst::mem_open_maps(), static_cast<long long>(allocs.outstanding));
        abort();
    }
    bst::mem_reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vora_bs::bs_alloc_test_begin(0);
    bst::fuzz_one_input(data, size);
    const vora_bs::bs_alloc_test_control counted = vora_bs::bs_alloc_test_end();
    check_released(counted);

    /* The same input once more with one allocation (CPU, GPU or mapping)
     * failing, chosen by the input's contents, so that the fuzzer also
     * walks the out-of-memory paths. */
    if (counted.count > 0) {
        uint64_t hash = 1469598103934665603ull;
        for (size_t i = 0; i < size; i++) {
            hash = (hash ^ data[i]) * 1099511628211ull;
        }
        vora_bs::bs_alloc_test_begin(1 + hash % counted.count);
        bst::fuzz_one_input(data, size);
        check_released(vora_bs::bs_alloc_test_end());
    }
    return 0;
}
