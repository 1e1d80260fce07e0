#include "service/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "core/app_output.h"
#include "core/errors.h"
#include "service/http_transport.h"

namespace dorvex {

namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

[[noreturn]] void fail(const std::string& reason) {
  throw HttpTransportError(HttpTransportError::Kind::Local, app_output("HTTP_CLIENT_INIT_FAILED", reason));
}

template <typename Function>
void resolve(void* library, const char* name, Function& target) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) fail(std::string(kLibraryName) + " has no " + name);
  target = reinterpret_cast<Function>(symbol);
}

CurlLibrary load() {
  // Never unloaded: the table lives as long as the process.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    fail(reason ? reason : kLibraryName);
  }
  CurlLibrary curl{};
  resolve(library, "curl_global_init", curl.global_init);
  resolve(library, "curl_easy_init", curl.easy_init);
  resolve(library, "curl_easy_setopt", curl.easy_setopt);
  resolve(library, "curl_easy_perform", curl.easy_perform);
  resolve(library, "curl_easy_getinfo", curl.easy_getinfo);
  resolve(library, "curl_easy_cleanup", curl.easy_cleanup);
  resolve(library, "curl_easy_reset", curl.easy_reset);
  resolve(library, "curl_easy_strerror", curl.easy_strerror);
  resolve(library, "curl_slist_append", curl.slist_append);
  resolve(library, "curl_slist_free_all", curl.slist_free_all);
  resolve(library, "curl_multi_init", curl.multi_init);
  resolve(library, "curl_multi_add_handle", curl.multi_add_handle);
  resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle);
  resolve(library, "curl_multi_perform", curl.multi_perform);
  resolve(library, "curl_multi_poll", curl.multi_poll);
  resolve(library, "curl_multi_info_read", curl.multi_info_read);
  resolve(library, "curl_multi_cleanup", curl.multi_cleanup);
  resolve(library, "curl_multi_strerror", curl.multi_strerror);
  const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) fail(curl.easy_strerror(code));
  return curl;
}

}  // namespace

CurlEasyHandle::CurlEasyHandle() : curl_handle(curl_library().easy_init()) {
  if (curl_handle == nullptr) throw Error(app_output("HTTP_CLIENT_INIT_FAILED", "curl_easy_init"));
}

CurlEasyHandle::~CurlEasyHandle() {
  if (curl_handle) curl_library().easy_cleanup(curl_handle);
}

CURL* CurlEasyHandle::reset() {
  curl_library().easy_reset(curl_handle);
  error_buffer[0] = '\0';
  return curl_handle;
}

void set_http_request_options(CurlEasyHandle& easy, const std::string& url, curl_slist* headers,
                              curl_write_callback body, curl_write_callback header, void* data, long buffer_bytes) {
  CURL* h = easy.curl_handle;
  curl_set(h, CURLOPT_URL, url.c_str());
  curl_set(h, CURLOPT_ERRORBUFFER, easy.error_buffer);
  curl_set(h, CURLOPT_NOSIGNAL, 1L);
  curl_set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_set(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_set(h, CURLOPT_CONNECTTIMEOUT, HTTP_CONNECT_TIMEOUT_SECONDS);
  curl_set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_set(h, CURLOPT_LOW_SPEED_TIME, HTTP_READ_TIMEOUT_SECONDS);
  curl_set(h, CURLOPT_HTTPHEADER, headers);
  curl_set(h, CURLOPT_WRITEFUNCTION, body);
  curl_set(h, CURLOPT_WRITEDATA, data);
  curl_set(h, CURLOPT_HEADERFUNCTION, header);
  curl_set(h, CURLOPT_HEADERDATA, data);
  curl_set(h, CURLOPT_BUFFERSIZE, buffer_bytes);
}

const CurlLibrary& curl_library() {
  // A failed load throws out of the initialiser, so the next call tries again.
  static const CurlLibrary library = load();
  return library;
}

}  // namespace dorvex
