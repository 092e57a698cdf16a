// Parser checks that a faster duplicate-member search must keep.
#include <string>

#include "frontend_test_support.h"

using essl_test::front_end;

namespace {

// A repeated member name is still found wherever it stands.
TEST(ParserFaults, DuplicateStructMemberIsStillRefused)
{
    // The repeats stand next to each other, apart within one declaration, and under another type
    // at the far end.
    const char *const sources[] = {
        "struct S { float a; float a; };",
        "struct S { float a, b, a; };",
        "struct S { float a; vec2 b; int c; mat2 d; bool a; };",
    };
    // The text is left without its closing brace, so that each wide source can add its own last
    // members after m0 to m39.
    std::string wide = "struct S {";
    for (int i = 0; i < 40; ++i) wide += " float m" + std::to_string(i) + ";";
    // The repeat is in turn at the very end, of an early member, and of the first by the last.
    // substr(10) drops the leading "struct S {".
    const std::string wide_sources[] = {wide + " float a; vec2 a; };", wide + " float m3; float a; };",
                                        "struct S { float a;" + wide.substr(10) + " float a; };"};
    for (const std::string &s : wide_sources) {
        front_end fe(std::string("precision mediump float;\n") + s + "\nvoid main() { }\n");
        (void)fe.parse();
        const char *name = s.find("m3; float a") != std::string::npos ? "'m3'" : "'a'";
        // The message is searched for within the log, so other messages beside it do not matter.
        EXPECT_NE(fe.log().find(std::string("S0024: Duplicate struct member ") + name), std::string::npos)
            << s << "\n" << fe.log();
    }
    for (const char *s : sources) {
        front_end fe(std::string("precision mediump float;\n") + s + "\nvoid main() { }\n");
        (void)fe.parse();
        EXPECT_NE(fe.log().find("S0024: Duplicate struct member 'a'"), std::string::npos) << s << "\n" << fe.log();
    }
    // Member names are unique per struct only, so this must give no error.
    front_end same_names_in_two_structs("struct S { float a; }; struct T { float a; };\nvoid main() { }\n");
    (void)same_names_in_two_structs.parse();
    EXPECT_EQ(same_names_in_two_structs.n_errors(), 0u) << same_names_in_two_structs.log();
}

}  // namespace
