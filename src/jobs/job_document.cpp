/*
 * Turns a job's XML document into one flat JSON record of settings, with defaults filled in and
 * limited choices checked. The main reader takes the root's attributes first, then hands each
 * known child element to a reader that adds its keys to the same record; unknown elements are
 * skipped. That order matters, because the folder reader needs the file name format from the root.
 * The smaller entry points parse a document again for one part of it: e-mail keys, database names
 * or the incremental schedule. Nothing is kept between calls.
 */
#include "jobs/job_document.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "jobs/job_xml.h"
#include "log/log.h"
#include "util/backup_names.h"
#include "util/strings.h"

namespace dorvex {

namespace {

using nlohmann::json;

constexpr std::int64_t kMegabyte = 1024 * 1024;

// --- DatabaseBackupInfo ------------------------------------------------------------------------

// Database options of every DBMS kind share one element. A boolean default of "none" leaves the
// key present without a value.
enum class OptionKind { Bool, Text, Integer };
enum class Fallback { None, False, True };

// Maps one XML attribute to one key of the record. The views point at string literals, so the
// tables need no storage of their own.
struct BoolOrTextOption {
  std::string_view attribute;
  std::string_view key;
  OptionKind kind;
  Fallback fallback;  // Bool only
};

// Each row writes its key whether or not the attribute is present, so readers of the record can
// count on the key. With no attributes at all, My_LockTables is true, My_SqlDropTable is false and
// My_SqlType is null. Options with a number or a fixed list of choices are read separately in
// read_backup_options.
constexpr BoolOrTextOption kBackupOptions[] = {
    {"CreateSnapshot", "Azure_CreateSnapshot", OptionKind::Bool, Fallback::False},
    {"SqlUseTransaction", "My_SqlUseTransaction", OptionKind::Bool, Fallback::False},
    {"LockTables", "My_LockTables", OptionKind::Bool, Fallback::True},
    {"PasswordInEnv", "My_PasswordInEnv", OptionKind::Bool, Fallback::False},
    {"SQLCompatibility", "My_SQLCompatibility", OptionKind::Text, Fallback::None},
    {"SqlColumnStatistics", "My_SqlColumnStatistics", OptionKind::Bool, Fallback::None},
    {"SQLIncludeComments", "My_SQLIncludeComments", OptionKind::Bool, Fallback::True},
    {"SQLHeaderComment", "My_SQLHeaderComment", OptionKind::Text, Fallback::None},
    {"ExtraCommandLineParameters", "My_ExtraCommandLineParameters", OptionKind::Text, Fallback::None},
    {"SqlDropTable", "My_SqlDropTable", OptionKind::Bool, Fallback::False},
    {"SqlBackQuotes", "My_SqlBackQuotes", OptionKind::Bool, Fallback::True},
    {"SqlProcedureFunction", "My_SqlProcedureFunction", OptionKind::Bool, Fallback::False},
    {"SqlIfNotExists", "My_SqlIfNotExists", OptionKind::Bool, Fallback::True},
    {"Events", "My_Events", OptionKind::Bool, Fallback::False},
    {"NoCreateDatabaseStatement", "My_NoCreateDatabaseStatement", OptionKind::Bool, Fallback::True},
    {"SqlColumns", "My_SqlColumns", OptionKind::Bool, Fallback::True},
    {"SqlExtended", "My_SqlExtended", OptionKind::Bool, Fallback::True},
    {"SqlIgnore", "My_SqlIgnore", OptionKind::Bool, Fallback::False},
    {"SqlHexForBlob", "My_SqlHexForBlob", OptionKind::Bool, Fallback::True},
    {"SqlType", "My_SqlType", OptionKind::Bool, Fallback::None},
    {"SqlData", "My_SqlData", OptionKind::Bool, Fallback::True},
    {"SqlStructure", "My_SqlStructure", OptionKind::Bool, Fallback::True},
    {"CopyOnly", "MS_IsCopyOnly", OptionKind::Bool, Fallback::False},
    {"VerifyAfterBackup", "MS_VerifyAfterBackup", OptionKind::Bool, Fallback::False},
    {"EnableCheckSum", "MS_EnableCheckSum", OptionKind::Bool, Fallback::False},
};

// The PostgreSQL dump options, keyed by the dump tool's option names.
constexpr BoolOrTextOption kPostgresOptions[] = {
    {"DataOnly", "--data-only", OptionKind::Bool, Fallback::False},
    {"SchemaOnly", "--schema-only", OptionKind::Bool, Fallback::False},
    {"Clean", "--clean", OptionKind::Bool, Fallback::True},
    {"IsExists", "--if-exists", OptionKind::Bool, Fallback::True},
    {"Create", "--create", OptionKind::Bool, Fallback::False},
    {"Oids", "--oids", OptionKind::Bool, Fallback::True},
    {"NoOwner", "--no-owner", OptionKind::Bool, Fallback::False},
    {"NoPrivileges", "--no-privileges", OptionKind::Bool, Fallback::True},
    {"CustomArgument", "--custom-arguments", OptionKind::Text, Fallback::None},
};

// Gives one option's value. Text is passed on as it stands, even when empty, and null means the
// attribute is absent.
json option_value(const pugi::xml_node& element, const BoolOrTextOption& option) {
  auto text = xml_attribute(element, option.attribute);
  if (option.kind == OptionKind::Text) return text ? json(*text) : json(nullptr);
  // A present attribute is decided by its text alone; the fallback applies only to an absent one.
  // So LockTables="false" gives false although its fallback is true.
  if (text) return is_text_true(*text);
  if (option.fallback == Fallback::None) return nullptr;
  return option.fallback == Fallback::True;
}

void read_backup_options(const pugi::xml_node& element, json& out) {
  for (const auto& option : kBackupOptions) out[std::string(option.key)] = option_value(element, option);
  out["My_MaxAllowedPacket"] = xml_integer_attribute(element, "MaxAllowedPacket").value_or(1024);
  // The default goes through the same check as a given value, so it has to stay in the list of
  // choices.
  out["BrokenChainBehavior"] = check_choice("BrokenChainBehavior",
                                            xml_attribute(element, "BrokenChainBehavior").value_or("Warning"),
                                            {"Error", "Warning", "MakeFull"});
  // Every kind's options arrive together; an empty SQL Server choice on another kind's job means none.
  auto compression = xml_attribute(element, "NativeBackupCompression");
  // Absent and empty both become null without reaching the check, whose list has no empty choice.
  // Any other text is checked.
  out["MS_NativeBackupCompression"] =
      compression && !compression->empty()
          ? json(check_choice("NativeBackupCompression", *compression, {"Compress", "DontCompress"}))
          : json(nullptr);

  // The dump options are collected in an object of their own, which keeps their command-line style
  // keys apart from the record's other settings.
  json postgres = json::object();
  for (const auto& option : kPostgresOptions) postgres[std::string(option.key)] = option_value(element, option);
  postgres["--lock-wait-timeout"] = xml_integer_attribute(element, "LockWaitTimeout").value_or(30000);
  postgres["--format"] = check_choice("PgDumpFileFormat", xml_attribute(element, "PgDumpFileFormat").value_or("Plain"),
                                      {"Plain", "Tar", "Custom"});
  out["PS_PARAMS"] = std::move(postgres);
}

// Conditions on the database's state (SQL Server): the last DatabaseStates entry wins.
void read_backup_conditions(const pugi::xml_node& element, json& out) {
  for (const auto& condition : xml_elements(element)) {
    if (std::string_view(condition.name()) != "DatabaseStateBackupAction") continue;
    // Cleared for each action element, so a later DatabaseStateBackupAction replaces an earlier
    // one completely, even when it lists no states.
    out["DatabaseState"] = nullptr;
    auto command = xml_attribute(condition, "BackupCommand");
    out["BackupCommand"] = command ? json(*command) : json(nullptr);
    for (const auto& states : xml_elements(condition, "DatabaseStates")) {
      for (const auto& state : xml_elements(states)) out["DatabaseState"] = xml_text(state);
    }
  }
}

// Child elements may come in any order. Keys are written only for elements that are present, and a
// repeated element replaces what the earlier one wrote.
void read_database_backup_info(const pugi::xml_node& element, json& out) {
  for (const auto& child : xml_elements(element)) {
    std::string_view tag = child.name();
    if (tag == "AllNonSystemDatabases") {
      std::string text = xml_text(child);
      // An empty element leaves the key out, so "not given" stays different from false. DbTimeout
      // below follows the same rule.
      if (!text.empty()) out["AllNonSystemDatabases"] = is_text_true(text);
    } else if (tag == "DbTimeout") {
      std::string text = xml_text(child);
      if (!text.empty()) out["DbTimeout"] = parse_whole_number("DbTimeout", text);
    } else if (tag == "Databases") {
      json names = json::array();
      for (const auto& database : xml_elements(child, "Database")) {
        // Names are trimmed before the empty test, so an entry of blanks is dropped. The list is
        // written even when nothing is left in it.
        std::string name = trim_white_space(xml_text(database));
        if (!name.empty()) names.push_back(std::move(name));
      }
      out["Databases"] = std::move(names);
    } else if (tag == "ExcludeDatabases") {
      json patterns = json::array();
      for (const auto& database : xml_elements(child, "Database")) {
        // Unlike the names above, patterns are not trimmed here; just the empty ones are dropped.
        std::string pattern = xml_text(database);
        if (!pattern.empty()) patterns.push_back(std::move(pattern));
      }
      out["ED"] = std::move(patterns);
    } else if (tag == "BackupOptions") {
      read_backup_options(child, out);
    } else if (tag == "DatabaseBackupConditions") {
      read_backup_conditions(child, out);
    }
  }
}

// --- FolderBackupInfo --------------------------------------------------------------------------

// A folder's display name becomes the base of its archive's file name: keep that one name inside
// whatever folder it is put in (no separators, not "." or "..").
std::string safe_file_name(std::string name) {
  // "docs/2024" becomes "docs_2024" and "../x" becomes ".._x". Both kinds of slash are replaced on
  // every platform, and so is a zero byte, which would cut the name short in a C call.
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  // The prefix makes "_" of an empty name and "_.." of "..", so the result is neither empty nor a
  // reference to a folder.
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

json texts_of_children(const pugi::xml_node& element) {
  json texts = json::array();
  // Empty texts are kept, so the array has one entry for each child element.
  for (const auto& child : xml_elements(element)) texts.push_back(xml_text(child));
  return texts;
}

void read_folder_backup_info(const pugi::xml_node& element, const DateTime& backup_at, json& out) {
  // A missing Enabled attribute means enabled. When disabled, this flag is the only key written,
  // so readers must check it before they look for the folder lists.
  const bool enabled = xml_bool_attribute(element, "Enabled", true);
  out["IsFolderBackupEnabled"] = enabled;
  if (!enabled) return;
  // Relies on read_job_document having stored the format already; the fallback is the same default
  // used there.
  const std::string format = out.value("FileNameFormat", std::string("DateAndTime"));
  for (const auto& child : xml_elements(element)) {
    std::string_view tag = child.name();
    if (tag == "IncludeMasks") {
      out["FolderBackupsIncludeMasks"] = texts_of_children(child);
    } else if (tag == "ExcludeMasks") {
      out["FolderBackupsExcludeMasks"] = texts_of_children(child);
    } else if (tag == "Folders") {
      json folders = json::array();
      for (const auto& folder : xml_elements(child)) {
        std::string path = xml_required_attribute(folder, "Path");
        std::string name = xml_required_attribute(folder, "Name");
        // Cleaned after the format is applied, so whatever the format adds is covered too. The
        // name under "name" stays as written in the document. This must run before the next line,
        // which moves the name away.
        std::string file_name = safe_file_name(get_backup_file_name(format, name, backup_at, ""));
        folders.push_back({{"path", std::move(path)}, {"name", std::move(name)}, {"file_name", std::move(file_name)}});
      }
      out["FolderBackups"] = std::move(folders);
    } else if (tag == "BackupTypes") {
      json types = json::array();
      for (const auto& type : xml_elements(child)) types.push_back(xml_required_attribute(type, "BackupType"));
      out["FolderBackupTypes"] = std::move(types);
    }
  }
}

// --- CompressionInfo ---------------------------------------------------------------------------

std::string archive_extension(std::string_view method) {
  // Only the two 7-Zip methods give ".7z". Everything else, including the default "Off", gives
  // ".zip".
  return method == "M7Zip" || method == "E7Zip" ? ".7z" : ".zip";
}

// The attributes are read and checked even when compression is disabled, so an invalid choice is
// refused either way. The enabled flag decides only the last three keys.
void read_compression_info(const pugi::xml_node& element, json& out) {
  const bool enabled = is_text_true(xml_required_attribute(element, "IsCompressionEnabled"));
  out["IsCompressionEnabled"] = enabled;
  out["CompressionLevel"] = check_choice("CompressionLevel", xml_attribute(element, "CompressionLevel").value_or("Normal"),
                                         {"None", "Lowest", "Normal", "Highest"});
  // Not checked against a list, unlike the level, priority and engine; a method unknown to
  // archive_extension gets ".zip".
  const std::string method = xml_attribute(element, "Method").value_or("Off");
  out["CompressionMethod"] = method;
  out["CompressionPriority"] = check_choice("Priority", xml_attribute(element, "Priority").value_or("Normal"),
                                            {"Idle", "BelowNormal", "Normal", "AboveNormal", "High"});
  const std::string engine =
      check_choice("Engine", xml_attribute(element, "Engine").value_or("EInternal"), {"EInternal", "E7Zip"});
  out["CompressionEngine"] = engine;
  std::int64_t max_size = COMPRESSION_MAX_FILE_SIZE_DEFAULT;
  if (auto megabytes = xml_integer_attribute(element, "MaxFileSize")) {
    // A part size of zero or less would make splitting loop forever; a huge one would overflow.
    if (*megabytes <= 0 || *megabytes > std::numeric_limits<std::int64_t>::max() / kMegabyte) {
      throw Error(app_output("JOB_DOCUMENT_OUT_OF_RANGE", "MaxFileSize", *megabytes));
    }
    // The document counts in megabytes and the record in bytes: 5 becomes 5,242,880. Without the
    // attribute the default is stored as it is, with no conversion.
    max_size = *megabytes * kMegabyte;
  }
  out["CompressionMaxFileSize"] = max_size;
  out["CompressionCommandLineOptions"] = xml_attribute(element, "CommandLineOptions").value_or("");
  out["IsEncryptionEnabled"] = xml_bool_attribute(element, "IsEncryptionEnabled", false);
  std::string password = xml_required_attribute(element, "Password");
  // Registered while the local text is still intact; the next line moves it into the record.
  register_secret(password);
  out["CompressionPassword"] = std::move(password);
  out["EncryptionMethod"] = xml_required_attribute(element, "EncryptionMethod");
  auto strength = xml_attribute(element, "EncryptionStrength");
  out["EncryptionStrength"] = strength ? json(*strength) : json(nullptr);

  const std::string extension = archive_extension(method);
  // With Method and Engine both "E7Zip", an enabled job gets ".7z" twice and the E7Zip engine. The
  // same job disabled gets null for database backups, while folders still get ".zip" and the
  // EInternal engine, because they are archived in either case.
  out["CompressedBackupExtension"] = enabled ? json(extension) : json(nullptr);
  out["CompressedFolderExtension"] = enabled ? extension : std::string(".zip");
  out["CompressionEngineFolder"] = enabled ? engine : std::string("EInternal");
}

// --- JobScripts --------------------------------------------------------------------------------

json read_script_entry(const pugi::xml_node& entry, bool before) {
  // Expects an entry to hold a command element, which holds an element whose children are the
  // script's lines. Only the first element is used at each of the two inner levels.
  auto elements = xml_elements(entry);
  // Tested first because front() on an empty list is undefined. The element's name is shortened to
  // keep the message small.
  if (elements.empty()) {
    throw Error(app_output("JOB_DOCUMENT_MISSING_ELEMENT", utf8_prefix(entry.name(), 100), "CommandScript"));
  }
  const pugi::xml_node& command = elements.front();
  json lines = json::array();
  auto text_elements = xml_elements(command);
  // A command without an inner element is accepted and gives an empty script. Empty lines are
  // dropped as well.
  if (!text_elements.empty()) {
    for (const auto& line : xml_elements(text_elements.front())) {
      std::string text = xml_text(line);
      if (!text.empty()) lines.push_back(std::move(text));
    }
  }
  // An absent ScriptType compares unequal to "Sql", so it means a script that is not SQL; the
  // comparison is case-sensitive. The timeout is read from the entry, not from the command inside
  // it.
  return {{"IsSqlScript", xml_attribute(command, "ScriptType") == std::optional<std::string>("Sql")},
          {"IsBeforeBackup", before},
          {"Timeout", get_job_scripts_timeout(entry)},
          {"Script", std::move(lines)}};
}

// Scripts are read even when Enabled is false, so the flag has to be checked before they are run.
// Their order in the document is kept.
void read_job_scripts(const pugi::xml_node& element, json& out) {
  out["IsJobScriptEnabled"] = xml_bool_attribute(element, "Enabled", true);
  json scripts = json::array();
  for (const auto& group : xml_elements(element)) {
    // Any group with another name counts as running after the backup.
    const bool before = std::string_view(group.name()) == "ScriptsBefore";
    for (const auto& entry : xml_elements(group)) scripts.push_back(read_script_entry(entry, before));
  }
  out["JobScripts"] = std::move(scripts);
}

std::int64_t parse_interval_part(std::string_view text, std::string_view whole) {
  std::string trimmed = trim_white_space(text);
  std::int64_t value = 0;
  // from_chars takes no surrounding blanks, hence the trimming, and it stops quietly at the first
  // character that is not a digit. The end test therefore refuses "5x", which would otherwise pass
  // as 5.
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // The limit of 1,000,000 applies to each part and keeps the sum in seconds far from overflow: at
  // most 3,661,000,000, which needs the 64-bit type. Minutes and seconds may exceed 59, so
  // "0:90:0" is accepted as 5400.
  if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size() || value < 0 ||
      value > 1'000'000) {
    throw Error(app_output("INVALID_INTERVAL", utf8_prefix(whole, 100)));
  }
  return value;
}

}  // namespace

// No value gives the default, and a text without a colon gives 0, whatever it says. Otherwise
// exactly three parts are needed: "01:02:03" is 3600 + 120 + 3 = 3723 seconds, and "05:00" is
// refused.
std::int64_t script_timeout_seconds(std::optional<std::string_view> timeout) {
  if (!timeout) return JOB_SCRIPT_TIMEOUT_DEFAULT;
  if (timeout->find(':') == std::string_view::npos) return 0;
  std::vector<std::string_view> parts;
  std::string_view rest = *timeout;
  // Each pass takes the text before the next colon and drops it together with the colon. What
  // remains after the last colon is added below. For "1:2:3" the loop yields "1" and "2", then "3"
  // follows. An empty part, as in "1::3", is refused when it is parsed.
  for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos; rest.remove_prefix(colon + 1)) {
    parts.push_back(rest.substr(0, colon));
  }
  parts.push_back(rest);
  if (parts.size() != 3) throw Error(app_output("INVALID_INTERVAL", utf8_prefix(*timeout, 100)));
  return parse_interval_part(parts[0], *timeout) * 3600 + parse_interval_part(parts[1], *timeout) * 60 +
         parse_interval_part(parts[2], *timeout);
}

