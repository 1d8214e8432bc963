#include "aws/xml.h"

#include <expat.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/format.h"
#include "base/quote.h"
#include "base/wipe_freed.h"

namespace aws {
namespace {

// Elements inside each other beyond this are no answer of a service; the
// limit keeps expat's stack of open elements small.
constexpr int kMaxXmlDepth = 1000;
// What expat is handed at once: it takes an int length.
constexpr std::size_t kXmlChunk = std::size_t{1} << 20;

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// Answers hold credentials: expat's buffers are zeroed as they are freed.
const XML_Memory_Handling_Suite kWipingMemory = {std::malloc, base::WipingRealloc,
                                                 base::WipingFree};

// The walk down the path while expat reads the document.
class PathReader {
 public:
  PathReader(XML_Parser parser, std::initializer_list<std::string_view> path)
      : parser_(parser), path_(path) {}

  static void OnStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
    static_cast<PathReader*>(data)->start(name);
  }
  static void OnEnd(void* data, const XML_Char* /*name*/) { static_cast<PathReader*>(data)->end(); }
  static void OnText(void* data, const XML_Char* text, int length) {
    static_cast<PathReader*>(data)->text(std::string_view(text, static_cast<std::size_t>(length)));
  }
  // No answer has one, and its entities could expand without end.
  static void OnDoctype(void* data, const XML_Char* /*name*/, const XML_Char* /*system_id*/,
                        const XML_Char* /*public_id*/, int /*has_internal_subset*/) {
    static_cast<PathReader*>(data)->refuse("a document type declaration");
  }

  /// What was found once the whole document is read.
  std::optional<std::string> Found() && {
    if (!finished_) return std::nullopt;
    return std::move(text_);
  }
  /// Why expat stopped early, if it did.
  std::string_view Refusal() const { return refusal_; }

 private:
  void start(std::string_view name) {
    if (++depth_ > kMaxXmlDepth) return refuse("nested deeper than 1000 elements");
    if (finished_ || matched_.size() == path_.size() || name != path_[matched_.size()]) return;
    matched_.push_back(depth_);
    if (matched_.size() == path_.size()) text_.emplace();
  }

  void end() {
    // The path's element, or one on the way to it, closes: the first of
    // each name has been read, and no later one counts.
    if (!matched_.empty() && matched_.back() == depth_) finished_ = true;
    --depth_;
  }

  void text(std::string_view text) {
    if (!finished_ && text_) text_->append(text);
  }

  void refuse(std::string_view why) {
    refusal_ = why;
    XML_StopParser(parser_, XML_FALSE);
  }

  XML_Parser parser_;
  std::vector<std::string_view> path_;
  std::vector<int> matched_;  // the depth of each element of the path found
  int depth_ = 0;
  bool finished_ = false;
  std::string_view refusal_;
  std::optional<std::string> text_;
};

// Decodes one reference "&...;" at the front of text into out; false when
// it is not one we know, so that it stays as it is. The ";" is looked for
// only as far as the longest reference we know could reach: a search to the
// end of the text for every "&" would take quadratic time.
bool decodeReference(std::string_view text, std::string& out, std::size_t& used) {
  constexpr std::size_t kLongestReference = 12;
  const std::size_t end = text.substr(0, kLongestReference + 1).find(';');
  if (end == std::string_view::npos) return false;
  const std::string_view name = text.substr(1, end - 1);
  used = end + 1;
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, character] : kNamed) {
    if (name == entity) {
      out.push_back(character);
      return true;
    }
  }
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  unsigned long code_point = 0;
  const auto [end_of_number, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code_point, hex ? 16 : 10);
  if (error != std::errc() || end_of_number != digits.data() + digits.size() ||
      code_point > 0x10FFFF || digits.empty()) {
    return false;
  }
  base::AppendUtf8(out, static_cast<char32_t>(code_point));
  return true;
}

}  // namespace

base::Result<std::optional<std::string>> XmlElementText(
    std::string_view document, std::initializer_list<std::string_view> path) {
  const Parser parser(XML_ParserCreate_MM(nullptr, &kWipingMemory, nullptr));
  if (!parser) return base::Failure("cannot read XML: out of memory");
  PathReader reader(parser.get(), path);
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), PathReader::OnStart, PathReader::OnEnd);
  XML_SetCharacterDataHandler(parser.get(), PathReader::OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), PathReader::OnDoctype);
  do {
    const std::string_view chunk = document.substr(0, kXmlChunk);
    document.remove_prefix(chunk.size());
    if (XML_Parse(parser.get(), chunk.data(), static_cast<int>(chunk.size()), document.empty()) !=
        XML_STATUS_OK) {
      if (!reader.Refusal().empty()) {
        return base::Failure(base::Format("not XML we read: %s", reader.Refusal()));
      }
      return base::Failure(base::Format("not well-formed XML: %s at line %d",
                                        XML_ErrorString(XML_GetErrorCode(parser.get())),
                                        XML_GetCurrentLineNumber(parser.get())));
    }
  } while (!document.empty());
  return std::move(reader).Found();
}

std::optional<std::string> ScanElementText(std::string_view document, std::string_view name) {
  const std::string open = "<" + std::string(name);
  std::size_t start = 0;
  while (true) {
    start = document.find(open, start);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t after = start + open.size();
    // "<Code>", "<Code/>" or "<Code attr=...>", but not "<CodeName>".
    if (after < document.size() &&
        std::string_view(">/ \t\r\n").find(document[after]) != std::string_view::npos) {
      break;
    }
    start = after;
  }
  const std::size_t content = document.find('>', start);
  if (content == std::string_view::npos) return std::nullopt;
  if (document[content - 1] == '/') return std::string();  // <Code/>
  const std::size_t close = document.find("</" + std::string(name) + ">", content);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view raw = document.substr(content + 1, close - content - 1);
  // Child elements are decoded when they are asked for themselves.
  if (raw.find('<') != std::string_view::npos) return std::string(raw);
  std::string text;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t used = 0;
    if (raw[i] == '&' && decodeReference(raw.substr(i), text, used)) {
      i += used;
    } else {
      text.push_back(raw[i++]);
    }
  }
  return text;
}

}  // namespace aws
