// The Windows build links OpenSSL into the program: no configuration file of
// OpenSSL's may be read there, since the folders it would be looked for in are
// not the administrator's (any user may create a folder on another drive, and
// OPENSSL_CONF is anybody's to set). The Linux build uses the system's OpenSSL
// and its configuration on purpose.

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge_fixture.h"
#include "support/tls_test_certificates.h"

namespace dz::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventTimeout = 60s;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OpenSslConfigE2E : public BridgeFixture {};

TEST_F(OpenSslConfigE2E, WindowsProgramOpensNoOpenSslConfiguration) {
  if (WindowsProgram().empty()) GTEST_SKIP() << "the Linux build reads the system's configuration";
  std::string certs;
  dz::testing::MakeLocalhostCertificates("openssl_config_e2e", certs);
  const std::filesystem::path dir = certs;
  // A configuration that loads a provider: were it read, the run would try to
  // open the module it names.
  const std::filesystem::path planted = dir / "planted-openssl.cnf";
  std::ofstream(planted) << "openssl_conf = planted_init\n"
                            "[planted_init]\nproviders = planted_providers\n"
                            "[planted_providers]\nplanted = planted_provider\n"
                            "[planted_provider]\nmodule = planted-provider.dll\nactivate = 1\n";

  StartStandin(
      {"-tls-cert", (dir / "server.pem").string(), "-tls-key", (dir / "server.key").string()});
  const std::string base = "https://localhost:" + std::to_string(standin_port_) + "/api/v1";
  // Wine traces every file the program opens on its standard error.
  Process& program = StartProgram({"android", "--server-base", base, "--device", "abc", "--apikey",
                                   "k", "--adbpath", "/nonexistent/adb"},
                                  {{"SSL_CERT_FILE", (dir / "ca.pem").string()},
                                   {"OPENSSL_CONF", planted.string()},
                                   {"OPENSSL_MODULES", dir.string()},
                                   {"DZ_WINEDEBUG", "+file"}});
  // Both users of TLS have started: libcurl's request and the WebSocket.
  ASSERT_TRUE(program.WaitForStderr("client: bridginglogic: Connected", kEventTimeout))
      << program.Stderr().substr(0, 4000);
  ASSERT_TRUE(program.Signal(SIGINT));
  const auto exit = program.Wait(kExitTimeout);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->ExitedWith(0));

  const std::string trace = Lower(program.Stderr());
  ASSERT_NE(trace.find("trace:file:"), std::string::npos) << "no file trace from Wine";
  for (const char* never : {"openssl.cnf", "planted", "ossl-modules", "engines-3"}) {
    EXPECT_EQ(trace.find(never), std::string::npos) << "opened: " << never;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(OpenSslConfigE2E, WindowsProgramNamesOnlyAdministratorFoldersForOpenSsl) {
  if (WindowsProgram().empty()) GTEST_SKIP() << "the Linux build uses the system's OpenSSL";
  const std::string program = ReadWhole(WindowsProgram());
  ASSERT_FALSE(program.empty());
  // OpenSSL's built-in folders, as its version information reports them.
  for (const char* folder : {"OPENSSLDIR: \"", "ENGINESDIR: \"", "MODULESDIR: \""}) {
    const size_t at = program.find(folder);
    if (at == std::string::npos) continue;  // not linked in
    const std::string path = program.substr(at + std::strlen(folder), 60);
    EXPECT_EQ(path.rfind("C:/Program Files/", 0), 0u) << folder << path;
  }
  // Nothing of the prefix the library was built into, a user's folder.
  EXPECT_NE(program.find("C:/Program Files/dazezar-uzazudovorod/openssl/ssl"), std::string::npos);
  for (const char* build_folder :
       {"mingw-w64/ssl", "mingw-w64/lib/engines", "mingw-w64/lib/ossl-modules"}) {
    EXPECT_EQ(program.find(build_folder), std::string::npos) << build_folder;
  }
}

}  // namespace
}  // namespace dz::test
