/*
 * Recognises failures by phrases in the error text and adds an article code or link from
 * KNOWLEDGE_BASE_LINKS. The "not found" phrases are tried first, then the binary-log phrase, then
 * codes already present in the text; a match on either phrase returns before the later steps. Keys
 * named here must exist in the table, because entry throws for an unknown one.
 */
#include "util/knowledge_base.h"

#include "core/app_output.h"
#include "core/knowledge_base_links.h"
#include "core/errors.h"

namespace dorvex {

namespace {

const KnowledgeBaseLink& entry(std::string_view key) {
  for (const auto& link : KNOWLEDGE_BASE_LINKS) {
    if (link.key == key) return link;
  }
  throw Error("unknown knowledge-base key: " + std::string(key));
}

std::string with_link(std::string_view text, const KnowledgeBaseLink& link) {
  return std::string(text) + app_output("LINK_TO_RESOURCE", std::string(KNOWLEDGE_BASE_SITE) + std::string(link.path));
}

std::string with_code(std::string_view text, const KnowledgeBaseLink& link) {
  return std::string(link.code) + " " + std::string(text);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string knowledge_base_link(std::string_view key) {
  return std::string(KNOWLEDGE_BASE_SITE) + std::string(entry(key).path);
}

std::string get_knowledge_base_error(std::string_view error_text, bool code_wanted) {
  if (contains(error_text, "not found")) {
    const char* key = nullptr;
    if (contains(error_text, "mysql")) {  // "mysqldump" too
      key = "MYSQL_NOT_FOUND";
    } else if (contains(error_text, "sqlcmd")) {
      key = "SQLCMD_NOT_FOUND";
    } else if (contains(error_text, "pgdump") || contains(error_text, "psql")) {
      key = "PSQL_NOT_FOUND";
    }
    // A "not found" text about some other tool leaves here unchanged, without the search for codes
    // further down.
    if (key == nullptr) return std::string(error_text);
    return code_wanted ? with_code(error_text, entry(key)) : with_link(error_text, entry(key));
  }
  if (contains(error_text, "Error enabling binary logs")) {
    const auto& link = entry("FAILED_MYSQL_INC_SETUP");
    // This case adds both the code in front and the link behind, whatever code_wanted says.
    return with_link(with_code(error_text, link), link);
  }
  std::string out(error_text);
  if (code_wanted) return out;
  for (const auto& link : KNOWLEDGE_BASE_LINKS) {
    // The search reads error_text rather than out, so an appended link cannot cause another match.
    // A text with two listed codes gets both links, in table order.
    if (contains(error_text, link.code)) out = with_link(out, link);
  }
  return out;
}

}  // namespace dorvex
