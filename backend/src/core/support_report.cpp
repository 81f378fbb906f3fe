/*
 * Builds the Markdown diagnostic report, with paths hidden unless `full` is set.
 * build_support_report gathers the inputs from the application state: the saved settings, the last
 * scan's root and totals, the newest history entries, whether an AI key is present and the watch's
 * last check. It then reads the machine through system_facts and passes both to build, which
 * writes the sections line by line with each text given in French and English to i18n::t. Paths go
 * through mask, and free text goes through masked_text. Both rely on home_prefix and the boundary
 * checks, so a home folder only matches as whole path components.
 */
#include "core/support_report.hpp"

#include <map>
#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include "ai/ai_settings.hpp"
#include "scan/filesystem_scanner.hpp"
#include "core/i18n.hpp"
#include "app/app_state.hpp"
#include "platform/os/files.hpp"
#include "platform/platform.hpp"
#include "core/byte_size.hpp"
#include "core/clock.hpp"
#include "watch/watch.hpp"

namespace zembrol {

namespace support_report {

namespace {

// Used so that the free-space percentage can multiply a 64-bit byte count by 100 without overflow.
__extension__ typedef unsigned __int128 u128;

// The number of history entries asked of the log. failure_lines caps how many failed items the
// report lists.
constexpr std::size_t history_read = 500;
constexpr std::size_t failure_lines = 20;

// The home folder as a prefix: without trailing "/" ("/" alone would make every path "~").
std::string_view home_prefix(std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // After trimming, "/home/ana//" becomes "/home/ana", while "/" or "///" becomes empty. An empty
  // home turns off home matching, because is_prefix_of_path and home_at both require a non-empty
  // home.
  if (home == "/") return {};
  return home;
}

// Matches whole components only: with home "/home/ana", "/home/ana" and "/home/ana/x" match, but
// "/home/anabel" does not.
bool is_prefix_of_path(std::string_view path, std::string_view home) {
  return !home.empty() && path.size() >= home.size() && path.compare(0, home.size(), home) == 0 &&
         (path.size() == home.size() || path[home.size()] == '/');
}

std::string mask_parts(std::string_view text, std::string_view prefix) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) parts.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  std::string out(prefix);
  out += '/';
  if (parts.empty()) return out;
  std::string_view name = parts.back();
  std::size_t dot = name.rfind('.');
  std::string last = dot == std::string_view::npos || dot == 0 ? std::string("…") : "*." + std::string(name.substr(dot + 1));
  if (parts.size() >= 2) {
    out += parts.front();
    out += "/…/";
  }
  return out + last;
}

// A path may start here: at the beginning of the text or after a space, bracket, quote or colon.
bool path_can_start(std::string_view text, std::size_t i) {
  if (i == 0) return true;
  char c = text[i - 1];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == '[' || c == '{' || c == '"' ||
         c == '\'' || c == '<' || c == '=' || c == ':';
}

// The home folder found at `i` names the folder itself, not a longer name (/home/ana in
// /home/anabel): what follows ends the component.
bool home_ends_at(std::string_view text, std::size_t end) {
  if (end == text.size()) return true;
  char c = text[end];
  if (c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';' || c == ':' || c == ')' ||
      c == ']' || c == '}' || c == '"' || c == '\'' || c == '!' || c == '?')
    return true;
  // A dot ends the home folder only as a final full stop, at the text's end or before a space or
  // newline. So "/home/ana." ends a sentence, but "/home/ana.bak" is another name.
  return c == '.' && (end + 1 == text.size() || text[end + 1] == ' ' || text[end + 1] == '\n');
}

bool home_at(std::string_view text, std::size_t i, std::string_view home) {
  return !home.empty() && text.compare(i, home.size(), home) == 0 && path_can_start(text, i) &&
         home_ends_at(text, i + home.size());
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Missing keys, non-integers (floats included) and negative integers all read as 0. Unsigned
// values are read directly, so values above the int64 maximum survive.
std::uint64_t non_negative(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto n = it->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Gives "null" when the key is absent, otherwise the value's compact text, so a string appears
// with its quotes.
std::string json_value(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return "null";
  return dump_sorted(obj.at(key));
}

std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first PRETTY_NAME line with a non-empty value wins. One matching pair of surrounding quotes
// is removed, with no unescaping, so `PRETTY_NAME="Some OS 1"` gives `Some OS 1`.
std::optional<std::string> os_long_name() {
  auto text = os::read_file("/etc/os-release");
  if (!text) text = os::read_file("/usr/lib/os-release");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still examined, because `rest` only becomes empty after it.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string_view v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

}  // namespace

// Values above the int64 maximum are clamped first, since the cast alone would turn them negative.
std::string date(std::uint64_t seconds) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return history_manager::utc_date(static_cast<std::int64_t>(seconds > max ? max : seconds));
}

std::string mask(std::string_view path, std::string_view home_in, bool full) {
  std::string_view home = home_prefix(home_in);
  if (is_prefix_of_path(path, home)) {
    std::string_view rest = path.substr(home.size());
    if (full) return "~" + std::string(rest);
    return mask_parts(rest, "~");
  }
  if (full) return std::string(path);
  return mask_parts(path, "");
}

// In full, each occurrence of the home folder that starts a path and ends a component is replaced
// by "~". All other characters are copied as they are.
std::string masked_text(std::string_view text, std::string_view home_in, bool full) {
  std::string_view home = home_prefix(home_in);
  if (full) {
    if (home.empty()) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
      if (home_at(text, i, home)) {
        out += '~';
        i += home.size();
      } else {
        out += text[i++];
      }
    }
    return out;
  }
  // Masked, any path gives its names away, not only one under the home folder: the text from the
  // first path on is masked as one path.
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool at_home = home_at(text, i, home);
    if (!at_home && !(text[i] == '/' && path_can_start(text, i))) continue;
    bool stop = text.back() == '.';
    std::string_view rest = text.substr(i);
    if (stop) rest.remove_suffix(1);
    std::string out(text.substr(0, i));
    // std::min keeps the substr start inside `rest`.
    out += at_home ? mask_parts(rest.substr(std::min(home.size(), rest.size())), "~") : mask_parts(rest, "");
    if (stop) out += '.';
    return out;
  }
  // A text with no path start comes back unchanged.
  return std::string(text);
}

