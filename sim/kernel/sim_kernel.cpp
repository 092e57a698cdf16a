// The device model's kernel side.
#include "sim/kernel/sim_kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace vora_sim {

namespace {

// Models the kernel side of the device: opens, mappings, ioctls and closes reach one Kernel object
// whose State is guarded by a single mutex. A started job normally enters the ready queue; the
// worker thread takes it, runs the executor with the lock released and queues a finish or stall
// notification on the connection that started it. A thread blocked in the wait ioctl picks that
// up. Notifications are queued under the lock, and waiters are woken after it through counted
// connection references. Injected errors are consulted before an open, mapping or ioctl is carried
// out.
constexpr int kFirstConnectionFd = 0x10000;
constexpr u32 kMaxSwCounters = 4096;
constexpr u32 kPageSize = 4096;
constexpr u32 kPageTableSpan = 4u << 20; /* GPU bytes one page table covers */
// One page in the dump: its 4-byte address followed by its contents, 4100 bytes in total.
constexpr u32 kDumpPageBytes = 4 + kPageSize;

using NotificationData = decltype(_vora_uk_wait_for_notification_s::data);

struct Notification {
    u32 type;
    NotificationData data;
};

// Apart from refs, the fields are guarded by the model's lock. waiting admits one blocked thread
// at a time, and closing hides the connection from new requests while that thread leaves.
struct Connection {
    std::atomic<int> refs{1}; /* the connection table's reference and waiters being woken */
    int fd;
    bool wake = false; /* a notification was queued: wake the waiter once the model's lock is released */
    std::deque<Notification> queue;
    std::condition_variable cv;
    bool waiting = false;
    bool closing = false;
};

/* A counted reference to a connection: the last one deletes it. */
struct ConnectionRelease {
    void operator()(Connection *c) const
    {
        if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
    }
};
using ConnectionPtr = std::unique_ptr<Connection, ConnectionRelease>;

// A job moves between the ready queue, the worker and the stalled map. Once status_fixed is set
// the status is final: the job neither stalls nor reaches an executor. For GP jobs heap_start
// doubles as the current heap address reported at the end.
struct Job {
    bool pp = true;
    int fd = -1;
    bool notify = true;
    bool status_fixed = false;
    u32 status = _VORA_UK_JOB_STATUS_END_SUCCESS;
    u32 stalls_left = 0;
    u32 heap_start = 0;
    u32 heap_end = 0;
    _vora_uk_pp_start_job_s pp_record;
    _vora_uk_gp_start_job_s gp_record;
};

struct Region {
    u32 size;
    u8 *memory;
    // External regions may point into memory registered through add_physical_memory, which the
    // model must not unmap; this flag tells the two cases apart.
    bool owned; /* allocated by the model (unmapped on removal) */
    bool external;
    int map_flags;
    u32 rights;
    u32 cookie;
};

// A positive count is used up one failure at a time, and a negative count fails for as long as the
// entry stays.
struct Injection {
    int err;
    int count;
    int skip; /* requests with the code that pass before the failures begin */
};

struct PhysicalRange {
    u32 phys_addr;
    u8 *memory;
    size_t size;
};

// The size drives both the copying of records into the log and the recognition of requests: 0
// means an unknown code, which ioctl_locked answers with ENOTTY. A new request needs an entry here
// as well as its case there.
size_t record_size(u32 code)
{
    switch (code) {
    case VORA_IOC_WAIT_FOR_NOTIFICATION: return sizeof(_vora_uk_wait_for_notification_s);
    case VORA_IOC_GET_API_VERSION: return sizeof(_vora_uk_get_api_version_s);
    case VORA_IOC_POST_NOTIFICATION: return sizeof(_vora_uk_post_notification_s);
    case VORA_IOC_GET_USER_SETTING: return sizeof(_vora_uk_get_user_setting_s);
    case VORA_IOC_GET_USER_SETTINGS: return sizeof(_vora_uk_get_user_settings_s);
    case VORA_IOC_STREAM_CREATE: return sizeof(_vora_uk_stream_create_s);
    case VORA_IOC_FENCE_CREATE_EMPTY: return sizeof(_vora_uk_fence_create_empty_s);
    case VORA_IOC_FENCE_VALIDATE: return sizeof(_vora_uk_fence_validate_s);
    case VORA_IOC_MEM_QUERY_MMU_PAGE_TABLE_DUMP_SIZE: return sizeof(_vora_uk_query_mmu_page_table_dump_size_s);
    case VORA_IOC_MEM_DUMP_MMU_PAGE_TABLE: return sizeof(_vora_uk_dump_mmu_page_table_s);
    case VORA_IOC_MEM_MAP_EXT: return sizeof(_vora_uk_map_external_mem_s);
    case VORA_IOC_MEM_UNMAP_EXT: return sizeof(_vora_uk_unmap_external_mem_s);
    case VORA_IOC_MEM_WRITE_SAFE: return sizeof(_vora_uk_mem_write_safe_s);
    case VORA_IOC_PP_START_JOB: return sizeof(_vora_uk_pp_start_job_s);
    case VORA_IOC_PP_NUMBER_OF_CORES_GET: return sizeof(_vora_uk_get_pp_number_of_cores_s);
    case VORA_IOC_PP_CORE_VERSION_GET: return sizeof(_vora_uk_get_pp_core_version_s);
    case VORA_IOC_PP_DISABLE_WB: return sizeof(_vora_uk_pp_disable_wb_s);
    case VORA_IOC_GP2_START_JOB: return sizeof(_vora_uk_gp_start_job_s);
    case VORA_IOC_GP2_NUMBER_OF_CORES_GET: return sizeof(_vora_uk_get_gp_number_of_cores_s);
    case VORA_IOC_GP2_CORE_VERSION_GET: return sizeof(_vora_uk_get_gp_core_version_s);
    case VORA_IOC_GP2_SUSPEND_RESPONSE: return sizeof(_vora_uk_gp_suspend_response_s);
    case VORA_IOC_PROFILING_START: return sizeof(_vora_uk_profiling_start_s);
    case VORA_IOC_PROFILING_ADD_EVENT: return sizeof(_vora_uk_profiling_add_event_s);
    case VORA_IOC_PROFILING_STOP: return sizeof(_vora_uk_profiling_stop_s);
    case VORA_IOC_PROFILING_GET_EVENT: return sizeof(_vora_uk_profiling_get_event_s);
    case VORA_IOC_PROFILING_CLEAR: return sizeof(_vora_uk_profiling_clear_s);
    case VORA_IOC_PROFILING_REPORT_SW_COUNTERS: return sizeof(_vora_uk_sw_counters_report_s);
    case VORA_IOC_VSYNC_EVENT_REPORT: return sizeof(_vora_uk_vsync_event_report_s);
    default: return 0;
    }
}

u64 now_ns()
{
    return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Everything the model knows, guarded by m. worker_cv signals work or stop, idle_cv the end of a
// job, and close_cv a waiter leaving its connection. The member functions take no lock themselves;
// their callers already hold it.
struct Kernel::State {
    mutable std::mutex m;
    std::condition_variable worker_cv;
    std::condition_variable idle_cv;
    std::condition_variable close_cv;
    std::thread worker;
    bool stop = false;

    KernelConfig config;
    /* Counted, so that a waiter can be woken after the lock is released without the connection
     * going away meanwhile. */
    std::map<int, ConnectionPtr> connections;
    // Connection numbers are made up by the model and start high, whereas streams and fences are
    // real descriptors of the process. dev_close looks among the connections first and then in the
    // other two sets.
    int next_fd = kFirstConnectionFd;

    std::deque<Job> ready;
    std::map<u32, Job> stalled; /* by cookie, in cookie order */
    bool held = false;
    bool busy = false;
    u32 next_stall_cookie = 1;
    u32 gp_stalls_next = 0;
    // One status per accepted start, oldest first, shared by PP and GP jobs.
    std::deque<u32> injected_status;
    PpExecutor pp_executor;
    GpExecutor gp_executor;

    std::map<u32, Injection> injections;
    /* The request log: a ring of the newest kLogCapacity requests, oldest at log_first; entries
     * are reused, so logging a request allocates nothing once the ring has grown. */
    static constexpr size_t kLogCapacity = 65536;
    std::vector<LoggedRequest> log;
    size_t log_first = 0;
    size_t log_count = 0;
    // Grows by one for each logged request, so the entries in the ring have consecutive numbers
    // and logged() can find one by subtraction.
    u64 next_seq = 1;

    std::map<u32, Region> regions; /* by GPU address */
    std::vector<PhysicalRange> physical;
    u32 next_ext_cookie = 1;

    std::set<int> streams;
    std::set<int> fences;

    std::vector<ProfilingEvent> events;
    bool profiling_running = false;
    u32 profiling_limit = 0;
    std::vector<std::vector<u32>> sw_reports;
    std::vector<_vora_uk_pp_disable_wb_s> disabled_wb;
    std::vector<u32> vsync;

    /* Returns the errno to fail with, consuming one injection for the code. */
    int take_injection(u32 code)
    {
        auto it = injections.find(code);
        if (it == injections.end()) return 0;
        // Passing requests use up skip before count is touched. With skip 2 and count 1, the first
        // two requests succeed, the third fails and the entry is erased.
        if (it->second.skip > 0) {
            --it->second.skip;
            return 0;
        }
        int err = it->second.err;
        if (it->second.count > 0 && --it->second.count == 0) injections.erase(it);
        return err;
    }

    /* The i-th logged request, oldest first. */
    LoggedRequest &log_at(size_t i) { return log[(log_first + i) % log.size()]; }
    const LoggedRequest &log_at(size_t i) const { return log[(log_first + i) % log.size()]; }

    void clear_requests()
    {
        // The entries stay allocated, and log_begin fills them again from the start of the vector.
        log_first = 0;
        log_count = 0;
    }

    std::vector<LoggedRequest> requests() const
    {
        std::vector<LoggedRequest> out;
        out.reserve(log_count);
        for (size_t i = 0; i < log_count; i++) out.push_back(log_at(i));
        return out;
    }

    // Returns the sequence number rather than a pointer, because a wait or close can release the
    // lock before log_end runs, and by then the entry may have been reused or the vector may have
    // grown.
    size_t log_begin(int fd, u32 code, const void *record, size_t size)
    {
        LoggedRequest *r;
        if (log_count < log.size()) {
            r = &log_at(log_count++);
        } else if (log.size() < kLogCapacity) {
            /* Not wrapped yet (the ring only wraps when full): the new entry goes last. */
            log.emplace_back();
            log_count++;
            r = &log.back();
        } else {
            // The ring is full, so the oldest entry is overwritten and the next one becomes the
            // oldest. The sequence numbers in the ring stay consecutive.
            r = &log[log_first];
            log_first = (log_first + 1) % log.size();
        }
        r->seq = next_seq++;
        r->fd = fd;
        r->code = code;
        r->thread = std::this_thread::get_id();
        const u8 *b = static_cast<const u8 *>(record);
        if (record != nullptr)
            r->in.assign(b, b + size);
        else
            r->in.clear();
        r->out.clear();
        r->error = 0;
        r->finished = false;
        return (size_t)r->seq;
    }

    LoggedRequest *logged(size_t seq)
    {
        // With no entries the vector may be empty, and log_at would divide by its size of zero.
        if (log_count == 0) return nullptr;
        const u64 first = log_at(0).seq;
        if (seq < first || seq - first >= log_count) return nullptr; /* cleared or overwritten meanwhile */
        // If the oldest entry has number 101, number 103 is found at position 2 counted from the
        // oldest.
        LoggedRequest &r = log_at((size_t)(seq - first));
        return r.seq == seq ? &r : nullptr;
    }

    void log_end(size_t seq, const void *record, size_t size, int err)
    {
        LoggedRequest *found = logged(seq);
        if (found == nullptr) return;
        LoggedRequest &r = *found;
        const u8 *b = static_cast<const u8 *>(record);
        if (record != nullptr) r.out.assign(b, b + size);
        r.error = err;
        r.finished = true;
    }

    // A closing connection counts as absent, so a request that arrives while close_connection
    // waits fails with EBADF and cannot start a new wait.
    Connection *connection(int fd)
    {
        auto it = connections.find(fd);
        return it == connections.end() || it->second->closing ? nullptr : it->second.get();
    }

    void enqueue(Connection *c, const Notification &n)
    {
        c->queue.push_back(n);
        c->wake = true;
    }

    /* The connections with new notifications, whose waiters are woken after the lock is released
     * (a waiter woken under it would only block on the lock). */
    void take_wakes(std::vector<ConnectionPtr> &out)
    {
        for (auto &entry : connections) {
            if (entry.second->wake) {
                entry.second->wake = false;
                // The extra reference is taken under the lock, while the table still holds its
                // own. The connection therefore outlives a close that happens between the unlock
                // and the notify in wake().
                entry.second->refs.fetch_add(1, std::memory_order_relaxed);
                out.push_back(ConnectionPtr(entry.second.get()));
            }
        }
    }

    // A descriptor of -1 addresses every open connection. A notification for a connection that has
    // gone is dropped, which happens when a job outlives the connection that started it.
    void post_to(int fd, const Notification &n)
    {
        if (fd == -1) {
            for (auto &entry : connections) {
                if (!entry.second->closing) enqueue(entry.second.get(), n);
            }
            return;
        }
        Connection *c = connection(fd);
        if (c != nullptr) enqueue(c, n);
    }

    /* Closes a connection; the caller holds the lock. A blocked waiter gets a shutdown notice. */
    void close_connection(std::unique_lock<std::mutex> &lk, int fd)
    {
        auto it = connections.find(fd);
        if (it == connections.end()) return;
        Connection *c = it->second.get();
        c->closing = true;
        c->cv.notify_all();
        // Waiting releases the lock, which the blocked thread needs to return from its own wait.
        // Erasing the entry before waiting has become false would destroy the condition variable
        // and queue that thread is still using.
        close_cv.wait(lk, [c] { return !c->waiting; });
        connections.erase(fd);
    }

    // Finds the last region starting at or below the address and requires the whole range to fit
    // in it. For a region at 0x1000 of size 0x2000, a read of 0x900 bytes at 0x2800 has offset
    // 0x1800 and would end at 0x2100, so it fails. Ranges that run on into an adjacent region fail
    // too.
    Region *region_at(u32 address, size_t size, u32 *offset)
    {
        auto it = regions.upper_bound(address);
        if (it == regions.begin()) return nullptr;
        --it;
        u64 off = (u64)address - it->first;
        if (off + size > it->second.size) return nullptr;
        *offset = (u32)off;
        return &it->second;
    }

    // Both ranges are half-open, so regions that merely touch do not overlap. The 64-bit arguments
    // let a range end exactly at 4 GiB without wrapping to zero.
    bool overlaps(u64 start, u64 size) const
    {
        for (const auto &entry : regions) {
            u64 s = entry.first, e = s + entry.second.size;
            if (start < e && s < start + size) return true;
        }
        return false;
    }

    void free_region(Region &r)
    {
        if (r.owned) ::munmap(r.memory, r.size);
    }

    // Counts distinct 4 MiB spans, since several regions can share a table and one region can need
    // several. A region at 0x3FF000 of size 0x2000 touches the spans at 0 and 0x400000 and counts
    // as two.
    u32 page_table_count() const
    {
        std::set<u32> tables;
        for (const auto &entry : regions) {
            u64 end = (u64)entry.first + entry.second.size;
            for (u64 a = entry.first & ~(u64)(kPageTableSpan - 1); a < end; a += kPageTableSpan) tables.insert((u32)a);
        }
        return (u32)tables.size();
    }

    // Eight bytes for the register write, then the directory and each table. With one table that
    // is 8 + 4100 * 2 = 8208 bytes. The dump request writes exactly this layout, so the two must
    // change together.
    u32 dump_size() const { return 8 + kDumpPageBytes * (1 + page_table_count()); }

    u32 next_job_status(const Job &job)
    {
        if (!injected_status.empty()) {
            u32 s = injected_status.front();
            injected_status.pop_front();
            return s;
        }
        (void)job;
        return _VORA_UK_JOB_STATUS_END_SUCCESS;
    }

    /* Queues a job whose start was accepted: only such a start takes an injected status. */
    void queue_started(Job &job)
    {
        if (!injected_status.empty()) {
            job.status = next_job_status(job);
            job.status_fixed = true;
        }
        ready.push_back(std::move(job));
        worker_cv.notify_all();
    }

    /* Reports a finished (or stalled) job to its connection. */
    void report(Job &job)
    {
        bool stall = !job.pp && !job.status_fixed && job.stalls_left > 0;
        Notification n;
        // Clears the whole union, so bytes the chosen notification does not use reach the client
        // as zero.
        std::memset(static_cast<void *>(&n), 0, sizeof(n));
        if (stall) {
            u32 cookie = next_stall_cookie++;
            n.type = _VORA_NOTIFICATION_GP_STALLED;
            n.data.gp_job_suspended.user_job_ptr = job.gp_record.user_job_ptr;
            n.data.gp_job_suspended.reason = _VORAGP_JOB_SUSPENDED_OUT_OF_MEMORY;
            n.data.gp_job_suspended.cookie = cookie;
            post_to(job.fd, n);
            // The job is parked under the cookie just sent and waits for a suspend response naming
            // it. The move comes last because the notification still needs the record and
            // descriptor.
            stalled[cookie] = std::move(job);
        } else if (job.pp) {
            n.type = _VORA_NOTIFICATION_PP_FINISHED;
            n.data.pp_job_finished.user_job_ptr = job.pp_record.user_job_ptr;
            n.data.pp_job_finished.status = job.status;
            // A PP job may have asked for no notification; it then completes silently. GP jobs
            // have no such choice.
            if (job.notify) post_to(job.fd, n);
        } else {
            n.type = _VORA_NOTIFICATION_GP_FINISHED;
            n.data.gp_job_finished.user_job_ptr = job.gp_record.user_job_ptr;
            n.data.gp_job_finished.status = job.status;
            n.data.gp_job_finished.heap_current_addr = job.heap_start;
            post_to(job.fd, n);
        }
    }

    /* Starts a PP job. With nothing queued or running, no completions held and no executor to
     * run, the job completes at once on the starting thread, as the device's interrupt would
     * arrive; otherwise the model's thread reports it. */
    void start_pp(Job &job)
    {
        // All the conditions are needed to keep completions in order: finishing at once while
        // another job is queued or running would overtake it. An executor also excludes this path,
        // because it has to run without the lock.
        if (!held && !busy && ready.empty() && !pp_executor) {
            if (!injected_status.empty()) {
                job.status = next_job_status(job);
                job.status_fixed = true;
            }
            report(job);
            return;
        }
        queue_started(job);
    }
};

/* Wakes the waiters of connections with new notifications, after the lock is released. */
void wake(std::vector<ConnectionPtr> &connections)
{
    for (auto &c : connections) c->cv.notify_all();
    // Dropping the references may delete a connection that was closed meanwhile, and this too
    // happens outside the lock.
    connections.clear();
}

Kernel &Kernel::instance()
{
    /* Never destroyed: at exit the driver's notification thread may still wait on a connection's
     * condition variable, and destroying it under that waiter would hang the exit. */
    static Kernel *const kernel = new Kernel;
    return *kernel;
}

Kernel::Kernel() : s_(new State)
{
    State *s = s_.get();
    // The worker holds the lock except while waiting, running an executor or waking clients. It
    // handles one job at a time, so queued jobs complete in queue order.
    s->worker = std::thread([s] {
        std::vector<ConnectionPtr> woken;
        std::unique_lock<std::mutex> lk(s->m);
        for (;;) {
            // Held completions keep queued jobs where they are, but stop gets through regardless
            // so that the destructor can join the thread.
            s->worker_cv.wait(lk, [s] { return s->stop || (!s->held && !s->ready.empty()); });
            if (s->stop) break;
            Job job = std::move(s->ready.front());
            s->ready.pop_front();
            // Set before the lock can be released. The job is no longer in ready, so without this
            // flag wait_idle and reset would take the model for idle during execution.
            s->busy = true;

            // The same test as in report(). Nothing it reads changes in between, so a job about to
            // stall is not executed first.
            bool stall = !job.pp && !job.status_fixed && job.stalls_left > 0;
            const bool execute = job.pp ? (bool)s->pp_executor : (bool)s->gp_executor;
            if (!stall && !job.status_fixed && execute) {
                // The executors are copied so that replacing them during the run does not destroy
                // the one being called. They run without the lock because gpu_read and gpu_write
                // take it themselves and would otherwise deadlock.
                PpExecutor pp = s->pp_executor;
                GpExecutor gp = s->gp_executor;
                lk.unlock();
                if (job.pp && pp) job.status = pp(job.pp_record);
                if (!job.pp && gp) job.status = gp(job.gp_record, &job.heap_start);
                lk.lock();
            }

            s->report(job);
            // Cleared before the lock is released, so a client that receives the finish
            // notification does not still find its job counted as running.
            s->busy = false;
            s->take_wakes(woken);
            lk.unlock();
            wake(woken);
            s->idle_cv.notify_all();
            lk.lock();
        }
    });
}

Kernel::~Kernel()
{
    {
        std::lock_guard<std::mutex> lk(s_->m);
        s_->stop = true;
    }
    s_->worker_cv.notify_all();
    // The worker must be gone before the regions are unmapped, since an executor could still be
    // reading them. Jobs left in the queue are not reported.
    if (s_->worker.joinable()) s_->worker.join();
    for (auto &entry : s_->regions) s_->free_region(entry.second);
    for (int fd : s_->streams) ::close(fd);
    for (int fd : s_->fences) ::close(fd);
}

// Brings the model back to its initial state under a new configuration. Connections are closed and
// the running job awaited before anything is freed, because both steps release the lock and let
// other threads use the state.
void Kernel::reset(const KernelConfig &config)
{
    std::unique_lock<std::mutex> lk(s_->m);
    std::vector<int> fds;
    // The descriptors are copied first because close_connection erases from the map and may
    // release the lock, either of which would upset a loop over the map itself.
    for (auto &entry : s_->connections) fds.push_back(entry.first);
    for (int fd : fds) s_->close_connection(lk, fd);
    // A running executor works without the lock and may still access GPU memory, so the unmapping
    // below has to wait for it.
    s_->idle_cv.wait(lk, [this] { return !s_->busy; });

    s_->config = config;
    if (s_->config.pp_cores < 1) s_->config.pp_cores = 1;
    if (s_->config.pp_cores > _VORA_PP_MAX_SUB_JOBS) s_->config.pp_cores = _VORA_PP_MAX_SUB_JOBS;
    s_->next_fd = kFirstConnectionFd;
    s_->ready.clear();
    s_->stalled.clear();
    s_->held = false;
    s_->next_stall_cookie = 1;
    s_->gp_stalls_next = 0;
    s_->injected_status.clear();
    s_->pp_executor = nullptr;
    s_->gp_executor = nullptr;
    s_->injections.clear();
    s_->clear_requests();
    s_->next_seq = 1;
    for (auto &entry : s_->regions) s_->free_region(entry.second);
    s_->regions.clear();
    // Only the registrations are forgotten. The memory behind them belongs to whoever passed it to
    // add_physical_memory.
    s_->physical.clear();
    s_->next_ext_cookie = 1;
    for (int fd : s_->streams) ::close(fd);
    for (int fd : s_->fences) ::close(fd);
    s_->streams.clear();
    s_->fences.clear();
    s_->events.clear();
    s_->profiling_running = false;
    s_->profiling_limit = 0;
    s_->sw_reports.clear();
    s_->disabled_wb.clear();
    s_->vsync.clear();
}

void Kernel::set_api_version(u32 version)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->config.api_version = version;
}

void Kernel::set_pp_cores(u32 cores)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->config.pp_cores = cores < 1 ? 1 : (cores > _VORA_PP_MAX_SUB_JOBS ? _VORA_PP_MAX_SUB_JOBS : cores);
}

