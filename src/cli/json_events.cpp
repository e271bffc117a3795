#include "cli/json_events.h"

#include <cstdio>

#include "base/format.h"
#include "session/json_text.h"

namespace dz::cli {

JsonEventWriter::JsonEventWriter(std::function<void(std::string_view)> write_line, Clock now)
    : write_line_(std::move(write_line)), now_(std::move(now)) {}

void JsonEventWriter::Write(std::string_view event, const std::vector<JsonField>& fields) {
  std::string line = Sprintf("{\"schema\":%d,\"time\":", kJsonEventSchema);
  std::lock_guard<std::mutex> lock(mutex_);
  AppendJsonString(line, Rfc3339Utc(now_()));
  line += ",\"event\":";
  AppendJsonString(line, event);
  for (const JsonField& field : fields) {
    line += ',';
    AppendJsonString(line, field.name);
    line += ':';
    if (const auto* text = std::get_if<std::string>(&field.value)) {
      AppendJsonString(line, *text);
    } else {
      line += std::to_string(std::get<std::int64_t>(field.value));
    }
  }
  line += "}\n";
  write_line_(line);
}

void WriteStandardOutputLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string Rfc3339Utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(floor<milliseconds>(t - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

}  // namespace dz::cli
