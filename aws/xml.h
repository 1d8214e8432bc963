// Reading single values out of the small XML documents that AWS query
// services (STS, and the errors of others) answer with, through expat.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace aws {

/// The text of the element that `path` leads to: the first element named
/// path[0] anywhere in the document, then the first one named path[1]
/// inside it, and so on. Its text is all the character data inside it,
/// its children's too, with references and CDATA sections decoded;
/// comments and processing instructions are not text. Nothing when no
/// element is there; an error when the document is not well-formed XML,
/// has a document type declaration or nests deeper than 1000 elements.
base::Result<std::optional<std::string>> XmlElementText(
    std::string_view document, std::initializer_list<std::string_view> path);

/// For an error body only, whose code and message are shown and never
/// trusted: the text of the first <name>...</name> found by searching the
/// raw bytes, so that a body that is not well-formed XML still names its
/// error. The five predefined entities and numeric character references
/// are decoded, anything else is kept as it is; an element with child
/// elements gives their raw markup.
std::optional<std::string> ScanElementText(std::string_view document, std::string_view name);

}  // namespace aws
