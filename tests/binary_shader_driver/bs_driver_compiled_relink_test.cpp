// Compiled vertex and fragment shaders linked against the base driver over
// the device model, and the linked vertex code run on the GP model: every
// varying the fragment shader reads must come out of the relinked code in
// the fragment shader's layout, with gl_Position and gl_PointSize in the
// registers after the varyings, holding the values the code as compiled
// writes at its own output cells; moved attribute inputs and uniform values
// placed through the symbol queries must reach the code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/os/linux/vora_uku.h"
#include "base/vora_base_context.h"
#include "base/vora_mem.h"
#include "base/vora_mem_ref.h"
#include "essl/essl_compiler.h"
#include "sim/gp/gp_interp.h"
#include "sim/kernel/sim_kernel.h"
#include "tests/binary_shader/bs_compile.h"
#include "tests/binary_shader/bs_test_builder.h"
#include "tests/binary_shader_driver/bs_driver_fixture.h"

namespace {

using bst::B;
using bst::compile;
using bst::Bytes;

// Copies shader code out of driver memory. The size is in bytes and is rounded down to whole
// words, so 10 bytes give 2 words; the read length is worked out from the vector again so that it
// cannot run past its end.
std::vector<u32> words_of(vora_mem_ref *ref, u32 size)
{
    std::vector<u32> words(size / 4);
    _vora_mem_read(words.data(), ref->vora_memory, 0, static_cast<u32>(words.size() * 4));
    return words;
}

// Ties the program state to a scope. A failing ASSERT returns early from a test, and the
// destructor still resets the state on that path.
struct Program {
    Program() { __vora_program_binary_state_init(&po); }
    ~Program() { __vora_program_binary_state_reset(&po); }
    // A copy would share the state's pointers, and both destructors would then reset them.
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    bs_program po;
};

/* Output cells of one run of a vertex program: 16 registers of 4 floats. */
using Outputs = std::vector<float>;

// Runs linked vertex code on the GP model and compares output cells. A check builds the constant
// registers and the attribute inputs from a linked program, runs the code over them, and then
// looks up each varying's cells through the symbols. Programs are linked with the context that the
// base fixture provides.
class CompiledRelink : public DriverModelTest {
protected:
    /* The constant registers of a linked program: its vertex uniform array
     * (initial values included), then its extra passes run on them. */
    std::vector<float> constants(const bs_program &po, const std::vector<std::pair<u32, float>> &set = {})
    {
        // Covers the whole register file, so registers beyond the program's own uniforms read as
        // zero.
        std::vector<float> c(4 * vora_sim::gp::kConstantRegisters, 0.0f);
        for (u32 i = 0; i < po.vertex_shader_uniforms.cellsize && i < c.size(); i++) {
            c[i] = po.vertex_shader_uniforms.array[i];
        }
        // Applied after the initial values, which they override, and before the extra passes,
        // which compute from them.
        for (const auto &cell : set) {
            c[cell.first] = cell.second;
        }
        // The passes run in order, each on the registers as the one before left them.
        for (u32 p = 0; p < po.num_vertex_projob_passes; p++) {
            const bs_shaderpass &pass = po.vertex_projob_passes[p];
            const std::vector<u32> code = words_of(pass.shader_binary_mem, pass.shader_size);
            std::vector<float> in(4 * vora_sim::gp::kInputRegisters, 0.0f);
            std::vector<float> out(4 * vora_sim::gp::kOutputRegisters, 0.0f);
            vora_sim::gp::ProgramRun run;
            run.words = code.data();
            // The word count is rounded down to a multiple of four, so 10 words would run as 8.
            run.nwords = code.size() & ~static_cast<size_t>(3);
            run.end = pass.flags.vertex.instruction_end;
            run.last_input_read = 0;
            run.constants = c.data();
            run.nconstants = vora_sim::gp::kConstantRegisters;
            // Reading and writing the same buffer makes the results of a pass visible to the next
            // pass and to the caller.
            run.constants_out = c.data();
            run.inputs = in.data();
            run.outputs = out.data();
            run.nvertices = 1;
            std::string error;
            EXPECT_TRUE(vora_sim::gp::run_program(run, &error)) << "extra pass " << p << ": " << error;
        }
        return c;
    }

