// Touches every library of the Windows program once, statically linked, so a
// missing symbol, a stray DLL or a broken build shows before the program does.
#include <SDL.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <ft2build.h>
#include <hb-ft.h>
#include <hb.h>
#include <png.h>
#include <re2/re2.h>
#include <zip.h>
#include <zlib.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// Each check answers with an empty string when it passed, else with what went wrong.
using Check = std::string (*)(const std::vector<unsigned char>& font, std::string& info);

// Starts SDL with no subsystems, so only its core comes up. The platform name is taken before
// SDL_Quit, and the check passes only when that name is exactly "Windows". info is filled either
// way, so a FAIL line still shows the platform and version.
std::string checkSdl(const std::vector<unsigned char>&, std::string& info) {
  if (SDL_Init(0) != 0) return std::string("SDL_Init: ") + SDL_GetError();
  SDL_version v;
  SDL_GetVersion(&v);
  info = fmt::format("{} {}.{}.{}", SDL_GetPlatform(), v.major, v.minor, v.patch);
  bool windows = std::strcmp(SDL_GetPlatform(), "Windows") == 0;
  SDL_Quit();
  return windows ? "" : "not built for Windows";
}

cairo_status_t toString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Loads the font from memory with FreeType and draws "OK" in white on a transparent 120 x 60
// surface. It then counts the pixels that got any alpha and encodes the surface as PNG, which runs
// cairo, FreeType, libpng and zlib in one pass.
std::string checkCairo(const std::vector<unsigned char>& font, std::string& info) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) return "FT_Init_FreeType failed";
  FT_Face face;
  // FreeType reads the font in place from the vector's buffer, so font must outlive the face.
  if (FT_New_Memory_Face(lib, font.data(), static_cast<FT_Long>(font.size()), 0, &face) != 0) {
    FT_Done_FreeType(lib);
    return "FT_New_Memory_Face failed";
  }
  static const cairo_user_data_key_t key{};
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_font_face_set_user_data(ff, &key, face, [](void* f) { FT_Done_Face(static_cast<FT_Face>(f)); });

  const int w = 120, h = 60;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_font_face(cr, ff);
  cairo_set_font_size(cr, 40);
  cairo_move_to(cr, 10, 45);
  cairo_show_text(cr, "OK");
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  cairo_font_face_destroy(ff);
  // The pixels are read straight from memory next, so pending drawing must reach them first.
  cairo_surface_flush(s);

  int inked = 0;
  const unsigned char* px = cairo_image_surface_get_data(s);
  // Rows advance by the stride, which can be wider than w * 4. Each ARGB32 pixel is one native
  // 32-bit word, and on the little-endian machines Windows runs on, its alpha is byte 3.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (px[y * cairo_image_surface_get_stride(s) + x * 4 + 3] != 0) inked++;
  std::string png;
  cairo_status_t pst = cairo_surface_write_to_png_stream(s, toString, &png);
  cairo_surface_destroy(s);
  // Drops cairo's font caches, which hold the last reference to the face.
  cairo_debug_reset_static_data();
  // The face belongs to lib, so lib closes only after the cairo reset has let the face go.
  FT_Done_FreeType(lib);

  // The results are judged only after everything is freed, so no failure path leaves anything
  // open.
  if (st != CAIRO_STATUS_SUCCESS) return std::string("drawing: ") + cairo_status_to_string(st);
  if (inked == 0) return "the text left no ink";
  // On an empty or short png string, compare sees fewer than four bytes and does not match the PNG
  // signature, so it fails.
  if (pst != CAIRO_STATUS_SUCCESS || png.compare(0, 4, "\x89PNG") != 0) return "no PNG written";
  info = fmt::format("cairo {}, {} inked pixels, PNG of {} bytes (libpng {}, zlib {})", cairo_version_string(),
                     inked, png.size(), PNG_LIBPNG_VER_STRING, zlibVersion());
  return "";
}

// Shapes "kestrune" through FreeType's glyph functions. It passes when the 8 letters give 8 glyphs
// and none of them is glyph 0, the font's missing-character glyph.
std::string checkHarfbuzz(const std::vector<unsigned char>& font, std::string& info) {
  // READONLY mode with no destroy callback: the blob borrows font's bytes.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.data()), static_cast<unsigned>(font.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* hbf = hb_font_create(face);
  hb_ft_font_set_funcs(hbf);
  hb_buffer_t* buf = hb_buffer_create();
  const char* text = "kestrune";
  hb_buffer_add_utf8(buf, text, -1, 0, -1);
  hb_buffer_guess_segment_properties(buf);
  hb_shape(hbf, buf, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buf, &n);
  unsigned missing = 0;
  for (unsigned i = 0; i < n; i++)
    if (glyphs[i].codepoint == 0) missing++;
  hb_buffer_destroy(buf);
  hb_font_destroy(hbf);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  // For example, a font without 'k' gives n = 8 and missing = 1, so the message reads "8 glyphs, 1
  // missing".
  if (n != std::strlen(text) || missing != 0) return fmt::format("{} glyphs, {} missing", n, missing);
  info = fmt::format("harfbuzz {}, {} glyphs shaped through FreeType", hb_version_string(), n);
  return "";
}

