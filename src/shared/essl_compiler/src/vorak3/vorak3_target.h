// The fragment (pixel-processor) target: its descriptor and the hooks it names.
#ifndef ESSL_VORAK3_TARGET_H
#define ESSL_VORAK3_TARGET_H

#include "frontend/frontend.h"

namespace essl {

/* Fills every field of a PP descriptor; the fragment generator's descriptor starts from it. */
void _essl_vorak3_fill_target_descriptor(target_descriptor *d, target_kind kind, vora_core core,
                                         compiler_options *options);
// The descriptor is allocated in pool and keeps the options pointer, so both must outlive it. kind
// has to be TARGET_FRAGMENT_SHADER, and the hardware revision has to belong to family 0 or 1.
target_descriptor *_essl_vorak3_new_target_descriptor(mempool *pool, target_kind kind, compiler_options *options);
memerr _essl_vorak3_driver(mempool *pool, error_context *err, typestorage_context *ts, target_descriptor *desc,
                           translation_unit *tu, output_buffer *out, compiler_options *opts);
symbol *_essl_vorak3_insert_entry_point(mempool *pool, typestorage_context *ts, translation_unit *tu, node *root,
                                        symbol *main_sym);
int _essl_vorak3_op_weight(node *n);
unsigned _essl_vorak3_get_type_alignment(const target_descriptor *desc, const type_specifier *t,
                                         address_space_kind as);
unsigned _essl_vorak3_get_type_size(const target_descriptor *desc, const type_specifier *t, address_space_kind as);
// member must be a member of a struct, since the layout is worked out from its parent type.
int _essl_vorak3_get_type_member_offset(const target_descriptor *desc, const single_declarator *member,
                                        address_space_kind as);
// Distance between neighbouring array elements, which can exceed the address multiplier: an
// external sampler has stride 3 but multiplier 1, and an inner array among varyings has its stride
// rounded up to a multiple of 4.
unsigned _essl_vorak3_get_array_stride(const target_descriptor *desc, const type_specifier *t, address_space_kind as);
unsigned _essl_vorak3_get_address_multiplier(const target_descriptor *desc, const type_specifier *t,
                                             address_space_kind as);

}  // namespace essl

#endif
