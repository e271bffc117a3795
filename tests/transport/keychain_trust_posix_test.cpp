#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "transport/keychain_trust.h"

namespace dz {
namespace {

// Trust settings as `security trust-settings-export -d` writes them, for five
// certificates: one trusted for everything (no constraints), one trusted
// for SSL after a setting of another program's, one denied for SSL, one
// trusted for SSL to one host only, one trusted for code signing only; and
// the default setting of the system's roots, which names no certificate.
constexpr char kTrustSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>trustList</key>
	<dict>
		<key>@ALWAYS@</key>
		<dict>
			<key>issuerName</key>
			<data>MBExDzANBgNVBAMMBkFsd2F5cw==</data>
			<key>modDate</key>
			<date>2026-11-02T09:14:07Z</date>
			<key>serialNumber</key>
			<data>AQ==</data>
			<key>trustSettings</key>
			<array/>
		</dict>
		<key>@SSL@</key>
		<dict>
			<key>trustSettings</key>
			<array>
				<dict>
					<key>kSecTrustSettingsApplication</key>
					<data>AAAA</data>
					<key>kSecTrustSettingsResult</key>
					<integer>3</integer>
				</dict>
				<dict>
					<key>kSecTrustSettingsAllowedError</key>
					<integer>-2147409654</integer>
					<key>kSecTrustSettingsPolicy</key>
					<data>
					KoZIhvdjZAED
					</data>
					<key>kSecTrustSettingsPolicyName</key>
					<string>sslServer</string>
					<key>kSecTrustSettingsResult</key>
					<integer>1</integer>
				</dict>
			</array>
		</dict>
		<key>@DENIED@</key>
		<dict>
			<key>trustSettings</key>
			<array>
				<dict>
					<key>kSecTrustSettingsPolicy</key>
					<data>KoZIhvdjZAED</data>
					<key>kSecTrustSettingsPolicyName</key>
					<string>sslServer</string>
					<key>kSecTrustSettingsResult</key>
					<integer>3</integer>
				</dict>
				<dict>
					<key>kSecTrustSettingsResult</key>
					<integer>1</integer>
				</dict>
			</array>
		</dict>
		<key>@ONE_HOST@</key>
		<dict>
			<key>trustSettings</key>
			<array>
				<dict>
					<key>kSecTrustSettingsPolicy</key>
					<data>KoZIhvdjZAED</data>
					<key>kSecTrustSettingsPolicyName</key>
					<string>sslServer</string>
					<key>kSecTrustSettingsPolicyString</key>
					<string>intranet.example.com</string>
					<key>kSecTrustSettingsResult</key>
					<integer>1</integer>
				</dict>
			</array>
		</dict>
		<key>@CODE_SIGNING@</key>
		<dict>
			<key>trustSettings</key>
			<array>
				<dict>
					<key>kSecTrustSettingsPolicy</key>
					<data>KoZIhvdjZAEQ</data>
					<key>kSecTrustSettingsPolicyName</key>
					<string>CodeSigning</string>
					<key>kSecTrustSettingsResult</key>
					<integer>1</integer>
				</dict>
			</array>
		</dict>
		<key>kSecTrustSettingsDefaultRootCertSetting</key>
		<dict>
			<key>trustSettings</key>
			<array/>
		</dict>
	</dict>
	<key>trustVersion</key>
	<integer>1</integer>
</dict>
</plist>
)";

const char* const kNames[] = {"ALWAYS", "SSL", "DENIED", "ONE_HOST", "CODE_SIGNING", "UNLISTED"};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A self-signed certificate for each name, as one PEM text like the System
// keychain's, and each one's SHA-1 fingerprint as the openssl command gives it.
class KeychainTrust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = "/tmp/keychain_trust_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    for (const char* name : kNames) {
      const std::string base = dir + "/" + name;
      const std::string command =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
          base + ".key -out " + base + ".pem -days 2 -subj /CN=" + name +
          " >/dev/null 2>&1 && openssl x509 -in " + base + ".pem -noout -fingerprint -sha1 > " +
          base + ".sha1";
      ASSERT_EQ(std::system(command.c_str()), 0);
      keychain_ += ReadFile(base + ".pem");
      // "sha1 Fingerprint=AB:CD:...", or "SHA1 Fingerprint=" in older releases.
      std::string line = ReadFile(base + ".sha1");
      std::string hex;
      for (const char c : line.substr(line.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
      }
      fingerprints_[name] = hex;
    }
    std::filesystem::remove_all(dir);
  }

  static std::string Settings() {
    std::string text = kTrustSettings;
    for (const auto& [name, fingerprint] : fingerprints_) {
      const std::string placeholder = "@" + name + "@";
      for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
        text.replace(at, placeholder.size(), fingerprint);
      }
    }
    return text;
  }

  static inline std::string keychain_;
  static inline std::map<std::string, std::string> fingerprints_;
};

TEST_F(KeychainTrust, TakesOnlyCertificatesTrustedAsSslRootsWithoutLimit) {
  const std::set<std::string> anchors = SslAnchorFingerprints(Settings());
  EXPECT_EQ(anchors, (std::set<std::string>{fingerprints_["ALWAYS"], fingerprints_["SSL"]}));

  const std::vector<X509Ptr> roots = CertificatesWithFingerprints("junk\n" + keychain_, anchors);
  std::set<std::string> names;
  for (const X509Ptr& root : roots) {
    char name[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(root.get()), NID_commonName, name, sizeof name);
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"ALWAYS", "SSL"}));
}

TEST_F(KeychainTrust, TrustsNothingFromTextThatIsNoTrustList) {
  for (const std::string& text :
       {std::string(), std::string("No Trust Settings were found.\n"), Settings().substr(0, 900),
        std::string("<plist><array/></plist>")}) {
    EXPECT_TRUE(SslAnchorFingerprints(text).empty()) << text;
  }
  EXPECT_TRUE(CertificatesWithFingerprints(keychain_, {}).empty());
}

}  // namespace
}  // namespace dz
