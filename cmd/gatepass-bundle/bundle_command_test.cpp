/*
 * Tests the making, checking, summarising and extracting of bundles, partly through direct calls
 * and partly through BundleMain with files in a temporary directory or with built programs.
 * Certificates are issued during the run by the shared test authority, with their validity counted
 * in seconds from now, so none kept on disk can run out. Expected messages are mostly written out
 * in full, and their dates come from the issued certificate through certificateTime, not from the
 * code under test. The build has to define GATEPASS_PROGRAM, GATEPASS_BUNDLE_TOOL and
 * GATEPASS_BUNDLE_FILE_NAMED_IN.
 */
#include "cmd/gatepass-bundle/bundle_command.h"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "cmd/gatepass-bundle/bundle_check.h"
#include "cmd/gatepass-bundle/bundle_extract.h"
#include "internal/common/file_bytes.h"
#include "internal/vpnclient/bundle_decoding.h"
#include "internal/vpnclient/key_pair.h"
#include "internal/vpnproto/base64.h"
#include "internal/vpnproto/bundle_json.h"
#include "internal/vpnproto/json_writer.h"
#include "tests/support/test_pki.h"

namespace gatepasstools {
namespace {

using testsupport::authority;

using testsupport::CertificateRequest;
using testsupport::Credential;
using testsupport::KeyForm;
using testsupport::KeyKind;
using testsupport::Usage;

// Nothing needs to listen at this address, as the checks open no connection.
constexpr std::string_view kEndpoint = "https://127.0.0.1:8443/api/vpn/access";
constexpr long kDay = 86400;

// A client certificate of the shared CA, valid from validFrom to validTo
// seconds from now.
Credential clientValid(long validFrom, long validTo, Usage usage = Usage::Client,
                       KeyKind key = KeyKind::Ecdsa) {
  CertificateRequest request;
  request.commonName = "gatepass test client";
  request.usage = usage;
  request.key = key;
  // A client certificate is not tied to a host, so any names and addresses the request starts with
  // are taken out.
  request.dnsNames.clear();
  request.ipAddresses.clear();
  request.validFromSeconds = validFrom;
  request.validToSeconds = validTo;
  return authority().issue(request);
}

// A time of the first certificate in pem as OpenSSL writes it in ISO 8601
// ("2027-01-31 23:59:59Z"), given as "2027-01-31 23:59:59 UTC".
std::string certificateTime(const std::string& pem, bool notAfter) {
  // Takes another way through OpenSSL than timeText does, printing the time directly instead of
  // filling a tm, so a mistake in timeText shows up as a difference.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  ASN1_TIME_print_ex(out,
                     notAfter ? X509_get0_notAfter(certificate) : X509_get0_notBefore(certificate),
                     ASN1_DTFLGS_ISO8601);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  // The characters belong to the BIO, so they are copied before it is freed.
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(out);
  X509_free(certificate);
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, " UTC");
  return text;
}

// Five key forms, with and without a server CA, make ten bundles. Ed25519 appears once because it
// has no traditional form.
TEST(BundleText, DecodesInTheClientToTheSameTextsForEveryKeyKind) {
  const std::pair<KeyKind, KeyForm> kinds[] = {
      {KeyKind::Ecdsa, KeyForm::Pkcs8},   {KeyKind::Ecdsa, KeyForm::Traditional},
      {KeyKind::Rsa, KeyForm::Pkcs8},     {KeyKind::Rsa, KeyForm::Traditional},
      {KeyKind::Ed25519, KeyForm::Pkcs8},
  };
  for (const auto& [kind, form] : kinds) {
    const testsupport::Credential client = authority().client(kind, form);
    for (const std::string& serverCA : {std::string(), authority().certPem()}) {
      const vpnproto::Bundle bundle{std::string(kEndpoint), client.certPem, client.keyPem,
                                    "v0.6.33", serverCA};
      vpnproto::Result<std::string> text = makeBundleText(bundle, std::time(nullptr));
      ASSERT_TRUE(text.has_value()) << text.error().text;
      // The text is checked twice: here through the client's decoder, and below against JSON put
      // together in the test. An encoder and a decoder that shared a mistake would pass the first
      // check but not the second.
      EXPECT_EQ(vpnclient::decodeBundle(*text), bundle);

      std::string json = "{";
      for (const auto& [key, value] :
           {std::pair{"endpoint", &bundle.Endpoint}, std::pair{"cert", &bundle.Cert},
            std::pair{"key", &bundle.Key}, std::pair{"version", &bundle.Version},
            std::pair{"server_ca", &bundle.ServerCA}}) {
        // Leaves out the key of an empty text. Here that can only be server_ca, in the round
        // without a CA.
        if (value->empty()) continue;
        // A size above 1 means that a key already follows the opening brace, so the comma starts
        // with the second key.
        if (json.size() > 1) json += ',';
        json += "\"" + std::string(key) + "\":";
        vpnproto::appendJsonString(json, *value);
      }
      json += "}";
      EXPECT_EQ(vpnproto::decodeBase64(*text), json);
      // The Base64 must not be wrapped into lines, and makeBundleText must not end it with a line
      // feed.
      EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos);
    }
  }
}

