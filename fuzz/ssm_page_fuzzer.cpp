// The parameter-store response parser: any body gives a page, no page, or
// an error, and an error never quotes the body, which holds decrypted
// values. Input: the body of a 200 answer.

#include <cstdint>
#include <set>
#include <string>

#include "aws/client.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::bytes(data, size);
  const auto page = aws::DecodePage(body);
  if (page) {
    fuzz::check(page->has_value() == !body.empty(), "a page from nothing, or none from a body");
    return 0;
  }
  // One of a fixed set of texts: nothing of the body, which holds
  // decrypted values, can reach it.
  static const std::set<std::string, std::less<>> kReasons = {
      "not a JSON object",
      "NextToken is not text",
      "Parameters is not a list",
      "a parameter is not an object",
      "a Name is not text",
      "a Value is not text",
      "nested deeper than 1000 levels",
  };
  constexpr std::string_view kHead = "ssm GetParametersByPath: malformed answer: ";
  const std::string& message = page.error().message();
  fuzz::check(message.starts_with(kHead) && kReasons.contains(message.substr(kHead.size())),
              "not one of the fixed texts", message);
  return 0;
}
