// The user-kernel layer over the Linux table and over scripted device tables.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "kernel_test_support.h"

namespace {

/* A scripted device: libc underneath, with the path, fstat, ioctl errno and mmap observed. */
struct Script {
    std::string path;          /* opened in place of the device node */
    std::string opened_name;   /* what the layer asked to open */
    int open_flags = 0;
    // Kept after the call so that a test can check that a failed open closed the descriptor again.
    int opened_fd = -1;
    bool fail_fstat = false;
    int ioctl_errno = 0;
    // Number of requests still to be interrupted; used up before ioctl_errno has any effect.
    int ioctl_eintr_left = 0;
    int ioctl_calls = 0;
    int mmap_flags = 0;
    off_t mmap_offset = 0;
    bool fail_mmap = false;
};
// Global because the table holds plain function pointers with no place for a state argument; SetUp
// resets it for each test.
Script script;

// Records the path asked for but opens script.path, so the layer gets a real descriptor of an
// ordinary file without any device node.
int s_open(const char *path, int flags)
{
    script.opened_name = path;
    script.open_flags = flags;
    script.opened_fd = ::open(script.path.c_str(), flags);
    return script.opened_fd;
}
int s_fstat(int fd, struct stat *st)
{
    if (script.fail_fstat) {
        errno = EIO;
        return -1;
    }
    return ::fstat(fd, st);
}
// Counts every call, failed ones included, and ignores its descriptor, which lets tests use a
// context word such as 77 that was never opened.
int s_ioctl(int, unsigned long, void *)
{
    ++script.ioctl_calls;
    if (script.ioctl_eintr_left > 0) {
        --script.ioctl_eintr_left;
        errno = EINTR;
        return -1;
    }
    if (script.ioctl_errno != 0) {
        errno = script.ioctl_errno;
        return -1;
    }
    return 0;
}
// Records the requested flags and offset, then maps anonymous memory whatever they were. The
// mapping is real, so the layer's unmap can be run on it.
void *s_mmap(void *, size_t length, int prot, int flags, int, off_t offset)
{
    script.mmap_flags = flags;
    script.mmap_offset = offset;
    if (script.fail_mmap) return MAP_FAILED;
    return ::mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}
int s_munmap(void *addr, size_t length) { return ::munmap(addr, length); }
int s_close(int fd) { return ::close(fd); }

// Initialised by position, so the order has to match the table's fields.
const _vora_uku_device_table scripted = {s_open, s_fstat, s_ioctl, s_mmap, s_munmap, s_close};

// F_GETFD fails on a closed descriptor. The kernel reuses numbers, so the answer is meaningful
// only before something else is opened.
bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

class UkuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears counters and failure switches left by the previous test.
        script = Script();
        char name[] = "/tmp/vora_uku_XXXXXX";
        // mkstemp creates the file and opens it; only the file is needed, because s_open opens it
        // again by name.
        int fd = mkstemp(name);
        ASSERT_NE(fd, -1);
        ::close(fd);
        file_ = name;
        script.path = file_;
        // Installed last, after the path is set, and the earlier table is kept so that TearDown
        // can put it back.
        previous_ = _vora_uku_set_device_table(&scripted);
    }
    void TearDown() override
    {
        _vora_uku_set_device_table(previous_);
        ::unlink(file_.c_str());
    }
    std::string file_;
    const _vora_uku_device_table *previous_ = nullptr;
};

TEST_F(UkuTest, OpenRefusesARegularFileAndLeavesNoDescriptor)
{
    // An arbitrary mark that shows whether the failed open writes to the context word.
    void *ctx = (void *)(intptr_t)1234;
    testing::internal::CaptureStdout();
    EXPECT_EQ(_vora_uku_open(&ctx), _VORA_OSK_ERR_FAULT);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(script.opened_name, "/dev/vora");
    EXPECT_EQ(script.open_flags & O_ACCMODE, O_RDWR);
    EXPECT_NE(script.open_flags & O_CLOEXEC, 0) << "helper processes must not inherit the device";
    // The open itself succeeded and only the later check of the file type failed, so the layer had
    // a descriptor to give back.
    ASSERT_GE(script.opened_fd, 0);
    EXPECT_FALSE(fd_is_open(script.opened_fd));
    EXPECT_EQ(ctx, (void *)(intptr_t)1234) << "a failed open leaves the context word alone";
    EXPECT_NE(out.find("ERROR: "), std::string::npos);
    EXPECT_NE(out.find("In file: src/base/os/linux/vora_uku"), std::string::npos) << out;
    EXPECT_NE(out.find("File /dev/vora not a character device file.\n"), std::string::npos) << out;
}

