// Build tool: decodes a 32 by 32 PNG into straight-alpha RGBA rows and writes them as the C++
// definition of context::DEFAULT_WINDOW_ICON_RGBA.
//   icon_rgba_tool INPUT.png OUTPUT.cpp
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <memory>

// Exits with 2 on wrong usage and 1 on any load, format or write failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_rgba_tool INPUT.png OUTPUT.cpp\n");
    return 2;
  }
  GError* error = nullptr;
  // The unique_ptr drops the pixbuf's reference on every return path.
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new_from_file(argv[1], &error), g_object_unref);
  if (!pixbuf) {
    std::fprintf(stderr, "icon_rgba_tool: %s: %s\n", argv[1], error ? error->message : "?");
    // The GError is set only on failure, and it belongs to the caller, so it is freed here.
    if (error) g_error_free(error);
    return 1;
  }
  GdkPixbuf* p = pixbuf.get();
  int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
  int channels = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  // The size and 8-bit checks make the output exactly 32*32*4 = 4096 values, the declared array
  // size. An image with fewer than 3 channels is refused.
  if (w != 32 || h != 32 || gdk_pixbuf_get_bits_per_sample(p) != 8 || channels < 3) {
    std::fprintf(stderr, "icon_rgba_tool: %s is not a 32x32 8-bit image\n", argv[1]);
    return 1;
  }
  const guchar* px = gdk_pixbuf_read_pixels(p);
  std::ofstream out(argv[2]);
  out << "// Generated from " << argv[1] << " at build time.\n"
      << "#include \"context/context.hpp\"\n\nnamespace context {\n"
      << "const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON_RGBA = {\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows are addressed by the row stride, not by w*channels, because pixbuf rows may carry
      // padding.
      const guchar* q = px + y * stride + x * channels;
      // A 3-channel image has no alpha, so every pixel is written fully opaque.
      int a = channels == 4 ? q[3] : 255;
      out << int(q[0]) << ',' << int(q[1]) << ',' << int(q[2]) << ',' << a << ',';
    }
    out << '\n';
  }
  out << "};\n}  // namespace context\n";
  return out.good() ? 0 : 1;
}
