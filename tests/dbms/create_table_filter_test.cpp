// The streaming CREATE TABLE edit: the same result whatever the chunking of its input.
#include <gtest/gtest.h>

#include <string>

#include "dbms/create_table_filter.h"

namespace dorvex {
namespace {

std::string filtered(const std::string& input, std::size_t chunk) {
  CreateTableFilter filter;
  std::string out;
  // substr cuts the last piece at the end of the input. Empty input skips the loop, so finish
  // alone must cope with a filter that was never fed.
  for (std::size_t at = 0; at < input.size(); at += chunk) filter.feed(std::string_view(input).substr(at, chunk), out);
  // Needed for text whose decision is still open when the input ends, such as a last CREATE TABLE
  // that IF NOT EXISTS might have followed.
  filter.finish(out);
  return out;
}

TEST(CreateTableFilter, EditsOnlyLineStartsWhateverTheChunking) {
  // The inner CREATE TABLE begins at offset 25 + 300 = 325, which is 5 * 65. With chunks of 65 it
  // opens the sixth chunk, so a filter that took a chunk start for a line start would edit it.
  const std::string long_line = "INSERT INTO `t` VALUES ('" + std::string(300, 'x') + "CREATE TABLE inside');";
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"CREATE TABLE `a` (\n", "CREATE TABLE IF NOT EXISTS `a` (\n"},
      {"create table b(x int);\n", "CREATE TABLE IF NOT EXISTS b(x int);\n"},
      {"CREATE TABLE IF NOT EXISTS `c` (\n", "CREATE TABLE IF NOT EXISTS `c` (\n"},
      {"create table  if not exists d\n", "create table  if not exists d\n"},
      {"  CREATE TABLE e\n-- CREATE TABLE f\n", "  CREATE TABLE e\n-- CREATE TABLE f\n"},
      {long_line + "\nCREATE TABLE `g` (\n" + long_line, long_line + "\nCREATE TABLE IF NOT EXISTS `g` (\n" + long_line},
      {"\n\nCREATE TABLE", "\n\nCREATE TABLE IF NOT EXISTS"},  // at the very end, no line break
      {"CREATE TABL\nCREATE\n", "CREATE TABL\nCREATE\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Size 1 splits the keywords at every letter, and 4096 passes each of these inputs in one
    // piece.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{63}, std::size_t{64},
                              std::size_t{65}, std::size_t{4096}}) {
      EXPECT_EQ(filtered(c.input, chunk), c.expected) << "chunk " << chunk << ": " << c.input.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace dorvex
