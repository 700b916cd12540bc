#include "internal/vpnservice/gate/admission_set.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vpnservice {

namespace {

using Commands = std::vector<std::string>;

// "inet gatepass admitted_v4", or the IPv6 set's name.
std::string setName(bool v4) {
  return "inet " + std::string(kGateTable) + " " + std::string(v4 ? kGateSetV4 : kGateSetV6);
}

// Adding is harmless when the table or a set is there with the same type
// and flags, so every full replace makes them again first.
void prepare(Commands& commands) {
  commands.push_back("add table inet " + std::string(kGateTable));
  commands.push_back("add set " + setName(true) + " { type ipv4_addr; flags timeout; }");
  commands.push_back("add set " + setName(false) + " { type ipv6_addr; flags timeout; }");
}

std::string element(const common::IpAddress& address, std::chrono::seconds timeout) {
  return address.text() + " timeout " + std::to_string(timeout.count()) + "s";
}

// The kernel renews an element that is added again only in its newer
// versions, and refuses to delete one that is not there: adding it first
// and deleting it makes both certain on every kernel, within the one
// transaction, so that no packet ever meets the element missing.
void remove(Commands& commands, const common::IpAddress& address) {
  const std::string set = setName(address.v4);
  commands.push_back("add element " + set + " { " + element(address, std::chrono::seconds(1)) +
                     " }");
  commands.push_back("delete element " + set + " { " + address.text() + " }");
}

bool addressBefore(const Admission& a, const Admission& b) {
  if (a.address.v4 != b.address.v4) return a.address.v4;
  if (a.address.bytes != b.address.bytes) return a.address.bytes < b.address.bytes;
  return a.end > b.end;  // the later end first, so that it is the one kept
}

}  // namespace

std::optional<std::chrono::seconds> elementTimeout(WallTime end, WallTime now,
                                                   std::chrono::seconds longest) {
  if (end <= now) return std::nullopt;
  return std::min(std::chrono::ceil<std::chrono::seconds>(end - now), longest);
}

vpnproto::Result<AdmissionSet> AdmissionSet::open(const GateSettings& settings) {
  vpnproto::Result<NftContext> context = NftContext::open();
  if (!context) return std::unexpected(context.error());
  Commands commands;
  prepare(commands);
  if (auto made = context->run("making the gate's sets", commands); !made) {
    return std::unexpected(made.error());
  }
  return AdmissionSet(std::move(*context), settings.longestTimeout);
}

vpnproto::Status AdmissionSet::replace(std::span<const Admission> admissions, WallTime now) {
  std::vector<Admission> sorted(admissions.begin(), admissions.end());
  std::sort(sorted.begin(), sorted.end(), addressBefore);
  std::string v4;
  std::string v6;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i].address == sorted[i - 1].address) continue;
    const std::optional<std::chrono::seconds> timeout =
        elementTimeout(sorted[i].end, now, longestTimeout_);
    if (!timeout) continue;
    std::string& elements = sorted[i].address.v4 ? v4 : v6;
    if (!elements.empty()) elements += ", ";
    elements += element(sorted[i].address, *timeout);
  }
  Commands commands;
  prepare(commands);
  for (const bool family : {true, false}) {
    const std::string& elements = family ? v4 : v6;
    commands.push_back("flush set " + setName(family));
    if (!elements.empty())
      commands.push_back("add element " + setName(family) + " { " + elements + " }");
  }
  if (auto done = nft_.run("replacing the gate's sets", commands); !done) return done.error();
  return std::nullopt;
}

vpnproto::Status AdmissionSet::apply(std::span<const AdmissionChange> changes, WallTime now) {
  Commands commands;
  for (const AdmissionChange& change : changes) {
    if (const auto* ended = std::get_if<AdmissionEnded>(&change)) {
      remove(commands, ended->address);
      continue;
    }
    const auto& admission = std::get<Admission>(change);
    remove(commands, admission.address);
    if (const auto timeout = elementTimeout(admission.end, now, longestTimeout_)) {
      commands.push_back("add element " + setName(admission.address.v4) + " { " +
                         element(admission.address, *timeout) + " }");
    }
  }
  if (commands.empty()) return std::nullopt;
  if (auto done = nft_.run("changing the gate's sets", commands); !done) return done.error();
  return std::nullopt;
}

}  // namespace vpnservice
