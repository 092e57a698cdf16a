// The loader's link against the real base driver over the device model: the
// code of a linked program is placed in GPU memory, relinked in place
// through CPU mappings, and everything is released again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/linux/vora_uku.h"
#include "base/vora_base_context.h"
#include "base/vora_mem.h"
#include "base/vora_mem_ref.h"
#include "tests/binary_shader/bs_test_builder.h"
#include "tests/binary_shader_driver/bs_driver_fixture.h"
#include "sim/kernel/sim_kernel.h"

namespace {

using bst::B;
using bst::blk;
using bst::Bytes;
using bst::Sym;
using bst::sym_at;

/* Writes an n-bit little-endian field of a 128-bit instruction word. */
void set_field(Bytes &word, unsigned bit, unsigned n, unsigned value)
{
    for (unsigned i = 0; i < n; i++) {
        const unsigned b = bit + i;
        const uint8_t mask = static_cast<uint8_t>(1u << (b % 8));
        word[b / 8] = static_cast<uint8_t>(((value >> i) & 1u) ? (word[b / 8] | mask) : (word[b / 8] & ~mask));
    }
}

/* An instruction word filled with a pattern, then given its fields. */
Bytes instruction(unsigned seed, unsigned attribute_select, unsigned destination, const unsigned selects[4])
{
    Bytes word(16);
    for (unsigned i = 0; i < 16; i++) {
        word[i] = static_cast<uint8_t>(seed + 37 * i);
    }
    set_field(word, 58, 5, attribute_select);
    for (unsigned k = 0; k < 4; k++) {
        set_field(word, 71 + 3 * k, 3, selects[k]);
    }
    set_field(word, 90, 5, destination);
    set_field(word, 95, 5, destination);
    return word;
}

Bytes read_back(vora_mem_ref *ref, u32 size)
{
    Bytes bytes(size);
    _vora_mem_read(bytes.data(), ref->vora_memory, 0, size);
    return bytes;
}

class DriverLink : public DriverModelTest {};

TEST_F(DriverLink, LinkedCodeSitsInGpuMemoryAndIsReleased)
{
    static const unsigned xyzw[4] = {0, 1, 2, 3};
    static const unsigned xy_only[4] = {0, 1, 7, 7};
    /* Writes varying v (vertex output register 1) and reads attribute register 0. */
    const Bytes writes_v = instruction(0x11, 16, 17, xyzw);
    /* Writes gl_Position (vertex output register 0). */
    const Bytes writes_position = instruction(0x5A, 3, 16, xyzw);
    /* Writes no output register. */
    const Bytes no_output = instruction(0xC3, 3, 2, xy_only);
    B code;
    code.raw(writes_v).raw(writes_position).raw(no_output);

    const B vertex = bst::qbc1({bst::cver(
        2, {blk("DBIN", code), blk("FINS", B().u32(0).u32(3).u32(1)), bst::satt({bst::vatt(sym_at("a", 0))}),
            bst::suni(4, {bst::vuni(sym_at("u", 0))}),
            bst::svar({bst::vvar(sym_at("gl_Position", 0)), bst::vvar(sym_at("v", 4))})})});
    const Bytes fragment_code = {0x42, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
    const Bytes pass_code = {0x41, 0x01, 0x02, 0x03};
    Sym mediump_v = sym_at("v", 0);
    mediump_v.precision = 2;
    const B fragment = bst::qbc1({bst::cfra(
        7, {blk("FSTA", B().u32(1).u32(2)), bst::svar({bst::vvar(mediump_v)}), blk("DBIN", B().raw(fragment_code)),
            blk("DPRO", B().u32(1).u32(8).u32(4).blk("DBIN", B().raw(pass_code)))})});

    bst::Shader vs;
    bst::Shader fs;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vs.load(BS_GL_VERTEX_SHADER, vertex)) << vs.log();
    ASSERT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, fragment)) << fs.log();

    bs_program po;
    __vora_program_binary_state_init(&po);
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_link_binary_shaders(ctx_, &po, &vs.so, &fs.so)) << bst::log_text(&po.log);
    EXPECT_EQ("", bst::log_text(&po.log));
    ASSERT_NE(nullptr, po.vertex_pass.shader_binary_mem);
    ASSERT_NE(nullptr, po.fragment_pass.shader_binary_mem);
    ASSERT_EQ(1u, po.num_fragment_projob_passes);

    struct Placement {
        const char *what;
        vora_mem_ref *ref;
        u32 alignment;
        u32 usage;
    } placements[] = {
        {"vertex", po.vertex_pass.shader_binary_mem, 8, VORA_GP_READ | VORA_CPU_READ | VORA_CPU_WRITE},
        {"fragment", po.fragment_pass.shader_binary_mem, 64, VORA_PP_READ | VORA_CPU_READ | VORA_CPU_WRITE},
        {"extra pass", po.fragment_projob_passes[0].shader_binary_mem, 64, VORA_PP_READ | VORA_CPU_READ | VORA_CPU_WRITE},
    };
    for (const Placement &p : placements) {
        SCOPED_TRACE(p.what);
        ASSERT_NE(nullptr, p.ref);
        EXPECT_EQ(1, _vora_sys_atomic_get(&p.ref->ref_count));
        EXPECT_EQ(0u, _vora_mem_vora_addr_get(p.ref->vora_memory, 0) % p.alignment);
        EXPECT_EQ(p.usage, _vora_base_common_mem_usage_get(p.ref->vora_memory) & p.usage);
    }

    /* The varying outputs follow the fragment layout: v moves to register 0
     * and gl_Position to register 1, the first after the varying streams.
     * Every other bit stays as it was. */
    EXPECT_EQ(1, po.vertex_pass.flags.vertex.position_register);
    Bytes expected_vertex;
    Bytes moved_v = writes_v;
    set_field(moved_v, 90, 5, 16);
    set_field(moved_v, 95, 5, 16);
    Bytes moved_position = writes_position;
    set_field(moved_position, 90, 5, 17);
    set_field(moved_position, 95, 5, 17);
    for (const Bytes *w : std::initializer_list<const Bytes *>{&moved_v, &moved_position, &no_output}) {
        expected_vertex.insert(expected_vertex.end(), w->begin(), w->end());
    }
    ASSERT_EQ(48u, po.vertex_pass.shader_size);
    EXPECT_EQ(expected_vertex, read_back(po.vertex_pass.shader_binary_mem, 48));
    EXPECT_EQ(fragment_code, read_back(po.fragment_pass.shader_binary_mem, po.fragment_pass.shader_size));
    EXPECT_EQ(pass_code, read_back(po.fragment_projob_passes[0].shader_binary_mem,
                                   po.fragment_projob_passes[0].shader_size));

    /* Moving attribute register 0 to register 1 rewrites the input select
     * of the code in GPU memory and the attribute's location. */
    s32 remap[16];
    for (int i = 0; i < 16; i++) {
        remap[i] = i;
    }
    remap[0] = 1;
    remap[1] = 0;
    ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gx_link_attribs(&po, remap, VORA_TRUE));
    set_field(expected_vertex, 58, 5, 17);
    EXPECT_EQ(expected_vertex, read_back(po.vertex_pass.shader_binary_mem, 48));
    EXPECT_EQ(4, po.attribute_symbols->members[0]->location.vertex);

    /* Releasing the program and the shaders leaves no GPU block behind: the
     * context's teardown reports none. */
    __vora_program_binary_state_reset(&po);
    __vora_shader_binary_state_reset(&vs.so);
    __vora_shader_binary_state_reset(&fs.so);
    ::testing::internal::CaptureStdout();
    _vora_base_context_destroy(ctx_);
    ctx_ = nullptr;
    const std::string report = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, report.find("Leaked")) << report;
}

} // namespace
