/*
 * Exposes data linked into the program as symbol pairs marking each blob's first byte and the byte
 * past its last, handing each out as a string_view over that memory with no copy; readGameFS
 * serves the manifest under one fixed name.
 */
#include "embedded.h"

extern "C" {
#define BLOB(name) extern const char name##_begin[], name##_end[];
BLOB(kestrune_manifest)
BLOB(kestrune_catalog)
BLOB(kestrune_font_regular)
BLOB(kestrune_font_bold)
BLOB(kestrune_font_mono)
BLOB(kestrune_icon)
#undef BLOB
}

namespace kestrune {

namespace {
// The length is the distance between the two symbols, so an empty blob gives an empty view.
std::string_view view(const char* b, const char* e) { return {b, static_cast<size_t>(e - b)}; }
}  // namespace

std::string_view catalogJSON() { return view(kestrune_catalog_begin, kestrune_catalog_end); }
std::string_view fontRegular() { return view(kestrune_font_regular_begin, kestrune_font_regular_end); }
std::string_view fontBold() { return view(kestrune_font_bold_begin, kestrune_font_bold_end); }
std::string_view fontMono() { return view(kestrune_font_mono_begin, kestrune_font_mono_end); }
std::string_view iconPNG() { return view(kestrune_icon_begin, kestrune_icon_end); }

Result<std::string> readGameFS(std::string_view name) {
  // Only this exact name exists; the caller gets its own copy of the manifest's bytes.
  if (name == "game/launcher.json") return std::string(view(kestrune_manifest_begin, kestrune_manifest_end));
  return Error("open " + std::string(name) + ": file does not exist");
}

}  // namespace kestrune
