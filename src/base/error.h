#pragma once

#include <memory>
#include <string>
#include <utility>

namespace dz {

// What an error means for the one who decides on it. Set where the error is
// made; an error that wraps another takes the kind of the wrapped one unless
// it is given its own. Decisions test the kind, never the text.
enum class ErrorKind {
  // Anything else: a broken connection, a malformed answer, a failed step.
  kOther,
  // The peer refused us in a way waiting cannot fix: login, host key, or the
  // service's answer that our credentials are not good (401, 403).
  kRefused,
  // The service has ended the session the run was using.
  kSessionEnded,
  // A step did not finish within its limit, or the peer fell silent.
  kTimedOut,
  // The local address to listen on is taken.
  kAddressInUse,
  // The run is ending and called the step off.
  kCancelled,
};

// An error value: the text shown to the user, its kind, and optionally the
// error it wraps.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)),
        kind_(cause.kind_),
        cause_(std::make_shared<Error>(std::move(cause))) {}
  Error(std::string message, Error cause, ErrorKind kind)
      : message_(std::move(message)),
        kind_(kind),
        cause_(std::make_shared<Error>(std::move(cause))) {}

  const std::string& Text() const { return message_; }
  ErrorKind Kind() const { return kind_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }

  // The same error with another kind.
  Error WithKind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  Error WithKind(ErrorKind kind) const& { return Error(*this).WithKind(kind); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  std::shared_ptr<Error> cause_;
};

}  // namespace dz