    /* Runs vertex code once with the attribute inputs given per register. */
    Outputs run(const std::vector<u32> &code, const bs_vertex_flags &flags, const std::vector<float> &constants,
                const std::vector<float> &inputs)
    {
        // NAN marks the cells that the code never writes. It is unequal to everything, itself
        // included, so an unwritten cell cannot pass a later comparison.
        Outputs out(4 * vora_sim::gp::kOutputRegisters, NAN);
        vora_sim::gp::ProgramRun run;
        run.words = code.data();
        run.nwords = code.size() & ~static_cast<size_t>(3);
        // The entry point, the end and the last input read belong to this particular code. Callers
        // must pass the flags of the same pass the words came from, since relinked code need not
        // share them with the code as compiled.
        run.start = flags.instruction_start;
        run.end = flags.instruction_end;
        run.last_input_read = flags.instruction_last_touching_input;
        run.constants = constants.data();
        run.nconstants = vora_sim::gp::kConstantRegisters;
        run.inputs = inputs.data();
        run.outputs = out.data();
        run.nvertices = 1;
        std::string error;
        EXPECT_TRUE(vora_sim::gp::run_program(run, &error)) << error;
        return out;
    }

    /* Attribute inputs: distinct values in every cell each attribute
     * occupies, placed at its register in the program `po`. */
    static std::vector<float> inputs(const bs_program &po)
    {
        std::vector<float> in(4 * vora_sim::gp::kInputRegisters, 0.0f);
        // A program without an attribute table gets all zeros.
        for (u32 i = 0; po.attribute_symbols != nullptr && i < po.attribute_symbols->member_count; i++) {
            const bs_symbol *a = po.attribute_symbols->members[i];
            // A negative location means that the attribute has no input cell.
            if (a->location.vertex < 0) {
                continue;
            }
            // The location already counts cells, so it is used as an index without multiplying by
            // four. A vec4 "a" gets 0.625, 0.75, 0.875 and 1.0, and a vec4 "b" gets 1.125 to 1.5,
            // so no two cells hold the same value. These fractions are exact in binary. The
            // formula needs names that start with a lower-case letter.
            for (u32 c = 0; c < a->block_size.vertex; c++) {
                /* Values follow the attribute's name, not its register. */
                in[static_cast<size_t>(a->location.vertex) + c] =
                    static_cast<float>(1 + (a->name[0] - 'a')) * 0.5f + 0.125f * static_cast<float>(c + 1);
            }
        }
        return in;
    }

