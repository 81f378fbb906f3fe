/*
 * Counts every job and pooled task of this handle under one mutex. begin raises the count before
 * the work is handed off, and end lowers it when the work returns. The last end wakes wait_idle,
 * which the destructor calls, so the handle is not torn down while a detached thread still uses
 * it.
 */
#include "app/app.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace zembrol {

App::App(std::shared_ptr<AppState> state, EventSink& events, Shell* shell)
    : state_(std::move(state)), events_(events), shell_(shell ? shell : &default_shell_) {}

App::~App() { wait_idle(); }

void App::begin() {
  std::lock_guard lock(busy_mutex_);
  ++busy_;
}

void App::end() {
  std::lock_guard lock(busy_mutex_);
  if (--busy_ == 0) idle_.notify_all();
}

void App::spawn_job(std::function<void()> job) {
  begin();
  try {
    std::thread([this, job = std::move(job)] {
      // A job must never take the process down: what it changed before failing stays changed.
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Tâche interrompue : %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "Tâche interrompue\n");
      }
      end();
    }).detach();
  } catch (...) {
    end();
    throw;
  }
}

void App::run_blocking(std::function<void()> task) {
  begin();
  pool_.submit([this, task = std::move(task)] {
    task();
    end();
  });
}

void App::wait_idle() {
  std::unique_lock lock(busy_mutex_);
  idle_.wait(lock, [this] { return busy_ == 0; });
}

}  // namespace zembrol
