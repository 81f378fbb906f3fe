/*
 * Hosts the web interface in a Qt WebEngine window and routes its calls to the dispatcher. A
 * custom URL scheme serves the bundled interface files from Qt resources and, under /reply/, the
 * one-time parts kept by LargeReplies. A script injected at document creation builds the page's
 * call API on a QWebChannel. Calls travel from PageBridge::invoke through QtShell::dispatch to the
 * framework handler or invoke_handler. Each ReplyFn posts its answer to the GUI thread, either as
 * `replied` with text or as `streamed` with part addresses for columnar or large bodies. QtShell
 * also owns the window's visibility, the close-to-tray rule, the start-up threads and the ordered
 * teardown.
 */
#include "app/shell.hpp"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/i18n.hpp"
#include "app/setup.hpp"
#include "scan/storage_analyzer.hpp"
#include "watch/watch_scheduler.hpp"

namespace zembrol::shell {

namespace {

// Defines window.__ZEMBROL__ before any script of the page runs. Calls made before the channel is
// up wait for it; each call gets a number so that replies may come back in any order.
const char* const bootstrap_js = R"JS(
(function () {
  'use strict';
  if (window.__ZEMBROL__ || typeof QWebChannel !== 'function' || !window.qt || !qt.webChannelTransport) return;
  var pending = new Map();
  var listeners = new Map();
  var waiting = [];
  var bridge = null;
  var next = 1;
  function send(id, name, args) { bridge.invoke(id, name, args); }
  // The backend writes a folder's listing for this page as columns of numbers (see
  // storage_analyzer::ListingForm): each is viewed as a typed array where it lies, and the page gets
  // the record itself, its entries in the same order with the same values.
  var LISTING = '\0ZMBLS1\n';
  function isListing(bytes) {
    if (bytes.length < 16) return false;
    for (var i = 0; i < LISTING.length; i += 1) if (bytes[i] !== LISTING.charCodeAt(i)) return false;
    return true;
  }
  // The decimal text of the 64-bit number of halves lo and hi, exactly (a double holds 53 bits):
  // with 2^32 = 42949 * 10^5 + 67296, every step stays below 2^53.
  function dec64(lo, hi) {
    if (hi < 2097152) return String(hi * 4294967296 + lo);
    var t = hi * 67296 + lo, low = t % 100000, tail = String(low);
    return String(hi * 42949 + (t - low) / 100000) + '00000'.slice(tail.length) + tail;
  }
  var nameOrders = new WeakMap();
  var utf8 = new TextDecoder('utf-8', { ignoreBOM: true });
  function headSize(bytes) { return new DataView(bytes.buffer, bytes.byteOffset + 8, 4).getUint32(0, true); }
  function headOf(bytes) { return JSON.parse(utf8.decode(bytes.subarray(16, 16 + headSize(bytes)))); }
  function listing(bytes) {
    var head = headOf(bytes);
    var n = head.count, f = head.folders, buf = bytes.buffer, at = bytes.byteOffset + 16 + headSize(bytes);
    function take(Type, count) {
      var column = new Type(buf, at, count);
      at += Math.ceil((count * Type.BYTES_PER_ELEMENT) / 8) * 8;
      return column;
    }
    var allocated = take(Uint32Array, 2 * n), logical = take(Uint32Array, 2 * n);
    var nanos = take(Uint32Array, 2 * n), hash = take(Uint32Array, 2 * n);
    var mtime = take(Float64Array, n), btime = take(Float64Array, n);
    var files = take(Float64Array, f), dirs = take(Float64Array, f), denied = take(Float64Array, f);
    var ext = take(Uint32Array, n), rank = take(Uint32Array, n);
    var risk = take(Uint8Array, n), kind = take(Uint8Array, n), flags = take(Uint8Array, n);
    var names = n ? utf8.decode(bytes.subarray(at - bytes.byteOffset)).split('\0') : [];
    var kinds = ['file', 'dir', 'symlink'], risks = head.risks, exts = head.extensions, targets = head.targets;
    var prefix = head.prefix, entries = new Array(n), d = 0, l = 0;
    // Entries of one rule share its risk record: a million entries make a million objects fewer.
    for (var i = 0, j = 0; i < n; i += 1, j += 2) {
      var k = kind[i], fl = flags[i], r = risks[risk[i]], name = names[i], folder = k === 1, totals = (fl & 2) === 0;
      entries[i] = {
        name: name, path: prefix + name, kind: kinds[k],
        allocated: totals ? allocated[j + 1] * 4294967296 + allocated[j] : null,
        logical: totals ? logical[j + 1] * 4294967296 + logical[j] : null,
        files: folder && totals ? files[d] : null, dirs: folder && totals ? dirs[d] : null, denied: folder ? denied[d] : 0,
        cloudOnly: false, hidden: (fl & 1) !== 0, extension: exts[ext[i]],
        modifiedUnix: fl & 4 ? null : mtime[i], createdUnix: fl & 8 ? null : btime[i],
        risk: r,
        fingerprint: '0:' + dec64(hash[j], hash[j + 1]) + ':' + dec64(nanos[j], nanos[j + 1]) + ':' +
          (folder ? '0' : dec64(logical[j], logical[j + 1])),
        symlinkTarget: k === 2 ? targets[l++] : null
      };
      if (folder) d += 1;
    }
    nameOrders.set(entries, rank);
    return { path: head.path, parent: head.parent, entries: entries, measured: head.measured, unreadable: head.unreadable, risk: head.risk };
  }
  function deliver(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set).forEach(function (handler) {
      try { handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.zembrol;
    bridge.replied.connect(function (id, ok, text) {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (!ok) { call.reject(text); return; }
      var value = null;
      try { value = JSON.parse(text); } catch (e) { call.reject(String(e)); return; }
      call.resolve(value);
    });
    // A large reply waits in parts at one-time addresses of the application's scheme; they are
    // fetched side by side and joined in order.
    function part(url) {
      return new Promise(function (resolve, reject) {
        var xhr = new XMLHttpRequest();
        xhr.open('GET', url);
        xhr.responseType = 'arraybuffer';
        xhr.onload = function () {
          if (xhr.status === 200) resolve(new Uint8Array(xhr.response));
          else reject('Réponse introuvable / Reply not found: ' + url);
        };
        xhr.onerror = function () { reject('Réponse introuvable / Reply not found: ' + url); };
        xhr.send();
      });
    }
    bridge.streamed.connect(function (id, urls) {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      var parts = urls.map(part);
      // A listing's head comes first, as a part of its own: its first rows are shown while the rest comes.
      if (parts.length > 1) {
        parts[0].then(function (head) {
          if (!isListing(head)) return;
          var h = null;
          try { h = headOf(head); } catch (e) { return; }
          deliver('listing-first-rows', { path: h.path, entries: h.first });
        }, function () {});
      }
      Promise.all(parts).then(function (parts) {
        var size = 0;
        parts.forEach(function (p) { size += p.length; });
        var bytes = parts.length === 1 ? parts[0] : new Uint8Array(size);
        if (parts.length > 1) {
          var at = 0;
          parts.forEach(function (p) { bytes.set(p, at); at += p.length; });
        }
        var value = null;
        try { value = isListing(bytes) ? listing(bytes) : JSON.parse(new TextDecoder().decode(bytes)); } catch (e) { call.reject(String(e)); return; }
        call.resolve(value);
      }, function (e) { call.reject(String(e)); });
    });
    bridge.emitted.connect(function (name, text) {
      var payload = null;
      try { payload = JSON.parse(text); } catch (e) { return; }
      deliver(name, payload);
    });
    waiting.forEach(function (c) { send(c[0], c[1], c[2]); });
    waiting = [];
  });
  var api = {
    invoke: function (name, args) {
      return new Promise(function (resolve, reject) {
        var text;
        try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
        var id = next++;
        pending.set(id, { resolve: resolve, reject: reject });
        if (bridge) send(id, String(name), text); else waiting.push([id, String(name), text]);
      });
    },
    listen: function (name, handler) {
      var key = String(name);
      var set = listeners.get(key);
      if (!set) { set = new Set(); listeners.set(key, set); }
      var entry = function (payload) { handler(payload); };
      set.add(entry);
      return function () { set.delete(entry); };
    },
    // The place of each entry in the plain order of the names, as the backend found it, for the
    // entries of a listing it wrote as columns.
    nameOrder: function (entries) { return nameOrders.get(entries); }
  };
  Object.defineProperty(window, '__ZEMBROL__', { value: Object.freeze(api), writable: false, configurable: false });
})();
)JS";

// The content type comes from a case-insensitive suffix test, and the first match wins. "App.JS"
// gets the JavaScript type; an unknown extension is served as generic bytes.
QString mime_type(const QString& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html;charset=utf-8"}, {".js", "text/javascript;charset=utf-8"},
      {".mjs", "text/javascript;charset=utf-8"}, {".css", "text/css;charset=utf-8"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
      {".json", "application/json"}, {".txt", "text/plain;charset=utf-8"}, {".wasm", "application/wasm"}};
  for (const auto& [ext, type] : types)
    if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return QString::fromLatin1(type);
  return QStringLiteral("application/octet-stream");
}

// The explicit size means the view need not end in NUL, and any NUL inside it is kept.
QString from_utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }


}  // namespace

