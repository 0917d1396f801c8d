/*
 * Opens libcurl at run time, fills a table of function pointers and runs the global
 * initialisation, all inside one call_once. The outcome, table or reason, stays in a static that
 * later calls read. A separate probe tells whether the library is already in the process.
 */
#include "platform/posix/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace tessiva::platform {

namespace {

struct Loaded {
  CurlLibrary table{};
  bool ok = false;
  std::string reason;
};

template <typename Function>
bool Find(void* handle, const char* name, Function* function, std::string* reason) {
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    *reason = std::string(kCurlLibraryName) + " has no " + name;
    return false;
  }
  *function = reinterpret_cast<Function>(symbol);
  return true;
}

Loaded Load() {
  Loaded loaded;
  // RTLD_LOCAL: its symbols stay out of the lookups of everything else.
  void* handle = dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    loaded.reason = error ? error : kCurlLibraryName;
    return loaded;
  }
  CurlLibrary& t = loaded.table;
  std::string& r = loaded.reason;
  // The chain stops at the first missing symbol, so the reason names that one and the later
  // pointers stay null.
  loaded.ok = Find(handle, "curl_global_init", &t.global_init, &r) &&
              Find(handle, "curl_easy_init", &t.easy_init, &r) &&
              Find(handle, "curl_easy_setopt", &t.easy_setopt, &r) &&
              Find(handle, "curl_easy_perform", &t.easy_perform, &r) &&
              Find(handle, "curl_easy_getinfo", &t.easy_getinfo, &r) &&
              Find(handle, "curl_easy_strerror", &t.easy_strerror, &r) &&
              Find(handle, "curl_easy_cleanup", &t.easy_cleanup, &r) &&
              Find(handle, "curl_slist_append", &t.slist_append, &r) &&
              Find(handle, "curl_slist_free_all", &t.slist_free_all, &r);
  if (!loaded.ok) {
    // The pointers found so far are stale after this; ok is false, so the table is never handed
    // out.
    dlclose(handle);
    return loaded;
  }
  // Must come before any easy_init; call_once keeps it to a single run.
  if (t.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.ok = false;
    loaded.reason = std::string(kCurlLibraryName) + " could not be initialised";
  }
  // Never closed: libcurl's global state lives until the process ends.
  return loaded;
}

}  // namespace

const CurlLibrary* LoadCurlLibrary(std::string* reason) {
  static std::once_flag once;
  static Loaded loaded;
  // Threads arriving during the load wait for it. A failed load is remembered too: later calls
  // return null with the same reason and do not try again.
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.ok) {
    if (reason) *reason = loaded.reason;
    return nullptr;
  }
  return &loaded.table;
}

bool CurlLibraryLoaded() {
  // RTLD_NOLOAD: only a look, never a load.
  void* handle = dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return false;
  // A successful look raises the library's reference count, so it is given back here.
  dlclose(handle);
  return true;
}

}  // namespace tessiva::platform
