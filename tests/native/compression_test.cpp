// Compression and decompression against the real zip, unzip and 7z.
#include "native/compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "platform/process_control.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders, so tests can name nested files directly.
void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of the statement. The content is therefore on
  // disk before an archiver is started.
  std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, so comparing with non-empty content also proves that
// the file exists.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Goes straight to the default runner, so archives are checked independently of Compressor and
// these calls never appear among the recorded commands.
CommandResult run_tool(std::vector<std::string> argv, std::string input = {}) {
  Command command;
  command.argv = std::move(argv);
  if (!input.empty()) command.input = CommandInput::text(input);
  return default_process_runner().run(command);
}

// Remembers what each child was given, then runs it for real.
class RecordingRunner : public ProcessRunner {
 public:
  // The copy is stored before the child runs, so a command is kept even when it fails or throws.
  CommandResult run(const Command& command) override {
    commands.push_back(command);
    return default_process_runner().run(command);
  }
  // In the order of starting; a test can take back() as the latest one.
  std::vector<Command> commands;
};

class CompressionTest : public ::testing::Test {
 protected:
  testing::TempAppDir app_;
  testing::TempDir dir_;
  fs::path root() const { return fs::path(dir_.path()); }
};

// Rows that leave out the last field get AES-256.
struct Case {
  CompressionEngine engine;
  const char* level;
  const char* password;
  ZipEncryption encryption = ZipEncryption::Aes256;
};

TEST_F(CompressionTest, FileArchivesOfEveryEngineLevelAndPasswordOpenWithTheRealTools) {
  const std::string content(200000, 'a');
  write(root() / "work" / "dump.sql", content);
  // Blanks, quotes, '@' and '$' in the passwords would be changed by careless quoting, and the
  // archive would then not open with the original text.
  const Case cases[] = {
      {CompressionEngine::Zip, "None", ""},          {CompressionEngine::Zip, "Lowest", ""},
      {CompressionEngine::Zip, "Normal", "p@ss w'rd", ZipEncryption::ZipCrypto},
      {CompressionEngine::Zip, "Highest", "Qk7!zz"},
      {CompressionEngine::SevenZip, "None", ""},     {CompressionEngine::SevenZip, "Lowest", "s3cr$t"},
      {CompressionEngine::SevenZip, "Normal", ""},   {CompressionEngine::SevenZip, "Highest", "Hh-42-pw"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.password + " " + archive_extension(c.engine));
    RecordingRunner runner;
    CompressionRequest request;
    request.engine = c.engine;
    request.level = c.level;
    request.password = c.password;
    // Set for the rows without a password too. An empty password overrides it, which is why those
    // archives open below without one.
    request.encrypt = true;
    request.zip_encryption = c.encryption;
    request.source_path = (root() / "work" / "dump.sql").string();
    // The counter gives each archive its own name. It is already raised when the output folder is
    // named, so a0 is unpacked into out1.
    request.archive_path = (root() / ("a" + std::to_string(n++) + archive_extension(c.engine))).string();
    const std::string shown = Compressor(runner).compress_backup(request);
    // Arguments of a running process can be read by other users, so the password must reach the
    // archiver another way. Rows with an empty password are skipped because find("") matches at
    // position 0 and would fail the check.
    for (const auto& command : runner.commands)
      for (const auto& arg : command.argv)
        if (*c.password) EXPECT_EQ(arg.find(c.password), std::string::npos) << arg;
    // The text that compress_backup returns must not show the password either.
    if (*c.password) EXPECT_EQ(shown.find(c.password), std::string::npos);

    const fs::path out = root() / ("out" + std::to_string(n));
    fs::create_directories(out);
    CommandResult result;
    // The tool is chosen by what it can open: unzip for plain and ZipCrypto zips, 7z for AES zips
    // and for 7z archives.
    if (c.engine == CompressionEngine::Zip && (!*c.password || c.encryption == ZipEncryption::ZipCrypto)) {
      // Plain and ZipCrypto archives open with unzip; unzip 6.0 cannot read AES entries.
      EXPECT_EQ(run_tool({"unzip", "-Z1", request.archive_path}).output, "dump.sql\n");
      std::vector<std::string> argv = {"unzip", "-q"};
      if (*c.password) argv.insert(argv.end(), {"-P", c.password});
      argv.insert(argv.end(), {request.archive_path, "-d", out.string()});
      result = run_tool(argv);
      // Proves that the archive is really encrypted; without this check a plain one would open
      // just as well with -P.
      if (*c.password) EXPECT_FALSE(run_tool({"unzip", "-t", "-P", "wrong", request.archive_path}).success());
    } else {
      // -p is passed even when empty, so that 7z has its answer and does not stop to ask.
      result = run_tool({"7z", "x", "-p" + std::string(c.password), "-o" + out.string(), request.archive_path});
      if (*c.password) EXPECT_FALSE(run_tool({"7z", "t", "-pwrong", request.archive_path}).success());
    }
    ASSERT_TRUE(result.success()) << result.error << result.output;
    EXPECT_EQ(read(out / "dump.sql"), content);
  }
}

