// The PP back end's driver pieces: the program writer for the serializer and
// the two clean-up passes on instruction words after address assignment.
#ifndef ESSL_VORAK3_DRIVER_H
#define ESSL_VORAK3_DRIVER_H

#include "common/error_reporting.h"
#include "common/output_buffer.h"
#include "frontend/frontend.h"
#include "middle/basic_block.h"

namespace essl {

// The largest number of work registers the PP has.
constexpr int VK3_MAX_WORK_REGISTERS = 12;

memerr _essl_vorak3_write_shader_binary(error_context *err_ctx, output_buffer *buf, translation_unit *tu);
void _essl_vorak3_remove_empty_instructions(control_flow_graph *cfg);
memerr _essl_vorak3_insert_pad_instruction(mempool *pool, control_flow_graph *cfg, error_context *err);

}  // namespace essl

#endif
