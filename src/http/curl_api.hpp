#pragma once
// libcurl, opened when the first transfer needs it rather than when the launcher starts (it
// brings a dozen libraries of its own). Only this module includes it.

#include <curl/curl.h>

#include "base/result.hpp"

namespace qvl::http {

struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The library, opened and globally set up by the first call from any thread; every later call
// gives the first answer.
Result<const CurlApi*> curl_api();

// Only once curl_api() has succeeded.
const CurlApi& curl();

}  // namespace qvl::http