TEST_F(CompressionTest, LevelsChangeTheArchiveSize) {
  std::string content;
  // Just 97 different lines in 20000, so a working compressor shrinks the text far below a tenth.
  for (int i = 0; i < 20000; ++i) content += "INSERT INTO t VALUES (" + std::to_string(i % 97) + ");\n";
  write(root() / "dump.sql", content);
  for (auto engine : {CompressionEngine::Zip, CompressionEngine::SevenZip}) {
    CompressionRequest request;
    request.engine = engine;
    request.source_path = (root() / "dump.sql").string();
    request.level = "None";
    request.archive_path = (root() / ("none" + archive_extension(engine))).string();
    Compressor().compress_backup(request);
    // The same request is used again with only level and archive path changed, so the difference
    // in size comes from the level.
    request.level = "Highest";
    request.archive_path = (root() / ("high" + archive_extension(engine))).string();
    Compressor().compress_backup(request);
    // Stored data is not smaller than the source, and the archive's own headers come on top.
    EXPECT_GT(fs::file_size(root() / ("none" + archive_extension(engine))), content.size());
    // Multiplying by 10 asks for less than a tenth of the source size in whole numbers.
    EXPECT_LT(fs::file_size(root() / ("high" + archive_extension(engine))) * 10, content.size());
  }
}

TEST_F(CompressionTest, DumpFolderEntriesStartWithTheBackupName) {
  write(root() / "run" / "db_full" / "sub" / "t.bson", "data");
  // The leading '-' could be taken for an option and the '*' for a pattern. The file has to be
  // archived under exactly this name.
  write(root() / "run" / "db_full" / "-x *.json", "meta");
  for (auto engine : {CompressionEngine::Zip, CompressionEngine::SevenZip}) {
    for (std::string password : {"", "pw"}) {
      CompressionRequest request;
      request.engine = engine;
      request.password = password;
      request.encrypt = !password.empty();
      request.source_path = (root() / "run" / "db_full").string();
      request.backup_name = "db_full";
      request.backup_folder = (root() / "run").string();
      // The archive lies beside db_full, not in it, so it cannot end up among its own entries.
      request.archive_path = (root() / "run" / ("db_full" + archive_extension(engine))).string();
      Compressor().compress_backup(request);
      auto names = Compressor().list_entries(request.archive_path, password);
      // The tools list entries in different orders, and some listings end folder names with '/'.
      // Sorting and dropping that slash makes one expected list fit both engines.
      std::sort(names.begin(), names.end());
      for (auto& name : names)
        if (!name.empty() && name.back() == '/') name.pop_back();
      EXPECT_EQ(names, (std::vector<std::string>{"db_full", "db_full/-x *.json", "db_full/sub", "db_full/sub/t.bson"}))
          << archive_extension(engine) << " " << password;
    }
  }
  // Without the folder named apart, the source's own parent and name are used.
  CompressionRequest request;
  // With the trailing slash, std::filesystem takes the last component to be empty, so the name
  // db_full has to be found in spite of it.
  request.source_path = (root() / "run" / "db_full").string() + "/";
  request.archive_path = (root() / "plain.zip").string();
  Compressor().compress_backup(request);
  const auto names = Compressor().list_entries(request.archive_path, "");
  // The entry starts with db_full and not with the path above it, just as when the folder is named
  // apart.
  EXPECT_NE(std::find(names.begin(), names.end(), "db_full/sub/t.bson"), names.end());
}