TEST_F(UkuTest, OpenFailuresPrintTheirMessages)
{
    void *ctx = nullptr;
    script.path = file_ + ".missing";
    testing::internal::CaptureStdout();
    EXPECT_EQ(_vora_uku_open(&ctx), _VORA_OSK_ERR_FAULT);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to open device file /dev/vora\nPlease verify that the file exists and that the driver "
                       "has been loaded\n"),
              std::string::npos)
        << out;

    // The file exists again, so this attempt gets past the open and fails at fstat, with a
    // descriptor that must be closed.
    script.path = file_;
    script.fail_fstat = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(_vora_uku_open(&ctx), _VORA_OSK_ERR_FAULT);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to query device file /dev/vora for type information."), std::string::npos) << out;
    EXPECT_FALSE(fd_is_open(script.opened_fd));
    EXPECT_EQ(ctx, nullptr);

    EXPECT_EQ(_vora_uku_open(nullptr), _VORA_OSK_ERR_INVALID_ARGS);
}

TEST_F(UkuTest, CloseTwiceGivesInvalidArgs)
{
    int fd = ::open(file_.c_str(), O_RDONLY);
    // The context word is the descriptor number cast to a pointer, so a descriptor opened directly
    // can be closed through the layer.
    void *ctx = (void *)(intptr_t)fd;
    EXPECT_EQ(_vora_uku_close(&ctx), _VORA_OSK_ERR_OK);
    EXPECT_EQ(ctx, VORA_UKU_CLOSED_CONTEXT);
    EXPECT_FALSE(fd_is_open(fd));
    // The first close replaced the word, so the second is refused by its value and cannot close a
    // descriptor that has since been given the same number.
    EXPECT_EQ(_vora_uku_close(&ctx), _VORA_OSK_ERR_INVALID_ARGS);
    EXPECT_EQ(_vora_uku_close(nullptr), _VORA_OSK_ERR_INVALID_ARGS);
}

TEST(UkuErrors, MapErrcode)
{
    const struct {
        int err;
        _vora_osk_errcode_t code;
    } rows[] = {
        {0, _VORA_OSK_ERR_OK},
        {ENOENT, _VORA_OSK_ERR_ITEM_NOT_FOUND},
        {ENOMEM, _VORA_OSK_ERR_NOMEM},
        {EINVAL, _VORA_OSK_ERR_INVALID_ARGS},
        {ENOTTY, _VORA_OSK_ERR_INVALID_FUNC},
        {ETIMEDOUT, _VORA_OSK_ERR_TIMEOUT},
        {EBUSY, _VORA_OSK_ERR_FAULT},
        {EPERM, _VORA_OSK_ERR_FAULT},
        {EINTR, _VORA_OSK_ERR_FAULT},
    };
    // The last three rows share one result: an errno without a code of its own becomes the general
    // fault.
    for (const auto &row : rows) EXPECT_EQ(map_errcode(row.err), row.code) << "errno " << row.err;
}

