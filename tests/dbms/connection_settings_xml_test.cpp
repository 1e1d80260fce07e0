// The connection settings element the agent sends the service, built from a stored connection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "dbms/connection_xml.h"
#include "dbms/dbms.h"
#include "util/cipher.h"
#include "util/xml.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using nlohmann::json;

// The stored secret form is a JSON text: only its double quotes need escaping in an attribute.
std::string quotes_escaped(const std::string& text) {
  std::string out;
  // Both branches must be strings for the conditional to have one type. {"a":1} becomes
  // {&quot;a&quot;:1}.
  for (char c : text) out += c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}

// Whole elements are compared as text, so the order of attributes, the quote style and the spacing
// are part of what is fixed here.
TEST(ConnectionSettingsXml, ElementPerKindWithOrderDefaultsAndStoredPasswords) {
  testing::TempAppDir app;
  // The same text goes into the row and, with its quotes escaped, into the expected element, so
  // the expectation does not depend on what the encryption produces.
  const std::string stored_plain = *encrypt_string("s3cret");
  const std::string ssh_stored_plain = *encrypt_string("tunnel");
  const std::string stored = quotes_escaped(stored_plain);
  const std::string ssh_stored = quotes_escaped(ssh_stored_plain);
  // mysql, mariadb and xtrabackup share one element name, postgresql and postgres the other.
  // UseSsh becomes 'True' from the number 1 and 'False' from the text "False" or when absent. The
  // fallback user root belongs to the MySQL element; a PostgreSQL row without a user gets an empty
  // Login.
  struct Case {
    json row;
    std::string expected;
  } cases[] = {
      {{{"ServerType", "mysql"}, {"Host", "db.local"}, {"Port", 3307}, {"User", "backup"}, {"Password", stored_plain},
        {"UseSsh", 1}, {"SshHost", "gw"}, {"SshPort", 22}, {"SshLocalMappedPort", 13306}, {"SshUser", "ops"},
        {"SshPassword", ssh_stored_plain}},
       "<MySqlConnectionInfo SqlServerHost='db.local' MySqlPort='3307' UserName='backup' Password='" + stored +
           "' UseSsh='True' SshHostname='gw' SshPort='22' SshMappedPort='13306' SshUserName='ops' SshPassword='" +
           ssh_stored + "' Timeout='30' />"},
      // Empty and absent fields are written as '', an empty user as root, UseSsh stored as text.
      {{{"ServerType", "mariadb"}, {"Host", "h"}, {"Port", nullptr}, {"User", ""}, {"UseSsh", "False"}},
       "<MySqlConnectionInfo SqlServerHost='h' MySqlPort='' UserName='root' Password='' UseSsh='False' "
       "SshHostname='' SshPort='' SshMappedPort='' SshUserName='' SshPassword='' Timeout='30' />"},
      {{{"ServerType", "xtrabackup"}, {"Host", "h"}, {"User", "u"}},
       "<MySqlConnectionInfo SqlServerHost='h' MySqlPort='' UserName='u' Password='' UseSsh='False' "
       "SshHostname='' SshPort='' SshMappedPort='' SshUserName='' SshPassword='' Timeout='30' />"},
      {{{"ServerType", "postgresql"}, {"Host", "pg"}, {"Port", 5432}, {"User", "postgres"}, {"Password", stored_plain}},
       "<PostgreSqlConnectionInfo Server='pg' Port='5432' Login='postgres' Password='" + stored +
           "' SslMode='Prefer' PasswordSetterType='Environment' />"},
      {{{"ServerType", "postgres"}, {"Host", "pg"}},
       "<PostgreSqlConnectionInfo Server='pg' Port='' Login='' Password='' SslMode='Prefer' "
       "PasswordSetterType='Environment' />"},
  };
  for (const Case& c : cases) EXPECT_EQ(DBMS(read_dbms_settings(c.row)).get_dbms_settings_as_xml(), c.expected) << c.row;
  // The service gets the stored form back unchanged, and it still decrypts.
  const std::string xml = DBMS(read_dbms_settings(cases[0].row)).get_dbms_settings_as_xml();
  // Reading the attribute undoes the escaping, so the result is compared with the plain stored
  // text and not with the escaped one.
  EXPECT_EQ(get_attribute_value(xml, "MySqlConnectionInfo", "Password"), stored_plain);
  EXPECT_EQ(decrypt_string(*get_attribute_value(xml, "MySqlConnectionInfo", "SshPassword")), "tunnel");
}

TEST(ConnectionSettingsXml, HostileValuesAreEscapedAndReadBackExactly) {
  // Holds the five characters XML reserves plus a tab and a line break.
  const std::string hostile = "a'b\"c<d>e&f\tg\nh";
  const std::string xml =
      DBMS(read_dbms_settings(json{{"ServerType", "mysql"}, {"Host", hostile}, {"User", hostile}})).get_dbms_settings_as_xml();
  // Tab and line break must be written as character references, because an XML parser turns raw
  // ones inside an attribute into spaces and the value would not read back the same.
  EXPECT_NE(xml.find("SqlServerHost='a&apos;b&quot;c&lt;d&gt;e&amp;f&#9;g&#10;h'"), std::string::npos) << xml;
  EXPECT_EQ(get_attribute_value(xml, "MySqlConnectionInfo", "SqlServerHost"), hostile);
  EXPECT_EQ(get_attribute_value(xml, "MySqlConnectionInfo", "UserName"), hostile);
  // Timeout comes after both hostile values, so reading it shows that neither of them ended its
  // attribute or the element early.
  EXPECT_EQ(get_attribute_value(xml, "MySqlConnectionInfo", "Timeout"), "30");

  const std::string pg =
      DBMS(read_dbms_settings(json{{"ServerType", "postgresql"}, {"Host", hostile}})).get_dbms_settings_as_xml();
  // The PostgreSQL element is built with other attributes and has to escape its values just the
  // same.
  EXPECT_EQ(get_attribute_value(pg, "PostgreSqlConnectionInfo", "Server"), hostile);
}

TEST(ConnectionSettingsXml, KindsWithoutAnAdapterFailLoudlyAndUnknownKindsAreRefused) {
  // These kinds are recognized but have no settings element to give. They must throw, so that a
  // caller does not send an empty or wrong one.
  for (const char* kind : {"mssql", "mongo", "azure"}) {
    try {
      DBMS(read_dbms_settings(json{{"ServerType", kind}, {"Host", "h"}})).get_dbms_settings_as_xml();
      // Does not end the test, so the remaining kinds are still tried.
      ADD_FAILURE() << kind;
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find("not available yet"), std::string::npos) << error.what();
    }
  }
  // Here the type of the exception is enough; the text is not compared.
  EXPECT_THROW(DBMS(read_dbms_settings(json{{"ServerType", "oracle"}})).get_dbms_settings_as_xml(), Error);
}

}  // namespace
}  // namespace dorvex
