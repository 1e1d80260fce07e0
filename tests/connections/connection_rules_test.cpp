// The rules of the connection manager that need no server: names, the update merge, ports, the
// service's settings document and the hint for a missing client tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "connections/connection.h"
#include "connections/connection_params.h"
#include "connections/connection_settings_reader.h"
#include "core/errors.h"
#include "support/temp_app_dir.h"
#include "util/cipher.h"

namespace dorvex {
namespace {

using nlohmann::json;

TEST(ConnectionNameTest, AddressWithAndWithoutTunnel) {
  EXPECT_EQ(connection_name(false, "gw", "22", "localhost", "3306"), "localhost:3306");
  EXPECT_EQ(connection_name(true, "gw", "22", "localhost", "3306"), "SSH://gw:22/localhost:3306");
}

// Each part between hyphens gets a capital first letter and the parts are joined, so
// ssh-local-mapped-port turns from four parts into SshLocalMappedPort. The merge depends on this
// to find the record field that belongs to a parameter.
TEST(ConnectionParamsTest, ParameterNamesBecomeRecordFields) {
  EXPECT_EQ(record_field_name("ssh-local-mapped-port"), "SshLocalMappedPort");
  EXPECT_EQ(record_field_name("db-type"), "DbType");
  EXPECT_EQ(record_field_name("backup-util"), "BackupUtil");
  EXPECT_EQ(record_field_name("host"), "Host");
}

TEST(ConnectionParamsTest, PortsOutsideTheRangeOrNotNumbersAreRefused) {
  EXPECT_EQ(checked_port("1"), 1);
  EXPECT_EQ(checked_port("65535"), 65535);
  // 0 and 65536 lie just outside the range. "33o6" and "3306 5432" start with digits, so a
  // conversion that stops at the first bad character would wrongly accept them. The last number is
  // too large even for 64 bits and must still end in the same Error; another exception type would
  // escape the catch below and fail the test.
  for (const char* port : {"0", "65536", "70000", "-1", "33o6", "", "3306 5432", "99999999999999999999"}) {
    try {
      checked_port(port);
      ADD_FAILURE() << port;
    } catch (const Error& error) {
      // The refused text is quoted unchanged, so the empty port leaves two blanks in a row between
      // "number" and "is".
      EXPECT_EQ(error.what(),
                "The port number " + std::string(port) + " is out of the allowed port's scope - [1, 65536]");
    }
  }
}

// Builds a record with the mix of values the merge has to handle: integers for the ids, port and
// UseSsh, texts, and nulls for the SSH fields and Database. Only the password varies, so that each
// test can supply one it has encrypted itself.
Row stored_connection(const std::string& stored_password) {
  Row row;
  const std::pair<const char*, Value> fields[] = {
      {"ConnectionId", std::int64_t{3}},   {"ServerType", std::string("mysql")},
      {"ConnectionType", std::string("tcp/ip")}, {"Host", std::string("db1")},
      {"Port", std::int64_t{3306}},        {"User", std::string("root")},
      {"Password", stored_password},       {"UseSsh", std::int64_t{0}},
      {"SshHost", Value{}},                {"SshPort", Value{}},
      {"SshLocalMappedPort", Value{}},     {"SshUser", Value{}},
      {"SshPassword", Value{}},            {"ConnectionName", std::string("db1:3306")},
      {"ConnCredentialId", std::int64_t{41}}, {"Version", std::int64_t{2}},
      {"BackupUtil", std::string("")},     {"Database", Value{}}};
  for (const auto& [name, value] : fields) row.set(name, value);
  return row;
}

TEST(ConnectionParamsTest, MergeTakesOnlyGivenValuesThatDifferAndEncryptsPasswords) {
  testing::TempAppDir app;
  const std::string old_secret = *encrypt_string(std::string_view("old pass"));
  const Row stored = stored_connection(old_secret);

  // Nothing given, or the same texts: nothing changes.
  MergedConnection same = parse_connection_params(
      stored, {{"connection-id", "3"}, {"host", "db1"}, {"port", "3306"}, {"user", std::nullopt}});
  // The port is given as the text "3306" and stored as the integer 3306, so the comparison must go
  // by text. A nullopt means "not given" and leaves the stored user root in place.
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.record, stored);

