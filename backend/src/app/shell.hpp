#pragma once
// The Qt window shell: one hidden-at-first window showing the embedded interface on the
// application's own scheme, the page bridge that carries commands and events, the framework
// calls the page may make, and the tray. No Qt type leaves these shell files.
#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/large_replies.hpp"
#include "app/updater.hpp"

class QAction;
class QMenu;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace zembrol::shell {

// zembrol://app/ — the only origin whose pages load and whose page may call commands.
inline constexpr char kScheme[] = "zembrol";
inline constexpr char kHost[] = "app";

// Must run before the QApplication exists.
void register_scheme();
QUrl start_url();
bool is_app_url(const QUrl& url);

// Runs on the GUI thread: at once when called there, else queued to it.
void on_gui(std::function<void()> task);

// The application's window icon, drawn at start so no picture file is needed beside the program.
QIcon app_icon();

// Serves the embedded interface files (the Qt resource under :/ui) and the large replies, the
// latter only to the application's own page.
class AssetHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetHandler(std::shared_ptr<LargeReplies> replies, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), replies_(std::move(replies)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  void serve_reply(QWebEngineUrlRequestJob* job);
  std::shared_ptr<LargeReplies> replies_;
};

// Keeps the page on the application's own pages and opens no other window.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

// The one object published on the page's web channel. Arguments and results travel as JSON text.
class PageBridge : public QObject {
  Q_OBJECT
 public:
  explicit PageBridge(QObject* parent = nullptr) : QObject(parent) {}
  std::function<void(int, QString, QString)> on_invoke;

  Q_INVOKABLE void invoke(int id, const QString& name, const QString& args);

 Q_SIGNALS:
  void replied(int id, bool ok, const QString& json);
  // The reply is waiting at `urls`, to be joined in their order (see LargeReplies).
  void streamed(int id, const QStringList& urls);
  void emitted(const QString& name, const QString& json);
};

class QtShell;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QtShell& shell);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QtShell& shell_;
};

// Calls of the page to the shell itself ("framework:…"): dialogs, the updater, the version.
class Framework {
 public:
  explicit Framework(QtShell& shell) : shell_(shell) {}
  // False when the name is not a framework call.
  bool handle(const std::string& name, const Json& args, ReplyFn reply);

 private:
  void dialog_open(const Json& args, ReplyFn reply);
  void dialog_save(const Json& args, ReplyFn reply);
  void updater_check(ReplyFn reply);
  void updater_install(ReplyFn reply);
  void relaunch(ReplyFn reply);

  QtShell& shell_;
  std::mutex update_mutex_;
  std::optional<updater::Release> found_;
  std::atomic<bool> installing_{false};
};

struct StartOptions {
  bool background = false;
};

class QtShell : public QObject, public Shell, public EventSink {
  Q_OBJECT
 public:
  explicit QtShell(std::shared_ptr<AppState> state);
  ~QtShell() override;

  void attach(App& app) { app_ = &app; }
  App& app() { return *app_; }
  AppState& state() { return *state_; }
  QWidget* window();

  // Setup's last steps: the tray, the decision to show when ready, the start-up threads.
  void start(const StartOptions& options);
  // Called once the event loop has ended, before the process exits.
  void shut_down();

  // Shell
  void show_main() override;
  void hide_main() override;
  void app_ready() override;
  bool post_tray_rebuild(std::string* error) override;
  Status create_tray() override;
  void remove_tray() override;
  void update_tray() override;

  // EventSink
  void emit(std::string_view event, const Json& payload) override;

  // The close button: hide while a tray can bring the window back, else end the application.
  bool close_hides();
  // Set before a relaunch so that the next process can take the single instance over.
  std::function<void()> release_instance;

 private:
  void dispatch(int id, const QString& name, const QString& args);
  Status build_tray();
  void drop_tray();
  void relabel_tray();
  void tray_action(const QString& id);

  std::shared_ptr<AppState> state_;
  App* app_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  std::shared_ptr<LargeReplies> large_replies_ = std::make_shared<LargeReplies>();
  AssetHandler* assets_ = nullptr;
  MainWindow* window_ = nullptr;
  QWebEngineView* view_ = nullptr;
  AppPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  PageBridge* bridge_ = nullptr;
  std::unique_ptr<Framework> framework_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  std::atomic<bool> show_when_ready_{false};
};

}  // namespace zembrol::shell
