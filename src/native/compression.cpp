/*
 * Turns a request into an argument list for zip, unzip or 7z, runs it through NativeCommand and
 * turns a failed result into an exception with judge. The two archive-writing methods differ in
 * how entries are named, and both end in run_archiver, which sets the priority, clears the old
 * archive, runs the command and checks the new file. The two extracting methods list the archive
 * first and pass the listing to check_archive_listing, so a refused entry stops them before the
 * extracting command starts. A Compressor keeps no state between calls except the reference to its
 * runner, which must outlive it.
 */
#include "native/compression.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "core/app_output.h"
#include "log/log.h"
#include "native/native_command.h"
#include "native/password_mask.h"
#include "native/shell_words.h"
#include "platform/process_control.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

// Index into the option tables of zip_level_option and seven_zip_level_option, which must both
// keep the order None, Lowest, Normal, Highest. The result stays within 0 to 3 for every input, so
// the lookups need no range check.
int level_index(std::string_view level) {
  if (level == "None") return 0;
  if (level == "Lowest") return 1;
  if (level == "Highest") return 3;
  return 2;
}

// Text made only of white space gives an empty string; judge relies on that to move on to its next
// source of an error text.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// 7-Zip asks for the password on its standard input when given a bare "-p" (or, while
// extracting, when it meets an encrypted entry); the value never reaches the command line.
void give_password_on_stdin(Command& command, const std::string& password) {
  // The newline added below ends the password, so a line break inside it would cut it short:
  // "ab\ncd" would be read as "ab".
  if (password.find_first_of("\r\n") != std::string::npos)
    throw Error(std::string(app_output("ARCHIVE_PASSWORD_LINE_BREAK")));
  command.input = CommandInput::text(password + "\n");
}

// Resolves against this process's current directory, which matters because the archiver may run in
// another one. The clean-up works on the text alone, so the path need not exist yet. Trailing
// slashes go so that filename() gives the last folder: "/data/db/" becomes "/data/db", while "/"
// stays as it is.
std::string absolute_path(const std::string& path) {
  std::string result = fs::absolute(path).lexically_normal().string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool is_non_empty_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file with content passes. A path that
  // cannot be examined counts as no file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// 7-Zip shows the attributes as Windows letters, then the Unix mode: " lrwxrwxrwx", "A_ lrwxr-xr-x".
bool is_link_attribute(const std::string& attributes) {
  // The first space ends the Windows letters: in "A_ lrwxr-xr-x" it is at 2, which leaves the ten
  // characters "lrwxr-xr-x". Attributes without a space carry no Unix mode and so cannot mark a
  // link.
  const auto space = attributes.find(' ');
  if (space == std::string::npos) return false;
  const std::string mode = attributes.substr(space + 1);
  return mode.size() == 10 && mode[0] == 'l';
}

// Raises with the archiver's own words when it failed; a missing program gets the text a shell
// would print, which the job errors map to their code.
void judge(const CommandResult& result, const Command& command, const std::string& tool,
           const std::vector<std::string>& passwords) {
  if (result.success()) return;
  // The tool is passed separately because argv may start with "nice", which also exits with 127
  // when it cannot find the program it should start.
  if (result.exit_code == 127 && result.term_signal == 0)
    throw CommandFailed(app_output("ARCHIVER_NOT_FOUND", tool), result.exit_code);
  std::string text = trimmed(result.error);
  if (text.empty()) {
    // 7-Zip reports some failures on standard output; its last lines say why.
    const std::string& output = result.output;
    text = trimmed(mask_passwords(output.size() > 2000 ? output.substr(output.size() - 2000) : output, passwords));
  }
  // Last resort when both streams are silent: the masked command line and the exit code still tell
  // which command failed.
  if (text.empty())
    text = app_output("NATIVE_COMMAND_FAILED", mask_passwords(command_line_text(command.argv), passwords),
                      result.exit_code);
  throw CommandFailed(text, result.exit_code);
}

// Lower case without spaces, "-", "_" and ".": "AES-256" and "aes 256" both give "aes256".
std::string folded(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '-' || c == '_' || c == '.') continue;
    // tolower is undefined for negative values other than EOF, and a plain char holding a byte
    // above 127 may be negative, hence the cast to unsigned char.
    result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return result;
}

