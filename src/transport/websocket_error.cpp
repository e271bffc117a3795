#include "transport/websocket_error.h"

#include <map>
#include <mutex>
#include <vector>

#include "base/printable_text.h"

namespace dz {
namespace {

// Texts are interned: an error code holds an index into this table, which only
// grows (one entry per distinct failure text seen by the process).
class TextCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "websocket"; }

  std::string message(int value) const override {
    std::lock_guard lock(mutex_);
    if (value <= 0 || static_cast<std::size_t>(value) > texts_.size()) return "websocket: error";
    return texts_[value - 1];
  }

  int Intern(const std::string& text) {
    std::lock_guard lock(mutex_);
    auto [it, added] = index_.try_emplace(text, static_cast<int>(texts_.size()) + 1);
    if (added) texts_.push_back(text);
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::map<std::string, int> index_;
};

TextCategory& Category() {
  static TextCategory category;
  return category;
}

const char* CloseCodeName(int code) {
  switch (code) {
    case 1000:
      return "normal";
    case 1001:
      return "going away";
    case 1002:
      return "protocol error";
    case 1003:
      return "unsupported data";
    case 1005:
      return "no status";
    case 1006:
      return "abnormal closure";
    case 1007:
      return "invalid payload data";
    case 1008:
      return "policy violation";
    case 1009:
      return "message too big";
    case 1010:
      return "mandatory extension missing";
    case 1011:
      return "internal server error";
    case 1015:
      return "TLS handshake error";
    default:
      return nullptr;
  }
}

}  // namespace

boost::system::error_code WebSocketError(const std::string& text) {
  return {Category().Intern(text), Category()};
}

std::string CloseErrorText(int code, const std::string& reason) {
  std::string text = "websocket: close " + std::to_string(code);
  if (const char* name = CloseCodeName(code)) text += std::string(" (") + name + ")";
  // The reason is the peer's text: it reaches the log escaped and cut.
  if (!reason.empty()) text += ": " + PrintableText(reason);
  return text;
}

}  // namespace dz