    /* Checks that `relinked` holds, at the fragment layout, what `compiled`
     * holds at the vertex layout of the same varyings. */
    static void expect_same_varyings(const bs_program &vertex_only, const bs_program &linked, const Outputs &compiled,
                                     const Outputs &relinked)
    {
        const bs_symbol_table *before = vertex_only.varying_symbols;
        const bs_symbol_table *after = linked.varying_symbols;
        ASSERT_NE(nullptr, before);
        ASSERT_NE(nullptr, after);
        // The loop pairs the two tables by position, which needs equal counts and, as the name
        // check below confirms, the same order.
        ASSERT_EQ(before->member_count, after->member_count);
        for (u32 i = 0; i < after->member_count; i++) {
            const bs_symbol *v = before->members[i];
            const bs_symbol *f = after->members[i];
            ASSERT_STREQ(v->name, f->name);
            // Nothing can be compared for a varying that the fragment shader does not read or the
            // vertex shader has no cell for.
            if (f->location.fragment < 0 || v->location.vertex < 0) {
                continue;
            }
            const u32 size = f->type.primary.vector_size;
            // Matrices are square here, so the vector size is also the number of columns; other
            // types count as one column.
            const u32 columns = f->datatype == DATATYPE_MATRIX ? size : 1;
            // An array size of 0 means that the varying is not an array, which still leaves one
            // element to compare.
            for (u32 e = 0; e < (f->array_size > 0 ? f->array_size : 1); e++) {
                for (u32 c = 0; c < columns; c++) {
                    for (u32 k = 0; k < size; k++) {
                        // Each side is addressed with its own location and strides, because the
                        // two layouts may pad differently. With location 8 and element stride 4,
                        // for example, component 1 of element 2 is at 8 + 2 * 4 + 1 = 17.
                        const u32 from = static_cast<u32>(v->location.vertex) + e * v->array_element_stride.vertex +
                                         c * v->type.primary.vector_stride.vertex + k;
                        const u32 to = static_cast<u32>(f->location.fragment) + e * f->array_element_stride.fragment +
                                       c * f->type.primary.vector_stride.fragment + k;
                        // Tells a cell that the compiled code never wrote apart from a value that
                        // was lost in relinking.
                        EXPECT_FALSE(std::isnan(compiled[from])) << f->name << " cell " << from;
                        // Compared exactly: relinking may move a value but must not change it.
                        EXPECT_EQ(compiled[from], relinked[to])
                            << f->name << " element " << e << " column " << c << " component " << k;
                    }
                }
            }
        }
        const bs_vertex_flags &flags = linked.vertex_pass.flags.vertex;
        // gl_Position has a symbol of its own outside the varying table, so the loop above does
        // not cover it.
        if (vertex_only.varying_position_symbol != nullptr && vertex_only.varying_position_symbol->location.vertex >= 0) {
            const s32 p = vertex_only.varying_position_symbol->location.vertex;
            // Stops here if the register is missing, since a negative number would index outside
            // the outputs.
            ASSERT_GE(flags.position_register, 0);
            for (u32 k = 0; k < 4; k++) {
                // The symbol's location counts cells while the flag counts registers, hence the
                // factor of four on one side only.
                EXPECT_EQ(compiled[static_cast<size_t>(p) + k], relinked[4 * flags.position_register + k])
                    << "gl_Position component " << k;
            }
        }
        if (vertex_only.varying_pointsize_symbol != nullptr &&
            vertex_only.varying_pointsize_symbol->location.vertex >= 0) {
            const s32 q = vertex_only.varying_pointsize_symbol->location.vertex;
            ASSERT_GE(flags.pointsize_register, 0);
            // The point size is a scalar, so just the first cell of its register is compared.
            EXPECT_EQ(compiled[static_cast<size_t>(q)], relinked[4 * flags.pointsize_register]) << "gl_PointSize";
        }
    }

    /* Compiles and links the pair, then runs the code as compiled and as
     * relinked on the GP model and compares the varyings. */
    void check_pair(const std::string &vertex_source, const std::string &fragment_source)
    {
        const B vertex = compile(SHADER_KIND_VERTEX_SHADER, vertex_source);
        const B fragment = compile(SHADER_KIND_FRAGMENT_SHADER, fragment_source);
        // An empty container means that compilation gave nothing to link, so there is no point in
        // going on.
        ASSERT_FALSE(vertex.d.empty());
        ASSERT_FALSE(fragment.d.empty());
        bst::Shader vs;
        bst::Shader fs;
        ASSERT_EQ(VORA_ERR_NO_ERROR, vs.load(BS_GL_VERTEX_SHADER, vertex)) << vs.log();
        ASSERT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, fragment)) << fs.log();

