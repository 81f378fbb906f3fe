// The calls the page makes to the shell itself. Only the names handled here are allowed.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdio>

#include "core/i18n.hpp"
#include "app/setup.hpp"
#include "app/shell.hpp"

namespace zembrol::shell {

namespace {

// Converts UTF-8 text from the JSON side into Qt's string type for dialog titles, paths and filter
// labels.
QString qtext(const std::string& s) { return QString::fromStdString(s); }

// Any mismatch gives an empty string rather than an error: a non-object `args`, a missing key, or
// a non-string value such as {"title": 5}.
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a real JSON true counts, so {"multiple": "true"} or {"multiple": 1} reads as false.
bool flag_arg(const Json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The executable as it was when the process started: after an update /proc/self/exe names a
// deleted file.
const std::filesystem::path& start_executable() {
  // The function-local static is filled once, on the first call, and every later call returns that
  // same path even after the file on disk is replaced.
  static const std::filesystem::path exe = updater::current_executable();
  return exe;
}

// The build's update signing key, used both to refuse checks when it is absent and to verify
// downloads during install.
const char* const public_key = ZEMBROL_UPDATE_PUBLIC_KEY;

}  // namespace

// Each matched name takes over `reply` and answers it, some later: dialogs when they close,
// updater calls from the task given to run_blocking. An unknown name returns false without
// touching `reply`.
bool Framework::handle(const std::string& name, const Json& args, ReplyFn reply) {
  // Pins the executable path on the first framework call, before any install could replace the
  // file it names.
  start_executable();
  if (name == "framework:app_version") reply(Json(ZEMBROL_VERSION));
  else if (name == "framework:home_dir") reply(Json(home_folder().string()));
  else if (name == "framework:dialog_open") dialog_open(args, std::move(reply));
  else if (name == "framework:dialog_save") dialog_save(args, std::move(reply));
  else if (name == "framework:updater_check") updater_check(std::move(reply));
  else if (name == "framework:updater_install") updater_install(std::move(reply));
  else if (name == "framework:relaunch") relaunch(std::move(reply));
  else return false;
  return true;
}

// Dialogs open with open(), never exec(): a nested event loop inside a page call stalls the engine.
void Framework::dialog_open(const Json& args, ReplyFn reply) {
  // Both flags default to false when absent, so a bare call picks one existing file.
  const bool directory = flag_arg(args, "directory");
  const bool multiple = flag_arg(args, "multiple");
  auto* dialog = new QFileDialog(shell_.window(), qtext(text_arg(args, "title")));
  // The dialog deletes itself once closed, so nothing else owns or frees it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (directory) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  dialog->setDirectory(qtext(home_folder().string()));
  // Using the dialog as the connection's context ties the handler's life to the dialog. Cancel or
  // an empty selection replies null; single mode replies one path string; multiple mode replies an
  // array, e.g. ["/a.txt", "/b.txt"].
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, multiple, reply](int result) {
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
      reply(Json(nullptr));
      return;
    }
    const QStringList files = dialog->selectedFiles();
    if (!multiple) {
      reply(Json(files.front().toStdString()));
      return;
    }
    Json list = Json::array();
    for (const auto& f : files) list.push_back(f.toStdString());
    reply(list);
  });
  dialog->open();
}

void Framework::dialog_save(const Json& args, ReplyFn reply) {
  auto* dialog = new QFileDialog(shell_.window(), qtext(text_arg(args, "title")));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  QString suffix;
  // {"name": "Images", "extensions": ["png", "jpg"]} becomes "Images (*.png *.jpg)"; the first
  // string extension across all filters, here "png", becomes the default suffix. Entries with no
  // string extension are dropped.
  if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      if (!f.is_object()) continue;
      QStringList patterns;
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) {
            patterns << QStringLiteral("*.") + qtext(e.get<std::string>());
            if (suffix.isEmpty()) suffix = qtext(e.get<std::string>());
          }
      QString label = qtext(text_arg(f, "name"));
      if (!patterns.isEmpty()) filters << QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
    }
  }
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  if (!suffix.isEmpty()) dialog->setDefaultSuffix(suffix);
  const QString preset = qtext(text_arg(args, "defaultPath"));
  const QFileInfo info(preset);
  // An absolute default path opens in its folder with its file name preset; a relative or bare
  // name is preset inside the home folder.
  if (!preset.isEmpty() && info.isAbsolute()) {
    dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
  } else {
    dialog->setDirectory(qtext(home_folder().string()));
    if (!preset.isEmpty()) dialog->selectFile(preset);
  }
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, reply](int result) {
    const QStringList files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) reply(Json(nullptr));
    else reply(Json(files.front().toStdString()));
  });
  dialog->open();
}

