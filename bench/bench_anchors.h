// Anchors shared by several benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vora_bench {

/* Two hand-offs per iteration through a condition variable: to a partner thread and back. */
inline void cond_var_ping_pong(benchmark::State &state)
{
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; /* 0: main, 1: partner, 2: stop */
    std::thread partner([&] {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            cv.wait(lk, [&] { return turn != 0; });
            if (turn == 2) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lk(m);
        turn = 1;
        cv.notify_all();
        cv.wait(lk, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> lk(m);
        turn = 2;
    }
    cv.notify_all();
    partner.join();
}

}  // namespace vora_bench