        /* A vertex-only link keeps the compiled layout: no relinking. */
        Program vertex_only;
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_link_binary_shaders(ctx_, &vertex_only.po, &vs.so, nullptr))
            << bst::log_text(&vertex_only.po.log);
        Program linked;
        // Links the vertex shader object a second time, now with a fragment shader whose layout it
        // has to follow.
        ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_link_binary_shaders(ctx_, &linked.po, &vs.so, &fs.so))
            << bst::log_text(&linked.po.log);

        // Both versions run on the same constants and inputs, so a difference in the outputs can
        // come only from the code and its flags.
        const std::vector<float> c = constants(linked.po);
        // Placed by the attribute registers of the linked program and also fed to the code as
        // compiled, which relies on the pairing with a fragment shader leaving the attributes
        // where they were.
        const std::vector<float> in = inputs(linked.po);
        const std::vector<u32> compiled_code =
            words_of(vertex_only.po.vertex_pass.shader_binary_mem, vertex_only.po.vertex_pass.shader_size);
        // Copied out before the attributes are moved below, because that step changes the linked
        // program.
        const std::vector<u32> relinked_code =
            words_of(linked.po.vertex_pass.shader_binary_mem, linked.po.vertex_pass.shader_size);
        const Outputs compiled = run(compiled_code, vertex_only.po.vertex_pass.flags.vertex, c, in);
        const Outputs relinked = run(relinked_code, linked.po.vertex_pass.flags.vertex, c, in);
        expect_same_varyings(vertex_only.po, linked.po, compiled, relinked);

        /* Moving the attributes to other input registers gives the same
         * outputs from inputs placed at their new registers. */
        if (linked.po.attribute_symbols == nullptr || linked.po.attribute_symbols->member_count == 0) {
            // With no attributes there is nothing to move, and the comparison above is the whole
            // test.
            return;
        }
        s32 remap[16];
        for (int r = 0; r < 16; r++) {
            // Reversing the sixteen registers is one-to-one, so no two attributes can land on the
            // same one. None stays in place either: 0 goes to 15, and 7 and 8 change places.
            remap[r] = 15 - r;
        }
        ASSERT_EQ(VORA_ERR_NO_ERROR, _vora_gx_link_attribs(&linked.po, remap, VORA_TRUE));
        // Built again from the symbols, which must by now give the new registers. As the values
        // depend on the name, every attribute still carries the same numbers as before.
        const std::vector<float> moved_in = inputs(linked.po);
        // The memory and its size are read again from the pass, so that the code being run is the
        // code after the move.
        const std::vector<u32> moved_code =
            words_of(linked.po.vertex_pass.shader_binary_mem, linked.po.vertex_pass.shader_size);
        const Outputs moved = run(moved_code, linked.po.vertex_pass.flags.vertex, c, moved_in);
        // Still measured against the outputs of the code as compiled, so the varying layout and
        // the moved inputs must hold together.
        expect_same_varyings(vertex_only.po, linked.po, compiled, moved);
    }
};

// Hand-written pairs, each aimed at one way in which the layouts can differ: order, varyings left
// unread, strides of arrays and matrices, and a full set. In the last pair seven vec4, a vec3 and
// a float add up to 32 cells, or eight registers, with the position and the point size still to be
// placed after them.
TEST_F(CompiledRelink, VaryingsReachTheFragmentLayout)
{
    struct Case {
        const char *what;
        const char *vertex;
        const char *fragment;
    } cases[] = {
        {"scalars read in another order",
         "attribute vec4 a; varying float f1; varying float f2; varying vec2 g;\n"
         "void main() { f1 = a.x; f2 = a.y * 2.0; g = a.zw; gl_Position = a; }\n",
         "precision mediump float; varying float f2; varying vec2 g; varying float f1;\n"
         "void main() { gl_FragColor = vec4(f2, g, f1); }\n"},
        {"some varyings not read, point size",
         "attribute vec4 a; varying float f1; varying float f2; varying float f3; varying float f4;\n"
         "void main() { f1 = a.x; f2 = a.y; f3 = a.z; f4 = a.w + 1.0; gl_Position = a.wzyx; gl_PointSize = a.y; }\n",
         "precision mediump float; varying float f4; varying float f1;\n"
         "void main() { gl_FragColor = vec4(f4, f1, 0.0, 1.0); }\n"},
        {"arrays, matrices and mixed precisions",
         "attribute vec4 a; attribute vec3 b; varying vec2 v[3]; varying mat3 m; varying highp float q;\n"
         "varying lowp vec3 c;\n"
         "void main() { v[0] = a.xy; v[1] = a.zw; v[2] = b.yx; m = mat3(a.xyz, b, a.wzy); q = b.z; c = a.xyz * b;\n"
         "  gl_Position = a; }\n",
         "precision mediump float; varying lowp vec3 c; varying vec2 v[3]; varying highp float q; varying mat3 m;\n"
         "void main() { gl_FragColor = vec4(v[0] + v[1] + v[2], q, 1.0) + vec4(m[0] + m[1] + m[2] + c, 0.0); }\n"},
        {"eight registers of varyings",
         "attribute vec4 a; attribute vec4 b; varying vec4 v0; varying vec4 v1; varying vec4 v2; varying vec4 v3;\n"
         "varying vec4 v4; varying vec4 v5; varying vec4 v6; varying vec3 v7; varying float v8;\n"
         "void main() { v0 = a; v1 = b; v2 = a * b; v3 = a + b; v4 = a - b; v5 = a.wzyx; v6 = b.wzyx;\n"
         "  v7 = a.xyz * 3.0; v8 = b.x; gl_Position = a; gl_PointSize = 4.0; }\n",
         "precision mediump float; varying vec4 v6; varying vec4 v5; varying vec4 v4; varying vec4 v3;\n"
         "varying vec4 v2; varying vec4 v1; varying vec4 v0; varying vec3 v7; varying float v8;\n"
         "void main() { gl_FragColor = v0 + v1 + v2 + v3 + v4 + v5 + v6 + vec4(v7, v8); }\n"},
    };
    for (const Case &c : cases) {
        // All pairs run under one test, so the trace names the pair that a failure belongs to.
        SCOPED_TRACE(c.what);
        check_pair(c.vertex, c.fragment);
    }
}


