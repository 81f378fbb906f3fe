#pragma once
// The cache categories of the global cleanup: temporary files, browser, thumbnail and shader
// caches and the rest of the cache folder (user_caches), and the caches of package managers,
// build tools and code editors (dev_caches). Each tests fixed places; nothing is walked here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/global_collectors.hpp"

namespace zembrol::global_cleanup {

std::vector<Triple> user_caches(const Ctx& ctx);
std::vector<Triple> dev_caches(const Ctx& ctx);

// "The app is open: close it before cleaning its cache." when a program of that application was
// running when the scan began (Firefox also as firefox-esr or firefox-bin), else none.
std::optional<std::string> running_note(std::string_view app, const Ctx& ctx);

}  // namespace zembrol::global_cleanup
