// JSON configuration files: one object whose keys are option names, applied
// to the options that no source of higher precedence has set.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "config/flags.h"

namespace config {

/// A file that could not be opened, and why (an errno value).
struct NotOpened {
  int error_number = 0;
};

/// A file that opened but could not be read whole (a folder).
struct NotRead {};

/// What reading one configuration file found: its bytes, or why there are
/// none, which applyFile weighs against strictness. Kept by the option set
/// so that each file is read once in a parse, since a pipe (a process
/// substitution) gives its content only once.
using FileContent = std::variant<std::string, NotOpened, NotRead>;

/// Opens and reads one file, up to one byte past 16 MiB, so that an
/// endless pipe is given up on at once. The open never waits, and only a
/// regular file or a pipe is read: a FIFO without a writer reads as empty,
/// a device is not read at all. Fails, whatever the strictness, with "read
/// <path>: larger than 16777216 bytes" for a larger file, and with "open
/// <path>: not a regular file or a pipe" for a device.
base::Result<FileContent> loadFile(const std::string& path);

/// Applies what loadFile gave for path: its failure unchanged, or the
/// document. A file that could not be opened fails with "open <path>:
/// <reason>" only when strict is true; otherwise it is skipped, as is a
/// file that opened but could not be read.
base::Error applyFile(FlagSet& flags, const std::string& path,
                      const base::Result<FileContent>& loaded, bool strict);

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
