// The platform-independent core of the native window helpers: EGL enum names, configuration
// choice, display set-up and tear-down, the surface-attribute check, channel sizes to pixmap
// layouts, descriptor passing over socket pairs and coprocesses connected by pipes.
#include "egl_helper.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vora_tpi.h"

namespace {

struct enum_name {
    EGLenum value;
    const char *name;
};

// The values have gaps (0x300E is followed by 0x4001, and 0x4009 by 0x4010), so the table is
// searched by value and not indexed.
constexpr enum_name enum_names[] = {
    {0x3000, "EGL_SUCCESS"},
    {0x3001, "EGL_NOT_INITIALIZED"},
    {0x3002, "EGL_BAD_ACCESS"},
    {0x3003, "EGL_BAD_ALLOC"},
    {0x3004, "EGL_BAD_ATTRIBUTE"},
    {0x3005, "EGL_BAD_CONFIG"},
    {0x3006, "EGL_BAD_CONTEXT"},
    {0x3007, "EGL_BAD_CURRENT_SURFACE"},
    {0x3008, "EGL_BAD_DISPLAY"},
    {0x3009, "EGL_BAD_MATCH"},
    {0x300A, "EGL_BAD_NATIVE_PIXMAP"},
    {0x300B, "EGL_BAD_NATIVE_WINDOW"},
    {0x300C, "EGL_BAD_PARAMETER"},
    {0x300D, "EGL_BAD_SURFACE"},
    {0x300E, "EGL_CONTEXT_LOST"},
    {0x4001, "VORA_EGL_IMAGE_SUCCESS"},
    {0x4002, "VORA_EGL_IMAGE_BAD_IMAGE"},
    {0x4003, "VORA_EGL_IMAGE_BAD_LOCK"},
    {0x4004, "VORA_EGL_IMAGE_BAD_MAP"},
    {0x4005, "VORA_EGL_IMAGE_BAD_ACCESS"},
    {0x4006, "VORA_EGL_IMAGE_BAD_ATTRIBUTE"},
    {0x4007, "VORA_EGL_IMAGE_IN_USE"},
    {0x4008, "VORA_EGL_IMAGE_BAD_PARAMETER"},
    {0x4009, "VORA_EGL_IMAGE_BAD_POINTER"},
    {0x4010, "VORA_EGL_IMAGE_SYNC_TIMEOUT"},
    {0x4011, "VORA_EGL_IMAGE_BAD_VERSION"},
};

// The suite must not be NULL; callers test that first. The line is passed in so that the report
// names the place of the check and not this helper.
void check_plain(suite *s, bool ok, const char *message, int line)
{
    if (!ok) fail(s, dsprintf(s, "%s (%s:%d)", message, __FILE__, line));
}

/* Reads the thread's EGL error and records it when it is not EGL_SUCCESS. */
void check_egl_error(suite *s, const char *message, const char *expression, int line)
{
    // Reading the error also resets it to EGL_SUCCESS, so it is read once and kept for both the
    // test and the message.
    EGLint err = eglGetError();
    if (EGL_SUCCESS != err) {
        fail(s, dsprintf(s, "%s : %s is %s (0x%X), expected %s (0x%X) (%s:%d)", message, expression,
                         get_eglenum_name((EGLenum)err), (unsigned)err, get_eglenum_name(EGL_SUCCESS),
                         (unsigned)EGL_SUCCESS, __FILE__, line));
    }
}

/* Reads one configuration attribute, recording failures when a suite is given. */
EGLint read_attrib(suite *s, EGLDisplay dpy, EGLConfig config, EGLint attribute, int line)
{
    // EGL leaves the value alone when the query fails, so a failed read returns 0.
    EGLint value = 0;
    EGLBoolean res = eglGetConfigAttrib(dpy, config, attribute, &value);
    if (NULL != s) {
        check_plain(s, EGL_TRUE == res, "eglGetConfigAttrib failed", line);
        check_egl_error(s, "eglGetConfigAttrib set an error", "eglGetError()", line);
    }
    return value;
}

// Without a suite a failed call is not reported; it shows up as a count still at the 0 the callers
// set beforehand.
void choose(suite *s, EGLDisplay dpy, const EGLint *attribs, EGLConfig *configs, EGLint size, EGLint *count, int line)
{
    EGLBoolean res = eglChooseConfig(dpy, attribs, configs, size, count);
    if (NULL != s) {
        check_plain(s, EGL_TRUE == res, "eglChooseConfig failed", line);
        check_egl_error(s, "eglChooseConfig set an error", "eglGetError()", line);
    }
}

/* True when every requested size (not -1) equals the configuration's. */
bool sizes_equal(suite *s, EGLDisplay dpy, EGLConfig config, const EGLint sizes[4])
{
    // The order must match the sizes array the callers build: red, green, blue, alpha.
    static constexpr EGLint attribs[4] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE};
    for (int i = 0; i < 4; ++i) {
        if (-1 == sizes[i]) continue;
        // EGL treats requested sizes as minimums and may list deeper configurations first. A
        // request for 5-6-5-0 can therefore return an 8-8-8-8 configuration, which is rejected
        // here because its red size 8 is not 5.
        if (read_attrib(s, dpy, config, attribs[i], __LINE__) != sizes[i]) return false;
    }
    return true;
}