// An absent attribute leads to the default, while an empty one has no colon and leads to 0.
std::int64_t get_job_scripts_timeout(const pugi::xml_node& entry) {
  auto timeout = xml_attribute(entry, "Timeout");
  return timeout ? script_timeout_seconds(*timeout) : script_timeout_seconds(std::nullopt);
}

// Only EmailInfoEnabled is written for certain; the other keys appear when their element does.
// Merging the result with update therefore leaves alone whatever the document does not mention.
json read_email_settings(const pugi::xml_node& email_info, std::optional<std::string_view> interval_default) {
  json out = json::object();
  out["EmailInfoEnabled"] = xml_bool_attribute(email_info, "Enabled", false);
  auto optional_text = [](std::optional<std::string> value) { return value ? json(*value) : json(nullptr); };
  for (const auto& child : xml_elements(email_info)) {
    std::string_view tag = child.name();
    if (tag == "EmailAdvancedSettings") {
      out["EmailType"] = optional_text(xml_attribute(child, "EmailType"));
    } else if (tag == "SuccessMail") {
      out["SuccessMailAddressTo"] = optional_text(xml_attribute(child, "AddressTo"));
    } else if (tag == "FailureMail") {
      out["FailureMailAddressTo"] = optional_text(xml_attribute(child, "AddressTo"));
    } else if (tag == "FailureMailCondition") {
      out["FailureMailConditionEnable"] = xml_bool_attribute(child, "Enabled", false);
      auto interval = xml_attribute(child, "Interval");
      // The default fills in for a missing Interval attribute only. Without a FailureMailCondition
      // element no interval is written at all, and without a default the value is null.
      if (!interval && interval_default) interval = std::string(*interval_default);
      out["FailureMailConditionInterval"] = optional_text(interval);
    } else if (tag == "SuccessBackupTypes") {
      json types = json::array();
      for (const auto& type : xml_elements(child, "BackupType")) {
        // A type without its attribute is kept as null, so the array has as many entries as the
        // document.
        types.push_back(optional_text(xml_attribute(type, "BackupType")));
      }
      out["SuccessBackupTypes"] = std::move(types);
    }
  }
  return out;
}

