#pragma once

#include <functional>

namespace velloria {

// The CPUs this process may run on (its affinity mask), which can be fewer than the machine has.
int usable_cpu_count();

// How many workers for_row_ranges uses: one per usable CPU (or `threads` when positive), but at
// least min_rows rows each.
int row_worker_count(int rows, int threads, int min_rows);

// Runs fn(worker, begin, end) over [0, rows) in contiguous ranges, worker in
// [0, row_worker_count(...)). The calling thread is worker 0; when threads cannot be started it
// does their share too. fn must not throw.
void for_row_ranges(int rows, int threads, int min_rows, const std::function<void(int, int, int)>& fn);

// Runs fn(worker, task) for every task in [0, tasks), handed out in order to `workers` threads
// as each finishes its previous one (the calling thread is worker 0). fn must not throw.
void for_each_task(int tasks, int workers, const std::function<void(int, int)>& fn);

} // namespace velloria
