// Oracle: the reference validator (glslangValidator, ESSL 1.00, with this
// compiler's implementation limits) decides on the conformance corpus and on the
// diagnostics table's shaders; this compiler must decide the same, apart from the
// listed differences. Skipped when the validator is not installed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_support.h"
#include "own_corpus.h"

using tc_test::run;
using tc_test::stage;
using namespace tc_test::reasons;

namespace {

// One source for both compilers to decide on. The id is also the key looked up in
// known_differences, so the two spellings must agree exactly.
struct shader {
    std::string id;
    stage kind;
    std::string source;
};

// Runs the command through the shell and returns its standard output, or an empty string if it
// cannot be started. Error output is included only when the command redirects it, and the exit
// status is not reported.
std::string command_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The validator's limits file with this compiler's implementation constants.
std::string limits_file(const std::string &dir)
{
    const std::map<std::string, int> ours = {
        {"MaxVertexAttribs", 16},
        {"MaxVertexUniformVectors", 256},
        {"MaxVaryingVectors", 12},
        {"MaxVertexTextureImageUnits", 0},
        {"MaxCombinedTextureImageUnits", 8},
        {"MaxTextureImageUnits", 8},
        {"MaxFragmentUniformVectors", 256},
        {"MaxDrawBuffers", 1},
    };
    // The validator prints its own default limits, and that text serves as the template, so limits
    // not named above keep the validator's values.
    std::istringstream defaults(command_output("glslangValidator -c"));
    std::ofstream conf(dir + "/limits.conf");
    std::string line;
    while (std::getline(defaults, line)) {
        std::istringstream words(line);
        // The first word of a line is the limit's name. A blank line leaves the key empty, which
        // matches no entry, and is copied as it is.
        std::string key;
        words >> key;
        auto it = ours.find(key);
        conf << (it != ours.end() ? key + " " + std::to_string(it->second) : line) << "\n";
    }
    // The stream closes when the function returns, so the file is complete before the validator
    // reads it.
    return dir + "/limits.conf";
}

// Runs the validator over the shaders in batches; true where it accepts.
std::vector<bool> validator_decisions(const std::vector<shader> &shaders)
{
    // The template is a writable array because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/essl_oracle_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string conf = limits_file(dir);
    std::vector<bool> accepted(shaders.size(), false);
    // Batching bounds the length of the command line and saves starting a process per shader. With
    // 1000 shaders there are runs of 400, 400 and 200.
    const size_t batch = 400;
    for (size_t start = 0; start < shaders.size(); start += batch) {
        std::string cmd = "glslangValidator " + conf;
        std::map<std::string, size_t> index;
        for (size_t i = start; i < shaders.size() && i < start + batch; ++i) {
            // The validator takes the stage from the file extension. The number is the index into
            // the whole list, so names do not repeat across batches.
            std::string file = dir + "/s" + std::to_string(i) + (shaders[i].kind == stage::vertex ? ".vert" : ".frag");
            // The temporary stream is closed at the end of this statement, so the source is on
            // disk before the command runs.
            std::ofstream(file) << shaders[i].source;
            // Keyed by the exact path given on the command line, since the validator prints that
            // path on a line of its own ahead of the file's messages.
            index[file] = i;
            cmd += " " + file;
        }
        std::istringstream out(command_output(cmd + " 2>&1"));
        std::string line;
        // SIZE_MAX means that no file name has been read yet, and an error line met in that state
        // belongs to no shader.
        size_t current = SIZE_MAX;
        // The shaders of the batch start as accepted, and an ERROR line under a file's name takes
        // that back. Warnings and other output change nothing.
        for (auto &e : index) accepted[e.second] = true;
        while (std::getline(out, line)) {
            auto it = index.find(line);
            if (it != index.end()) {
                current = it->second;
                continue;
            }
            if (current != SIZE_MAX && line.rfind("ERROR:", 0) == 0) accepted[current] = false;
        }
        for (auto &e : index) unlink(e.first.c_str());
    }
    unlink(conf.c_str());
    // rmdir removes only an empty directory, so the shader files and the limits file have to be
    // deleted first.
    rmdir(dir.c_str());
    return accepted;
}

// The shell's command lookup returns 0 when the program is on the path, and its output is
// discarded.
bool validator_installed() { return system("command -v glslangValidator > /dev/null 2>&1") == 0; }

// These texts explain entries of known_differences to the reader. The comparison looks only at the
// keys and does not print the reasons.
const char WHOLE_SHADER[] =
    "the front end checks the whole shader: main, definitions of called functions, recursion and the use of both "
    "gl_FragColor and gl_FragData are decided at compile time, not at link time";
const char DEFINED_FROM_MACRO[] = "'defined' produced by macro replacement in #if is evaluated";
const char LATE_EXTENSION[] = "#extension after a token that reached the parser is refused";
const char ARRAY_SIZES[] =
    "array sizes must be finite 32-bit values (1/0 is not) and at most 65536, since later stages allocate per "
    "element";

// Where the validator decides otherwise, with the reason this compiler's rules give.
const std::map<std::string, const char *> known_differences = {
    {"fragdata.test:write_fragcolor_and_fragdata_simple (fragment)", WHOLE_SHADER},
    {"fragdata.test:write_fragcolor_and_fragdata_static_if (fragment)", WHOLE_SHADER},
    {"fragdata.test:write_fragcolor_and_fragdata_unused_func (fragment)", WHOLE_SHADER},
    {"functions.test:prototype_mismatch_argument_const (vertex)", CONST_PARAMETERS},
    {"functions.test:prototype_mismatch_argument_const (fragment)", CONST_PARAMETERS},
    {"functions.test:prototype_mismatch_argument_array_const (vertex)", CONST_PARAMETERS},
    {"functions.test:prototype_mismatch_argument_array_const (fragment)", CONST_PARAMETERS},
    {"preprocessor.test:basic_2 (vertex)", DEFINED_FROM_MACRO},
    {"preprocessor.test:basic_2 (fragment)", DEFINED_FROM_MACRO},
    {"preprocessor.test:tokens_after_else (vertex)", TEXT_AFTER_ELSE},
    {"preprocessor.test:tokens_after_else (fragment)", TEXT_AFTER_ELSE},
    {"preprocessor.test:version_is_more (vertex)", VERSION_101},
    {"preprocessor.test:version_is_more (fragment)", VERSION_101},
    {"preprocessor.test:pragma_unrecognized_token (vertex)", HIGH_BYTES},
    {"preprocessor.test:pragma_unrecognized_token (fragment)", HIGH_BYTES},
    {"preprocessor.test:after_non_preprocessing_tokens (vertex)", LATE_EXTENSION},
    {"preprocessor.test:after_non_preprocessing_tokens (fragment)", LATE_EXTENSION},
    {"table:undefined_function", WHOLE_SHADER},
    {"table:missing_main", WHOLE_SHADER},
    {"table:main_prototype_only", WHOLE_SHADER},
    {"table:main_other_prototype", WHOLE_SHADER},
    {"table:fragcolor_and_fragdata", WHOLE_SHADER},
    {"table:static_recursion", WHOLE_SHADER},
    {"table:array_size_division_by_zero", ARRAY_SIZES},
    {"table:array_size_too_large", ARRAY_SIZES},
    {"table:type_size_too_large", ARRAY_SIZES},
    {"table:sampler_count_too_large", ARRAY_SIZES},
};

// Compiles each shader here and holds the result against the validator's decision at the same
// index. A disagreement must be listed in known_differences, and a listed shader must still
// disagree, so the list can neither hide new differences nor keep outdated ones.
void compare(const std::vector<shader> &shaders, const char *what, const std::string &prefix)
{
    std::vector<bool> theirs = validator_decisions(shaders);
    unsigned agreed = 0;
    std::set<std::string> seen;
    for (size_t i = 0; i < shaders.size(); ++i) {
        run r(shaders[i].source, shaders[i].kind);
        bool known = known_differences.count(shaders[i].id) != 0;
        if (r.ok() == theirs[i]) {
            ++agreed;
            EXPECT_FALSE(known) << shaders[i].id << " agrees now: drop it from the list";
        } else if (known) {
            seen.insert(shaders[i].id);
        } else {
            ADD_FAILURE() << shaders[i].id << ": the validator " << (theirs[i] ? "accepts" : "refuses") << "\n"
                          << r.log() << shaders[i].source;
        }
    }
    // Both tests share one list, so only the entries belonging to this run are checked: those
    // starting with "table:" for the diagnostics table and the others for the corpus. An entry
    // fails here if its shader no longer disagrees or no longer exists, for instance after a
    // rename.
    for (const auto &k : known_differences)
        if ((k.first.rfind("table:", 0) == 0) == (prefix == "table:")) {
            EXPECT_EQ(seen.count(k.first), 1u) << k.first << " was not met";
        }
    std::cout << what << ": " << shaders.size() << " shaders, " << agreed << " decided as the reference validator ("
              << (100.0 * agreed / shaders.size()) << "%), " << seen.size() << " known differences\n";
}

}  // namespace

