// The info log of shader and program records: lines made of an error code,
// a blank, the message and a newline.
#ifndef VORA_SHARED_BINARY_SHADER_BS_ERROR_H
#define VORA_SHARED_BINARY_SHADER_BS_ERROR_H

#include "base/vora_types.h"

// Keeps one info log per shader or program record; bs_shader and bs_program each embed a bs_log by
// value. A log has two sources of text: heap text that the log owns, and a pointer to a fixed line
// for running out of memory. The general calls take a bs_log, while the link and validation
// reporters take the whole program and the names and numbers of the failure.
VORA_C_BEGIN

typedef struct bs_log {
    char *log;               /* heap text owned by the log, null when empty */
    // The line is static, so recording it needs no allocation at a moment when one has just
    // failed. It must not be freed with the heap text.
    char *log_out_of_memory; /* null, or the fixed static out-of-memory line */
} bs_log;

// Only declared, because bs_object.h defines it and includes this header for bs_log.
struct bs_program;

VORA_EXPORT void bs_clear_error(bs_log *log);
VORA_EXPORT void bs_set_error_out_of_memory(bs_log *log);
VORA_EXPORT vora_bool bs_is_error_log_set_to_out_of_memory(bs_log *log);
VORA_EXPORT void bs_set_error(bs_log *log, const char *errortype, const char *message);
VORA_EXPORT void bs_get_log(bs_log *log, u32 bufsize, int *length, char *infolog);
VORA_EXPORT void bs_get_log_length(bs_log *log, int *length);

VORA_EXPORT void bs_set_program_validate_error_sampler_out_of_range(struct bs_program *po, const char *samplername,
                                                                    u32 bound_unit, u32 max_unit);
VORA_EXPORT void bs_set_program_validate_error_sampler_of_different_types_share_unit(struct bs_program *po,
                                                                                     const char *samplername1,
                                                                                     const char *samplername2,
                                                                                     u32 unit);
VORA_EXPORT void bs_set_program_link_error_attribute_bound_outsize_of_legal_range(struct bs_program *po,
                                                                                  const char *attributename,
                                                                                  u32 usedslot, u32 maxslot);
VORA_EXPORT void bs_set_program_link_error_missing_vertex_shader_varying(struct bs_program *po,
                                                                        const char *varyingname);
VORA_EXPORT void bs_set_program_link_error_type_mismatch_varying(struct bs_program *po, const char *reason);

VORA_C_END

#endif