// Qt requires custom schemes to be registered before the web engine starts, so this has to run
// early in start-up.
void register_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  // Host syntax gives these URLs a host and lets is_app_url compare it exactly.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: the page is a secure context like an https page. CORS: module scripts load from it.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl start_url() { return QUrl(QStringLiteral("%1://%2/index.html").arg(kScheme, kHost)); }

// A URL counts as the application's only with the exact scheme and host, no explicit port and no
// user info. An address with a port or with credentials is refused.
bool is_app_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

// Runs the task at once on the GUI thread, or else queues it to the application object's thread.
// Without an application object the task is dropped.
void on_gui(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() == app->thread()) task();
  else QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

namespace {

// A reply token is the rest of the path after this prefix.
constexpr char kReplyPath[] = "/reply/";

// Reads a part of a reply where it lies, in the amounts the engine asks for.
class PartDevice : public QIODevice {
 public:
  // Opened unbuffered at construction, so each engine read goes straight to the body.
  PartDevice(LargeReplies::Part part, QObject* parent) : QIODevice(parent), part_(std::move(part)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  qint64 size() const override { return static_cast<qint64>(part_.to - part_.from); }

 protected:
  qint64 readData(char* data, qint64 max) override {
    // pos() counts from the start of the part, so the body offset is `from` plus pos().
    const auto at = part_.from + static_cast<std::size_t>(pos());
    // Answering -1 at the part's end tells the engine the stream is over.
    if (at >= part_.to) return -1;
    // A read never passes `to`, even though the body goes on into the next part.
    const auto want = std::min(static_cast<std::size_t>(max), part_.to - at);
    return static_cast<qint64>(part_.body->read(at, data, want));
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  // The shared body stays alive while the engine reads, even after take has removed the token.
  LargeReplies::Part part_;
};

}  // namespace

void AssetHandler::serve_reply(QWebEngineUrlRequestJob* job) {
  // Only the application's page may read a reply: a request made by anything else (another
  // origin, a navigation typed in) is refused, and the address works once.
  const QUrl from = job->initiator();
  if (from.scheme() != QLatin1String(kScheme) || from.host() != QLatin1String(kHost)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = job->requestUrl().path();
  // take removes the token. A second request for the same address, or one made after the lifetime,
  // gets UrlNotFound.
  auto part = replies_->take(path.mid(static_cast<qsizetype>(std::strlen(kReplyPath))).toStdString());
  if (!part) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The device is parented to the job, so it goes away with the job.
  job->reply("application/octet-stream", new PartDevice(std::move(*part), job));
}

void AssetHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Only GET requests to the exact application origin are served. Other methods and origins are
  // denied before any path handling.
  if (!is_app_url(url) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // Reply parts are recognized before the path is cleaned, so they never reach the resource
  // lookup.
  if (url.path().startsWith(QLatin1String(kReplyPath))) {
    serve_reply(job);
    return;
  }
  // cleanPath folds "." and ".." segments. The empty path and "/" map to index.html, and anything
  // still relative or holding ".." is refused as invalid.
  QString path = QDir::cleanPath(url.path());
  if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
  if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String(".."))) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  // Files come only from the compiled resource tree under :/ui, never from the disk.
  QFile file(QStringLiteral(":/ui") + path);
  if (!file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The whole file is copied into a buffer owned by the job.
  auto* body = new QBuffer(job);
  body->setData(file.readAll());
  body->open(QIODevice::ReadOnly);
  job->reply(mime_type(path).toUtf8(), body);
}

// Navigation is allowed only to the application's own URLs, so a link elsewhere leaves the page as
// it is.
bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) { return is_app_url(url); }

// Returning no page refuses every new window or tab the page asks for.
QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

void PageBridge::invoke(int id, const QString& name, const QString& args) {
  // on_invoke is set by QtShell after construction. A call that comes before that is ignored.
  if (on_invoke) on_invoke(id, name, args);
}

MainWindow::MainWindow(QtShell& shell) : shell_(shell) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Zembrol"));
  resize(1320, 850);
  setMinimumSize(980, 650);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing hides the window instead of quitting only while the watch is on and the tray icon is
  // visible.
  if (shell_.close_hides()) {
    event->ignore();
    shell_.hide_main();
    return;
  }
  event->accept();
  QCoreApplication::quit();
}

