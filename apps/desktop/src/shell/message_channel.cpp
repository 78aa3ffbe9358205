// The script-message channel: the page-wide object sends a call here when its request on the
// call scheme fails. The message is the JSON text {cmd, args, key, id}; the reply is the envelope.
#include "parts.hpp"
#include "quarn/desktop/forms.hpp"
#include "quarn/desktop/nesting.hpp"

namespace quarn::desktop::shell {

namespace {

Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  return Responder([reply, js](bool ok, nlohmann::json value) {
    std::string text = envelope(ok, value);
    post_to_gui([reply, js, text = std::move(text)] {
      JSCValue* answer = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& channel = *static_cast<MessageChannel*>(data);
  Responder responder = responder_for(reply, jsc_value_get_context(value));
  if (!is_app_page(channel.page())) {
    responder.reject(std::string(FOREIGN_CALLER_MESSAGE));
    return TRUE;
  }
  nlohmann::json message = nlohmann::json::object();
  if (jsc_value_is_string(value)) {
    // All of the text: as C text it would end at a NUL, and what follows would go unseen.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    const std::string_view text(data ? data : "", data ? size : 0);
    // The body sits inside the arguments, inside the message.
    std::optional<sandbox::ApiError> refusal = refuse_deep_body(text, 2);
    if (!refusal) {
      if (auto parsed = parse_call_text(text))
        message = std::move(*parsed);
      else
        refusal = not_json_error();
    }
    if (bytes) g_bytes_unref(bytes);
    if (refusal) {
      responder.reject(api_error_json(*refusal));
      return TRUE;
    }
  }
  // The channel is open to every frame of the view; only the top page's script has the key.
  const auto key = message.is_object() ? message.find("key") : message.end();
  if (key == message.end() || !key->is_string() || key->get<std::string>() != channel.key) {
    responder.reject(std::string(FOREIGN_CALLER_MESSAGE));
    return TRUE;
  }
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("a command call needs a command name");
    return TRUE;
  }
  const auto id = message.find("id");
  std::string call_id = id != message.end() && id->is_string() ? id->get<std::string>() : std::string();
  nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
  channel.calls.dispatch(call_id, message["cmd"].get<std::string>(), std::move(args), std::move(responder));
  return TRUE;
}

}  // namespace

void carry_calls_by_message(WebKitUserContentManager* content, MessageChannel& channel) {
  const std::string handler(IPC_MESSAGE_HANDLER);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   &channel);
}

}  // namespace quarn::desktop::shell
