/*
 * Works out from the macOS trust settings, given as an XML property list, which certificates count
 * as roots for SSL servers, and picks those certificates out of PEM text. The list is parsed as
 * plain XML, where a dict's keys and values are siblings, so they are paired up before any lookup.
 * A certificate's constraints are judged in order until one decides. The two public functions meet
 * on SHA-1 fingerprints in uppercase hex.
 */
#include "transport/keychain_trust.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cctype>
#include <optional>
#include <sstream>

namespace dz {
namespace {

using boost::property_tree::ptree;

// The SSL policy (OID 1.2.840.113635.100.1.3), as the settings store it:
// the OID's bytes, base64-encoded in the property list's <data>.
constexpr char kSslPolicyOid[] = "KoZIhvdjZAED";
constexpr char kSslPolicyName[] = "sslServer";

// kSecTrustSettingsResult values.
constexpr long kTrustRoot = 1;
constexpr long kTrustAsRoot = 2;
// Leaves the decision to the next constraint; a result other than these three, such as 3, means
// not trusted.
constexpr long kUnspecified = 4;
// kSecTrustSettingsKeyUseAny, as the list writes the 32-bit value.
constexpr long kAnyKeyUse = 0xffffffffL;

// The XML text may be wrapped and indented, so keys, base64 data and numbers are compared only
// after this.
std::string WithoutSpace(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// A <dict>'s entries: each <key> names the element after it.
std::vector<std::pair<std::string, const ptree*>> Entries(const ptree& dict) {
  std::vector<std::pair<std::string, const ptree*>> entries;
  // Holds a key until its value comes: a value without a key is dropped, and of two keys in a row
  // the later one counts. The pointers returned lead into `dict`, which must outlive them.
  std::optional<std::string> key;
  for (const auto& [tag, child] : dict) {
    if (tag == "key") {
      key = WithoutSpace(child.data());
    } else if (key) {
      entries.emplace_back(*key, &child);
      key.reset();
    }
  }
  return entries;
}

const ptree* Find(const std::vector<std::pair<std::string, const ptree*>>& entries,
                  std::string_view key) {
  for (const auto& [name, value] : entries) {
    if (name == key) return value;
  }
  return nullptr;
}

// Nothing for a missing element, for text that does not start with a number and for one out of
// range: stol throws on the last two.
std::optional<long> Integer(const ptree* value) {
  if (value == nullptr) return std::nullopt;
  try {
    return std::stol(WithoutSpace(value->data()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

enum class Verdict { kTrusted, kNotTrusted, kUndecided };

// What one usage constraint says about SSL servers.
Verdict ConstraintVerdict(const ptree& constraint) {
  const auto entries = Entries(constraint);
  // Another program's setting is not ours.
  if (Find(entries, "kSecTrustSettingsApplication") != nullptr) return Verdict::kUndecided;
  // The OID decides when it is there, and the name counts only without it. A constraint with
  // neither applies to every policy, SSL included.
  const ptree* policy = Find(entries, "kSecTrustSettingsPolicy");
  const ptree* policy_name = Find(entries, "kSecTrustSettingsPolicyName");
  if (policy != nullptr && WithoutSpace(policy->data()) != kSslPolicyOid) {
    return Verdict::kUndecided;
  }
  if (policy == nullptr && policy_name != nullptr &&
      WithoutSpace(policy_name->data()) != kSslPolicyName) {
    return Verdict::kUndecided;
  }
  // A missing result means trusted as a root, so an empty <dict> ends up as kTrusted.
  const long result = Integer(Find(entries, "kSecTrustSettingsResult")).value_or(kTrustRoot);
  if (result == kUnspecified) return Verdict::kUndecided;
  if (result != kTrustRoot && result != kTrustAsRoot) return Verdict::kNotTrusted;
  // Limited to a host name or to some key usages: a root of the store would
  // be trusted beyond that limit.
  if (Find(entries, "kSecTrustSettingsPolicyString") != nullptr) return Verdict::kNotTrusted;
  // A usage with all 32 bits set may be written as 4294967295 or as -1; both mean no limit.
  if (auto usage = Integer(Find(entries, "kSecTrustSettingsKeyUsage"));
      usage && *usage != kAnyKeyUse && *usage != -1) {
    return Verdict::kNotTrusted;
  }
  return Verdict::kTrusted;
}

// 40 hex digits are the 20 bytes of a SHA-1 digest.
bool IsFingerprint(const std::string& text) {
  if (text.size() != 40) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Uppercase hex, two digits a byte (0xaf gives "AF"). Empty when the digest fails, which matches
// no fingerprint from SslAnchorFingerprints.
std::string Sha1Fingerprint(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, EVP_sha1(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace

std::set<std::string> SslAnchorFingerprints(std::string_view plist) {
  ptree root;
  try {
    std::istringstream in{std::string(plist)};
    boost::property_tree::read_xml(in, root, boost::property_tree::xml_parser::no_comments);
  } catch (const std::exception&) {
    return {};
  }
  const auto top = root.get_child_optional("plist.dict");
  if (!top) return {};
  // The temporary entries are gone after this line, but the pointer found leads into `root` and
  // stays valid.
  const ptree* trust_list = Find(Entries(*top), "trustList");
  if (trust_list == nullptr) return {};
  std::set<std::string> anchors;
  for (const auto& [fingerprint, settings] : Entries(*trust_list)) {
    // Other keys of the list (the default setting of the system's roots) name no certificate.
    if (!IsFingerprint(fingerprint)) continue;
    const ptree* constraints = Find(Entries(*settings), "trustSettings");
    if (constraints == nullptr) continue;
    // An empty list of constraints means trusted without limits; a list in which no constraint
    // decides leaves the certificate out.
    Verdict verdict = constraints->empty() ? Verdict::kTrusted : Verdict::kUndecided;
    for (const auto& [tag, constraint] : *constraints) {
      if (tag != "dict") continue;
      // With a first constraint for another policy and a second for SSL with result 1, the first
      // is undecided and the second settles on kTrusted; a third would not be looked at.
      verdict = ConstraintVerdict(constraint);
      if (verdict != Verdict::kUndecided) break;
    }
    // Uppercase to match what Sha1Fingerprint produces, since the set compares exactly.
    if (verdict == Verdict::kTrusted) anchors.insert(Upper(fingerprint));
  }
  return anchors;
}

std::vector<X509Ptr> CertificatesWithFingerprints(std::string_view pem,
                                                  const std::set<std::string>& fingerprints) {
  std::vector<X509Ptr> found;
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!in) return found;
  // PEM_read_bio_X509 skips what precedes each certificate, and stops at the end.
  while (X509Ptr cert{PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)}) {
    if (fingerprints.contains(Sha1Fingerprint(cert.get()))) found.push_back(std::move(cert));
  }
  // The read that ends the loop leaves an error in OpenSSL's queue, where a later call's error
  // check could take it for its own.
  ERR_clear_error();
  return found;
}

}  // namespace dz
