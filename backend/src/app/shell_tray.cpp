// The tray icon of the background watch: its menu, the texts that follow the last watch report
// and the badge painted on the icon when the report passes the user's threshold.
#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "core/i18n.hpp"
#include "app/shell.hpp"
#include "app/setup.hpp"
#include "platform/platform.hpp"
#include "core/byte_size.hpp"
#include "watch/watch.hpp"

namespace zembrol {

// The entries that follow the last watch report (kept in AppState::tray_menu).
struct TrayMenu {
  // QPointer fields become null once their QAction is destroyed with the menu, which is why
  // relabel_tray tests each one before use.
  QPointer<QAction> info_item;
  QPointer<QAction> clean_item;
  QPointer<QAction> trash_item;
};

}  // namespace zembrol

namespace zembrol::shell {

namespace {

// kSmall is 50 MiB, 52,428,800 bytes. A report below it counts as nothing to clean, and a trash
// below it keeps the trash entry disabled.
constexpr std::uint64_t kMib = 1048576;
constexpr std::uint64_t kSmall = 50 * kMib;

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string no_tray_text() { return i18n::t("aucune zone de notification sur ce bureau", "no system tray on this desktop"); }

// Every coordinate is a fraction of size, so each pixmap size is drawn from the same geometry
// rather than scaled from one bitmap.
QImage draw_icon(int size) {
  QImage image(size, size, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QLinearGradient g(0, 0, s, s);
  g.setColorAt(0, QColor(42, 197, 164));
  g.setColorAt(1, QColor(14, 120, 110));
  QPainterPath tile;
  tile.addRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.22, s * 0.22);
  p.fillPath(tile, g);
  QPainterPath z;
  z.moveTo(s * 0.28, s * 0.27);
  z.lineTo(s * 0.72, s * 0.27);
  z.lineTo(s * 0.72, s * 0.38);
  z.lineTo(s * 0.44, s * 0.62);
  z.lineTo(s * 0.72, s * 0.62);
  z.lineTo(s * 0.72, s * 0.73);
  z.lineTo(s * 0.28, s * 0.73);
  z.lineTo(s * 0.28, s * 0.62);
  z.lineTo(s * 0.56, s * 0.38);
  z.lineTo(s * 0.28, s * 0.38);
  z.closeSubpath();
  p.fillPath(z, QColor(255, 255, 255));
  return image;
}

struct Texts {
  std::string status;
  std::string clean;
  bool clean_enabled = false;
  std::string trash;
  bool trash_enabled = false;
};

// With no report, only the status differs and both actions stay disabled. With totalBytes at 10
// MiB, the status says nothing to clean and Clean stays disabled. At 80 MiB, both the status and
// the Clean entry show the size. The trash entry depends only on trashBytes, which may be absent.
Texts texts_for(const std::optional<WatchReport>& report) {
  Texts t;
  const std::string bin = platform::trash_name();
  if (!report) t.status = i18n::t("Veille active · première vérification à venir", "Watch on · first check coming up");
  else if (report->totalBytes < kSmall) t.status = i18n::t("Rien à nettoyer pour le moment", "Nothing to clean up right now");
  else t.status = i18n::format(i18n::t("{} récupérables sans risque", "{} can be safely freed"), {human(report->totalBytes)});
  if (report && report->totalBytes >= kSmall) {
    t.clean = i18n::format(i18n::t("Nettoyer {}…", "Clean up {}…"), {human(report->totalBytes)});
    t.clean_enabled = true;
  } else {
    t.clean = i18n::t("Nettoyer…", "Clean up…");
  }
  if (report && report->trashBytes && *report->trashBytes >= kSmall) {
    t.trash = i18n::format(i18n::t("Vider la {} ({})…", "Empty the {} ({})…"), {bin, human(*report->trashBytes)});
    t.trash_enabled = true;
  } else {
    t.trash = i18n::format(i18n::t("Vider la {}…", "Empty the {}…"), {bin});
  }
  return t;
}

// No report means no badge; otherwise the badge shows when either the total or the trash passes
// the threshold, as judged by worth_acting and trash_over.
bool badge_on(const std::optional<WatchReport>& report, std::uint64_t threshold_mib) {
  return report && (worth_acting(*report, threshold_mib) || trash_over(*report, threshold_mib));
}

// A disc at the bottom-right corner: a dark ring around a teal core.
void paint_badge(QImage& image) {
  // For a 16-pixel icon: r = lround(2.56) = 3, the margin 16/12 = 1 is raised to 2, ring =
  // ceil(0.66) = 1, big = 4, and the centre is at (11, 11). At 64 pixels: r = 10, margin 5, ring
  // 3, centre (49, 49).
  const int w = image.width(), h = image.height();
  const int m = std::min(w, h);
  int r = static_cast<int>(std::lround(static_cast<float>(m) * 0.16f));
  if (r < 3) r = 3;
  int margin = m / 12;
  if (margin < 2) margin = 2;
  const int ring = static_cast<int>(std::ceil(static_cast<float>(r) * 0.22f));
  const int big = r + ring;
  const int cx = w - (r + margin), cy = h - (r + margin);
  // Loops are clamped to the image. setPixel overwrites, so drawing the big dark disc first and
  // the core second leaves a dark ring ring pixels wide.
  auto disc = [&](int radius, QRgb colour) {
    for (int y = std::max(cy - radius, 0); y <= std::min(cy + radius, h - 1); ++y)
      for (int x = std::max(cx - radius, 0); x <= std::min(cx + radius, w - 1); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) image.setPixel(x, y, colour);
  };
  disc(big, qRgba(6, 32, 34, 255));
  disc(r, qRgba(42, 197, 164, 255));
}

}  // namespace

// Built once, on first call, by the static initialiser; later calls return the same icon.
QIcon app_icon() {
  static const QIcon icon = [] {
    QIcon i;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) i.addPixmap(QPixmap::fromImage(draw_icon(size)));
    return i;
  }();
  return icon;
}

