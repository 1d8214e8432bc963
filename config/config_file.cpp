#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json_depth.h"
#include "base/quote.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace config {
namespace {

using Json = nlohmann::json;

// A few option values fit in kilobytes; beyond this the file is a mistake
// or an endless source.
constexpr std::size_t kMaxFileBytes = std::size_t{16} * 1024 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads to the end, or to one byte past the limit. False when a read fails
// (a directory) or the content does not fit in memory.
bool readAll(std::FILE* file, std::string& bytes) {
  char chunk[64 * 1024];
  try {
    while (bytes.size() <= kMaxFileBytes) {
      const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
      bytes.append(chunk, n);
      if (n < sizeof chunk) break;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return bytes.size() > kMaxFileBytes || std::ferror(file) == 0;
}

// Bytes that are not UTF-8 read as U+FFFD, one per byte, rather than
// failing the whole file over one mis-encoded value. Gives nothing when the
// bytes are valid, which spares a copy of a large file.
std::optional<std::string> replaceInvalidUtf8(std::string_view bytes) {
  std::optional<std::string> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      if (out) out->push_back(bytes[i]);
      ++i;
      continue;
    }
    const base::DecodedRune rune = base::DecodeRune(bytes.substr(i));
    if (rune.code_point == base::kReplacementCharacter && rune.width == 1) {
      if (!out) out.emplace(bytes.substr(0, i));
      base::AppendUtf8(*out, base::kReplacementCharacter);
    } else if (out) {
      out->append(bytes.substr(i, rune.width));
    }
    i += rune.width;
  }
  return out;
}

// The decoder's description without its "[json.exception...] " tag.
std::string decoderErrorText(const Json::exception& error) {
  std::string_view what = error.what();
  if (const auto tag_end = what.find("] "); tag_end != std::string_view::npos) {
    what.remove_prefix(tag_end + 2);
  }
  return "invalid JSON: " + std::string(what);
}

// The decoder rejects numbers beyond the double range, so every number
// here is finite.
std::string valueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return jsonNumberText(value.get<double>());
    default: return value.dump();
  }
}

}  // namespace

std::string jsonNumberText(double number) {
  char buffer[64];
  auto* const end =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  // The shortest round-trip digits, as "[-]d[.ddd]e±XX".
  const std::size_t e = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  if (exponent < -4 || exponent > 5) return std::string(scientific);

  std::string_view mantissa = scientific.substr(0, e);
  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

base::Result<std::map<std::string, std::string>> decodeOptionValues(std::string_view bytes) {
  const std::optional<std::string> replaced = replaceInvalidUtf8(bytes);
  const std::string_view input = replaced ? std::string_view(*replaced) : bytes;
  // Option values are scalars; anything nested this deep is hostile, and
  // turning a nested value into text recurses once per level.
  if (base::JsonNestsTooDeep(input)) {
    return base::Failure(
        base::Format("invalid JSON: nested deeper than %d levels", base::kMaxJsonDepth));
  }
  Json document;
  try {
    document = Json::parse(input);
  } catch (const Json::parse_error& error) {
    // The decoder counts the end of input as one more byte.
    return base::Failure(error.byte > input.size() ? "unexpected end of JSON input"
                                                   : decoderErrorText(error));
  } catch (const Json::exception& error) {  // a number beyond the double range
    return base::Failure(decoderErrorText(error));
  } catch (const std::bad_alloc&) {
    return base::Failure("invalid JSON: too large to decode in memory");
  }
  std::map<std::string, std::string> values;
  if (document.is_null()) return values;
  if (!document.is_object()) {
    return base::Failure(
        base::Format("JSON value is %s, want an object of options", document.type_name()));
  }
  for (const auto& [key, value] : document.items()) values.emplace(key, valueText(value));
  return values;
}

base::Error readJsonBuffer(FlagSet& flags, std::string_view bytes, std::string_view origin) {
  const auto values = decodeOptionValues(bytes);
  if (!values) return values.error();
  for (const auto& [name, text] : *values) {
    if (flags.Lookup(name) == nullptr) continue;
    if (auto error = refuseNulValue(name, text, origin)) return error;
    if (flagWasSet(flags, name)) continue;
    if (auto error = flags.Set(name, text)) return error;
  }
  return {};
}

base::Result<FileContent> loadFile(const std::string& path) {
  // Opened without waiting: a FIFO with no writer would hold the start for
  // good. Beside regular files only pipes are read, since a process
  // substitution arrives as one (/dev/fd/N); a folder stays unreadable.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) return NotOpened{errno};
  if (S_ISDIR(status.st_mode)) return NotRead{};
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    return base::Failure(base::Format("open %s: not a regular file or a pipe", path));
  }
  // A pipe is read to its end, which its writer decides; one with no
  // writer ends at once.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  File file(flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0
                ? nullptr
                : ::fdopen(fd.get(), "rb"));
  if (!file) return NotOpened{errno};
  fd.release();  // the stream owns it now
  std::string bytes;
  if (!readAll(file.get(), bytes)) return NotRead{};
  if (bytes.size() > kMaxFileBytes) {
    return base::Failure(base::Format("read %s: larger than %d bytes", path, kMaxFileBytes));
  }
  return bytes;
}

base::Error applyFile(FlagSet& flags, const std::string& path,
                      const base::Result<FileContent>& loaded, bool strict) {
  if (!loaded) return loaded.error();
  if (const auto* not_opened = std::get_if<NotOpened>(&*loaded)) {
    if (!strict) return {};
    return base::Error(
        base::Format("open %s: %s", path, base::SystemErrorText(not_opened->error_number)));
  }
  const auto* bytes = std::get_if<std::string>(&*loaded);
  if (bytes == nullptr) return {};  // opened, but not readable whole
  return readJsonBuffer(flags, *bytes, base::Format("configuration file %s", path));
}

base::Error readFile(FlagSet& flags, const std::string& path, bool strict) {
  return applyFile(flags, path, loadFile(path), strict);
}

}  // namespace config