std::string checkCurl(const std::vector<unsigned char>&, std::string& info) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return "curl_global_init failed";
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  std::string ssl = v->ssl_version ? v->ssl_version : "";
  CURL* h = curl_easy_init();
  bool made = h != nullptr;
  curl_easy_cleanup(h);
  curl_global_cleanup();
  info = fmt::format("libcurl {}, {}, zlib {}", v->version, ssl, v->libz_version ? v->libz_version : "none");
  if (!made) return "curl_easy_init failed";
  if (ssl.find("Schannel") == std::string::npos || !(v->features & CURL_VERSION_SSL)) return "no Schannel: " + ssl;
  return "";
}

// Writes a 5000-byte entry into an in-memory archive, reopens the archive from the same bytes and
// reads the entry back.
std::string checkZip(const std::vector<unsigned char>&, std::string& info) {
  // Identical bytes compress well, so the archive must end up smaller than the body, or the check
  // reports "not compressed".
  const std::string body(5000, 'k');
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!mem) return "zip_source_buffer_create failed";
  // An archive frees its source when it closes; the bytes must outlive two of them.
  zip_source_keep(mem);
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &err);
  if (!za) return std::string("zip_open_from_source: ") + zip_error_strerror(&err);
  zip_source_t* file = zip_source_buffer(za, body.data(), body.size(), 0);
  if (zip_file_add(za, "dir/file.txt", file, ZIP_FL_ENC_UTF_8) < 0) return "zip_file_add failed";
  if (zip_close(za) != 0) return "zip_close failed";

  zip_stat_t st;
  zip_source_stat(mem, &st);
  zip_source_keep(mem);
  za = zip_open_from_source(mem, ZIP_RDONLY, &err);
  if (!za) return std::string("reopening: ") + zip_error_strerror(&err);
  zip_file_t* f = zip_fopen(za, "dir/file.txt", 0);
  // One byte larger than body, so an entry longer than body shows up as a difference instead of
  // being cut to fit.
  std::string back(body.size() + 1, '\0');
  zip_int64_t got = f ? zip_fread(f, back.data(), back.size()) : -1;
  if (f) zip_fclose(f);
  zip_discard(za);
  zip_source_free(mem);
  // A failed read (-1) leaves an empty string, which never equals the 5000-byte body.
  back.resize(got < 0 ? 0 : static_cast<size_t>(got));
  if (back != body) return "the entry read back differs";
  info = fmt::format("libzip {}, {} bytes deflated into an archive of {}", zip_libzip_version(), body.size(), st.size);
  return st.size < body.size() ? "" : "not compressed";
}

std::string checkRe2(const std::vector<unsigned char>&, std::string& info) {
  int n = 0, m = 0;
  std::string step;
  if (!RE2::FullMatch("[3/11] Compiling the renderer", R"(\[(\d+)/(\d+)\]\s+(.*))", &n, &m, &step))
    return "no match";
  if (n != 3 || m != 11 || step != "Compiling the renderer") return "wrong groups";
  // The letter before the final "e" is ß, so this match needs \p{L} to recognise non-ASCII letters
  // in UTF-8.
  if (!RE2::PartialMatch("Größe", R"(\p{L}+e$)")) return "no Unicode classes";
  info = fmt::format("RE2 took [{}/{}] {}", n, m, step);
  return "";
}

std::string checkJson(const std::vector<unsigned char>&, std::string& info) {
  // nlohmann::json::parse throws on bad text. Nothing here catches it, so a parse failure ends the
  // program.
  auto j = nlohmann::json::parse(R"({"root": "C:\\kestrune", "picked": [1, 2]})");
  if (j["root"] != "C:\\kestrune" || j["picked"].size() != 2) return "wrong values";
  info = fmt::format("nlohmann/json {}.{}.{}, fmt {}", NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                     NLOHMANN_JSON_VERSION_PATCH, FMT_VERSION);
  return "";
}

}  // namespace

// Exits with 2 on wrong usage or an unreadable font, with 1 when any check fails, and with 0
// otherwise.
int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: check FONT.ttf\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (font.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  struct {
    const char* name;
    Check run;
  } checks[] = {{"sdl2", checkSdl},  {"cairo", checkCairo}, {"harfbuzz", checkHarfbuzz}, {"curl", checkCurl},
                {"libzip", checkZip}, {"re2", checkRe2},   {"json", checkJson}};
  int failed = 0;
  for (auto& c : checks) {
    std::string info;
    std::string why = c.run(font, info);
    if (why.empty()) {
      // %-8s pads each name to eight columns, so the results line up.
      std::printf("ok   %-8s %s\n", c.name, info.c_str());
    } else {
      std::printf("FAIL %-8s %s %s\n", c.name, why.c_str(), info.c_str());
      failed++;
    }
    // Each line as it comes: a hang then shows where.
    std::fflush(stdout);
  }
  std::puts(failed ? "FAILED" : "OK");
  std::fflush(stdout);
  return failed ? 1 : 0;
}