// Lets EGL filter by type and minimum sizes, then takes the first candidate that supports both API
// families and has exactly the wanted sizes. Returns NULL when there is none or when memory runs
// out.
EGLConfig dualconfig(suite *s, EGLDisplay dpy, EGLint renderable_type, EGLint red, EGLint green, EGLint blue,
                     EGLint alpha)
{
    // EGL writes at most this many handles, so candidates ranked after the 200th are not examined.
    const EGLint max_configs = 200;
    EGLConfig *configs = static_cast<EGLConfig *>(malloc(sizeof(EGLConfig) * max_configs));
    if (NULL == configs) {
        if (NULL != s) fail(s, dsprintf(s, "pointer %s is NULL (%s:%d)", "configs", __FILE__, __LINE__));
        return NULL;
    }
    const EGLint sizes[4] = {red, green, blue, alpha};
    // Room for three fixed pairs, four size pairs and the terminator: 6 + 8 + 1 = 15. A further
    // attribute needs a larger array.
    EGLint attribs[15];
    int n = 0;
    attribs[n++] = EGL_RENDERABLE_TYPE;
    attribs[n++] = renderable_type;
    attribs[n++] = EGL_SURFACE_TYPE;
    attribs[n++] = EGL_WINDOW_BIT;
    attribs[n++] = EGL_CONFORMANT;
    // An empty mask asks for no conformance, so configurations that are not conformant are
    // accepted too.
    attribs[n++] = 0;
    static constexpr EGLint size_attribs[4] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE};
    for (int i = 0; i < 4; ++i) {
        // An omitted size falls back to EGL's default minimum of 0, and sizes_equal skips it as
        // well.
        if (-1 == sizes[i]) continue;
        attribs[n++] = size_attribs[i];
        attribs[n++] = sizes[i];
    }
    attribs[n] = EGL_NONE;
    EGLint count = 0;
    choose(s, dpy, attribs, configs, max_configs, &count, __LINE__);
    EGLConfig result = NULL;
    for (EGLint i = 0; i < count && i < max_configs; ++i) {
        EGLint type = read_attrib(s, dpy, configs[i], EGL_RENDERABLE_TYPE, __LINE__);
        // With the standard bits ES 1, OpenVG 2 and ES2 4, a type of 5 is skipped for lack of
        // OpenVG, while 6 passes. This matters when the caller's renderable_type names just one of
        // the APIs.
        if (0 == (type & EGL_OPENVG_BIT) || 0 == (type & (EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT))) continue;
        if (sizes_equal(s, dpy, configs[i], sizes)) {
            // The first match wins, so EGL's sort order decides between equal candidates.
            result = configs[i];
            break;
        }
    }
    // The array holds just handles, so the chosen one stays usable after it is freed.
    free(configs);
    return result;
}

// Closed entries become -1, so a second call does not close a descriptor number that has since
// been reused. Closing affects this process's copies; other processes keep theirs.
void close_pipes(pipe_t *pipefds, int world_size)
{
    for (int i = 0; i < world_size; ++i) {
        for (int e = 0; e < 2; ++e) {
            if (pipefds[i][e] >= 0) {
                close(pipefds[i][e]);
                pipefds[i][e] = -1;
            }
        }
    }
}

} // namespace

