// Position calculations that the CPU can do for a vertex shader.
#ifndef ESSL_VERTEX_CPU_CALCULATIONS_H
#define ESSL_VERTEX_CPU_CALCULATIONS_H

#include "frontend/frontend.h"

namespace essl {

memerr _essl_move_vertex_calculations_to_cpu(mempool *pool, translation_unit *tu);

}  // namespace essl

#endif
