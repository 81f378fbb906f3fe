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

// Full Unicode lower-casing: `lower`, plus the one letter whose lower case is two characters
// (U+0130 gives "i" and U+0307).
std::string lower_full(std::string_view text);

// Without Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode(std::string_view text);

// The system's text for an errno value in the current language, e.g. "Permission denied (os
// error 13)" / "Permission refusée (erreur système 13)". The common errors have a French text;
// the others keep the system's English one.
std::string error_text(int err);

// A path as it is shown inside a sentence: as UTF-8 (invalid sequences as U+FFFD), and a very
// long one cut in the middle, so an error about it stays readable.
std::string shown_path(std::string_view path);

// Whether any character has the White_Space property.
bool has_unicode_space(std::string_view text);

// The first `n` characters (Unicode scalar values), never cutting one in two.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace zembrol::os
