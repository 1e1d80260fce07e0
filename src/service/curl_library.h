// libcurl, loaded when the first request is made rather than when the program starts.
//
// libcurl pulls some thirty shared libraries (TLS, HTTP/2, LDAP, Kerberos, ...) into a process.
// Linked normally, the dynamic loader maps and relocates all of them at every start of every
// command, and "dorvex --version" takes several times longer; most commands and most service
// processes never make a request. So the transport loads libcurl.so.4 with dlopen on first use.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace dorvex {

// The libcurl functions the transport uses, resolved from the loaded library.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  // Clears a handle's options but keeps its open connections (an FTP session between commands).
  void (*easy_reset)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  // The multi interface: several transfers side by side in one thread (S3 part uploads).
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned int extra_count, int timeout_ms, int* ready);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  const char* (*multi_strerror)(CURLMcode code);
};

// Loads libcurl and runs its global initialisation once per process; later calls return the
// same table. Throws HttpTransportError (Local) when the library or a function cannot be loaded,
// or the initialisation fails.
const CurlLibrary& curl_library();

// Sets one option of an easy handle.
template <typename Value>
void curl_set(CURL* handle, CURLoption option, Value value) {
  curl_library().easy_setopt(handle, option, value);
}

// A libcurl list (request headers, FTP commands), freed with libcurl's own function.
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_library().slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

}  // namespace dorvex