TEST(BundleText, RefusesWhatTheClientOrItsEmployeesWouldMeet) {
  const Credential client = authority().client(KeyKind::Ecdsa);
  const Credential server = authority().server();
  // Its dates are good, so its being a CA is what gets it refused.
  const Credential intermediate = clientValid(-3600, 60 * kDay, Usage::Authority);
  const Credential expired = clientValid(-2 * kDay, -kDay);
  const Credential notYet = clientValid(kDay, 2 * kDay);
  const std::string otherKey = testsupport::newKeyPem(KeyKind::Ecdsa);
  // The expected text is taken from loadKeyPair itself, so the test holds that its error comes
  // through unchanged, whatever its words are.
  const std::string mismatch = vpnclient::loadKeyPair(client.certPem, otherKey).error().text;
  const std::string caCert = authority().certPem();
  struct Case {
    vpnproto::Bundle bundle;
    std::string error;
  };
  const std::string e(kEndpoint);
  // Each case spoils one part of a bundle that would otherwise pass, so the error can be put down
  // to that part. The port with many zeros is refused for its value, 443000, and not for its
  // length. The client's key stands in as a server CA that is PEM but holds no certificate.
  const Case cases[] = {
      {{"http://127.0.0.1/api/vpn/access", client.certPem, client.keyPem, "v1", ""},
       "invalid embedded endpoint: the scheme is \"http\", not \"https\""},
      {{"https://127.0.0.1/api/vpn/access/", client.certPem, client.keyPem, "v1", ""},
       "invalid embedded endpoint: the path is \"/api/vpn/access/\", not \"/api/vpn/access\""},
      {{"https://127.0.0.1:8443x/api/vpn/access", client.certPem, client.keyPem, "v1", ""},
       "invalid embedded endpoint: invalid port \":8443x\" after host"},
      {{"https://127.0.0.1:99999/api/vpn/access", client.certPem, client.keyPem, "v1", ""},
       "invalid embedded endpoint: port \"99999\" is not from 1 to 65535"},
      {{"https://127.0.0.1:0/api/vpn/access", client.certPem, client.keyPem, "v1", ""},
       "invalid embedded endpoint: port \"0\" is not from 1 to 65535"},
      {{"https://127.0.0.1:000000000000000000443000/api/vpn/access", client.certPem, client.keyPem,
        "v1", ""},
       "invalid embedded endpoint: port \"000000000000000000443000\" is not from 1 to 65535"},
      {{e, client.certPem, otherKey, "v1", ""}, mismatch},
      {{e, server.certPem, server.keyPem, "v1", ""},
       "client certificate: not for client authentication; its extended key usage is "
       "serverAuth"},
      {{e, intermediate.certPem, intermediate.keyPem, "v1", ""},
       "client certificate: it is a CA certificate (basic constraints CA:TRUE), not a client's"},
      {{e, expired.certPem, expired.keyPem, "v1", ""},
       "client certificate: expired on " + certificateTime(expired.certPem, true)},
      {{e, notYet.certPem, notYet.keyPem, "v1", ""},
       "client certificate: not valid before " + certificateTime(notYet.certPem, false)},
      {{e, client.certPem, client.keyPem, "v1", client.keyPem}, "invalid server CA"},
      {{e, client.certPem, client.keyPem, "v1\n", ""},
       "the version holds a control character or is not UTF-8"},
  };
  for (const Case& c : cases) {
    vpnproto::Result<std::string> text = makeBundleText(c.bundle, std::time(nullptr));
    // Must end the test on success, because a result that holds a value has no error to compare on
    // the next line.
    ASSERT_FALSE(text.has_value()) << c.error;
    EXPECT_EQ(text.error().text, c.error);
  }
}

