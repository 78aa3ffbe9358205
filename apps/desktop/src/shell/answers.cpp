/*
 * Builds the replies to requests from the web view and hands them to WebKit. A result becomes a
 * JSON envelope, the text becomes a GBytes without being copied, and finish_request sends it with
 * its headers; fail_request ends a request with an error instead. post_to_gui is the way from
 * other threads to the GUI loop, where a reply can be finished.
 */
#include <libsoup/soup.h>

#include <utility>

#include "parts.hpp"

namespace quarn::desktop::shell {

// The function moves to the heap because the idle source outlives this call. It runs once, since
// G_SOURCE_REMOVE ends the source, and the destroy notify then deletes it.
void post_to_gui(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string envelope(bool ok, const nlohmann::json& value) {
  nlohmann::json answer = {{"ok", ok}, {"value", value}};
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw in the
  // middle of an answer.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The GBytes points into the heap string's own buffer, so the string has to live until the last
// reference is dropped; the free function deletes it then.
GBytes* bytes_of(std::string text) {
  auto* heap = new std::string(std::move(text));
  return g_bytes_new_with_free_func(heap->data(), heap->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

// Takes over the caller's reference to body, which must not be used afterwards. The request stays
// the caller's to release.
void finish_request(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
                    bool no_store) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header map replaces the one WebKit would build, so it carries the type too.
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(APP_ORIGIN).c_str());
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace quarn::desktop::shell
