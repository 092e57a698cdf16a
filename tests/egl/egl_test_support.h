// Helpers of the EGL tests. EGL keeps process-wide state that reads the environment once and
// outlives a test, so every scenario runs in a child process of its own; the test process itself
// never calls EGL. The child loads the driver library first, as EGL requires that it can be opened
// under its own name.
#ifndef VORA_TESTS_EGL_TEST_SUPPORT_H
#define VORA_TESTS_EGL_TEST_SUPPORT_H

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "egl/egl_common.h"

namespace egl_test {

enum class driver { loadable, missing };

/* Loads the driver library and the counting instrumentation plug-in by path, so that opening them
 * by their names finds them. */
inline void load_driver_and_plugin()
{
    void *driver_handle = dlopen(VORA_TEST_DRIVER_PATH, RTLD_LAZY);
    if (nullptr == driver_handle) ADD_FAILURE() << "cannot load " << VORA_TEST_DRIVER_PATH << ": " << dlerror();
#ifdef VORA_TEST_PLUGIN_PATH
    (void)dlopen(VORA_TEST_PLUGIN_PATH, RTLD_LAZY);
#endif
}

/* Runs body in a forked child with its own EGL state; a failure inside the child fails the test.
 * The child ends through exit(), so EGL's unload clean-up and the leak check run as in a real
 * process. */
inline void run_in_child(const std::function<void()> &body, driver library = driver::loadable)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (0 == pid) {
        if (driver::loadable == library) load_driver_and_plugin();
        body();
        fflush(stdout);
        exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the scenario's process ended abnormally (status " << status << ")";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the scenario failed in its own process (see its output above)";
}

/* Collects what the driver prints on standard output between construction and finish(). */
class stdout_capture {
public:
    stdout_capture()
    {
        fflush(stdout);
        saved_ = dup(1);
        char name[] = "/tmp/egl_test_stdout_XXXXXX";
        file_ = mkstemp(name);
        unlink(name);
        dup2(file_, 1);
    }
    ~stdout_capture()
    {
        if (saved_ >= 0) (void)finish();
    }
    std::string finish()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
        std::string text;
        lseek(file_, 0, SEEK_SET);
        char buffer[512];
        ssize_t n;
        while ((n = read(file_, buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)n);
        close(file_);
        return text;
    }

private:
    int saved_ = -1;
    int file_ = -1;
};

/* The counting plug-in's counters; zero when the plug-in is not present. */
inline int plugin_counter(const char *name)
{
#ifdef VORA_TEST_PLUGIN_PATH
    void *handle = dlopen(VORA_TEST_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (nullptr == handle) return 0;
    int *counter = static_cast<int *>(dlsym(handle, name));
    dlclose(handle);
    return nullptr != counter ? *counter : 0;
#else
    (void)name;
    return 0;
#endif
}

/* Initialises the default display as the in-memory display (no framebuffer device, RGB 565
 * colour fields). */
inline EGLDisplay memory_display()
{
    setenv("VORA_NEVERBLIT", "1", 1);
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EXPECT_EQ(EGL_TRUE, eglInitialize(dpy, nullptr, nullptr));
    return dpy;
}

} // namespace egl_test

#endif
