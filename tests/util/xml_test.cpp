/*
 * Checks the XML helpers on in-memory documents: loading, direct-child lookup, boolean conversion
 * and attribute search. A parsed document supplies the node for child lookups, whereas the
 * attribute search takes raw text and reports a parse failure by throwing Error. In both lookups
 * nullopt means not found, which is distinct from an empty string.
 */
#include "util/xml.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace dorvex {
namespace {

// Names and Engine elements repeat at different depths on purpose, so a lookup that searches the
// wrong level or in the wrong order returns a visibly different value.
const char* kJob = R"(<?xml version="1.0" encoding="utf-8"?>
<Job Id="7">
  <!-- comment -->
  <Name>Nightly &amp; safe</Name>
  <Enabled>TRUE</Enabled>
  <Empty/>
  <Compression Level="5">
    <Name>inner</Name>
    <Engine Kind="zip"/>
    <Engine Kind="7z" Password="x"/>
  </Compression>
  <Engine Password="outer"/>
</Job>)";

TEST(Xml, ChildTextLooksOnlyAtDirectChildren) {
  pugi::xml_document document;
  ASSERT_TRUE(load_xml(document, kJob));
  pugi::xml_node job = document.document_element();
  EXPECT_EQ(xml_child_text(job, "Name"), "Nightly & safe");
  EXPECT_EQ(xml_child_text(job, "Empty"), "");
  EXPECT_EQ(xml_child_text(job, "Level"), std::nullopt);   // an attribute, not an element
  EXPECT_EQ(xml_child_text(job, "Missing"), std::nullopt);
  EXPECT_EQ(xml_child_text(job, "name"), std::nullopt);    // tags match exactly
  EXPECT_EQ(xml_child_text(job.child("Compression"), "Name"), "inner");
  EXPECT_TRUE(xml_bool(xml_child_text(job, "Enabled")));
  EXPECT_FALSE(xml_bool(xml_child_text(job, "Name")));
  EXPECT_FALSE(xml_bool(xml_child_text(job, "Missing")));
}

TEST(Xml, ParsesUtf16WithByteOrderMark) {
  const char16_t text[] = u"\uFEFF<Settings><Path>/b\u00e4ckups</Path></Settings>";
  // The array's terminating char16_t is left out, so the parser sees only the byte order mark and
  // the markup.
  std::string_view bytes(reinterpret_cast<const char*>(text), sizeof text - sizeof(char16_t));
  pugi::xml_document document;
  ASSERT_TRUE(load_xml(document, bytes));
  // The literal is split because a hex escape would otherwise swallow the following "c" as another
  // digit.
  EXPECT_EQ(xml_child_text(document.document_element(), "Path"), "/b\xC3\xA4" "ckups");
}

// The Password row also pins depth-first order: the nested "x" precedes the shallower "outer",
// which a level-by-level search would find first.
TEST(Xml, AttributeValueComesFromTheFirstElementCarryingIt) {
  struct Case {
    const char* tag;
    const char* attribute;
    std::optional<std::string> expected;
  } cases[] = {
      {"Job", "Id", "7"},                 // the root element counts
      {"Compression", "Level", "5"},
      {"Engine", "Kind", "zip"},          // first in document order
      {"Engine", "Password", "x"},        // the first Engine lacks it; the next one carrying it wins
      {"Engine", "Missing", std::nullopt},
      {"NoSuchTag", "Id", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(get_attribute_value(kJob, c.tag, c.attribute), c.expected) << c.tag;
}

TEST(Xml, AttributeValueOfBrokenXmlQuotesItsStart) {
  const std::string broken = "<Destination Path=\"/m\xC3\xA4nt/backups\" Kind=\"ftp\"><unclosed>";
  try {
    get_attribute_value(broken, "Destination", "Path");
    FAIL() << "no error";
  } catch (const Error& error) {
    // Thirty characters, the multi-byte one counted once.
    EXPECT_STREQ(error.what(),
                 "Failed to parse XML data. XML data: \"<Destination Path=\"/m\xC3\xA4nt/backu...\", "
                 "tag: \"Destination\", attribute: \"Path\"");
  }
  // Empty input counts as a parse error, not as a missing attribute.
  EXPECT_THROW(get_attribute_value("", "a", "b"), Error);
}

}  // namespace
}  // namespace dorvex
