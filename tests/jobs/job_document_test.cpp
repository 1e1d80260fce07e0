// The job settings document, the trigger document, the schedule's incremental switch and the job
// request map: every group of settings with its defaults, required attributes, UTF-16 documents
// and hostile values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/errors.h"
#include "jobs/backup_extension.h"
#include "jobs/job_document.h"
#include "jobs/job_request.h"
#include "jobs/trigger_document.h"

namespace dorvex {
namespace {

using nlohmann::json;

// This fixed moment makes the generated names predictable. In the cases below 2026-12-15 13:07:45
// gives the stamp 202612151307, so the seconds and the smaller fraction never show in a name, and
// the weekday name is Tuesday. Changing it means changing the file names expected in the folder
// cases.
const DateTime kBackupAt{2026, 12, 15, 13, 7, 45, 120000};

// The declaration claims UTF-16 although the returned bytes are narrow text, so each document
// built here also checks that the reader copes with that mismatch. Passing root_attributes
// replaces the default as a whole, so a caller that adds an attribute has to repeat JobType, which
// the reader requires.
std::string job(const std::string& children, const std::string& root_attributes = "JobType=\"Backup\"") {
  return "<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo " + root_attributes + ">" + children + "</JobInfo>";
}

// This is the smallest CompressionInfo the reader accepts: leaving out any of these three
// attributes is an error in BadDocumentsFailWithClearTexts. Password may be empty but has to be
// there.
const std::string kCompression =
    "<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"AES256\"/>";

// A case is a partial check. Keys that appear in neither expected nor absent are not compared, so
// a new key in the result breaks no case here.
struct DocumentCase {
  const char* name;
  std::string document;
  json expected;                        // keys that must hold exactly these values
  // The default initialiser lets a case leave out its fourth part. Listing a key here is stricter
  // than expecting nullptr, because a key that is set to null still counts as present.
  std::vector<std::string> absent = {};  // keys that must not be set
};

// A group whose element is absent leaves its keys unset, while a present but bare element fills in
// defaults. Those defaults differ by group: without an Enabled attribute FolderBackupInfo and
// JobScripts count as switched on, EmailInfo as switched off. Flags ignore case, so "TRUE" and
// "True" are true, and "yes" reads as false. Database names lose their outer spaces, but exclude
// patterns keep them, as " ^test" shows.
TEST(JobDocument, SettingsGroupsAndDefaults) {
  // MaxFileSize is given in units of 1,048,576 bytes: "100" becomes 104857600, and the default
  // 26843545600 is 25600 such units. The archive extension follows the engine, .7z for E7Zip and
  // .zip for EInternal. With compression off the backup extension is null, yet folders still get
  // .zip and EInternal, even though that document names E7Zip. Script time-outs turn into seconds,
  // so "00:02:30" is 150, and blank script lines are dropped.
  const DocumentCase cases[] = {
      {"root defaults",
       job(""),
       {{"JobType", "Backup"}, {"BackupOneAndSend", false}, {"IsBackupToSubFolders", false},
        {"FileNameFormat", "DateAndTime"}, {"DatabaseState", nullptr}, {"BackupCommand", nullptr}},
       {"AllNonSystemDatabases", "DbTimeout", "Databases", "IsFolderBackupEnabled", "IsCompressionEnabled",
        "EmailInfoEnabled", "JobScripts"}},
      {"an empty LocalStorageMethod still means store first",
       job("", "JobType=\"Maintenance\" LocalStorageMethod=\"\" IsBackupToSubFolders=\"TRUE\" OutputFileNameFormat=\"Date\""),
       {{"JobType", "Maintenance"}, {"BackupOneAndSend", true}, {"IsBackupToSubFolders", true},
        {"FileNameFormat", "Date"}}},
      {"database lists: names trimmed, empty entries dropped, patterns unchanged",
       job("<DatabaseBackupInfo><AllNonSystemDatabases>True</AllNonSystemDatabases><DbTimeout> 120 </DbTimeout>"
           "<Databases><Database>  a  </Database><Database></Database><Database>b</Database><Other>c</Other>"
           "</Databases><ExcludeDatabases><Database> ^test</Database><Database/></ExcludeDatabases>"
           "</DatabaseBackupInfo>"),
       {{"AllNonSystemDatabases", true}, {"DbTimeout", 120}, {"Databases", {"a", "b"}}, {"ED", {" ^test"}}}},
      {"empty AllNonSystemDatabases and DbTimeout are not read",
       job("<DatabaseBackupInfo><AllNonSystemDatabases/><DbTimeout></DbTimeout></DatabaseBackupInfo>"),
       {},
       {"AllNonSystemDatabases", "DbTimeout"}},
      {"backup option defaults",
       job("<DatabaseBackupInfo><BackupOptions/></DatabaseBackupInfo>"),
       {{"Azure_CreateSnapshot", false}, {"My_SqlUseTransaction", false}, {"My_LockTables", true},
        {"My_PasswordInEnv", false}, {"My_SQLCompatibility", nullptr}, {"My_SqlColumnStatistics", nullptr},
        {"My_SQLIncludeComments", true}, {"My_SQLHeaderComment", nullptr},
        {"My_ExtraCommandLineParameters", nullptr}, {"My_SqlDropTable", false}, {"My_SqlBackQuotes", true},
        {"My_SqlProcedureFunction", false}, {"My_SqlIfNotExists", true}, {"My_Events", false},
        {"My_NoCreateDatabaseStatement", true}, {"My_SqlColumns", true}, {"My_SqlExtended", true},
        {"My_SqlIgnore", false}, {"My_SqlHexForBlob", true}, {"My_SqlType", nullptr}, {"My_MaxAllowedPacket", 1024},
        {"My_SqlData", true}, {"My_SqlStructure", true}, {"BrokenChainBehavior", "Warning"},
        {"MS_NativeBackupCompression", nullptr}, {"MS_IsCopyOnly", false}, {"MS_VerifyAfterBackup", false},
        {"MS_EnableCheckSum", false},
        {"PS_PARAMS",
         {{"--data-only", false}, {"--schema-only", false}, {"--lock-wait-timeout", 30000}, {"--clean", true},
          {"--if-exists", true}, {"--create", false}, {"--oids", true}, {"--no-owner", false},
          {"--no-privileges", true}, {"--custom-arguments", nullptr}, {"--format", "Plain"}}}}},
      {"backup options given",
       job("<DatabaseBackupInfo><BackupOptions LockTables=\"false\" SqlType=\"TRUE\" SqlIgnore=\"yes\" "
           "MaxAllowedPacket=\"4096\" BrokenChainBehavior=\"MakeFull\" NativeBackupCompression=\"Compress\" "
           "SQLHeaderComment=\"-- nightly\" DataOnly=\"True\" LockWaitTimeout=\"10\" CustomArgument=\"--jobs 2\" "
           "PgDumpFileFormat=\"Custom\" CopyOnly=\"true\"/></DatabaseBackupInfo>"),
       {{"My_LockTables", false}, {"My_SqlType", true}, {"My_SqlIgnore", false}, {"My_MaxAllowedPacket", 4096},
        {"BrokenChainBehavior", "MakeFull"}, {"MS_NativeBackupCompression", "Compress"},
        {"My_SQLHeaderComment", "-- nightly"}, {"MS_IsCopyOnly", true},
        {"PS_PARAMS",
         {{"--data-only", true}, {"--schema-only", false}, {"--lock-wait-timeout", 10}, {"--clean", true},
          {"--if-exists", true}, {"--create", false}, {"--oids", true}, {"--no-owner", false},
          {"--no-privileges", true}, {"--custom-arguments", "--jobs 2"}, {"--format", "Custom"}}}}},
      {"an empty SQL Server compression choice means none",
       job("<DatabaseBackupInfo><BackupOptions NativeBackupCompression=\"\"/></DatabaseBackupInfo>"),
       {{"MS_NativeBackupCompression", nullptr}}},
      {"database state conditions: the last state wins",
       job("<DatabaseBackupInfo><DatabaseBackupConditions><Other BackupCommand=\"x\"/>"
           "<DatabaseStateBackupAction BackupCommand=\"Skip\"><DatabaseStates><S>Offline</S><S>ReadOnly</S>"
           "</DatabaseStates></DatabaseStateBackupAction></DatabaseBackupConditions></DatabaseBackupInfo>"),
       {{"DatabaseState", "ReadOnly"}, {"BackupCommand", "Skip"}}},
      {"folder backups switched off are not read",
       job("<FolderBackupInfo Enabled=\"False\"><Folders><F Path=\"/etc\" Name=\"etc\"/></Folders></FolderBackupInfo>"),
       {{"IsFolderBackupEnabled", false}},
       {"FolderBackups"}},
      {"folder backups: masks, entries with date-and-time names, types",
       job("<FolderBackupInfo><IncludeMasks><M>*.conf</M><M>*.txt</M></IncludeMasks><ExcludeMasks><M>*.tmp</M>"
           "</ExcludeMasks><Folders><Folder Path=\"/srv/docs\" Name=\"docs\"/><Folder Path=\"/x\" Name=\"../../etc\"/>"
           "</Folders><BackupTypes><T BackupType=\"FULL\"/><T BackupType=\"DIFF\"/></BackupTypes></FolderBackupInfo>"),
       {{"IsFolderBackupEnabled", true},
        {"FolderBackupsIncludeMasks", {"*.conf", "*.txt"}},
        {"FolderBackupsExcludeMasks", {"*.tmp"}},
        {"FolderBackups",
         {{{"path", "/srv/docs"}, {"name", "docs"}, {"file_name", "docs202612151307"}},
          {{"path", "/x"}, {"name", "../../etc"}, {"file_name", ".._.._etc202612151307"}}}},
        {"FolderBackupTypes", {"FULL", "DIFF"}}}},
      {"folder names follow the job's name format; a bare '..' cannot be a file name",
       job("<FolderBackupInfo><Folders><Folder Path=\"/a\" Name=\"..\"/><Folder Path=\"/b\" Name=\"b\"/></Folders>"
           "</FolderBackupInfo>",
           "JobType=\"Backup\" OutputFileNameFormat=\"NameOnly\""),
       {{"FolderBackups",
         {{{"path", "/a"}, {"name", ".."}, {"file_name", "_.."}}, {{"path", "/b"}, {"name", "b"}, {"file_name", "b"}}}}}},
      {"compression defaults",
       job(kCompression),
       {{"IsCompressionEnabled", true}, {"CompressionLevel", "Normal"}, {"CompressionMethod", "Off"},
        {"CompressionPriority", "Normal"}, {"CompressionEngine", "EInternal"},
        {"CompressionMaxFileSize", 26843545600LL}, {"CompressionCommandLineOptions", ""},
        {"IsEncryptionEnabled", false}, {"CompressionPassword", ""}, {"EncryptionMethod", "AES256"},
        {"EncryptionStrength", nullptr}, {"CompressedBackupExtension", ".zip"},
        {"CompressedFolderExtension", ".zip"}, {"CompressionEngineFolder", "EInternal"}}},
      {"7-Zip compression with a part size and encryption",
       job("<CompressionInfo IsCompressionEnabled=\"True\" CompressionLevel=\"Highest\" Method=\"M7Zip\" "
           "Priority=\"Idle\" Engine=\"E7Zip\" MaxFileSize=\"100\" CommandLineOptions=\"-mmt=2\" "
           "IsEncryptionEnabled=\"true\" Password=\"s3cret\" EncryptionMethod=\"AES256\" EncryptionStrength=\"256\"/>"),
       {{"CompressionLevel", "Highest"}, {"CompressionMethod", "M7Zip"}, {"CompressionPriority", "Idle"},
        {"CompressionEngine", "E7Zip"}, {"CompressionMaxFileSize", 104857600}, {"CompressionCommandLineOptions", "-mmt=2"},
        {"IsEncryptionEnabled", true}, {"CompressionPassword", "s3cret"}, {"EncryptionStrength", "256"},
        {"CompressedBackupExtension", ".7z"}, {"CompressedFolderExtension", ".7z"}, {"CompressionEngineFolder", "E7Zip"}}},
      {"compression off: backups stay unarchived, folders still zipped",
       job("<CompressionInfo IsCompressionEnabled=\"false\" Method=\"E7Zip\" Engine=\"E7Zip\" Password=\"\" "
           "EncryptionMethod=\"\"/>"),
       {{"IsCompressionEnabled", false}, {"CompressedBackupExtension", nullptr}, {"CompressedFolderExtension", ".zip"},
        {"CompressionEngineFolder", "EInternal"}}},
      {"job scripts: groups, types, lines and time-outs",
       job("<JobScripts><ScriptsBefore><Entry Timeout=\"00:02:30\"><CommandScript ScriptType=\"Sql\"><Text>"
           "<Line>SELECT 1;</Line><Line></Line><Line>SELECT 2;</Line></Text></CommandScript></Entry>"
           "<Entry><CommandScript ScriptType=\"Cmd\"><Text><Line>echo hi</Line></Text></CommandScript></Entry>"
           "</ScriptsBefore><ScriptsAfter><Entry Timeout=\"90\"><CommandScript><Text><Line>true</Line></Text>"
           "</CommandScript></Entry></ScriptsAfter></JobScripts>"),
       {{"IsJobScriptEnabled", true},
        {"JobScripts",
         {{{"IsSqlScript", true}, {"IsBeforeBackup", true}, {"Timeout", 150}, {"Script", {"SELECT 1;", "SELECT 2;"}}},
          {{"IsSqlScript", false}, {"IsBeforeBackup", true}, {"Timeout", 900}, {"Script", {"echo hi"}}},
          {{"IsSqlScript", false}, {"IsBeforeBackup", false}, {"Timeout", 0}, {"Script", {"true"}}}}}}},
      {"scripts switched off",
       job("<JobScripts Enabled=\"false\"/>"),
       {{"IsJobScriptEnabled", false}, {"JobScripts", json::array()}}},
      {"e-mail settings",
       job("<EmailInfo Enabled=\"true\"><EmailAdvancedSettings EmailType=\"Html\"/><SuccessMail AddressTo=\"a@x\"/>"
           "<FailureMail AddressTo=\"b@x\"/><FailureMailCondition Enabled=\"true\"/><SuccessBackupTypes>"
           "<BackupType BackupType=\"FULL\"/><BackupType BackupType=\"LOG\"/></SuccessBackupTypes></EmailInfo>"),
       {{"EmailInfoEnabled", true}, {"EmailType", "Html"}, {"SuccessMailAddressTo", "a@x"},
        {"FailureMailAddressTo", "b@x"}, {"FailureMailConditionEnable", true},
        {"FailureMailConditionInterval", "00:05:00"}, {"SuccessBackupTypes", {"FULL", "LOG"}}}},
      {"e-mail keys of absent children are not set",
       job("<EmailInfo/>"),
       {{"EmailInfoEnabled", false}},
       {"EmailType", "SuccessMailAddressTo", "FailureMailConditionEnable", "SuccessBackupTypes"}},
      {"names are data: quotes, markup-like text and entities stay text",
       job("<DatabaseBackupInfo><Databases><Database>x'; DROP TABLE Job; --</Database><Database>&lt;b&gt; &amp; $(rm)</Database>"
           "<Database>../../x</Database></Databases></DatabaseBackupInfo>"),
       {{"Databases", {"x'; DROP TABLE Job; --", "<b> & $(rm)", "../../x"}}}},
  };
  // The cases share no state: each pass parses its own document, so they can be reordered or
  // extended freely.
  for (const auto& c : cases) {
    // The trace puts the case name into any failure message of this pass and is dropped when the
    // pass ends.
    SCOPED_TRACE(c.name);
    // The result is not const because the lookups below use operator[], which nlohmann's json
    // offers for absent keys only on a mutable value.
    json out = read_job_document(c.document, kBackupAt);
    // An expected value written as {} is a JSON null, and items() on null yields nothing. Such a
    // case checks its absent keys alone.
    for (const auto& [key, value] : c.expected.items()) {
      // This has to come before the lookup. On a mutable object operator[] inserts a null for an
      // unknown key, so an expectation of nullptr would pass even if the reader had never set the
      // key. Being an ASSERT, a failure here ends the whole test, and the remaining cases do not
      // run.
      ASSERT_TRUE(out.contains(key)) << key;
      // The comparison is by JSON value: numbers match across integer types, and the order of keys
      // inside nested objects such as PS_PARAMS does not matter, while the order of list entries
      // does.
      EXPECT_EQ(value, out[key]) << key;
    }
    // This tests for the key itself, so a reader that stored null instead of leaving the key out
    // would fail.
    for (const auto& key : c.absent) EXPECT_FALSE(out.contains(key)) << key;
  }
}

// The job's OutputFileNameFormat decides what is appended to the folder name. A value the reader
// does not know, here "Whatever", is no error but gives the same name as DateAndTime, unlike the
// unknown compression settings, which are refused.
TEST(JobDocument, FolderFileNamesFollowEveryFormat) {
  // With the fixed date, the name "docs" gains 20261215, 15, Tuesday, nothing, or the date with
  // hour and minute, 202612151307.
  const std::pair<const char*, const char*> formats[] = {
      {"Date", "docs20261215"}, {"DayOfMonth", "docs15"}, {"DayOfWeek", "docsTuesday"},
      {"NameOnly", "docs"},     {"DateAndTime", "docs202612151307"}, {"Whatever", "docs202612151307"}};
  for (const auto& [format, expected] : formats) {
    // The root attributes are passed in full because they replace the default that carries
    // JobType. The explicit std::string is needed to start the concatenation, since two plain
    // character pointers cannot be added.
    json out = read_job_document(job("<FolderBackupInfo><Folders><F Path=\"/d\" Name=\"docs\"/></Folders></FolderBackupInfo>",
                                     std::string("JobType=\"Backup\" OutputFileNameFormat=\"") + format + "\""),
                                 kBackupAt);
    // The document has one folder, so its entry is at index 0. The expected pointer is converted
    // to a JSON string, which makes this a comparison of text and not of addresses.
    EXPECT_EQ(expected, out["FolderBackups"][0]["file_name"]) << format;
  }
}

// A present but unusable value stops the read with an Error instead of falling back to a default.
// An empty LockWaitTimeout attribute therefore fails, although leaving the attribute out gives
// 30000 and an empty DbTimeout element is simply not read.
TEST(JobDocument, BadDocumentsFailWithClearTexts) {
  // Each pair holds a document and a piece of the expected message. The MaxFileSize rows cover
  // different limits: "1.5" is not whole, while 0 and -5 are whole but out of range.
  // 99999999999999 fits into 64 bits, but times 1,048,576 it is about 1.05e20, beyond the signed
  // 64-bit limit of about 9.2e18, so the check has to allow for the conversion to bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"<JobInfo JobType=\"Backup\">", "The job document is not a well-formed XML document"},
      {"", "The job document is not a well-formed XML document"},
      {"just text", "The job document is not a well-formed XML document"},
      {"<JobInfo/>", "The element JobInfo of the job document has no \"JobType\" attribute. "},
      {job("<CompressionInfo Password=\"\" EncryptionMethod=\"\"/>"), "has no \"IsCompressionEnabled\" attribute"},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" EncryptionMethod=\"\"/>"), "has no \"Password\" attribute"},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\"/>"), "has no \"EncryptionMethod\" attribute"},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\" CompressionLevel=\"Ultra\"/>"),
       "The job setting CompressionLevel has the unknown value \"Ultra\"; the possible values are: None, Lowest, Normal, Highest. "},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\" Engine=\"Rar\"/>"),
       "The job setting Engine has the unknown value \"Rar\""},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\" Priority=\"Max\"/>"),
       "The job setting Priority has the unknown value \"Max\""},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\" MaxFileSize=\"1.5\"/>"),
       "The job setting MaxFileSize is not a whole number: \"1.5\". "},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\" MaxFileSize=\"0\"/>"),
       "The job setting MaxFileSize is out of range: 0. "},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\" MaxFileSize=\"-5\"/>"),
       "The job setting MaxFileSize is out of range: -5. "},
      {job("<CompressionInfo IsCompressionEnabled=\"true\" Password=\"\" EncryptionMethod=\"\" "
           "MaxFileSize=\"99999999999999\"/>"),
       "The job setting MaxFileSize is out of range"},
      {job("<DatabaseBackupInfo><BackupOptions MaxAllowedPacket=\"12x\"/></DatabaseBackupInfo>"),
       "The job setting MaxAllowedPacket is not a whole number: \"12x\". "},
      {job("<DatabaseBackupInfo><BackupOptions LockWaitTimeout=\"\"/></DatabaseBackupInfo>"),
       "The job setting LockWaitTimeout is not a whole number"},
      {job("<DatabaseBackupInfo><BackupOptions PgDumpFileFormat=\"Directory\"/></DatabaseBackupInfo>"),
       "The job setting PgDumpFileFormat has the unknown value \"Directory\"; the possible values are: Plain, Tar, Custom. "},
      {job("<DatabaseBackupInfo><BackupOptions BrokenChainBehavior=\"Ignore\"/></DatabaseBackupInfo>"),
       "The job setting BrokenChainBehavior has the unknown value \"Ignore\""},
      {job("<DatabaseBackupInfo><BackupOptions NativeBackupCompression=\"Zip\"/></DatabaseBackupInfo>"),
       "The job setting NativeBackupCompression has the unknown value \"Zip\""},
      {job("<DatabaseBackupInfo><DbTimeout>soon</DbTimeout></DatabaseBackupInfo>"),
       "The job setting DbTimeout is not a whole number: \"soon\". "},
      {job("<FolderBackupInfo><Folders><F Name=\"n\"/></Folders></FolderBackupInfo>"),
       "The element F of the job document has no \"Path\" attribute. "},
      {job("<FolderBackupInfo><Folders><F Path=\"/p\"/></Folders></FolderBackupInfo>"), "has no \"Name\" attribute"},
      {job("<FolderBackupInfo><BackupTypes><T/></BackupTypes></FolderBackupInfo>"), "has no \"BackupType\" attribute"},
      {job("<JobScripts><ScriptsBefore><Entry Timeout=\"1:xx:3\"><C/></Entry></ScriptsBefore></JobScripts>"),
       "\"1:xx:3\" is not an interval of hours, minutes and seconds (HH:MM:SS). "},
      {job("<JobScripts><ScriptsBefore><Entry Timeout=\"02:30\"><C/></Entry></ScriptsBefore></JobScripts>"),
       "\"02:30\" is not an interval"},
      {job("<JobScripts><ScriptsBefore><Entry/></ScriptsBefore></JobScripts>"),
       "The element Entry of the job document has no CommandScript element. "},
  };
  for (const auto& [document, text] : cases) {
    // These cases have no names, so the document itself identifies the failing row.
    SCOPED_TRACE(document);
    try {
      read_job_document(document, kBackupAt);
      // Reaching this line means the document was accepted. Without it such a row would pass
      // unnoticed. The failure is not fatal, so the loop goes on to the next document. An
      // exception of a type other than Error is not caught here and ends the test as failed.
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      // Only a part of the message has to match, so rows can leave out the element name or the
      // list of possible values. The full message is printed when the part is not found.
      EXPECT_NE(std::string::npos, std::string(error.what()).find(text)) << error.what();
    }
  }
}

