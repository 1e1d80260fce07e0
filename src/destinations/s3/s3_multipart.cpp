/*
 * Uploads an open file as a multipart upload: it obtains an upload id, sends the parts through one
 * curl multi handle, completes the upload from their ETags and compares the stored size with the
 * expected one. It all runs in one loop that starts parts, hashes upcoming ones and lets curl move
 * data in turns. A part that fails goes back to the waiting queue or ends the upload. Any failure
 * before completion leads to an abort of the upload id.
 */
#include "destinations/s3/s3_multipart.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "core/app_output.h"
#include "core/errors.h"
#include "destinations/s3/s3_client.h"
#include "destinations/s3/s3_part_digests.h"
#include "log/log.h"
#include "service/curl_library.h"
#include "util/deadline.h"
#include "util/strings.h"
#include "util/xml.h"

namespace dorvex {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
// Multiplied by the attempts already made, so the pause grows by a second each time.
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr int kPollMilliseconds = 200;

const CurlLibrary& curl() { return curl_library(); }

// The number starts at 1, as S3 counts parts. attempts includes the one on the wire, and the
// default not_before lies in the past, so a new part can start at once.
struct Part {
  int number = 0;
  int attempts = 0;
  SteadyTime not_before{};
};

// A part worth sending again: the connection failed, the store was in trouble, or it refused
// the part's digest (the bytes were damaged on the way).
bool retryable(const std::exception_ptr& failure) {
  // Rethrowing is the way to sort a stored exception by type. A status of 500 or more is already a
  // transport error from finish(), so only the two refusals below need a look at the status.
  try {
    std::rethrow_exception(failure);
  } catch (const S3TransportError&) {
    return true;
  } catch (const S3StatusError& error) {
    const std::string text = error.what();
    // The exception has no field for the store's error code, so the code is searched for in its
    // text.
    return error.status() == 400 && (text.find("BadDigest") != std::string::npos ||
                                     text.find("RequestTimeout") != std::string::npos);
  } catch (...) {
    return false;
  }
}

// The parts on the wire in one multi handle; removes them all when it goes.
class PartTransfers {
 public:
  PartTransfers() : multi_(curl().multi_init()) {
    if (multi_ == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_multi_init"));
  }
  ~PartTransfers() {
    // Easy handles must leave the multi handle before they are cleaned up, and the multi handle
    // goes last. clear() destroys the exchanges, and with them their easy handles.
    for (auto& [handle, entry] : running_) curl().multi_remove_handle(multi_, static_cast<CURL*>(handle));
    running_.clear();
    curl().multi_cleanup(multi_);
  }
  PartTransfers(const PartTransfers&) = delete;
  PartTransfers& operator=(const PartTransfers&) = delete;

  std::size_t size() const { return running_.size(); }

  void add(Part part, std::unique_ptr<S3Exchange> exchange) {
    void* handle = exchange->handle();
    check(curl().multi_add_handle(multi_, static_cast<CURL*>(handle)));
    // The map owns the exchange while curl works on its handle, and the handle is the key by which
    // step() finds it again.
    running_.emplace(handle, Entry{part, std::move(exchange)});
  }

  // Drives the transfers for up to wait_ms; calls done(part, exchange, code) for each that ended.
  template <typename Done>
  void step(int wait_ms, Done&& done) {
    int still_running = 0;
    check(curl().multi_perform(multi_, &still_running));
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = running_.find(message->easy_handle);
      if (found == running_.end()) continue;
      // Copied now because the message is no longer valid once the handle has been removed.
      const CURLcode code = message->data.result;
      curl().multi_remove_handle(multi_, message->easy_handle);
      // The entry leaves the map before done runs, so size() no longer counts it, while the local
      // copy keeps the exchange alive until done returns.
      Entry entry = std::move(found->second);
      running_.erase(found);
      done(entry.part, *entry.exchange, static_cast<int>(code));
    }
    // Returns early when a connection has something to do; wait_ms is only the upper limit.
    if (!running_.empty()) check(curl().multi_poll(multi_, nullptr, 0, wait_ms, nullptr));
  }