void Kernel::set_pp_core_version(u32 version)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->config.pp_core_version = version;
}

void Kernel::set_gp_core_version(u32 version)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->config.gp_core_version = version;
}

// Changes the value silently; change_setting also announces it to the open connections. An index
// out of range is ignored by both.
void Kernel::set_setting(u32 setting, u32 value)
{
    std::lock_guard<std::mutex> lk(s_->m);
    if (setting < _VORA_UK_USER_SETTING_MAX) s_->config.settings[setting] = value;
}

void Kernel::change_setting(u32 setting, u32 value)
{
    std::vector<ConnectionPtr> woken;
    std::unique_lock<std::mutex> lk(s_->m);
    if (setting >= _VORA_UK_USER_SETTING_MAX) return;
    s_->config.settings[setting] = value;
    Notification n;
    std::memset(static_cast<void *>(&n), 0, sizeof(n));
    n.type = _VORA_NOTIFICATION_SETTINGS_CHANGED;
    n.data.setting_changed.setting = setting;
    n.data.setting_changed.value = value;
    s_->post_to(-1, n);
    s_->take_wakes(woken);
    lk.unlock();
    wake(woken);
}

u32 Kernel::setting(u32 setting) const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return setting < _VORA_UK_USER_SETTING_MAX ? s_->config.settings[setting] : 0;
}