// Each source is read on its own. When a call fails, its field keeps its default: empty names, 0
// processors, 0 memory, no disk.
Facts system_facts(std::string home) {
  Facts f;
  f.home = std::move(home);
  f.now = unix_seconds();
  struct utsname u {};
  if (::uname(&u) == 0) {
    f.arch = u.machine;
    f.kernel = u.release;
  }
  f.os = os_long_name();
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors in this process's affinity set, which can be fewer than the machine has.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) f.processors = static_cast<unsigned>(CPU_COUNT(&set));
  struct sysinfo si {};
  // sysinfo gives totalram in units of mem_unit, so the product is taken in 64 bits.
  if (::sysinfo(&si) == 0) f.memory = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
  f.system_disk = platform::disk_space(platform::system_volume());
  f.on_battery = platform::on_battery();
  f.idle_seconds = platform::idle_seconds();
  return f;
}

// Writes the sections in a fixed order: header, system, permissions heading, settings, last scan,
// history. Every line ends with '\n'.
std::string build(const Inputs& in, const Facts& facts, bool full) {
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  using i18n::format;
  using i18n::t;
  const std::string& home = facts.home;

  line(t("# Rapport de diagnostic Zembrol", "# Zembrol diagnostic report"));
  line("");
  line(format(t("Généré le {} · chemins {}", "Generated on {} · paths {}"),
              {date(facts.now), full ? t("complets (dossier personnel remplacé par ~)", "in full (home folder replaced by ~)")
                                     : t("masqués", "masked")}));

  line("");
  line(t("## Système", "## System"));
  line(format("- Zembrol {} · {}", {ZEMBROL_VERSION, facts.arch}));
  line(format(t("- {} (noyau {})", "- {} (kernel {})"),
              {facts.os ? *facts.os : t("système inconnu", "unknown system"), facts.kernel}));
  line(format(t("- {} processeurs logiques · mémoire {}", "- {} logical processors · memory {}"),
              {std::to_string(facts.processors), human(facts.memory)}));
  if (facts.system_disk) {
    const auto& d = *facts.system_disk;
    // The percentage is rounded down, and a zero total divides by 1. For example, 50 GiB free of
    // 200 GiB gives 25.
    auto percent = static_cast<std::uint64_t>(static_cast<u128>(d.available) * 100 / (d.total ? d.total : 1));
    line(format(t("- Disque système : {} libres sur {} ({} %)", "- System disk: {} free of {} ({}%)"),
                {human(d.available), human(d.total), std::to_string(percent)}));
  }
  line(format(t("- Sur batterie : {} · inactif depuis : {}", "- On battery: {} · idle for: {}"),
              {facts.on_battery ? t("oui", "yes") : t("non", "no"),
               facts.idle_seconds ? std::to_string(*facts.idle_seconds) + " s" : t("inconnu", "unknown")}));

  line("");
  line(t("## Autorisations", "## Permissions"));

  const Settings& s = in.settings;
  line("");
  line(t("## Réglages", "## Settings"));
  line(format(t("- Exclusions : {}", "- Exclusions: {}"), {std::to_string(s.exclusions.size())}));
  for (const auto& e : s.exclusions) line("  - " + mask(e, home, full));
  // An empty provider counts as the default name written here. Consent only counts when it was
  // given for the provider now chosen, so consent given for one provider shows "off" after
  // switching to another.
  std::string provider = s.aiProvider.empty() ? "anthropic" : s.aiProvider;
  std::string consent_provider = s.aiConsentProvider.empty() ? "anthropic" : s.aiConsentProvider;
  bool consent = s.aiConsent && consent_provider == provider;
  line(format(t("- Assistant IA : {} · {} · clé API {} · noms personnels {}",
                "- AI assistant: {} · {} · API key {} · personal names {}"),
              {provider, consent ? t("autorisé", "allowed") : t("désactivé", "off"),
               in.ai_key ? t("présente", "present") : t("absente", "missing"),
               s.aiShowNames ? t("envoyés", "sent") : t("masqués", "masked")}));
  std::string watch;
  if (s.watch.enabled) {
    watch = format(t("activée (toutes les {} h, seuil {})", "on (every {} h, threshold {})"),
                   {std::to_string(s.watch.intervalHours), human(mib_bytes(s.watch.thresholdMib))});
  } else {
    watch = t("désactivée", "off");
  }
  // A last check of 0 is taken as none and is not shown.
  if (in.last_check_unix != 0)
    watch += format(t(" · dernière vérification {}", " · last check {}"), {date(in.last_check_unix)});
  line(format(t("- Veille : {}", "- Watch: {}"), {watch}));

  line("");
  line(t("## Dernière analyse", "## Last scan"));
  if (!in.last_scan) {
    line(t("- Aucune analyse enregistrée", "- No saved scan"));
  } else {
    const Json& st = in.last_scan->rootStats;
    line(format(t("- Emplacement : {}", "- Location: {}"), {mask(in.last_scan->root, home, full)}));
    // Counts appear as raw JSON text ("null" when absent), while allocated bytes go through
    // non_negative and human.
    line(format(t("- {} fichiers, {} dossiers, {} · dossiers illisibles : {} · fichiers seulement en ligne : {}",
                  "- {} files, {} folders, {} · unreadable folders: {} · online-only files: {}"),
                {json_value(st, "files"), json_value(st, "dirs"), human(non_negative(st, "allocated")),
                 json_value(st, "denied"), json_value(st, "cloudOnly")}));
    // The permission hint appears only when at least one folder was unreadable.
    if (non_negative(st, "denied") > 0)
      line(format(t("  Des dossiers illisibles indiquent en général une autorisation manquante ({}).",
                    "  Unreadable folders usually mean a missing permission ({})."),
                  {platform::permission_hint()}));
  }

  line("");
  line(t("## Historique récent", "## Recent history"));
  // The std::map prints kinds in byte order of their names, and entries without a string kind
  // count under "?". For example, kinds cleanup, cleanup and toolClean give "cleanup 2, toolClean
  // 1".
  std::map<std::string, std::size_t> kinds;
  for (const auto& e : in.history) {
    auto it = e.is_object() ? e.find("kind") : e.end();
    ++kinds[e.is_object() && it != e.end() && it->is_string() ? it->get<std::string>() : std::string("?")];
  }
  std::vector<std::string> counts;
  for (const auto& [kind, n] : kinds) counts.push_back(kind + " " + std::to_string(n));
  line(format(t("- Opérations : {}", "- Operations: {}"), {counts.empty() ? t("aucune", "none") : join(counts, ", ")}));
  // Entries are walked in the order given, collecting items whose outcome is "failed". Both loops
  // check the cap, so the list can stop partway through an entry.
  std::vector<std::string> failures;
  for (const auto& e : in.history) {
    if (failures.size() >= failure_lines) break;
    if (!e.is_object() || !e.contains("items") || !e["items"].is_array()) continue;
    // A missing or negative dateUnix is dated from 0.
    std::string when = date(non_negative(e, "dateUnix"));
    for (const auto& item : e["items"]) {
      if (failures.size() >= failure_lines) break;
      if (!item.is_object() || text_member(item, "outcome") != "failed") continue;
      failures.push_back("  - " + when + " · " + mask(text_member(item, "path"), home, full) + " : " +
                         masked_text(text_member(item, "message"), home, full));
    }
  }
  line(format(t("- Échecs récents : {}", "- Recent failures: {}"), {std::to_string(failures.size())}));
  for (const auto& f : failures) line(f);
  return out;
}

// Hooks for what other modules do not offer yet. Each answers "absent" until its owner provides
// the real source.
namespace {


}  // namespace

}  // namespace support_report

std::string build_support_report(const AppState& state, bool full) {
  using namespace support_report;
  Inputs in;
  in.settings = state.settings_store->load();
  {
    // The shared lock is held only while the summary is copied into LastScan, so the other stores
    // are read without the scan index locked.
    std::shared_lock lock(state.scan_index->lock);
    if (const auto& index = state.scan_index->index) {
      auto s = zembrol::summary(*index);
      in.last_scan = LastScan{s.root, to_json(s.stats)};
    }
  }
  in.history = state.history_log->list(history_read);
  // Only whether a key exists is recorded; the key itself never reaches the report.
  in.ai_key = ai::ai_provider(in.settings).key.has_value();
  in.last_check_unix = state.watch_store->get().lastCheckUnix;
  return build(in, system_facts(platform::home().string()), full);
}

}  // namespace zembrol
