// The compiler object behind the public interface: one compilation and the pool it lives in.
#ifndef ESSL_COMPILER_CONTEXT_H
#define ESSL_COMPILER_CONTEXT_H

#include "common/compiler_options.h"
#include "common/essl_mem.h"
#include "common/essl_target.h"
#include "common/output_buffer.h"
#include "essl/essl_compiler.h"
#include "frontend/frontend.h"

struct compiler_context {
    essl::compiler_options *options;
    essl::frontend_context *frontend_ctx;
    essl::mempool_tracker mem_tracker;
    essl::mempool pool;
    essl::target_descriptor *desc;
    essl::translation_unit *tu;
    essl::output_buffer out_buf;
    // A run consumes the scanner; a second run is refused.
    essl::essl_bool has_run;
    // The binary is handed out only after a successful run.
    essl::essl_bool run_succeeded;
};

namespace essl {

// Creates a compiler that uses a descriptor the caller made (and its options).
compiler_context *_essl_new_compiler_for_target(target_descriptor *desc, const char *concatenated_input_string,
                                                const int *source_string_lengths, unsigned n_source_strings,
                                                alloc_func alloc, free_func free_fn);

}  // namespace essl

#endif
