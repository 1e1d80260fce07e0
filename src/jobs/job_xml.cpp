/*
 * Parses a job document with pugixml and offers lookups by exact name on its nodes. JobXml owns
 * the tree, so nodes taken from it are valid only while it lives, whereas returned strings are
 * copies. An absent attribute gives nullopt, a fallback or an error depending on the function
 * called, but a malformed number throws. Child lookups see direct children only.
 */
#include "jobs/job_xml.h"

#include <charconv>

#include "core/app_output.h"
#include "core/errors.h"
#include "util/strings.h"

namespace dorvex {

namespace {

// Values quoted in error texts are cut: a hostile document must not flood the logs.
constexpr std::size_t kQuotedChars = 100;

bool has_utf16_bom(std::string_view text) {
  return text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
}

}  // namespace

JobXml::JobXml(std::string_view text) {
  // Without a UTF-16 mark the bytes are read as UTF-8, even if the XML declaration names another
  // encoding. With one, pugixml works out the byte order.
  const pugi::xml_encoding encoding = has_utf16_bom(text) ? pugi::encoding_auto : pugi::encoding_utf8;
  const bool parsed = static_cast<bool>(document_.load_buffer(text.data(), text.size(), pugi::parse_default, encoding));
  // Text without a root element, such as an empty string, is refused too.
  if (!parsed || !document_.document_element()) {
    throw Error(app_output("JOB_DOCUMENT_NOT_XML", utf8_prefix(text, 30)));
  }
}

std::optional<std::string> xml_attribute(const pugi::xml_node& node, std::string_view name) {
  for (auto attribute : node.attributes()) {
    // An attribute that is present but empty gives an empty string, not nullopt, so it also passes
    // xml_required_attribute.
    if (name == attribute.name()) return std::string(attribute.value());
  }
  return std::nullopt;
}

std::string xml_required_attribute(const pugi::xml_node& node, std::string_view name) {
  auto value = xml_attribute(node, name);
  if (!value) throw Error(app_output("JOB_DOCUMENT_MISSING_ATTRIBUTE", utf8_prefix(node.name(), kQuotedChars), name));
  return *value;
}

bool xml_bool_attribute(const pugi::xml_node& node, std::string_view name, bool fallback) {
  auto value = xml_attribute(node, name);
  return value ? is_text_true(*value) : fallback;
}

std::optional<std::int64_t> xml_integer_attribute(const pugi::xml_node& node, std::string_view name) {
  auto value = xml_attribute(node, name);
  if (!value) return std::nullopt;
  return parse_whole_number(name, *value);
}

std::int64_t parse_whole_number(std::string_view setting, std::string_view text) {
  std::string trimmed = trim_white_space(text);
  std::string_view digits = trimmed;
  // from_chars accepts a minus but no plus, so " +42 " reads as 42 only because of this step.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end test refuses trailing characters as in "12abc"; the error code covers values beyond 64
  // bits.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw Error(app_output("JOB_DOCUMENT_BAD_NUMBER", setting, utf8_prefix(text, kQuotedChars)));
  }
  return value;
}

pugi::xml_node xml_child(const pugi::xml_node& node, std::string_view tag) {
  for (auto element : node.children()) {
    if (element.type() == pugi::node_element && tag == element.name()) return element;
  }
  // The empty node tests false, and reading attributes or text from it finds nothing.
  return {};
}

std::vector<pugi::xml_node> xml_elements(const pugi::xml_node& node, std::string_view tag) {
  std::vector<pugi::xml_node> out;
  for (auto element : node.children()) {
    // An empty tag selects all child elements; text and comments are skipped.
    if (element.type() == pugi::node_element && (tag.empty() || tag == element.name())) out.push_back(element);
  }
  return out;
}

std::string xml_text(const pugi::xml_node& node) { return node.text().get(); }

std::string check_choice(std::string_view setting, const std::string& value,
                         std::initializer_list<std::string_view> choices) {
  std::string listed;
  for (std::string_view choice : choices) {
    if (value == choice) return value;
    // The list is complete only if nothing matched, which is when the error needs it: "A, B" for
    // choices A and B.
    listed += (listed.empty() ? "" : ", ") + std::string(choice);
  }
  throw Error(app_output("JOB_DOCUMENT_BAD_CHOICE", setting, utf8_prefix(value, kQuotedChars), listed));
}

}  // namespace dorvex
