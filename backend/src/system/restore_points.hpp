#pragma once
// System restore points. This system keeps none, so listing and deleting answer that they are not
// supported; what the Windows build sends to PowerShell (the elevated scripts, their encoding)
// and how it reads the answer are kept as pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol::restore_points {

// JSON keys are the member names, in this order.
struct RestorePoint {
  std::string id;           // a GUID in braces
  std::string date;         // "yyyy-MM-dd HH:mm:ss", local time
  std::string description;  // empty when no restore point matches the copy
};

struct RestoreList {
  std::vector<RestorePoint> points;    // oldest first
  std::optional<std::uint64_t> used;   // null when 0 or not a number
};

// The result of deleting restore points or snapshots.
struct DeleteResult {
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;
  std::uint64_t freedBytes = 0;
};

Json to_json(const RestorePoint& p);
Json to_json(const RestoreList& l);
Json to_json(const DeleteResult& r);

// Exactly 38 characters: "{", hexadecimal digits (either case) and dashes anywhere, "}".
bool valid_id(std::string_view id);

// The listing script's answer: `points` a list or a single object (a list of one), entries
// without a text `id` or with an invalid one dropped, `date` and `description` empty when they
// are not texts; `used` kept when it is an integer above 0. Text that is not JSON gives the JSON
// reader's error.
Result<RestoreList> parse_list(std::string_view text);

// "Restore points are not supported on this system."
Result<RestoreList> list();

// "No valid restore point to delete." when no id is valid, else "not supported": nothing is
// ever deleted here.
Result<DeleteResult> remove(const std::vector<std::string>& ids);

namespace windows {

// Base64 (standard alphabet, "=" padding) of the text's UTF-16LE bytes: PowerShell's
// -EncodedCommand form.
std::string encode(std::string_view text);

// The listing script: every shadow copy, oldest first, with the description of the restore
// point made within 10 minutes of it, and the space all copies use.
std::string list_script();

// The deletion script for ids that passed `valid_id`.
std::string delete_script(const std::vector<std::string>& ids);

// "zembrol-restore-{pid}.json", the result file in the temporary folder.
std::string result_file_name(unsigned long pid);

// The script run with administrator rights: stop on errors, `$out` the result path (single
// quotes doubled), then the given script.
std::string inner_script(std::string_view result_path, std::string_view script);

// The unprivileged script that asks for elevation and waits; exit code 5 when it is refused.
std::string outer_script(std::string_view encoded_inner);

// The arguments of the unprivileged PowerShell process.
std::vector<std::string> powershell_args(std::string_view encoded_outer);

// The result file's text without its leading byte-order marks.
std::string without_bom(std::string_view text);

}  // namespace windows

}  // namespace zembrol::restore_points