const char *get_eglenum_name(EGLenum e)
{
    for (const enum_name &n : enum_names) {
        if (n.value == e) return n.name;
    }
    // Unknown values still give a string, so the result can go straight into a %s format.
    return "unknown enum";
}

egl_helper_windowing_state *egl_helper_get_windowing_state(suite *test_suite)
{
    // The fixture is read as a pointer to a pointer, which works because a structure's address is
    // also that of its first member. A NULL fixture is not handled.
    return *static_cast<egl_helper_windowing_state **>(test_suite->fixture);
}

// The EGL query narrows the list and sizes_equal then demands exact channel sizes. Only the sizes
// are rechecked; the type masks and the pixmap match rest on EGL's filtering.
EGLConfig egl_helper_get_config_exact(suite *test_suite, EGLDisplay dpy, EGLint renderable_type, EGLint surface_type,
                                      EGLint red_size, EGLint green_size, EGLint blue_size, EGLint alpha_size,
                                      EGLNativePixmapType *pixmap_match)
{
    // A match that EGL ranks after the 30th candidate is not seen.
    const EGLint max_configs = 30;
    EGLConfig *configs = static_cast<EGLConfig *>(malloc(sizeof(EGLConfig) * max_configs));
    if (NULL == configs) {
        if (NULL != test_suite) {
            fail(test_suite, dsprintf(test_suite, "pointer %s is NULL (%s:%d)", "configs", __FILE__, __LINE__));
        }
        return NULL;
    }
    const EGLint sizes[4] = {red_size, green_size, blue_size, alpha_size};
    const EGLint pairs[6][2] = {{EGL_RENDERABLE_TYPE, renderable_type}, {EGL_SURFACE_TYPE, surface_type},
                                {EGL_RED_SIZE, red_size},               {EGL_GREEN_SIZE, green_size},
                                {EGL_BLUE_SIZE, blue_size},             {EGL_ALPHA_SIZE, alpha_size}};
    // Six pairs, the optional pixmap pair and the terminator fill exactly 12 + 2 + 1 = 15 entries.
    EGLint attribs[15];
    int n = 0;
    for (const auto &p : pairs) {
        // Here -1 also drops the renderable and surface type, in which case EGL's defaults apply
        // to them.
        if (-1 == p[1]) continue;
        attribs[n++] = p[0];
        attribs[n++] = p[1];
    }
    if (NULL != pixmap_match) {
        attribs[n++] = EGL_MATCH_NATIVE_PIXMAP;
        /* The attribute carries the pixmap handle in a 32-bit word, as the EGL 1.4 list does. */
        attribs[n++] = (EGLint)(intptr_t)*pixmap_match;
    }
    attribs[n] = EGL_NONE;
    EGLint count = 0;
    choose(test_suite, dpy, attribs, configs, max_configs, &count, __LINE__);
    EGLConfig result = NULL;
    for (EGLint i = 0; i < count && i < max_configs; ++i) {
        if (sizes_equal(test_suite, dpy, configs[i], sizes)) {
            result = configs[i];
            break;
        }
    }
    free(configs);
    return result;
}

EGLConfig egl_helper_get_dualconfig(suite *test_suite, EGLDisplay dpy, EGLint red_size, EGLint green_size,
                                    EGLint blue_size, EGLint alpha_size)
{
    // EGL demands every bit of the mask, so candidates must support ES 1, ES 2 and OpenVG
    // together. That is stricter than the check inside dualconfig, which accepts either ES
    // version.
    return dualconfig(test_suite, dpy, EGL_OPENGL_ES_BIT | EGL_OPENVG_BIT | EGL_OPENGL_ES2_BIT, red_size, green_size,
                      blue_size, alpha_size);
}

EGLConfig egl_helper_get_specific_dualconfig(suite *test_suite, EGLDisplay dpy, EGLint renderable_type,
                                             EGLint red_size, EGLint green_size, EGLint blue_size, EGLint alpha_size)
{
    return dualconfig(test_suite, dpy, renderable_type, red_size, green_size, blue_size, alpha_size);
}

