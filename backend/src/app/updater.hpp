#pragma once
// The updater: reads the release feed over HTTPS, downloads the new program, checks its minisign
// signature against the build's public key and only then replaces the installed executable.
//
// The feed is one JSON object:
//   {"version": "1.0.0",            newest release, semantic version
//    "notes": "…",                  release notes (optional, text or null)
//    "pub_date": "2025-06-01T…Z",   publication date (optional, text or null)
//    "url": "https://…",            the Linux x86-64 executable itself (HTTPS only)
//    "signature": "…"}              its .minisig file, as text or as base64 of that text
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol::updater {

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

Reason read_release(const Json& v, Release& out);

// How to reach the server. The defaults trust the system's certificate authorities.
struct Transfer {
  std::string ca_file;  // a private authority instead of the system's (tests)
  long timeout_seconds = 60;
  std::uint64_t max_bytes = 512ull << 20;
};

// Bytes received so far and the announced total, when the server gave one.
using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// GET over HTTPS only, certificates verified, no redirect followed; anything but 200 fails.
Result<std::string> https_get(const std::string& url, const Transfer& transfer, const Progress& progress = {});

// Fills {{current_version}}, {{target}} and {{arch}} of the feed address.
std::string feed_url(std::string_view endpoint, std::string_view version, std::string_view target,
                     std::string_view arch);

// Semantic-version order; nothing when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The release when the feed offers a newer version than `current`, else nothing.
Result<std::optional<Release>> check(const std::string& url, std::string_view current, const Transfer& transfer);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the minisign .pub file, its key line alone, or the file's text in base64.
Result<PublicKey> parse_public_key(std::string_view text);

// Checks a minisign signature (the .minisig file, or its text in base64) of `data`: the key id,
// the signature ("Ed" over the data, or "ED" over its BLAKE2b-512) and the trusted comment's.
Status verify(std::string_view data, std::string_view signature, const PublicKey& key);

// Replaces `target` by `data` in one rename: written beside it, synced, given its mode.
Status install(const std::filesystem::path& target, std::string_view data);

// Downloads the release, verifies it and installs it over `target`. Nothing is written before the
// signature has been verified.
Status download_and_install(const Release& release, std::string_view public_key, const std::filesystem::path& target,
                            const Transfer& transfer, const Progress& progress);

// The running program's file (symbolic links resolved).
std::filesystem::path current_executable();

// A package manager owns installs that carry a file "managed-install" beside the program.
bool managed_install(const std::filesystem::path& executable);

}  // namespace zembrol::updater