void Kernel::post(int fd, u32 type, const void *data, size_t size)
{
    std::vector<ConnectionPtr> woken;
    std::unique_lock<std::mutex> lk(s_->m);
    Notification n;
    std::memset(static_cast<void *>(&n), 0, sizeof(n));
    n.type = type;
    // Copies at most the size of the union. Shorter data leaves the remainder zero from the memset
    // above, and null data posts the type alone.
    if (data != nullptr) std::memcpy(static_cast<void *>(&n.data), data, size < sizeof(n.data) ? size : sizeof(n.data));
    s_->post_to(fd, n);
    s_->take_wakes(woken);
    lk.unlock();
    wake(woken);
}

// Replaces whatever was set for the code, so failures do not add up across calls. A count of 0
// cancels the injection, and a negative count makes it permanent.
void Kernel::inject_errno(u32 code, int err, int count, int skip)
{
    std::lock_guard<std::mutex> lk(s_->m);
    if (count == 0) {
        s_->injections.erase(code);
        return;
    }
    s_->injections[code] = Injection{err, count, skip};
}

void Kernel::inject_job_status(u32 status, int count)
{
    std::lock_guard<std::mutex> lk(s_->m);
    for (int i = 0; i < count; ++i) s_->injected_status.push_back(status);
}

// Applies to the next GP job only: the start request takes the number and resets it to 0.
void Kernel::set_gp_stalls(u32 stalls)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->gp_stalls_next = stalls;
}

