// The PP preschedule's rules for loads, stores and texture lookups: addresses
// as symbols, a constant offset and a run-time index; the special fragment
// inputs as PP operations; gradient lookups as explicit-LOD lookups.
#ifndef ESSL_VORAK3_LOWERING_H
#define ESSL_VORAK3_LOWERING_H

#include "backend/backend_common.h"
#include "frontend/frontend.h"
#include "vorak3/vorak3_preschedule.h"

namespace essl {

// Loads and stores. Returns the replacement (the node itself when changed in
// place), or null on failure. Every node made here goes through the
// preschedule's single-node lowering as soon as it exists.
node *vorak3_preschedule_memory_operation(vorak3_preschedule_context *ctx, node *n);
// Built-in texture operations (texture1D ... textureCubeGradEXT).
node *vorak3_preschedule_texture_operation(vorak3_preschedule_context *ctx, node *n);

// The sampler operand of a lookup: the uniform load's address record and its
// run-time index when the sampler is a plain sampler uniform, else null and
// the operand itself. The operand is a swizzle of the load; with
// `accept_bare_load` a load without the swizzle is resolved as well.
node_extra *_essl_vorak3_resolve_sampler(node *sampler, node **operand, symbol **sampler_symbol,
                                         essl_bool accept_bare_load);

}  // namespace essl

#endif
