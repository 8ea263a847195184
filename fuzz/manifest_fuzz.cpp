// The manifest decoder on any bytes: no crash; a manifest it accepts, written
// out again with every key in its place, decodes to the same manifest; and
// the operations the launcher runs on a fetched manifest hold up.
#include "manifest.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"

using kestrune::Json;
using kestrune::manifest;

namespace {

Json texts(const std::vector<std::string>& v) { return Json(v); }

Json encode(const manifest& m) {
  Json sources = Json::array();
  for (const auto& s : m.Sources) sources.push_back({{"repo", s.Repo}, {"ref", s.Ref}, {"dir", s.Dir}});
  Json choices = Json::array();
  for (const auto& c : m.Choices) choices.push_back({{"id", c.ID}, {"label", c.Label}, {"note", c.Note}});
  Json setup = Json::object();
  for (const auto& [k, v] : m.Setup) setup[k] = texts(v);
  Json note = Json::object();
  for (const auto& [k, v] : m.Note) note[k] = v;
  return {{"title", m.Title},
          {"repo", m.Repo},
          {"accent", m.Accent},
          {"note", note},
          {"game",
           {{"name", m.Game.Name},
            {"files", texts(m.Game.Files)},
            {"steam", m.Game.Steam},
            {"registry", texts(m.Game.Registry)},
            {"get", m.Game.Get}}},
          {"sources", sources},
          {"setup", setup},
          {"play", m.Play},
          {"choices", choices}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = kestrune::loadManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;

  const std::string once = encode(*m).dump();
  auto again = kestrune::loadManifest(once);
  if (!again || encode(*again).dump() != once) std::abort();

  std::string name = m->name();
  if (name.empty() || name.find('/') != std::string::npos) std::abort();
  std::vector<std::string> ids;
  for (const auto& c : m->Choices) ids.push_back(c.ID);
  if (m->picked(ids) != ids) std::abort();
  (void)m->filesText();
  (void)kestrune::parseAccent(m->Accent);
  (void)kestrune::perOS(m->Setup);
  (void)kestrune::perOS(m->Note);
  return 0;
}
