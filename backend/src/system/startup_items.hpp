#pragma once
// Startup programs and the journal of their changes.
#include <filesystem>

namespace zembrol {

// startup.json; the store holds only its path.
class Journal {
 public:
  explicit Journal(const std::filesystem::path& data_folder) : path_(data_folder / "startup.json") {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zembrol