void Kernel::set_pp_executor(PpExecutor executor)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->pp_executor = std::move(executor);
}

void Kernel::set_gp_executor(GpExecutor executor)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->gp_executor = std::move(executor);
}

// Queued jobs stay in ready while this is set, and new PP jobs also join the queue instead of
// completing at once. A job already running still reports.
void Kernel::hold_completions()
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->held = true;
}

void Kernel::release_completions()
{
    {
        std::lock_guard<std::mutex> lk(s_->m);
        s_->held = false;
    }
    s_->worker_cv.notify_all();
}

// Returns false on timeout. Stalled jobs do not count as work, since they wait for the client, but
// jobs kept back by hold_completions do and make the call time out.
bool Kernel::wait_idle(unsigned timeout_ms)
{
    std::unique_lock<std::mutex> lk(s_->m);
    return s_->idle_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                [this] { return s_->ready.empty() && !s_->busy; });
}

size_t Kernel::queued_jobs() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->ready.size() + (s_->busy ? 1 : 0);
}

size_t Kernel::stalled_jobs() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->stalled.size();
}

std::vector<u32> Kernel::stall_cookies() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    std::vector<u32> cookies;
    for (const auto &entry : s_->stalled) cookies.push_back(entry.first);
    return cookies;
}

std::vector<LoggedRequest> Kernel::log() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->requests();
}

