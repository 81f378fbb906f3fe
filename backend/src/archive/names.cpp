/*
 * Builds the names that archive jobs give to new things created beside existing ones.
 */
#include "archive/names.hpp"

namespace zembrol::archive_names {

std::string numbered(std::string_view name, std::uint64_t n) {
  auto dot = name.rfind('.');
  std::string_view stem = name, ext;
  // A dot at position 0 does not split, so ".profile" becomes ".profile (2)", while "a.tar.gz"
  // becomes "a.tar (2).gz".
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

std::string temporary_name(std::string_view name) { return "." + std::string(name) + ".zembrol-partiel"; }

}  // namespace zembrol::archive_names
