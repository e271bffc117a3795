#pragma once

// The file a run given --ready-file keeps while the device is usable: it
// holds the name tools reach the device by (the serial for adb, the UDID for
// iOS) and is absent while the device is not. A script waits for it to appear.
// Creating it safely differs by platform (ready_file_posix.cpp,
// ready_file_windows.cpp).

#include <string>
#include <string_view>

#include "base/result.h"

namespace dz::cli {

// Names of the new file tried before giving up: another may be taken only by
// someone who raced us for it.
inline constexpr int kReadyTempAttempts = 16;

class ReadyFile {
 public:
  explicit ReadyFile(std::string path) : path_(std::move(path)) {}

  // Writes `content` and a line end to a new file of our own beside the path
  // (created exclusively, never through a link, readable by its owner alone),
  // then puts it in the path's place in one step, so that a reader sees either
  // no file or the whole content. A link planted at the path is replaced, not
  // followed.
  Status Write(std::string_view content) const;

  // Removes the file; one that is not there is no error.
  Status Remove() const;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dz::cli
