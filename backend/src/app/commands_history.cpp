// The journal, the disk samples, the history export, the diagnostic report, quick look and the
// pages of the product's site.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/history_manager.hpp"
#include "core/i18n.hpp"
#include "app/commands.hpp"
#include "platform/os/files.hpp"
#include "platform/platform.hpp"
#include "core/support_report.hpp"

#ifndef ZEMBROL_SITE_URL
#define ZEMBROL_SITE_URL "https://zembrol.app"
#endif

namespace zembrol::commands {

namespace {

// Lower-cases a copy, ASCII letters only, so "Report.CSV" selects CSV export just as "report.csv"
// does.
bool ends_with_csv(std::string path) {
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
}

// Strips every trailing slash and adds exactly one, so a base ending in "//" and one ending in no
// slash both give one "/".
std::string site_base() {
  std::string base = ZEMBROL_SITE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/";
}

}  // namespace

Outcome history(App& app, const Args& args) {
  auto limit = args.u64("limit");
  Json list = Json::array();
  // The limit is capped at History::no_limit before it is narrowed to size_t, so a huge value
  // cannot wrap.
  for (auto& e : app.state().history_log->list(static_cast<std::size_t>(std::min<std::uint64_t>(limit, History::no_limit))))
    list.push_back(std::move(e));
  return list;
}

Outcome disk_history(App& app, const Args&) {
  Json list = Json::array();
  for (const auto& s : app.state().disk_samples->list()) list.push_back(to_json(s));
  return list;
}

Outcome export_history(App& app, const Args& args) {
  auto path = args.text("path");
  auto entries = app.state().history_log->list();
  // CSV is chosen only when the path ends in .csv; any other path gets the other export form. The
  // reply is the number of entries written.
  auto text = history_manager::export_entries(entries, ends_with_csv(path));
  if (!text) return fail(text.error());
  if (auto w = os::write_user_file(path, *text); !w) return fail(w.error());
  return Json(static_cast<std::uint64_t>(entries.size()));
}

Outcome support_report(App& app, const Args& args) { return Json(build_support_report(app.state(), args.flag("full"))); }

Outcome save_support_report(App& app, const Args& args) {
  auto report = build_support_report(app.state(), args.flag("full"));
  if (auto w = os::write_user_file(args.text("path"), report); !w) return fail(w.error());
  return Json(nullptr);
}

Outcome quick_look(App& app, const Args& args) {
  auto path = args.text("path");
  struct stat st {};
  // lstat does not follow links, so a dangling symlink still counts as existing and only a path
  // with nothing there fails.
  if (::lstat(path.c_str(), &st) != 0) return fail(i18n::t("Cet élément n'existe plus.", "This item no longer exists."));
  auto& state = app.state();
  std::lock_guard lock(state.preview_lock);
  // Only one preview lives at a time: the previous child is killed and reaped under preview_lock
  // before a new one is started.
  if (auto previous = state.preview_child) {
    state.preview_child.reset();
    // Not reaped until now, so the id still names that child even if it has ended.
    ::kill(*previous, SIGKILL);
    // waitpid is retried while a signal interrupts it, so the killed child is always reaped.
    while (::waitpid(*previous, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  auto child = platform::preview(path);
  if (!child) return fail(child.error());
  state.preview_child = *child;
  return Json(nullptr);
}

Outcome open_site(App&, const Args& args) {
  auto page = args.text("page");
  // Only these three pages are opened; any other name fails before a URL is built.
  if (page != "beta.html" && page != "avis.html" && page != "contact.html")
    return fail(i18n::t("Page inconnue.", "Unknown page."));
  // English adds an "en/" path segment. The version and the system are always added as query
  // values.
  std::string url = site_base() + (i18n::en() ? "en/" : "") + page + "?version=" + ZEMBROL_VERSION + "&systeme=linux";
  // A subject is appended only when it is one of the three known values; any other is ignored.
  if (auto subject = args.opt_text("subject"); subject && (*subject == "beta" || *subject == "question" || *subject == "probleme"))
    url += "&sujet=" + *subject;
  if (page == "avis.html") url += "#donner";
  if (auto opened = platform::open_url(url); !opened)
    return fail(i18n::format(i18n::t("Navigateur introuvable : {}", "No web browser found: {}"), {opened.error()}));
  return Json(nullptr);
}

}  // namespace zembrol::commands
