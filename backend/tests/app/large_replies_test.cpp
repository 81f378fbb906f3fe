#include "app/large_replies.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zembrol {
namespace {

using namespace std::chrono_literals;

// A raw reply of `n` pieces of varied lengths, and its whole text.
std::pair<Json, std::string> raw_reply(std::size_t n, std::size_t piece) {
  std::vector<std::string> pieces;
  std::string whole;
  for (std::size_t i = 0; i < n; ++i) {
    std::string p(piece + i % 7, static_cast<char>('a' + i % 26));
    whole += p;
    pieces.push_back(std::move(p));
  }
  return {raw_json(std::move(pieces)), whole};
}

// Every part of the tokens, read in small steps as the engine reads them, joined in order.
std::string fetch_all(LargeReplies& replies, const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    auto part = replies.take(t);
    EXPECT_TRUE(part) << t;
    if (!part) continue;
    char buf[4093];
    for (std::size_t at = part->from; at < part->to;) {
      std::size_t n = part->body->read(at, buf, std::min(sizeof buf, part->to - at));
      EXPECT_GT(n, 0u);
      out.append(buf, n);
      at += n;
    }
  }
  return out;
}

}  // namespace

TEST(LargeReplies, PartsJoinToTheReplyAndEachAddressWorksOnce) {
  struct Case {
    const char* what;
    std::size_t pieces, piece;
    std::size_t parts;
    std::size_t head = 0;
  } cases[] = {
      {"one part below 2 MiB", 100, 3000, 1},
      {"about 5 MiB in 2 parts", 1000, 5240, 2},
      {"40 MiB capped at 16 parts", 800, 52000, 16},
      {"a head of its own before 2 parts", 1000, 5240, 3, 700},
      {"a head past the end of the reply is none", 100, 3000, 1, 10000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LargeReplies replies;
    auto [value, whole] = raw_reply(c.pieces, c.piece);
    const auto tokens = replies.put(std::make_shared<LargeReplies::Body>(std::move(value)), c.head);
    EXPECT_EQ(tokens.size(), c.parts);
    if (c.head && c.parts > 1) {
      // The head is the first part, exactly.
      LargeReplies again;
      auto [same, _] = raw_reply(c.pieces, c.piece);
      auto head = again.take(again.put(std::make_shared<LargeReplies::Body>(std::move(same)), c.head).front());
      ASSERT_TRUE(head);
      EXPECT_EQ(std::pair(head->from, head->to), std::pair(std::size_t{0}, c.head));
    }
    EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());
    for (const auto& t : tokens) EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(fetch_all(replies, tokens), whole);
    // The second fetch of any address finds nothing; nothing is left waiting.
    for (const auto& t : tokens) EXPECT_FALSE(replies.take(t));
    EXPECT_EQ(replies.waiting(), 0u);
  }

  // A reply that is an ordinary value is served as its compact text.
  LargeReplies replies;
  const auto tokens = replies.put(std::make_shared<LargeReplies::Body>(Json{{"a", 1}, {"b", "é"}}));
  EXPECT_EQ(fetch_all(replies, tokens), R"({"a":1,"b":"é"})");
  EXPECT_FALSE(replies.take(""));
  EXPECT_FALSE(replies.take("0123456789abcdef0123456789abcdef"));
}

TEST(LargeReplies, AnAddressPastItsLifetimeIsRefusedAndForgotten) {
  LargeReplies replies(20ms);
  auto [value, whole] = raw_reply(10, 100);
  auto body = std::make_shared<LargeReplies::Body>(std::move(value));
  const auto fetched = replies.put(body);
  const auto late = replies.put(body);
  const auto never = replies.put(body);
  EXPECT_EQ(fetch_all(replies, fetched), whole);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(replies.take(late.front()));
  // One never fetched does not stay in memory.
  EXPECT_EQ(replies.waiting(), 1u);
  replies.expire();
  EXPECT_EQ(replies.waiting(), 0u);
  EXPECT_FALSE(replies.take(never.front()));
}

}  // namespace zembrol