  // Each parameter here exercises a different rule of the merge, so changed turns true while some
  // of the given values still have no effect.
  MergedConnection merged = parse_connection_params(stored, {{"connection-id", "3"},
                                                             {"password", "new pass"},
                                                             {"db-type", "postgresql"},
                                                             {"use-ssh", "False"},
                                                             {"backup-util", "mysqldump"},
                                                             {"database", ""}});
  EXPECT_TRUE(merged.changed);
  // Two checks are needed: the first rules out that the new password was stored in the clear, the
  // second that what was stored cannot be turned back into it.
  EXPECT_NE(merged.record.text("Password"), "new pass");
  EXPECT_EQ(decrypt_string(merged.record.text("Password")), "new pass");
  EXPECT_EQ(merged.record.text("ServerType"), "mysql");  // the kind of a stored connection never changes
  EXPECT_EQ(merged.record.text("UseSsh"), "0");          // true/false and 1/0 mean the same
  EXPECT_EQ(merged.record.text("BackupUtil"), "mysqldump");
  EXPECT_EQ(merged.record.text("Database"), "");  // an empty text is a value
  // No parameter names this field, so it has to be carried over from the stored record. Losing it
  // would cut the connection off from its credential at the service.
  EXPECT_EQ(merged.record.text("ConnCredentialId"), "41");
  // Every field, in the record's order.
  ASSERT_EQ(merged.record.size(), std::size(CONNECTION_FIELDS));
  // Compares position by position. The size assertion just before keeps CONNECTION_FIELDS[i]
  // within its bounds.
  for (std::size_t i = 0; i < merged.record.size(); ++i) {
    EXPECT_EQ(merged.record.columns()[i].first, CONNECTION_FIELDS[i]);
  }
}

// The attributes are inserted as they stand, so callers have to supply the quotes and any XML
// escapes themselves.
std::string mysql_settings(const std::string& attributes) { return "<MySqlConnectionInfo " + attributes + " />"; }

TEST(ConnectionSettingsReaderTest, AttributeNamesFollowTheTypeNumber) {
  struct Case {
    int type;
    std::string xml;
    std::string kind, host, port, user;
  };
  // Host, port and user have different attribute names depending on the type: type 4 reads
  // SqlServerHost and MySqlPort, type 6 reads Login as the user, and type 1 reads MsSqlPort. The
  // attributes with the value 'wrong', and Port='1' in the first row, are decoys that must be
  // ignored for that type.
  const Case cases[] = {
      {4, mysql_settings("SqlServerHost='db1' MySqlPort='3307' UserName='root' Server='wrong' Port='1'"), "mysql",
       "db1", "3307", "root"},
      {9, "<MongoDbConnectionInfo Host='mongo1' Port='27018' User='admin' UserName='wrong' />", "mongo", "mongo1",
       "27018", "admin"},
      {6, "<PostgreSqlConnectionInfo Server='pg1' Port='5433' Login='postgres' />", "postgresql", "pg1", "5433",
       "postgres"},
      {1, "<DatabaseConnectionInfo Server='sql1' MsSqlPort='1434' UserName='sa' />", "mssql", "sql1", "1434", "sa"},
      {2, "<AzureDbConnectionInfo Server='az1' Port='1433' UserName='admin' />", "azure", "az1", "1433", "admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ConnectionParams params = get_dbms_connection_settings(json{{"ServerType", c.type}, {"Settings", c.xml}});
    EXPECT_EQ(params["db-type"], c.kind);
    EXPECT_EQ(params["host"], c.host);
    EXPECT_EQ(params["port"], c.port);
    EXPECT_EQ(params["user"], c.user);
    EXPECT_EQ(params["connection-type"], "tcp/ip");
    // Set by the reader itself, as none of these documents mentions it. Like job_credential_id and
    // test_before_save, this key is written with underscores, unlike the hyphenated connection
    // parameters.
    EXPECT_EQ(params["should_print_result"], "False");
  }
}

TEST(ConnectionSettingsReaderTest, DefaultsOptionalMembersAndHostileValues) {
  // The type number arrives as the text "4" here and must be accepted like the integer. The XML
  // declaration claims utf-16 although the text is single-byte, so the declaration must not decide
  // how the bytes are read.
  ConnectionParams params = get_dbms_connection_settings(
      json{{"ServerType", "4"},
           {"JobCredentialsId", 17},
           {"TestBeforeSave", "TRUE"},
           {"Settings", "<?xml version=\"1.0\" encoding=\"utf-16\"?>" +
                            mysql_settings("SqlServerHost='-x' UserName='$(reboot)' Password='a&apos;b&quot;c; "
                                           "`id`' UseSsh='TRUE' SshHostname='gw' SshPort='22' AuthDatabaseName='db'")}});
  // A host that looks like an option and a user that looks like a shell command come through
  // unchanged: the reader hands values on and does not filter them.
  EXPECT_EQ(params["host"], "-x");
  EXPECT_EQ(params["user"], "$(reboot)");
  EXPECT_EQ(params["password"], "a'b\"c; `id`");
  // An absent port or mapped port stays nullopt, while an absent user becomes an empty text. The
  // difference matters to the merge, which skips a nullopt but takes an empty text as a value.
  EXPECT_EQ(params["port"], std::nullopt);
  // Spelling is normalised: TRUE in the document comes out as True, and so does the TestBeforeSave
  // member further down.
  EXPECT_EQ(params["use-ssh"], "True");
  EXPECT_EQ(params["ssh-host"], "gw");
  EXPECT_EQ(params["ssh-local-mapped-port"], std::nullopt);
  EXPECT_EQ(params["ssh-user"], "");
  EXPECT_EQ(params["database"], "db");
  EXPECT_EQ(params["job_credential_id"], "17");
  EXPECT_EQ(params["test_before_save"], "True");

  // The smallest accepted document: a host alone is enough, and everything else falls back to a
  // default.
  ConnectionParams bare = get_dbms_connection_settings(json{{"ServerType", 4}, {"Settings", mysql_settings("SqlServerHost='h'")}});
  EXPECT_EQ(bare["user"], "");
  EXPECT_EQ(bare["password"], "");
  EXPECT_EQ(bare["use-ssh"], "False");
  EXPECT_EQ(bare["test_before_save"], "False");
  EXPECT_EQ(bare["job_credential_id"], std::nullopt);
}

TEST(ConnectionSettingsReaderTest, Utf16DocumentsAreRead) {
  // The same document as UTF-8 and as UTF-16LE with a byte-order mark.
  const std::string text = mysql_settings("SqlServerHost='d\xC3\xA9' UserName='u'");
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its own byte followed by a zero byte, so '<' gives 3C 00. The
  // braces build a string of exactly these two characters, and the cast is needed because braces
  // do not allow the narrowing from unsigned char.
  for (unsigned char c : std::string("<MySqlConnectionInfo SqlServerHost='d")) utf16 += std::string{static_cast<char>(c), '\0'};
  // The length is given explicitly because the literal contains a zero byte, at which the
  // constructor without a length would stop. E9 00 is the little-endian form of the character
  // whose UTF-8 bytes are C3 A9.
  utf16 += std::string("\xE9\0", 2);  // é
  for (unsigned char c : std::string("' />")) utf16 += std::string{static_cast<char>(c), '\0'};
  ConnectionParams params = get_dbms_connection_settings(json{{"ServerType", 4}, {"Settings", utf16}});
  EXPECT_EQ(params["host"], "d\xC3\xA9");
  EXPECT_EQ(get_dbms_connection_settings(json{{"ServerType", 4}, {"Settings", text}})["host"], "d\xC3\xA9");
}

TEST(ConnectionSettingsReaderTest, BrokenSettingsGiveClearErrors) {
  // A host made only of blanks counts as missing. The malformed document is quoted by its first 30
  // characters only, which is why the expected text breaks off after "SqlServer". The unknown type
  // 77 has a message of its own that, unlike the others, does not end in a blank.
  const std::pair<json, std::string> cases[] = {
      {json{{"ServerType", 4}, {"Settings", mysql_settings("UserName='root'")}},
       "The connection settings have no host (attribute SqlServerHost). "},
      {json{{"ServerType", 4}, {"Settings", mysql_settings("SqlServerHost='  '")}},
       "The connection settings have no host (attribute SqlServerHost). "},
      {json{{"ServerType", 4}, {"Settings", "<!-- nothing -->"}}, "The connection settings document has no root element. "},
      {json{{"ServerType", 4}, {"Settings", "<MySqlConnectionInfo SqlServerHost='db1'"}},
       "The connection settings are not a well-formed XML document: \"<MySqlConnectionInfo SqlServer\". "},
      {json{{"ServerType", 4}}, "The connection settings from the service cannot be read: Settings is not a text. "},
      {json{{"ServerType", "four"}, {"Settings", mysql_settings("SqlServerHost='h'")}},
       "The connection settings from the service cannot be read: ServerType \"four\". "},
      {json{{"ServerType", 77}, {"Settings", mysql_settings("SqlServerHost='h'")}}, "Failed to get DBMS name by a type."},
      {json::array(), "The connection settings from the service cannot be read: not a JSON object. "},
  };
  for (const auto& [data, message] : cases) {
    SCOPED_TRACE(data.dump());
    try {
      get_dbms_connection_settings(data);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

TEST(ConnectionSettingsReaderTest, PasswordsInTheStoredFormAreDecryptedOthersArePlain) {
  testing::TempAppDir app;
  // Only a JSON object with nonce and ciphertext counts as the stored form. Broken JSON, or an
  // object with other members, is taken as a password that happens to start with a brace. Once
  // both members are there, a failed decryption throws instead of passing the raw text on as the
  // password.
  EXPECT_EQ(plain_password(*encrypt_string(std::string_view("s3cret"))), "s3cret");
  EXPECT_EQ(plain_password("{not json"), "{not json");
  EXPECT_EQ(plain_password("{\"a\": 1}"), "{\"a\": 1}");
  EXPECT_THROW(plain_password("{\"nonce\": \"AAAA\", \"ciphertext\": \"!!\"}"), Error);
}

TEST(ConnectionErrorDescriptionTest, MissingToolHintOnlyForAKnownKind) {
  // The kind is given as "PostgreSQL" here, not in the lower-case spelling the settings reader
  // produces, and must still be recognised. The hint follows the original error on a new line, so
  // the cause stays visible.
  const std::string with_hint = get_error_description("/usr/bin/psql: not found", "PostgreSQL");
  EXPECT_NE(with_hint.find("/usr/bin/psql: not found\n\"psql\" utility is not found. The default path to \"psql\" "
                           "utility is \"/usr/bin/psql\". If your path is different you can change it like: "),
            std::string::npos)
      << with_hint;
  EXPECT_NE(with_hint.find(" --update-settings --psql-path=</path/to/utility> If the utility"), std::string::npos);
  // Without a known kind there is no tool to name, so the error comes back unchanged. The last
  // case has a known kind but an error that is not about a missing tool, and gets no hint either.
  EXPECT_EQ(get_error_description("/usr/bin/psql: not found", "oracle"), "/usr/bin/psql: not found");
  EXPECT_EQ(get_error_description("/usr/bin/psql: not found", std::nullopt), "/usr/bin/psql: not found");
  EXPECT_EQ(get_error_description("access denied", "mysql"), "access denied");
}

}  // namespace
}  // namespace dorvex
