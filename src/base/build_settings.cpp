/*
 * Hands out the service addresses that the build supplies as preprocessor macros.
 */
#include "base/build_settings.h"

namespace dz {

const char* ServiceApiBase() { return DZ_SERVICE_API_BASE; }
const char* ServiceInternalApiBase() { return DZ_SERVICE_INTERNAL_API_BASE; }
const char* ServiceDocsHost() { return DZ_SERVICE_DOCS_HOST; }

}  // namespace dz
