/*
 * Decodes icon bytes, draws them centred on a transparent square canvas and writes the result as
 * PNG. drawFile reads the file and picks the decoder; drawPng and drawSvg each draw through a
 * cairo context, then hand the canvas to encode, which converts the pixels for encodePng. A step
 * that fails yields nothing rather than a partial picture. The cairo and GLib objects are held in
 * unique_ptr, so the early returns release them too.
 */
#include "platform/icon_renderer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "platform/png_encoder.h"
#include "platform/regular_file.h"

namespace tessaranth {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// A window with a title bar on a rounded tile: the look of "some application".
constexpr std::string_view kGenericSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">)"
    R"(<rect x="8" y="8" width="112" height="112" rx="24" fill="#5b6b7f"/>)"
    R"(<rect x="28" y="34" width="72" height="60" rx="6" fill="#eef1f5"/>)"
    R"(<rect x="28" y="34" width="72" height="14" rx="6" fill="#c3cbd6"/>)"
    R"(<circle cx="38" cy="41" r="3" fill="#5b6b7f"/>)"
    R"(<circle cx="48" cy="41" r="3" fill="#5b6b7f"/>)"
    R"(</svg>)";

struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
struct ContextFree {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Context = std::unique_ptr<cairo_t, ContextFree>;
struct ObjectFree {
  void operator()(void* object) const { g_object_unref(object); }
};
using SvgHandle = std::unique_ptr<RsvgHandle, ObjectFree>;
// g_error_free must not be given null; unique_ptr calls its deleter only for a non-null pointer,
// so holding "no error" is fine.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// cairo's PNG reader pulls the bytes through this.
struct PngSource {
  std::string_view rest;
};

// Delivers exactly the length asked for or fails: a cut-off file becomes a read error, which cairo
// reports through the status of the surface it returns. Each call moves the view past the bytes it
// copied.
cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* source = static_cast<PngSource*>(closure);
  if (length > source->rest.size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, source->rest.data(), length);
  source->rest.remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

// The caller makes sure that four bytes exist from `at` on. The cast to an unsigned byte keeps
// values from 0x80 up from being sign-extended into the higher bits. Bytes 00 00 01 00 give 256.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The side × side canvas, transparent.
Surface canvas(int side) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
  // cairo returns an error surface, not null, when creation fails, so the status is what tells.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

// cairo keeps premultiplied native-endian ARGB words; encodePng takes straight RGBA bytes.
std::optional<IconRenderer::Png> encode(cairo_surface_t* surface) {
  // cairo requires a flush before the pixels are read directly, so that pending drawing has
  // reached them.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data) return std::nullopt;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t word = 0;
      // Rows are stepped by cairo's stride, which may be more than width * 4. The pixel is copied
      // as a whole native word, so the shifts below work on either byte order.
      std::memcpy(&word, data + static_cast<std::size_t>(y) * stride + x * 4, 4);
      const std::uint32_t alpha = word >> 24;
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t value = (word >> (16 - 8 * channel)) & 0xFF;
        // Divides the alpha back out, rounding to nearest: a stored 64 at alpha 128 gives (64 *
        // 255 + 64) / 128 = 128. Alpha 0 is handled apart to avoid dividing by zero, and the
        // minimum keeps a channel larger than its alpha within a byte.
        out[channel] = alpha == 0 ? 0
                                  : static_cast<std::uint8_t>(std::min<std::uint32_t>(
                                        255, (value * 255 + alpha / 2) / alpha));
      }
      out[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return encodePng(width, height, rgba);
}

bool validSide(int side) { return side >= 1 && side <= IconRenderer::kMaxSide; }

// Ignores case in the name only, so the suffix must be passed in lower case: "ICON.SVG" matches
// ".svg".
bool endsWith(const std::string& name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(
      suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::optional<IconRenderer::Png> IconRenderer::drawPng(std::string_view bytes, int side) {
  if (!validSide(side)) return std::nullopt;
  // The signature, then the IHDR chunk's length, type, width and height.
  if (bytes.size() < 24 || !bytes.starts_with(kPngSignature) || bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  // Checked in the header, before cairo decodes and allocates. At 4096 × 4096 and four bytes a
  // pixel, the decoded picture is at most 64 MiB.
  if (bigEndian32(bytes, 16) > kMaxPngSide || bigEndian32(bytes, 20) > kMaxPngSide) {
    return std::nullopt;
  }
  PngSource source{bytes};
  Surface image(cairo_image_surface_create_from_png_stream(readPng, &source));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  const int width = cairo_image_surface_get_width(image.get());
  const int height = cairo_image_surface_get_height(image.get());
  if (width <= 0 || height <= 0) return std::nullopt;

  Surface surface = canvas(side);
  if (!surface) return std::nullopt;
  Context cr(cairo_create(surface.get()));
  // The longer edge fills the side and the shorter one is centred. A 200 × 100 picture at side 64
  // has scale 0.32, is drawn 64 × 32 and moves down by 16. The translation comes before the
  // scaling so that its offsets count in canvas pixels.
  const double scale = static_cast<double>(side) / std::max(width, height);
  cairo_translate(cr.get(), (side - width * scale) / 2, (side - height * scale) / 2);
  cairo_scale(cr.get(), scale, scale);
  cairo_set_source_surface(cr.get(), image.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
  // Edge pixels are not smeared outward when the picture is scaled up.
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  // Only the picture's own rectangle is filled: with the pad extend mode, painting the whole
  // canvas would spread the edge colours over the transparent margins.
  cairo_rectangle(cr.get(), 0, 0, width, height);
  cairo_fill(cr.get());
  // A cairo context keeps its first error, so one check here covers the drawing calls above.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cr.reset();
  return encode(surface.get());
}

std::optional<IconRenderer::Png> IconRenderer::drawSvg(std::string_view bytes, int side) {
  if (!validSide(side) || bytes.empty()) return std::nullopt;
  GError* rawError = nullptr;
  SvgHandle handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()),
                                             bytes.size(), &rawError));
  // Takes ownership before the handle is tested, so a parse error is freed on the early return as
  // well.
  std::unique_ptr<GError, ErrorFree> error(rawError);
  if (!handle) return std::nullopt;

  Surface surface = canvas(side);
  if (!surface) return std::nullopt;
  Context cr(cairo_create(surface.get()));
  // librsvg fits the document into the viewport keeping its aspect, centred.
  const RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
  GError* renderError = nullptr;
  const bool drawn = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &renderError);
  error.reset(renderError);
  if (!drawn || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cr.reset();
  return encode(surface.get());
}

std::optional<IconRenderer::Png> IconRenderer::drawFile(const std::filesystem::path& file,
                                                        int side) {
  if (!validSide(side)) return std::nullopt;
  const auto read = RegularFile::read(file, kMaxFileBytes);
  if (!read) return std::nullopt;
  // The content decides for PNG and is tested first, so a PNG named "x.svg" is still drawn as PNG.
  // SVG has no fixed signature and is recognised by the file name.
  if (std::string_view(read->bytes).starts_with(kPngSignature)) return drawPng(read->bytes, side);
  const std::string name = file.filename().string();
  if (endsWith(name, ".svg") || endsWith(name, ".svgz")) return drawSvg(read->bytes, side);
  return std::nullopt;
}

std::string_view IconRenderer::genericSvg() { return kGenericSvg; }

// Takes the same path as any other SVG, so a side out of range gives nothing here too.
std::optional<IconRenderer::Png> IconRenderer::drawGeneric(int side) {
  return drawSvg(kGenericSvg, side);
}

}  // namespace tessaranth
