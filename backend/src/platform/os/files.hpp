#pragma once
// File helpers every module shares: the one atomic writer and whole-file reads.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/os/text.hpp"

namespace zembrol::os {

// `folder` + "/" + `name`, without doubling a "/" that ends the folder.
std::string child_path(std::string_view folder, std::string_view name);


// Writes every byte to the descriptor, retrying short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

Result<std::string> read_file(const std::filesystem::path& path);

// What the path names, links followed, is a folder / a regular file.
bool is_folder(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);

// Adds one line (which ends with "\n") at the end of a journal opened O_RDWR | O_APPEND, on a
// line of its own: after a last line that was cut (a full disk, a crash) the missing line feed
// comes first. The line is written whole or not at all: what a failed write left is cut off again.
Status append_line(int fd, std::string_view line);
// The same on the file at `path`, created (with its folder) when missing.
Status append_line(const std::filesystem::path& path, std::string_view line);

// Writes `bytes` to `temp` (created or truncated), syncs it, renames it over `target` and syncs
// the folder. The parent folder is created first. On failure `target` is untouched.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const std::filesystem::path& temp);

// Same, with a temporary name of its own beside `target` (".{name}.{pid}.{n}.tmp"), so that two
// concurrent writers never share one temporary file.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

Status create_folders(const std::filesystem::path& folder);

// Writes a file the user named (an export, a report): created, or replaced in place when it is a
// regular file. Anything else is refused without waiting: a FIFO, a device or a socket.
Status write_user_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zembrol::os
