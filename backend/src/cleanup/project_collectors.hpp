#pragma once
// The project categories of the global cleanup: the rebuildable folders of the development
// projects (build output recommended, dependencies left for the user to check, nothing Git
// tracks), and the editor databases set aside as corrupted (listed for review, never recommended).
#include <vector>

#include "cleanup/global_collectors.hpp"

namespace zembrol::global_cleanup {

std::vector<Triple> build_artifacts(const Ctx& ctx);
std::vector<Triple> corrupted_dbs(const Ctx& ctx);

}  // namespace zembrol::global_cleanup
