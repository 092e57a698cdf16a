// The vertex entry function "__start": global initialisers, the call of main,
// then every written vertex output copied into the real varying, with the
// viewport transform of gl_Position and the point-size clamp of gl_PointSize.
#ifndef ESSL_VORAGX_ENTRY_POINT_H
#define ESSL_VORAGX_ENTRY_POINT_H

#include "frontend/frontend.h"

namespace essl {

// The body of the target's insert_entry_point hook.
symbol *_essl_voragx_build_vertex_entry_point(mempool *pool, typestorage_context *ts_ctx, translation_unit *tu,
                                              node *root, symbol *main_sym);

}  // namespace essl

#endif
