#pragma once

// OpenSSL's process-wide start. Whichever initialisation runs first decides
// whether a configuration file is read, so this is the program's first act.

namespace dz::transport {

// Initialises OpenSSL. A build that links OpenSSL statically carries the
// library's built-in folders, which are not the machine's: it reads no
// configuration file at all, not even one named by OPENSSL_CONF. A build on
// the system's shared OpenSSL reads the system's configuration, the
// administrator's policy, as every other program there does.
void SetUpOpenSsl();

}  // namespace dz::transport