// The AES key size a folded text names: "256", "aes256", "256bits", "winzipaes256"; 0 for none.
int aes_key_bits(std::string text) {
  // Each prefix is removed at most once and in this order: "winzipaes256" becomes "aes256", then
  // "256". The reverse order would leave "aes256" behind and match no size.
  for (std::string_view prefix : {"winzip", "aes"})
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  // "bits" is tried before "bit"; a text that consists of the suffix alone is kept. What remains
  // must equal a key size exactly, so "aes2560" gives 0.
  for (std::string_view suffix : {"bits", "bit"})
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
      text.erase(text.size() - suffix.size());
  if (text == "128") return 128;
  if (text == "192") return 192;
  if (text == "256") return 256;
  return 0;
}

// The 0 that aes_key_bits returns for an unknown size ends in the last line, so an unreadable size
// selects the strongest cipher.
ZipEncryption aes_of_bits(int bits) {
  if (bits == 128) return ZipEncryption::Aes128;
  if (bits == 192) return ZipEncryption::Aes192;
  return ZipEncryption::Aes256;
}

// The encrypted zip command's options: the cipher and the level, with a bare "-p" for the
// password on standard input.
std::vector<std::string> encrypted_zip_options(const CompressionRequest& request) {
  // zip_level_option gives "-6" for Normal; dropping its dash makes "-mx=6". Encrypted and plain
  // zip archives thus use the same level number, not the one from the 7z table.
  return {"-tzip", "-mem=" + zip_encryption_name(request.zip_encryption), "-spd", "-y",
          "-mx=" + zip_level_option(request.level).substr(1), "-p"};
}

}  // namespace

// The strength counts only when the method names AES without a size. "AES" with "256 bits" folds
// to "aes" and "256bits" and gives 256, while "AES-128" with strength "256" stays at 128.
ZipEncryption zip_encryption_from_text(std::string_view method, std::string_view strength) {
  const std::string name = folded(method);
  // Compared after folding, so "PKZIP 2.0" arrives here as "pkzip20". A new name in this list must
  // be written in folded form.
  for (std::string_view legacy : {"zipcrypto", "pkzip", "pkzip20", "pkzipweak", "zip20"})
    if (name == legacy) return ZipEncryption::ZipCrypto;
  if (name == "aes" || name == "winzipaes") return aes_of_bits(aes_key_bits(folded(strength)));
  return aes_of_bits(aes_key_bits(name));
}

std::string zip_encryption_name(ZipEncryption encryption) {
  switch (encryption) {
    case ZipEncryption::ZipCrypto: return "ZipCrypto";
    case ZipEncryption::Aes128: return "AES128";
    case ZipEncryption::Aes192: return "AES192";
    // Leaves the switch for the return below it, which also covers a value outside the
    // enumerators.
    case ZipEncryption::Aes256: break;
  }
  return "AES256";
}

std::string applied_encryption(const CompressionRequest& request) {
  // The same condition under which the compress methods apply a password; the two must change
  // together, or the reported encryption would differ from the archive's.
  if (!request.encrypt || request.password.empty()) return {};
  return request.engine == CompressionEngine::SevenZip ? std::string("AES256")
                                                       : zip_encryption_name(request.zip_encryption);
}

CompressionEngine compression_engine_from_text(std::string_view engine) {
  // The comparison is exact, including case: "e7zip" selects zip.
  return engine == "E7Zip" || engine == "M7Zip" ? CompressionEngine::SevenZip : CompressionEngine::Zip;
}

std::string archive_extension(CompressionEngine engine) {
  return engine == CompressionEngine::SevenZip ? ".7z" : ".zip";
}

std::string zip_level_option(std::string_view level) {
  static const char* const options[] = {"-0", "-3", "-6", "-9"};
  return options[level_index(level)];
}

std::string seven_zip_level_option(std::string_view level) {
  static const char* const options[] = {"-mx=0", "-mx=1", "-mx=5", "-mx=9"};
  return options[level_index(level)];
}

// With key "-mx" and level "-mx=5", the options "-mhe=on" become "-mhe=on", "-mx=5", while "-mx=3
// -mhe=on" come back unchanged. The "=" belongs to the prefix, so a longer option name that merely
// begins with the key does not suppress the level.
std::vector<std::string> parse_compression_level_param(std::string_view extra_options, std::string_view option_key,
                                                       const std::string& level_option) {
  std::vector<std::string> options = split_shell_words(extra_options);
  const std::string prefix = std::string(option_key) + "=";
  for (const auto& option : options) {
    if (option.rfind(prefix, 0) == 0) return options;
  }
  options.push_back(level_option);
  return options;
}

