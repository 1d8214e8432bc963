// JSON configuration files: one object whose keys are option names, applied
// to the options that no source of higher precedence has set.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/flags.h"

namespace config {

/// What reading one configuration file gave. Kept by the option set so
/// that each file is read once in a parse, since a pipe (a process
/// substitution) gives its content only once.
struct FileContent {
  int open_errno = 0;       // why the file could not be opened; 0 when it was
  bool unreadable = false;  // opened, but could not be read whole (a directory)
  bool too_large = false;   // more than 16 MiB
  bool not_a_file = false;  // neither a regular file, a pipe nor a folder (a device)
  std::string bytes;
};

/// Opens and reads one file, up to one byte past 16 MiB, so that an
/// endless pipe is given up on at once. The open never waits, and only a
/// regular file or a pipe is read: a FIFO without a writer reads as empty,
/// a device is not read at all.
FileContent loadFile(const std::string& path);

/// Applies what loadFile gave for path. A file that could not be opened
/// fails with "open <path>: <reason>" only when strict is true and
/// config-file bears the set mark; otherwise it is skipped, as is a file
/// that opened but could not be read. One past 16 MiB fails with "read
/// <path>: larger than 16777216 bytes", and a device with "open <path>: not
/// a regular file or a pipe", strict or not.
base::Error applyFile(FlagSet& flags, const std::string& path, const FileContent& content,
                      bool strict);

/// loadFile, then applyFile.
base::Error readFile(FlagSet& flags, const std::string& path, bool strict);

/// Decodes one document and sets, by name and in byte order of the keys,
/// every option it names that does not bear the set mark. Keys that name no
/// option are ignored; the first value an option cannot read fails, keeping
/// what was applied before it. A value of an option that holds a NUL byte
/// fails with "option -<name> from <origin> holds a NUL byte", even where
/// the option bears the set mark: the first pass over the sources reads
/// the files without the marks of the command line.
base::Error readJsonBuffer(FlagSet& flags, std::string_view bytes,
                           std::string_view origin = "a configuration file");

/// The option values of one document: an object (or null, which gives
/// none) whose values become text. Strings give their content, booleans
/// "true"/"false", numbers jsonNumberText of their double value, and null,
/// arrays and objects their compact JSON text ("null", "[1,2]"). Empty or
/// truncated input fails with "unexpected end of JSON input". A duplicate
/// key keeps its last value. Bytes that are not UTF-8 read as U+FFFD.
/// Nesting deeper than 1000 levels is refused.
base::Result<std::map<std::string, std::string>> decodeOptionValues(std::string_view bytes);

/// The shortest decimal text that reads back to the same double: plain
/// digits while the decimal exponent is in [-4, 5], else exponent form
/// ("1e+06", "1.048576e+06", "1e-05").
std::string jsonNumberText(double number);

}  // namespace config
