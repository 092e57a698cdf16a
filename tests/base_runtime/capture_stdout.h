// Captures what the process writes to file descriptor 1 while in scope.
#ifndef TESTS_BASE_RUNTIME_CAPTURE_STDOUT_H
#define TESTS_BASE_RUNTIME_CAPTURE_STDOUT_H

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// Reads a whole file into a string.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class StdoutCapture {
public:
    StdoutCapture()
    {
        path_ = ::testing::TempDir() + "vora_stdout_" + std::to_string(getpid()) + ".txt";
        fflush(stdout);
        saved_ = dup(1);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { finish(); }

    // Stops capturing and returns everything written meanwhile.
    std::string finish()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            text_ = read_file(path_);
            unlink(path_.c_str());
        }
        return text_;
    }

private:
    std::string path_;
    std::string text_;
    int saved_ = -1;
};

#endif