void egl_helper_get_invalid_config(EGLConfig *invalid_config)
{
    *invalid_config = (EGLConfig)(~(uintptr_t)0);
}

// Gets the native display, then the EGL display, then optionally initialises it. Each failing step
// undoes the earlier ones, and the outputs are filled in at the end, so a caller has nothing to
// clean up after EGL_FALSE.
EGLBoolean egl_helper_prepare_display(suite *test_suite, EGLDisplay *display, EGLBoolean initialize,
                                      EGLNativeDisplayType *retNativeDpy)
{
    *display = EGL_NO_DISPLAY;
    EGLNativeDisplayType native = 0;
    if (EGL_FALSE == egl_helper_get_native_display(test_suite, &native, EGL_HELPER_DPY_FLAG_NONE)) {
        if (NULL != test_suite) check_plain(test_suite, false, "egl_helper_get_native_display failed", __LINE__);
        return EGL_FALSE;
    }
    EGLDisplay dpy = eglGetDisplay(native);
    // The error and the handle are tested separately, because eglGetDisplay may return
    // EGL_NO_DISPLAY for an unmatched display without raising an error.
    EGLint err = eglGetError();
    if (EGL_SUCCESS != err) {
        if (NULL != test_suite) {
            fail(test_suite, dsprintf(test_suite, "%s : %s is %s (0x%X), expected %s (0x%X) (%s:%d)",
                                      "eglGetDisplay set an error", "i", get_eglenum_name((EGLenum)err),
                                      (unsigned)err, get_eglenum_name(EGL_SUCCESS), (unsigned)EGL_SUCCESS, __FILE__,
                                      __LINE__));
        }
        egl_helper_release_native_display(test_suite, &native);
        return EGL_FALSE;
    }
    if (EGL_NO_DISPLAY == dpy) {
        if (NULL != test_suite) check_plain(test_suite, false, "eglGetDisplay returned EGL_NO_DISPLAY", __LINE__);
        egl_helper_release_native_display(test_suite, &native);
        return EGL_FALSE;
    }
    // With initialize false the display is returned uninitialised, and the caller must run
    // eglInitialize before other work on it.
    if (EGL_TRUE == initialize) {
        EGLBoolean res = eglInitialize(dpy, NULL, NULL);
        if (NULL != test_suite) {
            check_plain(test_suite, EGL_TRUE == res, "eglInitialize failed", __LINE__);
            check_egl_error(test_suite, "eglInitialize set an error", "eglGetError()", __LINE__);
        }
        // This branch depends on the return value alone. An error code left by a successful call
        // is recorded in the suite but does not stop the set-up.
        if (EGL_FALSE == res) {
            eglTerminate(dpy);
            egl_helper_release_native_display(test_suite, &native);
            return EGL_FALSE;
        }
    }
    *display = dpy;
    *retNativeDpy = native;
    return EGL_TRUE;
}

void egl_helper_terminate_display(suite *test_suite, EGLDisplay dpy, EGLNativeDisplayType *inoutNativeDpy)
{
    // EGL is shut down before the native display is released, since the EGL display was created
    // from that native handle.
    EGLBoolean res = eglTerminate(dpy);
    if (NULL != test_suite) {
        check_plain(test_suite, EGL_TRUE == res, "eglterminate failed", __LINE__);
        check_egl_error(test_suite, "eglterminate sat an error", "eglGetError()", __LINE__);
    }
    // Runs even when eglTerminate failed, so the native handle is given back in either case.
    egl_helper_release_native_display(test_suite, inoutNativeDpy);
}

void egl_helper_query_check_surface_value(suite *test_suite, EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                          EGLint *value, EGLint wanted_value)
{
    EGLBoolean res = eglQuerySurface(dpy, surface, attribute, value);
    // Read before the suite test, so a query error is consumed here even without a suite and does
    // not surface in a later check.
    EGLint err = eglGetError();
    if (NULL == test_suite) return;
    if (EGL_TRUE != res) warn(test_suite, "eglQuerySurface failed");
    if (EGL_SUCCESS != err) warn(test_suite, "eglQuerySurface set an error");
    // After a failed query value still holds what the caller put there, so give it a starting
    // value that differs from the wanted one.
    if (*value != wanted_value) warn(test_suite, "wanted value not equal to queried value");
}

