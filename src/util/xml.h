// Reading XML documents from the service. Texts are parsed as given: UTF-8, or UTF-16 when they
// carry a byte-order mark. Elements are matched by exact tag among direct children; unknown
// elements and attributes are ignored; a boolean text is true when it equals "true" in any case.
#pragma once

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace dorvex {

// Parses text into document; false (document empty) when it is not well-formed XML.
bool load_xml(pugi::xml_document& document, std::string_view text);

// The text of node's first direct child element named tag ("" for an empty element), or nothing
// when there is no such child.
std::optional<std::string> xml_child_text(const pugi::xml_node& node, std::string_view tag);

// The text, lower-cased, equals "true"; an absent text is false.
bool xml_bool(std::optional<std::string_view> text);

// The value of attribute on the first element named tag, at any depth in document order, that
// carries it; nothing when none does. Throws Error (FAILED_PARSE_XML_DATA, quoting the first 30
// characters of the text) when the text does not parse.
std::optional<std::string> get_attribute_value(std::string_view xml_text, std::string_view tag,
                                               std::string_view attribute);

}  // namespace dorvex
