/*
 * Runs the logging calls end to end: settings are read at start, log_call, log_data and log_error
 * write, and the day's file is read back and split at '|' to compare single fields. LogFixture
 * supplies a private directory and a clock fixed at 2024-01-31 13:45:07,089, which makes
 * timestamps and file names predictable. start_with() has to run before the logged calls, because
 * wrapping is decided there, while the level of a write follows the settings current at that
 * moment. The suites are aliases of that one fixture, so they share its setup and cleanup.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "log/log.h"
#include "log/log_file.h"
#include "log/log_settings.h"
#include "log_fixture.h"

namespace dorvex {
namespace {

using testing::LogFixture;
using testing::split;

constexpr const char* kDebugOn = R"({"is_logging_activated": true, "level": "DEBUG"})";
// Names no level on purpose: active logging without a level means INFO.
constexpr const char* kInfoOn = R"({"is_logging_activated": true})";

// The size check comes first because width - text.size() is unsigned and would wrap for a longer
// text. "42" at width 4 becomes two blanks and "42"; a five-digit text stays whole.
std::string padded_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
// Wider text is returned uncut, matching the log's rule that long fields push the line out.
std::string padded_right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The offset counts this line, the function header and the return statement. A line added in
// between moves log_call, and the offset must then change with it.
const unsigned kResizeLine = __LINE__ + 2;  // where resize_widget's log_call is written
// The values after the lambda are only the ones to be logged. With 21 and "left" the entry line
// shows (21, left) and the exit line the result, 42.
int resize_widget(int width, const std::string& name) {
  return log_call(LogContract::Method, "Widget.resize", [&] { return width * 2; }, width, name);
}

// Same offset rule as for kResizeLine.
const unsigned kFailLine = __LINE__ + 2;
void failing_operation(const std::string& why) {
  log_call(LogContract::Method, "Widget.fail", [&] { throw Error(why); }, why);
}

using LogLineTest = LogFixture;

TEST_F(LogLineTest, EntryExitAndErrorLinesHaveTheExactFieldLayout) {
  start_with(kDebugOn);
  EXPECT_EQ(resize_widget(21, "left"), 42);
  EXPECT_THROW(failing_operation("disk on fire"), Error);

  auto lines = log_lines();
  // Entry and exit of resize_widget, then entry and error of failing_operation. A call that throws
  // gets an error line in place of its exit line.
  ASSERT_EQ(lines.size(), 4u) << log_text();
  // Four is a minimum width; a longer process id is printed whole.
  const std::string pid = padded_left(std::to_string(::getpid()), 4);
  const std::string file = padded_right("logger_test.cpp", 25);
  const std::string line = padded_left(std::to_string(kResizeLine), 4);
  const std::string function = padded_right("Widget.resize", 45);
  const std::string when = "2024-01-31 13:45:07,089";

  EXPECT_EQ(lines[0], "DEBUG|" + when + "|" + pid + "|" + file + "|" + line + "|" + function + "|ENTER|(21, left)");
  // "EXIT " carries a trailing blank so that the tag is as wide as "ENTER" and the data starts in
  // the same column.
  EXPECT_EQ(lines[1], "DEBUG|" + when + "|" + pid + "|" + file + "|" + line + "|" + function + "|EXIT |42");

  // The error line: fields, then "ERROR|" + text + "|".
  auto error = split(lines[3], '|');
  // Eight fields plus the empty part after the closing '|'. std::getline drops such a trailing
  // part, so split() adds it itself.
  ASSERT_EQ(error.size(), 9u) << lines[3];
  EXPECT_EQ(error[0], "ERROR");
  EXPECT_EQ(error[1], when);
  EXPECT_EQ(error[2], pid);
  EXPECT_EQ(error[3], file);
  EXPECT_EQ(error[4], padded_left(std::to_string(kFailLine), 4));
  EXPECT_EQ(error[5], padded_right("Widget.fail", 45));
  EXPECT_EQ(error[6], "ERROR");
  EXPECT_EQ(error[7], "disk on fire");
  EXPECT_EQ(error[8], "");
}

TEST_F(LogLineTest, DataLinesNameTheCallingFunctionAndLine) {
  start_with(kInfoOn);
  log_data("plain words");
  // Must stay directly below the log_data call, whose line it works out.
  const unsigned data_line = __LINE__ - 1;
  auto fields = split(log_lines().at(0), '|');
  // Level, time, process id, file, line, function, tag and text.
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[0], "INFO");
  EXPECT_EQ(fields[3], padded_right("logger_test.cpp", 25));
  EXPECT_EQ(fields[4], padded_left(std::to_string(data_line), 4));
  // GoogleTest turns the body of a TEST_F into a method called TestBody, and that is the function
  // the call is made from.
  EXPECT_EQ(fields[5], padded_right("TestBody", 45));
  EXPECT_EQ(fields[6], "INFO ");
  EXPECT_EQ(fields[7], "plain words");
}

TEST_F(LogLineTest, WideFieldsAreNotCutAndLogErrorWritesTwoDataLines) {
  start_with(kInfoOn);
  const std::string long_name = "AVeryLongClassNameThatGoesOnAndOn.an_operation_with_a_long_name_too";
  // A function without result still gives an entry and an exit line, so the two lines of log_error
  // are at index 2 and 3.
  log_call(LogContract::ModuleMethod, long_name, [] {});
  log_error(std::runtime_error("the cause"), "while saving");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(split(lines[0], '|').at(5), long_name);
  EXPECT_EQ(split(lines[0], '|').size(), 7u);  // INFO: no data field
  // The context is written first and the text of the exception second.
  EXPECT_EQ(split(lines[2], '|').at(7), "while saving");
  EXPECT_EQ(split(lines[3], '|').at(7), "the cause");
}

enum class Color { Red = 3 };
// Has no text form of its own, which makes arg_text fall back to "<value>" instead of failing to
// compile.
struct Opaque {};

TEST(LogArgTextTest, ArgumentsAndResultsHaveReadableTexts) {
  // A typed variable, because a bare nullptr would have another type and would not test the C
  // string case.
  const char* null_text = nullptr;
  EXPECT_EQ(log_detail::arg_text(std::string("abc")), "abc");
  EXPECT_EQ(log_detail::arg_text(null_text), "None");
  EXPECT_EQ(log_detail::arg_text(true), "True");
  EXPECT_EQ(log_detail::arg_text(-12), "-12");
  // An enum is shown by its underlying number, as its names do not exist at run time.
  EXPECT_EQ(log_detail::arg_text(Color::Red), "3");
  EXPECT_EQ(log_detail::arg_text(std::optional<int>()), "None");
  // The mask also holds when the Secret sits inside another type, here an optional.
  EXPECT_EQ(log_detail::arg_text(std::optional<Secret>(Secret{"pw"})), "*****");
  EXPECT_EQ(log_detail::arg_text(std::vector<std::string>{"a", "b"}), "[a, b]");
  EXPECT_EQ(log_detail::arg_text(std::pair<std::string, int>{"k", 1}), "(k, 1)");
  EXPECT_EQ(log_detail::arg_text(Opaque{}), "<value>");
  // nlohmann::json keeps object keys sorted, so the expected text does not depend on the order
  // they are given in.
  EXPECT_EQ(log_detail::arg_text(nlohmann::json{{"level", "INFO"}, {"on", false}}), R"({"level":"INFO","on":false})");
  // JSON values keep JSON spelling, "false", where a C++ bool is written as "True" or "False".
  EXPECT_EQ(log_detail::arg_text(nlohmann::json(false)), "false");
  EXPECT_EQ(log_detail::args_text(1, Secret{"x"}, std::string("y")), "(1, *****, y)");
}

// --- levels ---------------------------------------------------------------------------------

// One line in short form: level, tag and data (when there is a data field).
std::vector<std::string> summaries(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto f = split(line, '|');
    // at() throws on a line with too few fields, so a malformed line fails the test instead of
    // being read past its end.
    std::string s = f.at(0) + " " + f.at(6);
    // Whatever follows the tag is joined again. An error line ends in '|', so its parts "bad" and
    // "" give "ERROR ERROR|bad|"; an INFO entry line has no part 7 and gets no '|'.
    for (std::size_t i = 7; i < f.size(); ++i) s += "|" + f[i];
    out.push_back(s);
  }
  return out;
}

using LogLevelTest = LogFixture;

TEST_F(LogLevelTest, SettingsDecideWhichLinesAreWritten) {
  struct Case {
    const char* settings;
    std::vector<std::string> expected;
  };
  // The calls in the loop can give five lines: entry and exit of Calc.twice, the data line, entry
  // and error of Calc.fail. DEBUG adds arguments and results, INFO leaves them out, and WARNING or
  // ERROR let just the error line through.
  const Case cases[] = {
      {"", {}},
      {R"({"is_logging_activated": false, "level": "DEBUG"})", {}},
      {R"({"is_logging_activated": "True"})",
       {"INFO ENTER", "INFO EXIT ", "INFO INFO |data", "INFO ENTER", "ERROR ERROR|bad|"}},
      {R"({"is_logging_activated": "true", "level": "INFO"})",
       {"INFO ENTER", "INFO EXIT ", "INFO INFO |data", "INFO ENTER", "ERROR ERROR|bad|"}},
      {R"({"is_logging_activated": true, "level": "DEBUG"})",
       {"DEBUG ENTER|(5)", "DEBUG EXIT |10", "INFO INFO |data", "DEBUG ENTER|(bad)", "ERROR ERROR|bad|"}},
      {R"({"is_logging_activated": true, "level": "WARNING"})", {"ERROR ERROR|bad|"}},
      {R"({"is_logging_activated": true, "level": "ERROR"})", {"ERROR ERROR|bad|"}},
      // Not a level name: logging on means INFO.
      {R"({"is_logging_activated": true, "level": "debug"})",
       {"INFO ENTER", "INFO EXIT ", "INFO INFO |data", "INFO ENTER", "ERROR ERROR|bad|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // start_with("") writes nothing, so an old settings file would still be read in a round that
    // is meant to have none.
    std::filesystem::remove(app_.file("dynamic_settings.json"));
    // The clock stands still, so the rounds share one file name and their lines would pile up
    // without this.
    std::filesystem::remove(current_log_file_path());
    start_with(c.settings);
    log_call(LogContract::Method, "Calc.twice", [] { return 10; }, 5);
    log_data("data");
    EXPECT_THROW(log_call(LogContract::Method, "Calc.fail", [] { throw Error("bad"); }, std::string("bad")), Error);
    // When nothing was logged there is no file; reading it gives an empty text and so an empty
    // list, which is what the silent rows expect.
    EXPECT_EQ(summaries(log_lines()), c.expected) << log_text();
  }
}

TEST_F(LogLevelTest, EffectiveLevelRule) {
  struct Case {
    bool active;
    std::optional<std::string> level;
    LogLevel expected;
  };
  // An exact level name wins even when logging is inactive, as {false, "DEBUG"} shows. Without a
  // usable name the active flag decides: INFO when on, WARNING when off. "Info" does not count as
  // a name.
  const Case cases[] = {
      {true, std::nullopt, LogLevel::INFO},     {false, std::nullopt, LogLevel::WARNING},
      {false, "DEBUG", LogLevel::DEBUG},        {true, "ERROR", LogLevel::ERROR},
      {true, "WARNING", LogLevel::WARNING},     {true, "Info", LogLevel::INFO},
      {false, "verbose", LogLevel::WARNING},
  };
  for (const auto& c : cases) {
    LogSettings settings;
    settings.is_active = c.active;
    settings.log_level = c.level;
    set_log_settings(settings);
    EXPECT_EQ(effective_log_level(), c.expected) << c.active << " " << c.level.value_or("-");
  }
}

TEST_F(LogLevelTest, DebugCutsArgumentsAndResultsButNeverDataLines) {
  start_with(kDebugOn);
  const std::string long_text(500, 'a');
  log_call(LogContract::ModuleMethod, "echo", [&] { return long_text + "b"; }, long_text);
  log_data(long_text);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  // The parenthesis counts towards the 120 characters, leaving room for 119 letters, and the
  // closing one is cut off.
  EXPECT_EQ(split(lines[0], '|').at(7), "(" + std::string(119, 'a'));
  // The result has 501 characters and is cut to 120 without any mark of the cut.
  EXPECT_EQ(split(lines[1], '|').at(7), std::string(120, 'a'));
  EXPECT_EQ(split(lines[2], '|').at(7), long_text);

  // The cut follows "debug-size" and counts characters, not bytes.
  std::filesystem::remove(current_log_file_path());
  start_with(R"({"is_logging_activated": true, "level": "DEBUG", "debug-size": "6"})");
  log_call(LogContract::ModuleMethod, "echo", [] { return std::string("h\u00e9llo w\u00f6rld"); });
  // In UTF-8 the accented letter takes two bytes, so these six characters are seven bytes. A cut
  // at six bytes would lose the final blank.
  EXPECT_EQ(split(log_lines().at(1), '|').at(7), "h\u00e9llo ");
}

// --- wrapping ---------------------------------------------------------------------------------

using LogWrappingTest = LogFixture;

TEST_F(LogWrappingTest, WrappingIsDecidedAtStart) {
  struct Case {
    const char* settings;
    bool method, module_debug, only_exception, without_raising, only_exception_without_raising;
  };
  // The two contracts that swallow errors are wrapped in every row, since they must hold errors
  // back even with logging off. The others need logging on at start, and ModuleMethodDebug is the
  // exception that is not wrapped at level DEBUG.
  const Case cases[] = {
      {"", false, false, false, true, true},
      {kInfoOn, true, true, true, true, true},
      {kDebugOn, true, false, true, true, true},
      {R"({"is_logging_activated": true, "level": "ERROR"})", true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    std::filesystem::remove(app_.file("dynamic_settings.json"));
    start_with(c.settings);
    EXPECT_EQ(log_detail::is_wrapped(LogContract::Method), c.method);
    EXPECT_EQ(log_detail::is_wrapped(LogContract::ModuleMethod), c.method);
    EXPECT_EQ(log_detail::is_wrapped(LogContract::Func), c.method);
    EXPECT_EQ(log_detail::is_wrapped(LogContract::ModuleMethodDebug), c.module_debug);
    EXPECT_EQ(log_detail::is_wrapped(LogContract::OnlyException), c.only_exception);
    EXPECT_EQ(log_detail::is_wrapped(LogContract::WithoutRaising), c.without_raising);
    EXPECT_EQ(log_detail::is_wrapped(LogContract::OnlyExceptionWithoutRaising), c.only_exception_without_raising);
  }
}

TEST_F(LogWrappingTest, LaterSettingChangesReachWritesButNotWrapping) {
  start_with("");  // off at start
  LogSettings on;
  on.is_active = true;
  set_log_settings(on);
  // Was left unwrapped at start, so switching logging on afterwards gives it no lines.
  log_call(LogContract::Method, "Job.unwrapped", [] {});
  log_call_without_raising(LogContract::WithoutRaising, "Job.always_wrapped", [] {});
  auto lines = log_lines();
  // Entry and exit of the call that is wrapped regardless of the settings.
  ASSERT_EQ(lines.size(), 2u) << log_text();
  EXPECT_NE(lines[0].find("Job.always_wrapped"), std::string::npos);

  // On at start, off later: still wrapped, but nothing is written.
  std::filesystem::remove(current_log_file_path());
  start_with(kInfoOn);
  // Back to inactive without a new start: the wrapper stays in place, but the level is now WARNING
  // and its INFO lines are dropped.
  set_log_settings(LogSettings{});
  EXPECT_TRUE(log_detail::is_wrapped(LogContract::Method));
  log_call(LogContract::Method, "Job.wrapped", [] {});
  EXPECT_TRUE(log_dir_is_empty());
}

TEST_F(LogWrappingTest, ContractsDecideLinesAndPropagation) {
  start_with(kDebugOn);
  // Only-exception contracts write nothing on success.
  EXPECT_EQ(log_call(LogContract::OnlyException, "A.quiet", [] { return 1; }), 1);
  EXPECT_EQ(log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "A.quiet2", [] { return 2; }),
            std::optional<int>(2));
  // Neither the start nor the two successful calls wrote a line, so the day's file has not even
  // been created.
  EXPECT_FALSE(std::filesystem::exists(current_log_file_path()));

  // Swallowing contracts: error line, then nothing (or nullopt) for the caller.
  auto swallowed = log_call_without_raising(
      LogContract::WithoutRaising, "A.swallow", []() -> int { throw std::runtime_error("gone"); }, 3);
  // nullopt is how a caller can tell a swallowed error from a real result, such as the 2 above.
  EXPECT_FALSE(swallowed.has_value());
  EXPECT_NO_THROW(log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "A.swallow_void",
                                           [] { throw Error("gone too"); }));
  // Propagating contracts let the very same error object through.
  try {
    log_call(LogContract::OnlyException, "A.raise", [] { throw ConsoleCommandError("bad", 101); });
    FAIL() << "no error";
  } catch (const ConsoleCommandError& e) {
    // Catching the derived type and reading 101 back shows that the error was not replaced by a
    // plain Error on its way.
    EXPECT_EQ(e.exit_code(), 101);
  }
  // The main function's exit line carries its arguments.
  log_call(LogContract::Func, "main", [] { return 0; }, std::string("--start"));

  // The quiet calls left nothing and A.raise has no entry line, because only-exception contracts
  // write just the error. The last exit line shows (--start) where other contracts would show the
  // result, 0.
  EXPECT_EQ(summaries(log_lines()), (std::vector<std::string>{
                                        "DEBUG ENTER|(3)", "ERROR ERROR|gone|", "ERROR ERROR|gone too|",
                                        "ERROR ERROR|bad|", "DEBUG ENTER|(--start)", "DEBUG EXIT |(--start)"}));
}

TEST_F(LogWrappingTest, WithLoggingOffNothingTouchesTheFileSystem) {
  start_with("");  // no settings file at all
  // remove() deletes a directory only when it is empty and throws otherwise, so this step also
  // requires that the start itself logged nothing.
  std::filesystem::remove(app_.file("logs"));
  log_call(LogContract::Method, "A.m", [] { return 1; }, 1);
  log_call_without_raising(LogContract::WithoutRaising, "A.swallow", [] { throw Error("hidden"); });
  log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "A.swallow2", [] { throw Error("hidden"); });
  // Logging off does not change propagation: this contract still lets the error out, while the two
  // calls above keep theirs in.
  EXPECT_THROW(log_call(LogContract::Method, "A.raise", [] { throw Error("raised"); }), Error);
  log_data("data");
  log_error(std::runtime_error("x"), "y");
  EXPECT_FALSE(std::filesystem::exists(app_.file("logs")));
}

// --- masking ----------------------------------------------------------------------------------

using LogMaskTest = LogFixture;

TEST_F(LogMaskTest, SecretsAreMaskedInEveryKindOfLine) {
  // DEBUG is needed here, because arguments and results are not written at INFO.
  start_with(kDebugOn);
  // The password is passed only inside a Secret, the token only inside ordinary text. That covers
  // masking by type as well as masking by registered value.
  const std::string password = "pw-Zq81-unique-to-mask-test";
  const std::string token = "tok-unique-to-mask-test";
  register_secret(token);
  register_secret("");  // ignored: an empty value must not mask everything

  log_call(LogContract::Method, "Db.connect", [&] { return "connected with " + token; }, std::string("root"),
           Secret{password});
  log_call(LogContract::Method, "Db.secret_result", [&] { return Secret{password}; });
  log_data("header Authorization: Bearer " + token);
  log_call_without_raising(LogContract::WithoutRaising, "Db.fail", [&] { throw Error("refused " + token); });
  // Masked before the cut: a secret across the cut leaves no head in the clear.
  log_call(LogContract::ModuleMethod, "cut", [] {}, std::string(115, 'x') + token);

  const std::string text = log_text();
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  // Searching for the head "tok-" catches a late mask. In the cut call, "(" and 115 x fill 116
  // characters, leaving four before the limit of 120; cutting first would leave exactly "tok-",
  // which no longer matches the registered value.
  EXPECT_EQ(text.find("tok-"), std::string::npos) << text;
  auto lines = summaries(log_lines());
  EXPECT_EQ(lines[0], "DEBUG ENTER|(root, *****)");
  EXPECT_EQ(lines[1], "DEBUG EXIT |connected with *****");
  // Index 2 is the entry line of Db.secret_result, and likewise 5 is that of Db.fail.
  EXPECT_EQ(lines[3], "DEBUG EXIT |*****");
  EXPECT_EQ(lines[4], "INFO INFO |header Authorization: Bearer *****");
  EXPECT_EQ(lines[6], "ERROR ERROR|refused *****|");
  // Neighbouring secrets are replaced one by one, five stars each, and are not merged.
  EXPECT_EQ(mask_secrets("a " + token + token + " b"), "a ********** b");
}

TEST_F(LogMaskTest, LongerSecretsWinOverSecretsTheyContain) {
  // The shorter one is registered first, so the result cannot come from registration order.
  // Replacing it first would give "xx-*****-yy" and leave the ends of the longer secret readable.
  register_secret("abc-mask-inner");
  register_secret("xx-abc-mask-inner-yy");
  EXPECT_EQ(mask_secrets("1 xx-abc-mask-inner-yy 2 abc-mask-inner"), "1 ***** 2 *****");
}

// --- the file ---------------------------------------------------------------------------------

using LogFileTest = LogFixture;

TEST_F(LogFileTest, ALineAfterMidnightGoesToTheNewDaysFile) {
  start_with(kInfoOn);
  // The time source reads now_ on each call, so assigning it moves the log's clock at once. 2024
  // is a leap year, and the two times are 2 ms apart across the month's end.
  now_ = testing::local_time(2024, 2, 29, 23, 59, 59, 999);
  log_data("last of the day");
  // The path follows the clock, so it has to be taken before the clock moves on.
  const std::string first = current_log_file_path();
  now_ = testing::local_time(2024, 3, 1, 0, 0, 0, 1);
  log_data("first of the next");
  const std::string second = current_log_file_path();

  EXPECT_EQ(first, app_.file("logs/20240229.log"));
  EXPECT_EQ(second, app_.file("logs/20240301.log"));
  auto day1 = split(read(first), '\n');
  auto day2 = split(read(second), '\n');
  // One line each: the second part is the empty one after the final newline.
  ASSERT_EQ(day1.size(), 2u);
  ASSERT_EQ(day2.size(), 2u);
  EXPECT_EQ(split(day1[0], '|').at(1), "2024-02-29 23:59:59,999");
  EXPECT_EQ(split(day2[0], '|').at(1), "2024-03-01 00:00:00,001");
  EXPECT_EQ(split(day2[0], '|').at(7), "first of the next");
}

TEST_F(LogFileTest, MissingDirectoryIsCreatedPrivateAndFilesArePrivate) {
  start_with(kInfoOn);
  std::filesystem::remove_all(app_.file("logs"));
  // With the mask at 0 the system removes no permission bits, so the modes checked below are those
  // the writer asked for itself.
  mode_t saved = ::umask(0);  // as the daemon runs
  log_data("hello");
  ::umask(saved);
  struct stat dir {}, file {};
  ASSERT_EQ(::stat(app_.file("logs").c_str(), &dir), 0);
  ASSERT_EQ(::stat(current_log_file_path().c_str(), &file), 0);
  // 07777 drops the file type bits but keeps the special ones. The modes stay private although
  // base_permissions is 775 here.
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
}

TEST_F(LogFileTest, AFileRemovedWhileOpenIsCreatedAgain) {
  start_with(kInfoOn);
  log_data("one");
  // On POSIX a removed file can still be written through an open handle, so "two" would vanish
  // with it unless the writer notices that the name is gone.
  std::filesystem::remove(current_log_file_path());
  log_data("two");
  auto lines = log_lines();
  // The new file starts empty; "one" went with the old file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(split(lines[0], '|').at(7), "two");
}

TEST_F(LogFileTest, WriterFailuresGoToSaveExtraErrorAndNeverToTheCaller) {
  start_with(kInfoOn);
  // A plain file where the logs directory should be: nothing can be opened below it.
  std::filesystem::remove_all(app_.file("logs"));
  // Takes the name of the directory, so that neither creating it nor opening a file below it can
  // work.
  app_.write_file("logs", "not a directory");
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(log_data("lost line"));
  // The entry and exit lines fail to be written too, but the function runs and its result comes
  // back.
  EXPECT_EQ(log_call(LogContract::Method, "A.m", [] { return 7; }), 7);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The report names the path that failed, built from the fixed date.
  EXPECT_NE(out.find("Failed to write the log file \"" + app_.file("logs/20240131.log")), std::string::npos) << out;
  // The report does not repeat the text that could not be written.
  EXPECT_EQ(out.find("lost line"), std::string::npos);
}

TEST_F(LogFileTest, SaveExtraErrorWritesBareLinesEvenWithLoggingOff) {
  start_with("");
  register_secret("extra-secret-value");
  save_extra_error("Traceback: extra-secret-value failed");
  // No level, time or other fields: just the text and a newline. Registered secrets are still
  // masked on this path.
  EXPECT_EQ(log_text(), "Traceback: ***** failed\n");
}

}  // namespace
}  // namespace dorvex
