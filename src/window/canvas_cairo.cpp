#include "canvas_cairo.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_PARAMETER_TAGS_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace kestrune {

namespace {

// One shaped line: glyphs from the pen's start on the baseline.
struct shapedRun {
  std::vector<cairo_glyph_t> glyphs;
  double width = 0;
};

struct textHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using runMap = std::unordered_map<std::string, shapedRun, textHash, std::equal_to<>>;

// Shaped lines are kept in two generations per face; a generation holds at
// most this many lines and bytes, so a face keeps at most twice as much.
constexpr size_t runsKept = 256;
constexpr size_t runBytesKept = size_t{1} << 20;
// Longer lines are shaped afresh each time: a line on screen is far shorter,
// and keeping long ones would let one line of output fill the memory.
constexpr size_t longestKept = 1024;

// What a kept line costs: its text, its glyphs and the map's own share.
size_t runCost(std::string_view line, const shapedRun& run) {
  return line.size() + run.glyphs.size() * sizeof(cairo_glyph_t) + 64;
}

}  // namespace

struct FontSource {
  std::string_view bytes;
  std::shared_ptr<const std::string> owned;  // what bytes views, unless they last anyway
  int kind = kindRegular;
};

struct Face {
  std::shared_ptr<FontSource> src;
  double px = 0;
  double ascent = 0;      // baseline below the top of the line box
  double lineHeight = 0;  // from one baseline to the next
  FT_Face ft = nullptr;   // cairo's, for drawing
  // HarfBuzz measures through an FT_Face of its own: FreeType's auto-hinter,
  // which cairo's drawing runs, may leave cairo's FT_Face at another size.
  hb_font_t* hb = nullptr;
  hb_buffer_t* buf = nullptr;
  cairo_font_face_t* cface = nullptr;
  cairo_scaled_font_t* scaled = nullptr;
  std::vector<cairo_glyph_t> glyphs;  // scratch for drawing
  // Shaping is most of a frame's cost and the same lines come every frame.
  runMap runs, oldRuns;
  size_t runBytes = 0, oldRunBytes = 0;
  shapedRun scratch;  // a line too long to keep, until the next one is shaped

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face() {
    if (buf) hb_buffer_destroy(buf);
    if (hb) hb_font_destroy(hb);
    if (scaled) cairo_scaled_font_destroy(scaled);
    if (cface) cairo_font_face_destroy(cface);
  }
};

namespace {

// One library for the whole program, never freed: cairo keeps recently used
// fonts (and with them FT_Faces) alive after we let go of them.
FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) throw std::runtime_error("FreeType cannot start");
    return l;
  }();
  return lib;
}

std::string ftMessage(FT_Error err) {
  const char* s = FT_Error_String(err);
  return s ? s : "FreeType error " + std::to_string(err);
}

// What cairo's font face owns: the FT_Face and the bytes under it.
struct ftHold {
  FT_Face ft;
  std::shared_ptr<const std::string> bytes;
};

const cairo_user_data_key_t holdKey{};

void releaseHold(void* p) {
  auto* h = static_cast<ftHold*>(p);
  FT_Done_Face(h->ft);
  delete h;
}