// The counterpart of the refusals: the lowest and highest port, a colon with no port, a
// certificate that names no extended key usage, and a chain.
TEST(BundleText, AcceptsEveryPortAndCertificateTheClientCanUse) {
  const Credential client = authority().client(KeyKind::Ecdsa);
  const Credential unrestricted = clientValid(-3600, kDay, Usage::Unrestricted);
  // The second certificate of this chain is a CA. It must not be refused for that, since
  // checkClientCertificate looks at the first one alone.
  const Credential chained{client.certPem + authority().certPem(), client.keyPem};
  const vpnproto::Bundle bundles[] = {
      {"https://127.0.0.1:1/api/vpn/access", client.certPem, client.keyPem, "v1", ""},
      {"https://127.0.0.1:65535/api/vpn/access", client.certPem, client.keyPem, "v1", ""},
      {"https://127.0.0.1:/api/vpn/access", client.certPem, client.keyPem, "v1", ""},
      {std::string(kEndpoint), unrestricted.certPem, unrestricted.keyPem, "v1", ""},
      {std::string(kEndpoint), chained.certPem, chained.keyPem, "v1", ""},
  };
  for (const vpnproto::Bundle& bundle : bundles) {
    vpnproto::Result<std::string> text = makeBundleText(bundle, std::time(nullptr));
    EXPECT_TRUE(text.has_value()) << bundle.Endpoint << ": " << text.error().text;
  }
}

TEST(BundleSummary, NamesEachKindOfKey) {
  // OpenSSL knows P-256 as prime256v1, so the first pair also covers the step in keyType from one
  // name to the other.
  const std::pair<KeyKind, std::string> kinds[] = {
      {KeyKind::Ecdsa, "ECDSA P-256"}, {KeyKind::Rsa, "RSA 2048"}, {KeyKind::Ed25519, "Ed25519"}};
  for (const auto& [kind, name] : kinds) {
    // Sixty days are well outside the warning period.
    const Credential client = clientValid(-3600, 60 * kDay, Usage::Client, kind);
    const vpnproto::Bundle bundle{std::string(kEndpoint), client.certPem, client.keyPem, "v1", ""};
    vpnproto::Result<BundleParts> parts = checkBundle(bundle, std::time(nullptr));
    ASSERT_TRUE(parts.has_value()) << parts.error().text;
    // Comparing the whole text also pins the order of the lines and their indents.
    EXPECT_EQ(bundleSummary(*parts),
              "endpoint: https://127.0.0.1:8443/api/vpn/access\n"
              "version: v1\n"
              "client certificate: CN=gatepass test client\n"
              "  issuer: CN=gatepass test CA\n"
              "  valid until: " +
                  certificateTime(client.certPem, true) +
                  "\n"
                  "  key: " +
                  name +
                  "\n"
                  "server CA: none; the system's trusted roots apply\n");
  }
}

TEST(BundleSummary, WarnsOnlyWithinThirtyDaysOfTheEnd) {
  const std::time_t now = std::time(nullptr);
  // The extra hour is a margin for the time the test takes: a little over 10 days are left, which
  // rounds down to 10 even if some seconds pass.
  const Credential soon = clientValid(-3600, 10 * kDay + 3600);
  const Credential later = clientValid(-3600, 31 * kDay);
  // readBundleParts is enough here, since expiryWarning needs the parsed certificate and not a
  // passed check.
  vpnproto::Result<BundleParts> soonParts =
      readBundleParts({std::string(kEndpoint), soon.certPem, soon.keyPem, "v1", ""});
  vpnproto::Result<BundleParts> laterParts =
      readBundleParts({std::string(kEndpoint), later.certPem, later.keyPem, "v1", ""});
  ASSERT_TRUE(soonParts.has_value() && laterParts.has_value());
  EXPECT_EQ(expiryWarning(*soonParts, now),
            "the client certificate expires on " + certificateTime(soon.certPem, true) +
                ", in 10 days; every program built with this bundle stops working then");
  // Ten days on, about an hour is left. That is 0 whole days, so the text changes to "within a
  // day".
  EXPECT_EQ(expiryWarning(*soonParts, now + 10 * kDay),
            "the client certificate expires on " + certificateTime(soon.certPem, true) +
                ", within a day; every program built with this bundle stops working then");
  // 31 days are more than the 30 of kExpiryWarningSeconds, so there is no warning.
  EXPECT_EQ(expiryWarning(*laterParts, now), std::nullopt);
}