TEST(CompressionOptions, UsersLevelWinsOtherwiseTheJobsLevelIsAppended) {
  // "-mx=3" already sets the level, so "-mx=9" is left out and there is no second, competing
  // option.
  EXPECT_EQ(parse_compression_level_param("-mx=3 -mmt=2", "-mx", seven_zip_level_option("Highest")),
            (std::vector<std::string>{"-mx=3", "-mmt=2"}));
  // Without a level in the user's text the job's option goes to the end, after the options that
  // were given.
  EXPECT_EQ(parse_compression_level_param("-mmt=2", "-mx", seven_zip_level_option("Highest")),
            (std::vector<std::string>{"-mmt=2", "-mx=9"}));
  EXPECT_EQ(parse_compression_level_param("", "-mx", "-mx=5"), (std::vector<std::string>{"-mx=5"}));
  // Single quotes keep the blank inside one argument and are removed. $HOME stays as written,
  // since no variable is expanded.
  EXPECT_EQ(parse_compression_level_param("'-w$HOME dir' -mmt=2", "-mx", "-mx=1"),
            (std::vector<std::string>{"-w$HOME dir", "-mmt=2", "-mx=1"}));
  // A quote that is never closed raises an Error instead of passing on a guessed split.
  EXPECT_THROW(parse_compression_level_param("'-mx=3", "-mx", "-mx=1"), Error);
}

TEST(CompressionOptions, LevelsPrioritiesAndEngines) {
  // Five answers joined in one text. The last shows that an unknown level is treated like Normal:
  // -6.
  EXPECT_EQ(zip_level_option("None") + zip_level_option("Lowest") + zip_level_option("Normal") +
                zip_level_option("Highest") + zip_level_option("bogus"),
            "-0-3-6-9-6");
  EXPECT_EQ(seven_zip_level_option("Lowest"), "-mx=1");
  // A higher nice value means a lower priority. Normal yields no value at all, which differs from
  // running with an explicit 0.
  EXPECT_EQ(nice_value_for_priority("Idle"), 10);
  EXPECT_EQ(nice_value_for_priority("BelowNormal"), 5);
  EXPECT_EQ(nice_value_for_priority("Normal"), std::nullopt);
  EXPECT_EQ(nice_value_for_priority("AboveNormal"), -5);
  EXPECT_EQ(nice_value_for_priority("High"), -10);
  // The texts containing 7Zip select 7z, whatever their first letter; "EInternal" selects zip.
  EXPECT_EQ(compression_engine_from_text("E7Zip"), CompressionEngine::SevenZip);
  EXPECT_EQ(compression_engine_from_text("M7Zip"), CompressionEngine::SevenZip);
  EXPECT_EQ(compression_engine_from_text("EInternal"), CompressionEngine::Zip);
}

TEST(ZipEncryptionText, TheJobsMethodNamesTheCipherAndOnlyANamedLegacyOneIsWeak) {
  // The method is looked at first. "AES 128" keeps 128 although the strength says 256, and the
  // strength counts only for a bare "AES". Case, blanks and dashes do not matter. An unknown or
  // empty method and an unsupported strength such as 64 end at AES-256, and "ZipCryptoX" shows
  // that a known beginning is not enough.
  const struct {
    const char* method;
    const char* strength;
    ZipEncryption expected;
  } cases[] = {
      {"AES256", "", ZipEncryption::Aes256},         {"aes-192", "", ZipEncryption::Aes192},
      {"AES 128", "256", ZipEncryption::Aes128},     {"WinZipAes128", "", ZipEncryption::Aes128},
      {"AES", "128", ZipEncryption::Aes128},         {"aes", "AES-192", ZipEncryption::Aes192},
      {"AES", "256 bits", ZipEncryption::Aes256},    {"AES", "", ZipEncryption::Aes256},
      {"AES", "64", ZipEncryption::Aes256},          {"ZipCrypto", "", ZipEncryption::ZipCrypto},
      {"zipcrypto", "256", ZipEncryption::ZipCrypto}, {"PkZip", "", ZipEncryption::ZipCrypto},
      {"PKZIP 2.0", "", ZipEncryption::ZipCrypto},   {"PkzipWeak", "", ZipEncryption::ZipCrypto},
      {"ZIP20", "", ZipEncryption::ZipCrypto},       {"Zip 2.0", "", ZipEncryption::ZipCrypto},
      {"", "", ZipEncryption::Aes256},               {"", "128", ZipEncryption::Aes256},
      {"M7Zip", "", ZipEncryption::Aes256},          {"ZipCryptoX", "", ZipEncryption::Aes256},
      {"AES512", "", ZipEncryption::Aes256},         {"None", "", ZipEncryption::Aes256},
  };
  // The names are compared instead of the enum values, so that a failure prints readable text.
  for (const auto& c : cases)
    EXPECT_EQ(zip_encryption_name(zip_encryption_from_text(c.method, c.strength)), zip_encryption_name(c.expected))
        << "\"" << c.method << "\" \"" << c.strength << "\"";

  // What the archive really gets: nothing without a password, AES-256 for every 7z archive.
  CompressionRequest request;
  request.password = "pw";
  request.zip_encryption = ZipEncryption::ZipCrypto;
  // A password alone is not enough: encrypt is still off here.
  EXPECT_EQ(applied_encryption(request), "");
  request.encrypt = true;
  EXPECT_EQ(applied_encryption(request), "ZipCrypto");
  request.engine = CompressionEngine::SevenZip;
  // The request still says ZipCrypto, but that choice concerns zip archives only.
  EXPECT_EQ(applied_encryption(request), "AES256");
  request.password.clear();
  // encrypt is still on; clearing the password is enough to end up without a cipher.
  EXPECT_EQ(applied_encryption(request), "");
}

