/*
 * Parses XML text with pugixml and answers lookups in two ways: one function looks only at a
 * node's direct children, the other walks the whole tree and stops at the first match. Both return
 * copies of the text they find, so a result outlives the document it came from.
 */
#include "util/xml.h"

#include "core/app_output.h"
#include "core/errors.h"
#include "util/strings.h"

namespace dorvex {

namespace {

// Finds the first element named tag carrying attribute, in document order.
class AttributeFinder : public pugi::xml_tree_walker {
 public:
  AttributeFinder(std::string_view tag, std::string_view attribute) : tag_(tag), attribute_(attribute) {}

  bool for_each(pugi::xml_node& node) override {
    // Returning true continues the walk, so an element with the right name but without the
    // attribute does not end the search: a later one may still carry it.
    if (node.type() != pugi::node_element || tag_ != node.name()) return true;
    for (auto attr : node.attributes()) {
      if (attribute_ == attr.name()) {
        found_ = attr.value();
        return false;  // stop the walk
      }
    }
    return true;
  }

  const std::optional<std::string>& found() const { return found_; }

 private:
  std::string_view tag_;
  std::string_view attribute_;
  std::optional<std::string> found_;
};

}  // namespace

bool load_xml(pugi::xml_document& document, std::string_view text) {
  // The size is passed because a string_view need not end in a null byte. load_buffer() works on
  // its own copy, so text may go away before document does.
  return static_cast<bool>(document.load_buffer(text.data(), text.size()));
}

std::optional<std::string> xml_child_text(const pugi::xml_node& node, std::string_view tag) {
  for (auto child : node.children()) {
    if (child.type() == pugi::node_element && tag == child.name()) return std::string(child.text().get());
  }
  return std::nullopt;
}

bool xml_bool(std::optional<std::string_view> text) { return is_text_true(text); }

std::optional<std::string> get_attribute_value(std::string_view xml_text, std::string_view tag,
                                               std::string_view attribute) {
  pugi::xml_document document;
  if (!load_xml(document, xml_text)) {
    throw Error(app_output("FAILED_PARSE_XML_DATA", utf8_prefix(xml_text, 30), tag, attribute));
  }
  AttributeFinder finder(tag, attribute);
  document.traverse(finder);  // every element below the document node, root included
  return finder.found();
}

}  // namespace dorvex
