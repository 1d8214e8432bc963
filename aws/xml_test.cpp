/*
 * Table tests of the two XML readers. XmlElementText is tried on documents it must read and on
 * ones it must refuse, and ScanElementText on raw bytes that need not be XML. Each case carries
 * the text or error message it expects, and SCOPED_TRACE names the document that failed.
 */
#include "aws/xml.h"

#include <gtest/gtest.h>

#include "aws/testing.h"

namespace aws {
namespace {

// One lookup: the document, the element path, and the expected text, which is nullopt when no
// element lies on that path.
struct Case {
  std::string document;
  std::initializer_list<std::string_view> path;
  std::optional<std::string> want;
};

TEST(XmlElementText, FindsAndDecodes) {
  const Case cases[] = {
      {"<Error><Code>AccessDenied</Code></Error>", {"Code"}, "AccessDenied"},
      {"<R xmlns=\"x\"><Message>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</Message></R>",
       {"Message"},
       "a <b> & \"c\" 'd'"},
      {"<M>caf&#233; &#x2713; &#128512;</M>", {"M"}, "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"<R><CodeName>x</CodeName><Code>y</Code></R>", {"Code"}, "y"},
      {"<Code lang=\"en\">z</Code>", {"Code"}, "z"},
      {"<Code/>", {"Code"}, ""},
      {"<Code></Code>", {"Code"}, ""},
      {"<Other>x</Other>", {"Code"}, std::nullopt},
      // References are decoded once, inside an element of the path too.
      {"<R><C><K>a&amp;lt;b</K></C></R>", {"C", "K"}, "a&lt;b"},
      // Only the first element of each name: a later one is not looked into.
      {"<R><C><X/></C><C><K>late</K></C></R>", {"C", "K"}, std::nullopt},
      {"<R><K>outside</K><C><K>inside</K></C></R>", {"C", "K"}, "inside"},
      // What searching the bytes for the names took for the element.
      {"<Error><!-- <Code>Fake</Code> --><Code>Real</Code></Error>", {"Code"}, "Real"},
      {"<M><![CDATA[a <b> & </M> c]]></M>", {"M"}, "a <b> & </M> c"},
      {"<Code a=\"x>y\">z</Code>", {"Code"}, "z"},
      {"<Message>a<b>c</b>d</Message>", {"Message"}, "acd"},
      {"<C><C>in</C>out</C>", {"C"}, "inout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const auto text = XmlElementText(c.document, c.path);
    // ASSERT ends the whole test at the first document that fails to parse, and shows the reader's
    // error message.
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.want);
  }
}

// Elements opened inside each other, never closed.
std::string nested(int levels) {
  // nested(1001) opens one level more than the reader's limit. The depth refusal fires inside the
  // handler, before expat could report the unclosed elements.
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<a>";
  return text;
}

// Expat's own error string and line number make up each "not well-formed" message. Refusals raised
// from the reader's handlers take the "not XML we read" prefix instead.
TEST(XmlElementText, RefusesWhatIsNotAWellFormedAnswer) {
  const struct {
    std::string document;
    std::string want;
  } cases[] = {
      {"<Code>unclosed", "not well-formed XML: no element found at line 1"},
      {"<M>&unknown;</M>", "not well-formed XML: undefined entity at line 1"},
      {"<M>& alone</M>", "not well-formed XML: not well-formed (invalid token) at line 1"},
      {"<A/><Code>x</Code>", "not well-formed XML: junk after document element at line 1"},
      {"", "not well-formed XML: no element found at line 1"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;</r>",
       "not XML we read: a document type declaration"},
      {nested(1001), "not XML we read: nested deeper than 1000 elements"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 80 characters because nested(1001) runs to 3003.
    SCOPED_TRACE(c.document.substr(0, 80));
    EXPECT_EQ(testing::ErrorText(XmlElementText(c.document, {"Code"})), c.want);
  }
}

// "&amp" has no semicolon, and "&#x0000000041;" is 14 characters, which puts its ';' past the
// 13-character window the reference search looks in. Both stay as written, and so does a lone '&'.
// Only the following "&amp;" decodes, which gives "&&".
TEST(ScanElementText, FindsAndDecodesInBytesThatAreNoXml) {
  const struct {
    std::string document;
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"<Error><Code>AccessDenied</Code></Error>", "Code", "AccessDenied"},
      {"<M>caf&#233; &lt;&amp;&gt;</M>", "M", "caf\xC3\xA9 <&>"},
      {"<M>&unknown; &#xZZ; & alone</M>", "M", "&unknown; &#xZZ; & alone"},
      {"<M>&amp &#x0000000041; &&amp;</M>", "M", "&amp &#x0000000041; &&"},
      {"<CodeName>x</CodeName><Code>y</Code>", "Code", "y"},
      {"<Code lang=\"en\">z</Code>", "Code", "z"},
      {"<Code/>", "Code", ""},
      {"<Code>unclosed", "Code", std::nullopt},
      {"<Other>x</Other>", "Code", std::nullopt},
      {"<C><K>a&amp;lt;b</K></C>", "C", "<K>a&amp;lt;b</K>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(ScanElementText(c.document, c.name), c.want);
  }
}

}  // namespace
}  // namespace aws
