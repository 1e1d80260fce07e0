// What a restore lets through to the database clients, and how the dump rewrites treat failures and
// planted links: client commands are found wherever the client would run them (and only there),
// a read error never replaces a dump with part of it, and no file is written through a link.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/errors.h"
#include "core/unique_fd.h"
#include "dbms/client_command_check.h"
#include "dbms/create_table_filter.h"
#include "dbms/dump_file_edits.h"
#include "dbms/mysql_adapter.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

// A file that cannot be opened reads as an empty string, so a comparison with "" also holds for a
// file that was never created. The fake client's input() below depends on that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next line opens the file. An existing file is replaced, which lets a test reuse one path for
// several dumps.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each line is judged by itself, with no state from the lines before it. A refusal gives the bare
// command, without its arguments and with words in lower case: "SOURCE /etc/x.sql;" gives
// "source".
TEST(MysqlClientCommands, RefusedWhereverTheClientCouldRunThem) {
  // The literals are escaped for C++. The refused INSERT really holds three backslashes before its
  // exclamation mark, while the accepted one holds two, which form a complete escape whether or
  // not a string surrounds them.
  struct Case {
    std::string line;
    std::optional<std::string> refused;
  } cases[] = {
      {"\\! touch /tmp/x", "\\!"},
      {"SELECT 1; \\! id", "\\!"},
      {"INSERT INTO t VALUES ('a\\\\\\! id');", "\\!"},  // odd run: outside a string in NO_BACKSLASH_ESCAPES
      {"\\. /root/other.sql", "\\."},
      {"  system id", "system"},
      {"SOURCE /etc/x.sql;", "source"},
      {"tee /etc/cron.d/x", "tee"},
      {"pager sh -c id", "pager"},
      {"connect db evil.example", "connect"},
      // What mysqldump writes passes: its string escapes, the sandbox marker, words in names.
      {"INSERT INTO `t` VALUES (1,'a\\'b\\\\c\\r\\n\\0\\Z\\\"'),(2,'\\\\! not a command');", std::nullopt},
      {"/*M!999999\\- enable the sandbox mode */ ", std::nullopt},
      {"  `source` varchar(10) DEFAULT NULL,", std::nullopt},
      {"systemd_units INT", std::nullopt},
      {"DELIMITER ;;", std::nullopt},
      {"-- Table structure for table `tee`", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mysql_client_command_in(c.line), c.refused) << c.line;
}

// Each dump is judged whole; refused_line is the first line psql would run a command of (0: none).
TEST(PsqlDumpCheck, OnlyPgDumpsOwnCommandsPass) {
  // The line number counts from 1 over the whole dump, COPY data and string contents included. In
  // the case of a command after the COPY data, the lines are the COPY, the row, the end marker and
  // then the command, which gives 4.
  struct Case {
    const char* name;
    std::string dump;
    std::size_t refused_line;
  } cases[] = {
      {"pg_dump's own output",
       "\\restrict AbC123\nSET standard_conforming_strings = on;\nCREATE DATABASE s;\n\\unrestrict AbC123\n"
       "\\connect s\n\\restrict AbC123\n-- Name: t; Owner: x\\y\nCOPY public.t (a, b) FROM stdin;\n"
       "x\\\\y\t\\N\n\\! in data\n\\.\nALTER TABLE t ADD CHECK (a ~ '^\\d+$');\n"
       "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $_$\nBEGIN\n\\! inside the body\nEND $_$;\n"
       "\\connect -reuse-previous=on \"dbname='a b'\"\n\\unrestrict AbC123\n",
       0},
      {"a shell command", "SELECT 1;\n\\! touch /tmp/x\n", 2},
      {"a command after SQL on its line", "SELECT 1; \\o /tmp/x\n", 1},
      {"a second command after \\connect", "\\connect s \\! id\n", 1},
      {"a backquote in \\connect", "\\connect `id`\n", 1},
      {"\\restrict with more than a key", "\\restrict a b\n", 1},
      {"a command after the COPY data", "COPY t FROM stdin;\n1\n\\.\n\\i /root/x.sql\n", 4},
      {"\\. outside COPY data", "SELECT 1;\n\\.\n", 2},
      {"a quote whose end depends on the server", "SELECT 'a\\' \\! id '\n", 1},
      {"a string over several lines", "SELECT 'x\n\\! text\n';\n", 0},
      {"an E string", "SELECT E'a\\' \\! text';\nSELECT E'b\\'c'; \\! id\n", 2},
      {"a COPY line inside a string is no COPY", "SELECT '\nCOPY t FROM stdin;\n';\n\\! id\n\\.\n", 4},
      {"a COPY with another statement on its line", "COPY t FROM stdin; SELECT 1;\n\\N\n", 2},
      {"a name holding dollars", "SELECT a$b$c FROM t;\n\\! id\n", 2},
      {"a parameter is no dollar quote", "PREPARE p AS SELECT $1;\n\\! id\n", 2},
      {"comments", "/* \\! text */ SELECT 1; -- \\! text\n/* a /* nested */\n\\! text */\n", 0},
      {"a quoted name", "SELECT \"a\"\"\\\" FROM t;\n\\! id\n", 2},
  };
  for (const Case& c : cases) {
    // The check remembers open strings, comments, dollar quotes and COPY data from one line to the
    // next, so every dump needs a fresh one and its lines must be fed in order.
    PsqlDumpCheck check;
    std::istringstream lines(c.dump);
    std::string line;
    std::size_t number = 0, refused = 0;
    // The test of refused comes first, so the loop ends at the first refusal and no later line can
    // overwrite its number. A dump that passes leaves refused at 0, the value its case expects.
    while (refused == 0 && std::getline(lines, line)) {
      ++number;
      if (check.check(line)) refused = number;
    }
    EXPECT_EQ(refused, c.refused_line) << c.name;
  }
}

// The whole message is compared, because it is what tells the user which line to look at. The two
// harmless statements in front make the expected line number differ from 1.
TEST(PsqlDumpCheck, TheRefusalNamesTheDumpAndTheLine) {
  testing::TempAppDir dir;
  const std::string path = dir.path() + "/d.sql";
  write_file(path, "SELECT 1;\nSELECT 2;\n\\setenv PAGER 'sh'\n");
  // The dump is read through the descriptor; the path is handed over as well because the message
  // has to name the file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  try {
    check_psql_dump_for_client_commands(fd.get(), path);
    // FAIL records the failure and returns from the test without throwing an Error, so the handler
    // below cannot swallow it.
    FAIL() << "the dump passed";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "The dump \"" + path + "\" was not restored: line 3 holds the client command \"\\setenv\", which a "
              "restore never runs (the line begins \"\\setenv PAGER 'sh'\"). ");
  }
}

