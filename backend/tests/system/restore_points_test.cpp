// Restore points: the ids that pass, how the listing's answer is read, the scripts as PowerShell
// receives them, and the answers of this system, which keeps no restore points.
#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "system/restore_points.hpp"

namespace zembrol {
namespace {

namespace rp = restore_points;
namespace win = restore_points::windows;

// Like the Language helper for the disks tests, it puts back "fr" when the scope ends.
struct Language {
  explicit Language(const char* code) { i18n::set(code); }
  ~Language() { i18n::set("fr"); }
};

// A well-formed id reused by the tests below.
constexpr const char* good = "{3808876B-C176-4e48-B7AE-04046E6CC752}";

// Valid means 38 characters: braces at both ends around 36 characters that are each a hex digit of
// either case or a dash, wherever the dashes stand; a missing brace, a non-hex letter, 39 or 37
// characters, a quote or parentheses all fail.
TEST(RestorePointIds, OnlyBracedHexAndDashesOfTheRightLength) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {
      {good, true},
      {"{3808876b-c176-4e48-b7ae-04046e6cc752}", true},
      {"{------------------------------------}", true},  // the dashes may stand anywhere
      {"3808876B-C176-4e48-B7AE-04046E6CC752", false},    // no braces
      {"", false},
      {"{3808876B-C176-4e48-B7AE-04046E6CC75G}", false},
      {"{3808876B-C176-4e48-B7AE-04046E6CC7521}", false},  // 39 characters
      {"{3808876B-C176-4e48-B7AE-04046E6CC75}", false},
      {"{3808876B-C176-4e48-B7AE-04046E6CC7'}", false},
      {"(3808876B-C176-4e48-B7AE-04046E6CC752)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rp::valid_id(c.id), c.valid) << c.id;
}

TEST(RestorePointList, ReadsTheScriptsAnswer) {
  // points may be a single object, read as a list of one; used is read as a byte count.
  auto one = rp::parse_list(std::string(R"({"points":{"id":")") + good + R"(","date":"2024-03-05 14:22:33","description":"Windows Update"},"used":4096})");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->points.size(), 1u) << "a single object counts as a list of one";
  EXPECT_EQ(one->points[0].description, "Windows Update");
  EXPECT_EQ(one->used, std::optional<std::uint64_t>(4096));

  // Of six entries only the two whose id passes valid_id remain; a non-text date or a null
  // description becomes empty text, and used 0 is read as unknown.
  auto many = rp::parse_list(std::string(R"({"points":[{"id":")") + good +
                             R"(","date":7,"description":null},{"id":"bad"},{"date":"x"},{"id":5},"text",)" +
                             R"({"id":"{00000000-0000-0000-0000-000000000000}","date":"2024-03-06 00:00:00","description":""}],"used":0})");
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->points.size(), 2u);
  EXPECT_EQ(many->points[0].date, "") << "a date that is not text reads as empty";
  EXPECT_EQ(many->points[0].description, "");
  EXPECT_EQ(many->points[1].date, "2024-03-06 00:00:00");
  EXPECT_FALSE(many->used.has_value()) << "0 reads as unknown";

  // Wrong types, a negative used, missing keys or a top-level array still give an empty,
  // successful answer; only text that is not JSON fails.
  for (const char* text : {R"({"points":[],"used":-5})", R"({"points":"x","used":"12"})", R"({})", "[1]"}) {
    auto r = rp::parse_list(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_TRUE(r->points.empty()) << text;
    EXPECT_FALSE(r->used.has_value()) << text;
  }
  EXPECT_FALSE(rp::parse_list("ok").ok());

  // A single point goes back out as an array, so the output shape does not depend on how the
  // script answered.
  Json j = rp::to_json(*one);
  EXPECT_EQ(j.dump(), std::string(R"({"points":[{"id":")") + good +
                          R"(","date":"2024-03-05 14:22:33","description":"Windows Update"}],"used":4096})");
  // DeleteResult's three values map in order to deleted, failed and freedBytes.
  EXPECT_EQ(rp::to_json(rp::DeleteResult{3, 0, 10}).dump(), R"({"deleted":3,"failed":0,"freedBytes":10})");
}

