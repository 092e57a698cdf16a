// Loading shaders from containers: every case is container bytes in, then
// the result, the exact log and the record's fields.
#include <gtest/gtest.h>

#include <functional>

#include "bs_test_support.h"

using namespace bst;

namespace {

constexpr u32 VS = BS_GL_VERTEX_SHADER;
constexpr u32 FS = BS_GL_FRAGMENT_SHADER;

struct LoadCase {
    const char *name;
    u32 type;
    B container;
    vora_err_code result;
    // Compared as a whole with the log, so the closing newline counts, and so does the space after
    // "type." in the message for a missing stage.
    std::string log;
    // Extra checks on the loaded record, or nullptr when result, log and the stored copy say
    // enough.
    std::function<void(const bs_shader &)> check;
};

// For fragment code the low bits of the first byte give the length of the first instruction in
// words. The default of 1 makes dbin(4) the smallest block that loads.
B dbin(uint32_t bytes, uint8_t first = 0x01)
{
    B code;
    code.zeros(bytes);
    // Empty code is a case of its own, and there is no first byte to write then.
    if (bytes > 0) {
        code.d[0] = first;
    }
    return blk("DBIN", code);
}

// With 32 bytes of code, which is two instructions, the vertex cases fix the ranges: (0, 1, 2)
// fails as the last input lies past the end, (0, 3, 1) as the end lies past the code, and (2, 1,
// 1) as the start lies past the end. Equal values are fine, so (1, 2, 2) loads.
B fins(u32 start, u32 end, u32 last)
{
    return blk("FINS", B().u32(start).u32(end).u32(last));
}

// The words are the stack size and the initial stack offset. They differ so that swapped fields
// would be noticed.
B fsta()
{
    return blk("FSTA", B().u32(3).u32(4));
}

std::vector<LoadCase> vertex_cases()
{
    // The rows run from the outer container inwards: first the buffer and its outer block, then
    // the CVER header, the code, the FINS and FTRA blocks, duplicates, damaged nesting and finally
    // blocks that are skipped or kept. The code limit is one instruction, so 15 bytes fail and 16
    // pass. An unknown tag only leaves a warning, whereas a tag of zero fails the load.
    return {
        {"empty buffer", VS, B(), VORA_ERR_FUNCTION_FAILED, "L0001 Binary shader is empty\n", nullptr},
        {"not a container", VS, B{'J', 'U', 'N', 'K', 0, 0, 0, 0, 1}, VORA_ERR_FUNCTION_FAILED,
         "L0001 Not a Vora binary Shader\n", nullptr},
        {"empty outer block", VS, qbc1({}), VORA_ERR_FUNCTION_FAILED, "L0001 Not a Vora binary Shader\n", nullptr},
        {"fragment only", VS, fragment_container({}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The binary provided did not contain any shaders of the required type. \n", nullptr},
        {"truncated inner block", VS, qbc1({B{'C', 'V', 'E'}}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Corrupt binary shader stream\n", nullptr},
        {"short CVER", VS, qbc1({blk("CVER", B{2, 0, 0})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader is damaged, corrupt CVER block detected\n", nullptr},
        {"unknown core", VS, qbc1({cver(5, {dbin(16)})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader is compiled for an unknown core\n", nullptr},
        {"no code", VS, qbc1({cver(2, {})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader is damaged, no DBIN block detected.\n", nullptr},
        {"code too small", VS, qbc1({cver(2, {dbin(15)})}), VORA_ERR_FUNCTION_FAILED,
         "M0001 Vertex shader binary block too small\n", nullptr},
        {"empty code", VS, qbc1({cver(2, {dbin(0)})}), VORA_ERR_FUNCTION_FAILED,
         "M0001 Vertex shader binary block too small\n", nullptr},
        {"FINS of 8 bytes", VS, qbc1({cver(2, {dbin(16), blk("FINS", B().u32(0).u32(1))})}),
         VORA_ERR_FUNCTION_FAILED, "L0001 The vertex shader is damaged, corrupt FINS block detected.\n", nullptr},
        {"FTRA of 8 bytes", VS, qbc1({cver(2, {dbin(16), blk("FTRA", B().u32(0).u32(1))})}),
         VORA_ERR_FUNCTION_FAILED, "L0001 The vertex shader is damaged, corrupt FTRA block detected.\n", nullptr},
        {"FINS last input past end", VS, qbc1({cver(2, {dbin(32), fins(0, 1, 2)})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader is damaged, illegal values found in the FINS block.\n", nullptr},
        {"FINS end past code", VS, qbc1({cver(2, {dbin(32), fins(0, 3, 1)})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader is damaged, illegal values found in the FINS block.\n", nullptr},
        {"FINS start past end", VS, qbc1({cver(2, {dbin(32), fins(2, 1, 1)})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The vertex shader is damaged, illegal values found in the FINS block.\n", nullptr},
        {"FINS equal values", VS, qbc1({cver(6, {dbin(32), fins(1, 2, 2), blk("FTRA", B().u32(1))})}),
         VORA_ERR_NO_ERROR, "",
         [](const bs_shader &so) {
             // The first word of CVER selects the core; 6 gives this one, and 5 is refused as
             // unknown.
             EXPECT_EQ(VORA_K5GP, so.flags.vertex.core);
             EXPECT_EQ(1u, so.flags.vertex.instruction_start);
             EXPECT_EQ(2u, so.flags.vertex.instruction_end);
             EXPECT_EQ(2u, so.flags.vertex.instruction_last_touching_input);
             // Comes from the single word of FTRA, which has to be exactly 4 bytes long: the row
             // with 8 bytes is refused.
             EXPECT_EQ(1u, so.flags.vertex.transform_status);
         }},
        {"20 bytes of code without FINS", VS, qbc1({cver(2, {dbin(20)})}), VORA_ERR_NO_ERROR, "",
         [](const bs_shader &so) {
             // The size keeps all 20 bytes, while the instruction range counts whole instructions
             // only: 20 / 16 = 1.
             EXPECT_EQ(20u, so.shader_size);
             EXPECT_EQ(0u, so.flags.vertex.instruction_start);
             EXPECT_EQ(1u, so.flags.vertex.instruction_end);
             // Without FINS the range covers all the code, and every instruction counts as
             // possibly touching input, so this equals the end.
             EXPECT_EQ(1u, so.flags.vertex.instruction_last_touching_input);
             EXPECT_EQ(0u, so.flags.vertex.transform_status);
         }},
        {"duplicate SUNI", VS, qbc1({cver(2, {dbin(16), suni(0, {}), suni(0, {})})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader damaged. Duplicate blocks detected.\n", nullptr},
        {"duplicate DBIN", VS, qbc1({cver(2, {dbin(16), dbin(32)})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Vertex shader damaged. Duplicate blocks detected.\n", nullptr},
        {"duplicate FPOI", VS, qbc1({cver(2, {dbin(16), blk("FPOI", B()), blk("FPOI", B{1})})}),
         VORA_ERR_FUNCTION_FAILED, "L0001 Vertex shader damaged. Duplicate blocks detected.\n", nullptr},
        {"empty SATT payload", VS, qbc1({cver(2, {dbin(16), blk("SATT", B())})}), VORA_ERR_FUNCTION_FAILED, "",
         nullptr},
        {"empty VSOP payload", VS, qbc1({cver(2, {dbin(16), blk("VSOP", B())})}), VORA_ERR_FUNCTION_FAILED, "",
         nullptr},
        {"inner block overruns", VS, qbc1({B().u32(0).raw(B{'C', 'V', 'E', 'R', 12, 0, 0, 0, 2, 0, 0, 0, 'D', 'B', 'I', 'N'})}),
         VORA_ERR_FUNCTION_FAILED, "L0001 Corrupt binary shader stream\n", nullptr},
        {"inner block cut short", VS, qbc1({blk("CVER", B().u32(2).raw(B{'D', 'B', 'I', 'N', 16, 0, 0, 0}))}),
         VORA_ERR_FUNCTION_FAILED, "L0001 The vertex shader is damaged, corrupt CVER block detected\n", nullptr},
        {"zero tag inside", VS, qbc1({cver(2, {dbin(16), B().zeros(8)})}), VORA_ERR_FUNCTION_FAILED,
         "M0001 Vertex shader is corrupted\n", nullptr},
        {"unknown inner block", VS, qbc1({cver(2, {dbin(16), blk("REGU", B().u32(0)), blk("FPOI", B{1, 2})})}),
         VORA_ERR_NO_ERROR, "L0001 The vertex shader contains unknown blocks. Shader version mismatch?\n",
         [](const bs_shader &so) { EXPECT_TRUE(so.compiled); }},
        {"unknown top-level block first", VS, qbc1({blk("ABCD", B().u32(1)), cver(2, {dbin(16)})}),
         VORA_ERR_NO_ERROR, "", [](const bs_shader &so) { EXPECT_TRUE(so.compiled); }},
        {"blocks copied whole", VS,
         qbc1({cver(2, {dbin(16), suni(0, {}), satt({}), svar({}), blk("DPRO", B().u32(0)),
                        blk("VSOP", B().u32(0))})}),
         VORA_ERR_NO_ERROR, "",
         [](const bs_shader &so) {
             // These blocks are stored with their 8-byte header, which is why the data begins with
             // the tag. An empty SUNI has two more words, giving 16, and the others one word,
             // giving 12. Code differs: shader_size counts the DBIN payload alone.
             EXPECT_EQ(16u, so.uniform_size);
             EXPECT_EQ(0, std::memcmp(so.uniforms, "SUNI", 4));
             EXPECT_EQ(12u, so.attribute_size);
             EXPECT_EQ(12u, so.varying_size);
             EXPECT_EQ(12u, so.projob_size);
             EXPECT_EQ(12u, so.cpu_operations_stream_size);
         }},
    };
}

std::vector<LoadCase> fragment_cases()
{
    // Core numbers are separate for the two stages: CFRA accepts 5 and refuses 6, the reverse of
    // CVER. FSTA and DBIN are both required here, so rows that test something else carry both, in
    // order not to fail for the wrong reason.
    return {
        {"vertex only", FS, vertex_container({}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The binary provided did not contain any shaders of the required type. \n", nullptr},
        {"short CFRA", FS, qbc1({blk("CFRA", B{7})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The fragment shader is damaged, corrupt CFRA block detected.\n", nullptr},
        {"unknown core", FS, qbc1({cfra(6, {fsta(), dbin(4)})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The fragment shader is compiled for an unknown core.\n", nullptr},
        {"first instruction 0x45 in 20 bytes", FS, qbc1({cfra(5, {fsta(), dbin(20, 0x45)})}), VORA_ERR_NO_ERROR, "",
         [](const bs_shader &so) {
             EXPECT_EQ(VORA_K3, so.flags.fragment.core);
             // 0x45 is 0x40 plus 5. The 5 is a length in words, so the first instruction needs 20
             // bytes; the next row offers 16 and fails. The 0x40 is kept as the rendezvous flag.
             EXPECT_EQ(5u, so.flags.fragment.size_of_first_instruction);
             EXPECT_EQ(0x40u, so.flags.fragment.rendezvous_flag);
             EXPECT_EQ(3u, so.flags.fragment.stack_size);
             EXPECT_EQ(4u, so.flags.fragment.initial_stack_offset);
         }},
        {"first instruction 0x45 in 16 bytes", FS, qbc1({cfra(7, {fsta(), dbin(16, 0x45)})}),
         VORA_ERR_FUNCTION_FAILED, "M0001 Fragment shader binary block not large enough to contain first instruction\n",
         nullptr},
        {"empty code", FS, qbc1({cfra(7, {fsta(), dbin(0)})}), VORA_ERR_FUNCTION_FAILED,
         "M0001 Fragment shader binary block of zero size\n", nullptr},
        {"no FSTA", FS, qbc1({cfra(7, {dbin(4)})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The fragment shader is damaged, no FSTA block detected.\n", nullptr},
        {"no DBIN", FS, qbc1({cfra(7, {fsta()})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The fragment shader is damaged, no DBIN block detected.\n", nullptr},
        {"FSTA of 4 bytes", FS, qbc1({cfra(7, {blk("FSTA", B().u32(1)), dbin(4)})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 The fragment shader is damaged, corrupt FSTA block detected.\n", nullptr},
        {"FDIS of 8 bytes", FS, qbc1({cfra(7, {fsta(), dbin(4), blk("FDIS", B().u32(1).u32(1))})}),
         VORA_ERR_FUNCTION_FAILED, "L0001 The fragment shader is damaged, corrupt FDIS block detected.\n", nullptr},
        {"FBUU of 6 bytes", FS, qbc1({cfra(7, {fsta(), dbin(4), blk("FBUU", B{1, 1, 1, 1, 1, 1})})}),
         VORA_ERR_FUNCTION_FAILED, "L0001 The fragment shader is damaged, corrupt FBUU block detected.\n", nullptr},
        {"duplicate FSTA", FS, qbc1({cfra(7, {fsta(), dbin(4), fsta()})}), VORA_ERR_FUNCTION_FAILED,
         "L0001 Fragment shader damaged. Duplicate blocks detected.\n", nullptr},
        {"zero tag inside", FS, qbc1({cfra(7, {fsta(), B().zeros(8)})}), VORA_ERR_FUNCTION_FAILED,
         "M0001 Fragment shader is corrupted\n", nullptr},
        {"buffer usage, discard and foreign blocks", FS,
         qbc1({cfra(7, {fsta(), dbin(4), blk("FDIS", B().u32(1)), blk("FBUU", B{1, 0, 1, 0, 1, 1, 9, 9}),
                        blk("FINS", B().u32(0).u32(0).u32(0))})}),
         VORA_ERR_NO_ERROR, "M0001 Unknown data detected while loading CFRA block in fragment shader\n",
         [](const bs_shader &so) {
             const bs_fragment_flags &f = so.flags.fragment;
             EXPECT_EQ(1u, f.used_discard);
             // The first six bytes of FBUU map to these flags in this order, and the two bytes of
             // 9 after them have no effect. Comparing as vectors shows all six values at once when
             // one is wrong.
             EXPECT_EQ((std::vector<u32>{1, 0, 1, 0, 1, 1}),
                       (std::vector<u32>{f.color_read, f.color_write, f.depth_read, f.depth_write, f.stencil_read,
                                         f.stencil_write}));
             // The code starts with 0x01, which lacks the 0x40 bit.
             EXPECT_EQ(0u, f.rendezvous_flag);
         }},
        {"second shader in merged container", FS, qbc1({cver(2, {dbin(16)}), cfra(7, {fsta(), dbin(4)})}),
         VORA_ERR_NO_ERROR, "", nullptr},
    };
}

void run(const std::vector<LoadCase> &cases)
{
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new Shader for each row keeps the logs apart, since a failing load can add to the log
        // already there.
        Shader s;
        EXPECT_EQ(c.result, s.load(c.type, c.container));
        EXPECT_EQ(c.log, s.log());
        // The compiled flag must agree with the result in both directions, so a failed first load
        // may not leave a record that looks usable.
        EXPECT_EQ(c.result == VORA_ERR_NO_ERROR, s.so.compiled != 0);
        if (c.result == VORA_ERR_NO_ERROR) {
            // The sizes must match before memcmp, or it could read past the shorter buffer. A
            // failed ASSERT returns from run, so the rows after it are not tried.
            ASSERT_EQ(c.container.d.size(), s.so.binary_size);
            // The record keeps the entire container, with the outer header and any block of the
            // other stage, not just the part that was loaded.
            EXPECT_EQ(0, std::memcmp(c.container.d.data(), s.so.binary_block, s.so.binary_size));
        }
        if (c.check) {
            c.check(s.so);
        }
    }
}

TEST(BsLoad, VertexContainers)
{
    run(vertex_cases());
}

TEST(BsLoad, FragmentContainers)
{
    run(fragment_cases());
}

TEST(BsLoad, MissingKindKeepsEarlierShaderAndAddsToItsLog)
{
    Shader s;
    // FPOI is known in a vertex shader but foreign in a fragment shader. It gives a successful
    // load with a warning, so there is both a shader and a log line to preserve.
    ASSERT_EQ(VORA_ERR_NO_ERROR, s.load(FS, qbc1({cfra(7, {fsta(), dbin(4), blk("FPOI", B())})})));
    ASSERT_EQ("M0001 Unknown data detected while loading CFRA block in fragment shader\n", s.log());
    // The container is well formed but has no fragment shader. The call fails, yet the earlier
    // shader stays usable with its 4 bytes of code, and the new message goes after the old one.
    EXPECT_EQ(VORA_ERR_FUNCTION_FAILED, s.load(FS, vertex_container({})));
    EXPECT_TRUE(s.so.compiled);
    EXPECT_EQ(4u, s.so.shader_size);
    EXPECT_EQ("M0001 Unknown data detected while loading CFRA block in fragment shader\n"
              "L0001 The binary provided did not contain any shaders of the required type. \n",
              s.log());
    /* A later good load replaces the shader and empties the log. */
    EXPECT_EQ(VORA_ERR_NO_ERROR, s.load(FS, fragment_container({})));
    EXPECT_EQ("", s.log());
}

TEST(BsLoad, AllocationFailuresAreCleanAtEveryStep)
{
    // Every block that the loader keeps is present, so the sweep reaches the copy of each, and the
    // unknown block in front adds a log line that may fail to be allocated.
    const B container =
        qbc1({blk("XXXX", B()), cver(2, {dbin(32), fins(0, 2, 1), suni(0, {}), satt({}), svar({}),
                                         blk("DPRO", B().u32(0)), blk("VSOP", B().u32(0))})});
    for (u64 n = 1;; n++) {
        bs_shader so;
        __vora_shader_binary_state_init(&so);
        vora_bs::bs_alloc_test_begin(n);
        const vora_err_code err =
            __vora_binary_shader_load(&so, VS, container.d.data(), static_cast<u32>(container.d.size()));
        // Must come before the count is read, since a successful load still holds its memory until
        // this point.
        __vora_shader_binary_state_reset(&so);
        const auto state = vora_bs::bs_alloc_test_end();
        EXPECT_EQ(0, state.outstanding) << n;
        // A count below n means the chosen allocation was never reached, so this round was an
        // undisturbed load and has to succeed.
        if (state.count < n) {
            EXPECT_EQ(VORA_ERR_NO_ERROR, err);
            break;
        }
        /* A lost log line (of the skipped block) does not fail the load. */
        EXPECT_TRUE(err == VORA_ERR_OUT_OF_MEMORY || err == VORA_ERR_NO_ERROR) << n;
    }
}

TEST(BsLoad, FailedFinalCopyIsOutOfMemory)
{
    // The container has to stay this small: each further block that the loader copies would add an
    // allocation and move the final copy away from number 2.
    const B container = vertex_container({});
    bs_shader so;
    __vora_shader_binary_state_init(&so);
    /* Allocations: the code, then the copy of the container. */
    vora_bs::bs_alloc_test_begin(2);
    EXPECT_EQ(VORA_ERR_OUT_OF_MEMORY,
              __vora_binary_shader_load(&so, VS, container.d.data(), static_cast<u32>(container.d.size())));
    vora_bs::bs_alloc_test_end();
    // The code was loaded by then, but without the stored container the shader must not count as
    // compiled.
    EXPECT_FALSE(so.compiled);
    EXPECT_EQ(nullptr, so.binary_block);
    // Releases the code that was allocated before the copy failed.
    __vora_shader_binary_state_reset(&so);
}

TEST(BsLoadDeathTest, NullArgumentsAreInternalChecks)
{
    bs_shader so;
    __vora_shader_binary_state_init(&so);
    EXPECT_BS_DEATH(__vora_binary_shader_load(&so, VS, nullptr, 0), "Null pointer binary_data");
    // The pointer is not null, so the size alone can trigger the check. The function is called
    // directly here, not through a load.
    EXPECT_BS_DEATH(__vora_shader_binary_store_binary_block(&so, "x", 0), "Input shader binary block size is 0");
}

} // namespace
