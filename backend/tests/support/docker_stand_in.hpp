#pragma once
// A docker program standing in for the real one, for tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zembrol::testing {

// A docker program standing in for the real one: it appends each run's arguments to calls.log and
// answers from the files beside it (containers.txt, inspect.txt with "id image" lines,
// images.txt); the files fail-ps, fail-ls, fail-chunk (an inspection of several ids fails),
// fail-rmi, hang-ps and hang-inspect change its behaviour.
inline constexpr const char* stand_in_script = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/calls.log"
case "$1" in
  ps)
    [ -e "$dir/hang-ps" ] && sleep 30
    [ -e "$dir/fail-ps" ] && { echo "Cannot connect to the Docker daemon" >&2; exit 1; }
    cat "$dir/containers.txt" 2>/dev/null
    exit 0;;
  inspect)
    shift 4
    [ -e "$dir/hang-inspect" ] && sleep 30
    [ $# -gt 1 ] && [ -e "$dir/fail-chunk" ] && exit 1
    status=0
    for id in "$@"; do
      line=$(grep "^$id " "$dir/inspect.txt") || { echo "Error: No such container: $id" >&2; status=1; continue; }
      printf '  %s \n' "${line#* }"
    done
    exit $status;;
  image)
    [ -e "$dir/fail-ls" ] && exit 1
    cat "$dir/images.txt" 2>/dev/null
    exit 0;;
  rmi)
    [ -e "$dir/fail-rmi" ] && { echo "Error: conflict: unable to delete $2" >&2; exit 1; }
    printf '\nDeleted: %s\n\n' "$2"
    exit 0;;
esac
exit 2
)";

struct DockerStandIn {
  std::filesystem::path dir;
  std::filesystem::path program;

  explicit DockerStandIn(const std::filesystem::path& where) : dir(where), program(where / "docker") {
    std::filesystem::create_directories(dir);
    std::ofstream(program) << stand_in_script;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  void file(const std::string& name, const std::string& content) const { std::ofstream(dir / name) << content; }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream f(dir / "calls.log");
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }
  // The number of container ids of each inspection run, in order.
  std::vector<std::size_t> inspections() const {
    std::vector<std::size_t> out;
    for (const auto& c : calls()) {
      if (!c.starts_with("inspect ")) continue;
      std::istringstream words(c);
      std::size_t n = 0;
      for (std::string w; words >> w;) ++n;
      out.push_back(n - 4);
    }
    return out;
  }
};

}  // namespace zembrol::testing