QtShell::QtShell(std::shared_ptr<AppState> state) : state_(std::move(state)) {
  framework_ = std::make_unique<Framework>(*this);

  profile_ = new QWebEngineProfile(QStringLiteral("zembrol"), this);
  // Persistent web storage lives in the data folder. A cache path is set, but the HTTP cache is
  // kept in memory only.
  profile_->setPersistentStoragePath(QString::fromStdString((state_->data_folder / "webview").string()));
  profile_->setCachePath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                         QStringLiteral("/com.zembrol.desktop/webview"));
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setSpellCheckEnabled(false);
  // The scheme handler shares large_replies_ with dispatch: dispatch fills it and the handler
  // drains it.
  assets_ = new AssetHandler(large_replies_, this);
  profile_->installUrlSchemeHandler(kScheme, assets_);

  window_ = new MainWindow(*this);
  window_->setWindowIcon(app_icon());
  view_ = new QWebEngineView(window_);
  // The page is made on this profile, so it uses the scheme handler installed above.
  page_ = new AppPage(profile_, view_);
  page_->setBackgroundColor(QColor(0xf6, 0xf7, 0xf7));
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page_->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
  // The page asks for nothing the shell does not give by itself (camera, location, notifications).
  QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
                   [page = page_](const QUrl& origin, QWebEnginePage::Feature feature) {
                     // Every feature request is denied, whatever its origin.
                     page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                   });

  bridge_ = new PageBridge(this);
  // Page calls reach dispatch through the bridge's callback.
  bridge_->on_invoke = [this](int id, QString name, QString args) { dispatch(id, name, args); };
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("zembrol"), bridge_);
  // Registered in the main world, where the injected script also runs, so the script sees
  // qt.webChannelTransport.
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);

  QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QByteArray source;
  // Without the channel library the bootstrap still runs but returns early, since QWebChannel is
  // not a function, and the page then gets no API.
  if (channel_js.open(QIODevice::ReadOnly)) source = channel_js.readAll();
  else std::fprintf(stderr, "qwebchannel.js introuvable dans les ressources de Qt\n");
  // The channel library comes first in the same script, so QWebChannel is defined when the
  // bootstrap checks for it.
  source += "\n";
  source += bootstrap_js;
  QWebEngineScript script;
  script.setName(QStringLiteral("zembrol-bridge"));
  script.setSourceCode(QString::fromUtf8(source));
  // Injected at document creation, before any page script, so window.__ZEMBROL__ exists when the
  // interface starts.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  // Subframes get no bridge or API.
  script.setRunsOnSubFrames(false);
  page_->scripts().insert(script);

  view_->setPage(page_);
  window_->setCentralWidget(view_);
  page_->load(start_url());
  // The engine runs no animation frame for a page it believes hidden, and the interface reports
  // ready from one: the window counts as shown for the engine while nothing is mapped on screen.
  window_->setAttribute(Qt::WA_DontShowOnScreen, true);
  // Shown but not mapped on screen; show_main later clears the attribute.
  window_->show();
}