// Documents reach the agent as text whose declaration names UTF-16; a document that really is
// UTF-16 (with its byte-order mark) reads the same.
TEST(JobDocument, Utf16Documents) {
  // The literal is split after \xBC because a hex escape takes in all hex digits that follow, and
  // the "c" of "cher" is one. Joined, it would no longer be the two UTF-8 bytes C3 BC of the
  // letter ü.
  const std::string utf8 = job("<DatabaseBackupInfo><Databases><Database>B\xC3\xBC" "cher</Database></Databases>"
                               "</DatabaseBackupInfo>");
  // The bytes are UTF-8 while the declaration says UTF-16. Getting the name back unchanged shows
  // that the declaration does not decide how the bytes are decoded.
  EXPECT_EQ(json({"B\xC3\xBC" "cher"}), read_job_document(utf8, kBackupAt)["Databases"]);

  const std::u16string wide =
      u"\uFEFF<?xml version=\"1.0\" encoding=\"utf-16\"?><JobInfo JobType=\"Backup\"><DatabaseBackupInfo>"
      u"<Databases><Database>B\u00FCcher</Database></Databases></DatabaseBackupInfo></JobInfo>";
  std::string bytes;
  // The code units are written out low byte first, which makes this UTF-16 little-endian whatever
  // the byte order of the machine. The mark becomes FF FE and the letter ü, U+00FC, becomes FC 00.
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  // Nearly every second byte is zero, so the text has to travel with its length. Anything that
  // treated it as a zero-terminated string would stop after the first "<".
  json out = read_job_document(bytes, kBackupAt);
  EXPECT_EQ("Backup", out["JobType"]);
  // The name comes back as UTF-8, so both encodings give callers the same result.
  EXPECT_EQ(json({"B\xC3\xBC" "cher"}), out["Databases"]);
}

