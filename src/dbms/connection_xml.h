// The connection settings document the agent sends the service: one empty XML element whose
// attributes carry the settings, values in single quotes and escaped as XML attribute values
// (so a password or host holding ' " < > & or a line break reads back exactly as stored).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvex {

using XmlAttributes = std::vector<std::pair<std::string_view, std::string>>;

// "<name a='v' b='w' />" with the attributes in the order given.
std::string xml_empty_element(std::string_view name, const XmlAttributes& attributes);

// text escaped for an attribute value in either kind of quotes.
std::string xml_attribute_escaped(std::string_view text);

}  // namespace dorvex
