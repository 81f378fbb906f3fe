#pragma once
// The AI advisor: provider presets, consent, payloads and the answer cache.
#include <filesystem>
#include <mutex>

namespace zembrol {

// ai-cache.json, read when first used.
class AiCache {
 public:
  explicit AiCache(const std::filesystem::path& data_folder) : path_(data_folder / "ai-cache.json") {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

}  // namespace zembrol