// Built-in entities such as &lt; are decoded in names, but entities declared by the document are
// not. Here b stands for ten times a, and a for ten letters, so expansion would give 100
// characters, and further levels would multiply that by ten each time. The document is written out
// in full because job() has no place for a DOCTYPE before the root.
TEST(JobDocument, DeclaredEntitiesAreNotExpanded) {
  const std::string document =
      "<!DOCTYPE JobInfo [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<JobInfo JobType=\"Backup\"><DatabaseBackupInfo><Databases><Database>&b;</Database></Databases>"
      "</DatabaseBackupInfo></JobInfo>";
  json out = read_job_document(document, kBackupAt);
  // The reference stays in the name as plain text, and the document is still accepted.
  EXPECT_EQ(json({"&b;"}), out["Databases"]);
}

// Here the caller supplies the interval to use when the document has none, whereas
// read_job_document falls back to "00:05:00" by itself.
TEST(JobDocument, EmailKeysOfAStoredJob) {
  auto keys = read_job_email_keys(job("<EmailInfo Enabled=\"true\"><FailureMailCondition Enabled=\"true\"/></EmailInfo>"),
                                  std::nullopt);
  // The result can be empty, so this stops the test before the lookups below dereference it.
  ASSERT_TRUE(keys);
  // The condition is present without an Interval and the caller gave no fallback, so the interval
  // is null.
  EXPECT_EQ(nullptr, (*keys)["FailureMailConditionInterval"]);
  EXPECT_EQ(true, (*keys)["FailureMailConditionEnable"]);
  // An Interval in the document wins over the caller's fallback. The missing Enabled attribute on
  // EmailInfo does not prevent the keys from being read.
  keys = read_job_email_keys(job("<EmailInfo><FailureMailCondition Interval=\"01:00:00\"/></EmailInfo>"), "00:05:00");
  EXPECT_EQ("01:00:00", (*keys)["FailureMailConditionInterval"]);
  // Without an EmailInfo element there is no result at all, and the fallback interval does not
  // create one.
  EXPECT_FALSE(read_job_email_keys(job(""), "00:05:00"));
}

