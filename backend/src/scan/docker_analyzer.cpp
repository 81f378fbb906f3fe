#include "scan/docker_analyzer.hpp"

#include <algorithm>
#include <set>

#include "platform/platform.hpp"

namespace zembrol::docker_analyzer {

namespace {

std::vector<std::string> split_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string trim(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// One run of the program. `hung` is set when the run was stopped at its time limit.
Result<std::string> docker(const std::string& program, std::vector<std::string> args, std::chrono::milliseconds limit,
                           bool& hung) {
  platform::RunSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.timeout = limit;
  const auto begin = std::chrono::steady_clock::now();
  auto out = platform::command_output(spec);
  // Only the time limit can stop a failed run this late.
  if (!out && std::chrono::steady_clock::now() - begin >= limit) hung = true;
  return out;
}

}  // namespace

Json to_json(const Image& i) {
  Json j = Json::object();
  j["id"] = i.id;
  j["name"] = i.name;
  j["size"] = i.size;
  j["referenced"] = i.referenced;
  return j;
}

std::string docker_program() {
  return platform::executable("docker", {"/usr/local/bin/docker", "/opt/homebrew/bin/docker",
                                         "/Applications/Docker.app/Contents/Resources/bin/docker", "/usr/bin/docker",
                                         "C:\\Program Files\\Docker\\Docker\\resources\\bin\\docker.exe"});
}

Result<std::vector<Image>> docker_images() {
  // A hung engine must not hold up the caller (the overview waits for this).
  return docker_images(docker_program(), std::chrono::seconds(20));
}

Result<std::vector<Image>> docker_images(const std::string& program, std::chrono::milliseconds limit) {
  bool hung = false;
  auto ps = docker(program, {"ps", "-aq", "--no-trunc"}, limit, hung);
  if (!ps) return fail(ps.error());
  std::vector<std::string> ids;
  for (auto& line : split_lines(*ps))
    if (!trim(line).empty()) ids.push_back(line);

  std::set<std::string> used;
  auto add_lines = [&used](const std::string& out) {
    for (const auto& l : split_lines(out)) used.insert(trim(l));
  };
  // An engine that let one run reach its time limit would let every further one reach it too:
  // the remaining containers stay unasked (their images unmarked) rather than costing one time
  // limit each.
  for (std::size_t i = 0; i < ids.size() && !hung; i += 40) {
    std::vector<std::string> args{"inspect", "--type=container", "--format", "{{.Image}}"};
    auto end = std::min(ids.size(), i + 40);
    args.insert(args.end(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids.begin() + static_cast<std::ptrdiff_t>(end));
    if (auto out = docker(program, args, limit, hung)) {
      add_lines(*out);
      continue;
    }
    for (std::size_t k = i; k < end && !hung; ++k)
      if (auto one = docker(program, {"inspect", "--type=container", "--format", "{{.Image}}", ids[k]}, limit, hung))
        add_lines(*one);
  }

  auto list = docker(program, {"image", "ls", "-a", "--no-trunc", "--format", "{{.ID}}|{{.Repository}}|{{.Tag}}|{{.Size}}"},
                     limit, hung);
  if (!list) return fail(list.error());
  std::vector<Image> images;
  for (const auto& line : split_lines(*list)) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < 3) {
      auto bar = line.find('|', start);
      if (bar == std::string::npos) break;
      parts.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    if (parts.size() != 3) continue;
    parts.push_back(line.substr(start));
    images.push_back({parts[0], parts[1] + ":" + parts[2], parts[3], used.count(parts[0]) > 0});
  }
  std::stable_sort(images.begin(), images.end(), [](const Image& a, const Image& b) {
    if (a.referenced != b.referenced) return !a.referenced;
    return a.name < b.name;
  });
  return images;
}

}  // namespace zembrol::docker_analyzer
