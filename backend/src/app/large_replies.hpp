#pragma once
// Replies too large for the window's page bridge wait here for the page to fetch them once, from
// addresses of their own, for a short while at most; the bridge carries only the addresses. The
// window's engine reads such a body in steps of 64 KiB, each a round trip between its threads and
// processes, so a large body is cut into parts that the page fetches side by side and joins. The
// bytes are read where they lie: no JSON inside JSON, no copy.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"

namespace zembrol {

class LargeReplies {
 public:
  using Clock = std::chrono::steady_clock;

  // A reply's JSON text: the pieces of a raw reply, or the text of any other value.
  struct Body {
    explicit Body(Json value);
    Json raw;
    std::string text;
    std::vector<std::string_view> pieces;  // into raw or text
    std::vector<std::size_t> starts;       // where each piece starts; the last one is the size
    std::size_t size() const { return starts.back(); }
    // Copies up to `max` bytes from `at` into `out`; the count copied.
    std::size_t read(std::size_t at, char* out, std::size_t max) const;
  };
  // The bytes [from, to) of a body.
  struct Part {
    std::shared_ptr<const Body> body;
    std::size_t from = 0, to = 0;
  };

  // From this size on a reply leaves the page bridge.
  static constexpr std::size_t streamed_bytes = 256 * 1024;

  explicit LargeReplies(Clock::duration lifetime = std::chrono::seconds(60)) : lifetime_(lifetime) {}
  Clock::duration lifetime() const { return lifetime_; }

  // Keeps the body and answers the one-time tokens of its parts, in order. With `head`, its first
  // `head` bytes are a part of their own, which the page can read before the rest has come.
  std::vector<std::string> put(std::shared_ptr<const Body> body, std::size_t head = 0);
  // The part of a token, which it leaves: a second take finds nothing, nor one after its lifetime.
  std::optional<Part> take(std::string_view token);
  // Forgets what has outlived its lifetime.
  void expire();
  // How many parts wait.
  std::size_t waiting();

 private:
  struct Kept {
    Part part;
    Clock::time_point until;
  };
  Clock::duration lifetime_;
  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace zembrol