// A file that cannot be read gives an empty text, the same as an empty file, so a test that
// expects content fails on its comparison.
std::string fileBytes(const std::string& path) { return common::readFileBytes(path).value_or(""); }

// Gives each test a directory of its own with a valid client certificate, its key and a CA file,
// and two outputs that collect what BundleMain prints. The random number in the name keeps tests
// that run at the same time apart, and the destructor removes the directory with whatever the test
// added.
class BundleCommand : public ::testing::Test {
 protected:
  BundleCommand()
      : dir_(std::filesystem::temp_directory_path() /
             ("bundle-" + std::to_string(std::random_device()()))),
        client_(clientValid(-3600, 60 * kDay)) {
    std::filesystem::create_directory(dir_);
    write("client.pem", client_.certPem);
    write("client.key", client_.keyPem);
    write("ca.pem", authority().certPem());
    // A private key under a CA's name: a file that can be read and is PEM, but has no certificate
    // in it.
    write("not-a-ca.pem", client_.keyPem);
  }
  ~BundleCommand() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends and a
    // following run sees it whole. A file of the same name is replaced, which some tests use to
    // swap the certificate.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A complete command line without --output. The CA file need not exist, and the value of --cert
  // is element 3, which one test replaces.
  std::vector<std::string> args(const std::string& caFile) const {
    return {"--endpoint",  std::string(kEndpoint),
            "--cert",      path("client.pem"),
            "--key",       path("client.key"),
            "--version",   "v1.2.3",
            "--server-ca", path(caFile)};
  }
  // The summary expected for args("ca.pem") with the certificate the fixture issued. It is printed
  // on err when a bundle is made and on out when one is inspected.
  std::string summary() const {
    return "endpoint: https://127.0.0.1:8443/api/vpn/access\n"
           "version: v1.2.3\n"
           "client certificate: CN=gatepass test client\n"
           "  issuer: CN=gatepass test CA\n"
           "  valid until: " +
           certificateTime(client_.certPem, true) +
           "\n"
           "  key: ECDSA P-256\n"
           "server CA: CN=gatepass test CA\n";
  }

  // Uses the fixture's two outputs. Tests that call the program more than once give the other
  // calls outputs of their own, so that the texts can be told apart.
  int run(const std::vector<std::string>& arguments) { return BundleMain(arguments, out, err); }

  std::filesystem::path dir_;
  Credential client_;
  common::MemoryOutput out;
  common::MemoryOutput err;
};

TEST_F(BundleCommand, WritesTheTextOfTheFilesOnOneLineAndTheSummaryApart) {
  ASSERT_EQ(run(args("ca.pem")), 0) << err.text();
  // The summary is the whole of err, so this also shows that no warning was printed for a
  // certificate with 60 days left.
  EXPECT_EQ(err.text(), summary());
  const std::optional<vpnproto::Bundle> bundle = vpnclient::decodeBundle(out.text());
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->ServerCA, authority().certPem());
  EXPECT_EQ(bundle->Version, "v1.2.3");
  // Making the text again from the decoded bundle must give the same characters, so the encoding
  // depends on the bundle alone. The one addition is the line feed from printLine.
  EXPECT_EQ(out.text(), *makeBundleText(*bundle, std::time(nullptr)) + "\n");
}

TEST_F(BundleCommand, SaysInOneLineWhyItRefuses) {
  EXPECT_EQ(run(args("not-a-ca.pem")), 1);
  // A refused bundle must leave standard output empty, or a redirected file would hold something
  // that looks like a result.
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "gatepass-bundle: refused: invalid server CA\n");
}

TEST_F(BundleCommand, WarnsOfACertificateThatEndsSoon) {
  const Credential soon = clientValid(-3600, 10 * kDay + 3600);
  // Replaces the fixture's files, so args still points at the right names.
  write("client.pem", soon.certPem);
  write("client.key", soon.keyPem);
  ASSERT_EQ(run(args("ca.pem")), 0) << err.text();
  EXPECT_TRUE(vpnclient::decodeBundle(out.text()).has_value());
  // The line feed at the front shows that the warning starts a line of its own after the summary.
  EXPECT_TRUE(err.text().ends_with(
      "\ngatepass-bundle: warning: the client certificate expires on " +
      certificateTime(soon.certPem, true) +
      ", in 10 days; every program built with this bundle stops working then\n"))
      << err.text();
}