// Looks for one row in which all five sizes agree; nothing is rounded to a near layout. Sizes 8,
// 8, 8, 0, 0 give ARGB0888, while 8, 8, 0, 8, 0 have no row and give DISPLAY_FORMAT_INVALID after
// a printed message.
display_format egl_helper_get_display_format(u32 red_size, u32 green_size, u32 blue_size, u32 alpha_size,
                                             u32 luminance_size)
{
    struct row {
        u32 r, g, b, a, l;
        display_format format;
    };
    static constexpr row table[] = {
        {5, 6, 5, 0, 0, DISPLAY_FORMAT_RGB565},   {8, 8, 8, 8, 0, DISPLAY_FORMAT_ARGB8888},
        {8, 8, 8, 0, 0, DISPLAY_FORMAT_ARGB0888}, {4, 4, 4, 4, 0, DISPLAY_FORMAT_ARGB4444},
        {5, 5, 5, 1, 0, DISPLAY_FORMAT_ARGB1555}, {0, 0, 0, 0, 8, DISPLAY_FORMAT_L8},
        {0, 0, 0, 8, 8, DISPLAY_FORMAT_AL88},     {0, 0, 0, 8, 0, DISPLAY_FORMAT_A8},
    };
    for (const row &r : table) {
        if (r.r == red_size && r.g == green_size && r.b == blue_size && r.a == alpha_size && r.l == luminance_size) {
            return r.format;
        }
    }
    vora_tpi_printf("Error: Unrecognised pixmap format (R:%u G:%u B:%u A:%u L:%u)\n", red_size, green_size,
                    blue_size, alpha_size, luminance_size);
    return DISPLAY_FORMAT_INVALID;
}

int egl_helper_create_socketpair(socket_t *pairfds, int num_pairs)
{
    for (int i = 0; i < num_pairs; ++i) {
        // The sockets must be of the Unix domain, as descriptors cannot be passed over other
        // families.
        int res = socketpair(AF_UNIX, SOCK_STREAM, 0, pairfds[i]);
        if (res < 0) return res;
    }
    return 0;
}

void egl_helper_destroy_socketpair(socket_t *pairfds, int num_pairs)
{
    for (int i = 0; i < num_pairs; ++i) {
        for (int e = 0; e < 2; ++e) {
            if (pairfds[i][e] >= 0) {
                close(pairfds[i][e]);
                // The mark makes a repeated call harmless to descriptors opened later under the
                // same number.
                pairfds[i][e] = -1;
            }
        }
    }
}

int egl_helper_send_fd(int *socketfd, int fd)
{
    // A stream socket needs at least one byte of ordinary data to carry a control message. The
    // receiver does not look at this value.
    int count = 1;
    struct iovec iov;
    iov.iov_base = &count;
    iov.iov_len = sizeof count;
    // The header member gives the byte buffer the alignment that the control message macros rely
    // on.
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    // The length must be set before CMSG_FIRSTHDR, which returns NULL when the control area is too
    // small for a header.
    msg.msg_controllen = sizeof control.buf;
    struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
    // CMSG_LEN counts the header and data without the trailing padding that CMSG_SPACE adds. On
    // 64-bit Linux that is 20 bytes against 24.
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    cmsg->cmsg_level = SOL_SOCKET;
    // The kernel installs a duplicate in the receiving process, so the sender still owns its own
    // descriptor and closes it separately.
    cmsg->cmsg_type = SCM_RIGHTS;
    memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
    if (sendmsg(socketfd[0], &msg, 0) < 0) {
        printf("errno %d", errno);
        return -1;
    }
    return 0;
}

int egl_helper_recv_fd(int *socketfd, int *fd)
{
    if (NULL == fd) return -1;
    char data[100];
    struct iovec iov;
    iov.iov_base = data;
    iov.iov_len = sizeof data;
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    // A closed peer gives 0 here and not an error. No control message arrives then, so the test
    // below turns that case into -1.
    if (recvmsg(socketfd[1], &msg, 0) < 0) return -1;
    struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
    /* Only a rights message that really carries a descriptor is taken. */
    if (NULL == cmsg || cmsg->cmsg_len < CMSG_LEN(sizeof(int)) || SOL_SOCKET != cmsg->cmsg_level ||
        SCM_RIGHTS != cmsg->cmsg_type) {
        return -1;
    }
    // This is a new descriptor number in this process, usually different from the sender's. The
    // caller owns it and must close it.
    int received = -1;
    memcpy(&received, CMSG_DATA(cmsg), sizeof received);
    if (received < 0) return -1;
    *fd = received;
    return 0;
}

