#pragma once

#include <memory>
#include <string>
#include <utility>

namespace dz {

// An error value: the text shown to the user, and optionally the error it wraps.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  const std::string& Text() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }

  // True when this error or one it wraps has exactly this text.
  bool Is(const std::string& text) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->message_ == text) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<Error> cause_;
};

}  // namespace dz
