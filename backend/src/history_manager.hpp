/*
 * History and DiskHistory each hold the path of one file in the data folder, history.jsonl and
 * disk-history.jsonl, built from the folder given to the constructor, and each carries its own
 * mutex.
 */
#pragma once
// The journal history.jsonl and the disk samples disk-history.jsonl.
#include <filesystem>
#include <mutex>

#include "json_io.hpp"

namespace zembrol {

class History {
 public:
  explicit History(const std::filesystem::path& data_folder) : path_(data_folder / "history.jsonl") {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  // Mutable, so that const members can lock it too.
  mutable std::mutex mutex_;
};

class DiskHistory {
 public:
  explicit DiskHistory(const std::filesystem::path& data_folder) : path_(data_folder / "disk-history.jsonl") {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

}  // namespace zembrol
