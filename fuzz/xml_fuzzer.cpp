// The XML readers of the AWS client's answers: expat's path reader and the
// byte search for error bodies that are not XML. Whatever the input, a
// text found is no longer than the document, an element's text holds the
// text of every element inside it, and a refusal is one of the reader's
// own. Input: the document.

#include <cstdint>
#include <string>
#include <string_view>

#include "aws/xml.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document = fuzz::bytes(data, size);
  const auto block = aws::XmlElementText(document, {"Credentials"});
  const auto key = aws::XmlElementText(document, {"Credentials", "AccessKeyId"});
  fuzz::check(block.has_value() == key.has_value(), "one path read the document, the other not");
  if (!block) {
    const std::string& message = block.error().message();
    fuzz::check(message.starts_with("not well-formed XML: ") ||
                    message.starts_with("not XML we read: "),
                "not one of the reader's refusals", message);
  } else {
    if (*block) fuzz::check((*block)->size() <= size, "a text longer than the document");
    if (*key) {
      fuzz::check(block->has_value() && (*block)->find(**key) != std::string::npos,
                  "an element's text misses the text of one inside it");
    }
  }
  if (const auto scanned = aws::ScanElementText(document, "Code")) {
    fuzz::check(scanned->size() <= size, "a scanned text longer than the document");
  }
  return 0;
}
