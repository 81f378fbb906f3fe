/*
 * Builds the IDE cleanup inventory: the JetBrains and VS Code family products are flattened into
 * one list of candidate folders, measured in parallel with TBB, then regrouped per product in
 * their found order. Within a product items are ordered newest version first, then largest first,
 * and a product's reclaimable bytes sum its recommended items. version_key and split_versioned
 * turn version text into comparable numbers and split a versioned folder name.
 */
#include "devtools/ide_inventory.hpp"

#include <algorithm>
#include <charconv>

#include <oneapi/tbb/parallel_for.h>

#include "core/cancel.hpp"

namespace zembrol::ide_cleanup {

namespace fs = std::filesystem;

Json to_json(const IdeItem& item) {
  Json j = Json::object();
  storage_analyzer::put_entry(j, item.entry);
  j["itemKind"] = item.itemKind;
  j["version"] = item.version;
  j["status"] = item.status;
  j["recommended"] = item.recommended;
  j["note"] = item.note;
  return j;
}

Json to_json(const IdeProduct& product) {
  Json j = Json::object();
  j["name"] = product.name;
  j["family"] = product.family;
  j["installedVersion"] = product.installedVersion ? Json(*product.installedVersion) : Json(nullptr);
  Json items = Json::array();
  for (const auto& item : product.items) items.push_back(to_json(item));
  j["items"] = std::move(items);
  j["reclaimable"] = product.reclaimable;
  return j;
}

// Every run of digits becomes one number and anything else separates them: "2023.3.1" gives {2023,
// 3, 1}, and "1.10" gives {1, 10}, which compares above {1, 9}. A run too large for 64 bits
// becomes 0.
std::vector<std::uint64_t> version_key(std::string_view text) {
  std::vector<std::uint64_t> key;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    std::uint64_t n = 0;
    auto [end, err] = std::from_chars(text.data() + i, text.data() + j, n);
    key.push_back(err == std::errc() && end == text.data() + j ? n : 0);
    i = j;
  }
  return key;
}

// Splits at the first digit: "PyCharm2023.3" gives {"PyCharm", "2023.3"}. No prefix, a version
// under 6 characters ("Idea1.2"), no dot, or any character besides digits and dots gives nothing.
std::optional<std::pair<std::string, std::string>> split_versioned(std::string_view name) {
  std::size_t first = name.find_first_of("0123456789");
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  std::string_view version = name.substr(first);
  if (version.size() < 6 || version.find('.') == std::string_view::npos) return std::nullopt;
  if (version.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(name.substr(0, first)), std::string(version));
}

namespace {

struct Pending {
  std::string name;
  std::string family;
  std::optional<std::string> installed;
  std::vector<IdeCandidate> candidates;
};

void append(std::vector<Pending>& out, ProductMap map, const char* family) {
  for (auto& [name, product] : map)
    out.push_back({name, family, std::move(product.first), std::move(product.second)});
}

}  // namespace

std::vector<IdeProduct> inventory(const ScanIndex* index, const Roots& roots, const fs::path& system_root) {
  std::vector<Pending> pending;
  append(pending, jetbrains(roots, system_root), "jetbrains");
  append(pending, vscode_family(roots, system_root), "vscode");

  // One flat list of every candidate, measured in parallel; results land in their own slot, so
  // the gathered order never depends on the scheduling.
  std::vector<std::pair<std::size_t, std::size_t>> work;
  for (std::size_t p = 0; p < pending.size(); ++p)
    for (std::size_t c = 0; c < pending[p].candidates.size(); ++c) work.emplace_back(p, c);
  std::vector<std::optional<Entry>> entries(work.size());
  // Measurements here always run to completion.
  const Cancel never = Cancel::never();
  tbb::parallel_for(std::size_t{0}, work.size(), [&](std::size_t i) {
    const auto& c = pending[work[i].first].candidates[work[i].second];
    // Each index writes only its own slot, so no lock is needed.
    entries[i] = storage_analyzer::measured_entry(c.path, index, roots, never);
  });

  std::vector<IdeProduct> products;
  products.reserve(pending.size());
  std::size_t next = 0;
  for (auto& p : pending) {
    IdeProduct product{p.name, p.family, p.installed, {}, 0};
    for (auto& c : p.candidates) {
      // Entries are read in the same product-then-candidate order in which the work list was
      // built.
      auto& e = entries[next++];
      if (!e) continue;  // gone since it was found
      // An unknown size counts as 0, so sorting and sums below see a number.
      if (!e->allocated) e->allocated = 0;
      product.items.push_back({std::move(*e), c.itemKind, c.version, c.status, c.recommended, c.note});
    }
    std::stable_sort(product.items.begin(), product.items.end(), [](const IdeItem& a, const IdeItem& b) {
      auto ka = version_key(a.version), kb = version_key(b.version);
      // A higher version key first; equal versions put the larger item first.
      if (ka != kb) return ka > kb;
      return a.entry.allocated.value_or(0) > b.entry.allocated.value_or(0);
    });
    for (const auto& item : product.items)
      if (item.recommended) product.reclaimable += item.entry.allocated.value_or(0);
    products.push_back(std::move(product));
  }
  std::stable_sort(products.begin(), products.end(),
                   [](const IdeProduct& a, const IdeProduct& b) { return a.reclaimable > b.reclaimable; });
  return products;
}

}  // namespace zembrol::ide_cleanup