// The "Method = " of each file entry (not folder) of an archive, as 7-Zip lists it.
std::vector<std::string> entry_methods(const std::string& archive, const std::string& password) {
  // -slt prints one "Name = value" per line, which the loop below relies on. "--" ends the
  // options, so the archive's name cannot be taken for one.
  const CommandResult listing = run_tool({"7z", "l", "-slt", "-p" + password, "--", archive});
  EXPECT_TRUE(listing.success()) << listing.error << listing.output;
  std::vector<std::string> methods;
  bool in_entries = false, is_folder = false;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    // The block above the dashes describes the archive itself and may have Path and Method lines
    // of its own. Nothing is collected until the dashes are passed; rfind(text, 0) == 0 tests for
    // a line's beginning.
    if (line.rfind("----------", 0) == 0) in_entries = true;
    if (!in_entries) continue;
    // zip listings say "Folder = +", 7z listings only show the "D" attribute.
    if (line.rfind("Path = ", 0) == 0) is_folder = false;
    // "Path = " opens an entry and resets the flag, and the folder marks come before the Method
    // line. The flag is therefore settled when the method is read.
    if (line == "Folder = +" || line.rfind("Attributes = D", 0) == 0) is_folder = true;
    // "Method = " has nine characters, so substr(9) leaves the value alone.
    if (line.rfind("Method = ", 0) == 0 && !is_folder) methods.push_back(line.substr(9));
  }
  return methods;
}

