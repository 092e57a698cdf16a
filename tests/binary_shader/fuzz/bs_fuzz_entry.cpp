// libFuzzer entry point: one input is loaded as a vertex and a fragment
// shader, linked, queried, relinked, merged and reset. Corpus directories
// named on the command line are created and seeded with the builder's
// containers, so one command runs a bounded session from scratch.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bst::fuzz_one_input(data, size);
    bst::mem_reset();
    return 0;
}
