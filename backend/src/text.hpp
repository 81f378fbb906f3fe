#pragma once
// Text helpers shared by every module that shows names and paths.
#include <string>
#include <string_view>

namespace zembrol::text {

// Whether the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zembrol::text
