#include "app/shell_instance.hpp"

#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zembrol::shell {

namespace {

// $XDG_RUNTIME_DIR, else a private folder of this user under /tmp (refused when someone else
// owns it or may write in it).
std::string runtime_folder() {
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && d[0] == '/') {
    struct stat st {};
    if (::stat(d, &st) == 0 && S_ISDIR(st.st_mode)) return d;
  }
  std::string dir = "/tmp/zembrol-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
    return {};
  return dir;
}

constexpr char kShowRequest[] = "show\n";

}  // namespace

SingleInstance::SingleInstance() : folder_(runtime_folder()) {}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::acquire() {
  // Without a private folder there is nowhere safe to meet: run on, as a lone instance.
  if (folder_.empty()) return true;
  const std::string path = folder_ + "/com.zembrol.desktop.lock";
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return true;
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
  ::close(lock_fd_);
  lock_fd_ = -1;
  return false;
}

bool SingleInstance::ask_to_show() {
  const QString name = QString::fromStdString(folder_ + "/com.zembrol.desktop.sock");
  // The running instance may still be starting and not listening yet.
  for (int attempt = 0; attempt < 50; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(200)) {
      socket.write(kShowRequest);
      bool sent = socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      return sent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void SingleInstance::listen(std::function<void()> show) {
  if (lock_fd_ < 0) return;
  const QString name = QString::fromStdString(folder_ + "/com.zembrol.desktop.sock");
  // Holding the lock means any socket file left there belongs to a process that has ended.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) return;
  QObject::connect(server_, &QLocalServer::newConnection, server_, [this, show] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, show] {
        if (socket->readAll().contains("show")) show();
        socket->disconnectFromServer();
      });
    }
  });
}

void SingleInstance::release() {
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace zembrol::shell
