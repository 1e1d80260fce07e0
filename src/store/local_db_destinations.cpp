// LocalDB: destinations, their links to jobs and cached access tokens.
#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "store/json_params.h"
#include "store/local_db.h"
#include "store/local_db_log.h"
#include "util/dates.h"

namespace dorvex {

namespace {

using local_db_log::kMethod;

// The trailing space matters, because callers append their WHERE clause directly. The INNER JOIN
// drops links whose destination is not stored, and both DestinationId columns in a result row hold
// the same value.
constexpr std::string_view kDestinationWithLink =
    "SELECT * FROM Destination INNER JOIN JobDestination ON JobDestination.DestinationId = Destination.DestinationId ";

}  // namespace

// Inserts the destination or, if its id is already stored, overwrites it. The update writes all
// four fields, so the JSON must describe the whole destination and not only what changed: sending
// just a new name would also replace the settings and access data.
void LocalDB::add_destination(const nlohmann::json& destination) {
  log_call(
      kMethod, "LocalDB.add_destination",
      [&] {
        auto id = json_integer(destination, "DestinationId");
        // The id is the lookup key and is dereferenced below, so its absence must stop the call
        // here, before the transaction starts.
        if (!id) throw Error(app_output("STORE_MISSING_KEY", "DestinationId", "destination"));
        Param type = json_integer(destination, "DestinationType");
        Param name = json_text_param(member(destination, "DestinationName"));
        Param settings = json_text_param(member(destination, "DestinationSettings"));
        Param access = json_text_param(member(destination, "AccessInfo"));
        // Lookup and write share one transaction, so that the choice between UPDATE and INSERT
        // rests on the same state the write works on.
        in_transaction([&] {
          if (fetch_one("SELECT 1 FROM Destination WHERE DestinationId = ?", {*id})) {
            execute(
                "UPDATE Destination SET DestinationName = ?, DestinationType = ?, DestinationSettings = ?, "
                "AccessInfo = ? WHERE DestinationId = ?",
                {name, type, settings, access, *id});
          } else {
            execute(
                "INSERT INTO Destination (DestinationId, DestinationName, DestinationType, DestinationSettings, "
                "AccessInfo) VALUES (?, ?, ?, ?, ?)",
                {*id, name, type, settings, access});
          }
        });
      },
      json_integer(destination, "DestinationId"));
}

std::optional<Row> LocalDB::get_destination_by_id(std::int64_t destination_id) {
  return log_call(
      LogContract::OnlyException, "LocalDB.get_destination_by_id",
      [&] { return fetch_one("SELECT * FROM Destination WHERE DestinationId = ?", {destination_id}); },
      destination_id);
}

// Lists the ids of the job's destinations that are actually stored; a link without its Destination
// row is skipped by the join. The query has no ORDER BY, so the result does not follow Ord.
std::vector<std::int64_t> LocalDB::get_destinations_id(std::int64_t job_id) {
  auto rows = log_call(
      kMethod, "LocalDB.get_destinations_id",
      [&] {
        return fetch_all(
            "SELECT Destination.DestinationId FROM Destination INNER JOIN JobDestination "
            "ON JobDestination.DestinationId = Destination.DestinationId WHERE JobDestination.JobId = ?",
            {job_id});
      },
      job_id);
  std::vector<std::int64_t> ids;
  // A row without a readable integer id becomes 0 instead of being dropped, so the list is as long
  // as the query result.
  for (const auto& row : rows) ids.push_back(row.integer("DestinationId").value_or(0));
  return ids;
}

// Issues a delete for the destination alone, whether or not jobs still link to it. To drop a job's
// links together with destinations no other job uses, call remove_destination_and_job_destination.
void LocalDB::delete_destination_by_id(std::int64_t destination_id) {
  log_call(
      kMethod, "LocalDB.delete_destination_by_id",
      [&] { execute("DELETE FROM Destination WHERE DestinationId = ?", {destination_id}); }, destination_id);
}

void LocalDB::delete_destinations() {
  log_call(kMethod, "LocalDB.delete_destinations", [&] { execute("DELETE FROM Destination"); });
}

// Keeps one link per pair of job and destination: a repeated call rewrites the configuration and
// order instead of adding a second link. LastModifiedAt is renewed even if nothing else differs,
// and an absent configuration replaces the stored one.
void LocalDB::add_job_destination(std::int64_t job_id, std::int64_t destination_id,
                                  std::optional<std::string_view> configuration, std::int64_t order) {
  log_call(
      kMethod, "LocalDB.add_job_destination",
      [&] {
        // Taken once before the branch, so both statements use the same time source and format.
        std::string modified = now_bound();
        in_transaction([&] {
          if (fetch_one("SELECT 1 FROM JobDestination WHERE JobId = ? AND DestinationId = ?", {job_id, destination_id})) {
            execute(
                "UPDATE JobDestination SET DestinationConfiguration = ?, Ord = ?, LastModifiedAt = ? "
                "WHERE JobId = ? AND DestinationId = ?",
                {configuration, order, modified, job_id, destination_id});
          } else {
            execute(
                "INSERT INTO JobDestination (JobId, DestinationId, DestinationConfiguration, Ord, LastModifiedAt) "
                "VALUES (?, ?, ?, ?, ?)",
                {job_id, destination_id, configuration, order, modified});
          }
        });
      },
      job_id, destination_id, configuration, order);
}

std::optional<Row> LocalDB::get_job_destination_by_job_and_destination_id(std::int64_t job_id,
                                                                          std::int64_t destination_id) {
  return log_call(
      kMethod, "LocalDB.get_job_destination_by_job_and_destination_id",
      [&] {
        return fetch_one("SELECT * FROM JobDestination WHERE JobId = ? AND DestinationId = ?", {job_id, destination_id});
      },
      job_id, destination_id);
}

// Needs both the link and the destination: unlike the lookup above, it gives nullopt when the link
// exists but the Destination row does not.
std::optional<Row> LocalDB::get_destination_and_job_destination(std::int64_t job_id, std::int64_t destination_id) {
  return log_call(
      kMethod, "LocalDB.get_destination_and_job_destination",
      [&] {
        return fetch_one(std::string(kDestinationWithLink) +
                             "WHERE JobDestination.JobId = ? AND JobDestination.DestinationId = ?",
                         {job_id, destination_id});
      },
      job_id, destination_id);
}

// Returns destination and link columns together, one row per linked destination. The rows are not
// sorted, so a caller that depends on the order must sort by Ord itself.
std::vector<Row> LocalDB::get_job_destinations(std::int64_t job_id) {
  return log_call(
      kMethod, "LocalDB.get_job_destinations",
      [&] { return fetch_all(std::string(kDestinationWithLink) + "WHERE JobDestination.JobId = ?", {job_id}); },
      job_id);
}

// Reads the link table alone and so also finds links whose destination is no longer stored. It
// answers which jobs use a destination.
std::vector<Row> LocalDB::get_job_destinations_by_destination_id(std::int64_t destination_id) {
  return log_call(
      kMethod, "LocalDB.get_job_destinations_by_destination_id",
      [&] { return fetch_all("SELECT * FROM JobDestination WHERE DestinationId = ?", {destination_id}); },
      destination_id);
}

// The destination id comes first here, while the other methods that take this pair expect the job
// id first. Both are integers, so a swapped call would compile.
void LocalDB::delete_job_destination_by_destination_id_and_job_id(std::int64_t destination_id, std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.delete_job_destination_by_destination_id_and_job_id",
      [&] { execute("DELETE FROM JobDestination WHERE DestinationId = ? AND JobId = ?", {destination_id, job_id}); },
      destination_id, job_id);
}