// A value with no colon gives 0, and one with a colon has to be a full HH:MM:SS interval or it is
// refused. Hours may have a single digit.
TEST(JobDocument, ScriptTimeouts) {
  EXPECT_EQ(150, script_timeout_seconds("00:02:30"));
  // The parts are weighted by 3600, 60 and 1, so this is 10800 + 240 + 5 = 11045 seconds.
  EXPECT_EQ(3 * 3600 + 4 * 60 + 5, script_timeout_seconds("3:04:05"));
  // No value at all means 900 seconds, which differs from the empty text below.
  EXPECT_EQ(900, script_timeout_seconds(std::nullopt));
  // A bare number is not taken as seconds: the result is 0, not 90.
  EXPECT_EQ(0, script_timeout_seconds("90"));
  EXPECT_EQ(0, script_timeout_seconds(""));
  // The colons make this an interval, and its parts are empty, so it throws instead of giving 0.
  EXPECT_THROW(script_timeout_seconds("::"), Error);
  // A negative part is refused, so a time-out cannot come out below zero this way.
  EXPECT_THROW(script_timeout_seconds("-1:00:00"), Error);
}

// The switch is the Enabled attribute of an IncrementalBackup element directly under the root.
// Without the attribute it is off, and neither an enabled FullBackup beside it nor an
// IncrementalBackup nested one level deeper turns it on.
TEST(ScheduleDocument, IncrementalSwitch) {
  EXPECT_TRUE(is_job_scheduled_for_inc("<S><IncrementalBackup Enabled=\"True\" Interval=\"60\"/></S>"));
  EXPECT_FALSE(is_job_scheduled_for_inc("<S><IncrementalBackup Enabled=\"false\"/></S>"));
  EXPECT_FALSE(is_job_scheduled_for_inc("<S><IncrementalBackup/><FullBackup Enabled=\"true\"/></S>"));
  EXPECT_FALSE(is_job_scheduled_for_inc("<S><X><IncrementalBackup Enabled=\"true\"/></X></S>"));
  // No schedule and an empty schedule both count as not incremental. An empty job document, by
  // contrast, is an error.
  EXPECT_FALSE(is_job_scheduled_for_inc(std::nullopt));
  EXPECT_FALSE(is_job_scheduled_for_inc(""));
  // Text that is there but not well-formed throws, so a damaged schedule is not mistaken for one
  // with the switch off.
  EXPECT_THROW(is_job_scheduled_for_inc("<S>"), Error);
}