QtShell::~QtShell() = default;

QWidget* QtShell::window() { return window_; }

void QtShell::dispatch(int id, const QString& qname, const QString& qargs) {
  // A guarded pointer: a reply arriving after the bridge is destroyed is dropped instead of
  // emitted.
  QPointer<PageBridge> bridge = bridge_;
  // The reply may run on any thread. It builds the body there and posts only the signal to the GUI
  // thread.
  ReplyFn reply = [bridge, id, replies = large_replies_](Outcome outcome) {
    bool ok = outcome.ok();
    if (ok) {
      auto body = std::make_shared<LargeReplies::Body>(std::move(*outcome));
      // A listing's columns are bytes, never text: they always leave the bridge.
      const bool columns = body->pieces.front().starts_with(storage_analyzer::page_listing_magic);
      if (columns || body->size() >= LargeReplies::streamed_bytes) {
        QStringList urls;
        // A large listing's head, with its first rows, is fetched as a part of its own.
        const bool large = body->size() >= LargeReplies::streamed_bytes;
        // Only a columnar listing of at least 256 KiB gets its head as a separate part. A 3 MiB
        // listing with a 40 KiB head gives the head part plus one part for the rest.
        const std::size_t head = columns && large ? body->pieces.front().size() : 0;
        for (const auto& token : replies->put(std::move(body), head))
          urls.push_back(QStringLiteral("%1://%2%3%4").arg(kScheme, kHost, kReplyPath, QString::fromLatin1(token.c_str())));
        // The signal and the expiry timer are set up on the GUI thread. The timer fires one second
        // past the lifetime, so every part of this put is past its deadline when expire runs.
        on_gui([bridge, id, urls, replies] {
          if (bridge) Q_EMIT bridge->streamed(id, urls);
          // A page that never comes for its reply (it was reloaded) must not keep it in memory.
          QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(replies->lifetime()) +
                                 std::chrono::seconds(1),
                             [replies] { replies->expire(); });
        });
        return;
      }
      // A smaller reply is joined into one string and sent as text over the channel.
      std::string joined;
      joined.reserve(body->size());
      for (auto p : body->pieces) joined += p;
      QString text = from_utf8(joined);
      on_gui([bridge, id, text] {
        if (bridge) Q_EMIT bridge->replied(id, true, text);
      });
      return;
    }
    // Errors always go as text, whatever their size.
    QString text = from_utf8(outcome.error());
    on_gui([bridge, id, text] {
      if (bridge) Q_EMIT bridge->replied(id, false, text);
    });
  };
  // Only the application's own page may call; anything else loaded in the view is refused.
  if (!is_app_url(page_->url())) {
    reply(fail(i18n::t("Appel refusé : cette page n’appartient pas à Zembrol.",
                       "Call refused: this page does not belong to Zembrol.")));
    return;
  }
  const std::string name = qname.toStdString();
  // Argument text that is not JSON is answered with the parse error.
  auto args = read_call_args(qargs.toStdString());
  if (!args) {
    reply(fail(args.error()));
    return;
  }
  // Names starting with "framework:" go to the framework handler, not the command table. A
  // repeated key is refused first, and a name the framework does not handle gets a not-allowed
  // reply.
  if (name.rfind("framework:", 0) == 0) {
    if (args->repeated) reply(fail(repeated_arg_error(name, *args->repeated)));
    else if (!framework_->handle(name, args->value, reply)) {
      reply(fail(i18n::format(i18n::t("Appel {} non autorisé", "Call {} not allowed"), {name})));
    }
    return;
  }
  // Marks the call as coming from the page, so commands may answer listings in the columnar form
  // that the bootstrap decodes.
  args->page = true;
  // Unknown names get the same "not found" text as in the headless front end.
  if (!invoke_handler(*app_, name, *args, reply)) reply(fail("Command " + name + " not found"));
}

