// NftContext owns one libnftables context: commands in nft's own language,
// all those of one run a single transaction of the kernel's (all of it takes
// effect, or none), what nft prints captured rather than written to the
// process's streams. Its output lists without counters or expiry times and
// with times in seconds, so that a listing compares as a whole text. One
// thread at a time may use a context.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"

struct nft_ctx;

namespace vpnservice {

class NftContext {
 public:
  static vpnproto::Result<NftContext> open();

  // Runs the commands, each without a line feed, as one transaction and
  // answers what nft printed; a failure is nftError's text for `action`.
  vpnproto::Result<std::string> run(std::string_view action,
                                    const std::vector<std::string>& commands);

 private:
  struct Free {
    void operator()(nft_ctx* context) const;
  };
  explicit NftContext(nft_ctx* context) : context_(context) {}
  std::unique_ptr<nft_ctx, Free> context_;
};

// What nft's error output for a run says, as one line after `action`: the
// first error's message, with the command it marks cut to a readable length
// (a transaction may hold thousands of elements), and how many more errors
// there were.
std::string nftError(std::string_view action, std::string_view errors);

}  // namespace vpnservice
