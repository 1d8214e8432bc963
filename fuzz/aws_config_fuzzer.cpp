// The shared AWS config and credentials file parser. Its errors name the
// file and the line but never quote a line, which may hold a secret.
// Input: one byte choosing the kind of file, then the file's text.

#include <cstdint>
#include <set>
#include <string>

#include "aws/aws_config.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const aws::FileKind kind = data[0] & 1 ? aws::FileKind::kCredentials : aws::FileKind::kConfig;
  const std::string_view text = fuzz::bytes(data + 1, size - 1);
  constexpr std::string_view kFileName = "/fuzz/aws";

  const auto file = aws::ParseSharedFile(text, kind, kFileName);
  if (!file) {
    // "<file> line <n>: <reason>", the reason one of a fixed set: nothing of
    // the line itself.
    static const std::set<std::string, std::less<>> kReasons = {
        "a property outside any section",
        "a section header needs a closing \"]\"",
        "only a comment may follow a section header",
        "a property needs \"name = value\"",
        "a property needs a name before \"=\"",
        "a nested property needs \"name = value\"",
        "a nested property needs a name before \"=\"",
    };
    const std::string& message = file.error().message();
    const std::string head = std::string(kFileName) + " line ";
    fuzz::check(message.starts_with(head), "the error does not name the file", message);
    const std::size_t colon = message.find(": ", head.size());
    fuzz::check(colon != std::string::npos, "the error names no line", message);
    const std::string number = message.substr(head.size(), colon - head.size());
    fuzz::check(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos &&
                    std::stoul(number) >= 1 && std::stoul(number) <= fuzz::split(text, '\n').size(),
                "the line number is not a line of the file", message);
    fuzz::check(kReasons.contains(std::string_view(message).substr(colon + 2)),
                "the reason is not one of the fixed texts", message);
    return 0;
  }
  for (const auto& [name, properties] : file->profiles) {
    for (const auto& [key, value] : properties) {
      for (char c : key) {
        fuzz::check(!(c >= 'A' && c <= 'Z'), "a property name keeps a capital", key);
      }
    }
  }
  const aws::SharedConfig merged = aws::MergeSharedFiles("default", false, *file, *file);
  (void)merged.Get("region");
  return 0;
}
