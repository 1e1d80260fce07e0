// RemoteServerRequest: JobTrace.svc, the life of a job run as the service sees it.
#include <cctype>

#include "config/agent_settings.h"
#include "core/app_output.h"
#include "core/backup_types.h"
#include "core/errors.h"
#include "core/result_status.h"
#include "core/run_codes.h"
#include "log/log.h"
#include "service/remote_server_request.h"
#include "service/request_json.h"
#include "util/durations.h"
#include "util/names.h"
#include "util/service_time.h"

namespace dorvex {

using namespace service_requests;

namespace {

// Reports a job run to the service: its start, log records, backup objects with their results, and
// its end with the mail settings. The helpers at the top build JSON fragments that the trace
// methods put into their bodies before posting through log_call. A normal run uses trace_begin_job
// and trace_end_job as separate calls, with the caller carrying the backup id between them.
// trace_failed_job instead sends begin, log record and end in one go, taking the backup id from
// the first reply. Members without a value are mostly sent as null and not left out.
constexpr int kEndJobBasePauseSeconds = 15;
// Five minutes in the same duration form that failure_mail_interval produces; trace_failed_job
// sends it because it has no job interval to convert.
constexpr std::string_view kFailedJobInterval = "PT0H5M0S";
constexpr std::string_view kRunErrorAction = "Job_RunError1";

// BeginJob's BackupType: the first letter of the backup type word, lower case (FOLDER gives "f").
std::string backup_type_letter(std::string_view backup_type) {
  // This check must come first, because front() on an empty view is undefined behaviour.
  if (backup_type.empty()) throw Error(app_output("MISSING_RUN_VALUE", "BackupType"));
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(backup_type.front()))));
}

// The job's failure-mail interval ("01:05:00") as "PT1H5M0S"; null without one. An interval the
// job document got wrong must not keep the run's end from being reported: it is sent as null.
OrderedJson failure_mail_interval(const std::optional<std::string>& interval) {
  // A missing interval and an empty one both mean "none" and give null without a log entry; only
  // text that fails to convert is logged.
  if (!interval || interval->empty()) return nullptr;
  try {
    return interval_text_to_duration(*interval);
  } catch (const std::exception& e) {
    // The rejected text is logged beside the reason, since the null that is sent no longer shows
    // what the job document held.
    log_data(app_output("BAD_FAILURE_MAIL_INTERVAL", *interval, e.what()));
    return nullptr;
  }
}

// Fills in the job id alone; time and type stay null, so both end-of-job requests carry the member
// without announcing a next run.
OrderedJson next_scheduled_backup(std::int64_t job_id) {
  OrderedJson next = OrderedJson::object();
  next["JobId"] = job_id;
  next["BackupTime"] = nullptr;
  next["BackupType"] = nullptr;
  return next;
}

// Takes the address and the interval as ready JSON so that callers can pass null for either. The
// two flags are independent: enabled switches the mail as a whole, condition_enabled only the
// failure condition nested inside it.
OrderedJson mail_log_info(bool enabled, const OrderedJson& mail_to, bool condition_enabled,
                          const OrderedJson& interval) {
  OrderedJson smtp = OrderedJson::object();
  smtp["MailTo"] = mail_to;
  smtp["MailFrom"] = "";
  OrderedJson condition = OrderedJson::object();
  condition["Enabled"] = condition_enabled;
  condition["FailureCount"] = nullptr;
  condition["Interval"] = interval;
  OrderedJson info = OrderedJson::object();
  info["Enabled"] = enabled;
  info["SmtpInfo"] = smtp;
  info["ServiceName"] = "";
  info["FailureMailCondition"] = condition;
  return info;
}

// Gives one name and value object per parameter, in order, so repeated names survive as separate
// records. This differs from trace_backup_log, which folds its parameters into one object.
OrderedJson log_param_records(const std::vector<LogParameter>& params) {
  OrderedJson records = OrderedJson::array();
  for (const auto& param : params) {
    OrderedJson record = OrderedJson::object();
    record["ParamName"] = param.name;
    record["ParamValue"] = service_json::or_null(param.value);
    records.push_back(record);
  }
  return records;
}

