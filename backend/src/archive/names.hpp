#pragma once
// The names the archive jobs give what they create beside existing things.
#include <cstdint>
#include <string>
#include <string_view>

namespace zembrol::archive_names {

// "{stem} ({n}){.ext}": report.docx → report (2).docx, Backup → Backup (2). The extension is split
// at the last dot; a name whose only dot starts it (.profile) has none.
std::string numbered(std::string_view name, std::uint64_t n);

// ".{name}.zembrol-partiel": where a ZIP archive is written until it has been verified.
std::string temporary_name(std::string_view name);

}  // namespace zembrol::archive_names