// Calling it again while a tray exists does nothing. Without a tray host it still returns ok, and
// tray_menu stays unset, so relabel_tray then has nothing to update.
Status QtShell::build_tray() {
  if (tray_) return ok();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // A desktop without a tray host is no failure: the watch runs and notifies without an icon,
    // and closing the window quits.
    std::fprintf(stderr, "Icône de veille indisponible : %s\n", no_tray_text().c_str());
    return ok();
  }

  // The menu has no parent; drop_tray deletes it explicitly.
  auto* menu = new QMenu();
  auto add = [&](const char* id, const std::string& text, bool enabled) {
    QAction* a = menu->addAction(q(text));
    a->setObjectName(QString::fromLatin1(id));
    a->setEnabled(enabled);
    // id points to a string literal, so capturing the pointer stays valid for the program's life.
    QObject::connect(a, &QAction::triggered, this, [this, id] { tray_action(QString::fromLatin1(id)); });
    return a;
  };
  // Starts from the texts for no report; the relabel_tray call below replaces them if a report
  // already exists.
  const Texts t = texts_for(std::nullopt);
  QAction* info = add("info", t.status, false);
  QAction* clean = add("clean", t.clean, false);
  QAction* trash = add("empty-trash", t.trash, false);
  menu->addSeparator();
  add("check", i18n::t("Vérifier maintenant", "Check now"), true);
  add("open", i18n::t("Ouvrir Zembrol", "Open Zembrol"), true);
  add("tray-check-updates", i18n::t("Rechercher les mises à jour", "Check for updates"), true);
  menu->addSeparator();
  add("quit", i18n::t("Quitter Zembrol", "Quit Zembrol"), true);

  auto* icon = new QSystemTrayIcon(app_icon(), this);
  icon->setToolTip(QStringLiteral("Zembrol"));
  icon->setContextMenu(menu);
  // The menu opens on a left click as well.
  QObject::connect(icon, &QSystemTrayIcon::activated, menu, [menu](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
  });
  icon->show();
  {
    // relabel_tray reads tray_menu under this lock, so the pointers and the items are published
    // together.
    std::lock_guard lock(state_->tray_menu_lock);
    tray_ = icon;
    tray_menu_ = menu;
    state_->tray_menu = std::make_shared<TrayMenu>(TrayMenu{info, clean, trash});
  }
  relabel_tray();
  return ok();
}

