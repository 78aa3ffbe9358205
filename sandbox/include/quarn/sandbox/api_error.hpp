#pragma once
// The error record of the api command and of request refusals.

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::sandbox {

struct ApiError {
  std::uint16_t status = 0;
  std::string_view code;  // one of the four fixed codes below
  std::string message;

  static ApiError invalid_request(std::string message);  // 400 "invalid_request"
  static ApiError unauthorized(std::string message);     // 401 "unauthorized"
  static ApiError not_found(std::string message);        // 404 "not_found"
  static ApiError conflict(std::string message);         // 409 "conflict"

  bool operator==(const ApiError&) const = default;
};

// The website's host name that "is a web feature" messages name (build setting QUARN_WEB_HOST).
std::string_view web_host() noexcept;

// 404 "not_found": subject + " is a web feature; open " + web_host() + " for it".
ApiError web_feature_error(std::string_view subject);

}  // namespace quarn::sandbox