void QtShell::emit(std::string_view event, const Json& payload) {
  QString name = from_utf8(event);
  // The payload is serialized on the calling thread; only the signal is posted.
  QString text = from_utf8(json_text(payload));
  QPointer<PageBridge> bridge = bridge_;
  on_gui([bridge, name, text] {
    if (bridge) Q_EMIT bridge->emitted(name, text);
  });
}

void QtShell::show_main() {
  on_gui([this] {
    if (window_) {
      // The window was shown off-screen at construction. It is hidden, the attribute is cleared
      // and it is shown again, so that it appears on screen.
      if (window_->testAttribute(Qt::WA_DontShowOnScreen)) {
        window_->hide();
        window_->setAttribute(Qt::WA_DontShowOnScreen, false);
      }
      window_->show();
      // Clears only the minimized bit and keeps a maximized or full-screen state.
      window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
      window_->raise();
      window_->activateWindow();
    }
    // window-shown is emitted even when the window is already gone.
    emit("window-shown", nullptr);
  });
}

void QtShell::hide_main() {
  on_gui([this] {
    if (window_) window_->hide();
  });
}

void QtShell::app_ready() {
  // exchange lets only the first of app_ready and the 3 second timer show the window.
  if (show_when_ready_.exchange(false)) show_main();
}

