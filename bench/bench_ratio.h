// Side-by-side timing of a measured path against its anchor in the same
// program: A-B-B-A samples per repetition, so drift in clock speed or load
// hits both alike, and the ratio's minimum and median over the repetitions.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vora_bench {

/* 64-byte aligned bytes, as GPU memory blocks are. */
struct aligned_bytes {
    unsigned char *p = nullptr;
    size_t n = 0;
    explicit aligned_bytes(size_t bytes, unsigned char fill = 0) : n(bytes)
    {
        p = static_cast<unsigned char *>(aligned_alloc(64, (bytes + 63) & ~(size_t)63));
        if (p == nullptr) abort();
        memset(p, fill, bytes);
    }
    ~aligned_bytes() { free(p); }
    aligned_bytes(const aligned_bytes &) = delete;
    aligned_bytes &operator=(const aligned_bytes &) = delete;
    unsigned char *data() const { return p; }
    size_t size() const { return n; }
};

/* Seconds per call of f over calls calls. */
template <class F>
double seconds_per_call(F &f, size_t calls)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < calls; i++) f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / (double)calls;
}

struct ratio {
    const char *name;
    double min, median;
    double target;
    bool speed; /* anchor time / measured time, higher is better; else measured / anchor, lower is better */
    double anchor_s, measured_s;
    bool pass() const { return speed ? median >= target : median <= target; }
};

/* reps repetitions of anchor, measured, measured, anchor, each over calls calls. */
template <class A, class M>
ratio compare(const char *name, bool speed, double target, A anchor, M measured, size_t calls, int reps = 5)
{
    anchor();
    measured();
    std::vector<double> r, ta, tm;
    for (int i = 0; i < reps; i++) {
        const double a1 = seconds_per_call(anchor, calls);
        const double m1 = seconds_per_call(measured, calls);
        const double m2 = seconds_per_call(measured, calls);
        const double a2 = seconds_per_call(anchor, calls);
        const double a = (a1 + a2) / 2, m = (m1 + m2) / 2;
        ta.push_back(a);
        tm.push_back(m);
        r.push_back(speed ? a / m : m / a);
    }
    std::sort(r.begin(), r.end());
    std::sort(ta.begin(), ta.end());
    std::sort(tm.begin(), tm.end());
    ratio out{name, r.front(), r[r.size() / 2], target, speed, ta[ta.size() / 2], tm[tm.size() / 2]};
    return out;
}

inline void print(const ratio &q)
{
    printf("RATIO %-34s min %6.3f median %6.3f  target %s %.2f  %s  (anchor %.1f ns, measured %.1f ns)\n", q.name,
           q.min, q.median, q.speed ? ">=" : "<=", q.target, q.pass() ? "PASS" : "MISS", q.anchor_s * 1e9,
           q.measured_s * 1e9);
    fflush(stdout);
}

/* A measurement that explains a ratio, with no target of its own. */
inline void print_reference(const ratio &q)
{
    printf("REFERENCE %-30s min %6.3f median %6.3f  (anchor %.1f ns, measured %.1f ns)\n", q.name, q.min, q.median,
           q.anchor_s * 1e9, q.measured_s * 1e9);
    fflush(stdout);
}

/* Removes --ratios-only from the arguments; true when it was there. */
inline bool ratios_only(int *argc, char **argv)
{
    bool found = false;
    int out = 0;
    for (int i = 0; i < *argc; i++) {
        if (strcmp(argv[i], "--ratios-only") == 0)
            found = true;
        else
            argv[out++] = argv[i];
    }
    *argc = out;
    return found;
}

} // namespace vora_bench
