#pragma once

// Service hosts chosen at build time (CMake cache variables).
namespace dz {

// Public API base of the service: an https URL ending in /api/v1.
const char* ServiceApiBase();
// Internal API base used in debug-device mode: http, port 8080, path /api/v1.
const char* ServiceInternalApiBase();
// Host of the documentation site.
const char* ServiceDocsHost();

}  // namespace dz