// For PostgreSQL the dump format picks the extension: the same FULL backup gives .sql, .tar or
// .custom, and the kind may be written "postgresql" or "postgres". An empty extension is a valid
// answer, as for xtrabackup and mongodb, and not a sign of failure.
TEST(BackupExtension, ByKindTypeAndDumpFormat) {
  struct Case {
    const char* kind;
    const char* type;
    const char* format;
    const char* extension;
  };
  const Case cases[] = {{"mysql", "FULL", "Plain", ".sql"},      {"mariadb", "INC", "Plain", ""},
                        {"postgresql", "FULL", "Plain", ".sql"}, {"postgresql", "FULL", "Tar", ".tar"},
                        {"postgres", "FULL", "Custom", ".custom"}, {"mssql", "DIFF", "Plain", ".bak"},
                        {"mssql", "LOG", "Plain", ".bak"},        {"azure", "FULL", "Plain", ".bacpac"},
                        {"xtrabackup", "FULL", "Plain", ""},      {"mongodb", "FULL", "Plain", ""}};
  for (const auto& c : cases) {
    // The message shows kind and type but not the format, so the two "postgresql FULL" rows are
    // told apart by the extension expected in the failure.
    EXPECT_EQ(c.extension, native_backup_extension(c.kind, c.type, c.format)) << c.kind << " " << c.type;
  }
}

