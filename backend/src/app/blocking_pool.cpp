/*
 * Runs submitted tasks on detached worker threads that share one queue, guarded by one mutex.
 */
#include "app/blocking_pool.hpp"

#include <chrono>
#include <thread>

namespace zembrol {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

// Waits for every worker to leave. A worker that sees stopping_ still drains the queued tasks
// first.
BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // A thread is added only when no worker is waiting and the cap is not reached. For example, with
  // 64 busy workers a 65th task just waits in the queue.
  if (idle_ == 0 && threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  } else {
    wake_.notify_one();
  }
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++idle_;
      // A worker that finds nothing for ten seconds leaves.
      bool woke = wake_.wait_for(lock, std::chrono::seconds(10), [this] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is released while the task runs, so submits and other workers are not held up.
    lock.unlock();
    task();
    lock.lock();
  }
  --threads_;
  gone_.notify_all();
}

}  // namespace zembrol