TEST_F(UkuTest, RequestResultsFollowErrno)
{
    void *ctx = (void *)(intptr_t)77;
    _vora_uk_get_pp_core_version_s args = {ctx, 0};
    const struct {
        int err;
        _vora_osk_errcode_t code;
    } rows[] = {{0, _VORA_OSK_ERR_OK},
                {ENOTTY, _VORA_OSK_ERR_INVALID_FUNC},
                {EBUSY, _VORA_OSK_ERR_FAULT},
                {ETIMEDOUT, _VORA_OSK_ERR_TIMEOUT},
                {ENOENT, _VORA_OSK_ERR_ITEM_NOT_FOUND}};
    for (const auto &row : rows) {
        script.ioctl_errno = row.err;
        EXPECT_EQ(_vora_uku_get_pp_core_version(&args), row.code) << "errno " << row.err;
    }

    script.ioctl_errno = 0;
    // Taken before the three refused calls; an unchanged count shows that they were turned away
    // before reaching the table.
    int calls = script.ioctl_calls;
    EXPECT_EQ(vora_driver_ioctl(ctx, VORA_IOC_PP_CORE_VERSION_GET, nullptr), _VORA_OSK_ERR_INVALID_ARGS);
    EXPECT_EQ(_vora_uku_get_pp_core_version(nullptr), _VORA_OSK_ERR_INVALID_ARGS);
    args.ctx = VORA_UKU_CLOSED_CONTEXT;
    EXPECT_EQ(_vora_uku_get_pp_core_version(&args), _VORA_OSK_ERR_FAULT);
    EXPECT_EQ(script.ioctl_calls, calls) << "no request reaches the device without a record or a device";
}

TEST_F(UkuTest, WaitRetriesAnInterruptedRequest)
{
    _vora_uk_wait_for_notification_s wait;
    memset(&wait, 0, sizeof(wait));
    wait.ctx = (void *)(intptr_t)77;
    // Three interrupted calls and one that succeeds make the 4 calls expected below.
    script.ioctl_eintr_left = 3;
    EXPECT_EQ(_vora_uku_wait_for_notification(&wait), _VORA_OSK_ERR_OK);
    EXPECT_EQ(script.ioctl_calls, 4);

    /* Other requests report the interruption. */
    _vora_uk_get_pp_core_version_s args = {wait.ctx, 0};
    // A single interruption is enough here: with no retry it comes straight back as a fault.
    script.ioctl_eintr_left = 1;
    EXPECT_EQ(_vora_uku_get_pp_core_version(&args), _VORA_OSK_ERR_FAULT);
}

TEST_F(UkuTest, MmapKindFollowsTheCacheSetting)
{
    _vora_uk_mem_mmap_s m = kernel_test::mmap_args((void *)(intptr_t)77, 4096, 0x10040000);
    // A nonzero start value shows that the call itself clears the cookie.
    m.cookie = 99;

    m.cache_settings = VORA_CACHE_STANDARD;
    ASSERT_EQ(_vora_uku_mem_mmap(&m), _VORA_OSK_ERR_OK);
    // Compared for equality, so no other flag may be added. The physical address travels as the
    // file offset.
    EXPECT_EQ(script.mmap_flags, MAP_SHARED);
    EXPECT_EQ(script.mmap_offset, (off_t)0x10040000);
    EXPECT_EQ(m.cookie, 0u);
    _vora_uk_mem_munmap_s u = {m.ctx, m.mapping, m.size, 0};
    EXPECT_EQ(_vora_uku_mem_munmap(&u), _VORA_OSK_ERR_OK);

    m.cache_settings = VORA_CACHE_GP_READ_ALLOCATE;
    m.cookie = 99;
    ASSERT_EQ(_vora_uku_mem_mmap(&m), _VORA_OSK_ERR_OK);
    EXPECT_EQ(script.mmap_flags, MAP_PRIVATE);
    EXPECT_EQ(m.cookie, 0u);
    // u still names the first mapping, which is already gone, so it has to be pointed at the new
    // one.
    u.mapping = m.mapping;
    EXPECT_EQ(_vora_uku_mem_munmap(&u), _VORA_OSK_ERR_OK);

    script.fail_mmap = true;
    EXPECT_EQ(_vora_uku_mem_mmap(&m), _VORA_OSK_ERR_NOMEM);
    EXPECT_EQ(_vora_uku_mem_mmap(nullptr), _VORA_OSK_ERR_INVALID_ARGS);
    // A closed context is an argument error for mmap, whereas a request sent by ioctl reports it
    // as a fault.
    m.ctx = VORA_UKU_CLOSED_CONTEXT;
    EXPECT_EQ(_vora_uku_mem_mmap(&m), _VORA_OSK_ERR_INVALID_ARGS);
}

