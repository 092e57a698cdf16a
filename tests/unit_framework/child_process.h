// Runs a piece of test code in a forked child with its standard output and
// error captured, so that process-wide state (the global test number, signal
// handlers, the working directory, exit statuses) stays out of the test runner.
#ifndef TESTS_UNIT_FRAMEWORK_CHILD_PROCESS_H
#define TESTS_UNIT_FRAMEWORK_CHILD_PROCESS_H

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

struct child_outcome {
    std::string out;
    std::string err;
    bool exited = false;
    int exit_code = -1;
    int signal = 0;
};

inline std::string read_all(FILE* f)
{
    std::string text;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    return text;
}

// The child's exit status is the value that `body` returns.
inline child_outcome run_in_child(const std::function<int()>& body)
{
    child_outcome outcome;
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    if (out == nullptr || err == nullptr) {
        return outcome;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        int rc = body();
        fflush(stdout);
        fflush(stderr);
        _exit(rc);
    }
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
        outcome.exited = WIFEXITED(status);
        outcome.exit_code = outcome.exited ? WEXITSTATUS(status) : -1;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    outcome.out = read_all(out);
    outcome.err = read_all(err);
    fclose(out);
    fclose(err);
    return outcome;
}

#endif
