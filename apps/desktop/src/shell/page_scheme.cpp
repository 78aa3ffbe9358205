// The application's own scheme: every address is answered from the embedded files, and the
// package addresses from the built-in editor package.
#include <cstdint>
#include <string>
#include <vector>

#include "parts.hpp"

namespace quarn::desktop::shell {

namespace {

// Picks the source by the address's key: package keys go to the editor package, everything else to
// the embedded table. The two differ on a miss, as a package file gets a 404 answer while a
// missing embedded file fails the load.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const EmbeddedAssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<ServedFile> served;
  const std::string key = request_key(uri, APP_ORIGIN);
  // The second test also accepts the prefix without its last character, so that the bare package
  // address is not looked up among the embedded files.
  if (key.starts_with(PACKAGE_PREFIX) || key == PACKAGE_PREFIX.substr(0, PACKAGE_PREFIX.size() - 1)) {
    served = serve_package_request(editor_assets(), key);
    if (!served) {
      // The 9 is the length of the text without its terminating NUL; the bytes are static, so
      // nothing is copied or freed.
      finish_request(request, 404, "text/plain", g_bytes_new_static("not found", 9));
      return;
    }
  } else {
    served = serve_request(assets, uri);
  }
  if (!served) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, "the start page is missing");
    return;
  }
  // The file's bytes are moved to a heap vector that the GBytes then owns, which avoids a copy.
  // The free function deletes the vector when the last reference goes, possibly after this handler
  // has returned. Only the bytes are moved out, so the content type can still be read below.
  auto* heap = new std::vector<std::uint8_t>(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  finish_request(request, 200, std::string(served->content_type).c_str(), body);
}

}  // namespace

void serve_pages(WebKitWebContext* web_context, const EmbeddedAssetTable& assets) {
  // The const is cast away only to fit the callback's untyped pointer, and on_page_request casts
  // it back to const. The table is not copied, so it must outlive the requests served from it.
  webkit_web_context_register_uri_scheme(web_context, std::string(PAGE_SCHEME).c_str(), on_page_request,
                                         const_cast<EmbeddedAssetTable*>(&assets), nullptr);
}

}  // namespace quarn::desktop::shell