std::vector<u32> Kernel::ioctl_codes() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    std::vector<u32> codes;
    for (size_t i = 0; i < s_->log_count; i++) {
        // Codes from kRequestOpen upward stand for entry points other than ioctl and are left out.
        if (s_->log_at(i).code < kRequestOpen) codes.push_back(s_->log_at(i).code);
    }
    return codes;
}

void Kernel::clear_log()
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->clear_requests();
}

// All or nothing: unless one region covers the whole range, nothing is copied and the result is
// false. Takes the lock, so it must not be called with the lock held.
bool Kernel::gpu_read(u32 address, void *dst, size_t size) const
{
    std::lock_guard<std::mutex> lk(s_->m);
    u32 offset = 0;
    Region *r = const_cast<State *>(s_.get())->region_at(address, size, &offset);
    if (r == nullptr) return false;
    std::memcpy(dst, r->memory + offset, size);
    return true;
}

bool Kernel::gpu_write(u32 address, const void *src, size_t size)
{
    std::lock_guard<std::mutex> lk(s_->m);
    u32 offset = 0;
    Region *r = s_->region_at(address, size, &offset);
    if (r == nullptr) return false;
    std::memcpy(r->memory + offset, src, size);
    return true;
}

// Registers memory that external mappings can resolve to by physical address. The pointer is kept,
// not copied, so the memory must outlive the mappings made from it.
void Kernel::add_physical_memory(u32 phys_addr, void *memory, size_t size)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->physical.push_back(PhysicalRange{phys_addr, static_cast<u8 *>(memory), size});
}

std::vector<MappingInfo> Kernel::mappings() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    std::vector<MappingInfo> out;
    for (const auto &entry : s_->regions) {
        const Region &r = entry.second;
        out.push_back(MappingInfo{entry.first, r.size, r.external, r.map_flags, r.rights, r.cookie});
    }
    return out;
}

std::vector<ProfilingEvent> Kernel::profiling_events() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->events;
}

std::vector<std::vector<u32>> Kernel::sw_counter_reports() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->sw_reports;
}

std::vector<_vora_uk_pp_disable_wb_s> Kernel::disabled_write_backs() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->disabled_wb;
}

std::vector<u32> Kernel::vsync_events() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->vsync;
}

size_t Kernel::open_connections() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->connections.size();
}

size_t Kernel::pending_notifications(int fd) const
{
    std::lock_guard<std::mutex> lk(s_->m);
    size_t n = 0;
    for (const auto &entry : s_->connections)
        if (fd == -1 || entry.first == fd) n += entry.second->queue.size();
    return n;
}

/* ------------------------------------------------------------------ device entry points */

int Kernel::dev_open(const char *path, int flags)
{
    std::lock_guard<std::mutex> lk(s_->m);
    // The descriptor does not exist yet, so the request is logged with -1 and corrected once the
    // open has succeeded.
    size_t li = s_->log_begin(-1, kRequestOpen, nullptr, 0);
    int err = s_->take_injection(kRequestOpen);
    if (err == 0 && (path == nullptr || std::strcmp(path, "/dev/vora") != 0)) err = ENOENT;
    if (err == 0 && (flags & O_ACCMODE) != O_RDWR) err = EACCES;
    if (err != 0) {
        s_->log_end(li, nullptr, 0, err);
        errno = err;
        return -1;
    }
    int fd = s_->next_fd++;
    ConnectionPtr c(new Connection);
    c->fd = fd;
    s_->connections[fd] = std::move(c);
    if (LoggedRequest *r = s_->logged(li)) r->fd = fd;
    s_->log_end(li, nullptr, 0, 0);
    return fd;
}

// Presents a connection as a character device. Stream and fence descriptors are not accepted here.
int Kernel::dev_fstat(int fd, struct stat *buf)
{
    std::lock_guard<std::mutex> lk(s_->m);
    if (s_->connection(fd) == nullptr || buf == nullptr) {
        errno = EBADF;
        return -1;
    }
    std::memset(buf, 0, sizeof(*buf));
    buf->st_mode = S_IFCHR | 0666;
    return 0;
}

int Kernel::dev_close(int fd)
{
    std::unique_lock<std::mutex> lk(s_->m);
    if (s_->connections.count(fd) != 0) {
        size_t li = s_->log_begin(fd, kRequestClose, nullptr, 0);
        s_->close_connection(lk, fd);
        s_->log_end(li, nullptr, 0, 0);
        return 0;
    }
    // Erasing first confirms that the descriptor came from the model. Only then is it really
    // closed, so a foreign descriptor gets EBADF and stays open.
    if (s_->streams.erase(fd) != 0 || s_->fences.erase(fd) != 0) return ::close(fd);
    errno = EBADF;
    return -1;
}

// The offset is the GPU address to map at, not a position in a file. The requested address is
// ignored, and the returned CPU pointer and the device view share the same memory.
void *Kernel::dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    (void)addr;
    std::lock_guard<std::mutex> lk(s_->m);
    MmapRequest req{(u64)offset, (u64)length, prot, flags};
    size_t li = s_->log_begin(fd, kRequestMmap, &req, sizeof(req));
    int err = s_->take_injection(kRequestMmap);
    if (err == 0 && s_->connection(fd) == nullptr) err = EBADF;
    if (err == 0 && (length == 0 || offset < 0 || (u64)offset + length > 0x100000000ull)) err = EINVAL;
    // GPU ranges may not overlap, which region_at relies on: it looks only at the nearest region
    // below an address.
    if (err == 0 && s_->overlaps((u64)offset, length)) err = EINVAL;
    void *memory = MAP_FAILED;
    if (err == 0) {
        /* Always shared: the device view must see what the CPU writes. */
        memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) err = ENOMEM;
    }
    if (err != 0) {
        s_->log_end(li, nullptr, 0, err);
        errno = err;
        return MAP_FAILED;
    }
    s_->regions[(u32)offset] = Region{(u32)length, static_cast<u8 *>(memory), true, false, flags, 0, 0};
    s_->log_end(li, &req, sizeof(req), 0);
    return memory;
}

