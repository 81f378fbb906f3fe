#pragma once
// How every part of the backend runs git in a repository it found on disk (the program itself is
// found by `platform::git_binary`).
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace zembrol::platform {

// A run of `git` in `repo` that starts no program the repository names: its hooks, its fsmonitor
// and its signature program are switched off on the command line, which the git processes it
// starts for submodules inherit; `config` adds further "-c" pairs. safe.directory is left alone,
// so git keeps refusing another account's repository. Paths unquoted, C locale, no prompt, no
// optional lock; standard error discarded; 30 s limit.
RunSpec git_spec(const std::string& git, const std::filesystem::path& repo, const std::vector<std::string>& args,
                 const std::vector<std::string>& config = {});

}  // namespace zembrol::platform
