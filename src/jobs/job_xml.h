// Reading the job's XML documents (job settings, trigger settings, schedule): parsing, and typed
// reads of attributes and direct children that fail with a clear job error naming the element
// and the attribute. Values are data only: nothing read here is ever interpreted as markup, a
// path or a command.
//
// The service writes a declaration naming UTF-16 in front of text that is stored as UTF-8; the
// bytes are read as UTF-8 whatever the declaration says, and a byte-order mark (a document that
// really is UTF-16) selects UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

class JobXml {
 public:
  // Throws Error (JOB_DOCUMENT_NOT_XML) when the text is not XML or has no root element.
  explicit JobXml(std::string_view text);
  JobXml(const JobXml&) = delete;
  JobXml& operator=(const JobXml&) = delete;
  pugi::xml_node root() const { return document_.document_element(); }

 private:
  pugi::xml_document document_;
};

// The attribute's value, or nothing when the element has no such attribute.
std::optional<std::string> xml_attribute(const pugi::xml_node& node, std::string_view name);
// The value; throws Error (JOB_DOCUMENT_MISSING_ATTRIBUTE) when it is missing.
std::string xml_required_attribute(const pugi::xml_node& node, std::string_view name);
// A boolean attribute: true exactly when its text, lower-cased, is "true"; fallback when missing.
bool xml_bool_attribute(const pugi::xml_node& node, std::string_view name, bool fallback);
// A whole-number attribute; nothing when missing; throws Error (JOB_DOCUMENT_BAD_NUMBER) when it
// does not read as one.
std::optional<std::int64_t> xml_integer_attribute(const pugi::xml_node& node, std::string_view name);

// A whole number (white space around it and a leading "+" allowed); throws Error
// (JOB_DOCUMENT_BAD_NUMBER) naming setting otherwise.
std::int64_t parse_whole_number(std::string_view setting, std::string_view text);

// The first direct child element named tag (an empty node when there is none).
pugi::xml_node xml_child(const pugi::xml_node& node, std::string_view tag);
// The direct child elements, in document order (only those named tag when tag is not empty).
std::vector<pugi::xml_node> xml_elements(const pugi::xml_node& node, std::string_view tag = {});
// The element's own text ("" when it has none).
std::string xml_text(const pugi::xml_node& node);

// value when it is one of choices; throws Error (JOB_DOCUMENT_BAD_CHOICE) otherwise.
std::string check_choice(std::string_view setting, const std::string& value,
                         std::initializer_list<std::string_view> choices);

}  // namespace dorvex
