#include "http/curl_api.hpp"

#include "base/loaded_library.hpp"

namespace qvl::http {
namespace {

CurlApi api;

// Once, before any handle exists, with the default TLS provider. This libcurl sets itself up
// safely while other threads run (its "threadsafe" feature), as a worker may be the first to ask.
Status set_up_curl() {
  if (CURLcode result = api.global_init(CURL_GLOBAL_DEFAULT); result != CURLE_OK)
    return fail(api.easy_strerror(result));
  return {};
}

}  // namespace

Result<const CurlApi*> curl_api() {
  using L = LoadedLibrary;
  static L library(QVL_CURL_SONAME);
  auto opened = library.open(
      {L::symbol(api.global_init, "curl_global_init"), L::symbol(api.easy_init, "curl_easy_init"),
       L::symbol(api.easy_setopt, "curl_easy_setopt"),
       L::symbol(api.easy_perform, "curl_easy_perform"),
       L::symbol(api.easy_getinfo, "curl_easy_getinfo"),
       L::symbol(api.easy_cleanup, "curl_easy_cleanup"),
       L::symbol(api.easy_strerror, "curl_easy_strerror"),
       L::symbol(api.slist_append, "curl_slist_append"),
       L::symbol(api.slist_free_all, "curl_slist_free_all")},
      set_up_curl);
  if (!opened) return fail(opened.error());
  return &api;
}

const CurlApi& curl() {
  return api;
}

}  // namespace qvl::http