// Pipe i leads to process i. The parent forks the children in turn, and each child blocks on its
// pipe until the parent knows whether every fork worked. The parent then sends a go byte followed
// by the process ids the child lacks, so that all of them return with a complete table.
int egl_helper_create_coprocesses(pid_t *pids, pipe_t *pipefds, int world_size)
{
    pids[0] = getpid();
    for (int i = 0; i < world_size; ++i) {
        // All pipes exist before the first fork, so every process inherits the ends of every pipe
        // and any two can talk.
        if (pipe(pipefds[i]) < 0) return -1;
    }
    for (int i = 1; i < world_size; ++i) {
        pid_t pid = fork();
        if (pid > 0) {
            pids[i] = pid;
        } else if (0 == pid) {
            char go = 0;
            // The child goes on for 'o' and ends itself for 'e', a closed pipe or a read error, so
            // a partly built group does not start the test.
            if (1 != read(pipefds[i][0], &go, 1) || 'o' != go) egl_helper_exit_coprocess(pipefds, world_size);
            // Entries below i were filled in before this fork and came with the copied memory.
            // With four processes, child 2 already has ids 0 and 1 and reads 2 and 3.
            for (int j = i; j < world_size; ++j) {
                int32_t value = 0;
                if (sizeof value != (size_t)read(pipefds[i][0], &value, sizeof value)) {
                    egl_helper_exit_coprocess(pipefds, world_size);
                }
                pids[j] = (pid_t)value;
            }
            return i;
        } else {
            // Children 1 to i - 1 are waiting for their first byte; without this message the wait
            // below would hang.
            for (int j = 1; j < i; ++j) {
                char e = 'e';
                (void)!write(pipefds[j][1], &e, 1);
            }
            // Passing i limits the wait to processes that exist, as entries from i on hold no
            // process id yet.
            egl_helper_wait_coprocesses(pids, pipefds, i);
            return -1;
        }
    }
    for (int i = 1; i < world_size; ++i) {
        char o = 'o';
        (void)!write(pipefds[i][1], &o, 1);
    }
    // The order and the 32-bit width must mirror the child's read loop. With three processes,
    // child 1 is sent ids 1 and 2, and child 2 is sent id 2.
    for (int i = 1; i < world_size; ++i) {
        for (int j = i; j < world_size; ++j) {
            int32_t value = (int32_t)pids[j];
            (void)!write(pipefds[i][1], &value, sizeof value);
        }
    }
    return 0;
}

void egl_helper_wait_coprocesses(pid_t *pids, pipe_t *pipefds, int world_size)
{
    pid_t self = getpid();
    for (int i = 0; i < world_size; ++i) {
        // Entry 0 is the parent itself, which cannot wait for itself.
        if (pids[i] == self) continue;
        int status = 0;
        // Blocks until the child has ended, whatever the cause. The status is dropped, so children
        // must report results by other means, such as their pipe.
        waitpid(pids[i], &status, 0);
    }
    close_pipes(pipefds, world_size);
}

void egl_helper_exit_coprocess(pipe_t *pipefds, int world_size)
{
    close_pipes(pipefds, world_size);
    // SIGKILL bypasses exit handlers and stdio flushing, so the child does not repeat clean-up or
    // buffered output inherited from the parent.
    kill(getpid(), SIGKILL);
    // Keeps the promise of [[noreturn]] should execution continue before the signal takes effect.
    for (;;) pause();
}

size_t egl_helper_pipe_send(int *pipefd, void *buf, size_t length)
{
    return (size_t)write(pipefd[1], buf, length);
}

size_t egl_helper_pipe_recv(int *pipefd, void *buf, size_t length)
{
    // Returns what is available, which may be less than length. The result is 0 once all write
    // ends are closed, and (size_t)-1 on error.
    return (size_t)read(pipefd[0], buf, length);
}