// --- Trigger documents ---------------------------------------------------------------------------

const std::string kTrigger =
    "<?xml version=\"1.0\" encoding=\"utf-16\"?>"
    "<TriggerSettings AgentId=\"a-1\" JobCredentialsId=\"12\" WaitForComplete=\"true\">"
    "<DestitnationId>44</DestitnationId>"
    "<Databases><Database SourceDatabase=\"shop\" DestinationDatabase=\"shop_copy\"/>"
    "<Database SourceDatabase=\"crm\" DestinationDatabase=\"crm2\"><LocalSqlServerSettings VerifyOnly=\"True\">"
    "<Files><File Type=\"0\" Name=\"crm\" Path=\"/var/opt/crm.mdf\"/><File Type=\"1\" Name=\"crm_log\" "
    "Path=\"/var/opt/crm.ldf\"/></Files></LocalSqlServerSettings></Database></Databases>"
    "<BackupTypes><BackupType BackupType=\"Full\"/><BackupType BackupType=\"LogTran\"/>"
    "<BackupType BackupType=\"FullCopy\"/><BackupType BackupType=\"Incremental\"/></BackupTypes>"
    "<Scripts><ScriptsBefore><ScriptEntry Timeout=\"00:01:00\"><CommandScript ScriptType=\"Sql\"><Text>"
    "<Line>SELECT 1;</Line></Text></CommandScript></ScriptEntry></ScriptsBefore><ScriptsAfter><ScriptEntry>"
    "<CommandScript ScriptType=\"Cmd\"><Text><Line>echo a</Line><Line>echo b</Line></Text></CommandScript>"
    "</ScriptEntry></ScriptsAfter></Scripts></TriggerSettings>";

