/*
 * Spreads work over short-lived threads, either as fixed row ranges or as tasks drawn from a
 * shared counter. In both cases the calling thread works too and joins the others before
 * returning, so callers may pass references to their own locals.
 */
#include "engine/row_workers.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace velloria {

int usable_cpu_count()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int row_worker_count(int rows, int threads, int min_rows)
{
    const int wanted = threads > 0 ? threads : usable_cpu_count();
    // With 100 rows, min_rows 30 and 8 threads wanted, 100 / 30 allows 3 workers; 20 rows still
    // get 1.
    return std::clamp(wanted, 1, std::max(1, rows / std::max(1, min_rows)));
}

void for_row_ranges(int rows, int threads, int min_rows, const std::function<void(int, int, int)>& fn)
{
    const int n = row_worker_count(rows, threads, min_rows);
    if (n == 1) {
        fn(0, 0, rows);
        return;
    }
    // Rounded up, so late workers may get nothing: 5 rows for 4 workers give 2, 2 and 1, and the
    // fourth is not started.
    const int per = (rows + n - 1) / n;
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(n));
    int next = per; // worker 0 (this thread) takes [0, per)
    try {
        for (int i = 1; i < n && next < rows; ++i, next += per)
            workers.emplace_back(fn, i, next, std::min(rows, next + per));
    } catch (const std::system_error&) {
    }
    fn(0, 0, std::min(rows, per));
    // next advances only after a successful start, so it marks the first row nobody has taken.
    if (next < rows)
        fn(0, next, rows); // the share of workers that could not be started
    for (std::thread& t : workers)
        t.join();
}

void for_each_task(int tasks, int workers, const std::function<void(int, int)>& fn)
{
    std::atomic<int> next{0};
    const auto work = [&](int worker) {
        // fetch_add hands each number out once, so fewer started threads only means more tasks for
        // the rest.
        for (int task = next.fetch_add(1); task < tasks; task = next.fetch_add(1))
            fn(worker, task);
    };
    std::vector<std::thread> threads;
    workers = std::clamp(workers, 1, std::max(1, tasks));
    threads.reserve(std::size_t(workers));
    try {
        for (int i = 1; i < workers; ++i)
            threads.emplace_back(work, i);
    } catch (const std::system_error&) {
    }
    work(0);
    for (std::thread& t : threads)
        t.join();
}

} // namespace velloria
