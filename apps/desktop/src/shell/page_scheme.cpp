// The application's own scheme: every address is answered from the embedded files.
#include <cstdint>
#include <vector>

#include "parts.hpp"

namespace quarn::desktop::shell {

namespace {

// Answers one request of the page scheme; `data` is the table given at registration. Whatever
// serve_request returns goes out with status 200, and the request fails only when it returns
// nothing.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const EmbeddedAssetTable*>(data);
  auto served = serve_request(assets, webkit_uri_scheme_request_get_uri(request));
  if (!served) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, "the start page is missing");
    return;
  }
  // The bytes move to the heap because the reply may be read after this function returns. GBytes
  // points into the vector without copying, and its free function deletes the vector with the last
  // reference.
  auto* heap = new std::vector<std::uint8_t>(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  // finish_request takes `body`, so it is not released here.
  finish_request(request, 200, std::string(served->content_type).c_str(), body);
}

}  // namespace

// Registers the handler with a bare pointer to `assets` and no destroy callback, so the table must
// outlive the context. The const_cast only fits the gpointer parameter; the handler casts back to
// const.
void serve_pages(WebKitWebContext* web_context, const EmbeddedAssetTable& assets) {
  webkit_web_context_register_uri_scheme(web_context, std::string(PAGE_SCHEME).c_str(), on_page_request,
                                         const_cast<EmbeddedAssetTable*>(&assets), nullptr);
}

}  // namespace quarn::desktop::shell
