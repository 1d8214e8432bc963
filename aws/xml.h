// Reading single values out of the small XML documents that AWS query
// services (STS, and the errors of others) answer with. Not a general XML
// parser: it finds an element by name and decodes its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace aws {

/// The decoded text of the first element <name>...</name> in the document,
/// or nothing when there is none. Attributes on the element are allowed;
/// the five predefined entities and numeric character references are
/// decoded; an element with child elements gives their raw markup.
std::optional<std::string> XmlElementText(std::string_view document, std::string_view name);

}  // namespace aws
