/*
 * Keeps large reply bodies in memory, cut into byte ranges, each reachable once through a random
 * hex token until a shared deadline. Body turns a value into read-only pieces with a table of
 * their offsets. put cuts a body into parts and registers them under the mutex. take hands out one
 * part and forgets it, and expire sweeps away whatever outlived its lifetime.
 */
#include "app/large_replies.hpp"

#include <algorithm>
#include <cstring>
#include <sys/random.h>

namespace zembrol {

namespace {

// A large reply is fetched in parts of about this size, at most this many side by side.
constexpr std::size_t part_bytes = 2 * 1024 * 1024;
constexpr std::size_t max_parts = 16;

// 128 random bits as hex: an address nobody can guess.
std::string random_token() {
  unsigned char raw[16];
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked, so it loops until all 16 are filled.
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  // Each byte gives two hex digits, high nibble first, so a token always has 32 characters.
  for (unsigned char b : raw) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

}  // namespace

LargeReplies::Body::Body(Json value) {
  if (auto raw_pieces = raw_json_pieces(value)) {
    raw = std::move(value);
    pieces = *raw_json_pieces(raw);  // the views must point into the moved value
  } else {
    text = json_text(value);
    pieces = {text};
  }
  // `starts` gets one more element than `pieces`. Pieces of 3 and 5 bytes give {0, 3, 8}, and
  // size() reads 8 from its end.
  starts.push_back(0);
  for (auto p : pieces) starts.push_back(starts.back() + p.size());
}

std::size_t LargeReplies::Body::read(std::size_t at, char* out, std::size_t max) const {
  if (at >= size()) return 0;
  // upper_bound finds the first start past `at`, and the piece before it holds `at`. With {0, 3,
  // 8} and at 4, k is 1, so the read begins one byte into the second piece.
  std::size_t k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
  std::size_t done = 0;
  for (; k < pieces.size() && done < max; ++k) {
    const std::string_view piece = pieces[k];
    // Only the first piece visited can start mid-way. After it, `at` equals starts[k] and from is
    // 0.
    const std::size_t from = at - starts[k];
    const std::size_t n = std::min(piece.size() - from, max - done);
    std::memcpy(out + done, piece.data() + from, n);
    done += n;
    at += n;
  }
  return done;
}

std::vector<std::string> LargeReplies::put(std::shared_ptr<const Body> body, std::size_t head) {
  const std::size_t size = body->size();
  // A head covering the whole body is dropped, so the rest is never empty.
  if (head >= size) head = 0;
  const std::size_t rest = size - head;
  // One part per full 2 MiB of the rest, kept between 1 and 16: 5 MiB gives 2 parts, 100 MiB gives
  // 16 and 100 KiB gives 1.
  const std::size_t parts = std::clamp<std::size_t>(rest / part_bytes, 1, max_parts);
  std::vector<Part> cut;
  if (head > 0) cut.push_back(Part{body, 0, head});
  // rest*i/parts makes the parts differ by at most one byte and end exactly at the size. With rest
  // 10 and 3 parts, the ranges are 0–3, 3–6 and 6–10 past the head.
  for (std::size_t i = 0; i < parts; ++i) cut.push_back(Part{body, head + rest * i / parts, head + rest * (i + 1) / parts});
  std::vector<std::string> tokens;
  std::lock_guard lock(mutex_);
  const auto until = Clock::now() + lifetime_;
  for (auto& part : cut) {
    std::string token = random_token();
    kept_[token] = Kept{std::move(part), until};
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::optional<LargeReplies::Part> LargeReplies::take(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(token);
  if (it == kept_.end()) return std::nullopt;
  auto kept = std::move(it->second);
  kept_.erase(it);
  // The entry was already erased, so an expired token is gone after this take too.
  if (Clock::now() > kept.until) return std::nullopt;
  return kept.part;
}

void LargeReplies::expire() {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [now](const auto& kv) { return now > kv.second.until; });
}

std::size_t LargeReplies::waiting() {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace zembrol
