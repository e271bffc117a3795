/*
 * Keeps request headers under one canonical spelling, so token names differing only in letter case
 * share an entry. Names are converted before the mutex is taken, and readers get copies that later
 * writes leave alone.
 */
#include "session/config.h"

#include <cstring>

namespace dz::session {
namespace {

// RFC 7230 tchar.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminator, so without the first test a NUL byte would count as a
  // token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string key(name);
  // Checked in full first, so a name with a space comes back untouched, not half converted.
  for (const char c : key) {
    if (!IsTokenChar(c)) return key;
  }
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // "x-API-key" becomes "X-Api-Key".
    upper = c == '-';
  }
  return key;
}

void HeaderSet::Set(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  std::lock_guard<std::mutex> lock(mutex_);
  headers_[std::move(key)] = {std::move(value)};
}

void HeaderSet::Add(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  std::lock_guard<std::mutex> lock(mutex_);
  headers_[std::move(key)].push_back(std::move(value));
}

std::vector<std::string> HeaderSet::Values(std::string_view name) const {
  const std::string key = CanonicalHeaderKey(name);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = headers_.find(key);
  if (it == headers_.end()) return {};
  return it->second;
}

HeaderSet::Entries HeaderSet::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Entries(headers_.begin(), headers_.end());
}

}  // namespace dz::session
