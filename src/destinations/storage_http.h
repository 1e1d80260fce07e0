// What the storage kinds' libcurl clients (Azure Blob, Dropbox) share: one easy handle kept from
// request to request (so its connections are reused), request headers, and the options every
// storage request sets alike: http and https only, no redirects, no signals, 60 s to connect, a
// transfer ends when no byte moved for 900 s, libcurl's reason in the handle's error buffer.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "service/curl_library.h"

namespace dorvex {

struct StorageCurlHandle {
  CURL* curl_handle = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~StorageCurlHandle();
};

// The client's handle, made on first use, with the last request's options and error text
// cleared (its connections kept). Throws Error (HTTP_CLIENT_INIT_FAILED) when libcurl cannot make one.
CURL* fresh_storage_handle(std::unique_ptr<StorageCurlHandle>& handle);

// Appends one "Name: value" line to a request's headers. Throws Error when libcurl cannot.
void append_header(CurlList& headers, const std::string& line);

// A reply's body: a 2xx body goes to fd when one is set, any other is kept in body (up to 16 MiB:
// a longer error or listing is not one a storage service writes), with what went wrong on the way.
struct StorageReplyBody {
  CURL* handle = nullptr;  // for the reply's status
  int fd = -1;
  std::string body;
  std::int64_t written = 0;  // bytes written to fd
  int write_errno = 0;
  bool too_long = false;
};

// libcurl's write callback for a StorageReplyBody (its user data).
size_t write_storage_reply(char* data, size_t size, size_t count, void* user);

// Where a reply's body and headers go.
struct StorageReplyCallbacks {
  curl_write_callback write;
  void* write_data;
  curl_write_callback header;
  void* header_data;
};

// Sets the shared options of one request to url (see above), its headers, the reply's callbacks
// and a download buffer of buffer_bytes.
void set_storage_request_options(StorageCurlHandle& handle, const std::string& url, curl_slist* headers,
                                 const StorageReplyCallbacks& callbacks, long buffer_bytes);

// Why a transfer failed: the system's reason for a failed write of the reply (write_errno), "the
// reply is too long", or libcurl's reason; followed by the error buffer's detail.
std::string storage_transfer_reason(const StorageCurlHandle& handle, CURLcode code, int write_errno, bool too_long);

// True when the current deadline (util/deadline.h) has passed or is a moment away: a libcurl
// time-out then counts as the deadline's.
bool storage_deadline_reached();

}  // namespace dorvex
