// SPDX-License-Identifier: Apache-2.0
#include "thread_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane_py {

namespace {

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void run(size_t count, size_t threads, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    const size_t helpers = std::min(threads, count) - 1;
    std::lock_guard<std::mutex> one_job(job_mutex_);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (workers_.size() < helpers) {
        workers_.emplace_back([this] { work_loop(); });
      }
      task_ = &task;
      count_ = count;
      next_.store(0);
      slots_ = helpers;
      ++generation_;
    }
    work_.notify_all();
    take_tasks(task, count);
    std::unique_lock<std::mutex> lock(mutex_);
    slots_ = 0;  // a worker that wakes late no longer joins this job
    done_.wait(lock, [this] { return active_ == 0; });
    task_ = nullptr;
  }

 private:
  void take_tasks(const std::function<void(size_t)>& task, size_t count) {
    for (size_t t = next_.fetch_add(1); t < count; t = next_.fetch_add(1)) task(t);
  }

  void work_loop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || (generation_ != seen && slots_ > 0); });
      if (stop_) return;
      seen = generation_;
      --slots_;
      ++active_;
      const std::function<void(size_t)>* task = task_;
      const size_t count = count_;
      lock.unlock();
      take_tasks(*task, count);
      lock.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex job_mutex_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::vector<std::thread> workers_;
  const std::function<void(size_t)>* task_ = nullptr;
  size_t count_ = 0, slots_ = 0, active_ = 0;
  std::atomic<size_t> next_{0};
  uint64_t generation_ = 0;
  bool stop_ = false;
};

// A forked child has the parent's pool object but none of its threads, so
// each process makes its own. The parent's copy is left alone in the child:
// joining threads that do not exist there would hang.
Pool& pool() {
  static std::mutex guard;
  static pid_t owner = 0;
  static Pool* instance = nullptr;
  std::lock_guard<std::mutex> lock(guard);
  const pid_t self = getpid();
  if (instance == nullptr || owner != self) {
    instance = new Pool();  // lives as long as the process
    owner = self;
  }
  return *instance;
}

}  // namespace

size_t available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

void run_tasks(size_t count, size_t threads, const std::function<void(size_t)>& task) {
  // A task that throws (an allocation that fails) must not end a worker
  // thread: the first exception is kept and rethrown here, in the caller.
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const std::function<void(size_t)> guarded = [&](size_t t) {
    try {
      task(t);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  if (threads <= 1 || count <= 1) {
    for (size_t t = 0; t < count; ++t) guarded(t);
  } else {
    pool().run(count, threads, guarded);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace norvane_py
