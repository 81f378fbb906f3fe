// Local snapshots: how a listing line is read, the administrator retry as written, and the
// answers of this system, which has no snapshot tool.
#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "platform/platform.hpp"
#include "system/snapshots.hpp"

namespace zembrol {
namespace {

// Sets the interface language for one scope. The destructor always switches back to French,
// whatever language was in force before, so the other tests here start from French.
struct Language {
  explicit Language(const char* code) { i18n::set(code); }
  ~Language() { i18n::set("fr"); }
};

TEST(SnapshotLines, TakeTheDateAndTimeOfTheName) {
  struct Case {
    const char* line;
    // A null id means parse must reject the line and return nothing; otherwise the parsed id and
    // the readable date must match the two strings.
    const char* id;  // nullptr: no snapshot
    const char* date;
  } cases[] = {
      {"com.apple.TimeMachine.2024-03-05-142233.local", "2024-03-05-142233", "2024-03-05 14:22:33"},
      {"  com.apple.TimeMachine.2024-03-05-142233.local\n", "2024-03-05-142233", "2024-03-05 14:22:33"},
      {"com.apple.TimeMachine.2024-03-05-142233", "2024-03-05-142233", "2024-03-05 14:22:33"},
      {"com.apple.TimeMachine.2024-03-05-14223.local", nullptr, nullptr},
      {"com.apple.TimeMachine.2024-03-O5-142233.local", nullptr, nullptr},
      {"com.apple.TimeMachine.20240305142233.local", nullptr, nullptr},
      {"com.example.TimeMachine.2024-03-05-142233.local", nullptr, nullptr},
      {"Snapshots for disk /System/Volumes/Data:", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  // Surrounding spaces and a trailing newline are trimmed, and the ".local" suffix is optional.
  // Rejected lines: a five-digit time, a letter O among the digits, a stamp without dashes,
  // another prefix, the listing's header and an empty line.
  for (const auto& c : cases) {
    auto s = snapshots::parse(c.line);
    if (!c.id) {
      EXPECT_FALSE(s.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(s.has_value()) << c.line;
    EXPECT_EQ(s->id, c.id);
    EXPECT_EQ(s->date, c.date);
    // Even for the padded line, the stored name keeps neither the leading spaces nor the newline.
    EXPECT_EQ(s->name.find_first_of(" \n"), std::string::npos);
  }
  auto s = snapshots::parse("com.apple.TimeMachine.2024-03-05-142233.local");
  // The dump fixes the JSON key order as name, date, id.
  EXPECT_EQ(snapshots::to_json(*s).dump(),
            R"({"name":"com.apple.TimeMachine.2024-03-05-142233.local","date":"2024-03-05 14:22:33","id":"2024-03-05-142233"})");
}

// Every id becomes its own tmutil command, joined by "; " into one shell script run with
// administrator privileges. Several failed deletions therefore cost the user a single prompt,
// whose text follows the current language.
TEST(SnapshotRetry, OnePromptForEveryFailedDeletion) {
  Language en("en");
  EXPECT_EQ(snapshots::admin_script({"2024-03-05-142233", "2024-03-06-010203"}),
            "do shell script \"/usr/bin/tmutil deletelocalsnapshots 2024-03-05-142233; /usr/bin/tmutil "
            "deletelocalsnapshots 2024-03-06-010203\" with administrator privileges with prompt \"Zembrol wants to "
            "delete local Time Machine snapshots.\"");
  // The second guard is built while the English one still lives. Both destructors set French, in
  // reverse order, so the final state is French either way.
  Language fr("fr");
  EXPECT_TRUE(snapshots::admin_script({"x"}).ends_with(
      "with prompt \"Zembrol veut supprimer des instantanés locaux Time Machine.\""));
}

TEST(SnapshotCommands, NoToolHere) {
  // Where no snapshot tool exists, the listing is empty and the container figures stay absent, but
  // the free space of "/" is still measured.
  auto info = snapshots::info();
  EXPECT_TRUE(info.snapshots.empty());
  EXPECT_FALSE(info.containerFree.has_value());
  EXPECT_FALSE(info.purgeable.has_value());
  auto space = platform::disk_space("/");
  ASSERT_TRUE(space && info.available);
  // Free space moves while other programs run; the figure is the system volume's.
  EXPECT_LE(*info.available, space->total);
  Json j = snapshots::to_json(info);
  EXPECT_EQ(j["snapshots"], Json::array());
  EXPECT_TRUE(j["containerFree"].is_null());
  EXPECT_TRUE(j["available"].is_number_unsigned());

  // Removal is refused here with a localized "no longer exist" text. Each language is checked with
  // its own guard, which puts French back at the end of every pass.
  for (auto [code, text] : {std::pair{"en", "These snapshots no longer exist."}, std::pair{"fr", "Ces instantanés n'existent plus."}}) {
    Language lang(code);
    auto r = snapshots::remove({"2024-03-05-142233"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
}

}  // namespace
}  // namespace zembrol
