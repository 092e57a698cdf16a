// Texture descriptor slots of a linked program's samplers, checked on the PP
// model: the graphics library puts the descriptor of the texture bound to
// each sampler at the slot the program's sampler cache gives it, and every
// lookup of the compiled fragment code must then read that texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/vora_base_context.h"
#include "essl/essl_compiler.h"
#include "shared/binary_shader/bs_error.h"
#include "shared/binary_shader/bs_object.h"
#include "shared/vk3_texture_descriptor.h"
#include "tests/binary_shader/bs_compile.h"
#include "tests/binary_shader/bs_test_builder.h"
#include "tests/support/essl/pp_end_to_end_support.h"
#include "tests/support/vora_test_support.h"

namespace {

class SamplerSlots : public vora_test::ModelContextTest {
protected:
    /* Links the fragment shader alone, lays out one single-texel L8
     * texture per sampler element (texel value 40 × (element number + 1),
     * elements numbered in the order `names` gives) at the slots of the
     * sampler cache, runs the shader on the PP model and returns its colour
     * as texel values. */
    std::vector<int> run(const std::string &source, const std::vector<std::string> &names,
                         const char *struct_uniform = nullptr)
    {
        const bst::B container = bst::compile(SHADER_KIND_FRAGMENT_SHADER, source);
        bst::Shader fs;
        EXPECT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, container)) << fs.log();
        bs_program po;
        __vora_program_binary_state_init(&po);
        EXPECT_EQ(VORA_ERR_NO_ERROR, __vora_link_binary_shaders(ctx_, &po, nullptr, &fs.so))
            << bst::log_text(&po.log);
        const u32 slots = po.samplers.td_remap_table_size;
        std::vector<unsigned> descriptors(16 * (slots > 0 ? slots : 1), 0);
        pp_e2e::texture tex;
        tex.base = 0x1000;
        tex.texels.assign(64 * names.size(), 0);
        std::vector<u32> element_of_symbol(po.samplers.num_samplers, 0);
        for (u32 n = 0; n < po.samplers.num_samplers; n++) {
            const bs_sampler_info &info = po.samplers.info[n];
            /* Elements of an array, or of a member of a structure array,
             * are numbered in the order of the cache. */
            u32 element = 0;
            u32 elements = 0;
            for (u32 m = 0; m < po.samplers.num_samplers; m++) {
                element += m < n && po.samplers.info[m].symbol == info.symbol ? 1 : 0;
                elements += po.samplers.info[m].symbol == info.symbol ? 1 : 0;
            }
            const std::string name =
                std::string(info.symbol->name) + (elements > 1 ? "[" + std::to_string(element) + "]" : "");
            size_t k = 0;
            while (k < names.size() && names[k] != name) {
                k++;
            }
            EXPECT_LT(k, names.size()) << name;
            if (k == names.size() || info.td_remap_table_index >= slots) {
                continue;
            }
            unsigned *td = &descriptors[16 * info.td_remap_table_index];
            vk3_texture_descriptor_set_defaults(td);
            VORA_TD_SET_TEXEL_FORMAT(td, VK3_TEXEL_FORMAT_L_8);
            VORA_TD_SET_TEXTURE_DIMENSION_S(td, 1);
            VORA_TD_SET_MIPMAP_ADDRESS_0(td, (0x1000u + 64u * static_cast<unsigned>(k)) / 64u);
            VORA_TD_SET_POINT_SAMPLE_MINIFY(td, 1);
            VORA_TD_SET_POINT_SAMPLE_MAGNIFY(td, 1);
            tex.texels[64 * k] = static_cast<unsigned char>(40 * (k + 1));
        }
        /* The slots of samplers inside structures are uniform values that
         * the link wrote; hand them to the run in declaration order. */
        pp_e2e::inputs in;
        if (struct_uniform != nullptr) {
            std::vector<float> &slots_of = in[struct_uniform];
            for (u32 n = 0; n < po.samplers.num_samplers; n++) {
                if (po.samplers.info[n].fragment_location >= 0) {
                    slots_of.push_back(po.fragment_shader_uniforms.array[po.samplers.info[n].fragment_location]);
                }
            }
        }
        __vora_program_binary_state_reset(&po);
        tex.descriptor = descriptors.data();
        tex.descriptor_count = slots;
        const pp_e2e::outcome r = pp_e2e::run_on_model(source, in, {}, &tex);
        EXPECT_TRUE(r.ran) << r.log << r.run_error;
        std::vector<int> values;
        for (float c : r.color) {
            values.push_back(static_cast<int>(c * 255.0f + 0.5f));
        }
        return values;
    }
};

TEST_F(SamplerSlots, EveryLookupReadsTheTextureAtItsSamplersSlot)
{
    /* Sampler arrays and single samplers whose names do not sort in the
     * order in which the compiler lays them out (arrays first). */
    EXPECT_EQ((std::vector<int>{40, 80, 120, 255}),
              run("precision mediump float; uniform sampler2D zz[2]; uniform sampler2D aa;\n"
                  "void main() { vec2 c = vec2(0.5);\n"
                  "  gl_FragColor = vec4(texture2D(aa, c).r, texture2D(zz[0], c).r, texture2D(zz[1], c).r, 1.0); }\n",
                  {"aa", "zz[0]", "zz[1]"}));
    EXPECT_EQ((std::vector<int>{40, 80, 120, 160}),
              run("precision mediump float; uniform sampler2D b; uniform sampler2D a; uniform sampler2D c[3];\n"
                  "void main() { vec2 p = vec2(0.5);\n"
                  "  gl_FragColor = vec4(texture2D(a, p).r, texture2D(b, p).r, texture2D(c[2], p).r,\n"
                  "                      texture2D(c[0], p).r + texture2D(c[1], p).r * 0.0); }\n",
                  {"a", "b", "c[2]", "c[0]", "c[1]"}));
    /* Samplers inside structures take the slots after the top-level ones,
     * and the code reads their slot numbers from the uniform cells. */
    EXPECT_EQ((std::vector<int>{40, 80, 120, 255}),
              run("precision mediump float; struct S { sampler2D t; }; uniform S s[2]; uniform sampler2D top[2];\n"
                  "void main() { vec2 p = vec2(0.5);\n"
                  "  gl_FragColor = vec4(texture2D(s[1].t, p).r, texture2D(top[1], p).r,\n"
                  "                      texture2D(s[0].t, p).r + texture2D(top[0], p).r * 0.0, 1.0); }\n",
                  {"t[1]", "top[1]", "t[0]", "top[0]"}, "s"));
}

}  // namespace