TEST_F(CompressionTest, EncryptedArchivesGetTheRequestedCipherAndOpenOnlyWithThePassword) {
  const std::string password = "Enc r!pt'd";
  write(root() / "src" / "dump.sql", "rows of the dump");
  write(root() / "tree" / "sub" / "notes.txt", "notes");
  // The table pairs a wanted text with an unwanted one, because an archive could list both
  // ciphers. Its last row asks for ZipCrypto in a 7z archive and still expects 7zAES.
  const struct {
    CompressionEngine engine;
    ZipEncryption encryption;
    const char* method;  // what 7-Zip lists for every file entry
    const char* absent;  // what it must not list
  } cases[] = {
      {CompressionEngine::Zip, ZipEncryption::Aes256, "AES-256", "ZipCrypto"},
      {CompressionEngine::Zip, ZipEncryption::Aes192, "AES-192", "ZipCrypto"},
      {CompressionEngine::Zip, ZipEncryption::Aes128, "AES-128", "ZipCrypto"},
      {CompressionEngine::Zip, ZipEncryption::ZipCrypto, "ZipCrypto", "AES"},
      {CompressionEngine::SevenZip, ZipEncryption::ZipCrypto, "7zAES", "ZipCrypto"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(archive_extension(c.engine) + " " + zip_encryption_name(c.encryption));
    RecordingRunner runner;
    CompressionRequest request;
    request.engine = c.engine;
    request.password = password;
    request.encrypt = true;
    request.zip_encryption = c.encryption;
    request.source_path = (root() / "src" / "dump.sql").string();
    request.archive_path = (root() / ("file" + std::to_string(n) + archive_extension(c.engine))).string();
    Compressor(runner).compress_backup(request);
    // The copy keeps cipher, password and engine, so compress_folder is tested under the same
    // conditions as compress_backup.
    CompressionRequest folder = request;
    folder.source_path = (root() / "tree").string();
    // The counter is raised only here, after both archives of the round have used it.
    folder.archive_path = (root() / ("tree" + std::to_string(n++) + archive_extension(c.engine))).string();
    Compressor(runner).compress_folder(folder);

    for (const std::string& archive : {request.archive_path, folder.archive_path}) {
      const auto methods = entry_methods(archive, password);
      // The archives hold one file each. The folders "tree" and "sub" are not counted, as
      // entry_methods() skips them.
      ASSERT_EQ(methods.size(), 1u) << archive;
      EXPECT_NE(methods[0].find(c.method), std::string::npos) << methods[0];
      EXPECT_EQ(methods[0].find(c.absent), std::string::npos) << methods[0];
    }

    const fs::path out = root() / "out";
    // The rounds share this folder, so a file from the round before could pass for this round's
    // result.
    fs::remove_all(out);
    fs::create_directories(out);
    Compressor(runner).decompress_by_7zip(request.archive_path, out.string(), password);
    EXPECT_EQ(read(out / "dump.sql"), "rows of the dump");
    // Without this the good copy just extracted would still be there, and the check after the
    // failed attempt would find it.
    fs::remove(out / "dump.sql");
    // Differs from the password only in the case of its last letter.
    EXPECT_THROW(Compressor(runner).decompress_by_7zip(request.archive_path, out.string(), "Enc r!pt'D"), CommandFailed);
    // A failed extraction may leave a file behind; what must not appear is the right content.
    EXPECT_FALSE(fs::exists(out / "dump.sql") && read(out / "dump.sql") == "rows of the dump");

    // Two compressions and two extractions need at least one child each. This keeps the loop below
    // from passing because nothing was recorded.
    ASSERT_GE(runner.commands.size(), 4u);
    // Searches for a piece without blank or quote, so the password is found even if it had been
    // escaped in an argument.
    for (const auto& command : runner.commands)
      for (const auto& arg : command.argv) EXPECT_EQ(arg.find("r!pt"), std::string::npos) << arg;
  }
}

TEST_F(CompressionTest, LowPriorityRunsTheArchiverUnderNice) {
  write(root() / "dump.sql", "x");
  RecordingRunner runner;
  CompressionRequest request;
  request.priority = "Idle";
  request.source_path = (root() / "dump.sql").string();
  request.archive_path = (root() / "a.zip").string();
  Compressor(runner).compress_backup(request);
  ASSERT_FALSE(runner.commands.empty());
  // The latest command is the archiver itself; anything started before it is left out of account.
  const auto& argv = runner.commands.back().argv;
  // The comparison below takes begin() + 4, which is only valid with four arguments or more.
  ASSERT_GE(argv.size(), 4u);
  // "Idle" stands for nice value 10, and nice comes first so that it starts zip as its own child
  // program.
  EXPECT_EQ((std::vector<std::string>(argv.begin(), argv.begin() + 4)),
            (std::vector<std::string>{"nice", "-n", "10", "zip"}));
  EXPECT_TRUE(fs::exists(request.archive_path));
}

TEST_F(CompressionTest, FailuresAreReported) {
  CompressionRequest request;
  request.source_path = (root() / "missing.sql").string();
  request.archive_path = (root() / "a.zip").string();
  try {
    Compressor().compress_backup(request);
    FAIL();
  } catch (const Error& e) {
    // The whole text is compared, including the blank at its end.
    EXPECT_EQ(std::string(e.what()), "A resource \"" + request.source_path + "\" doesn't exist. ");
  }

  // The archiver fails: its own text is raised.
  write(root() / "dump.sql", "x");
  // The source exists from here on, so the following failures come from the archiver and not from
  // the check above.
  request.source_path = (root() / "dump.sql").string();
  // Neither "no" nor "such" exists, and zip does not create parent folders.
  request.archive_path = (root() / "no" / "such" / "a.zip").string();
  EXPECT_THROW(Compressor().compress_backup(request), CommandFailed);

  // A missing archiver is reported the way the job errors recognise.
  const char* old_path = std::getenv("PATH");
  // Copied into a string because the pointer from getenv may no longer be valid once PATH is
  // changed.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", dir_.path().c_str(), 1);
  // A path that can be written, so that the missing zip program is the only thing left to fail.
  // PATH now names just the test folder, which holds no program of that name.
  request.archive_path = (root() / "a.zip").string();
  try {
    // PATH is restored on both ways out before anything is checked, because FAIL leaves the test
    // at once and later tests need their tools.
    Compressor().compress_backup(request);
    ::setenv("PATH", saved.c_str(), 1);
    FAIL();
  } catch (const CommandFailed& e) {
    ::setenv("PATH", saved.c_str(), 1);
    // The text has the form of a shell's own message, and the whole of it is compared, so its
    // wording must not change.
    EXPECT_EQ(std::string(e.what()), "/bin/sh: zip: command not found");
  }
}

TEST_F(CompressionTest, DecompressesWithThePasswordOnStandardInput) {
  write(root() / "src" / "dump.sql", "payload");
  for (auto engine : {CompressionEngine::Zip, CompressionEngine::SevenZip}) {
    for (std::string password : {"", "top secret"}) {
      SCOPED_TRACE(archive_extension(engine) + " " + password);
      CompressionRequest request;
      request.engine = engine;
      request.password = password;
      request.encrypt = true;
      request.source_path = (root() / "src" / "dump.sql").string();
      request.archive_path = (root() / ("a" + archive_extension(engine))).string();
      Compressor().compress_backup(request);

      // Created after the compression, so only the commands of the extraction are recorded and
      // checked.
      RecordingRunner runner;
      const fs::path out = root() / "out";
      // The engines and passwords share this folder; clearing it makes sure that the payload was
      // extracted in this round.
      fs::remove_all(out);
      fs::create_directories(out);
      Compressor(runner).decompress_by_7zip(request.archive_path, out.string(), password);
      EXPECT_EQ(read(out / "dump.sql"), "payload");
      for (const auto& command : runner.commands)
        for (const auto& arg : command.argv)
          if (!password.empty()) EXPECT_EQ(arg.find(password), std::string::npos);

      if (!password.empty()) {
        // A wrong or missing password fails at once instead of waiting for a prompt.
        fs::remove_all(out);
        fs::create_directories(out);
        // An empty password on an encrypted archive has to end as an error too. If the tool waited
        // for input instead, the test would hang.
        EXPECT_THROW(Compressor().decompress_by_7zip(request.archive_path, out.string(), "wrong"), CommandFailed);
        EXPECT_THROW(Compressor().decompress_by_7zip(request.archive_path, out.string(), ""), CommandFailed);
        // Even the right password does not help on the unzip route, which raises an Error for this
        // archive. Encrypted archives have to go through decompress_by_7zip.
        if (engine == CompressionEngine::Zip)
          EXPECT_THROW(Compressor().decompress_by_unzip(request.archive_path, out.string(), password), Error);
      } else if (engine == CompressionEngine::Zip) {
        // The 7-Zip extraction above already left a dump.sql here; without clearing, the check
        // would not prove that unzip wrote one.
        fs::remove_all(out);
        fs::create_directories(out);
        Compressor().decompress_by_unzip(request.archive_path, out.string(), "");
        EXPECT_EQ(read(out / "dump.sql"), "payload");
      }
    }
  }
}

TEST_F(CompressionTest, EntriesThatClimbOutOfTheTargetAreRefused) {
  // Two levels below root, so that "../../escaped.txt" would still land inside the temporary
  // folder, where the test can look for it.
  const fs::path target = root() / "deep" / "target";
  fs::create_directories(target);
  struct Crafted {
    const char* name;
    const char* entry;
  } crafted[] = {{"climb.zip", "../../escaped.txt"}, {"abs.zip", "/tmp/dorvex_zip_slip_abs.txt"},
                 {"mid.zip", "ok/../../escaped.txt"}};
  for (const auto& c : crafted) {
    SCOPED_TRACE(c.entry);
    const std::string archive = (root() / c.name).string();
    // Python's zipfile stores an entry name as given, including ".." parts, so it can build
    // archives with such names. The harmless fine.txt comes first to show whether anything is
    // unpacked before the refusal.
    const auto made = run_tool({"python3", "-c",
                                "import sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                "    z.writestr('fine.txt', 'ok')\n"
                                "    z.writestr(sys.argv[2], 'evil')\n",
                                archive, c.entry});
    ASSERT_TRUE(made.success()) << made.error;
    try {
      Compressor().decompress_by_7zip(archive, target.string(), "");
      FAIL() << "7z extracted a climbing entry";
    } catch (const Error& e) {
      // The message has to name the entry that caused the refusal.
      EXPECT_NE(std::string(e.what()).find(c.entry), std::string::npos) << e.what();
    }
    EXPECT_THROW(Compressor().decompress_by_unzip(archive, target.string(), ""), Error);
    // The first entry would be written here. "ok/../../escaped.txt" climbs one level less, to
    // deep/escaped.txt, which the next check covers.
    EXPECT_FALSE(fs::exists(root() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root() / "deep" / "escaped.txt"));
    // Not even fine.txt was written: one bad name refuses the whole archive before extraction
    // starts.
    EXPECT_TRUE(fs::is_empty(target));
  }
  // A link entry is refused too, by the 7-Zip listing and by unzip's own when 7-Zip is absent.
  const std::string linked = (root() / "link.zip").string();
  // In a zip entry made on Unix, the upper 16 bits of the attributes hold the file mode, and
  // S_IFLNK there marks a symbolic link whose content is its target. The second entry has a
  // harmless-looking name but would be written through that link.
  const auto made = run_tool({"python3", "-c",
                              "import sys, stat, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    i = zipfile.ZipInfo('link')\n"
                              "    i.create_system = 3\n"
                              "    i.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
                              "    z.writestr(i, sys.argv[2])\n"
                              "    z.writestr('link/evil.txt', 'evil')\n",
                              linked, (root() / "outside").string()});
  ASSERT_TRUE(made.success()) << made.error;
  // The link's target must exist; otherwise a write through the link would fail by itself and the
  // final check would prove nothing.
  fs::create_directories(root() / "outside");
  try {
    Compressor().decompress_by_7zip(linked, target.string(), "");
    FAIL() << "7z extracted a link";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("\"link\" that would be written outside its folder"), std::string::npos) << e.what();
  }
  fs::create_directories(root() / "bin");
  // This folder holds unzip alone. With PATH set to it, 7z cannot be found by name while unzip
  // still can.
  fs::create_symlink("/usr/bin/unzip", root() / "bin" / "unzip");
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (root() / "bin").c_str(), 1);
  // The results are kept in variables and checked after PATH is back, so a failed check cannot
  // leave later tests without their tools.
  std::vector<std::string> climbing;
  bool refused = false;
  try {
    // Listing alone does not refuse anything; it returns the names as stored, and the refusal
    // belongs to extraction.
    climbing = Compressor().list_entries((root() / "climb.zip").string(), "");
    Compressor().decompress_by_unzip(linked, target.string(), "");
  } catch (const Error& e) {
    // Any other Error, such as one for a missing program, leaves refused false and fails the test.
    refused = std::string(e.what()).find("outside its folder") != std::string::npos;
  }
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(refused);
  // Names in archive order and unchanged, with the ".." parts still in them.
  EXPECT_EQ(climbing, (std::vector<std::string>{"fine.txt", "../../escaped.txt"}));
  EXPECT_TRUE(fs::is_empty(target));
  // Looks at the far end of the link, where evil.txt would have appeared.
  EXPECT_TRUE(fs::is_empty(root() / "outside"));

  // Only a path component that is exactly ".." climbs. "..x" and "..b" are ordinary names that
  // merely begin with two dots.
  EXPECT_NO_THROW(check_archive_entry_names({"a/b", "..x/y", "a/..b"}, "x.zip"));
  // Backslashes count as separators too: after "a", the two ".." parts lead one level above the
  // target.
  EXPECT_THROW(check_archive_entry_names({"a\\..\\..\\b"}, "x.zip"), Error);
}

}  // namespace
}  // namespace dorvex
