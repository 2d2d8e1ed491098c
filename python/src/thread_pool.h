// SPDX-License-Identifier: Apache-2.0
// A process-wide pool of worker threads for the index searches. A job is a
// count of independent tasks; the calling thread works on them too, and at
// most `threads` threads (the caller included) take part. One job runs at a
// time; a second caller waits for the first.
#ifndef NORVANE_PYTHON_THREAD_POOL_H_
#define NORVANE_PYTHON_THREAD_POOL_H_

#include <cstddef>
#include <functional>

namespace norvane_py {

// The processors this process may run on (its affinity mask), at least 1.
size_t available_processors();

// Runs task(0) .. task(count - 1), each once, on up to `threads` threads,
// and returns when all are done; the first exception a task threw is then
// rethrown. Tasks must not touch Python objects: the caller runs this
// without the GIL.
void run_tasks(size_t count, size_t threads, const std::function<void(size_t)>& task);

}  // namespace norvane_py

#endif  // NORVANE_PYTHON_THREAD_POOL_H_