// Shared by append_log_records and trace_failed_job, so a change to this shape alters both
// requests. The creation time is the record's own, not the time of sending.
OrderedJson log_record(const BackupLogRecord& record) {
  OrderedJson out = OrderedJson::object();
  out["ActionType"] = record.action_type;
  out["CreatedTime"] = make_service_time_stamp(record.created_time);
  out["Severity"] = record.severity;
  out["BackupLogKey"] = record.backup_log_key;
  out["BackupLogParamRecords"] = log_param_records(record.params);
  return out;
}

}  // namespace

// Decides in three steps. A switched-off mail setting gives false; a missing or empty list of
// types gives true for every backup type; otherwise some listed word must be paired with
// backup_type in TRIGGER_BACKUP_TYPES. A listed word that the table lacks matches nothing, so a
// list made only of such words gives false.
bool is_email_enabled(const JobRunParameters& run, std::string_view backup_type) {
  if (!run.email_info_enabled) return false;
  if (!run.success_backup_types || run.success_backup_types->empty()) return true;
  for (const auto& word : *run.success_backup_types) {
    // The job lists the service's words while backup_type is the program's own word, so the two
    // are compared through the table and never directly.
    for (const auto& [service_word, backup_word] : TRIGGER_BACKUP_TYPES) {
      if (word == service_word && backup_word == backup_type) return true;
    }
  }
  return false;
}

// Uses the agent key stored in the run and not get_agent_key. The key is left out of the logged
// arguments.
ReplyEnvelope RemoteServerRequest::trace_begin_job(const JobRunParameters& run) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_begin_job",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["MessageId"] = service_json::or_null(run.message_id);
        body["JobId"] = run.job_id;
        // An empty backup type throws here, before post, so no BeginJob goes out for such a run.
        body["BackupType"] = backup_type_letter(run.backup_type);
        body["BeginAt"] = now_stamp();
        body["BackupKey"] = run.backup_key;
        // The mode is sent as text, so a job_mode of 2 becomes "2".
        body["Mode"] = std::to_string(run.job_mode);
        body["JobCredentialsId"] = service_json::or_null(run.job_credentials_id);
        body["IsEncrypted"] = service_json::or_null(run.is_encryption_enabled);
        return post(names::JOB_TRACE, "BeginJob", {{"agentKey", run.agent_key}}, text_of(body));
      },
      run.job_id, run.message_id, run.backup_type, run.backup_key, run.job_mode);
}

// Closes a run using two sources: the run parameters give counts, sizes and mail settings, the
// local backup record gives the backup type and a fallback for the remote id.
ReplyEnvelope RemoteServerRequest::trace_end_job(const JobRunParameters& run, const LocalBackupRecord& backup) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_end_job",
      [&] {
        const std::string agent_key = get_agent_key();
        // The outcome rests on the error count alone: 0 is a success, 1 or more a failure. It sets
        // IsSuccess, Status and the choice of mail address, so the three cannot disagree.
        const bool success = run.count_job_errors == 0;
        OrderedJson body = OrderedJson::object();
        body["JobId"] = run.job_id;
        // The run's own remote id wins. With 17 in the run and 12 in the record, 17 is sent; with
        // none in the run, 12; with neither, null.
        body["BackupId"] = service_json::or_null(run.backup_remote_id ? run.backup_remote_id : backup.remote_id);
        body["IsSuccess"] = success;
        body["Status"] = success ? RESULT_STATUS_SUCCESS : RESULT_STATUS_FAILURE;
        // Unknown sizes are sent as 0 here, unlike the optional ids, which become null.
        body["Size"] = run.general_size.value_or(0);
        body["ArchiveSize"] = run.general_archive_size.value_or(0);
        body["EndAt"] = now_stamp();
        // The address follows the outcome, so a failed run never uses the success address. A bad
        // failure interval only turns into null at this point and does not stop the report.
        body["MailLogInfo"] = mail_log_info(
            is_email_enabled(run, backup.backup_type),
            service_json::or_null(success ? run.success_mail_address_to : run.failure_mail_address_to),
            run.failure_mail_condition_enable, failure_mail_interval(run.failure_mail_condition_interval));
        body["NextScheduledBackup2"] = next_scheduled_backup(run.job_id);
        // Built once because both the logged URL and the request use it, which keeps the two the
        // same.
        const QueryPairs query{{"agentKey", agent_key}};
        const std::string text = text_of(body);
        // Logged before sending, so the text is on record even if post throws. The URL is masked
        // because its query carries the agent key.
        log_data("EndJob " + mask_url_secrets(addresses().operation_url(names::JOB_TRACE, "EndJob", query)) + " " +
                 text);
        // Keeps the default number of attempts but sets a base pause of its own for this final
        // report.
        return post(names::JOB_TRACE, "EndJob", query, text, {DEFAULT_ATTEMPTS, kEndJobBasePauseSeconds});
      },
      run.job_id, run.backup_remote_id, backup.remote_id, run.count_job_errors);
}

