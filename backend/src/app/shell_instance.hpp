#pragma once
// One running Zembrol per user. The first process holds a lock file in the user's runtime folder
// for its whole life (the system releases it when the process ends, however it ends) and listens
// on a local socket beside it; a later start asks that process to show its window and leaves.
#include <QObject>

#include <functional>
#include <string>

class QLocalServer;

namespace zembrol::shell {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  SingleInstance();
  ~SingleInstance() override;

  // True when this process is the one instance. Needs no QCoreApplication.
  bool acquire();
  // From a later start: asks the running instance to show its window. False when it could not be reached.
  bool ask_to_show();
  // Starts answering later starts; `show` runs on the GUI thread for each request.
  void listen(std::function<void()> show);
  // Lets the next process become the instance (before a relaunch).
  void release();

 private:
  std::string folder_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace zembrol::shell