 private:
  struct Entry {
    Part part;
    std::unique_ptr<S3Exchange> exchange;
  };
  void check(CURLMcode code) {
    if (code != CURLM_OK) throw Error(app_output("S3_TRANSFER_FAILED", "upload", "parts", curl().multi_strerror(code)));
  }
  CURLM* multi_;
  std::map<void*, Entry> running_;
};

std::string initiate(S3Client& client, const std::string& key) {
  S3Request request = make_s3_request("begin the multipart upload of", "POST");
  request.query = {{"uploads", ""}};
  const std::string body = client.send(std::move(request), key).body;
  pugi::xml_document document;
  std::optional<std::string> id;
  if (load_xml(document, body)) id = xml_child_text(document.child("InitiateMultipartUploadResult"), "UploadId");
  // Without an id there is nothing to send parts to or to abort, so this throws before
  // upload_in_parts() enters its try block.
  if (!id || id->empty()) throw Error(app_output("S3_BAD_REPLY", "begin the multipart upload", utf8_prefix(body, 120)));
  return *id;
}

std::vector<std::string> send_parts(S3Client& client, const std::string& key, const std::string& upload_id, int fd,
                                    std::int64_t size, const S3TransferSettings& transfer) {
  // At least 1, so the division below cannot be by zero.
  const std::int64_t part_bytes = std::max<std::int64_t>(transfer.part_bytes, 1);
  // Rounds up: 60 MiB in parts of 25 MiB gives 3, and exactly 50 MiB gives 2.
  const int count = static_cast<int>((size + part_bytes - 1) / part_bytes);
  const int in_flight = std::max(transfer.parts_in_flight, 1);
  // Parts can end in any order; each stores its ETag at number - 1, so the list comes out in part
  // order.
  std::vector<std::string> etags(static_cast<std::size_t>(count));
  std::deque<Part> waiting;
  for (int number = 1; number <= count; ++number) waiting.push_back(Part{number});
  int finished = 0;
  int highest_started = 0;
  std::exception_ptr failure;
  S3PartDigests digests(fd, size, part_bytes);
  PartTransfers transfers;

  // Runs inside step() for each ended part and keeps exceptions from leaving it, so the other
  // transfers go on. Only the first lasting failure is kept.
  auto on_done = [&](Part part, S3Exchange& exchange, int code) {
    try {
      S3Reply reply = exchange.finish(code);
      if (reply.etag.empty()) {
        throw Error(app_output("S3_BAD_REPLY", "upload part " + std::to_string(part.number), "the reply has no ETag"));
      }
      etags[static_cast<std::size_t>(part.number - 1)] = reply.etag;
      ++finished;
    } catch (const std::exception& error) {
      std::exception_ptr current = std::current_exception();
      // attempts was raised when the part started, so part_attempts counts the first try too. With
      // a limit of 3, the part is repeated after 1 and then 2 seconds, and the third failure is
      // final.
      if (part.attempts < transfer.part_attempts && retryable(current)) {
        log_data("Part " + std::to_string(part.number) + " is sent again: " + error.what());
        part.not_before = std::chrono::steady_clock::now() + kRetryPause * part.attempts;
        waiting.push_back(part);
      } else if (!failure) {
        failure = current;
      }
    }
  };

  // After a failure the parts on the wire are let finish, so that none lands after the abort.
  while ((finished < count && !failure) || transfers.size() > 0) {
    const SteadyTime now = std::chrono::steady_clock::now();
    bool started = false;
    // Fills the free places on the wire. Parts still in their pause are stepped over, so they do
    // not hold up those behind them; after a failure nothing new starts.
    for (auto it = waiting.begin(); !failure && it != waiting.end() && transfers.size() < static_cast<std::size_t>(in_flight);) {
      if (it->not_before > now) {
        ++it;
        continue;
      }
      // A part whose digest is not made yet is started only first in a turn: the parts already
      // on the wire move on while the next ones are hashed.
      if (started && !digests.ready(it->number)) break;
      Part part = *it;
      it = waiting.erase(it);
      ++part.attempts;
      const std::int64_t offset = static_cast<std::int64_t>(part.number - 1) * part_bytes;
      // For 60 MiB in parts of 25 MiB, part 3 starts at 52,428,800 and has the remaining
      // 10,485,760 bytes.
      const std::int64_t length = std::min(part_bytes, size - offset);
      S3Request request = make_s3_request("upload part " + std::to_string(part.number) + " of", "PUT");
      request.query = {{"partNumber", std::to_string(part.number)}, {"uploadId", upload_id}};
      try {
        request.headers = {{"Content-MD5", digests.of(part.number)}};
      } catch (const std::exception&) {
        // Recorded instead of thrown, so that parts already on the wire can finish first.
        failure = std::current_exception();
        break;
      }
      request.file_body = S3FileRange{fd, static_cast<off_t>(offset), length};
      // A part sent again gets a new exchange, and so a new signing time and a body read from its
      // start.
      transfers.add(part, client.prepare(std::move(request), key));
      highest_started = std::max(highest_started, part.number);
      started = true;
    }
    // Unlike a failed part, a passed deadline does not wait for the wire: the throw destroys
    // transfers, which drops the parts still running.
    if (auto left = remaining_time(); left && left->count() <= 0) throw TimeoutError();
    // The digests of the parts to come are made between the turns of those on the wire.
    bool hashing = false;
    if (!failure) {
      try {
        // Hashes ahead of the sending: with 10 places and part 10 started, digests up to part 20
        // are asked for.
        hashing = digests.advance(highest_started + in_flight);
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    // While hashing remains to be done, curl only gets a quick turn without waiting; otherwise the
    // loop rests in the poll while parts are on the wire.
    transfers.step(hashing ? 0 : kPollMilliseconds, on_done);
  }
  // Reached only with no part left on the wire. The original exception is rethrown, so its type
  // survives.
  if (failure) std::rethrow_exception(failure);
  return etags;
}

// Lists the parts in ascending order, as S3 requires, with each ETag exactly as the store returned
// it.
void complete(S3Client& client, const std::string& key, const std::string& upload_id,
              const std::vector<std::string>& etags) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("CompleteMultipartUpload");
  for (std::size_t i = 0; i < etags.size(); ++i) {
    pugi::xml_node part = root.append_child("Part");
    part.append_child("PartNumber").text().set(static_cast<unsigned long long>(i + 1));
    part.append_child("ETag").text().set(etags[i].c_str());
  }
  std::ostringstream text;
  document.save(text, "", pugi::format_raw);
  S3Request request = make_s3_request("complete the multipart upload of", "POST");
  request.query = {{"uploadId", upload_id}};
  request.headers = {{"Content-Type", "application/xml"}};
  request.text_body = text.str();
  const std::string body = client.send(std::move(request), key).body;
  // A 200 whose document is an error (S3 may fail after it began answering) is a failure.
  pugi::xml_document reply;
  if (!load_xml(reply, body) || !reply.child("CompleteMultipartUploadResult")) {
    std::string summary = s3_error_summary(body);
    throw Error(app_output("S3_REQUEST_FAILED", "complete the multipart upload of", key, "200",
                           summary.empty() ? utf8_prefix(body, 120) : summary));
  }
}

}  // namespace

void upload_in_parts(S3Client& client, const std::string& key, int fd, std::int64_t size,
                     const S3TransferSettings& transfer) {
  const std::string upload_id = initiate(client, key);
  try {
    // send_parts() returns before complete() is entered, so the upload is never completed with a
    // part missing. A failure in either leads to the abort below.
    complete(client, key, upload_id, send_parts(client, key, upload_id, fd, size, transfer));
  } catch (const std::exception&) {
    // Has its own try, so a failed abort is only logged and the throw below still passes on the
    // first error.
    try {
      client.abort_multipart_upload(key, upload_id);
    } catch (const std::exception& abort_error) {
      log_error(abort_error, "The multipart upload could not be aborted");
    }
    throw;
  }
  const std::int64_t stored = client.object_size(key);
  // An object of the wrong size is removed, so that it cannot be taken for a whole backup. The
  // mismatch is thrown even if the deletion fails.
  if (stored != size) {
    try {
      client.delete_object(key);
    } catch (const std::exception& delete_error) {
      log_error(delete_error, "The object of the wrong size could not be deleted");
    }
    throw Error(app_output("S3_SIZE_MISMATCH", key, std::to_string(stored), std::to_string(size)));
  }
}

}  // namespace dorvex
