#include "internal/vpnservice/gate/nft_context.h"

#include <nftables/libnftables.h>

#include <algorithm>

#include "internal/common/split_text.h"

namespace vpnservice {

namespace {

// A command named in an error is cut after this many bytes.
constexpr std::size_t kErrorCommandBytes = 96;

// The commands of a run, on one line: nft echoes only the first line of a
// text in its errors, with the marks beneath it that say where.
constexpr std::string_view kSeparator = "; ";

bool markLine(std::string_view line) {
  return line.find('^') != std::string_view::npos &&
         line.find_first_not_of(" ^~") == std::string_view::npos;
}

// The command of a run's line that holds byte `column`: commands end at a
// ';' outside braces.
std::string_view commandAt(std::string_view line, std::size_t column) {
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : ';';
    if (c == '{') ++depth;
    if (c == '}') --depth;
    if (c != ';' || depth > 0) continue;
    if (column < i) {
      std::string_view command = line.substr(start, i - start);
      command.remove_prefix(std::min(command.find_first_not_of(' '), command.size()));
      return command;
    }
    start = i + 1;
  }
  return {};
}

}  // namespace

void NftContext::Free::operator()(nft_ctx* context) const { nft_ctx_free(context); }

vpnproto::Result<NftContext> NftContext::open() {
  nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
  if (context == nullptr) return vpnproto::fail("nftables: no context could be made");
  NftContext owner(context);
  if (nft_ctx_buffer_output(context) != 0 || nft_ctx_buffer_error(context) != 0) {
    return vpnproto::fail("nftables: its output cannot be captured");
  }
  nft_ctx_output_set_flags(context, NFT_CTX_OUTPUT_STATELESS | NFT_CTX_OUTPUT_NUMERIC_TIME);
  return owner;
}

vpnproto::Result<std::string> NftContext::run(std::string_view action,
                                              const std::vector<std::string>& commands) {
  std::string text;
  for (const std::string& command : commands) {
    if (!text.empty()) text += kSeparator;
    text += command;
  }
  const int status = nft_run_cmd_from_buffer(context_.get(), text.c_str());
  // Both buffers are read, and so emptied, whatever the outcome, so that one
  // run's words never show in the next's.
  std::string output = nft_ctx_get_output_buffer(context_.get());
  const std::string errors = nft_ctx_get_error_buffer(context_.get());
  if (status != 0) return vpnproto::fail(nftError(action, errors));
  return output;
}

std::string nftError(std::string_view action, std::string_view errors) {
  const std::vector<std::string_view> lines = common::splitText(errors, '\n');
  std::string text(action);
  text += ": ";
  int count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t at = lines[i].find("Error: ");
    if (at == std::string_view::npos || ++count > 1) continue;
    text += lines[i].substr(at + 7);
    if (i + 2 >= lines.size() || !markLine(lines[i + 2])) continue;
    const std::string_view command = commandAt(lines[i + 1], lines[i + 2].find('^'));
    if (command.empty()) continue;
    text += " (";
    text += command.substr(0, kErrorCommandBytes);
    if (command.size() > kErrorCommandBytes) text += "…";
    text += ")";
  }
  // The errors after the first are mostly what follows from it.
  if (count == 0) text += "nft failed without saying why";
  if (count > 1) text += ", and " + std::to_string(count - 1) + " more";
  return text;
}

}  // namespace vpnservice