/* Vertex shaders that write random sets of varyings (scalars, vectors,
 * matrices and arrays in every precision, with and without gl_PointSize),
 * of which the fragment shader reads a random subset in another order. */
TEST_F(CompiledRelink, RandomVaryingSetsReachTheFragmentLayout)
{
    // A fixed seed gives the same programs on every run, as the standard defines the output of
    // this generator. Adding or removing a draw anywhere in the loop changes all programs after
    // that point.
    std::mt19937 rng(20261215);
    const char *types[] = {"float", "vec2", "vec3", "vec4", "mat2"};
    // Cells per element, in step with the type list above; a mat2 counts as four.
    const u32 cells[] = {1, 2, 3, 4, 4};
    const char *precisions[] = {"lowp ", "mediump ", "highp ", ""};
    const std::string swizzle = "xyzw";
    // Stops at the first failing program, so the report is not buried under later ones.
    for (int iteration = 0; iteration < 60 && !HasFailure(); iteration++) {
        std::string vertex = "attribute vec4 a; attribute vec4 b;\n";
        std::string vertex_body;
        std::string fragment = "precision mediump float;\n";
        std::string fragment_body = "vec4 s = vec4(0.0);\n";
        u32 registers = 0;
        for (int i = 0; i < 7; i++) {
            const u32 t = rng() % 5;
            // About one varying in four is an array, of two or three elements; 0 means no array.
            const u32 elements = rng() % 4 == 0 ? 2 + rng() % 2 : 0;
            // Each element is charged a whole register, rounded up: a vec2 array of three costs 3
            // * ((2 + 3) / 4) = 3.
            const u32 used = (elements > 0 ? elements : 1) * ((cells[t] + 3) / 4);
            if (registers + used > 10) {
                // A varying that would push the total over ten registers is dropped, though a
                // smaller one drawn later may still fit. The names can therefore have gaps.
                continue;
            }
            registers += used;
            const std::string name = "v" + std::to_string(i);
            const std::string declaration = std::string(types[t]) + " " + name +
                                            (elements > 0 ? "[" + std::to_string(elements) + "]" : "") + ";\n";
            vertex += "varying " + std::string(precisions[rng() % 4]) + declaration;
            // About one varying in four is written by the vertex shader and never declared in the
            // fragment shader.
            const bool read = rng() % 4 != 0;
            if (read) {
                // The precision is drawn separately for each stage, so the two declarations may
                // differ in it.
                fragment += "varying " + std::string(precisions[rng() % 4]) + declaration;
            }
            for (u32 e = 0; e < (elements > 0 ? elements : 1); e++) {
                const std::string element = name + (elements > 0 ? "[" + std::to_string(e) + "]" : "");
                const std::string source = rng() % 2 ? "a" : "b";
                std::string value;
                if (t == 4) {
                    // One scalar and three components fill the four cells of the matrix. Adding
                    // the element number keeps the elements of an array apart.
                    value = "mat2(" + source + ".x + " + std::to_string(e) + ".0, " + source + ".yzw)";
                } else {
                    std::string components;
                    for (u32 k = 0; k < cells[t]; k++) {
                        // Components may repeat, as in "xxw", which is allowed because the swizzle
                        // is only read.
                        components += swizzle[rng() % 4];
                    }
                    // The element number plus a half, such as 1.5 for element 1, keeps elements
                    // apart even when they draw the same source and components.
                    value = source + "." + components + " + " + std::to_string(e) + ".5";
                }
                vertex_body += element + " = " + value + ";\n";
                if (read) {
                    // Every varying that is read feeds the final colour, so the compiler has no
                    // ground to drop it as unused. For arrays this is done for each element.
                    fragment_body += t == 4 ? "s += vec4(" + element + "[0], " + element + "[1]);\n"
                                            : "s.x += " + element + (cells[t] > 1 ? ".x" : "") + ";\n";
                }
            }
        }
        vertex_body += "gl_Position = a * b;\n";
        // Half of the programs write no point size, which leaves its register out of the
        // comparison.
        if (rng() % 2 != 0) {
            vertex_body += "gl_PointSize = b.y;\n";
        }
        const std::string vs = vertex + "void main() {\n" + vertex_body + "}\n";
        const std::string fs = fragment + "void main() {\n" + fragment_body + "gl_FragColor = s;\n}\n";
        // Puts both sources into the failure message, so a failing program can be compiled again
        // without replaying the generator.
        SCOPED_TRACE(vs + "----\n" + fs);
        check_pair(vs, fs);
    }
}

