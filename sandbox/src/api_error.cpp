/*
 * Builds ApiError values, pairing each HTTP status with its code text, and words the refusal for
 * features that belong to the web site.
 */
#include "quarn/sandbox/api_error.hpp"

#include <utility>

#ifndef QUARN_WEB_HOST
#error "QUARN_WEB_HOST must be set by the build"
#endif

namespace quarn::sandbox {

ApiError ApiError::invalid_request(std::string message) { return {400, "invalid_request", std::move(message)}; }
ApiError ApiError::unauthorized(std::string message) { return {401, "unauthorized", std::move(message)}; }
ApiError ApiError::not_found(std::string message) { return {404, "not_found", std::move(message)}; }
ApiError ApiError::conflict(std::string message) { return {409, "conflict", std::move(message)}; }

// The macro must expand to a string literal, so the view stays valid for the whole process.
std::string_view web_host() noexcept { return QUARN_WEB_HOST; }

// The subject opens the sentence, so "sharing" gives "sharing is a web feature; open ...".
ApiError web_feature_error(std::string_view subject) {
  std::string message(subject);
  message += " is a web feature; open ";
  message += web_host();
  message += " for it";
  return ApiError::not_found(std::move(message));
}

}  // namespace quarn::sandbox
