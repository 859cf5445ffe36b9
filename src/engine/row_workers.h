#pragma once

#include <functional>

namespace velloria {

// How many workers for_row_ranges uses: one per core (or `threads` when positive), but at
// least min_rows rows each.
int row_worker_count(int rows, int threads, int min_rows);

// Runs fn(worker, begin, end) over [0, rows) in contiguous ranges, worker in
// [0, row_worker_count(...)). The calling thread is worker 0; when threads cannot be started it
// does their share too. fn must not throw.
void for_row_ranges(int rows, int threads, int min_rows, const std::function<void(int, int, int)>& fn);

}  // namespace velloria
