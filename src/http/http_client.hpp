#pragma once
// The launcher's HTTP client: plain GETs with a fixed user agent, strict TLS, no redirects,
// bounded time and bounded bodies. One client serves the whole process; connections are kept.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qvl::http {

struct ClientSettings {
  // Sent as the User-Agent header of every request; must be a valid header value.
  std::string user_agent;
  // Time allowed to reach the server, TLS handshake included.
  std::chrono::milliseconds connect_timeout{5000};
  // Time allowed for a whole request, from its start until the last byte of the body.
  std::chrono::milliseconds total_timeout{8000};
  // A PEM file of certificate authorities trusted besides the system's own; empty for none.
  std::string extra_ca_file;
  // A larger body counts as a failed body read, so a hostile server cannot exhaust memory.
  std::size_t max_body_bytes = 4 * 1024 * 1024;
  // Streamed GETs only: fail when not a byte arrives for this long (no total limit); 0: never.
  std::chrono::seconds stall_timeout{0};
};

struct Response {
  long status = 0;
  // The whole body, or why it could not be read completely (broke off, timed out, too large).
  Result<std::string> body = std::string();

  bool success() const { return status >= 200 && status <= 299; }
};

// The final answer's status and the headers a streamed GET reports.
struct ResponseHead {
  long status = 0;
  std::optional<std::string> content_length;  // the header's value as sent, blanks trimmed
};

struct StreamCallbacks {
  // Once the final answer's headers are in; false ends the transfer before its body.
  std::function<bool(const ResponseHead&)> on_head;
  // Every piece of the body, in order of arrival; false ends the transfer as failed.
  std::function<bool(std::string_view)> on_chunk;
};

// Opens libcurl and runs its global set-up (default TLS provider). Clients do this themselves at
// their first transfer, not when they are made; a call only learns early whether it can be done.
// Later calls repeat the first answer.
Status global_init();

// The first problem that makes `value` unusable as an HTTP header value, or nothing.
Status check_header_value(std::string_view value);

class HttpClient {
 public:
  // Fails when the client cannot be built with these settings (the text says why). Nothing of
  // libcurl is touched before the first transfer.
  static Result<HttpClient> create(ClientSettings settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends a GET and waits for the status and the whole body. Fails when no answer arrived
  // (not sent, name resolution, connection, certificate, or a time-out before the headers).
  // Redirects come back as answers. Safe to call from several threads at once.
  Result<Response> get(std::string_view url) const;

  // A GET whose body goes to the callbacks as it arrives, with no total time-out and no size
  // limit of the client's own; `headers` are extra request lines ("Accept: ..."). Fails with
  // the client's message when no answer came or an accepted body broke off.
  Result<ResponseHead> get_streamed(std::string_view url, const std::vector<std::string>& headers,
                                    const StreamCallbacks& callbacks) const;

  const ClientSettings& settings() const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvl::http