void QtShell::drop_tray() {
  // Cleared so that after a rebuild, whose icon starts plain, relabel_tray compares against false
  // and paints the badge again if it is due.
  state_->badge_shown.store(false);
  QSystemTrayIcon* icon = nullptr;
  QMenu* menu = nullptr;
  {
    std::lock_guard lock(state_->tray_menu_lock);
    state_->tray_menu.reset();
    // The pointers are taken under the lock, but the objects are deleted after it is released.
    icon = tray_;
    menu = tray_menu_;
    tray_ = nullptr;
    tray_menu_ = nullptr;
  }
  if (icon) {
    icon->hide();
    delete icon;
  }
  delete menu;
}

void QtShell::relabel_tray() {
  // Takes last_report_lock before tray_menu_lock and holds both, copying the report before
  // building texts from it.
  std::lock_guard report_lock(state_->last_report_lock);
  const std::optional<WatchReport> report = state_->last_report;
  std::lock_guard lock(state_->tray_menu_lock);
  if (!state_->tray_menu) return;
  const Texts t = texts_for(report);
  TrayMenu& items = *state_->tray_menu;
  if (items.info_item) items.info_item->setText(q(t.status));
  if (items.clean_item) {
    items.clean_item->setText(q(t.clean));
    items.clean_item->setEnabled(t.clean_enabled);
  }
  if (items.trash_item) {
    items.trash_item->setText(q(t.trash));
    items.trash_item->setEnabled(t.trash_enabled);
  }
  // Settings are loaded on every call, so a threshold change applies at the next relabel.
  const bool on = badge_on(report, state_->settings_store->load().watch.thresholdMib);
  // exchange stores the new state and returns the old one in one step, so the icon is redrawn only
  // when the badge actually changes.
  const bool was = state_->badge_shown.exchange(on);
  if (!tray_) return;
  tray_->setToolTip(QStringLiteral("Zembrol · ") + q(t.status));
  if (on != was) {
    QIcon next;
    for (int size : {16, 24, 32, 48, 64}) {
      QImage image = draw_icon(size);
      if (on) paint_badge(image);
      next.addPixmap(QPixmap::fromImage(image));
    }
    tray_->setIcon(next);
  }
}

// The clean, trash and update entries open the window first, then send their event to it.
void QtShell::tray_action(const QString& id) {
  if (id == QLatin1String("open")) {
    show_main();
  } else if (id == QLatin1String("quit")) {
    QCoreApplication::exit(0);
  } else if (id == QLatin1String("clean")) {
    show_main();
    emit("watch-open", nullptr);
  } else if (id == QLatin1String("empty-trash")) {
    show_main();
    emit("trash-open", nullptr);
  } else if (id == QLatin1String("check")) {
    // The watch check runs on a thread of its own so that the menu returns at once.
    App* app = app_;
    // app_ is copied into the detached thread; main never deletes the App, and ends the process
    // with _Exit.
    std::thread([app] { watch_check_now(*app); }).detach();
  } else if (id == QLatin1String("tray-check-updates")) {
    show_main();
    emit("check-updates", nullptr);
  }
}

// Without a QCoreApplication it fails at once. On the GUI thread it builds directly; from another
// thread it blocks until the posted build has set the promise.
Status QtShell::create_tray() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return fail(no_tray_text());
  if (QThread::currentThread() == app->thread()) return build_tray();
  // From a command's thread: the tray is built on the GUI thread, which is never waiting for
  // this one, and its outcome handed back.
  auto made = std::make_shared<std::promise<Status>>();
  auto outcome = made->get_future();
  on_gui([this, made] { made->set_value(build_tray()); });
  return outcome.get();
}

void QtShell::remove_tray() {
  on_gui([this] { drop_tray(); });
}

void QtShell::update_tray() {
  on_gui([this] { relabel_tray(); });
}

// Rebuilds only if a tray exists. The fixed entries get their texts only in build_tray, so a full
// rebuild is what changes their language. The string argument is ignored, and the function always
// returns true.
bool QtShell::post_tray_rebuild(std::string*) {
  on_gui([this] {
    bool present;
    {
      std::lock_guard lock(state_->tray_menu_lock);
      present = state_->tray_menu != nullptr;
    }
    if (!present) return;
    drop_tray();
    if (auto made = build_tray(); !made)
      std::fprintf(stderr, "Icône de veille après changement de langue : %s\n", made.error().c_str());
  });
  return true;
}

}  // namespace zembrol::shell
