#include "engine/row_workers.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace velloria {

namespace {

// The cores this process may run on, which can be fewer than the machine has.
int usable_cores()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int row_worker_count(int rows, int threads, int min_rows)
{
    static const int cores = usable_cores();
    const int wanted = threads > 0 ? threads : cores;
    return std::clamp(wanted, 1, std::max(1, rows / std::max(1, min_rows)));
}

void for_row_ranges(int rows, int threads, int min_rows, const std::function<void(int, int, int)>& fn)
{
    const int n = row_worker_count(rows, threads, min_rows);
    if (n == 1) {
        fn(0, 0, rows);
        return;
    }
    const int per = (rows + n - 1) / n;
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(n));
    int next = per;  // worker 0 (this thread) takes [0, per)
    try {
        for (int i = 1; i < n && next < rows; ++i, next += per)
            workers.emplace_back(fn, i, next, std::min(rows, next + per));
    } catch (const std::system_error&) {
    }
    fn(0, 0, std::min(rows, per));
    if (next < rows)
        fn(0, next, rows);  // the share of workers that could not be started
    for (std::thread& t : workers)
        t.join();
}

}  // namespace velloria
