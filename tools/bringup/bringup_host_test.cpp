// The host bring-up programs run in temporary directories; what they print
// and write is checked here, the BMP files by decoding them.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "car.h"

namespace fs = std::filesystem;

namespace {

// Runs the bring-up programs as separate processes, each test in its own temporary directory, and
// judges them by exit status, captured output and the files they leave behind. Text files are
// compared as strings or parsed into hex words, and BMP files are read field by field through
// little-endian helpers. A file that cannot be opened reads as an empty string, so it shows up as
// a failed comparison. The last test uses the car class directly, without a child process.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A newline at the end of the text does not add an empty last line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/* A fresh directory that is removed again with its contents. */
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "bringup_XXXXXX").string();
        // mkdtemp fills in the X characters in place. On failure the path stays empty, which the
        // tests assert against before they run anything.
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

/* Runs a program in dir with its output in stdout.txt and stderr.txt; gives its exit status. */
int run_in(const fs::path &dir, const char *program)
{
    // The cd comes first, so the two output files and whatever the program writes under relative
    // names land in dir. The quotes keep a path with spaces in one piece.
    const std::string command =
        "cd '" + dir.string() + "' && '" + program + "' > stdout.txt 2> stderr.txt";
    const int status = system(command.c_str());
    // A status that is not a normal exit becomes -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t le16(const std::string &b, size_t at)
{
    // The casts to uint8_t stop a byte of 0x80 or more from being sign-extended over the other
    // bits. The bytes 42 02 give 0x0242 = 578. The caller must make sure that at + 1 is inside the
    // string.
    return (uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}

uint32_t le32(const std::string &b, size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

std::vector<uint32_t> hex_words(const std::string &text)
{
    std::vector<uint32_t> words;
    std::istringstream in(text);
    // std::stoul throws on a word that does not start as a hex number, which fails the test.
    for (std::string w; in >> w;) words.push_back((uint32_t)std::stoul(w, nullptr, 16));
    return words;
}

TEST(HostDump, WritesScriptLogsAndReferenceImages)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(0, run_in(dir.path, HOST_DUMP_EXE)) << read_file(dir.path / "stderr.txt");
    const std::string out = read_file(dir.path / "stdout.txt");
    EXPECT_NE(std::string::npos, out.find("VoraPPJob Create Successfull\n"));
    EXPECT_NE(std::string::npos, out.find("voraPP1.pt1[   0]= 200\n"));

    const std::string rsw = read_file(dir.path / "rsw.log");
    EXPECT_EQ(8u, lines_of(rsw).size());
    const std::vector<uint32_t> words = hex_words(rsw);
    // Eight lines of four words each, checked below as two groups of 16. The assert also protects
    // the indexing.
    ASSERT_EQ(32u, words.size());
    EXPECT_EQ(0x0000F000u, words[8]);
    EXPECT_EQ(0x00046005u, words[9]);
    EXPECT_EQ(0xF03B1AD2u, words[16 + 2]);
    EXPECT_EQ(0x0000F007u, words[16 + 8]);
    EXPECT_EQ(0x00046105u, words[16 + 9]);

    EXPECT_EQ("00000000 b8000000 00020000 00080008 \n00000000 bc000000 \n",
              read_file(dir.path / "polygon_list.log"));
    std::string fill;
    // 32 lines of 16 bytes make 512 bytes, each of them 0x1f.
    for (int i = 0; i < 32; i++) fill += "1f1f1f1f 1f1f1f1f 1f1f1f1f 1f1f1f1f \n";
    EXPECT_EQ(fill, read_file(dir.path / "framebuffer.log"));
    EXPECT_EQ("3f800000 3f800000 3f000000 3f000000 \n41700000 3f800000 3f000000 3f000000 \n"
              "3f800000 41700000 3f000000 3f000000 \n00000000 00000000 00000000 00000000 \n",
              read_file(dir.path / "vdb_list0.log"));
    const std::string config = read_file(dir.path / "config.txt");
    EXPECT_EQ(read_file(GOLDEN_CONFIG), config);
    /* The frame is one tile: its size and start tile, written as counts less one, are 0. */
    EXPECT_NE(std::string::npos, config.find("writereg 8001400c 00000000 # Framebuffer dimensions\n"));
    EXPECT_NE(std::string::npos, config.find("writereg 80014014 00000000 # Start tile positions\n"));

    for (int i = 0; i < 12; i++) {
        const std::string name = "reference_frame" + std::to_string(i) + ".bmp";
        const std::string bmp = read_file(dir.path / name);
        // 66 bytes of headers and 16 * 16 pixels of 2 bytes: 66 + 512 = 578. This must be an
        // assert, since the reads below index the string without checks.
        ASSERT_EQ(578u, bmp.size()) << name;
        EXPECT_EQ("BM", bmp.substr(0, 2)) << name;
        EXPECT_EQ(578u, le32(bmp, 2)) << name;
        // The pixels start after the 14-byte file header, the 40-byte info header and three 4-byte
        // colour masks.
        EXPECT_EQ(66u, le32(bmp, 10)) << name;
        EXPECT_EQ(40u, le32(bmp, 14)) << name;
        EXPECT_EQ(16u, le32(bmp, 18)) << name;
        EXPECT_EQ(16u, le32(bmp, 22)) << name;
        EXPECT_EQ(1u, le16(bmp, 26)) << name;
        EXPECT_EQ(16u, le16(bmp, 28)) << name;
        EXPECT_EQ(3u, le32(bmp, 30)) << name; /* bit fields */
        EXPECT_EQ(512u, le32(bmp, 34)) << name;
        EXPECT_EQ(0xF800u, le32(bmp, 54)) << name;
        EXPECT_EQ(0x07E0u, le32(bmp, 58)) << name;
        EXPECT_EQ(0x001Fu, le32(bmp, 62)) << name;
        /* Rows bottom-up: green background, a blue triangle whose hypotenuse
         * pixels belong to it. */
        int blue = 0;
        for (int row = 0; row < 16; row++) {
            const int j = 15 - row;
            for (int k = 0; k < 16; k++) {
                // A row is 16 * 2 = 32 bytes, already a multiple of four, so BMP adds no padding.
                const uint32_t pixel = le16(bmp, 66 + (size_t)row * 32 + (size_t)k * 2);
                // Row 0 and column 0 stay background, and each frame moves the hypotenuse in by
                // one pixel. Frame 0 has 14 + 13 + ... + 1 = 105 blue pixels, frame 11 has 3 + 2 +
                // 1 = 6.
                const bool inside = j >= 1 && k >= 1 && j + k <= 15 - i;
                EXPECT_EQ(inside ? 0x001Fu : 0x07E0u, pixel) << name << " row " << j << " column " << k;
                blue += pixel == 0x001F;
            }
        }
        if (i == 0) {
            EXPECT_EQ(105, blue);
        } else if (i == 11) {
            EXPECT_EQ(6, blue);
        }
    }
}

TEST(HostDump, FileThatCannotBeCreatedFailsTheRun)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // A directory already holding the name makes opening it for writing fail.
    fs::create_directory(dir.path / "rsw.log");
    EXPECT_EQ(1, run_in(dir.path, HOST_DUMP_EXE));
    EXPECT_NE(std::string::npos, read_file(dir.path / "stderr.txt").find("rsw.log"));
    /* The other files are still written. */
    EXPECT_EQ(read_file(GOLDEN_CONFIG), read_file(dir.path / "config.txt"));
    EXPECT_EQ(578u, read_file(dir.path / "reference_frame11.bmp").size());
}

TEST(HostMock, PrintsTheSizeOfTheKitRecord)
{
    /* The host layout of the kit record: handles and reference images as pointers. */
    struct host_record {
        // Only sizes and order matter here, because the test uses nothing but sizeof. With 8-byte
        // pointers the members take 244 bytes, padded to 248.
        void *handles[16];
        uint16_t *fb_correct[12];
        uint32_t number_of_framebuffers, framebuffer_size;
        void *framebuffer;
        uint16_t triangle_color, background_color;
    };
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(0, run_in(dir.path, HOST_MOCK_EXE));
    char expected[64];
    snprintf(expected, sizeof expected, "pt->framebuffer_size=%4d\n", (int)sizeof(host_record));
    EXPECT_EQ(expected, read_file(dir.path / "stdout.txt"));
}

TEST(ParkingTest, PrintsBothCarsAndPasses)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(0, run_in(dir.path, PARKING_TEST_EXE));
    std::vector<std::string> cars;
    for (const std::string &line : lines_of(read_file(dir.path / "stdout.txt"))) {
        // Searching backwards from position 0 can match only at the start of the line, so this
        // keeps the car lines and drops the test runner's own output.
        if (line.rfind("car", 0) == 0) cars.push_back(line);
    }
    ASSERT_EQ(200u, cars.size());
    for (int i = 0; i < 100; i++) {
        char first[32], second[32];
        snprintf(first, sizeof first, "car1.pt1[%4d]=%4x", i, 0);
        snprintf(second, sizeof second, "car2.pt1[%4d]=%4x", i, 0);
        // The two cars are printed in turn, so car1 has the even lines and car2 the odd ones.
        EXPECT_EQ(first, cars[2 * i]);
        EXPECT_EQ(second, cars[2 * i + 1]);
    }
    EXPECT_NE(std::string::npos, read_file(dir.path / "stdout.txt").find("[  PASSED  ] 1 test."));
}

TEST(ParkingCar, CopiesOwnTheirArrays)
{
    Car a("a", 3, 4);
    // Indexes 2 and 3 are the last entries of arrays of 3 and 4, which must start out as zero.
    EXPECT_EQ(0, a.pt1[2]);
    EXPECT_EQ(0, a.pt2[3]);
    a.pt1[0] = 7;
    Car b(a);
    b.pt1[0] = 9;
    EXPECT_EQ(7, a.pt1[0]);
    Car c("c", 1, 1);
    // The target starts with arrays of one entry, so the assignment has to give it larger ones
    // before pt2[3] can be read.
    c = a;
    EXPECT_NE(a.pt1, c.pt1);
    EXPECT_EQ(7, c.pt1[0]);
    EXPECT_EQ(0, c.pt2[3]);
    EXPECT_EQ("a", c.carName);
    Car &same = c;
    // Self-assignment must not lose the contents, as it would if the old array were freed before
    // being copied.
    c = same;
    EXPECT_EQ(7, c.pt1[0]);
}

} // namespace