// Removes the job's links and then each destination that no other job uses. If job 5 links to
// destinations 1 and 2 and job 6 links to 2, the call for job 5 deletes destination 1 and keeps 2.
// One transaction covers it all, so links and destinations change together.
void LocalDB::remove_destination_and_job_destination(std::int64_t job_id) {
  log_call(
      kMethod, "LocalDB.remove_destination_and_job_destination",
      [&] {
        in_transaction([&] {
          // The ids must be read before the links are deleted, since afterwards nothing tells
          // which destinations belonged to this job.
          auto links = fetch_all("SELECT DestinationId FROM JobDestination WHERE JobId = ?", {job_id});
          execute("DELETE FROM JobDestination WHERE JobId = ?", {job_id});
          for (const auto& link : links) {
            auto destination_id = link.integer("DestinationId");
            // This runs after the job's own links are gone, so any link found belongs to another
            // job. Checked earlier, the job's own link would always match and no destination would
            // be deleted.
            if (!fetch_one("SELECT 1 FROM JobDestination WHERE DestinationId = ?", {destination_id})) {
              execute("DELETE FROM Destination WHERE DestinationId = ?", {destination_id});
            }
          }
        });
      },
      job_id);
}

void LocalDB::delete_job_destinations() {
  log_call(kMethod, "LocalDB.delete_job_destinations", [&] { execute("DELETE FROM JobDestination"); });
}

// Returns the cached token whether or not it has expired; the caller must compare ExpiresAt with
// the current time. Nullopt means no token was saved for this destination.
std::optional<Row> LocalDB::get_token(std::int64_t destination_id) {
  return log_call(
      kMethod, "LocalDB.get_token",
      [&] {
        return fetch_one(
            "SELECT DestinationId, AccessToken, ExpiresAt FROM DestinationAccessTokens WHERE DestinationId = ?",
            {destination_id});
      },
      destination_id);
}

// Replaces the cached token as a whole, including its expiry. OR REPLACE works through a unique
// key, so keeping one token per destination depends on DestinationId being unique in the table.
void LocalDB::save_token(std::int64_t destination_id, std::string_view access_token,
                         const std::optional<DateTime>& expires_at) {
  log_call(
      kMethod, "LocalDB.save_token",
      [&] {
        std::optional<std::string> expiry;
        // Without an expiry time the optional stays empty instead of receiving an invented date,
        // so readers of ExpiresAt must handle a missing value.
        if (expires_at) expiry = format_bound(*expires_at);
        execute("INSERT OR REPLACE INTO DestinationAccessTokens (DestinationId, AccessToken, ExpiresAt) VALUES (?, ?, ?)",
                {destination_id, access_token, expiry});
      },
      destination_id, Secret{access_token});
}

}  // namespace dorvex
