// Compression and decompression of backups with zip, unzip and 7-Zip, run without a shell.
//
// Passwords never appear on a command line (every local user can read it): 7-Zip is given a bare
// "-p" and reads the password from its standard input, and encrypted zip archives are written and
// read through 7-Zip's zip support. A zip archive is encrypted with the job's method: AES-256,
// AES-192 or AES-128 (WinZip's AES entries, which 7-Zip reads and unzip 6.0 does not), or the weak
// legacy ZipCrypto only when the job names it; an empty or unknown method gets AES-256. 7z archives
// are always AES-256; their headers (the entry names) stay readable unless the user's 7-Zip options
// say "-mhe=on". unzip is used only for archives without a password. Entry names are checked
// before anything is extracted: an absolute name, one that climbs with ".." or a symbolic link is
// refused, so extraction stays inside its folder.
// Failures raise CommandFailed with the archiver's own error text, passwords masked; a missing
// archiver raises "/bin/sh: <tool>: command not found", the text the job errors know.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/native_command.h"  // CommandFailed
#include "platform/subprocess.h"

namespace dorvex {

enum class CompressionEngine { Zip, SevenZip };

// "E7Zip" (and the method name "M7Zip") is 7-Zip; anything else is zip.
CompressionEngine compression_engine_from_text(std::string_view engine);
// ".7z" for 7-Zip, ".zip" otherwise.
std::string archive_extension(CompressionEngine engine);

// Level options for "None", "Lowest", "Normal", "Highest" (unknown names count as "Normal").
std::string zip_level_option(std::string_view level);        // "-0" "-3" "-6" "-9"
std::string seven_zip_level_option(std::string_view level);  // "-mx=0" "-mx=1" "-mx=5" "-mx=9"


// The 7-Zip option list: the user's options split by shell word rules (no expansion), in order;
// an option "key=value" with the level's key replaces the level, else the level is appended.
std::vector<std::string> parse_compression_level_param(std::string_view extra_options, std::string_view option_key,
                                                       const std::string& level_option);

// How a zip archive with a password is encrypted.
enum class ZipEncryption { ZipCrypto, Aes128, Aes192, Aes256 };

// The job's EncryptionMethod as a zip encryption, compared without regard to case, spaces, "-",
// "_" and ".": "AES256", "AES192", "AES128" (also "AES-256", "aes 128", "WinZipAes128"...);
// "ZipCrypto", "PkZip", "PKZIP20", "PkzipWeak", "Zip20" and "ZIP 2.0" for the legacy cipher. A bare
// "AES" takes its key size from EncryptionStrength ("128", "192", "256", "AES128", "256 bits"),
// 256 when that names none. Anything else, the empty text included, is AES-256: the weak cipher
// is used only when it is asked for by name.
ZipEncryption zip_encryption_from_text(std::string_view method, std::string_view strength = {});
// "ZipCrypto", "AES128", "AES192", "AES256": the name 7-Zip's -mem option takes.
std::string zip_encryption_name(ZipEncryption encryption);

struct CompressionRequest {
  CompressionEngine engine = CompressionEngine::Zip;
  std::string level = "Normal";       // None, Lowest, Normal, Highest
  std::string priority = "Normal";    // Idle, BelowNormal, Normal, AboveNormal, High
  std::string password;
  bool encrypt = false;               // a password is used only when this is on and it is not empty
  ZipEncryption zip_encryption = ZipEncryption::Aes256;  // zip archives only: 7z archives are AES-256
  std::string archive_path;           // the archive to write
  std::string source_path;            // a dump file or a dump folder
  std::string backup_name;            // the dump folder's name inside backup_folder
  std::string backup_folder;          // the folder that holds a dump folder
  std::string extra_options;          // the user's 7-Zip options
};

// The encryption the request's archive gets: "" when no password is applied, "AES256" for a 7z
// archive, the zip encryption's name otherwise.
std::string applied_encryption(const CompressionRequest& request);

struct ArchiveListing {
  std::vector<std::string> names;
  std::vector<std::string> links;  // entries that are symbolic links
};

class Compressor {
 public:
  explicit Compressor(ProcessRunner& runner = default_process_runner()) : runner_(runner) {}

  // Archives a dump: a file is stored without its folders; a folder is stored under its name
  // (entries start with backup_name). Returns the command line run, passwords masked.
  // Raises A resource "..." doesn't exist when the source is missing, and when the archiver
  // fails or leaves no archive or an empty one.
  std::string compress_backup(const CompressionRequest& request);

  // Archives a folder of the user's for a folder backup: zip keeps the folder's full path in the
  // entries, 7-Zip stores it under the folder's name. Returns the command line run, masked.
  std::string compress_folder(const CompressionRequest& request);

  // The entry names of an archive (7-Zip lists any kind; unzip lists zip archives).
  std::vector<std::string> list_entries(const std::string& archive, const std::string& password);
  ArchiveListing list_archive(const std::string& archive, const std::string& password);

  // Extract into target_folder after checking every entry name. An empty password gives 7-Zip a
  // bare "-p" so it never waits for one.
  void decompress_by_7zip(const std::string& archive, const std::string& target_folder, const std::string& password);
  void decompress_by_unzip(const std::string& archive, const std::string& target_folder, const std::string& password);

  // True when the program is found as an executable file in PATH (or is an executable path).
  static bool check_installed_util(const std::string& name);

 private:
  std::string run_archiver(Command command, const std::string& tool, const std::string& password,
                           const std::string& priority, const std::string& archive);

  ProcessRunner& runner_;
};

// Throws Error when a name is absolute or climbs out of the extraction folder.
void check_archive_entry_names(const std::vector<std::string>& names, const std::string& archive);
// The same, and refuses archives that hold symbolic links.
void check_archive_listing(const ArchiveListing& listing, const std::string& archive);

}  // namespace dorvex
