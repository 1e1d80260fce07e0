// RemoteServerRequest: construction, the request runner and the shared instance.
#include "service/remote_server_request.h"

#include <nlohmann/json.hpp>

#include "core/app_output.h"
#include "core/errors.h"
#include "log/log.h"
#include "service/http_transport.h"
#include "util/clock.h"
#include "util/http_reply.h"
#include "util/random_source.h"
#include "util/retry.h"
#include "util/service_time.h"

namespace dorvex {

// Each null seam falls back to a shared default. The transport, clock and random source are held
// as references, so objects passed in must outlive this instance.
RemoteServerRequest::RemoteServerRequest(ServiceClientSeams seams)
    : seams_(seams),
      transport_(seams.transport ? *seams.transport : default_http_transport()),
      clock_(seams.clock ? *seams.clock : system_clock_instance()),
      random_(seams.random ? *seams.random : system_random_source()) {}

void RemoteServerRequest::reload_addresses() { addresses_ = ServiceAddresses(); }

std::string RemoteServerRequest::now_stamp() { return service_time_stamp_now(clock_); }

// Rounds to the nearest millisecond rather than truncating: 1234.6 ms after the epoch gives 1235.
std::int64_t RemoteServerRequest::now_milliseconds() {
  return std::chrono::round<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch()).count();
}

// Makes a single attempt. What it throws is left for request_wrapper's runner to retry, while a
// returned envelope, even a failed one, ends the call.
ReplyEnvelope RemoteServerRequest::make_request(const ServiceRequest& request) {
  return log_call(LogContract::OnlyException, "RemoteServerRequest.make_request", [&] {
    HttpRequest http;
    http.method = request.is_get ? "GET" : "POST";
    http.url = request.url;
    if (!request.is_get) http.body = request.payload.value_or(std::string());
    HttpReply reply;
    try {
      reply = transport_.send(http);
    } catch (const HttpTransportError& e) {
      // Only a connection failure is rethrown; other transport errors, such as a read time-out,
      // become a failure envelope and so are not repeated.
      if (e.kind() == HttpTransportError::Kind::Connection) throw;
      return ReplyEnvelope::local_failure(e.what());
    } catch (const TimeoutError&) {
      throw;
    } catch (const std::exception& e) {
      // A failure of the attempt's time limit surfaces with its own words and is retried.
      if (std::string_view(e.what()).find("Timeout exception!") != std::string_view::npos) throw;
      return ReplyEnvelope::local_failure(e.what());
    }
    // Stands outside the try block, so an error raised here for the HTTP status reaches the retry
    // runner instead of being turned into a local failure by the catch of std::exception.
    is_correct_response(reply.status, reply.body);
    return parse_reply_envelope(reply.body);
  });
}

ReplyEnvelope RemoteServerRequest::request_wrapper(const ServiceRequest& request, int attempts,
                                                   int base_pause_seconds) {
  return log_call(LogContract::OnlyException, "RemoteServerRequest.request_wrapper", [&] {
    // The lambda runs once per attempt and builds a new HttpRequest from the unchanged request.
    // The time limit is per attempt, and clock_ and random_ serve the pauses between attempts.
    return run_method_with_number_attempts_and_timeout([&] { return make_request(request); }, attempts,
                                                       seams_.attempt_time_out_seconds, base_pause_seconds, clock_,
                                                       random_);
  });
}

ReplyEnvelope RemoteServerRequest::get(std::string_view service, std::string_view operation, const QueryPairs& query,
                                       ServiceCallOptions options) {
  // The URL is built once, before the runner starts, so all attempts of a call go to the same
  // address.
  ServiceRequest request{true, addresses_.operation_url(service, operation, query), std::nullopt};
  return request_wrapper(request, options.attempts, options.base_pause_seconds);
}

ReplyEnvelope RemoteServerRequest::post(std::string_view service, std::string_view operation, const QueryPairs& query,
                                        std::optional<std::string> body, ServiceCallOptions options) {
  ServiceRequest request{false, addresses_.operation_url(service, operation, query), std::move(body)};
  return request_wrapper(request, options.attempts, options.base_pause_seconds);
}

// The instance is built on the first call and then shared, so a reload here also changes the
// addresses seen by callers that kept the reference from an earlier call.
RemoteServerRequest& remoute_server_request_instanse() {
  static RemoteServerRequest instance;
  instance.reload_addresses();
  return instance;
}

}  // namespace dorvex
