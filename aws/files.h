// Whole-file reads for the client's configuration, credentials and token
// files, with error texts that name the file but never show its content.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace aws {

/// Who, besides root, may be able to change a file that is read.
enum class Writers {
  kAnyone,
  /// Only the running account: for the shared config and credentials
  /// files, which name programs to run and endpoints to send keys to.
  kThisAccount,
};

/// Opens a regular file for reading. The open never waits (a FIFO would
/// hold it until a writer came), and anything but a regular file is an
/// error naming the path. An invalid descriptor when the file does not
/// exist (or a folder on its path does not).
base::Result<base::UniqueFd> OpenRegularFile(const std::string& path,
                                             Writers writers = Writers::kAnyone);

/// The regular file's bytes; nothing when it does not exist (or a folder
/// on its path does not). Any other failure is an error naming the path.
base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                          Writers writers = Writers::kAnyone);

/// The file's bytes; a missing file is an error too.
base::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace aws