TEST_F(BundleCommand, ReportsFilesAndOptionsItCannotUseWithTheCause) {
  EXPECT_EQ(run(args("missing.pem")), 1);
  EXPECT_EQ(err.text(), "gatepass-bundle: cannot read " + path("missing.pem") +
                            ": No such file or directory\n");

  common::MemoryOutput dirErr;
  std::vector<std::string> withDirectory = args("ca.pem");
  // Puts the directory in place of the certificate file, to show that the cause named is that of
  // the read that failed.
  withDirectory[3] = dir_.string();
  EXPECT_EQ(BundleMain(withDirectory, out, dirErr), 1);
  EXPECT_EQ(dirErr.text(), "gatepass-bundle: cannot read " + dir_.string() + ": Is a directory\n");

  common::MemoryOutput usageErr;
  // A wrong command line has status 2, not 1, and is the one failure here that adds the hint about
  // --help.
  EXPECT_EQ(BundleMain({"--endpoint", std::string(kEndpoint)}, out, usageErr), 2);
  EXPECT_EQ(usageErr.text(),
            "gatepass-bundle: missing option --cert\nTry gatepass-bundle --help.\n");
  // The three runs above share this output, so one comparison shows that none of them printed a
  // bundle.
  EXPECT_EQ(out.text(), "");
}

