#pragma once
// The application handle given to commands and jobs: the shared state, the event sink, the
// shell (window and tray, absent in the headless front end) and the pools that run the work.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/json_io.hpp"
#include "app/app_state.hpp"
#include "app/blocking_pool.hpp"

namespace zembrol {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Called from any thread; a failure to deliver is ignored by the callers.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// What the backend asks of the window and tray. The headless front end keeps the defaults.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void show_main() {}
  virtual void hide_main() {}
  // The page has painted its splash screen.
  virtual void app_ready() {}
  // Asks the main thread to rebuild the tray in the current language; false when it cannot be asked.
  virtual bool post_tray_rebuild(std::string* error) { (void)error; return true; }
  // Shows the tray icon of the background watch. A desktop without a tray host is not a failure
  // (the watch goes on without an icon); a failure is answered so that the caller can report it.
  virtual Status create_tray() { return ok(); }
  virtual void remove_tray() {}
  virtual void update_tray() {}
};

class App {
 public:
  App(std::shared_ptr<AppState> state, EventSink& events, Shell* shell = nullptr);
  ~App();

  AppState& state() const { return *state_; }
  std::shared_ptr<AppState> shared_state() const { return state_; }
  void emit(std::string_view event, const Json& payload) const { events_.emit(event, payload); }
  Shell& shell() const { return *shell_; }

  // Runs a long job on a thread of its own (not joined).
  void spawn_job(std::function<void()> job);
  // Runs a command's blocking work on the pool.
  void run_blocking(std::function<void()> task);

  // Waits until no job and no pooled task of this handle is running.
  void wait_idle();

 private:
  void begin();
  void end();

  std::shared_ptr<AppState> state_;
  EventSink& events_;
  Shell default_shell_;
  Shell* shell_;
  BlockingPool pool_;
  std::mutex busy_mutex_;
  std::condition_variable idle_;
  std::size_t busy_ = 0;
};

}  // namespace zembrol
