// libcurl, loaded when the first HTTP request needs it rather than linked:
// only a run with OAuth settings makes one, and the library with the
// dozens it brings would cost every other run their start-up and memory.
// The functions are looked up once, by name, into one table.
#pragma once

#include <curl/curl.h>

#include <string>

namespace tessiva::platform {

inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  void (*easy_cleanup)(CURL* curl);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The table, loading libcurl and running its global initialisation on the
// first call; null if it cannot be loaded, with the loader's reason in
// `reason`. The library stays loaded for the rest of the run.
const CurlLibrary* LoadCurlLibrary(std::string* reason);

// Whether libcurl is in this process, by whatever way it came.
bool CurlLibraryLoaded();

}  // namespace tessiva::platform
