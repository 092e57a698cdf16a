// Faults of the host bring-up programs: output that cannot be written fails the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* Runs the job-dump program in a fresh directory in which `name` already exists as a link to
 * the full device: it opens, but every write to it fails. Gives the exit status and stderr. */
int dump_with_full_file(const char *name, std::string *errors)
{
    std::string dir = (fs::temp_directory_path() / "bringup_faults_XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) return -2;
    fs::create_symlink("/dev/full", fs::path(dir) / name);
    const std::string command = "cd '" + dir + "' && '" HOST_DUMP_EXE "' > stdout.txt 2> stderr.txt";
    const int status = system(command.c_str());
    *errors = contents(fs::path(dir) / "stderr.txt");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostDumpFaults, FilesThatCannotBeWrittenFailTheRun)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char *name : {"config.txt", "framebuffer.log", "rsw.log", "reference_frame0.log",
                             "reference_frame5.bmp"}) {
        std::string errors;
        EXPECT_EQ(1, dump_with_full_file(name, &errors)) << name;
        EXPECT_NE(std::string::npos, errors.find(std::string("could not write ") + name)) << name << ": " << errors;
    }
}

} // namespace