// Ligatures in monospaced text look wrong and make shaping much slower.
const hb_feature_t monoFeatures[] = {
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

shapedRun shape(Face& f, std::string_view line) {
  shapedRun run;
  if (line.empty()) return run;
  hb_buffer_clear_contents(f.buf);
  int n8 = static_cast<int>(std::min(line.size(), static_cast<size_t>(std::numeric_limits<int>::max())));
  hb_buffer_add_utf8(f.buf, line.data(), n8, 0, n8);
  hb_buffer_guess_segment_properties(f.buf);
  bool mono = f.src->kind == kindMono;
  hb_shape(f.hb, f.buf, mono ? monoFeatures : nullptr, mono ? 2 : 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(f.buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(f.buf, &n);
  double pen = 0;
  run.glyphs.reserve(n);
  for (unsigned i = 0; i < n; i++) {
    // 26.6 fixed point, y upward.
    run.glyphs.push_back({info[i].codepoint, pen + pos[i].x_offset / 64.0, -pos[i].y_offset / 64.0});
    double adv = pos[i].x_advance / 64.0;
    // cairo puts glyphs on whole pixels: whole advances keep columns even.
    pen += mono ? std::round(adv) : adv;
  }
  run.width = pen;
  return run;
}

// The shaped line, valid until the next call for the same face.
const shapedRun& shaped(Face& f, std::string_view line) {
  if (line.size() > longestKept) {
    f.scratch = shape(f, line);
    return f.scratch;
  }
  if (auto it = f.runs.find(line); it != f.runs.end()) return it->second;
  runMap::node_type node;
  if (auto old = f.oldRuns.find(line); old != f.oldRuns.end()) {
    node = f.oldRuns.extract(old);
    f.oldRunBytes -= runCost(line, node.mapped());
  }
  shapedRun run = node ? std::move(node.mapped()) : shape(f, line);
  size_t cost = runCost(line, run);
  if (f.runs.size() >= runsKept || f.runBytes + cost > runBytesKept) {
    f.oldRuns = std::move(f.runs);
    f.oldRunBytes = f.runBytes;
    f.runs = runMap();
    f.runBytes = 0;
  }
  f.runBytes += cost;
  return f.runs.emplace(std::string(line), std::move(run)).first->second;
}

class cairoCanvas : public Canvas {
public:
  // Takes over one reference to surf.
  cairoCanvas(cairo_surface_t* surf, int x, int y, int w, int h) : surf_(surf), cr_(cairo_create(surf)) {
    int sw = cairo_image_surface_get_width(surf), sh = cairo_image_surface_get_height(surf);
    x0_ = std::clamp(x, 0, sw);
    y0_ = std::clamp(y, 0, sh);
    x1_ = std::clamp(x + std::max(w, 0), x0_, sw);
    y1_ = std::clamp(y + std::max(h, 0), y0_, sh);
    if (x0_ != 0 || y0_ != 0 || x1_ != sw || y1_ != sh) {
      cairo_rectangle(cr_, x0_, y0_, x1_ - x0_, y1_ - y0_);
      cairo_clip(cr_);
    }
  }
  ~cairoCanvas() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surf_);
  }
  cairoCanvas(const cairoCanvas&) = delete;
  cairoCanvas& operator=(const cairoCanvas&) = delete;

  int width() const override { return cairo_image_surface_get_width(surf_); }
  int height() const override { return cairo_image_surface_get_height(surf_); }

  void FillRect(float x, float y, float w, float h, colour c) override {
    source(c);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }

  void FillCircle(float cx, float cy, float r, colour c) override {
    if (!(r > 0)) return;
    source(c);
    cairo_new_path(cr_);
    cairo_arc(cr_, cx, cy, r, 0, 2 * std::numbers::pi);
    cairo_fill(cr_);
  }

  void StrokeLine(float x0, float y0, float x1, float y1, float w, colour c) override {
    source(c);
    cairo_set_line_width(cr_, w);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
  }

  void Text(Face& f, std::string_view s, float x, float y, colour c) override {
    std::vector<cairo_glyph_t>& g = f.glyphs;
    g.clear();
    double baseline = y + f.ascent;
    for (size_t begin = 0;;) {
      size_t end = s.find('\n', begin);
      const shapedRun& run = shaped(f, s.substr(begin, end == std::string_view::npos ? end : end - begin));
      for (cairo_glyph_t glyph : run.glyphs) {
        glyph.x += x;
        glyph.y += baseline;
        g.push_back(glyph);
      }
      if (end == std::string_view::npos) break;
      begin = end + 1;
      baseline += f.lineHeight;
    }
    if (g.empty()) return;
    source(c);
    cairo_set_scaled_font(cr_, f.scaled);
    cairo_show_glyphs(cr_, g.data(), static_cast<int>(g.size()));
  }

  std::unique_ptr<Canvas> Sub(int x, int y, int w, int h) override {
    int l = std::max(x, x0_), t = std::max(y, y0_);
    int r = std::min(x + std::max(w, 0), x1_), b = std::min(y + std::max(h, 0), y1_);
    return std::make_unique<cairoCanvas>(cairo_surface_reference(surf_), l, t, std::max(r - l, 0), std::max(b - t, 0));
  }

  std::vector<uint8_t> Pixels() override {
    cairo_surface_flush(surf_);
    int w = width(), h = height(), stride = cairo_image_surface_get_stride(surf_);
    const uint8_t* data = cairo_image_surface_get_data(surf_);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    if (!data) return out;
    uint8_t* o = out.data();
    for (int row = 0; row < h; row++) {
      const auto* p = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(row) * stride);
      for (int col = 0; col < w; col++, o += 4) {
        uint32_t v = p[col];
        uint32_t a = v >> 24;
        uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        // Premultiplied in cairo, straight in the picture.
        if (a != 0 && a != 255) {
          r = (r * 255 + a / 2) / a;
          g = (g * 255 + a / 2) / a;
          b = (b * 255 + a / 2) / a;
        }
        o[0] = static_cast<uint8_t>(r);
        o[1] = static_cast<uint8_t>(g);
        o[2] = static_cast<uint8_t>(b);
        o[3] = static_cast<uint8_t>(a);
      }
    }
    return out;
  }

private:
  void source(colour c) { cairo_set_source_rgba(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

  cairo_surface_t* surf_;
  cairo_t* cr_;
  int x0_, y0_, x1_, y1_;  // the area this canvas may change
};

std::unique_ptr<Canvas> canvasOn(cairo_surface_t* surf) {
  if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
    std::string why = cairo_status_to_string(cairo_surface_status(surf));
    cairo_surface_destroy(surf);
    throw std::runtime_error("drawing surface: " + why);
  }
  return std::make_unique<cairoCanvas>(surf, 0, 0, cairo_image_surface_get_width(surf),
                                       cairo_image_surface_get_height(surf));
}

}  // namespace

