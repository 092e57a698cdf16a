// The device model's kernel side: an in-process stand-in for the GPU's kernel driver behind
// "/dev/vora". It answers every request of the user-kernel interface, keeps the user settings,
// queues PP and GP jobs and reports each started job once from its own thread, maps GPU memory at
// offset = GPU address (one memory for the CPU view and the device view) and keeps profiling
// events. Tests configure it, hold and release completions, inject failures and read the log of
// requests.
#ifndef VORA_SIM_KERNEL_H
#define VORA_SIM_KERNEL_H

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/vora_uku_records.h"
#include "sim/sim_kernel_device.h"

namespace vora_sim {

/* Log codes of the OS entry points (ioctl requests are logged with their request code). */
constexpr u32 kRequestOpen = 0xFFFF0001u;
constexpr u32 kRequestClose = 0xFFFF0002u;
constexpr u32 kRequestMmap = 0xFFFF0003u;
constexpr u32 kRequestMunmap = 0xFFFF0004u;

/* Version the model reports unless a test sets another. */
constexpr u32 kDefaultApiVersion = _VORA_UK_MAKE_VERSION_ID(_VORA_UK_API_VERSION);
constexpr u32 kDefaultPpCoreVersion = 0xCF070000u;
constexpr u32 kDefaultGpCoreVersion = 0xC07A0000u;

struct KernelConfig {
    /* The kernel's version; the user side is compatible exactly when it sends the same word. */
    u32 api_version = kDefaultApiVersion;
    u32 settings[_VORA_UK_USER_SETTING_MAX] = {};
    u32 pp_cores = 1; /* 1..8 */
    u32 pp_core_version = kDefaultPpCoreVersion;
    u32 gp_cores = 1;
    u32 gp_core_version = kDefaultGpCoreVersion;
    /* Most profiling events kept. */
    u32 profiling_capacity = 65536;
};

/* What an mmap entry was asked for, as logged. */
struct MmapRequest {
    u64 offset;
    u64 length;
    int prot;
    int flags;
};

/* One request as the model saw it: the record on entry and on return. */
struct LoggedRequest {
    u64 seq = 0;
    int fd = -1;
    u32 code = 0;
    std::thread::id thread;
    std::vector<u8> in;
    std::vector<u8> out;
    int error = 0; /* errno of a failure, 0 on success */
    bool finished = false;

    template <class T> T in_as() const { return copy_as<T>(in); }
    template <class T> T out_as() const { return copy_as<T>(out); }

private:
    template <class T> static T copy_as(const std::vector<u8> &bytes)
    {
        T value;
        std::memset(static_cast<void *>(&value), 0, sizeof(T));
        std::memcpy(static_cast<void *>(&value), bytes.data(), bytes.size() < sizeof(T) ? bytes.size() : sizeof(T));
        return value;
    }
};

struct ProfilingEvent {
    u64 timestamp;
    u32 event_id;
    u32 data[_VORA_PROFILING_EVENT_DATA_WORDS];
};

struct MappingInfo {
    u32 gpu_address;
    u32 size;
    bool external;
    int map_flags; /* flags the mmap asked for (the model always shares) */
    u32 rights;    /* external memory only */
    u32 cookie;    /* external memory only */
};

/* Decides a job's completion status when the test injected none; runs on the model's thread. A GP
 * executor also moves *heap_current_addr (the job's heap address on entry) to where the job left
 * the tile heap, which the finished notification reports. */
using PpExecutor = std::function<u32(const _vora_uk_pp_start_job_s &)>;
using GpExecutor = std::function<u32(const _vora_uk_gp_start_job_s &, u32 *heap_current_addr)>;

class Kernel {
public:
    static Kernel &instance();

    /* Back to a fresh device with this configuration: connections closed (their waiters get a
     * shutdown notification), jobs, memory, streams, injections and the log dropped. */
    void reset(const KernelConfig &config = KernelConfig());

    void set_api_version(u32 version);
    void set_pp_cores(u32 cores);
    void set_pp_core_version(u32 version);
    void set_gp_core_version(u32 version);
    /* Setting value without a notification (the value later open requests read). */
    void set_setting(u32 setting, u32 value);
    /* Changes a setting at run time and sends SETTINGS_CHANGED to every connection. */
    void change_setting(u32 setting, u32 value);
    u32 setting(u32 setting) const;

    /* Queues a notification for one connection (fd) or for all (fd -1); data fills the payload. */
    void post(int fd, u32 type, const void *data = nullptr, size_t size = 0);

    /* The next `count` requests with this code fail with errno `err` (count < 0: all of them),
     * after `skip` requests with the code have passed. Codes are request codes or the kRequest*
     * codes of the OS entry points. */
    void inject_errno(u32 code, int err, int count = 1, int skip = 0);
    /* The next `count` started jobs (PP or GP) complete with this status. */
    void inject_job_status(u32 status, int count = 1);
    /* The next GP job started stalls on its heap this many times before it finishes. */
    void set_gp_stalls(u32 stalls);
    void set_pp_executor(PpExecutor executor);
    void set_gp_executor(GpExecutor executor);

    /* While held, queued jobs wait; release lets the model's thread report them. */
    void hold_completions();
    void release_completions();
    /* Waits until no job is queued or being completed (stalled jobs excepted). */
    bool wait_idle(unsigned timeout_ms = 5000);
    size_t queued_jobs() const;
    size_t stalled_jobs() const;
    /* Cookies of the stalled GP jobs, oldest first. */
    std::vector<u32> stall_cookies() const;

    std::vector<LoggedRequest> log() const;
    /* The ioctl request codes of the log, in order. */
    std::vector<u32> ioctl_codes() const;
    void clear_log();

    /* The device view of GPU memory. */
    bool gpu_read(u32 address, void *dst, size_t size) const;
    bool gpu_write(u32 address, const void *src, size_t size);
    /* Physical memory that map-external-memory requests may name. */
    void add_physical_memory(u32 phys_addr, void *memory, size_t size);
    std::vector<MappingInfo> mappings() const;

    std::vector<ProfilingEvent> profiling_events() const;
    std::vector<std::vector<u32>> sw_counter_reports() const;
    std::vector<_vora_uk_pp_disable_wb_s> disabled_write_backs() const;
    std::vector<u32> vsync_events() const;
    size_t open_connections() const;
    /* Notifications queued and not yet taken by a waiter (fd -1: all connections). */
    size_t pending_notifications(int fd = -1) const;

    /* Device entry points (the model's device table). */
    int dev_open(const char *path, int flags);
    int dev_fstat(int fd, struct stat *buf);
    int dev_ioctl(int fd, unsigned long request, void *arg);
    void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    int dev_munmap(void *addr, size_t length);
    int dev_close(int fd);

    ~Kernel();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;

    struct State;

private:
    Kernel();
    /* dev_ioctl with the model's lock held. */
    int ioctl_locked(std::unique_lock<std::mutex> &lk, int fd, unsigned long request, void *arg);
    std::unique_ptr<State> s_;
};

} // namespace vora_sim

#endif
