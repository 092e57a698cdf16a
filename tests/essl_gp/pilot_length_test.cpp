// A pilot shader runs as a GP program of its own: it is held to the same
// instruction-word limit as the main program, though its words do not count
// towards the main program's length.
#include <cstdlib>
#include <string>

#include "essl/essl_compiler.h"
#include "gp_support.h"
#include "voragx/voragx_driver.h"

using namespace essl;

namespace gp_test {
namespace {

class PilotLength : public GpTest {
protected:
    symbol *fun(const char *name, int words, bool pilot)
    {
        symbol *f = function(name, {words});
        f->control_flow_graph->entry_block->top_cycle = words;
        f->opt.pilot.is_proactive_func = pilot ? ESSL_TRUE : ESSL_FALSE;
        add_function(f);
        return f;
    }
};

TEST_F(PilotLength, EachPilotFitsTheLimitOnItsOwn)
{
    struct Case {
        int pilot_words;
        bool ok;
    } cases[] = {{299, true}, {300, true}, {301, false}};
    opts->n_voragx_instruction_words = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pilot_words);
        ASSERT_TRUE(_essl_error_init(&err, &pool, "", nullptr, 0));
        tu.functions = nullptr;
        symbol *small = fun("pilot0", 10, true);
        symbol *pilot = fun("pilot1", c.pilot_words, true);
        tu.entry_point = fun("main", 250, false);
        EXPECT_EQ(c.ok ? MEM_OK : MEM_ERROR, _essl_voragx_check_length_and_addresses(&err, desc, &tu, opts));
        EXPECT_EQ(c.pilot_words, pilot->opt.pilot.one_past_program_end_address);
        EXPECT_EQ(10, small->opt.pilot.one_past_program_end_address);
        if (c.ok) {
            EXPECT_EQ(250, tu.program_address.one_past_program_end_address);
        } else {
            EXPECT_NE(std::string::npos,
                      log().find("F0003: Shader too long. This shader is 301 instruction words long, but\n"
                                 "            VoraGX only supports up to 300 instruction words.\n"))
                << log();
        }
    }
}

// Compiles a vertex shader whose uniform-only part becomes a pilot of about
// a hundred words, with the given instruction-word limit.
std::string compile_with_limit(int limit, int *result)
{
    const std::string src =
        "uniform vec4 u; uniform vec4 v; attribute vec4 p; varying vec4 c;\n"
        "void main() { vec4 w = u;\n"
        "  w = sin(w * v + vec4(0.0)); w = sin(w * v + vec4(1.0)); w = sin(w * v + vec4(2.0));\n"
        "  c = w; gl_Position = p; }\n";
    const essl_test::compile_result c =
        essl_test::compile(SHADER_KIND_VERTEX_SHADER, src, 0x3, {{COMPILER_OPTION_NUM_VORAGX_INSTRUCTIONS, limit}});
    if (!c.created) return "no compiler";
    *result = c.result;
    return *result == 0 ? std::string(c.binary.begin(), c.binary.end()) : c.log;
}

TEST(PilotLengthFromSource, PilotLongerThanTheLimitFailsTheCompilation)
{
    int result = -1;
    const std::string fits = compile_with_limit(512, &result);
    ASSERT_EQ(0, result) << fits;
    // The pilot's code block and its length.
    const size_t vpro = fits.find("VPRO");
    ASSERT_NE(std::string::npos, vpro);
    unsigned pilot_words = 0;
    for (int i = 3; i >= 0; --i) pilot_words = pilot_words << 8 | static_cast<unsigned char>(fits[vpro + 8 + i]);
    ASSERT_GT(pilot_words, 40u);

    const std::string at_limit = compile_with_limit(static_cast<int>(pilot_words), &result);
    EXPECT_EQ(0, result) << at_limit;
    const std::string over = compile_with_limit(static_cast<int>(pilot_words) - 1, &result);
    EXPECT_EQ(-2, result);
    EXPECT_NE(std::string::npos, over.find("F0003: Shader too long. This shader is " + std::to_string(pilot_words)))
        << over;
}

}  // namespace
}  // namespace gp_test
