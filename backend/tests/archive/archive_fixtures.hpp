#pragma once
// Helpers of the archive suites: seeded file contents and the output of a program they check with.
#include <random>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace zembrol::testing {

// n bytes from a seeded generator: the same for a seed, and incompressible.
inline std::string random_bytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Runs a program through the backend's process runner and gives its standard output followed by
// its standard error; `status` gets the exit code (-1 when it could not start or was killed).
inline std::string program_output(const std::string& program, const std::vector<std::string>& args,
                                  int* status = nullptr) {
  platform::RunSpec spec;
  spec.program = program;
  spec.args = args;
  auto r = platform::run(spec);
  if (status) *status = r ? r->exit_code : -1;
  return r ? r->out + r->err : r.error();
}

}  // namespace zembrol::testing
