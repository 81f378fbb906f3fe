#pragma once
// The .env files: NAME=value settings read at start-up from the working folder (or its nearest
// parent that has one) and from the data folder, for the variables the program reads. They are
// kept inside the process and never exported, so programs the application starts never see them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zembrol::ai {

// NAME=value lines of one .env file (comments, blank lines, `export ` and quotes handled; a line
// that cannot be read is skipped).
std::map<std::string, std::string> parse_env(std::string_view text);

// Reads the .env of the working folder (or of its nearest parent that has one), then the one in
// the data folder. The environment wins over both files and the first file over the second.
void load_env(const std::filesystem::path& data_folder, const std::filesystem::path& working_folder);

// A variable the program reads: the environment's value, else the one loaded from a .env file.
std::optional<std::string> env_setting(const std::string& name);

}  // namespace zembrol::ai
