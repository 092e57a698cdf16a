// A CPU evaluator for the fragment generator's IR: runs the body of the
// generated `__start` for one fragment with given varyings, uniforms and
// texture contents, and says whether the fragment is discarded.
#ifndef SHADERGEN_IR_EVAL_H
#define SHADERGEN_IR_EVAL_H

#include <array>
#include <functional>
#include <map>
#include <string>

#include "frontend/frontend.h"

namespace shadergen_test {

using vec4 = std::array<float, 4>;

struct fragment_inputs {
    // Varyings and uniforms by name; array elements as "name[i]".
    std::map<std::string, vec4> values;
    float front_facing = 1.0f;
    float point_x = 0.0f, point_y = 0.0f;
    // Texel of a lookup: sampler name, sampler offset, lookup operation and coordinate.
    std::function<vec4(const std::string &, int, int, const vec4 &)> texture;
};

struct fragment_result {
    vec4 color;
    bool discarded;
    int lookups;  // texture lookups made
};

fragment_result evaluate_fragment(essl::translation_unit *tu, const fragment_inputs &in);

}  // namespace shadergen_test

#endif
