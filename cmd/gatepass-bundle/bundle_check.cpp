/*
 * Parses the texts of a bundle, judges the parsed parts against a given time and describes them in
 * words. checkBundle runs the steps in order: readBundleParts parses the endpoint, the key pair
 * and the server CAs, checkBundleParts applies the rules on the certificate and the version, and
 * the client's own start comes last. The first failure ends the run, so a single error text comes
 * back. expiryWarning and bundleSummary refuse nothing and need just the parsed parts, so a bundle
 * that fails the later rules can still be described.
 */
#include "cmd/gatepass-bundle/bundle_check.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "internal/common/quoted_text.h"
#include "internal/common/terminal_text.h"
#include "internal/vpnclient/http_client.h"
#include "internal/vpnclient/trust_store.h"

namespace gatepasstools {
namespace {

using vpnproto::fail;
using vpnproto::Result;
using vpnproto::Status;

// Lets a unique_ptr own a time that OpenSSL allocated, so secondsFromNow frees it on both of its
// return paths.
struct Asn1TimeDeleter {
  void operator()(ASN1_TIME* time) const { ASN1_TIME_free(time); }
};

// A port written in the endpoint must be one a connection can use; an empty
// one (a colon and no digits) stands for the default.
Status checkPort(const vpnclient::UrlReference& url) {
  if (url.port.empty()) return std::nullopt;
  long value = 0;
  for (char digit : url.port) {
    value = value * 10 + (digit - '0');
    // Stopping once the value passes 65535 keeps a long row of digits from overflowing: 99999 goes
    // 9, 99, 999, 9999, 99999 and ends there. Leading zeros leave the value at 0 and cost nothing.
    if (value > 65535) break;
  }
  if (value < 1 || value > 65535) {
    return vpnproto::Error{"invalid embedded endpoint: port " + common::quotedText(url.port) +
                           " is not from 1 to 65535"};
  }
  return std::nullopt;
}

// Seconds from now to the time, or nothing when OpenSSL cannot read it.
std::optional<long long> secondsFromNow(const ASN1_TIME* time, std::time_t now) {
  std::unique_ptr<ASN1_TIME, Asn1TimeDeleter> from(ASN1_TIME_set(nullptr, now));
  int days = 0;
  int seconds = 0;
  // OpenSSL gives both numbers the same sign, negative for a time in the past: 25 hours ago is -1
  // day and -3600 seconds, which add up to -90000 below.
  if (!from || ASN1_TIME_diff(&days, &seconds, from.get(), time) != 1) {
    // OpenSSL keeps errors in a queue for the thread; one left here could be taken for the failure
    // of a later call.
    ERR_clear_error();
    return std::nullopt;
  }
  // The cast comes before the multiplication because 24856 days, some 68 years, already make more
  // seconds than a 32-bit int holds.
  return static_cast<long long>(days) * 86400 + seconds;
}

// "2027-01-31 23:59:59 UTC"
std::string timeText(const ASN1_TIME* time) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) {
    ERR_clear_error();
    return "an unreadable time";
  }
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Gives a name in the RFC 2253 form, such as "CN=gatepass test client". The flag taken out would
// write bytes above 127 as backslash escapes; without it, accented letters stay readable.
// terminalText then deals with the control characters.
std::string nameText(const X509_NAME* name) {
  common::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    ERR_clear_error();
    return "(unreadable name)";
  }
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating zero, so it is read by its length while the
  // BIO still lives.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return common::terminalText(std::string_view(data, static_cast<std::size_t>(length)));
}

// "serverAuth, codeSigning": the extended key usages the certificate names.
std::string extendedKeyUsages(X509* certificate) {
  std::string list;
  // The decoded list is a new object that this function must free. It is null when the extension
  // is missing or cannot be decoded; the loop then does not run, and the free call accepts null.
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
  for (int i = 0; usages != nullptr && i < sk_ASN1_OBJECT_num(usages); ++i) {
    const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages, i);
    char name[80] = "";
    const int nid = OBJ_obj2nid(usage);
    // A usage OpenSSL knows goes in by its short name; an unknown one is written as its dotted
    // number instead of being dropped.
    if (nid != NID_undef) {
      list += list.empty() ? "" : ", ";
      list += OBJ_nid2sn(nid);
    } else if (OBJ_obj2txt(name, sizeof name, usage, 1) > 0) {
      list += list.empty() ? "" : ", ";
      list += name;
    }
  }
  EXTENDED_KEY_USAGE_free(usages);
  ERR_clear_error();
  return list.empty() ? "empty" : list;
}

// The rules run in the order CA, usage, dates, so a CA certificate that has also expired is
// reported as a CA certificate.
Status checkClientCertificate(X509* certificate, std::time_t now) {
  const uint32_t flags = X509_get_extension_flags(certificate);
  if (flags & EXFLAG_CA) {
    return vpnproto::Error{
        "client certificate: it is a CA certificate (basic constraints CA:TRUE), not a "
        "client's"};
  }
  // OpenSSL sets EXFLAG_XKUSAGE when the extension is there. A certificate without it is not
  // restricted to any usage and passes.
  if ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(certificate) & XKU_SSL_CLIENT)) {
    return vpnproto::Error{
        "client certificate: not for client authentication; its extended key usage is " +
        extendedKeyUsages(certificate)};
  }
  const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
  const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
  const std::optional<long long> untilStart = secondsFromNow(notBefore, now);
  const std::optional<long long> untilEnd = secondsFromNow(notAfter, now);
  if (!untilStart || !untilEnd) {
    return vpnproto::Error{"client certificate: its validity period cannot be read"};
  }
  // Both limits belong to the valid period: a difference of 0 passes here and in the test of the
  // start below.
  if (*untilEnd < 0) return vpnproto::Error{"client certificate: expired on " + timeText(notAfter)};
  if (*untilStart > 0) {
    return vpnproto::Error{"client certificate: not valid before " + timeText(notBefore)};
  }
  return std::nullopt;
}

