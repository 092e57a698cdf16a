// Whether a fragment shader generated for one state serves another: word 0
// must match, and so must the stage words that the shader reads.
#include "shadergen_vorak3/shadergen_vorak3.h"

namespace essl {

namespace {

constexpr unsigned N_STAGES = 8;

bool stage_enabled(const fragment_shadergen_state *s, unsigned stage)
{
    return fragment_shadergen_decode(s, 0, 3u, 2 * stage) != 0;
}

// Marks the texture unit that `source` reads (the previous stage's result and
// the stage results lead to no unit).
void note_source(unsigned source, bool *units)
{
    if (source >= ARG_TEXTURE_0 && source <= ARG_TEXTURE_7) units[source - ARG_TEXTURE_0] = true;
}

// Texture units that the shader for `s` samples: those read by an enabled
// stage's sources or by the input or result source. A disabled stage reads
// nothing of its own words; its texture unit's kind and point-coordinate bit
// still matter when another stage samples that unit.
void units_read(const fragment_shadergen_state *s, bool *units)
{
    note_source(fragment_shadergen_decode(s, 0, 31u, 16), units);
    note_source(fragment_shadergen_decode(s, 0, 31u, 21), units);
    for (unsigned i = 0; i < N_STAGES; ++i) {
        if (!stage_enabled(s, i)) continue;
        for (unsigned word = 1; word <= 2; ++word) {
            if (fragment_shadergen_decode(s, 0, 1u, 2 * i + (word - 1)) == 0) continue;
            for (unsigned k = 0; k < 3; ++k) note_source(fragment_shadergen_decode(s, word + 2 * i, 31u, 8 * k), units);
        }
    }
}

}  // namespace

int _fragment_shadergen_states_equivalent(const fragment_shadergen_state *state1,
                                          const fragment_shadergen_state *state2)
{
    if (state1->bits[0] != state2->bits[0]) return 0;
    bool units[N_STAGES] = {};
    units_read(state1, units);
    for (unsigned i = 0; i < N_STAGES; ++i) {
        const u32 rgb1 = state1->bits[1 + 2 * i], rgb2 = state2->bits[1 + 2 * i];
        const u32 alpha1 = state1->bits[2 + 2 * i], alpha2 = state2->bits[2 + 2 * i];
        if (stage_enabled(state1, i)) {
            if (rgb1 != rgb2 || alpha1 != alpha2) return 0;
        } else if (units[i]) {
            // Only the unit's texturing kind and point-coordinate bit.
            if ((rgb1 >> 29) != (rgb2 >> 29) || ((alpha1 >> 29) & 1u) != ((alpha2 >> 29) & 1u)) return 0;
        }
    }
    return 1;
}

}  // namespace essl
