#pragma once
// The images of the local Docker engine, through the docker command-line program.
#include <chrono>
#include <string>
#include <vector>

#include "core/json_io.hpp"
#include "core/result.hpp"

namespace zembrol::docker_analyzer {

struct Image {
  std::string id;
  std::string name;
  std::string size;  // as docker prints it
  bool referenced = false;
};

Json to_json(const Image& i);

// The docker program: the first of the usual install places that exists, else "docker" from PATH.
std::string docker_program();

// The images, unreferenced first, each group by name; an error text when the container or the
// image list cannot be read (docker missing, engine not running).
Result<std::vector<Image>> docker_images();
// The same with a given program and time limit per run. After a run stopped at its limit no
// further container is inspected, so a hung engine costs at most three time limits.
Result<std::vector<Image>> docker_images(const std::string& program, std::chrono::milliseconds limit);

}  // namespace zembrol::docker_analyzer
