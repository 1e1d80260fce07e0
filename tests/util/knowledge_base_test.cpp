/*
 * Checks how an error text is matched to a help article and extended with the article's code in
 * front or its link behind. A table runs the matching with the code wanted and not wanted, and the
 * last test looks up a link by its key.
 */
#include "util/knowledge_base.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace dorvex {
namespace {

const std::string kSite = "https://dorvexcloud.com";
// Links are appended directly to the error text with no separator, so the expected values are
// plain concatenations.
const std::string kMysqlLink = "Link to a resource: " + kSite + "/blog/mysql-dbms-bin-sh-1-usr-bin-mysql-not-found/";
const std::string kSqlcmdLink =
    "Link to a resource: " + kSite + "/blog/ms-sql-server-dbms-bin-sh-1-opt-mssql-tools-bin-sqlcmd/";
const std::string kPsqlLink = "Link to a resource: " + kSite + "/blog/postgresql-dbms-bin-sh-1-usr-bin-psql-not-found/";
const std::string kBinlogLink = "Link to a resource: " + kSite + "/blog/how-to-enable-binary-log-in-linux/";
const std::string kRemoteIncLink =
    "Link to a resource: " + kSite + "/blog/about-mysql-server-incremental-backups-in-dorvex/";

TEST(KnowledgeBase, AddsTheArticleCodeOrLink) {
  // The name mysqldump contains mysql, and that is enough to select the mysql article.
  const std::string dump_missing = "/bin/sh: 1: /usr/bin/mysqldump: not found";
  // This text gets both the code and the link, whichever of the two was asked for.
  const std::string binlog = "Error enabling binary logs. The binary log is not enabled. ";
  // A text that already carries a code doesn't get a second one: it stays as it is when a code is
  // wanted, and otherwise gains the link for that code. With two codes in the text, both links are
  // appended.
  const std::string coded = "#[DBMS-MYSQL:100004] Incremental backups need a local server. ";
  struct Case {
    std::string text;
    // True asks for the code in front, false for the link at the end.
    bool code_wanted;
    std::string expected;
  } cases[] = {
      {dump_missing, true, "#[DBMS-MYSQL:100001] " + dump_missing},
      {dump_missing, false, dump_missing + kMysqlLink},
      {"sh: sqlcmd: not found", true, "#[DBMS-MSSQL:100000] sh: sqlcmd: not found"},
      {"sh: sqlcmd: not found", false, "sh: sqlcmd: not found" + kSqlcmdLink},
      {"pgdump: not found", true, "#[DBMS-MYSQL:100002] pgdump: not found"},
      {"/usr/bin/psql: not found", false, "/usr/bin/psql: not found" + kPsqlLink},
      // mysql wins over the later checks when a text names several tools.
      {"psql or mysql not found", true, "#[DBMS-MYSQL:100001] psql or mysql not found"},
      {"tar: not found", true, "tar: not found"},
      {"tar: not found", false, "tar: not found"},
      // "not found" takes precedence: the binary-log rule is not reached.
      {"mongodump not found. Error enabling binary logs", false, "mongodump not found. Error enabling binary logs"},
      {binlog, true, "#[DBMS-MYSQL:100003] " + binlog + kBinlogLink},
      {binlog, false, "#[DBMS-MYSQL:100003] " + binlog + kBinlogLink},
      {coded, false, coded + kRemoteIncLink},
      {coded, true, coded},
      {"#[DBMS-MYSQL:100001] and #[DBMS-MSSQL:100000]", false,
       "#[DBMS-MYSQL:100001] and #[DBMS-MSSQL:100000]" + kMysqlLink + kSqlcmdLink},
      {"Access denied for user 'root'", false, "Access denied for user 'root'"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_knowledge_base_error(c.text, c.code_wanted), c.expected)
        << c.text << (c.code_wanted ? " (code)" : " (link)");
  }
}

TEST(KnowledgeBase, LinkByKey) {
  // The key lookup returns the bare address, without the words that precede it in error texts. An
  // unknown key throws.
  EXPECT_EQ(knowledge_base_link("FAILED_MYSQL_INC_SETUP"), kSite + "/blog/how-to-enable-binary-log-in-linux/");
  EXPECT_THROW(knowledge_base_link("NO_SUCH_ARTICLE"), Error);
}

}  // namespace
}  // namespace dorvex
