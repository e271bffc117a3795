#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "transport/command_output.h"
#include "transport/keychain_trust.h"

namespace dz {
namespace {

constexpr char kSecurityTool[] = "/usr/bin/security";
constexpr char kSystemKeychain[] = "/Library/Keychains/System.keychain";

// The administrator domain's trust settings. The tool writes them only to a
// file, made here in a folder of our own so that no other user can swap it.
std::string AdministratorTrustSettings() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/dazezar-uzazudovorod-trust.XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return {};
  const std::string file = folder + "/settings.plist";
  std::string plist;
  if (CommandOutput({kSecurityTool, "trust-settings-export", "-d", file})) {
    std::ifstream in(file, std::ios::binary);
    plist.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ::unlink(file.c_str());
  ::rmdir(folder.c_str());
  return plist;
}

}  // namespace

const std::vector<X509Ptr>& AdministratorSslRoots() {
  static std::vector<X509Ptr> roots;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::set<std::string> anchors = SslAnchorFingerprints(AdministratorTrustSettings());
    if (anchors.empty()) return;
    const auto pem =
        CommandOutput({kSecurityTool, "find-certificate", "-a", "-p", kSystemKeychain});
    if (pem) roots = CertificatesWithFingerprints(*pem, anchors);
  });
  return roots;
}

}  // namespace dz
