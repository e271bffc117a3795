// Boost.JSON and Boost.URL in their header-only form, compiled once for the
// cross builds, which have no Boost libraries to link.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
