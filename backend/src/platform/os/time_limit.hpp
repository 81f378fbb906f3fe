#pragma once
// Runs a system call that may block forever (statvfs or stat on a dead network mount) on a
// thread of its own and waits for it at most a given time. A call that overruns is abandoned: its
// thread ends whenever the call returns. While one is still stuck, further calls with the same
// key answer nothing at once instead of piling up more stuck threads.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace zembrol::os {

namespace detail {
struct StuckKeys {
  std::mutex lock;
  std::set<std::string> keys;
};
StuckKeys& stuck_keys();
}  // namespace detail

template <class T, class F>
std::optional<T> call_with_limit(const std::string& key, std::chrono::milliseconds limit, F fn) {
  auto& stuck = detail::stuck_keys();
  {
    std::lock_guard g(stuck.lock);
    if (stuck.keys.count(key)) return std::nullopt;
  }
  struct Box {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    std::optional<T> value;
  };
  auto box = std::make_shared<Box>();
  try {
    std::thread([box, fn = std::move(fn), key] {
      std::optional<T> v = fn();
      std::lock_guard g(box->lock);
      box->value = std::move(v);
      box->finished = true;
      if (box->abandoned) {
        auto& s = detail::stuck_keys();
        std::lock_guard k(s.lock);
        s.keys.erase(key);
      }
      box->done.notify_all();
    }).detach();
  } catch (...) {
    return std::nullopt;
  }
  std::unique_lock g(box->lock);
  if (box->done.wait_for(g, limit, [&] { return box->finished; })) return std::move(box->value);
  box->abandoned = true;
  std::lock_guard k(stuck.lock);
  stuck.keys.insert(key);
  return std::nullopt;
}

}  // namespace zembrol::os
