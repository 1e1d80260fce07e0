/*
 * Builds one empty XML element as text, with its attributes in the given order and their values
 * escaped.
 */
#include "dbms/connection_xml.h"

namespace dorvex {

std::string xml_attribute_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Needed because xml_empty_element puts values between apostrophes.
      case '\'': out += "&apos;"; break;
      // A reader normalises raw white space in attribute values to spaces: keep it as references.
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only values are escaped. The element name and the keys go out as given, so they must already be
// valid XML names.
std::string xml_empty_element(std::string_view name, const XmlAttributes& attributes) {
  std::string out = "<" + std::string(name);
  for (const auto& [key, value] : attributes) {
    out += ' ';
    out += key;
    out += "='";
    out += xml_attribute_escaped(value);
    out += '\'';
  }
  return out + " />";
}

}  // namespace dorvex
