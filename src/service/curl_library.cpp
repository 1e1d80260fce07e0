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

const CurlLibrary& curl_library() {
  // A failed load throws out of the initialiser, so the next call tries again.
  static const CurlLibrary library = load();
  return library;
}

}  // namespace dorvex