int Kernel::dev_munmap(void *addr, size_t length)
{
    std::lock_guard<std::mutex> lk(s_->m);
    MmapRequest req{0, (u64)length, 0, 0};
    size_t li = s_->log_begin(-1, kRequestMunmap, &req, sizeof(req));
    int err = s_->take_injection(kRequestMunmap);
    auto found = s_->regions.end();
    for (auto it = s_->regions.begin(); it != s_->regions.end(); ++it) {
        // The caller passes a CPU pointer while regions are keyed by GPU address, hence the
        // search. External mappings are skipped; they are removed by cookie through their own
        // request.
        if (!it->second.external && it->second.memory == addr) found = it;
    }
    // Only a whole mapping can be removed. A different length fails with EINVAL and leaves the
    // mapping in place.
    if (err == 0 && (found == s_->regions.end() || found->second.size != length)) err = EINVAL;
    if (err != 0) {
        s_->log_end(li, nullptr, 0, err);
        errno = err;
        return -1;
    }
    // The input record had no GPU address, so the output record in the log supplies the one that
    // was found.
    req.offset = found->first;
    s_->free_region(found->second);
    s_->regions.erase(found);
    s_->log_end(li, &req, sizeof(req), 0);
    return 0;
}

int Kernel::dev_ioctl(int fd, unsigned long request, void *arg)
{
    std::unique_lock<std::mutex> lk(s_->m);
    const int result = ioctl_locked(lk, fd, request, arg);
    /* Waiters of notifications the request queued wake once the lock is free. */
    std::vector<ConnectionPtr> woken;
    s_->take_wakes(woken);
    lk.unlock();
    if (!woken.empty()) {
        // Notifying and releasing connections could alter errno, which the caller reads when the
        // result is -1.
        const int saved_errno = errno;
        wake(woken);
        errno = saved_errno;
    }
    return result;
}