TEST(RestorePointScripts, GoldenTexts) {
  // encode output for fixed inputs, the second needing a surrogate pair; empty input gives empty
  // output.
  EXPECT_EQ(win::encode("dir"), "ZABpAHIA");
  EXPECT_EQ(win::encode("é😀"), "6QA92ADe") << "UTF-16LE with a surrogate pair";
  EXPECT_EQ(win::encode(""), "");

  EXPECT_EQ(win::result_file_name(4242), "zembrol-restore-4242.json");
  // The path goes into a single-quoted literal, so its quote is doubled (O''Brien); the preamble
  // sets errors to stop and defines $out before the body.
  EXPECT_EQ(win::inner_script("C:\\Users\\O'Brien\\Temp\\zembrol-restore-1.json", "'ok' | Set-Content -Path $out"),
            "$ErrorActionPreference='Stop'\n"
            "$out='C:\\Users\\O''Brien\\Temp\\zembrol-restore-1.json'\n"
            "'ok' | Set-Content -Path $out");
  // The outer script starts a hidden, elevated PowerShell with the encoded inner script, waits for
  // it, and exits with 5 if starting it throws.
  EXPECT_EQ(win::outer_script("QUJD"),
            "$ErrorActionPreference='Stop'; try { Start-Process powershell -Verb RunAs -Wait -WindowStyle Hidden "
            "-ArgumentList @('-NoProfile','-ExecutionPolicy','Bypass','-EncodedCommand','QUJD') } catch { exit 5 }");
  EXPECT_EQ(win::powershell_args("QUJD"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-EncodedCommand", "QUJD"}));

  std::string other = "{11111111-2222-3333-4444-555555555555}";
  // The injected text fails valid_id and is dropped, so only the two well-formed ids reach the
  // $ids list.
  EXPECT_EQ(win::delete_script({good, "'); Remove-Item C:\\ -Recurse #", other}),
            std::string("$ids=@('") + good + "','" + other + "')\n" +
                "Get-CimInstance Win32_ShadowCopy | Where-Object { $ids -contains $_.ID } | Remove-CimInstance\n"
                "'ok' | Set-Content -Path $out");

  std::string list = win::list_script();
  // Checks the newline count, the opening, a date comparison within 10 minutes and the final JSON
  // written to $out rather than the whole text.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 6) << "seven lines";
  EXPECT_EQ(list.substr(0, 48), "$points = @(Get-ComputerRestorePoint -ErrorActio");
  EXPECT_NE(list.find("[Math]::Abs(($_.d - $date).TotalMinutes) -lt 10"), std::string::npos);
  EXPECT_TRUE(list.ends_with("ConvertTo-Json -Depth 4 -Compress | Set-Content -Encoding UTF8 -Path $out"));

  // Each repeat of the leading three-byte prefix is removed; text without it comes back unchanged.
  EXPECT_EQ(win::without_bom("\xEF\xBB\xBF\xEF\xBB\xBF{\"points\":[]}"), "{\"points\":[]}");
  EXPECT_EQ(win::without_bom("ok"), "ok");
}

// list always fails here; remove checks the ids first, so a list with at least one valid id gets
// "not supported", while one with none valid, including an empty list, gets "No valid restore
// point".
TEST(RestorePointCommands, NotSupportedHereAndNothingDeleted) {
  struct Case {
    const char* code;
    std::vector<std::string> ids;
    const char* list_error;
    const char* delete_error;
  } cases[] = {
      {"en", {good}, "Restore points are not supported on this system.", "Restore points are not supported on this system."},
      {"fr", {"bad", good}, "Les points de restauration ne sont pas pris en charge sur ce système.",
       "Les points de restauration ne sont pas pris en charge sur ce système."},
      {"en", {"", "3808876B-C176-4e48-B7AE-04046E6CC752", "{GGGGGGGG-C176-4e48-B7AE-04046E6CC752}"},
       "Restore points are not supported on this system.", "No valid restore point to delete."},
      {"fr", {}, "Les points de restauration ne sont pas pris en charge sur ce système.",
       "Aucun point de restauration valide à supprimer."},
  };
  for (const auto& c : cases) {
    Language lang(c.code);
    auto l = rp::list();
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error(), c.list_error);
    auto d = rp::remove(c.ids);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), c.delete_error);
  }
}

}  // namespace
}  // namespace zembrol
