// The scheme that carries command calls: a POST of the arguments' JSON text to
// "quarn-ipc://localhost/<command>?call=<id>", answered with the call's envelope.
#include <libsoup/soup.h>

#include <optional>

#include "parts.hpp"
#include "quarn/desktop/forms.hpp"
#include "quarn/desktop/nesting.hpp"

namespace quarn::desktop::shell {

namespace {

// An empty string means the request had no body, and nullopt means reading it failed. The getter
// hands over a reference to the stream, which is why the body is unreferenced at the end along
// with the sink.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return std::string();
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  GError* error = nullptr;
  // Copies the whole body synchronously and closes both streams. The result is the byte count, or
  // -1 with the error set, so a count of 0 is still a success.
  gssize copied = g_output_stream_splice(
      sink, body,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      nullptr, &error);
  std::optional<std::string> text;
  if (copied >= 0) {
    auto* memory = G_MEMORY_OUTPUT_STREAM(sink);
    // The length is passed explicitly because the stream's buffer is not NUL-terminated and the
    // body may itself hold a NUL. The bytes are copied here, since the buffer goes away with the
    // sink below.
    text = std::string(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                       g_memory_output_stream_get_data_size(memory));
  }
  if (error) g_error_free(error);
  g_object_unref(sink);
  g_object_unref(body);
  return text;
}

// Answers at once, for refusals made inside the request handler before the call is dispatched.
// Calls that reach dispatch are answered through responder_for instead.
void answer(WebKitURISchemeRequest* request, bool ok, const nlohmann::json& value) {
  finish_request(request, 200, "application/json", bytes_of(envelope(ok, value)), true);
}

// Answers the request on the GUI thread, from whichever thread the call is answered on.
Responder responder_for(WebKitURISchemeRequest* request) {
  // The handler returns before a dispatched call has to be answered, so this reference keeps the
  // request alive until then. The closure posted below drops it once the request is finished.
  g_object_ref(request);
  return Responder([request](bool ok, nlohmann::json value) {
    // The envelope is built on the answering thread, so only finished text crosses to the GUI
    // thread. The inner lambda is mutable because it moves that text out when it runs.
    std::string text = envelope(ok, value);
    post_to_gui([request, text = std::move(text)]() mutable {
      finish_request(request, 200, "application/json", bytes_of(std::move(text)), true);
      g_object_unref(request);
    });
  });
}

// Checks run from cheapest to costliest: the switch, then the caller, command and method, then the
// body's nesting, then its syntax. Only a call that passes them all is dispatched, and each
// refusal finishes the request itself and returns.
void on_call_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& scheme = *static_cast<CallScheme*>(data);
  // The request is failed rather than answered, because only a rejected fetch makes the page
  // script turn to the message channel. An answer with an error envelope would count as the call's
  // result and end it there.
  if (scheme.fail_every_request) {
    fail_request(request, G_IO_ERROR_FAILED, "the call scheme is off");
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // A request without an Origin header stays nullopt, which keeps it distinct from one whose
  // header is empty when invoke_allowed judges it. The view borrows the header's text and must not
  // outlive the request.
  std::optional<std::string_view> origin;
  if (origin_header) origin = origin_header;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto command = ipc_command(uri);
  // The null test on the method has to come before the comparison, as a string_view cannot be
  // built from a null pointer. All of this is decided before any of the body is read.
  if (!invoke_allowed(origin, scheme.page()) || !command || !method || std::string_view(method) != "POST") {
    // Even the 403 carries an envelope: the page script does not look at the status, it parses the
    // text and rejects the call with the envelope's value.
    finish_request(request, 403, "application/json",
                   bytes_of(envelope(false, std::string(FOREIGN_CALLER_MESSAGE))), true);
    return;
  }
  auto body = read_body(request);
  // A call without a body runs with an empty object as its arguments.
  nlohmann::json args = nlohmann::json::object();
  if (body && !body->empty()) {
    // Nesting is checked on the raw text, before the parser builds anything from it. The 1 counts
    // the arguments the body sits inside; the message channel passes 2, because there the
    // arguments sit inside a message as well.
    if (auto refusal = refuse_deep_body(*body, 1)) {
      answer(request, false, api_error_json(*refusal));
      return;
    }
    auto parsed = parse_call_text(*body);
    if (!parsed) {
      answer(request, false, api_error_json(not_json_error()));
      return;
    }
    args = std::move(*parsed);
  }
  // The id lets a call that arrives again over the message channel be recognised and not run
  // twice; an address without one passes an empty id. The answer may come later and from another
  // thread, through the responder.
  scheme.calls.dispatch(ipc_call_id(uri).value_or(""), std::move(*command), std::move(args), responder_for(request));
}

}  // namespace

// The scheme is registered by address and with no destroy function, so the caller keeps ownership
// and must keep it alive as long as requests can arrive.
void carry_calls_by_scheme(WebKitWebContext* web_context, CallScheme& scheme) {
  webkit_web_context_register_uri_scheme(web_context, std::string(IPC_SCHEME).c_str(), on_call_request, &scheme,
                                         nullptr);
}

}  // namespace quarn::desktop::shell