bool QtShell::close_hides() {
  // Settings are read from the store at each close, so turning the watch off applies at the next
  // close.
  if (!state_->settings_store->load().watch.enabled) return false;
  std::lock_guard lock(state_->tray_menu_lock);
  return tray_ != nullptr && tray_->isVisible();
}

void QtShell::start(const StartOptions& options) {
  const Settings settings = state_->settings_store->load();
  bool stay_hidden = false;
  if (settings.watch.enabled) {
    // Without a tray the application is still usable: the window shows and closing it quits.
    if (auto made = create_tray(); !made)
      std::fprintf(stderr, "Icône de veille indisponible : %s\n", made.error().c_str());
    // The background option only matters while the watch is on.
    stay_hidden = options.background;
  }
  if (stay_hidden) {
    hide_main();
  } else {
    show_when_ready_.store(true);
    // If the page never reports ready, the window still shows after 3 seconds.
    QTimer::singleShot(3000, this, [this] {
      if (show_when_ready_.exchange(false)) show_main();
    });
  }
  App* app = app_;
  // Both threads are detached and nothing joins them, so the App they use must outlive them.
  std::thread([app] { watch_scheduler(*app); }).detach();
  std::thread([app] { index_restorer(*app); }).detach();
}

void QtShell::shut_down() {
  // Jobs are stopped and the preview child ended before the window and engine objects are
  // destroyed.
  on_exit(*state_);
  drop_tray();
  // The page goes before its profile, as the engine requires.
  if (view_) view_->setPage(nullptr);
  // The page is deleted explicitly. The profile is a child of the shell and is destroyed with it
  // later.
  delete page_;
  page_ = nullptr;
  // Deleting the window also deletes the view, its child, so view_ is only cleared.
  delete window_;
  window_ = nullptr;
  view_ = nullptr;
}

}  // namespace zembrol::shell
