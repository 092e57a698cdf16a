// Fragment generator states once mishandled.
#include <gtest/gtest.h>

#include "essl/shadergen_interface.h"
#include "shadergen_support.h"
#include "shadergen_vorak3/shadergen_vorak3.h"

using namespace essl;
using namespace shadergen_test;

namespace {

// A cube-map unit that takes the point coordinate would look up with a
// two-component coordinate: the third component is undefined. Such a state
// gives no shader, on every revision (family 0 also scales and biases the
// point coordinate); a cube map with its coordinate varying and a 2D point
// sprite still do.
TEST(FragmentGeneratorPointCoordinate, CubeMapWithPointCoordinateGivesNoShader)
{
    struct unit_case {
        const char *name;
        unsigned kind;
        bool point;
        bool shader;
    };
    const unit_case cases[] = {
        {"cube map, point coordinate", TEXTURE_CUBE, true, false},
        {"cube map, coordinate varying", TEXTURE_CUBE, false, true},
        {"2D, point coordinate", TEXTURE_2D, true, true},
    };
    for (const unit_case &uc : cases) {
        for (unsigned rev : {0x00000006u, 0x00010000u, 0x00030000u}) {
            for (unsigned unit : {0u, 5u}) {
                fragment_shadergen_state s{};
                s.bits[0] = 3u | ARG_PRIMARY_COLOR << 16 | ARG_STAGE_RESULT_0 << 21;
                s.bits[1] = (ARG_TEXTURE_0 + unit) | OPERAND_SRC_COLOR << 5;
                s.bits[2] = (ARG_TEXTURE_0 + unit) | OPERAND_SRC_ALPHA << 5;
                s.bits[1 + 2 * unit] |= uc.kind << 29;
                s.bits[2 + 2 * unit] |= (uc.point ? 1u : 0u) << 29;
                failing_allocator::reset();
                u32 size = 0;
                u32 *c = _gles_fragment_shadergen_generate_shader(&s, &size, rev, failing_allocator::alloc,
                                                                  failing_allocator::release);
                EXPECT_EQ(uc.shader, c != nullptr) << uc.name << " unit " << unit << " rev " << std::hex << rev;
                failing_allocator::release(c);
                EXPECT_EQ(0u, failing_allocator::live()) << uc.name;
            }
        }
    }
}

}  // namespace