// The element DestitnationId is spelled this way in the document that the reader accepts, so
// correcting the spelling in the test data alone would lose the destination.
TEST(TriggerDocument, ReadsEverySetting) {
  json out = get_trigger_settings(kTrigger);
  EXPECT_EQ("a-1", out["agent_id"]);
  // Identifiers and the wait flag are passed on as the text found in the document. The result is
  // "12" and not 12, and "true" and not a JSON boolean.
  EXPECT_EQ("12", out["credential_id"]);
  EXPECT_EQ("true", out["wait"]);
  EXPECT_EQ("44", out["destination_id"]);
  // Document names are mapped to backup types in document order: Full to FULL, LogTran to LOG and
  // Incremental to INC, while FullCopy keeps its name.
  EXPECT_EQ(json({"FULL", "LOG", "FullCopy", "INC"}), out["backup_types"]);
  // A database without LocalSqlServerSettings gets an explicit null. Where the element exists,
  // flags it leaves out become false, as CheckAfterRestore does here, and the file Type is turned
  // from text into a number.
  EXPECT_EQ(json::parse(R"([
    {"SourceDb": "shop", "DestinationDb": "shop_copy", "LocalSqlServerSettings": null},
    {"SourceDb": "crm", "DestinationDb": "crm2", "LocalSqlServerSettings": {
      "CheckAfterRestore": false, "VerifyOnly": true, "Files": [
        {"Type": 0, "Name": "crm", "Path": "/var/opt/crm.mdf"},
        {"Type": 1, "Name": "crm_log", "Path": "/var/opt/crm.ldf"}]}}])"),
            out["databases"]);
  // Script types become numbers here, 1 for Sql and 0 for Cmd. StopOnFailed is true although the
  // document does not mention it. Time-outs follow the same rule as job scripts: "00:01:00" is 60
  // and a missing one is 900.
  EXPECT_EQ(json::parse(R"({
    "ScriptsBefore": [{"ScriptType": 1, "StopOnFailed": true, "Timeout": 60, "Text": ["SELECT 1;"]}],
    "ScriptsAfter": [{"ScriptType": 0, "StopOnFailed": true, "Timeout": 900, "Text": ["echo a", "echo b"]}]})"),
            out["restore_scripts"]);
}

// The three attributes are the required ones, and the root may have any name. Lists come back
// empty rather than null, so a consumer can loop over them without a check, but the destination is
// null.
TEST(TriggerDocument, MinimalDocumentHasEmptyLists) {
  json out = get_trigger_settings("<T AgentId=\"a\" JobCredentialsId=\"1\" WaitForComplete=\"false\"/>");
  EXPECT_EQ(nullptr, out["destination_id"]);
  EXPECT_EQ(json::array(), out["databases"]);
  EXPECT_EQ(json::array(), out["backup_types"]);
  // json::array() is spelled out because empty braces would make a null, which is not equal to an
  // empty list. The outer braces form an object, since each inner pair starts with a string.
  EXPECT_EQ(json({{"ScriptsBefore", json::array()}, {"ScriptsAfter", json::array()}}), out["restore_scripts"]);
}

