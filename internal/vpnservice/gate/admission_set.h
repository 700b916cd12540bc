// AdmissionSet keeps the kernel's sets of admitted addresses: in the table
// `inet gatepass`, the sets `admitted_v4` and `admitted_v6` (flags timeout),
// which the gateway's rule set consults (dist/nftables/gatepass-gate.nft).
// Each element's timeout is what is left of its admission, rounded up to
// whole seconds, so that the kernel lets it lapse at its end by itself,
// whether or not the gate is still running.
//
// Every call is one transaction: a packet meets the sets as they were before
// it or as they are after it, never half-changed, and a call that fails
// changes nothing. Commands are made of fixed names and of addresses printed
// by our own code from their bytes, so no outside text reaches nft.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/admission.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/gate/admission_feed.h"
#include "internal/vpnservice/gate/nft_context.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

inline constexpr std::string_view kGateTable = "gatepass";
inline constexpr std::string_view kGateSetV4 = "admitted_v4";
inline constexpr std::string_view kGateSetV6 = "admitted_v6";

class AdmissionSet {
 public:
  // Opens nftables and makes sure the table and both sets exist; a set of
  // either name with another type or other flags is an error.
  static vpnproto::Result<AdmissionSet> open(const GateSettings& settings);

  // The sets hold these admissions' addresses and nothing else, those ended
  // by `now` left out; an address given twice keeps its later end. The table
  // and the sets are made again when they are missing.
  vpnproto::Status replace(std::span<const Admission> admissions, WallTime now);

  // Each change in turn: an admission adds its address, or renews its
  // timeout when it is there; an end, or an admission ended by `now`,
  // deletes it, there or not.
  vpnproto::Status apply(std::span<const AdmissionChange> changes, WallTime now);

 private:
  AdmissionSet(NftContext context, std::chrono::seconds longestTimeout)
      : nft_(std::move(context)), longestTimeout_(longestTimeout) {}

  NftContext nft_;
  std::chrono::seconds longestTimeout_;
};

// The timeout of an element for an admission that ends at `end`: what is
// left of it at `now`, rounded up to whole seconds, at most `longest`; none
// when nothing is left.
std::optional<std::chrono::seconds> elementTimeout(WallTime end, WallTime now,
                                                   std::chrono::seconds longest);

}  // namespace vpnservice