/* Uniform values written at the cells that the symbol queries give for
 * members of structure arrays, nested structure arrays, matrices and arrays
 * are what the compiled code reads. */
TEST_F(CompiledRelink, UniformCellsFromTheQueriesReachTheCode)
{
    // The seven outputs mix members from both elements of the structure array, single matrix
    // columns and array elements, so a wrong stride at any of these levels shows up in some
    // component. The outputs do not depend on the attribute, which goes to gl_Position alone.
    const B vertex = compile(SHADER_KIND_VERTEX_SHADER, R"(
attribute vec4 a;
struct T { vec2 p; float q; };
struct S { vec3 a; float b; mat2 m; T t[2]; };
uniform S s[2];
uniform mat3 m;
uniform vec3 u[3];
uniform float f;
uniform vec2 g[2];
varying vec4 o0; varying vec4 o1; varying vec4 o2; varying vec4 o3; varying vec4 o4; varying vec4 o5; varying vec4 o6;
void main() {
  o0 = vec4(s[1].a, s[0].b);
  o1 = vec4(s[1].m[0], s[0].m[1]);
  o2 = vec4(s[1].t[1].p, s[0].t[1].q, s[1].t[0].q);
  o3 = vec4(m[0].xy, m[2].z, f);
  o4 = vec4(u[0].x, u[1].y, u[2].z, g[1].y);
  o5 = vec4(g[0], s[1].b, s[0].t[0].p.y);
  o6 = vec4(m[1], s[0].a.z);
  gl_Position = a;
}
)");
    bst::Shader vs;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vs.load(BS_GL_VERTEX_SHADER, vertex)) << vs.log();
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_link_binary_shaders(ctx_, &p.po, &vs.so, nullptr))
        << bst::log_text(&p.po.log);

    /* Each leaf gets its own run of values 1, 2, 3, ... in column order. */
    const char *leaves[] = {"s[0].a", "s[0].b", "s[0].m", "s[0].t[0].p", "s[0].t[0].q", "s[0].t[1].p", "s[0].t[1].q",
                            "s[1].a", "s[1].b", "s[1].m", "s[1].t[0].p", "s[1].t[0].q", "s[1].t[1].p", "s[1].t[1].q",
                            "m",      "u[0]",   "u[1]",   "u[2]",        "f",           "g[0]",        "g[1]"};
    // The table is sized from the count, and filling it must report that same number.
    const u32 locations = bs_symbol_count_locations(p.po.uniform_symbols, nullptr, 0);
    std::vector<bs_uniform_location> table(locations);
    ASSERT_EQ(static_cast<int>(locations), bs_symbol_fill_location_table(p.po.uniform_symbols,
                                                                         static_cast<s32>(locations), table.data(),
                                                                         nullptr, 0));
    std::map<std::string, std::vector<float>> given;
    std::vector<std::pair<u32, float>> cells;
    float next = 1.0f;
    for (const char *leaf : leaves) {
        SCOPED_TRACE(leaf);
        // Neither a real cell nor -1, so a lookup that leaves it unwritten is caught by the check
        // below.
        s32 cell = -2;
        const bs_symbol *symbol = bs_symbol_lookup(p.po.uniform_symbols, leaf, &cell, nullptr, nullptr);
        ASSERT_NE(nullptr, symbol);
        ASSERT_GE(cell, 0);
        /* The API location of the name leads to the same cell. */
        const s32 api = bs_lookup_uniform_location(p.po.uniform_symbols, leaf, nullptr, 0);
        ASSERT_GE(api, 0);
        EXPECT_EQ(cell, table[static_cast<size_t>(api)].reg_location.vertex);
        bs_uniform_location nth;
        // A third way to the same place: the query by number must give the same symbol and the
        // same cell as the lookup by name and the filled table.
        EXPECT_EQ(symbol,
                  bs_symbol_get_nth_location(p.po.uniform_symbols, static_cast<u32>(api), &nth, nullptr, 0));
        EXPECT_EQ(cell, nth.reg_location.vertex);
        const u32 size = symbol->type.primary.vector_size;
        const u32 columns = symbol->datatype == DATATYPE_MATRIX ? size : 1;
        for (u32 j = 0; j < columns; j++) {
            for (u32 k = 0; k < size; k++) {
                // The counter runs on across all leaves, so no value occurs twice and a read from
                // a wrong cell cannot match by chance. The first leaf, s[0].a, gets 1 to 3, then
                // s[0].b gets 4 and s[0].m gets 5 to 8.
                given[leaf].push_back(next);
                // Columns are a vector stride apart, which may exceed the column's size, while the
                // given values are numbered without gaps.
                cells.push_back({static_cast<u32>(cell) + j * symbol->type.primary.vector_stride.vertex + k, next});
                next += 1.0f;
            }
        }
    }
    // The values go in before the extra passes run, so anything those passes derive from uniforms
    // is computed from them.
    const std::vector<float> c = constants(p.po, cells);
    const std::vector<float> in(4 * vora_sim::gp::kInputRegisters, 0.0f);
    const std::vector<u32> code = words_of(p.po.vertex_pass.shader_binary_mem, p.po.vertex_pass.shader_size);
    const Outputs out = run(code, p.po.vertex_pass.flags.vertex, c, in);
    // The index counts in column order: in the mat3, m[2].z is 2 * 3 + 2 = 8, and in a mat2 the
    // second column has indices 2 and 3.
    auto g = [&](const char *leaf, size_t i) { return given[leaf][i]; };
    const std::vector<std::vector<float>> expected = {
        {g("s[1].a", 0), g("s[1].a", 1), g("s[1].a", 2), g("s[0].b", 0)},
        {g("s[1].m", 0), g("s[1].m", 1), g("s[0].m", 2), g("s[0].m", 3)},
        {g("s[1].t[1].p", 0), g("s[1].t[1].p", 1), g("s[0].t[1].q", 0), g("s[1].t[0].q", 0)},
        {g("m", 0), g("m", 1), g("m", 8), g("f", 0)},
        {g("u[0]", 0), g("u[1]", 1), g("u[2]", 2), g("g[1]", 1)},
        {g("g[0]", 0), g("g[0]", 1), g("s[1].b", 0), g("s[0].t[0].p", 1)},
        {g("m", 3), g("m", 4), g("m", 5), g("s[0].a", 2)},
    };
    // The varying table holds the seven outputs and no entry for gl_Position.
    ASSERT_EQ(expected.size(), p.po.varying_symbols->member_count);
    for (u32 i = 0; i < p.po.varying_symbols->member_count; i++) {
        const bs_symbol *o = p.po.varying_symbols->members[i];
        // The digit in the name selects the expected row, so the order of the table does not
        // matter.
        const size_t k = static_cast<size_t>(o->name[1] - '0');
        for (u32 component = 0; component < 4; component++) {
            EXPECT_EQ(expected[k][component], out[static_cast<size_t>(o->location.vertex) + component])
                << o->name << " component " << component;
        }
    }
}

