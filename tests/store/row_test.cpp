// Rows as stored: typed reads, the later-column-wins rule of joins, and masked printing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/errors.h"
#include "store/row.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;

// Holds one value for each conversion the tests need: integers, reals, text with and without a
// number in it, and null. Values are read by column name, so new columns can be added freely.
Row sample() {
  Row row;
  row.set("Id", std::int64_t{42});
  // Text with spaces around the number must still read as 3306.
  row.set("Port", std::string(" 3306 "));
  row.set("Ratio", 2.5);
  row.set("Whole", 7.0);
  row.set("Name", std::string("db-a"));
  row.set("Empty", Value());
  row.set("Flag", std::string("0"));
  row.set("Password", std::string("{\"nonce\": \"n\", \"ciphertext\": \"c\"}"));
  return row;
}

// A null or missing column gives no value, while one that holds something unconvertible throws.
// That way bad data is not mistaken for absent data.
TEST(RowTest, TypedReadsConvertWhatIsConvertibleAndRefuseTheRest) {
  Row row = sample();
  EXPECT_EQ(row.integer("Id"), 42);
  EXPECT_EQ(row.integer("Port"), 3306);
  EXPECT_EQ(row.integer("Whole"), 7);
  EXPECT_EQ(row.integer("Empty"), std::nullopt);
  EXPECT_EQ(row.integer("Missing"), std::nullopt);
  EXPECT_EQ(row.real("Ratio"), 2.5);
  EXPECT_EQ(row.real("Id"), 42.0);
  EXPECT_EQ(row.text("Id"), "42");
  EXPECT_EQ(row.text("Name"), "db-a");
  EXPECT_EQ(row.text("Empty"), std::nullopt);
  EXPECT_TRUE(row.flag("Id"));
  // The text "0" is false: the flag follows the number in the text, not whether there is any text.
  EXPECT_FALSE(row.flag("Flag"));
  EXPECT_FALSE(row.flag("Empty"));
  EXPECT_TRUE(row.is_null("Empty"));
  EXPECT_TRUE(row.is_null("Missing"));
  EXPECT_FALSE(row.is_null("Name"));

  // Neither "db-a" nor 2.5 is a whole number, whereas 7.0 was accepted above. The message has to
  // name the column.
  for (const char* column : {"Name", "Ratio"}) {
    try {
      row.integer(column);
      ADD_FAILURE() << column << " read as an integer";
    } catch (const Error& error) {
      EXPECT_THAT(error.what(), HasSubstr(column));
      EXPECT_THAT(error.what(), HasSubstr("cannot be read as integer"));
    }
  }
  EXPECT_THROW(row.flag("Name"), Error);
  // Unlike the typed reads, at treats a missing column as an error.
  EXPECT_THROW(row.at("Missing"), Error);
}

// Four calls leave three columns: the second LastModifiedAt overwrites the value but keeps
// position 1. Joined reads depend on this.
TEST(RowTest, LaterColumnOfTheSameNameWinsInPlace) {
  Row row;
  row.set("DestinationId", std::int64_t{1});
  row.set("LastModifiedAt", std::string("destination"));
  row.set("Ord", std::int64_t{0});
  row.set("LastModifiedAt", std::string("link"));
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row.columns()[1].first, "LastModifiedAt");
  EXPECT_EQ(row.text("LastModifiedAt"), "link");
}

TEST(RowTest, PrintingMasksCredentialsAndJobDocuments) {
  Row row = sample();
  row.set("SshPassword", std::string("ssh-secret"));
  row.set("AgentKey", std::string("agent-secret"));
  row.set("JobInfo", std::string("<Job><ArchivePassword>zip-secret</ArchivePassword></Job>"));
  std::ostringstream out;
  out << row;
  std::string text = out.str();
  // "ciphertext" is part of the password text in sample(), so even the encrypted form must stay
  // out of the output.
  for (const char* secret : {"ciphertext", "ssh-secret", "agent-secret", "zip-secret"}) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(secret)));
  }
  EXPECT_THAT(text, HasSubstr("Name: 'db-a'"));
  EXPECT_THAT(text, HasSubstr("Empty: None"));
  EXPECT_THAT(text, HasSubstr("Password: *****"));
}

}  // namespace
}  // namespace dorvex
