#include "cmd/gatepass-bundle/bundle_command.h"

#include "cmd/gatepass-bundle/bundle_extract.h"
#include "cmd/gatepass-bundle/command_options.h"
#include "cmd/gatepass-bundle/file_bytes.h"
#include "internal/vpnclient/bundle_decoding.h"
#include "internal/vpnclient/http_client.h"
#include "internal/vpnclient/terminal_text.h"
#include "internal/vpnproto/base64.h"
#include "internal/vpnproto/bundle_json.h"

namespace gatepasstools {

const char kBundleUsage[] =
    "gatepass-bundle: makes the credential bundle text that a gatepass build carries.\n"
    "\n"
    "Usage:\n"
    "  gatepass-bundle --endpoint URL --cert FILE --key FILE --version TEXT\n"
    "                  [--server-ca FILE]\n"
    "  gatepass-bundle extract PROGRAM\n"
    "\n"
    "  --endpoint   the access endpoint: https://HOST[:PORT]/api/vpn/access\n"
    "  --cert       PEM file with the client certificate (and any chain after it)\n"
    "  --key        PEM file with the client certificate's private key\n"
    "  --version    the release's version text, shown by gatepass --version\n"
    "  --server-ca  PEM file with the CA certificates the server's certificate\n"
    "               must lead to; without it the system's trusted roots apply\n"
    "\n"
    "The bundle is checked with the client's own code (endpoint rules, key pair,\n"
    "server CA); one the client would reject is refused with one line on\n"
    "standard error and exit status 1. The bundle text goes to standard output.\n"
    "\n"
    "extract prints the bundle text that a built gatepass program carries, so a\n"
    "published program can be rebuilt from the same source and bundle and its\n"
    "SHA-256 compared.\n"
    "\n"
    "Example:\n"
    "  gatepass-bundle --endpoint https://vpn.example.com/api/vpn/access \\\n"
    "      --cert client.pem --key client.key --version v0.6.33 \\\n"
    "      --server-ca server-ca.pem > bundle.txt\n"
    "  cmake -S . -B build -DGATEPASS_BUNDLE_FILE=$PWD/bundle.txt\n"
    "  cmake --build build\n"
    "  gatepass-bundle extract build/gatepass > carried.txt\n";

namespace {

// The options, with every required one given, or what is wrong with them.
vpnproto::Result<CommandOptions> parseBundleOptions(const std::vector<std::string>& args) {
  vpnproto::Result<CommandOptions> options =
      CommandOptions::parse(args, 0, {"--endpoint", "--cert", "--key", "--version", "--server-ca"});
  if (!options) return options;
  for (const char* name : {"--endpoint", "--cert", "--key", "--version"}) {
    if (vpnproto::Result<std::string> value = options->required(name); !value) {
      return std::unexpected(value.error());
    }
  }
  return options;
}

// The bundle of the options, whose required ones are all there.
vpnproto::Result<vpnproto::Bundle> bundleFromFiles(const CommandOptions& options) {
  vpnproto::Bundle bundle;
  bundle.Endpoint = options.get("--endpoint");
  bundle.Version = options.get("--version");
  for (auto [name, field] : {std::pair{"--cert", &bundle.Cert}, std::pair{"--key", &bundle.Key},
                             std::pair{"--server-ca", &bundle.ServerCA}}) {
    if (!options.has(name)) continue;
    vpnproto::Result<std::string> text = readFileBytes(options.get(name));
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return bundle;
}

}  // namespace

vpnproto::Result<std::string> makeBundleText(const vpnproto::Bundle& bundle) {
  if (vpnproto::Result<std::unique_ptr<vpnclient::HttpClient>> client = vpnclient::Client(bundle);
      !client) {
    return std::unexpected(client.error());
  }
  // The client sends the version in its User-Agent header, where a control
  // character makes every request fail before it is sent.
  if (vpnclient::terminalText(bundle.Version) != bundle.Version) {
    return vpnproto::fail("the version holds a control character or is not UTF-8");
  }
  std::string text = vpnproto::encodeBase64(vpnproto::encodeBundle(bundle));
  // Texts that are not well-formed UTF-8 would come back changed.
  if (vpnclient::decodeBundle(text) != bundle) {
    return vpnproto::fail("the bundle does not decode to the same texts; are the files UTF-8?");
  }
  return text;
}

int BundleMain(const std::vector<std::string>& args, vpnclient::Output& out,
               vpnclient::Output& err) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out.write(kBundleUsage);
    return 0;
  }
  if (!args.empty() && args[0] == "extract") {
    if (args.size() != 2) {
      vpnclient::printLine(err, {"gatepass-bundle: extract takes one program file"});
      return 2;
    }
    vpnproto::Result<std::string> carried = extractBundleTextFromFile(args[1]);
    if (!carried) {
      vpnclient::printLine(err, {"gatepass-bundle:", carried.error().text});
      return 1;
    }
    // Exactly the bytes built in, no line feed added: built again from this
    // text, the program must come out the same.
    out.write(*carried);
    return 0;
  }
  vpnproto::Result<CommandOptions> options = parseBundleOptions(args);
  if (!options) {
    vpnclient::printLine(err, {"gatepass-bundle:", options.error().text});
    vpnclient::printLine(err, {"Try gatepass-bundle --help."});
    return 2;
  }
  vpnproto::Result<vpnproto::Bundle> bundle = bundleFromFiles(*options);
  if (!bundle) {
    vpnclient::printLine(err, {"gatepass-bundle:", bundle.error().text});
    return 1;
  }
  vpnproto::Result<std::string> text = makeBundleText(*bundle);
  if (!text) {
    vpnclient::printLine(err, {"gatepass-bundle: refused:", text.error().text});
    return 1;
  }
  vpnclient::printLine(out, {*text});
  return 0;
}

}  // namespace gatepasstools
