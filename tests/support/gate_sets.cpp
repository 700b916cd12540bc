#include "tests/support/gate_sets.h"

#include <algorithm>

#include "internal/common/split_text.h"
#include "internal/vpnservice/gate/admission_set.h"

namespace vpnservice {

vpnproto::Result<std::vector<std::string>> gateElements(NftContext& nft, std::string_view set) {
  vpnproto::Result<std::string> listing =
      nft.run("listing", {"list set inet " + std::string(kGateTable) + " " + std::string(set)});
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> elements;
  const std::size_t start = listing->find("elements = {");
  if (start == std::string::npos) return elements;
  const std::size_t end = listing->find('}', start);
  const std::string_view inside = std::string_view(*listing).substr(start + 12, end - start - 12);
  // A long list is wrapped over several lines.
  for (std::string_view element : common::splitText(inside, ',')) {
    const std::size_t first = element.find_first_not_of(" \t\n");
    const std::size_t last = element.find_last_not_of(" \t\n");
    if (first != std::string_view::npos) {
      elements.emplace_back(element.substr(first, last - first + 1));
    }
  }
  std::sort(elements.begin(), elements.end());
  return elements;
}

vpnproto::Status removeGateTable(NftContext& nft) {
  const std::string table = "inet " + std::string(kGateTable);
  if (auto removed = nft.run("removing", {"add table " + table, "delete table " + table});
      !removed) {
    return removed.error();
  }
  return std::nullopt;
}

}  // namespace vpnservice
