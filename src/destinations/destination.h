// Destination: turns a destination record into typed destination settings and an adapter.
//
// The input record is a JSON object: a row of the Destination table joined with its
// JobDestination row, or a message's DestinationInfo (DestinationId, DestinationType,
// DestinationName, DestinationSettings, AccessInfo, and for a job destination
// DestinationConfiguration). read_destination_settings reads it once, with the job destination
// document and the kind's settings reader (destinations/destination_documents.h), into
// DestinationSettings (destinations/destination_settings.h): the only argument of an adapter's
// factory. get_destination_settings gives the same settings as the JSON settings record a run's
// record keeps (destinations/destination_settings_record.h).
//
// Kinds without an adapter (UNKNOWN, Box, Yandex Disk) and numbers outside the kinds table raise
// "There is no an appropriate destination for {0} a destination type". Kinds whose transfer code
// is not in this agent yet get an adapter that fails every operation with NOT_AVAILABLE_YET.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "destinations/destination_adapter.h"
#include "destinations/destination_documents.h"
#include "destinations/destination_settings.h"
#include "util/clock.h"

namespace dorvex {

class LocalDB;

using DestinationFactory = std::unique_ptr<DestinationAdapter> (*)(const DestinationSettings& settings);

class Destination {
 public:
  // clock: the pauses of the guarded destination tests.
  explicit Destination(Clock& clock = system_clock_instance()) : clock_(clock) {}

  // The typed settings of an input record. Error for a record without a readable
  // DestinationType, a kind without an adapter or settings reader, or a document that cannot be
  // read.
  DestinationSettings read_destination_settings(const nlohmann::json& record) const;
  // The destination settings record of an input record: read_destination_settings written back
  // over the record as JSON.
  nlohmann::json get_destination_settings(const nlohmann::json& record) const;
  // The adapter factory of a kind number.
  DestinationFactory get_destination_class(std::int64_t kind) const;
  // The settings reader of a kind number.
  DestinationSettingsReader get_destination_handler_by_destination_type(std::int64_t kind) const;
  // The kind's adapter built from the settings.
  std::unique_ptr<DestinationAdapter> get_destination_instance(const DestinationSettings& settings) const;
  // read_destination_settings, then the adapter of the result.
  std::unique_ptr<DestinationAdapter> get_destination_instance(const nlohmann::json& record) const;
  // One adapter per job destination row of the job, in the rows' order.
  std::vector<std::unique_ptr<DestinationAdapter>> get_job_destination_instances(std::int64_t job_id,
                                                                                 LocalDB& db) const;
  std::vector<std::unique_ptr<DestinationAdapter>> get_job_destination_instances(std::int64_t job_id) const;

  // The destination test of a TEST_DESTINATION message: params is the message's data
  // (DestinationInfo, optional Parameters with Path). The adapter's test runs with 4 attempts
  // of at most 5 minutes each; the last attempt's error propagates.
  void test_destination(const nlohmann::json& params, const std::string& working_folder,
                        const std::string& test_file_name) const;
  // The same for a fingerprint-only test of an FTP destination; returns the fingerprint.
  std::string test_sftp_destination(const nlohmann::json& params) const;

 private:
  std::unique_ptr<DestinationAdapter> adapter_for_test(const nlohmann::json& params) const;

  Clock& clock_;
};

// The kind number of a record's DestinationType (a number or a decimal text); Error when absent
// or unreadable.
std::int64_t destination_type_of(const nlohmann::json& record);

}  // namespace dorvex