/* Gradient lookups read the size of sampler element i at entry i of the texture-size array (one vec2
 * per 2D or cube sampler element, in the order of the samplers' cells): each element's cell is its
 * own entry. */
TEST_F(CompiledRelink, GradientSamplersEachHaveTheirOwnSizeEntry)
{
    // The vertex shader only feeds the varying; what is tested is the sampler cache built from the
    // fragment shader.
    const B vertex =
        compile(SHADER_KIND_VERTEX_SHADER, "attribute vec4 a; varying vec4 v; void main() { v = a; gl_Position = a; }");
    // The array elements are used in reverse order and the cube map is declared first, so neither
    // order of use nor order of declaration gives the expected entries.
    const B fragment = compile(SHADER_KIND_FRAGMENT_SHADER, R"(#extension GL_EXT_shader_texture_lod : require
precision mediump float;
uniform samplerCube cube;
uniform sampler2D t2[2];
varying vec4 v;
void main() {
  gl_FragColor = textureCubeGradEXT(cube, v.xyz, v.xyz, v.zyx) + texture2DGradEXT(t2[1], v.xy, v.zw, v.wz) +
                 texture2DGradEXT(t2[0], v.xy, v.zw, v.wz);
}
)");
    bst::Shader vs, fs;
    ASSERT_EQ(VORA_ERR_NO_ERROR, vs.load(BS_GL_VERTEX_SHADER, vertex)) << vs.log();
    ASSERT_EQ(VORA_ERR_NO_ERROR, fs.load(BS_GL_FRAGMENT_SHADER, fragment)) << fs.log();
    Program p;
    ASSERT_EQ(VORA_ERR_NO_ERROR, __vora_link_binary_shaders(ctx_, &p.po, &vs.so, &fs.so)) << bst::log_text(&p.po.log);
    // Receives the fragment cell at which the size array starts, the base for the offsets below.
    s32 sizes = -1;
    const bs_symbol *table =
        bs_symbol_lookup(p.po.uniform_symbols, "gl_vora_textureGRADEXT_sizes", nullptr, &sizes, nullptr);
    ASSERT_NE(nullptr, table);
    // Two elements of t2 and one cube map make three entries.
    ASSERT_EQ(3u, table->array_size);
    // Each entry is a vec2 without padding, so entry n starts 2 * n cells after the base.
    ASSERT_EQ(2u, table->array_element_stride.fragment);
    /* The compiler places the array first: t2[0] and t2[1] take entries 0 and 1, cube entry 2. */
    std::map<std::string, std::vector<s32>> cells;
    for (u32 n = 0; n < p.po.samplers.num_samplers; n++) {
        const bs_sampler_info &s = p.po.samplers.info[n];
        EXPECT_TRUE(s.is_grad) << s.symbol->name;
        // Both elements of t2 share one symbol and so collect under one name, in cache order.
        // Taking off the base leaves offsets that do not depend on where the compiler put the
        // array.
        cells[s.symbol->name].push_back(s.grad_metadata_index - sizes);
    }
    // Offsets 0 and 2 are entries 0 and 1, one for each element; a shared entry would show up as a
    // repeated offset.
    EXPECT_EQ((std::vector<s32>{0, 2}), cells["t2"]);
    EXPECT_EQ((std::vector<s32>{4}), cells["cube"]);
}

} // namespace