void Framework::updater_check(ReplyFn reply) {
  // A package manager updates this install; the application never looks for updates itself.
  if (updater::managed_install(start_executable())) {
    reply(Json(nullptr));
    return;
  }
  if (std::string_view(public_key).empty()) {
    reply(fail(i18n::t("Mises à jour indisponibles : cette version n’a pas de clé de signature.",
                       "Updates unavailable: this build has no signing key.")));
    return;
  }
  shell_.app().run_blocking([this, reply] {
    auto url = updater::feed_url(ZEMBROL_UPDATE_ENDPOINT, ZEMBROL_VERSION, "linux", "x86_64");
    // A failed check replies with its error and leaves `found_` as it was; a successful one may
    // still hold no release.
    auto found = updater::check(url, ZEMBROL_VERSION, {});
    if (!found) {
      reply(fail(found.error()));
      return;
    }
    // `found_` is shared with updater_install, which reads it under the same lock.
    std::lock_guard lock(update_mutex_);
    // Every successful check overwrites the stored release, so a check finding nothing clears what
    // an earlier check found.
    found_ = *found;
    if (!found_) {
      reply(Json(nullptr));
      return;
    }
    Json info = Json::object();
    info["version"] = found_->version;
    // Empty date or notes go to the page as null, not "".
    info["date"] = found_->pub_date.empty() ? Json(nullptr) : Json(found_->pub_date);
    info["body"] = found_->notes.empty() ? Json(nullptr) : Json(found_->notes);
    reply(info);
  });
}

void Framework::updater_install(ReplyFn reply) {
  std::optional<updater::Release> release;
  {
    std::lock_guard lock(update_mutex_);
    // Copied under the lock so a check running meanwhile cannot change the release being
    // installed.
    release = found_;
  }
  if (!release) {
    reply(fail(i18n::t("Aucune mise à jour à installer.", "No update to install.")));
    return;
  }
  // exchange sets the flag and returns its old value, so a second install started before the first
  // finishes is refused.
  if (installing_.exchange(true)) {
    reply(fail(i18n::t("Une mise à jour est déjà en cours d’installation.", "An update is already being installed.")));
    return;
  }
  shell_.app().run_blocking([this, reply, release = *release] {
    using clock = std::chrono::steady_clock;
    // Starting one second in the past makes the first progress call always emit.
    auto last = clock::now() - std::chrono::seconds(1);
    auto progress = [this, &last](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
      auto now = clock::now();
      // Throttles to one event per 100 ms, but always emits once `downloaded` reaches `total`.
      // Calls at 0, 40 and 120 ms emit at 0 and 120. With no total only the time limit applies.
      if (now - last < std::chrono::milliseconds(100) && (!total || downloaded < *total)) return;
      last = now;
      Json p = Json::object();
      p["downloaded"] = downloaded;
      p["total"] = or_null(total);
      shell_.emit("framework:updater-progress", p);
    };
    auto done = updater::download_and_install(release, public_key, start_executable(), {}, progress);
    // Cleared on success and on failure alike, so a failed install can be retried.
    installing_.store(false);
    if (!done) reply(fail(done.error()));
    else reply(Json(nullptr));
  });
}

void Framework::relaunch(ReplyFn reply) {
  on_gui([this, reply] {
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();
    // The new process gets the same arguments minus the program name and "--background", so it
    // shows its window.
    args.removeAll(QStringLiteral("--background"));
    // The next process must be able to become the running instance.
    if (shell_.release_instance) shell_.release_instance();
    if (!QProcess::startDetached(QString::fromStdString(start_executable().string()), args)) {
      reply(fail(i18n::t("Redémarrage de Zembrol impossible.", "Cannot restart Zembrol.")));
      return;
    }
    reply(Json(nullptr));
    // The reply is sent before the event loop ends, so the page receives it; on a failed start the
    // process keeps running.
    QCoreApplication::quit();
  });
}

}  // namespace zembrol::shell