// Records a failed run from start to end by itself: BeginJob, then AppendLogRecords with the error
// text, then EndJob. The order is fixed, since the later two need the BackupId that BeginJob
// returns. It returns nothing, so a failed begin or end is raised as an exception.
void RemoteServerRequest::trace_failed_job(std::int64_t job_id, std::optional<std::string_view> failure_address,
                                           std::optional<std::int64_t> message_id, std::string_view error_text) {
  log_call(
      kMethod, "RemoteServerRequest.trace_failed_job",
      [&] {
        // The agent key is read once, so all three requests are sure to go out under the same one.
        const QueryPairs query{{"agentKey", get_agent_key()}};

        OrderedJson begin = OrderedJson::object();
        begin["MessageId"] = service_json::or_null(message_id);
        begin["JobId"] = job_id;
        // No backup type is passed in, so the letter is fixed; it is the one that
        // backup_type_letter gives for FOLDER.
        begin["BackupType"] = "f";
        begin["BeginAt"] = now_stamp();
        // The caller has no backup key to offer here, so a fresh one is made for this record.
        begin["BackupKey"] = get_uuid();
        begin["Mode"] = backup_job_mode::MANUAL;
        begin["JobCredentialsId"] = 0;
        begin["IsEncrypted"] = nullptr;
        ReplyEnvelope begun = post(names::JOB_TRACE, "BeginJob", query, text_of(begin));
        const nlohmann::json& data = begun.data();
        // The order of the tests matters: data must be known to be an object holding BackupId
        // before the const operator[] may read it, as that operator must not be used on a missing
        // key. An id sent as text, such as "17", is refused like a missing one, and nothing
        // further is posted.
        if (!begun.is_success || !data.is_object() || !data.contains("BackupId") ||
            !data["BackupId"].is_number_integer()) {
          throw Error(std::string(app_output("FAILED_TRACE_BEGIN_JOB")));
        }
        const std::int64_t backup_id = data["BackupId"].get<std::int64_t>();

        // One error record, stamped with the current time and given its own key, carries
        // error_text as the parameter "Error".
        BackupLogRecord record{std::string(kRunErrorAction), now_milliseconds(),
                               severity_params::Error, get_uuid(), {{"Error", std::string(error_text)}}};
        OrderedJson append = OrderedJson::object();
        append["BackupId"] = backup_id;
        append["BackupLogRecords"] = OrderedJson::array({log_record(record)});
        // The reply is not examined, so an unsuccessful envelope still lets EndJob follow and
        // close the run. An exception from post does end the sequence.
        post(names::JOB_TRACE, "AppendLogRecords", query, text_of(append));

        OrderedJson end = OrderedJson::object();
        end["JobId"] = job_id;
        end["BackupId"] = backup_id;
        end["IsSuccess"] = false;
        end["Status"] = RESULT_STATUS_FAILURE;
        end["Size"] = 0;
        end["ArchiveSize"] = 0;
        end["EndAt"] = now_stamp();
        // Mail and failure condition are both switched on regardless of any job setting, with the
        // fixed five-minute interval. Without a failure address MailTo is null.
        end["MailLogInfo"] = mail_log_info(true, service_json::or_null(failure_address), true,
                                           std::string(kFailedJobInterval));
        end["NextScheduledBackup2"] = next_scheduled_backup(job_id);
        const std::string text = text_of(end);
        log_data("EndJob " + mask_url_secrets(addresses().operation_url(names::JOB_TRACE, "EndJob", query)) + " " +
                 text);
        // Sent with post's default retry settings, unlike the EndJob in trace_end_job.
        ReplyEnvelope ended = post(names::JOB_TRACE, "EndJob", query, text);
        if (!ended.is_success) throw Error(std::string(app_output("FAILED_TRACE_FAILED_END_JOB")));
      },
      job_id, failure_address, message_id, error_text);
}