// A document without an EmailInfo element gives no value, which the caller can tell from an
// element that is present but disabled. The caller also chooses the interval default, or none.
std::optional<json> read_job_email_keys(std::string_view document, std::optional<std::string_view> interval_default) {
  JobXml xml(document);
  pugi::xml_node email = xml_child(xml.root(), "EmailInfo");
  if (!email) return std::nullopt;
  return read_email_settings(email, interval_default);
}

// backup_at goes into the folders' file names, so all folders of one run carry the same time.
json read_job_document(std::string_view document, const DateTime& backup_at) {
  JobXml xml(document);
  pugi::xml_node root = xml.root();
  json out = json::object();
  out["JobType"] = xml_required_attribute(root, "JobType");
  // The service marks "store locally, then send" by the attribute's presence alone.
  out["BackupOneAndSend"] = xml_attribute(root, "LocalStorageMethod").has_value();
  out["IsBackupToSubFolders"] = xml_bool_attribute(root, "IsBackupToSubFolders", false);
  // Has to be stored before the loop below, because read_folder_backup_info takes it from the
  // record.
  out["FileNameFormat"] = xml_attribute(root, "OutputFileNameFormat").value_or("DateAndTime");
  // Set to null in advance so that both keys exist for jobs that have no conditions;
  // read_backup_conditions overwrites them.
  out["DatabaseState"] = nullptr;
  out["BackupCommand"] = nullptr;
  for (const auto& child : xml_elements(root)) {
    std::string_view tag = child.name();
    if (tag == "DatabaseBackupInfo") {
      read_database_backup_info(child, out);
    } else if (tag == "FolderBackupInfo") {
      read_folder_backup_info(child, backup_at, out);
    } else if (tag == "CompressionInfo") {
      read_compression_info(child, out);
    } else if (tag == "JobScripts") {
      read_job_scripts(child, out);
    } else if (tag == "EmailInfo") {
      // The e-mail keys are merged into the top level of the record, not nested. A failure
      // condition without an interval gets "00:05:00".
      out.update(read_email_settings(child, "00:05:00"));
    }
  }
  return out;
}

bool is_job_scheduled_for_inc(std::optional<std::string_view> schedule_document) {
  // A missing or blank schedule means no incremental backups and is answered before the parser
  // sees it.
  if (!schedule_document || trim_white_space(*schedule_document).empty()) return false;
  JobXml xml(*schedule_document);
  pugi::xml_node incremental = xml_child(xml.root(), "IncrementalBackup");
  // Both the element and its Enabled attribute are needed: an IncrementalBackup element without
  // the attribute counts as not scheduled.
  return incremental && xml_bool_attribute(incremental, "Enabled", false);
}

// Applies the same trimming and dropping of empty names as read_database_backup_info, so for a
// document with one Databases element both give the same list. Keep the two in step when either
// changes.
std::vector<std::string> listed_databases(std::string_view document) {
  JobXml xml(document);
  std::vector<std::string> names;
  pugi::xml_node databases = xml_child(xml_child(xml.root(), "DatabaseBackupInfo"), "Databases");
  for (const auto& database : xml_elements(databases, "Database")) {
    std::string name = trim_white_space(xml_text(database));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace dorvex
