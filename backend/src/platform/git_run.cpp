/*
 * Builds the RunSpec of one git run: the fixed -C and -c options, then the caller's config pairs,
 * then the command's arguments, plus a fixed environment, discarded standard error and a time
 * limit.
 */
#include "platform/git_run.hpp"

namespace zembrol::platform {

RunSpec git_spec(const std::string& git, const std::filesystem::path& repo, const std::vector<std::string>& args,
                 const std::vector<std::string>& config) {
  RunSpec spec;
  spec.program = git;
  spec.args = {"-C", repo.string(), "-c", "core.fsmonitor=false", "-c", "core.quotepath=false",
               "-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false"};
  // The config pairs go before `args`, because git reads -c only before the subcommand.
  spec.args.insert(spec.args.end(), config.begin(), config.end());
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}};
  spec.capture_stderr = false;
  spec.timeout = std::chrono::seconds(30);
  return spec;
}

}  // namespace zembrol::platform