// Sends a whole batch in one request, in the order given; an empty batch still posts an empty
// array. Only the number of records reaches the log arguments, not their contents.
ReplyEnvelope RemoteServerRequest::append_log_records(std::string_view agent_key, const AppendLogRecordsBody& body) {
  return log_call(
      kMethod, "RemoteServerRequest.append_log_records",
      [&] {
        OrderedJson out = OrderedJson::object();
        out["BackupId"] = body.backup_id;
        OrderedJson records = OrderedJson::array();
        for (const auto& record : body.records) records.push_back(log_record(record));
        out["BackupLogRecords"] = records;
        return post(names::JOB_TRACE, "AppendLogRecords", {{"agentKey", std::string(agent_key)}}, text_of(out));
      },
      Secret{agent_key}, body.backup_id, body.records.size());
}

ReplyEnvelope RemoteServerRequest::upload_job_backup_x(std::string_view document_text) {
  return log_call(
      kMethod, "RemoteServerRequest.upload_job_backup_x",
      [&] {
        const std::string agent_key = get_agent_key();
        OrderedJson body = OrderedJson::object();
        // The document is embedded as a JSON string and is not parsed, so {"a":1} arrives as text
        // with escaped quotes and not as a nested object.
        body["backupRecord"] = std::string(document_text);
        return post(names::JOB_TRACE, "UploadJobBackupX", {{"agentKey", agent_key}}, text_of(body));
      },
      document_text);
}

// Describes one backed-up object together with its files. It runs under kOnlyException, so neither
// the file list nor the agent key is given to log_call.
ReplyEnvelope RemoteServerRequest::trace_backup_object(const BackupObjectRecord& object, std::string_view agent_key) {
  return log_call(kOnlyException, "RemoteServerRequest.trace_backup_object", [&] {
    OrderedJson files = OrderedJson::array();
    for (const auto& file : object.files) {
      OrderedJson info = OrderedJson::object();
      // The file's id is sent as 0 and Exist as null; name, size and the optional out_id come from
      // the record.
      info["BackupObjectFileId"] = 0;
      info["FileName"] = file.file_name;
      info["OutId"] = service_json::or_null(file.out_id);
      info["Exist"] = nullptr;
      info["FileSize"] = file.file_size;
      files.push_back(info);
    }
    OrderedJson body = OrderedJson::object();
    // The object's own id is null in the request, while backup_object_key is passed on from the
    // caller.
    body["BackupObjectId"] = nullptr;
    body["BackupId"] = object.backup_id;
    body["DestinationId"] = object.destination_id;
    body["ObjectType"] = object.object_type;
    body["ObjectName"] = object.object_name;
    body["IsSuccess"] = object.is_success;
    body["Folder"] = object.folder;
    // The time of the backup comes from the record, so a late report still carries the original
    // moment.
    body["BackupAt"] = make_service_time_stamp(object.backup_at);
    body["ObjectFileInfos"] = files;
    body["BackupObjectKey"] = object.backup_object_key;
    body["Size"] = object.size;
    body["ArchiveSize"] = object.archive_size;
    body["IsCleanupAllowed"] = object.is_cleanup_allowed;
    return post(names::JOB_TRACE, "TraceBackupObject", {{"agentKey", std::string(agent_key)}}, text_of(body));
  });
}