// Unlike FullCopy, a backup type the reader does not know is refused and not passed through, and
// the message quotes it.
TEST(TriggerDocument, BadDocuments) {
  const std::pair<std::string, std::string> cases[] = {
      {"<T AgentId=\"a\" JobCredentialsId=\"1\" WaitForComplete=\"1\"><BackupTypes><BackupType BackupType=\"Weekly\"/>"
       "</BackupTypes></T>",
       "Failed to get a backup type for a trigger - \"Weekly\". "},
      {"<T JobCredentialsId=\"1\" WaitForComplete=\"1\"/>", "has no \"AgentId\" attribute"},
      {"<T AgentId=\"a\" WaitForComplete=\"1\"/>", "has no \"JobCredentialsId\" attribute"},
      {"<T AgentId=\"a\" JobCredentialsId=\"1\"/>", "has no \"WaitForComplete\" attribute"},
      {"<T AgentId=\"a\" JobCredentialsId=\"1\" WaitForComplete=\"1\"><Databases><Database><LocalSqlServerSettings>"
       "<Files><File Type=\"data\" Name=\"n\" Path=\"p\"/></Files></LocalSqlServerSettings></Database></Databases></T>",
       "The job setting Type is not a whole number: \"data\". "},
      {"<T AgentId=\"a\" JobCredentialsId=\"1\" WaitForComplete=\"1\"><BackupTypes><BackupType/></BackupTypes></T>",
       "has no \"BackupType\" attribute"},
      {"not xml", "not a well-formed XML document"},
  };
  for (const auto& [document, text] : cases) {
    SCOPED_TRACE(document);
    try {
      // The return value is dropped because only the exception matters. If the call returns, the
      // next line records the failure.
      get_trigger_settings(document);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find(text)) << error.what();
    }
  }
}

// --- Job request map -------------------------------------------------------------------------------

TEST(JobRequestMap, ReadsTheMap) {
  // MessageId arrives as text and is stored as a number, while JobId is a number from the start.
  // Both forms have to work for these fields.
  JobRequest request = job_request_from_json(
      {{"JobId", 7}, {"JobBackupType", "DIFF"}, {"JobMode", 1}, {"MessageId", "9001"}, {"IsConsoleMode", true},
       {"JobInfo", "<J/>"}, {"IsMaintenanceJob", false}});
  EXPECT_EQ(7, request.job_id);
  EXPECT_EQ("DIFF", request.job_backup_type);
  EXPECT_EQ(1, request.job_mode);
  EXPECT_EQ(9001, request.message_id);
  EXPECT_EQ(true, request.is_console_mode);
  EXPECT_EQ("<J/>", request.job_info);
  EXPECT_FALSE(request.is_maintenance_job);

  // The reverse mix: JobId is text, and a null MessageId is treated like one that was left out.
  // The optional keys are omitted, and job_info then tests as false.
  request = job_request_from_json({{"JobId", "8"}, {"JobBackupType", "FULL"}, {"JobMode", 2}, {"MessageId", nullptr}});
  EXPECT_EQ(8, request.job_id);
  EXPECT_FALSE(request.message_id);
  EXPECT_FALSE(request.is_console_mode);
  EXPECT_FALSE(request.job_info);
}

// Values are checked whole and never rounded or cut to fit: "7; rm" is not read as 7, nor 7.5 as
// 7. Backup types are case-sensitive, so "full" is refused. MessageId may be absent or null, but
// once given it has to be a number.
TEST(JobRequestMap, RefusesWhatCannotStartARun) {
  // The refused maps differ from this one in a single key, apart from the array, which has no keys
  // and is reported under JobId.
  const json good = {{"JobId", 7}, {"JobBackupType", "FULL"}, {"JobMode", 3}};
  const std::pair<json, std::string> cases[] = {
      {json::array(), "JobId"},
      {{{"JobBackupType", "FULL"}, {"JobMode", 3}}, "JobId"},
      {{{"JobId", "7; rm"}, {"JobBackupType", "FULL"}, {"JobMode", 3}}, "JobId"},
      {{{"JobId", 7.5}, {"JobBackupType", "FULL"}, {"JobMode", 3}}, "JobId"},
      {{{"JobId", 7}, {"JobBackupType", "FOLDER"}, {"JobMode", 3}}, "JobBackupType"},
      {{{"JobId", 7}, {"JobBackupType", "full"}, {"JobMode", 3}}, "JobBackupType"},
      {{{"JobId", 7}, {"JobMode", 3}}, "JobBackupType"},
      {{{"JobId", 7}, {"JobBackupType", "FULL"}, {"JobMode", 4}}, "JobMode"},
      {{{"JobId", 7}, {"JobBackupType", "FULL"}}, "JobMode"},
      {{{"JobId", 7}, {"JobBackupType", "FULL"}, {"JobMode", 3}, {"MessageId", "abc"}}, "MessageId"},
  };
  // Accepting the base map first shows that the refusals below come from the changed key and not
  // from something the maps have in common.
  EXPECT_NO_THROW(job_request_from_json(good));
  for (const auto& [map, key] : cases) {
    SCOPED_TRACE(map.dump());
    try {
      job_request_from_json(map);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      // The key is part of the searched text, so a refusal that blames another key fails the case
      // even though an Error was thrown.
      EXPECT_NE(std::string::npos, std::string(error.what()).find("The job request has a wrong \"" + key + "\""))
          << error.what();
    }
  }
}

}  // namespace
}  // namespace dorvex
