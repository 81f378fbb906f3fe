/*
 * Tests the diagnostic report: path masking relative to the home folder, masking of paths inside
 * free text, and UTC day formatting. They also check the whole report in masked and full form in
 * two languages, the empty case, and the report reached through the command dispatcher and through
 * AppState. facts() supplies fixed machine data and rich_inputs() a saved scan, a history and
 * settings, both passed to sr::build with the full-paths flag. i18n::set is called before building
 * because the report's wording follows the current language.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "scan/filesystem_scanner.hpp"
#include "core/i18n.hpp"
#include "app/app_state.hpp"
#include "platform/platform.hpp"
#include "support/testing.hpp"
#include "core/support_report.hpp"

namespace zembrol {

using testing::invoke;
using testing::read_text;
using testing::TempHome;

namespace fs = std::filesystem;
namespace sr = support_report;

namespace {

// One masking row: the input, its form when paths are masked, and its form when full paths are
// kept with only the home folder replaced by ~.
struct MaskCase {
  const char* path;
  const char* masked;
  const char* full;
};

const char* const home = "/home/ana";

// Fixed machine facts keep the report text the same on any machine; 100 GiB of disk with 25 GiB
// free is what the expected text shows as 25%.
sr::Facts facts() {
  sr::Facts f;
  f.home = home;
  f.now = 1741305600;
  f.arch = "x86_64";
  f.os = "Debian GNU/Linux 12 (bookworm)";
  f.kernel = "6.1.0-18-amd64";
  f.processors = 8;
  f.memory = 16ull << 30;
  f.system_disk = platform::VolumeSpace{100ull << 30, 25ull << 30};
  f.idle_seconds = 42;
  return f;
}

// A history item in the shape the report reads for failures: outcome failed, the path, and a
// message that may itself contain paths.
Json failed_item(const std::string& path, const std::string& message) {
  return Json{{"outcome", "failed"}, {"path", path}, {"message", message}};
}

// A last scan with unreadable folders, a newest entry with 25 failures, and settings that
// exercise every part of the settings section.
sr::Inputs rich_inputs() {
  sr::Inputs in;
  // 1536 allocated bytes appear as 1.5 KiB in the expected text, so the printed size follows
  // allocated rather than logical bytes.
  in.last_scan = sr::LastScan{"/home/ana/Projects", Json::parse(R"({"allocated":1536,"logical":2000,"files":12,)"
                                                                R"("dirs":3,"denied":3,"cloudOnly":0})")};
  Json items = Json::array();
  items.push_back(failed_item("/home/ana/Docs/f0.txt", "Cannot remove /home/ana/Docs/f0.txt."));
  items.push_back(Json{{"outcome", "done"}, {"path", "/home/ana/ok.txt"}});
  // This path begins with the home folder's characters but not with its whole last component, so
  // it must never be shown as ~.
  items.push_back(failed_item("/home/anabel/x.txt", "Busy: /home/anabel/x.txt"));
  items.push_back(failed_item("/media/usb/photos/p.jpg", "/media/usb/photos/p.jpg is read-only"));
  // With the three failures above, this gives 25 failed items in this entry; the report lists only
  // 20.
  for (int i = 3; i < 25; ++i)
    items.push_back(failed_item("/home/ana/Docs/f" + std::to_string(i) + ".txt", "Permission denied (os error 13)"));
  in.history.push_back(Json{{"kind", "trash"}, {"dateUnix", 1741305600}, {"items", items}});
  in.history.push_back(Json{{"kind", "scan"}, {"dateUnix", 1741200000}});
  // An entry whose kind is not text is counted under ? in the operations line.
  in.history.push_back(Json{{"kind", 5}});
  // An older trash entry whose single failure falls past the 20 shown.
  in.history.push_back(Json{{"kind", "trash"}, {"dateUnix", 1741100000},
                            {"items", Json::array({failed_item("/home/ana/old.txt", "late")})}});
  // One exclusion is the home folder itself, shown as ~/ when masked and ~ in full.
  in.settings.exclusions = {"/home/anabel/secret.docx", "/srv/Work/client/secret.docx", "/home/ana"};
  in.settings.aiConsent = true;
  // Consent names a provider other than the one the report shows, and the expected line reads off
  // despite aiConsent being true.
  in.settings.aiConsentProvider = "openai";
  in.settings.aiShowNames = true;
  in.settings.watch.enabled = true;
  in.ai_key = true;
  in.last_check_unix = 1741392000;
  return in;
}

}  // namespace

TEST(SupportReport, MaskByWholeComponentsOfTheHomeFolder) {
  // In the masked form, the home prefix becomes ~ and the first folder below the home or root is
  // kept. Folders after it become …, and a file name keeps only its last extension after *, so a
  // name like .bashrc with nothing before the dot becomes …. In the relative row, a backslash
  // splits components and a leading slash is added. The full form only swaps the home prefix for
  // ~, and matching is by whole components.
  const MaskCase cases[] = {
      {"/home/ana/Documents/Taxes/2024.pdf", "~/Documents/…/*.pdf", "~/Documents/Taxes/2024.pdf"},
      {"/srv/Backups/old", "/srv/…/…", "/srv/Backups/old"},
      {"/home/ana", "~/", "~"},
      {"/home/ana/", "~/", "~/"},
      {"/home/ana/.bashrc", "~/…", "~/.bashrc"},
      {"/home/ana/notes.", "~/*.", "~/notes."},
      {"/home/anabel/x.txt", "/home/…/*.txt", "/home/anabel/x.txt"},
      {"/home", "/…", "/home"},
      {"/", "/", "/"},
      {"", "/", ""},
      {"relative/a\\b.tar.gz", "/relative/…/*.gz", "relative/a\\b.tar.gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sr::mask(c.path, home, false), c.masked) << c.path;
    EXPECT_EQ(sr::mask(c.path, home, true), c.full) << c.path;
  }
  // A home given with a final slash is the same folder; an empty or root home masks nothing as "~".
  EXPECT_EQ(sr::mask("/home/ana/a.txt", "/home/ana/", true), "~/a.txt");
  // With an empty home nothing turns into ~, so the home path is masked like any other.
  EXPECT_EQ(sr::mask("/home/ana/a.txt", "", false), "/home/…/*.txt");
  EXPECT_EQ(sr::mask("/etc/passwd", "/", true), "/etc/passwd");
}

TEST(SupportReport, MaskedTextHidesEveryPath) {
  // Paths are found inside running text: a path ends at whitespace, and a final full stop stays
  // outside it, as the first row shows; a slash inside a word such as and/or is left alone, and
  // text without paths is unchanged.
  const MaskCase cases[] = {
      {"Cannot remove /home/ana/a.txt.", "Cannot remove ~/*.txt.", "Cannot remove ~/a.txt."},
      {"/home/ana/Docs/a.txt could not be moved", "~/Docs/…/*.txt could not be moved",
       "~/Docs/a.txt could not be moved"},
      {"Busy: /home/anabel/x.txt", "Busy: /home/…/*.txt", "Busy: /home/anabel/x.txt"},
      {"/media/usb/photos/p.jpg is read-only", "/media/…/*.jpg is read-only", "/media/usb/photos/p.jpg is read-only"},
      {"copy of /home/ana/a (/home/ana/b)", "copy of ~/a (/…/…", "copy of ~/a (~/b)"},
      {"Permission denied (os error 13)", "Permission denied (os error 13)", "Permission denied (os error 13)"},
      {"and/or", "and/or", "and/or"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sr::masked_text(c.path, home, false), c.masked) << c.path;
    EXPECT_EQ(sr::masked_text(c.path, home, true), c.full) << c.path;
  }
}

TEST(SupportReport, DatesInUtc) {
  // Unix seconds become a UTC calendar day; the two adjacent seconds show the day changing exactly
  // at midnight UTC.
  EXPECT_EQ(sr::date(0), "1970-01-01");
  EXPECT_EQ(sr::date(1741305600), "2025-03-07");
  EXPECT_EQ(sr::date(1741305599), "2025-03-06");
}

TEST(SupportReport, MaskedReportInEnglish) {
  i18n::set("en");
  // Whole expected text in masked mode. The last scan's location is masked too, so the Projects
  // folder becomes ~/…, and the Permissions section is empty for these inputs. The operations line
  // counts entries by kind, and the permission hint comes from the platform, so the text holds on
  // any system.
  std::string expected =
      "# Zembrol diagnostic report\n"
      "\n"
      "Generated on 2025-03-07 · paths masked\n"
      "\n"
      "## System\n"
      "- Zembrol 0.9.0 · x86_64\n"
      "- Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)\n"
      "- 8 logical processors · memory 16 GiB\n"
      "- System disk: 25 GiB free of 100 GiB (25%)\n"
      "- On battery: no · idle for: 42 s\n"
      "\n"
      "## Permissions\n"
      "\n"
      "## Settings\n"
      "- Exclusions: 3\n"
      "  - /home/…/*.docx\n"
      "  - /srv/…/*.docx\n"
      "  - ~/\n"
      "- AI assistant: anthropic · off · API key present · personal names sent\n"
      "- Watch: on (every 6 h, threshold 1 GiB) · last check 2025-03-08\n"
      "\n"
      "## Last scan\n"
      "- Location: ~/…\n"
      "- 12 files, 3 folders, 1.5 KiB · unreadable folders: 3 · online-only files: 0\n"
      "  Unreadable folders usually mean a missing permission (" +
      platform::permission_hint() +
      ").\n"
      "\n"
      "## Recent history\n"
      "- Operations: ? 1, scan 1, trash 2\n"
      "- Recent failures: 20\n"
      "  - 2025-03-07 · ~/Docs/…/*.txt : Cannot remove ~/Docs/…/*.txt.\n"
      "  - 2025-03-07 · /home/…/*.txt : Busy: /home/…/*.txt\n"
      "  - 2025-03-07 · /media/…/*.jpg : /media/…/*.jpg is read-only\n";
  // Failures f3 to f19 complete the 20 listed lines in their history order; f20 to f24 and the
  // older entry's failure are left out.
  for (int i = 3; i < 20; ++i) expected += "  - 2025-03-07 · ~/Docs/…/*.txt : Permission denied (os error 13)\n";
  EXPECT_EQ(sr::build(rich_inputs(), facts(), false), expected);
}

TEST(SupportReport, FullReportInFrench) {
  i18n::set("fr");
  // The full report keeps paths with only the home folder replaced by ~, and the French text uses
  // a decimal comma, a space before % and Gio/Kio units.
  auto report = sr::build(rich_inputs(), facts(), true);
  for (const char* line : {
           "Généré le 2025-03-07 · chemins complets (dossier personnel remplacé par ~)\n",
           "\n## Système\n- Zembrol 0.9.0 · x86_64\n- Debian GNU/Linux 12 (bookworm) (noyau 6.1.0-18-amd64)\n",
           "- 8 processeurs logiques · mémoire 16 Gio\n",
           "- Disque système : 25 Gio libres sur 100 Gio (25 %)\n",
           "- Sur batterie : non · inactif depuis : 42 s\n",
           "- Exclusions : 3\n  - /home/anabel/secret.docx\n  - /srv/Work/client/secret.docx\n  - ~\n",
           "- Assistant IA : anthropic · désactivé · clé API présente · noms personnels envoyés\n",
           "- Veille : activée (toutes les 6 h, seuil 1 Gio) · dernière vérification 2025-03-08\n",
           "- Emplacement : ~/Projects\n",
           "- 12 fichiers, 3 dossiers, 1,5 Kio · dossiers illisibles : 3 · fichiers seulement en ligne : 0\n",
           "- Opérations : ? 1, scan 1, trash 2\n- Échecs récents : 20\n",
           "  - 2025-03-07 · ~/Docs/f0.txt : Cannot remove ~/Docs/f0.txt.\n",
           "  - 2025-03-07 · /home/anabel/x.txt : Busy: /home/anabel/x.txt\n",
       })
    EXPECT_NE(report.find(line), std::string::npos) << line;
  EXPECT_EQ(report.find("old.txt"), std::string::npos);  // past the 20 failures
}

TEST(SupportReport, NothingToReport) {
  i18n::set("en");
  // Default Facts and empty Inputs show each fallback: unknown system, an empty kernel, memory in
  // bytes, unknown idle time, no disk line, watch off and no saved scan.
  sr::Facts f;
  f.now = 0;
  auto report = sr::build(sr::Inputs{}, f, false);
  for (const char* line : {
           "Generated on 1970-01-01 · paths masked\n",
           "- unknown system (kernel )\n- 0 logical processors · memory 0 bytes\n- On battery: no · idle for: unknown\n",
           "- Exclusions: 0\n- AI assistant: anthropic · off · API key missing · personal names masked\n- Watch: off\n",
           "\n## Last scan\n- No saved scan\n\n## Recent history\n- Operations: none\n- Recent failures: 0\n",
       })
    EXPECT_NE(report.find(line), std::string::npos) << line;
  EXPECT_EQ(report.find("System disk"), std::string::npos);
  // The last 21 characters are the failure count line with its newline, so nothing follows it when
  // there are no failures.
  EXPECT_EQ(report.substr(report.size() - 21), "- Recent failures: 0\n");
}

TEST(SupportReport, ThroughInvokeMaskedFullAndSaved) {
  TempHome temp;
  // The temporary folder acts as the home, so its path must not appear in either report.
  const std::string h = temp.path().string();
  // Settings choose English and one exclusion under the home; the history file holds one trash
  // entry whose failure path and message both contain the home path.
  temp.write(temp.data_folder() / "settings.json",
             R"({"language":"en","exclusions":[")" + h + R"(/Private/taxes.pdf"]})");
  Json entry = {{"kind", "trash"},
                {"dateUnix", 1741305600},
                {"items", Json::array({failed_item(h + "/Docs/secret.txt", "Cannot remove " + h + "/Docs/secret.txt.")})}};
  temp.write(temp.data_folder() / "history.jsonl", dump_sorted(entry) + "\n");
  const fs::path saved = temp.path() / "report.md";
  // Four commands run in order: the report masked and full, a save to a file, and a save into a
  // folder that does not exist.
  auto out = invoke({
      R"({"cmd":"support_report","args":{"full":false}})",
      R"({"cmd":"support_report","args":{"full":true}})",
      Json{{"cmd", "save_support_report"}, {"args", {{"path", saved.string()}, {"full", false}}}}.dump(),
      Json{{"cmd", "save_support_report"}, {"args", {{"path", (temp.path() / "no" / "r.md").string()}, {"full", false}}}}
          .dump(),
  });
  auto reports = out.replies("support_report");
  ASSERT_EQ(reports.size(), 2u);
  auto masked = reports[0]["ok"].get<std::string>();
  auto full = reports[1]["ok"].get<std::string>();
  // rfind at position 0 checks that the masked report starts with the heading.
  EXPECT_EQ(masked.rfind("# Zembrol diagnostic report\n\nGenerated on ", 0), 0u);
  EXPECT_NE(masked.find("- Exclusions: 1\n  - ~/Private/…/*.pdf\n"), std::string::npos);
  EXPECT_NE(masked.find("- No saved scan\n"), std::string::npos);
  EXPECT_NE(masked.find("- Operations: trash 1\n- Recent failures: 1\n"
                        "  - 2025-03-07 · ~/Docs/…/*.txt : Cannot remove ~/Docs/…/*.txt.\n"),
            std::string::npos);
  EXPECT_EQ(masked.find(h), std::string::npos);
  // No file name survives masking, not even as part of a message.
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  EXPECT_NE(full.find("  - ~/Private/taxes.pdf\n"), std::string::npos);
  EXPECT_NE(full.find("  - 2025-03-07 · ~/Docs/secret.txt : Cannot remove ~/Docs/secret.txt.\n"), std::string::npos);
  EXPECT_EQ(full.find(h), std::string::npos);

  auto saves = out.replies("save_support_report");
  ASSERT_EQ(saves.size(), 2u);
  // A successful save answers ok with null.
  EXPECT_EQ(saves[0]["ok"], nullptr);
  // The saved report is built a moment later: its clock and the disk's free space may differ.
  auto steady = [](const std::string& report) {
    std::string kept;
    std::istringstream lines(report);
    for (std::string l; std::getline(lines, l);)
      if (!l.starts_with("Generated on ") && !l.starts_with("- System disk: ")) kept += l + "\n";
    return kept;
  };
  EXPECT_EQ(steady(read_text(saved)), steady(masked));
  // The failed save returns the operating system's error text unchanged.
  EXPECT_EQ(saves[1]["err"], "No such file or directory (os error 2)");
}

TEST(SupportReport, GathersTheHeldScanAndTheJournal) {
  TempHome temp;
  temp.write(temp.data_folder() / "settings.json", R"({"language":"en"})");
  i18n::set("en");
  // AppState reads settings from the data folder; build_support_report uses its held scan index
  // and history log.
  AppState state(temp.data_folder(), Roots{});
  auto build = [&state] { return build_support_report(state, false); };
  // Before any index is held, the Last scan section says no saved scan.
  EXPECT_NE(build().find("\n## Last scan\n- No saved scan\n"), std::string::npos);

  ScanIndex index;
  index.root = temp.path() / "Projects";
  // The report shows these stats as 5 files, 2 folders and 2 KiB, the last from the 2048 allocated
  // bytes.
  index.rootStats = DirStats{2048, 2000, 5, 2, 0, 0};
  ASSERT_TRUE(put_index(*state.scan_index, std::move(index), 1));
  // An appended journal entry must appear in the operations count of the next report.
  ASSERT_TRUE(state.history_log->append(Json{{"kind", "scan"}}));
  auto report = build();
  EXPECT_NE(report.find("\n## Last scan\n- Location: ~/…\n"
                        "- 5 files, 2 folders, 2 KiB · unreadable folders: 0 · online-only files: 0\n\n"
                        "## Recent history\n- Operations: scan 1\n"),
            std::string::npos)
      << report;
}

}  // namespace zembrol