// Reports the outcome for one object without file details, adding the full name and a status to
// the success flag. Both are copied as given; nothing here checks that they agree.
ReplyEnvelope RemoteServerRequest::trace_backup_object_result(const BackupObjectResultRecord& result,
                                                              std::string_view agent_key) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_backup_object_result",
      [&] {
        OrderedJson body = OrderedJson::object();
        body["BackupObjectResultId"] = nullptr;
        body["BackupId"] = result.backup_id;
        body["ObjectType"] = result.object_type;
        body["ObjectName"] = result.object_name;
        body["FullObjectName"] = result.full_object_name;
        body["BackupAt"] = make_service_time_stamp(result.backup_at);
        body["IsSuccess"] = result.is_success;
        body["Status"] = result.status;
        body["BackupObjectResultKey"] = result.backup_object_result_key;
        return post(names::JOB_TRACE, "TraceBackupObjectResult", {{"agentKey", std::string(agent_key)}},
                    text_of(body));
      },
      result.backup_id, result.object_name, result.is_success, result.status, Secret{agent_key});
}

ReplyEnvelope RemoteServerRequest::trace_backup_log(const TraceBackupLogParameters& log) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_backup_log",
      [&] {
        OrderedJson params = OrderedJson::object();
        // Parameters become members of one object keyed by name, so for a repeated name the last
        // value wins: A=1 followed by A=2 is sent as {"A":"2"}. A parameter without a value is
        // kept as null.
        for (const auto& param : log.log_params) params[param.name] = service_json::or_null(param.value);
        OrderedJson body = OrderedJson::object();
        body["BackupId"] = log.backup_id;
        body["ActionType"] = log.action_type;
        // The single object is wrapped in an array, so even a call without parameters sends [{}].
        body["Parameters"] = OrderedJson::array({params});
        // Stamped when the body is built; unlike the records in append_log_records, the caller's
        // parameters supply no time here.
        body["CreatedAt"] = now_stamp();
        body["Severity"] = log.severity;
        body["BackupLogKey"] = log.backup_log_key;
        return post(names::JOB_TRACE, "TraceBackupLog", {{"agentKey", log.agent_key}}, text_of(body));
      },
      log.backup_id, log.action_type, log.severity);
}

// Posts without a body; the agent key in the query is the only input. The three methods below work
// the same way and differ only in the operation they name.
ReplyEnvelope RemoteServerRequest::trace_backup_logs(std::string_view agent_key) {
  return log_call(
      kMethod, "RemoteServerRequest.trace_backup_logs",
      [&] { return post(names::JOB_TRACE, "TraceBackupLogs", {{"agentKey", std::string(agent_key)}}, std::nullopt); },
      Secret{agent_key});
}

ReplyEnvelope RemoteServerRequest::get_backup_items(std::string_view agent_key) {
  return log_call(
      kMethod, "RemoteServerRequest.get_backup_items",
      [&] { return post(names::JOB_TRACE, "GetBackupItems", {{"agentKey", std::string(agent_key)}}, std::nullopt); },
      Secret{agent_key});
}

ReplyEnvelope RemoteServerRequest::get_backup_item(std::string_view agent_key) {
  return log_call(
      kMethod, "RemoteServerRequest.get_backup_item",
      [&] { return post(names::JOB_TRACE, "GetBackupItem", {{"agentKey", std::string(agent_key)}}, std::nullopt); },
      Secret{agent_key});
}

ReplyEnvelope RemoteServerRequest::validate_emails(std::string_view agent_key) {
  return log_call(
      kMethod, "RemoteServerRequest.validate_emails",
      [&] { return post(names::JOB_TRACE, "ValidateEmails", {{"agentKey", std::string(agent_key)}}, std::nullopt); },
      Secret{agent_key});
}

}  // namespace dorvex