TEST_F(BundleCommand, WritesTheOutputFileNewWithModeSixHundred) {
  std::vector<std::string> arguments = args("ca.pem");
  arguments.insert(arguments.end(), {"--output", path("bundle.txt")});
  // With the mask at 0 the file gets exactly the mode the tool asks for. A mask of 077 would turn
  // even 0666 into 0600 and hide a wrong mode.
  const mode_t umaskBefore = ::umask(0);
  const int status = run(arguments);
  ::umask(umaskBefore);
  // Checked after the old mask is back, because a failed ASSERT leaves the test at once and would
  // otherwise leave the mask at 0 for the tests that follow.
  ASSERT_EQ(status, 0) << err.text();
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), summary());
  struct stat info {};
  // lstat does not follow links, so the next check would fail if the name were a link to a regular
  // file.
  ASSERT_EQ(::lstat(path("bundle.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits as well, so none of them
  // may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string text = fileBytes(path("bundle.txt"));
  const std::optional<vpnproto::Bundle> bundle = vpnclient::decodeBundle(text);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(text, *makeBundleText(*bundle, std::time(nullptr)) + "\n");
}

TEST_F(BundleCommand, NeverWritesOverAFileOrThroughALink) {
  write("existing.txt", "keep me");
  // A link to nothing is the hard case: a plain create would follow it and make target.txt, which
  // the last line of the test rules out.
  std::filesystem::create_symlink(path("target.txt"), path("dangling.txt"));
  std::filesystem::create_symlink(path("existing.txt"), path("link.txt"));
  for (const char* name : {"existing.txt", "dangling.txt", "link.txt"}) {
    common::MemoryOutput refusedOut, refusedErr;
    std::vector<std::string> arguments = args("ca.pem");
    arguments.insert(arguments.end(), {"--output", path(name)});
    EXPECT_EQ(BundleMain(arguments, refusedOut, refusedErr), 1) << name;
    // The path named is the one given on the command line, also for the links, and not the file a
    // link leads to.
    EXPECT_EQ(refusedErr.text(), "gatepass-bundle: cannot write " + path(name) + ": File exists\n");
    EXPECT_EQ(refusedOut.text(), "");
  }
  EXPECT_EQ(fileBytes(path("existing.txt")), "keep me");
  EXPECT_FALSE(std::filesystem::exists(path("target.txt")));
}

TEST_F(BundleCommand, InspectsABundleFile) {
  std::vector<std::string> arguments = args("ca.pem");
  arguments.insert(arguments.end(), {"--output", path("bundle.txt")});
  ASSERT_EQ(run(arguments), 0) << err.text();

  // The fixture's err already holds the summary from making the bundle, so the inspection gets
  // fresh outputs.
  common::MemoryOutput inspectOut, inspectErr;
  EXPECT_EQ(BundleMain({"inspect", path("bundle.txt")}, inspectOut, inspectErr), 0);
  EXPECT_EQ(inspectOut.text(), summary());
  EXPECT_EQ(inspectErr.text(), "");
}

TEST_F(BundleCommand, InspectsTheBundleABuiltProgramCarries) {
  // The test build's own bundle (scripts/test gives it an endpoint and a
  // version only), or none.
  common::MemoryOutput testBuildOut, testBuildErr;
  // Status 1 is right in both cases. A bundle with no certificate already fails in
  // readBundleParts, before the summary, so out stays empty too.
  EXPECT_EQ(BundleMain({"inspect", GATEPASS_PROGRAM}, testBuildOut, testBuildErr), 1);
  EXPECT_EQ(testBuildErr.text(),
            fileBytes(GATEPASS_BUNDLE_FILE_NAMED_IN).empty()
                ? "gatepass-bundle: the program carries no bundle text it can use\n"
                : "gatepass-bundle: refused: client certificate: no PEM data found\n");
  EXPECT_EQ(testBuildOut.text(), "");

  // The same program with a full bundle in place of the test build's.
  std::string program = fileBytes(GATEPASS_PROGRAM);
  const std::size_t begin = program.find(kBundleBeginMarker);
  const std::size_t end = program.find(kBundleEndMarker);
  // Both markers must have been found before their positions are used in the sums below.
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const vpnproto::Bundle bundle{std::string(kEndpoint), client_.certPem, client_.keyPem, "v1.2.3",
                                authority().certPem()};
  // The replaced part runs from just after the begin marker to just before the end marker, so both
  // markers survive. The new text may be longer and shift the rest of the file; that does no harm,
  // as the result is read as bytes and never run.
  const std::size_t textStart = begin + kBundleBeginMarker.size();
  program.replace(textStart, end - textStart, *makeBundleText(bundle, std::time(nullptr)));
  write("gatepass", program);
  EXPECT_EQ(run({"inspect", path("gatepass")}), 0) << err.text();
  EXPECT_EQ(out.text(), summary());
  EXPECT_EQ(err.text(), "");
}

TEST_F(BundleCommand, InspectShowsWhatItRefuses) {
  const Credential expired = clientValid(-2 * kDay, -kDay);
  const vpnproto::Bundle bundle{std::string(kEndpoint), expired.certPem, expired.keyPem, "v1", ""};
  // Encoded directly, because makeBundleText would refuse the expired certificate and give no text
  // to inspect.
  write("expired.txt", vpnproto::encodeBase64(vpnproto::encodeBundle(bundle)));
  EXPECT_EQ(run({"inspect", path("expired.txt")}), 1);
  // The summary comes out although the bundle is refused, since its parts can be read.
  EXPECT_TRUE(out.text().starts_with("endpoint: https://127.0.0.1:8443/api/vpn/access\n"))
      << out.text();
  EXPECT_EQ(err.text(), "gatepass-bundle: refused: client certificate: expired on " +
                            certificateTime(expired.certPem, true) + "\n");

  common::MemoryOutput otherOut, otherErr;
  // A PEM file has no begin marker, and its dashes are not Base64, so it fails as both kinds of
  // file.
  EXPECT_EQ(BundleMain({"inspect", path("client.key")}, otherOut, otherErr), 1);
  EXPECT_EQ(otherErr.text(), "gatepass-bundle: " + path("client.key") +
                                 " holds neither a gatepass program nor a bundle text\n");
}

TEST(BundleExtract, PrintsTheTextTheBuiltProgramCarries) {
  common::MemoryOutput out, err;
  EXPECT_EQ(BundleMain({"extract", GATEPASS_PROGRAM}, out, err), 0);
  EXPECT_EQ(err.text(), "");
  const std::string bundleFile = fileBytes(GATEPASS_BUNDLE_FILE_NAMED_IN);
  // The file named by the build setting holds the path of the bundle file, hence the two reads. An
  // empty path means the program was built without a bundle, and extract then prints nothing.
  // Otherwise the bytes must match exactly, including any line feed at the end of the bundle file.
  EXPECT_EQ(out.text(), bundleFile.empty() ? "" : fileBytes(bundleFile));
}

TEST(BundleExtract, RefusesAProgramWithoutBundleMarkers) {
  common::MemoryOutput out, err;
  // Extracting from a program with no bundle to find is an error with status 1, unlike the empty
  // text of a gatepass program built without a bundle. Just the start of the message is compared,
  // which leaves its wording free.
  EXPECT_EQ(BundleMain({"extract", GATEPASS_BUNDLE_TOOL}, out, err), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(err.text().starts_with("gatepass-bundle: ")) << err.text();
}

}  // namespace
}  // namespace gatepasstools