// "RSA 2048", "ECDSA P-256", "Ed25519"
std::string keyType(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_EC: {
      char group[64] = "";
      std::size_t length = 0;
      std::string name = "ECDSA";
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1) {
        // OpenSSL may call a curve prime256v1 where people say P-256. A curve with no NIST name,
        // such as secp256k1, keeps OpenSSL's own.
        const char* nist = EC_curve_nid2nist(OBJ_txt2nid(group));
        name += " ";
        name += nist != nullptr ? nist : group;
      }
      ERR_clear_error();
      return name;
    }
    case EVP_PKEY_ED25519:
      return "Ed25519";
  }
  return "unknown";
}

}  // namespace

// Tests neither dates nor usages, so an expired or misused certificate still gives parts that
// bundleSummary can show.
Result<BundleParts> readBundleParts(const vpnproto::Bundle& bundle) {
  BundleParts parts;
  Result<vpnclient::UrlReference> endpoint = vpnclient::checkEndpointWithReason(bundle.Endpoint);
  if (!endpoint) return fail("invalid embedded endpoint: " + endpoint.error().text);
  if (Status bad = checkPort(*endpoint)) return std::unexpected(*bad);
  parts.endpoint = std::move(*endpoint);

  Result<vpnclient::KeyPair> keyPair = vpnclient::loadKeyPair(bundle.Cert, bundle.Key);
  if (!keyPair) return std::unexpected(keyPair.error());
  parts.keyPair = std::move(*keyPair);

  if (!bundle.ServerCA.empty()) {
    Result<common::X509StorePtr> roots = vpnclient::trustRoots(bundle.ServerCA);
    if (!roots) return std::unexpected(roots.error());
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots->get());
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      // A store can hold revocation lists too, for which this call gives null. The certificates
      // belong to the store, which ends with this block, so the parts keep a sharedCopy.
      if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
        parts.serverCAs.push_back(common::sharedCopy(certificate));
      }
    }
  }
  parts.version = bundle.Version;
  return parts;
}

// Takes parts that came from readBundleParts: the client's certificate is the first of the chain,
// and front() must not be called on an empty one.
Status checkBundleParts(const BundleParts& parts, std::time_t now) {
  if (Status bad = checkClientCertificate(parts.keyPair.chain.front().get(), now)) return bad;
  // The client sends the version in its User-Agent header, where a control
  // character makes every request fail before it is sent.
  if (common::terminalText(parts.version) != parts.version) {
    return vpnproto::Error{"the version holds a control character or is not UTF-8"};
  }
  return std::nullopt;
}

Result<BundleParts> checkBundle(const vpnproto::Bundle& bundle, std::time_t now) {
  Result<BundleParts> parts = readBundleParts(bundle);
  if (!parts) return parts;
  if (Status bad = checkBundleParts(*parts, now)) return std::unexpected(*bad);
  // The client object is dropped at once; what counts is whether it can be made. It comes last so
  // that the more telling errors above win.
  if (Result<std::unique_ptr<vpnclient::HttpClient>> client = vpnclient::Client(bundle); !client) {
    return std::unexpected(client.error());
  }
  return parts;
}

// Gives nothing for a certificate that has already ended, which checkClientCertificate reports as
// an error.
std::optional<std::string> expiryWarning(const BundleParts& parts, std::time_t now) {
  const ASN1_TIME* notAfter = X509_get0_notAfter(parts.keyPair.chain.front().get());
  const std::optional<long long> left = secondsFromNow(notAfter, now);
  if (!left || *left < 0 || *left >= kExpiryWarningSeconds) return std::nullopt;
  // Whole days, rounded down: 10 days and an hour say "in 10 days", 90000 seconds say "in 1 day",
  // and 3600 seconds say "within a day".
  const long long days = *left / 86400;
  const std::string when = days == 0   ? "within a day"
                           : days == 1 ? "in 1 day"
                                       : "in " + std::to_string(days) + " days";
  return "the client certificate expires on " + timeText(notAfter) + ", " + when +
         "; every program built with this bundle stops working then";
}

std::string bundleSummary(const BundleParts& parts) {
  X509* certificate = parts.keyPair.chain.front().get();
  std::string text;
  text += "endpoint: " + common::terminalText(vpnclient::urlText(parts.endpoint)) + "\n";
  text += "version: " + common::terminalText(parts.version) + "\n";
  text += "client certificate: " + nameText(X509_get_subject_name(certificate)) + "\n";
  text += "  issuer: " + nameText(X509_get_issuer_name(certificate)) + "\n";
  text += "  valid until: " + timeText(X509_get0_notAfter(certificate)) + "\n";
  text += "  key: " + keyType(parts.keyPair.key.get()) + "\n";
  // The client's own certificate is not counted: a chain of two prints 1.
  if (parts.keyPair.chain.size() > 1) {
    text += "  chain: " + std::to_string(parts.keyPair.chain.size() - 1) +
            " more certificate(s) after it\n";
  }
  if (parts.serverCAs.empty()) text += "server CA: none; the system's trusted roots apply\n";
  for (const common::X509Ptr& ca : parts.serverCAs) {
    text += "server CA: " + nameText(X509_get_subject_name(ca.get())) + "\n";
  }
  return text;
}

}  // namespace gatepasstools
