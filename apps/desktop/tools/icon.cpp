// Build-time tool: renders the logo to the window icon's pixels.
//
//   quarn-icon source OUT.cpp LOGO.svg      the 32 x 32 straight RGBA pixels as a generated source
//   quarn-icon png OUT.png LOGO.svg SIZE    a SIZE x SIZE PNG (the packaging icons)
//   quarn-icon ico OUT.ico LOGO.svg         a Windows icon (16 to 256 pixels)
//   quarn-icon icns OUT.icns LOGO.svg       an Apple icon (128, 256 and 512 pixels)

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "quarn-icon: " << message << "\n";
  std::exit(1);
}

GdkPixbuf* render(const char* svg, int size) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(svg, size, size, FALSE, &error);
  if (!pixbuf) fail(std::string("cannot render ") + svg + ": " + (error ? error->message : "unknown error"));
  if (gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size)
    fail("the logo did not render at " + std::to_string(size) + " x " + std::to_string(size));
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    pixbuf = with_alpha;
  }
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) != 4)
    fail("unexpected pixel format");
  return pixbuf;
}

std::string png_bytes(const char* svg, int size) {
  GdkPixbuf* pixbuf = render(svg, size);
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr))
    fail(std::string("cannot encode PNG: ") + error->message);
  std::string out(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

void big_endian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void write_all(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) fail(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: quarn-icon source OUT.cpp LOGO.svg | png OUT.png LOGO.svg SIZE");
  std::string_view mode = argv[1];
  if (mode == "png") {
    if (argc < 5) fail("png needs a size");
    GdkPixbuf* pixbuf = render(argv[3], std::atoi(argv[4]));
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, argv[2], "png", &error, nullptr))
      fail(std::string("cannot write ") + argv[2] + ": " + error->message);
    g_object_unref(pixbuf);
    return 0;
  }
  if (mode == "icns") {
    // Each entry: a four-letter type, its length with the header, then PNG data.
    std::string body;
    for (auto [type, size] : {std::pair{"ic07", 128}, {"ic08", 256}, {"ic09", 512}}) {
      std::string png = png_bytes(argv[3], size);
      body += type;
      big_endian(body, static_cast<std::uint32_t>(png.size() + 8));
      body += png;
    }
    std::string file = "icns";
    big_endian(file, static_cast<std::uint32_t>(body.size() + 8));
    write_all(argv[2], file + body);
    return 0;
  }
  if (mode == "ico") {
    // An ICO directory of PNG images, which every current reader takes.
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    const int count = static_cast<int>(std::size(sizes));
    std::vector<std::string> images;
    for (int size : sizes) images.push_back(png_bytes(argv[3], size));
    auto le16 = [](std::string& o, unsigned v) { o += static_cast<char>(v & 0xff); o += static_cast<char>((v >> 8) & 0xff); };
    auto le32 = [&](std::string& o, std::uint32_t v) { le16(o, v & 0xffff); le16(o, v >> 16); };
    std::string file;
    le16(file, 0);
    le16(file, 1);
    le16(file, static_cast<unsigned>(count));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(count);
    for (int i = 0; i < count; ++i) {
      file += static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]);
      file += static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]);
      file += '\0';  // no palette
      file += '\0';
      le16(file, 1);   // colour planes
      le16(file, 32);  // bits per pixel
      le32(file, static_cast<std::uint32_t>(images[i].size()));
      le32(file, offset);
      offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) file += image;
    write_all(argv[2], file);
    return 0;
  }
  if (mode != "source") fail("unknown mode");
  constexpr int SIZE = 32;
  GdkPixbuf* pixbuf = render(argv[3], SIZE);
  // gdk-pixbuf keeps straight (not premultiplied) alpha, which is what the window icon takes.
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "// Generated by quarn-icon from dist/static/img/logo.svg at build time. Do not edit.\n"
         "#include \"quarn/desktop/shell/icon.hpp\"\n\n"
         "namespace quarn::desktop::shell {\n\n"
         "const std::array<std::uint8_t, WINDOW_ICON_BYTES> WINDOW_ICON_RGBA = {";
  for (int y = 0; y < SIZE; ++y) {
    out << "\n   ";
    for (int x = 0; x < SIZE * 4; ++x) out << ' ' << static_cast<unsigned>(pixels[y * stride + x]) << ',';
  }
  out << "\n};\n\n}  // namespace quarn::desktop::shell\n";
  g_object_unref(pixbuf);
  if (!out) fail(std::string("cannot write ") + argv[2]);
  return 0;
}
