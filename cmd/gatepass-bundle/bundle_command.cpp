/*
 * Chooses between making, inspecting and extracting a bundle, and turns the outcome into an exit
 * status. Making one reads the files, checks the parts, encodes the bundle, decodes it again for
 * comparison, and writes the text before the summary. Inspecting goes the other way, from a
 * program or text file through Base64 and JSON to the same checks. Extracting copies the carried
 * text without decoding it. The helpers hand their errors back as Result values, and inspect,
 * makeBundle and BundleMain print them.
 */
#include "cmd/gatepass-bundle/bundle_command.h"

#include "cmd/gatepass-bundle/bundle_check.h"
#include "cmd/gatepass-bundle/bundle_extract.h"
#include "cmd/gatepass-bundle/new_file.h"
#include "internal/common/command_options.h"
#include "internal/common/file_bytes.h"
#include "internal/vpnclient/bundle_decoding.h"
#include "internal/vpnproto/base64.h"
#include "internal/vpnproto/bundle_json.h"

namespace gatepasstools {

// The text repeats facts held elsewhere: the option names in parseBundleOptions, the 30 days of
// kExpiryWarningSeconds and the rules of checkBundleParts. Nothing ties them together, so a change
// there needs one here.
const char kBundleUsage[] =
    "gatepass-bundle: makes the credential bundle text that a gatepass build carries.\n"
    "\n"
    "Usage:\n"
    "  gatepass-bundle --endpoint URL --cert FILE --key FILE --version TEXT\n"
    "                  [--server-ca FILE] [--output FILE]\n"
    "  gatepass-bundle inspect PROGRAM|BUNDLE-FILE\n"
    "  gatepass-bundle extract PROGRAM\n"
    "\n"
    "  --endpoint   the access endpoint: https://HOST[:PORT]/api/vpn/access,\n"
    "               with PORT from 1 to 65535\n"
    "  --cert       PEM file with the client certificate (and any chain after it)\n"
    "  --key        PEM file with the client certificate's private key\n"
    "  --version    the release's version text, shown by gatepass --version\n"
    "  --server-ca  PEM file with the CA certificates the server's certificate\n"
    "               must lead to; without it the system's trusted roots apply\n"
    "  --output     writes the bundle text to FILE instead of standard output.\n"
    "               FILE is made new, readable and writable by its owner only\n"
    "               (mode 0600); an existing FILE, or a link by that name, is\n"
    "               refused and left as it is, never overwritten\n"
    "\n"
    "The bundle is checked with the client's own code (endpoint rules, key pair,\n"
    "server CA) and further: the client certificate must not be a CA, must be\n"
    "meant for client authentication when it names extended key usages, and\n"
    "must be valid now. A bundle that fails is refused with one line on standard\n"
    "error that says why, and exit status 1. Otherwise a summary (endpoint,\n"
    "version, client certificate's subject, issuer, expiry and key, server CAs)\n"
    "goes to standard error, with a warning when the client certificate ends\n"
    "within 30 days, and the bundle text to standard output or FILE.\n"
    "\n"
    "inspect prints the same summary on standard output for the bundle that a\n"
    "built gatepass program carries, or for a file holding a bundle text, and\n"
    "checks it in the same way (exit status 1 when it would be refused).\n"
    "\n"
    "extract prints the bundle text that a built gatepass program carries, so a\n"
    "published program can be rebuilt from the same source and bundle and its\n"
    "SHA-256 compared.\n"
    "\n"
    "Example:\n"
    "  gatepass-bundle --endpoint https://vpn.example.com/api/vpn/access \\\n"
    "      --cert client.pem --key client.key --version v0.6.33 \\\n"
    "      --server-ca server-ca.pem --output bundle.txt\n"
    "  cmake -S . -B build -DGATEPASS_BUNDLE_FILE=$PWD/bundle.txt\n"
    "  cmake --build build\n"
    "  gatepass-bundle inspect build/gatepass\n"
    "  gatepass-bundle extract build/gatepass > carried.txt\n";

namespace {

// The options, with every required one given, or what is wrong with them.
vpnproto::Result<common::CommandOptions> parseBundleOptions(const std::vector<std::string>& args) {
  vpnproto::Result<common::CommandOptions> options = common::CommandOptions::parse(
      args, 0, {"--endpoint", "--cert", "--key", "--version", "--server-ca", "--output"});
  if (!options) return options;
  // The first option missing in this order is the one reported: with --endpoint alone, the error
  // names --cert.
  for (const char* name : {"--endpoint", "--cert", "--key", "--version"}) {
    if (vpnproto::Result<std::string> value = options->required(name); !value) {
      return std::unexpected(value.error());
    }
  }
  // This option may be left out, but once given it must pass the same test as the four above.
  if (options->has("--output")) {
    if (vpnproto::Result<std::string> value = options->required("--output"); !value) {
      return std::unexpected(value.error());
    }
  }
  return options;
}

// The bundle of the options, whose required ones are all there.
vpnproto::Result<vpnproto::Bundle> bundleFromFiles(const common::CommandOptions& options) {
  vpnproto::Bundle bundle;
  bundle.Endpoint = options.get("--endpoint");
  bundle.Version = options.get("--version");
  // Pairs an option with the field its file fills, so one loop serves the three files and reports
  // the first that cannot be read.
  for (auto [name, field] : {std::pair{"--cert", &bundle.Cert}, std::pair{"--key", &bundle.Key},
                             std::pair{"--server-ca", &bundle.ServerCA}}) {
    // Happens for --server-ca alone, as the other two are required. Its field then stays empty,
    // which stands for the system's trusted roots.
    if (!options.has(name)) continue;
    vpnproto::Result<std::string> text = common::readFileBytes(options.get(name));
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return bundle;
}

// The bundle text of a bundle that passed the checks.
vpnproto::Result<std::string> encodeChecked(const vpnproto::Bundle& bundle) {
  // The text is decoded again with the client's own decodeBundle before anyone gets it. A text
  // that does not decode at all yields no bundle, which also counts as different from the one
  // given.
  std::string text = vpnproto::encodeBase64(vpnproto::encodeBundle(bundle));
  // Texts that are not well-formed UTF-8 would come back changed.
  if (vpnclient::decodeBundle(text) != bundle) {
    return vpnproto::fail("the bundle does not decode to the same texts; are the files UTF-8?");
  }
  return text;
}

// The bundle in a built program, or in a file that holds a bundle text.
vpnproto::Result<vpnproto::Bundle> bundleOfFile(const std::string& path) {
  // The size limit is the one for programs, as the file's kind is not known until its bytes are
  // searched.
  vpnproto::Result<std::string> bytes = common::readFileBytes(path, kMaxExtractFileSize);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text = std::move(*bytes);
  // The begin marker alone decides how the file is read: with it the text is cut out of the
  // program, without it the whole file is taken as the text.
  const bool program = text.find(kBundleBeginMarker) != std::string::npos;
  if (program) {
    vpnproto::Result<std::string> carried = extractBundleText(text);
    if (!carried) return std::unexpected(carried.error());
    text = std::move(*carried);
  }
  const std::optional<std::string> json = vpnproto::decodeBase64(text);
  // An empty text decodes without error to nothing, as in a program built with no bundle, so
  // emptiness is tested as well.
  if (!json || json->empty()) {
    return vpnproto::fail(program ? "the program carries no bundle text it can use"
                                  : path + " holds neither a gatepass program nor a bundle text");
  }
  vpnproto::Result<vpnproto::Bundle> bundle = vpnproto::decodeBundleJson(*json);
  if (!bundle) return vpnproto::fail("the bundle text is no bundle: " + bundle.error().text);
  return bundle;
}

// Prints the summary as soon as the parts can be read, and then checks them. A refused bundle can
// therefore leave a summary on out, an error on err and status 1; one whose parts cannot be read
// gives the error alone.
int inspect(const std::string& path, common::Output& out, common::Output& err) {
  vpnproto::Result<vpnproto::Bundle> bundle = bundleOfFile(path);
  if (!bundle) {
    common::printLine(err, {"gatepass-bundle:", bundle.error().text});
    return 1;
  }
  vpnproto::Result<BundleParts> parts = readBundleParts(*bundle);
  if (!parts) {
    common::printLine(err, {"gatepass-bundle: refused:", parts.error().text});
    return 1;
  }
  out.write(bundleSummary(*parts));
  // One reading of the clock serves the checks and the warning, so both judge the same moment.
  const std::time_t now = std::time(nullptr);
  if (vpnproto::Result<BundleParts> checked = checkBundle(*bundle, now); !checked) {
    common::printLine(err, {"gatepass-bundle: refused:", checked.error().text});
    return 1;
  }
  // A warning does not change the exit status.
  if (std::optional<std::string> warning = expiryWarning(*parts, now)) {
    common::printLine(err, {"gatepass-bundle: warning:", *warning});
  }
  return 0;
}

// Returns 2 for wrong options and 1 for a file or bundle that cannot be used. Neither output gets
// any bundle text until the checks and the encoding have passed.
int makeBundle(const std::vector<std::string>& args, common::Output& out, common::Output& err) {
  vpnproto::Result<common::CommandOptions> options = parseBundleOptions(args);
  if (!options) {
    common::printLine(err, {"gatepass-bundle:", options.error().text});
    common::printLine(err, {"Try gatepass-bundle --help."});
    return 2;
  }
  vpnproto::Result<vpnproto::Bundle> bundle = bundleFromFiles(*options);
  if (!bundle) {
    common::printLine(err, {"gatepass-bundle:", bundle.error().text});
    return 1;
  }
  const std::time_t now = std::time(nullptr);
  vpnproto::Result<BundleParts> parts = checkBundle(*bundle, now);
  // Carries the error of the checks over into text, so one branch reports both kinds of refusal.
  // Past that branch parts surely holds a value, since text can have one only if parts did.
  vpnproto::Result<std::string> text =
      parts ? encodeChecked(*bundle) : std::unexpected(parts.error());
  if (!text) {
    common::printLine(err, {"gatepass-bundle: refused:", text.error().text});
    return 1;
  }
  if (options->has("--output")) {
    // The line feed makes the file the same as what printLine sends to standard output. The write
    // comes before the summary, so a failed one prints just its error.
    if (vpnproto::Status failed = writeNewFile(options->get("--output"), *text + "\n")) {
      common::printLine(err, {"gatepass-bundle:", failed->text});
      return 1;
    }
  } else {
    common::printLine(out, {*text});
  }
  // The summary goes to err because out may be redirected into a file that must hold the bundle
  // text alone.
  err.write(bundleSummary(*parts));
  if (std::optional<std::string> warning = expiryWarning(*parts, now)) {
    common::printLine(err, {"gatepass-bundle: warning:", *warning});
  }
  return 0;
}

}  // namespace

// The checks and encoding of makeBundle without options or files. The text comes back without a
// line feed at its end.
vpnproto::Result<std::string> makeBundleText(const vpnproto::Bundle& bundle, std::time_t now) {
  if (vpnproto::Result<BundleParts> parts = checkBundle(bundle, now); !parts) {
    return std::unexpected(parts.error());
  }
  return encodeChecked(bundle);
}

int BundleMain(const std::vector<std::string>& args, common::Output& out, common::Output& err) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out.write(kBundleUsage);
    return 0;
  }
  // The two command words are looked for before any options are parsed. Whatever matches neither,
  // an empty command line included, goes to makeBundle, which answers bad options with status 2.
  if (!args.empty() && args[0] == "inspect") {
    if (args.size() != 2) {
      common::printLine(err, {"gatepass-bundle: inspect takes one program or bundle file"});
      return 2;
    }
    return inspect(args[1], out, err);
  }
  if (!args.empty() && args[0] == "extract") {
    if (args.size() != 2) {
      common::printLine(err, {"gatepass-bundle: extract takes one program file"});
      return 2;
    }
    // The text is not decoded, so a program built with no bundle gives empty output and status 0,
    // where inspect reports an error.
    vpnproto::Result<std::string> carried = extractBundleTextFromFile(args[1]);
    if (!carried) {
      common::printLine(err, {"gatepass-bundle:", carried.error().text});
      return 1;
    }
    // Exactly the bytes built in, no line feed added: built again from this
    // text, the program must come out the same.
    out.write(*carried);
    return 0;
  }
  return makeBundle(args, out, err);
}

}  // namespace gatepasstools