TEST(ReferenceValidator, ConformanceCorpus)
{
    if (!validator_installed()) GTEST_SKIP() << "glslangValidator is not installed";
    std::vector<tc_test::corpus_case> cases = tc_test::read_corpus();
    if (cases.empty()) GTEST_SKIP() << "no corpus";
    std::vector<shader> shaders;
    for (const tc_test::corpus_case &c : cases) {
        if (c.link_only) continue;
        std::string decls = tc_test::declarations(c);
        // Each stage is a decision of its own here, even for a case whose two shaders belong
        // together, because the validator's verdict is read per file. The ids therefore always
        // carry the stage, and keys in the list need it too.
        for (const auto &src : c.sources)
            shaders.push_back({c.id + (src.first == stage::vertex ? " (vertex)" : " (fragment)"), src.first,
                               tc_test::fill(src.second, src.first, decls)});
    }
    compare(shaders, "reference validator on the conformance corpus", "");
}

TEST(ReferenceValidator, DiagnosticsTable)
{
    if (!validator_installed()) GTEST_SKIP() << "glslangValidator is not installed";
    std::vector<shader> shaders;
    // The "table:" prefix keeps these ids apart from corpus ids and must match the prefix passed
    // to compare below, which selects the list entries to check.
    for (const tc_test::own_case &c : tc_test::own_corpus()) shaders.push_back({"table:" + c.name, c.kind, c.source});
    compare(shaders, "reference validator on the diagnostics table", "table:");
}
