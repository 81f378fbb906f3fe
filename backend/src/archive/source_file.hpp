#pragma once
// How the compression and archive jobs see what they read: the attributes of an entry from one
// statx read without following links, and a source opened for reading that is never a link, a
// FIFO or a device (so no read can block on a pipe or run forever on /dev/zero).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/os/dir_fd.hpp"

namespace zembrol::source_file {

struct Attributes {
  bool folder = false;
  // A symbolic link, or a folder that is the root of another mount: listed, never entered.
  bool link = false;
  bool read_only = false;   // no write bit for the owner, or immutable or append-only
  bool sparse = false;      // a regular file whose blocks hold less than its length
  bool compressed = false;  // the file system stores it compressed
  bool encrypted = false;
  // Files are never online-only on this system.
  static constexpr bool cloud_only = false;
};

// `parent` is the metadata of the folder holding the entry; without it (an item chosen by the
// user) a mount root counts as an ordinary folder, since a chosen drive is meant to be entered.
Attributes attributes_of(const struct statx& meta, const struct statx* parent = nullptr);

// Metadata without following a link at the end; false (and errno set) when it cannot be read.
bool read_meta(const std::filesystem::path& path, struct statx& out);
// Metadata with links followed.
bool read_meta_follow(const std::filesystem::path& path, struct statx& out);

// Opens a regular file for reading; a link at the end is refused (ELOOP) and anything but a
// regular file gives EINVAL. `err` holds the errno of a failure.
os::Fd open_source(const std::filesystem::path& path, int& err);

// Reads exactly `size` bytes at `offset` (interruptions retried). The count read; shorter only
// at the end of the file. -1 with errno set on an error.
long long read_at(int fd, std::uint64_t offset, void* buf, std::size_t size);

// Reads up to `size` bytes from the current position, retrying interruptions; -1 on an error.
long long read_some(int fd, void* buf, std::size_t size);

}  // namespace zembrol::source_file
