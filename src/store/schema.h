// The schema of the local database as a list of versioned migration steps. A step is a list of
// scripts; the steps run in ascending order, each one whose number is above the file's stored
// version. Tables are created by dropping them first, so running a step again empties the tables
// it creates; columns are added with ALTER TABLE ... ADD COLUMN.
//
// The indexes of supporting_indexes() are not part of any step: they serve the store's own
// queries, are created (IF NOT EXISTS) after every migration and carry no data of their own.
//
// The tables of unnumbered_tables() are not part of any step either. The schema version is read
// by other tools and stays fixed, so a table this program adds on its own cannot take a new
// number: it is created with CREATE TABLE IF NOT EXISTS every time the store is migrated (and
// by each LocalDB object before its first use), never dropped, and a program that does not know it leaves it alone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dorvex {

struct MigrationStep {
  std::int64_t number;
  std::vector<std::string_view> scripts;
};

// Every step, in ascending order; the last one's number is DB_VERSION.
std::span<const MigrationStep> migration_steps();

// CREATE INDEX IF NOT EXISTS statements, one script.
std::string_view supporting_indexes();

// CREATE TABLE IF NOT EXISTS (and their indexes) of the tables outside the numbered steps, one
// script; running it again changes nothing.
std::string_view unnumbered_tables();

}  // namespace dorvex