// A descriptor that really fails part way: /proc/self/mem over one readable page followed by an
// unmapped one gives the page, then EIO.
class FailingInput {
 public:
  // Both pages are mapped together so that the address right behind the first is known to belong
  // to this object. Unmapping the second then leaves a hole exactly where the readable text ends,
  // and a reader gets real data before the failure.
  FailingInput() {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* area = ::mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::runtime_error("mmap");
    // Whole lines of 7 bytes are added while 8 more bytes fit. With a page of 4096 bytes, the last
    // addition happens at 4088 and the text ends at 4095, so it never overruns the page.
    std::string text;
    while (text.size() + 8 <= static_cast<std::size_t>(page)) text += "INSERT\n";
    // The bytes behind the text stay zero, as an anonymous mapping starts out zeroed.
    std::memcpy(area, text.data(), text.size());
    ::munmap(static_cast<char*>(area) + page, page);
    page_ = area;
    size_ = page;
    fd_ = UniqueFd(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
    // Offsets in /proc/self/mem are addresses of this process, so seeking to the area makes the
    // first read start at the first INSERT.
    if (!fd_.valid() || ::lseek(fd_.get(), reinterpret_cast<off_t>(area), SEEK_SET) < 0) throw std::runtime_error("mem");
  }
  // Only the first page is released here, since the constructor has already unmapped the second.
  // The descriptor closes afterwards, when the members are destroyed.
  ~FailingInput() { ::munmap(page_, size_); }
  // The object keeps ownership of the descriptor. Reading moves its offset, so one object serves
  // one reader: a second would start where the first stopped.
  int fd() const { return fd_.get(); }

 private:
  void* page_;
  // The length of the readable page alone, not of the two pages first mapped.
  long size_;
  UniqueFd fd_;
};

TEST(DumpRewrites, AReadErrorLeavesTheDumpAsItWas) {
  testing::TempAppDir dir;
  const std::string path = dir.path() + "/d.sql";
  write_file(path, "the whole dump\n");
  FailingInput rewrite_input;
  // The edit returns each line unchanged, so the expected Error can only stem from reading the
  // input and not from the edit.
  EXPECT_THROW(rewrite_dump_file_from(rewrite_input.fd(), path, [](std::string_view line) { return std::string(line); }),
               Error);
  FailingInput filter_input;
  const std::string filtered = dir.path() + "/filtered.sql";
  EXPECT_THROW(copy_through_create_table_filter(filter_input.fd(), filtered), Error);
  EXPECT_EQ(read_file(path), "the whole dump\n");
  // The unfinished new version must be removed too, not merely kept from replacing the dump.
  EXPECT_FALSE(std::filesystem::exists(path + ".edit"));
}

TEST(DumpRewrites, PlantedLinksAreNeverFollowed) {
  testing::TempAppDir dir;
  const std::string victim = dir.path() + "/victim";
  // Each planted link leads to this file, so its unchanged text at the end shows that nothing was
  // written through them.
  write_file(victim, "precious\n");
  const std::string path = dir.path() + "/d.sql";
  write_file(path, "create table t (a int);\n");
  // A link where the rewrite writes its new version, and one where a filtered dump is written.
  std::filesystem::create_symlink(victim, path + ".edit");
  // The rewrite must still succeed with the link in its way, which is why the edited text is
  // checked and not just the victim.
  add_if_not_exists_to_create_table(path);
  EXPECT_EQ(read_file(path), "CREATE TABLE IF NOT EXISTS t (a int);\n");
  const std::string target = dir.path() + "/target.sql";
  std::filesystem::create_symlink(victim, target);
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  copy_through_create_table_filter(in.get(), target);
  // is_symlink looks at the entry itself, so this shows that the link was replaced by a file of
  // its own.
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(read_file(victim), "precious\n");
  // A dump that is itself a link is not read.
  const std::string linked = dir.path() + "/linked.sql";
  std::filesystem::create_symlink(victim, linked);
  // Refusing the link matters even though no line of the victim begins with "x": the Error has to
  // come from the link, not from the edit.
  EXPECT_THROW(remove_lines_beginning_with(linked, {"x"}), Error);
  EXPECT_EQ(read_file(victim), "precious\n");
}

// A statement counts only from the first column and with the exact variable name, so the same
// words inside row data are kept. The version comment needs its number: the form with 50717 is
// recognised, the one without is not.
TEST(DumpEdits, OnlyMysqldumpsOwnBinlogStatementsAreRecognised) {
  struct Case {
    std::string line;
    bool statement;
  } cases[] = {
      {"SET @@SESSION.SQL_LOG_BIN= 0;", true},
      {"SET @@SESSION.SQL_LOG_BIN = @MYSQLDUMP_TEMP_LOG_BIN;", true},
      {"SET @@GLOBAL.GTID_PURGED=/*!80000 '+'*/ 'a:1-5';", true},
      {"/*!50717 SET @@SESSION.SQL_LOG_BIN=0 */;", true},
      {"SET @MYSQLDUMP_TEMP_LOG_BIN = @@SESSION.SQL_LOG_BIN;", false},
      {"(1,'SET @@SESSION.SQL_LOG_BIN=0'),", false},
      {"INSERT INTO t VALUES ('SET @@GLOBAL.GTID_PURGED=1');", false},
      {" SET @@SESSION.SQL_LOG_BIN=0;", false},
      {"SET @@SESSION.SQL_LOG_BIN_OTHER=0;", false},
      {"/*! SET @@SESSION.SQL_LOG_BIN=0 */;", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_mysqldump_binlog_statement(c.line), c.statement) << c.line;
}

// A mysql client that records its arguments and standard input; its help mentions --sandbox only
// when asked to, as MariaDB's does and MySQL's does not.
class FakeMysqlClient {
 public:
  // The blanks put around the arguments let --help match as a whole word in any position. That
  // branch exits before anything is recorded, so calls and input hold real runs only. Both files
  // are appended to, and a second restore adds to what the first left.
  explicit FakeMysqlClient(bool knows_sandbox) {
    std::ofstream(path()) << "#!/bin/sh\n"
                          << "case \" $* \" in *\" --help \"*) echo 'mysql  Ver 8.0.36'; "
                          << (knows_sandbox ? "echo '  --sandbox  Disallow commands that access the file system'; " : "")
                          << "exit 0;; esac\n"
                          << "echo \"$*\" >> '" << dir_.path() << "/calls'\ncat >> '" << dir_.path() << "/input'\n";
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
  }
  std::string path() const { return dir_.path() + "/mysql"; }
  std::string calls() const { return read_file(dir_.path() + "/calls"); }
  std::string input() const { return read_file(dir_.path() + "/input"); }
  // UtilsPath is passed as JSON text inside the record, the form the settings reader parses, and
  // it makes the adapter start this script instead of an installed client.
  DbmsSettings record() const {
    return read_dbms_settings(nlohmann::json{{"ServerType", "mysql"}, {"Host", "127.0.0.1"}, {"User", "u"}, {"BackupType", "FULL"},
                                     {"UtilsPath", nlohmann::json{{"mysql-path", path()}}.dump()}});
  }

 private:
  testing::TempAppDir dir_;
};

TEST(MysqlRestoreClients, AClientWithoutSandboxNeverSeesADumpWithAClientCommand) {
  testing::TempAppDir dir;
  const std::string dump = dir.path() + "/d.sql";
  // Two valid statements come before the command, so a restore that judged lines while sending
  // them would already have passed these on.
  write_file(dump, "CREATE TABLE t (v INT);\nINSERT INTO t VALUES (1);\n\\! touch /tmp/x\n");

  FakeMysqlClient mysql_client(false);
  try {
    MySqlFull(mysql_client.record(), default_process_runner()).restore({"copy", "d", dump}, local_db_instanse());
    FAIL() << "the dump was restored";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("line 3 holds the client command \"\\!\""), std::string::npos) << error.what();
  }
  // The script creates its input file only on a real run, so an empty result means the client was
  // never started to restore.
  EXPECT_EQ(mysql_client.input(), "") << "a statement ran before the dump was judged";

  // A clean dump goes through, with the client kept from reading local files.
  write_file(dump, "CREATE TABLE t (v INT);\nINSERT INTO t VALUES ('a\\'b');\n");
  MySqlFull(mysql_client.record(), default_process_runner()).restore({"copy", "d", dump}, local_db_instanse());
  // The line break in the searched text pins --local-infile=0 as the last argument, which also
  // shows that no --sandbox was passed to a client that does not know it.
  EXPECT_NE(mysql_client.calls().find("--database=copy --local-infile=0\n"), std::string::npos) << mysql_client.calls();
  EXPECT_NE(mysql_client.input().find("INSERT INTO t VALUES ('a\\'b');\n"), std::string::npos);

  // A client with a sandbox refuses the commands itself.
  FakeMysqlClient mariadb_client(true);
  write_file(dump, "\\! touch /tmp/x\n");
  // The same kind of command that stopped the restore above does not raise an Error here; the dump
  // is handed to the client together with --sandbox.
  MySqlFull(mariadb_client.record(), default_process_runner()).restore({"copy", "d", dump}, local_db_instanse());
  EXPECT_NE(mariadb_client.calls().find("--local-infile=0 --sandbox\n"), std::string::npos) << mariadb_client.calls();
}

}  // namespace
}  // namespace dorvex
