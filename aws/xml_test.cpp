#include "aws/xml.h"

#include <gtest/gtest.h>

namespace aws {
namespace {

TEST(XmlElementText, FindsAndDecodes) {
  struct {
    std::string document;
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"<Error><Code>AccessDenied</Code></Error>", "Code", "AccessDenied"},
      {"<R xmlns=\"x\"><Message>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</Message></R>",
       "Message", "a <b> & \"c\" 'd'"},
      {"<M>caf&#233; &#x2713; &#128512;</M>", "M", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"<M>&unknown; &#xZZ; & alone</M>", "M", "&unknown; &#xZZ; & alone"},
      {"<M>&amp &#x0000000041; &&amp;</M>", "M", "&amp &#x0000000041; &&"},
      {"<CodeName>x</CodeName><Code>y</Code>", "Code", "y"},
      {"<Code lang=\"en\">z</Code>", "Code", "z"},
      {"<Code/>", "Code", ""},
      {"<Code></Code>", "Code", ""},
      {"<Code>unclosed", "Code", std::nullopt},
      {"<Other>x</Other>", "Code", std::nullopt},
      // Children stay raw, so that their own entities are decoded once.
      {"<C><K>a&amp;lt;b</K></C>", "C", "<K>a&amp;lt;b</K>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(XmlElementText(c.document, c.name), c.want);
  }
  EXPECT_EQ(XmlElementText(*XmlElementText("<C><K>a&amp;lt;b</K></C>", "C"), "K"), "a&lt;b");
}

}  // namespace
}  // namespace aws
