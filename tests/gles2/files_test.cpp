// Shader source files: reading, naming (bounded), and the shader files of the GLES2 suites as
// this system's compiler front end sees them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "gl2_framework.h"
#include "tests/support/essl/test_kit.h"

namespace {

// Checks how shader paths are built, how files are read into memory and that the shader sources
// compile. gles_shader_path writes into the caller's buffer and returns 0 when the name does not
// fit; load_file hands over a buffer the caller frees. The compile test reads each file with
// load_file and passes its text to the compiler front end.
TEST(ShaderFiles, PathIsBoundedByTheBuffer)
{
    char buffer[4096];
    EXPECT_EQ(gles_shader_path(buffer, sizeof(buffer), "color.frag"), 1);
    EXPECT_STREQ(buffer, "shaders/color.frag.glsl");
    // The prefix and suffix take 13 characters, so a 4083-character name gives 4096 and leaves no
    // room for the terminator; one character less gives 4095 and fits.
    const std::string long_name(4096 - 13, 'x');
    EXPECT_EQ(gles_shader_path(buffer, sizeof(buffer), long_name.c_str()), 0) << "one byte too long";
    EXPECT_EQ(gles_shader_path(buffer, sizeof(buffer), long_name.substr(1).c_str()), 1);
    EXPECT_EQ(strlen(buffer), 4095u);
}

TEST(ShaderFiles, LoadFileReadsWholeFilesAndRefusesMissingOnes)
{
    int len = -1;
    EXPECT_EQ(load_file(nullptr, &len, "r"), nullptr);
    // The failure is reported on stdout, so the capture has to start before the call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_file("/nonexistent/file", &len, "r"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "load_file: failed to open /nonexistent/file\r\n");
    const std::string path = std::string(VORA_SOURCE_DIR) + "/testbench/gles2/shaders/white.frag.glsl";
    char *text = static_cast<char *>(load_file(path.c_str(), &len, "r"));
    ASSERT_NE(text, nullptr);
    // Holds only if the text is null-terminated and len leaves the terminator out.
    EXPECT_EQ((int)strlen(text), len);
    EXPECT_NE(strstr(text, "gl_FragColor"), nullptr);
    free(text);
}

TEST(ShaderFiles, FrontEndAcceptsTheTenShaders)
{
    const char *names[10] = {"pass_two_attribs.vert",  "pass_two_attribs_point_size_custom.vert",
                             "pass_two_attribs_point_size_10.vert", "ABO05_ABO06_scaledown.vert",
                             "cube_fake.vert",         "white.frag",
                             "color.frag",             "texture.frag",
                             "cube_texture.frag",      "cube_sampler.frag"};
    for (const char *name : names) {
        const std::string path = std::string(VORA_SOURCE_DIR) + "/testbench/gles2/shaders/" + name + ".glsl";
        int len = 0;
        char *text = static_cast<char *>(load_file(path.c_str(), &len, "r"));
        ASSERT_NE(text, nullptr) << path;
        // Any name without .vert is compiled as a fragment shader.
        const shader_kind kind =
            strstr(name, ".vert") != nullptr ? SHADER_KIND_VERTEX_SHADER : SHADER_KIND_FRAGMENT_SHADER;
        const essl_test::compile_result c = essl_test::compile(kind, std::string(text, len), 0x10002);
        ASSERT_TRUE(c.created);
        EXPECT_EQ(c.result, 0) << name << ": " << c.log;
        EXPECT_EQ(c.n_errors, 0) << name;
        free(text);
    }
}

} // namespace
