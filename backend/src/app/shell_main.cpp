// Zembrol with its window: one instance per user, the shared setup, the window shell and the
// event loop; at the end the exit handler, then the process ends without waiting for job threads.
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "app/shell.hpp"
#include "app/shell_instance.hpp"

using namespace zembrol;

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(signal_pipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop normally, so the exit handler still runs.
void quit_on_signals(QObject* parent) {
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char buf[16];
    while (::read(signal_pipe[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  shell::StartOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--background") == 0) options.background = true;

  shell::SingleInstance instance;
  if (!instance.acquire()) {
    // A start at login must not pull the window of a running instance to the front.
    if (!options.background) {
      QCoreApplication messenger(argc, argv);
      if (!instance.ask_to_show()) std::fprintf(stderr, "Zembrol est déjà ouvert mais ne répond pas.\n");
    }
    return 0;
  }

  shell::register_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qt_app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zembrol"));
  QApplication::setApplicationVersion(QStringLiteral(ZEMBROL_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("com.zembrol.desktop"));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(shell::app_icon());
  quit_on_signals(&qt_app);

  auto state = setup_state();
  // Both live until the process ends: job threads may still hold them when the loop is over.
  auto* window_shell = new shell::QtShell(state);
  auto* app = new App(state, *window_shell, window_shell);
  window_shell->attach(*app);
  window_shell->release_instance = [&instance] { instance.release(); };
  instance.listen([window_shell] { window_shell->show_main(); });
  window_shell->start(options);

  int code = QApplication::exec();
  window_shell->shut_down();
  instance.release();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