TEST_F(UkuTest, MunmapChecksItsArguments)
{
    _vora_uk_mem_munmap_s u = {(void *)(intptr_t)77, nullptr, 4096, 0};
    EXPECT_EQ(_vora_uku_mem_munmap(&u), _VORA_OSK_ERR_INVALID_ARGS);
    EXPECT_EQ(_vora_uku_mem_munmap(nullptr), _VORA_OSK_ERR_INVALID_ARGS);
    char c;
    // The address of a local is never unmapped, because the closed context is refused before
    // munmap is called.
    u.mapping = &c;
    u.ctx = VORA_UKU_CLOSED_CONTEXT;
    EXPECT_EQ(_vora_uku_mem_munmap(&u), _VORA_OSK_ERR_INVALID_ARGS);
    u.ctx = (void *)(intptr_t)77;
    u.mapping = (void *)(uintptr_t)0x1001; /* not page aligned: munmap fails */
    // munmap sets EINVAL here, yet the result is the general fault and not the INVALID_ARGS that
    // map_errcode gives for EINVAL.
    EXPECT_EQ(_vora_uku_mem_munmap(&u), _VORA_OSK_ERR_FAULT);
}

TEST_F(UkuTest, MmapWithAnIllegalCacheSettingIsACheck)
{
    _vora_uk_mem_mmap_s m = kernel_test::mmap_args((void *)(intptr_t)77, 4096, 0);
    m.cache_settings = 7;
    // EXPECT_DEATH matches only what the dying process writes to stderr, so the helper redirects
    // stdout, where the message is printed.
    EXPECT_DEATH(kernel_test::with_stdout_on_stderr([&] { _vora_uku_mem_mmap(&m); }), "ASSERT EXIT: .*Illegal cache settings.");
}

TEST(UkuCodes, RequestCodesAreLinuxEncodings)
{
    const struct {
        u32 code;
        unsigned long linux_code;
    } rows[] = {
        {VORA_IOC_WAIT_FOR_NOTIFICATION, _IOC(_IOC_READ | _IOC_WRITE, 0x82, 2, 4)},
        {VORA_IOC_FENCE_VALIDATE, _IOC(_IOC_READ, 0x82, 9, 4)},
        {VORA_IOC_MEM_UNMAP_EXT, _IOC(_IOC_WRITE, 0x83, 14, 4)},
        {VORA_IOC_MEM_WRITE_SAFE, _IOC(_IOC_READ | _IOC_WRITE, 0x83, 16, 4)},
        {VORA_IOC_PP_DISABLE_WB, _IOC(_IOC_WRITE, 0x84, 3, 4)},
        {VORA_IOC_GP2_SUSPEND_RESPONSE, _IOC(_IOC_WRITE, 0x85, 3, 4)},
        {VORA_IOC_PROFILING_REPORT_SW_COUNTERS, _IOC(_IOC_WRITE, 0x86, 6, 4)},
        {VORA_IOC_VSYNC_EVENT_REPORT, _IOC(_IOC_WRITE, 0x88, 0, 4)},
    };
    // Each row encodes a size of 4 whatever the size of the record passed, so a code does not
    // change when its record grows.
    for (const auto &row : rows) EXPECT_EQ((unsigned long)row.code, row.linux_code);
}

TEST(UkuTable, HookInstallsAndRestores)
{
    const _vora_uku_device_table *def = _vora_uku_get_device_table();
    const _vora_uku_device_table *prev = _vora_uku_set_device_table(&scripted);
    EXPECT_EQ(prev, def);
    EXPECT_EQ(_vora_uku_get_device_table(), &scripted);
    // Setting a null table brings back the default and, like any set, returns the table that was
    // installed until then.
    EXPECT_EQ(_vora_uku_set_device_table(nullptr), &scripted);
    EXPECT_EQ(_vora_uku_get_device_table(), def);
#ifdef VORA_DEVICE_MODEL
    // The build decides the default: the device model when VORA_DEVICE_MODEL is defined, the Linux
    // table otherwise.
    EXPECT_EQ(def, vora_sim::kernel_device_table());
#else
    EXPECT_EQ(def, _vora_uku_linux_device_table());
#endif
}

} // namespace
