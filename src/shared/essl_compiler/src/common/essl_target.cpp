// The target descriptor for a shader kind: the GP descriptor for vertex shaders, the PP one for fragment shaders.
#include "common/essl_target.h"

#include "vorak3/vorak3_target.h"
#include "voragx/voragx_target.h"

namespace essl {

target_descriptor *_essl_new_target_descriptor(mempool *pool, target_kind kind, compiler_options *options)
{
    if (_essl_hw_rev_family(options->hw_rev) > 1) return nullptr;
    switch (kind) {
    case TARGET_VERTEX_SHADER: return _essl_voragx_new_target_descriptor(pool, kind, options);
    case TARGET_FRAGMENT_SHADER: return _essl_vorak3_new_target_descriptor(pool, kind, options);
    default: return nullptr;
    }
}

}  // namespace essl
