#pragma once
// Job slots. A slot holds the id of the current job of one kind (0 = none); a job's token reports
// cancelled as soon as the slot holds anything else, so a later start supersedes it and a cancel
// (storing 0) stops it, without any other signal.
#include <atomic>
#include <cstdint>
#include <memory>

namespace zembrol {

class Cancel;

class Slot {
 public:
  Slot() : value_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  Cancel start(std::uint64_t id) const;
  void cancel() const { value_->exchange(0); }
  std::uint64_t current() const { return value_->load(); }

 private:
  friend class Cancel;
  std::shared_ptr<std::atomic<std::uint64_t>> value_;
};

class Cancel {
 public:
  Cancel(Slot slot, std::uint64_t id) : slot_(std::move(slot)), id_(id) {}

  bool is_set() const { return slot_.value_->load() != id_; }
  std::uint64_t id() const { return id_; }

  // A token on a private slot that nobody else can reach: it never reports cancelled.
  static Cancel never();

 private:
  Slot slot_;
  std::uint64_t id_;
};

inline Cancel Slot::start(std::uint64_t id) const {
  value_->exchange(id);
  return Cancel(*this, id);
}

}  // namespace zembrol