// Runs one request with the lock held; the wait request releases it while blocked. Each path ends
// in finish, which completes the log entry and turns an error number into errno and -1.
int Kernel::ioctl_locked(std::unique_lock<std::mutex> &lk, int fd, unsigned long request, void *arg)
{
    const u32 code = (u32)request;
    const size_t size = record_size(code);
    size_t li = s_->log_begin(fd, code, size != 0 ? arg : nullptr, arg != nullptr ? size : 0);
    State &s = *s_;

    auto finish = [&](int err) {
        // Logs the record as the handler left it, so the output fields are included. This happens
        // on failure too.
        s.log_end(li, size != 0 && arg != nullptr ? arg : nullptr, size, err);
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    };

    // Injected errors take precedence over the checks below, so even a request with an unknown
    // code or bad descriptor returns the injected error.
    int err = s.take_injection(code);
    if (err != 0) return finish(err);
    Connection *c = s.connection(fd);
    if (c == nullptr) return finish(EBADF);
    if (size == 0) return finish(ENOTTY);
    if (arg == nullptr) return finish(EFAULT);

    switch (code) {
    case VORA_IOC_WAIT_FOR_NOTIFICATION: {
        auto *a = static_cast<_vora_uk_wait_for_notification_s *>(arg);
        // One waiter per connection: the waiting flag could not tell close_connection about a
        // second one.
        if (c->waiting) return finish(EBUSY);
        c->waiting = true;
        c->cv.wait(lk, [c] { return !c->queue.empty() || c->closing; });
        // The queue comes before closing, so a notification that is already queued is still
        // delivered, and the shutdown notice appears only when the queue is empty.
        if (!c->queue.empty()) {
            Notification n = c->queue.front();
            c->queue.pop_front();
            a->type = n.type;
            std::memcpy(static_cast<void *>(&a->data), &n.data, sizeof(n.data));
        } else {
            a->type = _VORA_NOTIFICATION_CORE_SHUTDOWN_IN_PROGRESS;
            std::memset(static_cast<void *>(&a->data), 0, sizeof(a->data));
        }
        c->waiting = false;
        // Lets a close_connection blocked on this waiter go on. It can proceed only once the lock
        // is released, after this request has finished with the connection.
        s.close_cv.notify_all();
        return finish(0);
    }
    case VORA_IOC_GET_API_VERSION: {
        auto *a = static_cast<_vora_uk_get_api_version_s *>(arg);
        // Compared before the next line replaces the caller's version with the model's. Versions
        // must be equal to count as compatible.
        a->compatible = a->version == s.config.api_version ? 1 : 0;
        a->version = s.config.api_version;
        return finish(0);
    }
    case VORA_IOC_POST_NOTIFICATION: {
        auto *a = static_cast<_vora_uk_post_notification_s *>(arg);
        Notification n;
        std::memset(static_cast<void *>(&n), 0, sizeof(n));
        n.type = a->type;
        s.enqueue(c, n);
        return finish(0);
    }
    case VORA_IOC_GET_USER_SETTING: {
        auto *a = static_cast<_vora_uk_get_user_setting_s *>(arg);
        if (a->setting >= _VORA_UK_USER_SETTING_MAX) return finish(EINVAL);
        a->value = s.config.settings[a->setting];
        return finish(0);
    }
    case VORA_IOC_GET_USER_SETTINGS: {
        auto *a = static_cast<_vora_uk_get_user_settings_s *>(arg);
        std::memcpy(a->settings, s.config.settings, sizeof(a->settings));
        return finish(0);
    }
    case VORA_IOC_STREAM_CREATE: {
        auto *a = static_cast<_vora_uk_stream_create_s *>(arg);
        // A real descriptor is opened so that the client owns something it can close; what matters
        // to the model is its membership in the set.
        int sfd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (sfd < 0) return finish(EMFILE);
        s.streams.insert(sfd);
        a->fd = sfd;
        return finish(0);
    }
    case VORA_IOC_FENCE_CREATE_EMPTY: {
        auto *a = static_cast<_vora_uk_fence_create_empty_s *>(arg);
        if (s.streams.count(a->stream) == 0) return finish(EINVAL);
        int ffd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (ffd < 0) return finish(EMFILE);
        s.fences.insert(ffd);
        a->fence = ffd;
        return finish(0);
    }
    case VORA_IOC_FENCE_VALIDATE: {
        auto *a = static_cast<_vora_uk_fence_validate_s *>(arg);
        return finish(s.fences.count(a->fd) != 0 ? 0 : EINVAL);
    }
    case VORA_IOC_MEM_QUERY_MMU_PAGE_TABLE_DUMP_SIZE: {
        auto *a = static_cast<_vora_uk_query_mmu_page_table_dump_size_s *>(arg);
        a->size = s.dump_size();
        return finish(0);
    }
    case VORA_IOC_MEM_DUMP_MMU_PAGE_TABLE: {
        auto *a = static_cast<_vora_uk_dump_mmu_page_table_s *>(arg);
        if (a->buffer == nullptr) return finish(EINVAL);
        // The caller sizes the buffer with the query request. If regions were added since then it
        // may be too small, and this fails before anything is written.
        if (a->size < s.dump_size()) return finish(ENOMEM);
        /* One register write (the page directory's address), then the directory and the page
         * tables, each as its address followed by its 4096 bytes. */
        u32 *regs = static_cast<u32 *>(a->buffer);
        const u32 directory = 0x1000;
        regs[0] = 0x0000; /* directory-address register */
        regs[1] = directory;
        u8 *pages = static_cast<u8 *>(a->buffer) + 8;
        std::set<u32> spans;
        for (const auto &entry : s.regions) {
            u64 end = (u64)entry.first + entry.second.size;
            for (u64 x = entry.first & ~(u64)(kPageTableSpan - 1); x < end; x += kPageTableSpan) spans.insert((u32)x);
        }
        std::vector<u32> dir(kPageSize / 4, 0);
        u32 table_index = 0;
        // Tables start after the space kept for the directory, whose contents are complete only
        // once every table has been given an address.
        u8 *page = pages + kDumpPageBytes;
        for (u32 span : spans) {
            // Tables follow the directory page at invented addresses: the first is at 0x2000, the
            // second at 0x3000.
            const u32 table_addr = directory + kPageSize * (1 + table_index++);
            // The directory has 1024 entries of 4 MiB each, which together cover 4 GiB. The span
            // at 0x00400000 therefore uses entry 1.
            dir[span / kPageTableSpan] = table_addr | 1;
            std::vector<u32> entries(kPageSize / 4, 0);
            for (u32 i = 0; i < kPageSize / 4; ++i) {
                u32 gpu = span + i * kPageSize, off = 0;
                // A page is listed as mapped when its first byte lies in a region.
                if (s.region_at(gpu, 1, &off) != nullptr) entries[i] = gpu | 7;
            }
            std::memcpy(page, &table_addr, 4);
            std::memcpy(page + 4, entries.data(), kPageSize);
            page += kDumpPageBytes;
        }
        std::memcpy(pages, &directory, 4);
        std::memcpy(pages + 4, dir.data(), kPageSize);
        // Both result pointers point into the caller's buffer, so they stay valid only as long as
        // it does.
        a->register_writes = regs;
        a->register_writes_size = 8;
        a->page_table_dump = reinterpret_cast<u32 *>(pages);
        a->page_table_dump_size = kDumpPageBytes * (1 + (u32)spans.size());
        return finish(0);
    }
    case VORA_IOC_MEM_MAP_EXT: {
        auto *a = static_cast<_vora_uk_map_external_mem_s *>(arg);
        if (a->size == 0 || (u64)a->vora_address + a->size > 0x100000000ull) return finish(EINVAL);
        if (s.overlaps(a->vora_address, a->size)) return finish(EINVAL);
        u8 *memory = nullptr;
        bool owned = false;
        for (const PhysicalRange &p : s.physical) {
            // The whole mapping must fit in one registered range. The subtraction comes first and
            // the sum is 64-bit, so large addresses do not wrap. Where ranges overlap, the one
            // registered last wins.
            if (a->phys_addr >= p.phys_addr && (u64)a->phys_addr - p.phys_addr + a->size <= p.size) {
                memory = p.memory + (a->phys_addr - p.phys_addr);
            }
        }
        // Without a registered range the mapping still succeeds, backed by fresh zeroed memory
        // that the model owns and later unmaps.
        if (memory == nullptr) {
            void *m = ::mmap(nullptr, a->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED) return finish(ENOMEM);
            memory = static_cast<u8 *>(m);
            owned = true;
        }
        a->cookie = s.next_ext_cookie++;
        s.regions[a->vora_address] = Region{a->size, memory, owned, true, 0, a->rights, a->cookie};
        return finish(0);
    }
    case VORA_IOC_MEM_UNMAP_EXT: {
        auto *a = static_cast<_vora_uk_unmap_external_mem_s *>(arg);
        for (auto it = s.regions.begin(); it != s.regions.end(); ++it) {
            if (it->second.external && it->second.cookie == a->cookie) {
                s.free_region(it->second);
                s.regions.erase(it);
                return finish(0);
            }
        }
        return finish(EINVAL);
    }
    case VORA_IOC_MEM_WRITE_SAFE: {
        auto *a = static_cast<_vora_uk_mem_write_safe_s *>(arg);
        u8 *dest = static_cast<u8 *>(a->dest);
        for (auto &entry : s.regions) {
            Region &r = entry.second;
            // The destination is a CPU pointer into an ordinary mapping, so regions are searched
            // by host memory rather than GPU address.
            if (r.external || dest < r.memory || dest >= r.memory + r.size) continue;
            size_t room = (size_t)(r.memory + r.size - dest);
            // A write past the end of the region is cut short, and the size handed back tells the
            // caller how much was written. With 96 bytes left, a request for 200 writes 96.
            size_t n = a->size < room ? a->size : room;
            if (n != 0 && a->src == nullptr) return finish(EFAULT);
            if (n != 0) std::memmove(dest, a->src, n);
            a->size = (u32)n;
            return finish(0);
        }
        return finish(EFAULT);
    }
    case VORA_IOC_PP_START_JOB: {
        auto *a = static_cast<_vora_uk_pp_start_job_s *>(arg);
        Job job;
        job.pp = true;
        job.fd = fd;
        job.notify = (a->flags & _VORA_PP_JOB_FLAG_NO_NOTIFICATION) == 0;
        // The empty-fence flag is tested first and wins if both are set: the value in the stream
        // field is passed back as the fence and no new descriptor is made.
        if (a->flags & _VORA_PP_JOB_FLAG_EMPTY_FENCE) {
            a->fence = a->stream;
        } else if (a->flags & _VORA_PP_JOB_FLAG_FENCE) {
            if (s.streams.count(a->stream) == 0) return finish(EINVAL);
            int ffd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (ffd < 0) return finish(EMFILE);
            s.fences.insert(ffd);
            a->fence = ffd;
        } else {
            a->fence = -1;
        }
        // Copied after the fence is filled in, so the executor sees the same record as the client.
        // From here on the job no longer depends on the caller's memory.
        job.pp_record = *a;
        s.start_pp(job);
        return finish(0);
    }
    case VORA_IOC_PP_NUMBER_OF_CORES_GET:
        static_cast<_vora_uk_get_pp_number_of_cores_s *>(arg)->number_of_cores = s.config.pp_cores;
        return finish(0);
    case VORA_IOC_PP_CORE_VERSION_GET:
        static_cast<_vora_uk_get_pp_core_version_s *>(arg)->version = s.config.pp_core_version;
        return finish(0);
    case VORA_IOC_PP_DISABLE_WB:
        s.disabled_wb.push_back(*static_cast<_vora_uk_pp_disable_wb_s *>(arg));
        return finish(0);
    case VORA_IOC_GP2_START_JOB: {
        auto *a = static_cast<_vora_uk_gp_start_job_s *>(arg);
        Job job;
        job.pp = false;
        job.fd = fd;
        job.gp_record = *a;
        // Registers 4 and 5 of the frame supply the heap bounds. The start is what a finished job
        // reports unless an executor stores another address.
        job.heap_start = a->frame_registers[4];
        job.heap_end = a->frame_registers[5];
        job.stalls_left = s.gp_stalls_next;
        s.gp_stalls_next = 0;
        s.queue_started(job);
        return finish(0);
    }
    case VORA_IOC_GP2_NUMBER_OF_CORES_GET:
        static_cast<_vora_uk_get_gp_number_of_cores_s *>(arg)->number_of_cores = s.config.gp_cores;
        return finish(0);
    case VORA_IOC_GP2_CORE_VERSION_GET:
        static_cast<_vora_uk_get_gp_core_version_s *>(arg)->version = s.config.gp_core_version;
        return finish(0);
    case VORA_IOC_GP2_SUSPEND_RESPONSE: {
        auto *a = static_cast<_vora_uk_gp_suspend_response_s *>(arg);
        auto it = s.stalled.find(a->cookie);
        if (it == s.stalled.end()) return finish(EINVAL);
        Job job = std::move(it->second);
        if (a->code == _VORAGP_JOB_RESUME_WITH_NEW_HEAP) {
            job.heap_start = a->arguments[0];
            job.heap_end = a->arguments[1];
            // Does not go below zero, because a job gets into the stalled map only with stalls
            // left. A job started with two stalls needs two resumes, each with a new cookie,
            // before it runs.
            --job.stalls_left;
        } else if (a->code == _VORAGP_JOB_ABORT) {
            job.status = _VORA_UK_JOB_STATUS_END_ABORT;
            // Keeps the aborted job from stalling again or being executed. It still passes through
            // the queue, so the client receives a finish notification with the abort status.
            job.status_fixed = true;
        } else {
            return finish(EINVAL);
        }
        s.stalled.erase(it);
        // Put at the front: the job had already reached its turn, so it goes ahead of those queued
        // behind it.
        s.ready.push_front(std::move(job));
        s.worker_cv.notify_all();
        return finish(0);
    }
    case VORA_IOC_PROFILING_START: {
        auto *a = static_cast<_vora_uk_profiling_start_s *>(arg);
        if (s.profiling_running) return finish(EBUSY);
        s.events.clear();
        s.profiling_running = true;
        // The caller's limit is cut to the configured capacity and the result handed back. Asking
        // for 1000 with a capacity of 256 yields 256.
        s.profiling_limit = a->limit < s.config.profiling_capacity ? a->limit : s.config.profiling_capacity;
        a->limit = s.profiling_limit;
        return finish(0);
    }
    case VORA_IOC_PROFILING_ADD_EVENT: {
        auto *a = static_cast<_vora_uk_profiling_add_event_s *>(arg);
        // Events are accepted without a running session as well; then only the capacity limits
        // them.
        const u32 limit = s.profiling_running ? s.profiling_limit : s.config.profiling_capacity;
        if (s.events.size() >= limit) return finish(ENOMEM);
        ProfilingEvent e;
        e.timestamp = now_ns();
        e.event_id = a->event_id;
        std::memcpy(e.data, a->data, sizeof(e.data));
        s.events.push_back(e);
        return finish(0);
    }
    case VORA_IOC_PROFILING_STOP: {
        auto *a = static_cast<_vora_uk_profiling_stop_s *>(arg);
        // Stopping keeps the events, so they can be fetched by index until the next start or
        // clear.
        s.profiling_running = false;
        a->count = (u32)s.events.size();
        return finish(0);
    }
    case VORA_IOC_PROFILING_GET_EVENT: {
        auto *a = static_cast<_vora_uk_profiling_get_event_s *>(arg);
        if (a->index >= s.events.size()) return finish(EINVAL);
        const ProfilingEvent &e = s.events[a->index];
        a->timestamp = e.timestamp;
        a->event_id = e.event_id;
        std::memcpy(a->data, e.data, sizeof(a->data));
        return finish(0);
    }
    case VORA_IOC_PROFILING_CLEAR:
        s.events.clear();
        s.profiling_running = false;
        return finish(0);
    case VORA_IOC_PROFILING_REPORT_SW_COUNTERS: {
        auto *a = static_cast<_vora_uk_sw_counters_report_s *>(arg);
        // Bounds the copy below before the caller's pointer is used. A null pointer is accepted
        // only with a count of zero, which records an empty report.
        if (a->num_counters > kMaxSwCounters || (a->num_counters != 0 && a->counters == nullptr)) return finish(EINVAL);
        s.sw_reports.emplace_back(a->counters, a->counters + a->num_counters);
        return finish(0);
    }
    case VORA_IOC_VSYNC_EVENT_REPORT:
        s.vsync.push_back(static_cast<_vora_uk_vsync_event_report_s *>(arg)->event);
        return finish(0);
    default:
        return finish(ENOTTY);
    }
}

/* ------------------------------------------------------------------ device table */

namespace {

// The device table holds plain function pointers, which cannot carry an object, so these functions
// forward to the single instance and create it on first use.
int model_open(const char *path, int flags) { return Kernel::instance().dev_open(path, flags); }
int model_fstat(int fd, struct stat *buf) { return Kernel::instance().dev_fstat(fd, buf); }
int model_ioctl(int fd, unsigned long request, void *arg) { return Kernel::instance().dev_ioctl(fd, request, arg); }
void *model_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return Kernel::instance().dev_mmap(addr, length, prot, flags, fd, offset);
}
int model_munmap(void *addr, size_t length) { return Kernel::instance().dev_munmap(addr, length); }
int model_close(int fd) { return Kernel::instance().dev_close(fd); }

const _vora_uku_device_table model_table = {model_open, model_fstat, model_ioctl, model_mmap, model_munmap, model_close};

} // namespace

const _vora_uku_device_table *kernel_device_table() { return &model_table; }

} // namespace vora_sim
