#pragma once

// The events a run given --json writes for scripts: one JSON object per line
// on standard output, each with the schema version, the time and the event's
// name, then the event's own fields.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dz::cli {

// Raised when a field changes meaning or goes; new events and fields keep it.
inline constexpr int kJsonEventSchema = 1;

struct JsonField {
  std::string name;
  std::variant<std::string, std::int64_t> value;
};

class JsonEventWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `write_line` gets each whole line, its line end included; `now` tells the
  // time of each event.
  explicit JsonEventWriter(
      std::function<void(std::string_view)> write_line,
      Clock now = [] { return std::chrono::system_clock::now(); });

  // Writes {"schema":1,"time":"<UTC>","event":"<event>",<fields>}: texts
  // escaped as JSON strings (a peer's text included), so that every line is
  // one object. Safe from any thread; lines never interleave.
  void Write(std::string_view event, const std::vector<JsonField>& fields = {});

 private:
  std::function<void(std::string_view)> write_line_;
  Clock now_;
  std::mutex mutex_;
};

// Writes `line` to standard output and flushes it, so that a reader sees each
// event as it happens.
void WriteStandardOutputLine(std::string_view line);

// `t` in RFC 3339 form, UTC, to the millisecond: "2027-01-04T05:11:10.123Z".
std::string Rfc3339Utc(std::chrono::system_clock::time_point t);

}  // namespace dz::cli