// Searches PATH itself, so no process is started just to learn whether a tool exists.
bool Compressor::check_installed_util(const std::string& name) {
  if (name.empty()) return false;
  // As in a shell, a name with a slash is a path and is not looked up in PATH.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH element, as in "/bin::/usr/bin", means the current directory; without this the
    // candidate would become "/name" in the root folder.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    // A directory can pass access(X_OK) too, so the file type is tested as well; otherwise a
    // folder named "7z" in PATH would count as the program.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    // Tested after the lookup because the last element has no colon behind it and still has to be
    // tried.
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

std::string Compressor::run_archiver(Command command, const std::string& tool, const std::string& password,
                                     const std::string& priority, const std::string& archive) {
  // No value means the archiver starts without the nice prefix. With one, the prefix goes before
  // argv[0] and also shows in the returned command line.
  if (auto nice = nice_value_for_priority(priority)) {
    // nice(1) sets the value in the child right before it executes the archiver.
    command.argv.insert(command.argv.begin(), {"nice", "-n", std::to_string(*nice)});
  }
  command.output = CommandOutput::discard();
  const std::vector<std::string> passwords = password.empty() ? std::vector<std::string>{}
                                                              : std::vector<std::string>{password};
  std::error_code ignored;
  fs::remove(archive, ignored);  // zip and 7-Zip would add to an old archive of the same name
  CommandResult result = NativeCommand(runner_).run(command, passwords);
  judge(result, command, tool, passwords);
  // A successful exit is not enough: the archive must also be a regular file with at least one
  // byte.
  if (!is_non_empty_file(archive)) throw Error(app_output("ARCHIVE_NOT_CREATED", archive));
  return mask_passwords(command_line_text(command.argv), passwords);
}

std::string Compressor::compress_backup(const CompressionRequest& request) {
  return log_call(LogContract::Method, "Compressor.compress_backup", [&] {
    std::error_code error;
    // The error_code overload keeps a missing or unreachable source from throwing
    // filesystem_error; it ends in the Error below instead.
    const auto status = fs::status(request.source_path, error);
    if (!fs::exists(status)) throw Error(app_output("RESOURCE_DOES_NOT_EXIST", request.source_path));
    const bool is_folder = fs::is_directory(status);
    // Emptied when encryption is off, so every later branch can test password.empty() alone and a
    // stored but unused password has no effect.
    const std::string password = request.encrypt ? request.password : std::string();
    const std::string archive = absolute_path(request.archive_path);

    Command command;
    std::string source = absolute_path(request.source_path);
    if (is_folder) {
      // Entries must start with the backup name, so the folder is archived by its relative name.
      const fs::path folder(source);
      // For source "/dumps/db1" without the optional fields, the archiver runs in "/dumps" on
      // "./db1". When backup_folder and backup_name are set, they decide what is archived, and
      // source_path serves only for the existence and folder tests, so the three must agree.
      command.working_directory = request.backup_folder.empty() ? folder.parent_path().string() : request.backup_folder;
      // The "./" keeps a folder name that begins with "-" from being read as an option; the plain
      // zip command below has no "--" to do that.
      source = "./" + (request.backup_name.empty() ? folder.filename().string() : request.backup_name);
    }
    std::string tool;
    if (request.engine == CompressionEngine::SevenZip) {
      tool = "7z";
      // "-spd" makes 7-Zip take "*" and "?" in names literally, and "-y" answers its questions,
      // since nobody is there to do so.
      command.argv = {"7z", "a", "-spd", "-y"};
      for (auto& option : parse_compression_level_param(request.extra_options, "-mx",
                                                         seven_zip_level_option(request.level)))
        command.argv.push_back(option);
      if (!password.empty()) {
        command.argv.push_back("-p");
        give_password_on_stdin(command, password);
      }
      // "--" must come after all options, the user's included, because 7-Zip reads everything
      // behind it as names.
      command.argv.insert(command.argv.end(), {"--", archive, source});
    } else if (!password.empty()) {
      // zip itself only takes a password on its command line or from a terminal and knows only
      // ZipCrypto: 7-Zip writes the zip archive with the job's cipher and reads the password
      // from its standard input.
      tool = "7z";
      command.argv = {"7z", "a"};
      for (auto& option : encrypted_zip_options(request)) command.argv.push_back(option);
      give_password_on_stdin(command, password);
      command.argv.insert(command.argv.end(), {"--", archive, source});
    } else {
      tool = "zip";
      // "-nw" turns off wildcards, so a dump whose name contains "*" or "[" is matched literally.
      command.argv = {"zip", "-r", zip_level_option(request.level), "-q", "-nw"};
      // "-j" drops the folders from the stored name. It is left out for a folder, where it would
      // flatten the tree and make equal file names collide.
      if (!is_folder) command.argv.push_back("-j");
      command.argv.insert(command.argv.end(), {archive, source});
    }
    return run_archiver(std::move(command), tool, password, request.priority, archive);
  }, request.archive_path, request.source_path, Secret{request.password});
}

// Unlike compress_backup it does not test the source first, so a missing folder shows up as the
// archiver's failure. The backup name and backup folder of the request are not used.
std::string Compressor::compress_folder(const CompressionRequest& request) {
  return log_call(LogContract::Method, "Compressor.compress_folder", [&] {
    const std::string password = request.encrypt ? request.password : std::string();
    const std::string archive = absolute_path(request.archive_path);
    const std::string folder = absolute_path(request.source_path);
    Command command;
    std::string tool;
    if (request.engine == CompressionEngine::SevenZip) {
      tool = "7z";
      command.argv = {"7z", "a", "-spd", "-y"};
      if (!password.empty()) {
        command.argv.push_back("-p");
        give_password_on_stdin(command, password);
      }
      for (auto& option : parse_compression_level_param(request.extra_options, "-mx",
                                                         seven_zip_level_option(request.level)))
        command.argv.push_back(option);
      command.argv.insert(command.argv.end(), {"--", archive, folder});
    } else if (!password.empty()) {
      // As zip does, entries keep the folder's full path (without the leading "/").
      tool = "7z";
      // 7-Zip keeps the path of a relative name, so running in "/" on "srv/data" stores
      // "srv/data/...". The archive path is already absolute and is not affected by this
      // directory.
      command.working_directory = "/";
      command.argv = {"7z", "a"};
      for (auto& option : encrypted_zip_options(request)) command.argv.push_back(option);
      // The root folder has nothing left after its slash is removed, so it is given as ".".
      command.argv.insert(command.argv.end(), {"--", archive, folder == "/" ? std::string(".") : folder.substr(1)});
      give_password_on_stdin(command, password);
    } else {
      tool = "zip";
      command.argv = {"zip", "-r", zip_level_option(request.level), "-q", "-nw", archive, folder};
    }
    return run_archiver(std::move(command), tool, password, request.priority, archive);
  }, request.archive_path, request.source_path, Secret{request.password});
}

std::vector<std::string> Compressor::list_entries(const std::string& archive, const std::string& password) {
  return list_archive(archive, password).names;
}

ArchiveListing Compressor::list_archive(const std::string& archive, const std::string& password) {
  // Only the ending of the name decides, and case counts. Any other name needs 7z, as unzip is
  // tried for ".zip" alone.
  const bool is_zip = archive.size() >= 4 && archive.compare(archive.size() - 4, 4, ".zip") == 0;
  Command command;
  std::string tool;
  if (!is_zip || check_installed_util("7z")) {
    tool = "7z";
    // Without a password, "-p" is inserted at index 2, between "l" and "-slt"; appended after "--"
    // it would be taken for a file name.
    command.argv = {"7z", "l", "-slt", "--", absolute_path(archive)};
    // Archives with encrypted headers need the password even to be listed.
    if (!password.empty()) give_password_on_stdin(command, password);
    else command.argv.insert(command.argv.begin() + 2, "-p");
  } else {
    tool = "unzip";
    command.argv = {"unzip", "-Z1", absolute_path(archive)};
  }
  const std::vector<std::string> passwords = password.empty() ? std::vector<std::string>{}
                                                              : std::vector<std::string>{password};
  CommandResult result = NativeCommand(runner_).run(command, passwords);
  judge(result, command, tool, passwords);

  ArchiveListing listing;
  std::vector<std::string>& names = listing.names;
  std::size_t start = 0;
  // 7-Zip first describes the archive itself, with its own "Path = " line, and starts the entries
  // after a line of dashes. Without this flag the archive's own path would be checked as an entry
  // name. unzip -Z1 prints names from the first line on.
  bool in_entries = tool == "unzip";
  while (start < result.output.size()) {
    auto end = result.output.find('\n', start);
    // The last line may lack a newline; the end then becomes the output's size, and the next start
    // lies past it, which ends the loop.
    if (end == std::string::npos) end = result.output.size();
    std::string line = result.output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (tool == "unzip") {
      if (!line.empty()) names.push_back(line);
    } else if (!in_entries) {
      in_entries = line.rfind("----------", 0) == 0;
    } else if (line.rfind("Path = ", 0) == 0) {
      // 7 is the length of "Path = ", and 13 below that of "Attributes = "; each must change with
      // its text.
      names.push_back(line.substr(7));
    } else if (line.rfind("Attributes = ", 0) == 0 && !names.empty() && is_link_attribute(line.substr(13))) {
      // An entry's Path line comes before its Attributes line, so the name added last is the one
      // these attributes describe.
      listing.links.push_back(names.back());
    }
  }
  if (tool == "unzip") {
    // zipinfo's long lines start with the entry's mode: a link shows as "lrwxrwxrwx".
    Command modes;
    // The first listing gives names only, so a second run is needed for the modes.
    modes.argv = {"unzip", "-Z", "-l", absolute_path(archive)};
    CommandResult long_listing = NativeCommand(runner_).run(modes);
    judge(long_listing, modes, tool, {});
    std::size_t at = 0;
    while (at < long_listing.output.size()) {
      auto end = long_listing.output.find('\n', at);
      if (end == std::string::npos) end = long_listing.output.size();
      const std::string line = long_listing.output.substr(at, end - at);
      at = end + 1;
      // The first character outside the mode letters must be at index 10, right behind a full mode
      // such as "lrwxrwxrwx". The whole line is kept, not just the name; it serves to show that a
      // link exists and appears in the error text.
      if (line.size() > 10 && line[0] == 'l' && line.find_first_not_of("rwxsStT-", 1) == 10)
        listing.links.push_back(line);
    }
  }
  return listing;
}

void check_archive_listing(const ArchiveListing& listing, const std::string& archive) {
  // Names are checked before links, so an archive with both problems is reported by its bad name.
  check_archive_entry_names(listing.names, archive);
  // A link could point anywhere, and a later entry or reader would follow it out of the folder.
  if (!listing.links.empty()) throw Error(app_output("ARCHIVE_UNSAFE_ENTRY", archive, listing.links.front()));
}

void check_archive_entry_names(const std::vector<std::string>& names, const std::string& archive) {
  for (const auto& name : names) {
    // The empty test must stay first, because front() is undefined on an empty string. The colon
    // test refuses drive names such as "C:x".
    bool bad = name.empty() || name.front() == '/' || name.front() == '\\' ||
               (name.size() > 1 && name[1] == ':');
    std::size_t start = 0;
    // Both slashes separate parts, so "a\..\b" is refused like "a/../b", while "a..b" is one
    // ordinary part and passes. A trailing slash, as in "a/", leaves an empty last part, which is
    // accepted.
    while (!bad && start <= name.size()) {
      const auto end = name.find_first_of("/\\", start);
      const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (part == "..") bad = true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (bad) throw Error(app_output("ARCHIVE_UNSAFE_ENTRY", archive, name));
  }
}

void Compressor::decompress_by_7zip(const std::string& archive, const std::string& target_folder,
                                    const std::string& password) {
  log_call(LogContract::Method, "Compressor.decompress_by_7zip", [&] {
    // Must stay ahead of the extraction: it throws on a refused entry, on a failed listing and on
    // a password with a line break.
    check_archive_listing(list_archive(archive, password), archive);
    Command command;
    // "x" restores the stored folders, and "-o" takes its value without a space. "-y" lets
    // existing files be overwritten without a question.
    command.argv = {"7z", "x", "-y", "-o" + absolute_path(target_folder)};
    if (password.empty()) command.argv.push_back("-p");
    else give_password_on_stdin(command, password);
    command.argv.insert(command.argv.end(), {"--", absolute_path(archive)});
    command.output = CommandOutput::discard();
    const std::vector<std::string> passwords = password.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{password};
    CommandResult result = NativeCommand(runner_).run(command, passwords);
    judge(result, command, "7z", passwords);
  }, archive, target_folder, Secret{password});
}

void Compressor::decompress_by_unzip(const std::string& archive, const std::string& target_folder,
                                     const std::string& password) {
  log_call(LogContract::Method, "Compressor.decompress_by_unzip", [&] {
    // unzip takes a password only on its command line; encrypted zip archives go through 7-Zip.
    if (!password.empty()) throw Error(app_output("UNZIP_PASSWORD_NEEDS_7ZIP", archive));
    Command command;
    // The password is empty here, yet the listing itself may still be made by 7z when that is
    // installed.
    check_archive_listing(list_archive(archive, password), archive);
    // "-o" overwrites without asking; a prompt would have nobody to answer it.
    command.argv = {"unzip", "-o", "-q", absolute_path(archive), "-d", absolute_path(target_folder)};
    command.output = CommandOutput::discard();
    CommandResult result = NativeCommand(runner_).run(command);
    judge(result, command, "unzip", {});
  }, archive, target_folder, Secret{password});
}

}  // namespace dorvex
