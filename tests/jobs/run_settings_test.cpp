// The typed run settings read from a job settings record: the defaults of a record that lacks the
// keys, and the loose kinds the service's documents bring (flags as words or numbers, texts as
// numbers, sizes as reals, mixed type codes).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/run_codes.h"
#include "jobs/run_settings.h"

namespace dorvex {
namespace {

using nlohmann::json;

// Feeds JSON built in memory to read_run_settings and checks the typed RunSettings it returns, so
// no database or fixture is involved. Reading does not fail on odd input: a missing key or an
// unusable kind gives a default or an empty optional. How loose a key is depends on the key, since
// some accept words and numbers while others want the exact JSON kind. The tests go from defaults
// over flags and scalar values to the lists of nested entries, and each stands alone.
TEST(RunSettings, ARecordWithoutTheKeysGivesTheDefaults) {
  // Besides an empty object, the record may be an array or null. The last one has the keys with
  // unusable kinds: a null level falls back to "Normal", and a bare text where a list belongs
  // counts as no list.
  for (const json& record : {json::object(), json::array(), json(nullptr),
                             json{{"CompressionLevel", nullptr}, {"FolderBackupTypes", "1"}, {"FileNameFormat", 3}}}) {
    // Adds the record's text to failures, as all of them run through the same checks.
    SCOPED_TRACE(record.dump());
    const RunSettings settings = read_run_settings(record);
    EXPECT_EQ("", settings.path_to_backup);
    EXPECT_EQ("", settings.server_type);
    EXPECT_FALSE(settings.backup_one_and_send);
    EXPECT_FALSE(settings.is_folder_backup_enabled);
    EXPECT_FALSE(settings.folder_backup_types.has_value());  // none listed: every type
    EXPECT_FALSE(settings.file_name_format.has_value());
    EXPECT_EQ("Normal", settings.compression.compression_level);
    EXPECT_EQ("Normal", settings.compression.compression_priority);
    EXPECT_EQ(0, settings.compression.compression_max_file_size);
    EXPECT_FALSE(settings.compression.is_encryption_enabled);
    // Two fields read the encryption flag. This one stays empty when nothing was said, while the
    // one under compression falls back to false.
    EXPECT_FALSE(settings.is_encryption_enabled.has_value());
    EXPECT_EQ(backup_job_mode::MANUAL, settings.job_mode);
    EXPECT_FALSE(settings.message_id.has_value());
    EXPECT_TRUE(settings.databases.empty());
    EXPECT_FALSE(settings.email.email_info_enabled);
    EXPECT_FALSE(settings.email.success_backup_types.has_value());
  }
}

// The loose flags accept the words "True" and "1" and non-zero numbers such as -2. The word "yes",
// null and an array that holds true are all false.
TEST(RunSettings, FlagsTakeWordsAndNumbers) {
  struct Case {
    json value;
    bool expected;
  };
  const Case cases[] = {{true, true},   {"True", true},  {"1", true},    {1, true},     {-2, true},
                        {false, false}, {"yes", false},  {"0", false},   {0, false},    {nullptr, false},
                        {json::array({true}), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // One value goes under all these keys at once, so each flag is shown to follow the same
    // reading rule.
    const RunSettings settings =
        read_run_settings({{"BackupOneAndSend", c.value},   {"AllNonSystemDatabases", c.value},
                           {"IsFolderBackupEnabled", c.value}, {"IsJobScriptEnabled", c.value},
                           {"IsCompressionEnabled", c.value},  {"IsEncryptionEnabled", c.value}});
    EXPECT_EQ(c.expected, settings.backup_one_and_send);
    EXPECT_EQ(c.expected, settings.all_non_system_databases);
    EXPECT_EQ(c.expected, settings.is_folder_backup_enabled);
    EXPECT_EQ(c.expected, settings.is_job_script_enabled);
    EXPECT_EQ(c.expected, settings.compression.is_compression_enabled);
    EXPECT_EQ(c.expected, settings.compression.is_encryption_enabled);
    // What the service is told of encryption is a JSON boolean or nothing.
    EXPECT_EQ(c.value.is_boolean() ? std::optional<bool>(c.expected) : std::nullopt, settings.is_encryption_enabled);
  }
}

// These keys are stricter than the flags above and do not convert. A value of the wrong kind is
// left out, and inside a list only that element is dropped, as with the 1 between shop and crm.
TEST(RunSettings, IdentityAndEmailKeysKeepTheirKinds) {
  const RunSettings settings = read_run_settings({{"JobId", 7},
                                                  {"JobMode", 3},
                                                  {"BackupKey", "b-1"},
                                                  {"MessageId", "12"},
                                                  {"JobCredentialsId", 4},
                                                  {"Databases", {"shop", 1, "crm"}},
                                                  {"EmailInfoEnabled", "true"},
                                                  {"SuccessBackupTypes", {"FULL", 2}},
                                                  {"SuccessMailAddressTo", "ops@example.com"},
                                                  {"FailureMailAddressTo", 5},
                                                  {"FailureMailConditionEnable", true},
                                                  {"FailureMailConditionInterval", "00:05:00"}});
  EXPECT_EQ(7, settings.job_id);
  EXPECT_EQ(3, settings.job_mode);
  EXPECT_EQ("b-1", settings.backup_key);
  EXPECT_FALSE(settings.message_id.has_value());  // an id given as text is no id
  EXPECT_EQ(std::optional<std::int64_t>(4), settings.job_credentials_id);
  EXPECT_EQ((std::vector<std::string>{"shop", "crm"}), settings.databases);
  const RunEmail& email = settings.email;
  EXPECT_FALSE(email.email_info_enabled);  // only JSON true enables the mails
  // The number 2 is dropped here, whereas FolderBackupTypes in the next test turns it into the
  // text "2". The two lists must not share one reader.
  EXPECT_EQ((std::vector<std::string>{"FULL"}), email.success_backup_types);
  EXPECT_EQ(std::optional<std::string>("ops@example.com"), email.success_mail_address_to);
  // A number is not taken as an address, although JobName accepts one and turns it into text.
  EXPECT_FALSE(email.failure_mail_address_to.has_value());
  EXPECT_TRUE(email.failure_mail_condition_enable);
  EXPECT_EQ(std::optional<std::string>("00:05:00"), email.failure_mail_condition_interval);
}

// Scalar kinds are turned into text where a text is wanted: 42 becomes "42" and true becomes
// "true". FileNameFormat is an exception, since the first test shows that a number there gives no
// value.
TEST(RunSettings, TextsSizesAndTypeCodesOfLooseKinds) {
  const RunSettings settings = read_run_settings({{"PathToBackup", "/var/dorvex/7/"},
                                                  {"ServerType", "mysql"},
                                                  {"JobName", 42},
                                                  {"JobBackupType", "DIFF"},
                                                  {"AgentKey", "k-1"},
                                                  {"FileNameFormat", "{db}_{date}"},
                                                  {"CompressionLevel", 9},
                                                  {"CompressionPriority", true},
                                                  {"CompressionEngine", "Zip"},
                                                  {"CompressionEngineFolder", "SevenZip"},
                                                  {"CompressionPassword", "s3cret"},
                                                  {"EncryptionMethod", "AES256"},
                                                  {"EncryptionStrength", 256},
                                                  {"CompressionCommandLineOptions", "-mmt=2"},
                                                  {"CompressedBackupExtension", ".7z"},
                                                  {"CompressionMaxFileSize", 1048576.75},
                                                  {"FolderBackupTypes", {"1", 2, 2.5, nullptr, "DIFF"}}});
  EXPECT_EQ("/var/dorvex/7/", settings.path_to_backup);
  EXPECT_EQ("mysql", settings.server_type);
  EXPECT_EQ("42", settings.job_name);
  EXPECT_EQ("DIFF", settings.job_backup_type);
  EXPECT_EQ("k-1", settings.agent_key);
  EXPECT_EQ(std::optional<std::string>("{db}_{date}"), settings.file_name_format);
  const RunCompression& compression = settings.compression;
  EXPECT_EQ("9", compression.compression_level);
  EXPECT_EQ("true", compression.compression_priority);
  EXPECT_EQ("Zip", compression.compression_engine);
  EXPECT_EQ("SevenZip", compression.compression_engine_folder);
  EXPECT_EQ("s3cret", compression.compression_password);
  EXPECT_EQ("AES256", compression.encryption_method);
  EXPECT_EQ("256", compression.encryption_strength);
  EXPECT_EQ("-mmt=2", compression.compression_command_line_options);
  EXPECT_EQ(".7z", compression.compressed_backup_extension);
  // A real number is cut to its whole part, not rounded: 1048576.75 gives 1048576.
  EXPECT_EQ(1048576, compression.compression_max_file_size);
  // Codes come as texts or integers; other kinds never name a type.
  EXPECT_EQ((std::vector<std::string>{"1", "2", "DIFF"}), settings.folder_backup_types);
  // A size given as text is not a size.
  EXPECT_EQ(0, read_run_settings({{"CompressionMaxFileSize", "1024"}}).compression.compression_max_file_size);
}

// List entries are converted one by one without filtering, so an index in the typed list points to
// the same element of the record. That is why the plain text beside shop still counts and the size
// is two.
TEST(RunSettings, PerObjectEntriesKeepEveryElementInOrder) {
  const RunSettings settings = read_run_settings(
      {{"DatabaseBackups",
        {{{"DatabaseName", "shop"},
          {"BackupName", "shop_2026"},
          {"BackupExtension", ".sql"},
          {"CurrentBackupType", "INC"},
          {"BackupTypeRaiseType", "PreviousBackupHasFailed"},
          {"BackupTypeRaiseData", {{"Code", 3}, {"Reason", "schema"}, {"Error", nullptr}, {"list", {1}}}},
          {"ShouldGetDumpChecksum", "1"},
          {"IsIncBackupEnabled", true},
          {"PathToPreviousBackup", "/b/full"},
          {"PreviousBackupType", 1}},
         "not an entry"}},
       {"FolderBackups", {{{"path", "/srv/www"}, {"name", "www"}, {"file_name", "www_2026"}}}},
       {"JobTriggers",
        {{{"TriggerId", 5}, {"JobId", 7}, {"TriggerTypeId", 2}, {"DestinationId", "9"}, {"Databases", {"shop"}},
          {"BackupTypes", {"FULL"}}, {"AgentId", "a-1"}, {"JobCredentialsId", "4"}, {"WaitForComplete", "true"}}}}});
  ASSERT_EQ(2u, settings.database_backups.size());
  const RunDatabaseBackup& shop = settings.database_backups[0];
  EXPECT_EQ("shop", shop.database_name);
  EXPECT_EQ("shop_2026", shop.backup_name);
  EXPECT_EQ(".sql", shop.backup_extension);
  EXPECT_EQ("INC", shop.current_backup_type);
  EXPECT_EQ("PreviousBackupHasFailed", shop.backup_type_raise_type);
  // Values of the decision's data read as text; null, arrays and objects are no value.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Code", "3"}, {"Reason", "schema"}}),
            shop.backup_type_raise_data);
  // Given as the text "1", so the loose flag rule applies inside the entries too.
  EXPECT_TRUE(shop.should_get_dump_checksum);
  EXPECT_TRUE(shop.is_inc_backup_enabled);
  EXPECT_EQ(std::optional<std::string>("/b/full"), shop.path_to_previous_backup);
  EXPECT_EQ(std::optional<std::int64_t>(1), shop.previous_backup_type);
  // An element that is no object stays an entry (its dump fails on its own), with empty words.
  EXPECT_EQ("", settings.database_backups[1].database_name);
  EXPECT_TRUE(settings.database_backups[1].backup_type_raise_data.empty());

  ASSERT_EQ(1u, settings.folder_backups.size());
  EXPECT_EQ("/srv/www", settings.folder_backups[0].path);
  EXPECT_EQ("www", settings.folder_backups[0].name);
  EXPECT_EQ("www_2026", settings.folder_backups[0].file_name);

  ASSERT_EQ(1u, settings.job_triggers.size());
  const RunTrigger& trigger = settings.job_triggers[0];
  EXPECT_EQ(5, trigger.trigger_id);
  EXPECT_EQ(7, trigger.job_id);
  EXPECT_EQ(2, trigger.trigger_type_id);
  // The trigger's own ids are numbers, but the destination, the credentials and WaitForComplete
  // are texts and stay so. This matches the kinds that phase two of the job settings writes. A
  // caller must compare wait_for_complete with a text, not use it as a boolean.
  EXPECT_EQ(std::optional<std::string>("9"), trigger.destination_id);
  EXPECT_EQ((std::vector<std::string>{"shop"}), trigger.databases);
  EXPECT_EQ((std::vector<std::string>{"FULL"}), trigger.backup_types);
  EXPECT_EQ("a-1", trigger.agent_id);
  EXPECT_EQ("4", trigger.job_credentials_id);
  EXPECT_EQ("true", trigger.wait_for_complete);
}

}  // namespace
}  // namespace dorvex
