#pragma once
// UTF-8 text helpers for what comes from the system (names, program output), which need not be
// valid UTF-8.
#include <string>
#include <string_view>

namespace zembrol::os {

// Whether the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// Every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// Lower-case by the C.UTF-8 locale's simple mapping of each character; invalid sequences become
// U+FFFD first.
std::string lower(std::string_view text);

// Without Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode(std::string_view text);

}  // namespace zembrol::os
