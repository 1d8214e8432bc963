// Whole-file reads for the client's configuration, credentials and token
// files, with error texts that name the file but never show its content.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace ssm {

/// The file's bytes; nothing when it does not exist (or a folder on its
/// path does not). Any other failure is an error naming the path.
base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

/// The file's bytes; a missing file is an error too.
base::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace ssm