Result<std::shared_ptr<FontSource>> newFontSource(std::string_view ttf, int kind, bool lasting) {
  auto src = std::make_shared<FontSource>();
  if (!lasting) {
    src->owned = std::make_shared<const std::string>(ttf);
    ttf = *src->owned;
  }
  src->bytes = ttf;
  src->kind = kind;
  FT_Face probe = nullptr;
  FT_Error err = FT_New_Memory_Face(library(), reinterpret_cast<const FT_Byte*>(src->bytes.data()),
                                    static_cast<FT_Long>(src->bytes.size()), 0, &probe);
  if (err != 0) return Error("font: " + ftMessage(err));
  bool scalable = FT_IS_SCALABLE(probe);
  FT_Done_Face(probe);
  if (!scalable) return Error("font: not a scalable font");
  return src;
}

std::shared_ptr<Face> newFace(const std::shared_ptr<FontSource>& src, double px) {
  auto f = std::make_shared<Face>();
  f->src = src;
  f->px = px;
  FT_Face ft = nullptr;
  // Each face has an FT_Face of its own: cairo resizes the FT_Face it draws with.
  if (FT_Error err = FT_New_Memory_Face(library(), reinterpret_cast<const FT_Byte*>(src->bytes.data()),
                                        static_cast<FT_Long>(src->bytes.size()), 0, &ft))
    throw std::runtime_error("font: " + ftMessage(err));
  FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(px * 64)), 72, 72);
  // Light text on a dark ground looks thin without darkened stems.
  FT_Bool darken = 1;
  FT_Parameter prop{FT_PARAM_TAG_STEM_DARKENING, &darken};
  FT_Face_Properties(ft, 1, &prop);
  f->ft = ft;
  double upem = ft->units_per_EM ? ft->units_per_EM : 1000;
  f->ascent = ft->ascender * px / upem;
  f->lineHeight = ft->height * px / upem;

  FT_Face measure = nullptr;
  if (FT_Error err = FT_New_Memory_Face(library(), reinterpret_cast<const FT_Byte*>(src->bytes.data()),
                                        static_cast<FT_Long>(src->bytes.size()), 0, &measure)) {
    FT_Done_Face(ft);
    throw std::runtime_error("font: " + ftMessage(err));
  }
  FT_Set_Char_Size(measure, 0, static_cast<FT_F26Dot6>(std::lround(px * 64)), 72, 72);
  FT_Face_Properties(measure, 1, &prop);
  f->hb = hb_ft_font_create_referenced(measure);
  FT_Done_Face(measure);  // HarfBuzz holds its own reference
  f->buf = hb_buffer_create();

  f->cface = cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_FORCE_AUTOHINT);
  auto* hold = new ftHold{ft, src->owned};
  if (cairo_font_face_set_user_data(f->cface, &holdKey, hold, releaseHold) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(f->cface);
    f->cface = nullptr;
    releaseHold(hold);
    throw std::runtime_error("font: out of memory");
  }
  cairo_matrix_t size, ctm;
  cairo_matrix_init_scale(&size, px, px);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  f->scaled = cairo_scaled_font_create(f->cface, &size, &ctm, opts);
  cairo_font_options_destroy(opts);
  return f;
}

double advance(Face& f, std::string_view line) { return shaped(f, line).width; }
double facePixels(const Face& f) { return f.px; }
int faceKind(const Face& f) { return f.src->kind; }
size_t shapedLines(const Face& f) { return f.runs.size() + f.oldRuns.size(); }
size_t shapedBytes(const Face& f) { return f.runBytes + f.oldRunBytes; }

std::unique_ptr<Canvas> newCairoCanvas(int w, int h) {
  return canvasOn(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
}

Status writePng(const std::vector<uint8_t>& rgba, int w, int h, std::ostream& out) {
  if (w <= 0 || h <= 0 || rgba.size() != static_cast<size_t>(w) * h * 4) return Error("png: no picture");
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return Error("png: no memory");
  }
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  const uint8_t* in = rgba.data();
  for (int row = 0; row < h; row++) {
    auto* p = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * stride);
    for (int col = 0; col < w; col++, in += 4) {
      uint32_t a = in[3];
      // cairo wants premultiplied words.
      auto pm = [a](uint32_t v) { return (v * a + 127) / 255; };
      p[col] = (a << 24) | (pm(in[0]) << 16) | (pm(in[1]) << 8) | pm(in[2]);
    }
  }
  cairo_surface_mark_dirty(s);
  auto sink = [](void* closure, const unsigned char* bytes, unsigned int n) {
    auto* o = static_cast<std::ostream*>(closure);
    o->write(reinterpret_cast<const char*>(bytes), n);
    return *o ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
  };
  cairo_status_t st = cairo_surface_write_to_png_stream(s, sink, &out);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return Error(std::string("png: ") + cairo_status_to_string(st));
  return std::nullopt;
}

std::unique_ptr<Canvas> newCairoCanvasFor(uint8_t* pixels, int w, int h, int stride) {
  return canvasOn(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, stride));
}

}  // namespace kestrune
