/*
 * Checks the functions that vet names sent by the service before they are used as paths. One table
 * runs each name through the checks for a single name, a file name and a destination folder, which
 * differ in how much they let through. A second test pins the full error text.
 */
#include "restore/service_names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"

namespace dorvex {
namespace {

using namespace std::string_literals;

// True means the check returns the name unchanged, false that it throws Error.
struct NameCase {
  std::string name;
  bool single_ok;
  bool file_ok;
  bool folder_ok;
};

TEST(ServiceNamesTest, RefusesNamesThatLeaveTheirFolder) {
  // "sub/part.zip" shows the difference: its separator rules it out as a single name, yet it
  // passes as a file or folder. A ".." element is refused by all three, even in "a/..", which
  // climbs no higher than its start.
  const NameCase cases[] = {
      {"shop", true, true, true},
      {"shop_2026-12-15.zip", true, true, true},
      {"..data", true, true, true},  // a name that merely starts with dots stays inside
      {"", false, false, true},      // an empty folder is the destination's root
      {".", false, true, true},
      {"..", false, false, false},
      {"../etc/passwd", false, false, false},
      {"a/../../b", false, false, false},
      {"a/..", false, false, false},
      {"/etc/passwd", false, false, true},  // a destination folder may be absolute
      {"sub/part.zip", false, true, true},
      {"nul\0byte"s, false, false, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.single_ok) {
      EXPECT_EQ(checked_single_name(c.name, "database name"), c.name);
    } else {
      EXPECT_THROW(checked_single_name(c.name, "database name"), Error);
    }
    if (c.file_ok) {
      EXPECT_EQ(checked_file_name(c.name), c.name);
    } else {
      EXPECT_THROW(checked_file_name(c.name), Error);
    }
    if (c.folder_ok) {
      EXPECT_EQ(checked_destination_folder(c.name), c.name);
    } else {
      EXPECT_THROW(checked_destination_folder(c.name), Error);
    }
  }
}

TEST(ServiceNamesTest, TheErrorNamesWhatWasRefused) {
  try {
    checked_single_name("../x", "database name");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The service sent the database name \"../x\", which would place a file outside its folder. ");
  }
}

}  // namespace
}  // namespace dorvex
