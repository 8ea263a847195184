// A stand-in for GitHub on 127.0.0.1, so the launcher can be tried offline:
// source archives of the sample port under any corvalent/<name>, release
// lists, and the launcher.json of most catalog ports.
//
// usage: kestrune-demo-server PORT_DIR CATALOG_JSON [PORT_FILE]
#include <httplib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "makezip.h"

using kestrune::testing::fileItem;
using kestrune::testing::makeZip;
using kestrune::testing::zipItem;
using Json = nlohmann::ordered_json;

namespace {

// One regular file of the sample port: its path relative to the port folder with forward slashes,
// its whole content, and its permission bits only.
struct portFile {
  std::string rel;
  std::string data;
  unsigned mode;
};

// Reads every regular file under dir, at any depth, fully into memory, keeping the permission bits
// from stat.
std::vector<portFile> readPort(const std::filesystem::path& dir) {
  std::vector<portFile> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    files.push_back({std::filesystem::relative(e.path(), dir).generic_string(), ss.str(), st.st_mode & 0777u});
  }
  // Sorted by path so that each archive lists its entries in the same order on every run, whatever
  // order the directory walk gave.
  std::sort(files.begin(), files.end(), [](const portFile& a, const portFile& b) { return a.rel < b.rel; });
  return files;
}

// Builds the launcher.json for the catalog entry at position index. Title and repo come from the
// entry, or are empty when missing. The accent cycles through six colours by position: index 7
// gets accents[1].
Json manifestFor(const Json& e, size_t index) {
  static const char* accents[] = {"#2F7FD0", "#4CC38A", "#D0342C", "#9B6BE0", "#E08A2F", "#2FB8C4"};
  Json m;
  m["title"] = e.value("title", "");
  m["repo"] = e.value("repo", "");
  m["accent"] = accents[index % 6];
  m["note"] = {{"default", "A sample port from the demo catalog. It builds from the same sample game folder "
                           "as the built-in game, and its setup only pretends to compile."}};
  m["game"] = {{"name", "Skyreach Tactics"}, {"files", {"data/skyreach.pak"}}, {"steam", "Skyreach Tactics"}};
  m["setup"] = {{"default", {"/bin/sh", "./setup.sh", "{game}"}}};
  m["play"] = "skyreach*";
  // Only entries at even positions (0, 2, 4, ...) offer choices, so the picker shows ports both
  // with and without them.
  if (index % 2 == 0)
    m["choices"] = Json::array({{{"id", "hd"}, {"label", "High-resolution textures"}, {"note", "About 2 GB more"}},
                                {{"id", "music"}, {"label", "Remastered music"}, {"note", ""}},
                                {{"id", "mods"}, {"label", "Community fixes"}, {"note", "Recommended"}}});
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT_DIR CATALOG_JSON [PORT_FILE]\n", argv[0]);
    return 2;
  }
  // The port is read once at start. Every archive is built from this snapshot, so later edits to
  // PORT_DIR are not served.
  const std::vector<portFile> port = readPort(argv[1]);
  Json catalog;
  {
    std::ifstream f(argv[2]);
    catalog = Json::parse(f);
  }
  // mu guards the archive cache, since httplib may answer requests on several threads.
  std::mutex mu;
  std::map<std::string, std::string> archives;  // by top folder name

  httplib::Server svr;
  // Lets the system pick a free port on the loopback address. A result of zero or less means no
  // socket could be bound.
  int listenPort = svr.bind_to_any_port("127.0.0.1");
  if (listenPort <= 0) {
    std::fprintf(stderr, "no port to listen on\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(listenPort);

  // GitHub's archive: everything under one top folder named repo-ref.
  svr.Get(R"(/corvalent/([^/]+)/archive/(.+)\.zip)", [&](const httplib::Request& q, httplib::Response& r) {
    // Top folder is name-ref. For example, /corvalent/demo/archive/main.zip gives "demo-main", and
    // every port file goes under it.
    std::string top = q.matches[1].str() + "-" + q.matches[2].str();
    // The lock is held while the zip is built, so two first requests for one top build it once.
    // Built archives stay cached for the server's life.
    std::lock_guard lock(mu);
    auto it = archives.find(top);
    if (it == archives.end()) {
      std::vector<zipItem> items;
      for (const portFile& f : port) items.push_back(fileItem(top + "/" + f.rel, f.data, f.mode));
      it = archives.emplace(top, makeZip(items)).first;
    }
    r.set_content(it->second, "application/zip");
  });

  // Every repo gets the same two releases, a draft v1.1.0-rc1 before a published v1.0.0. Their
  // html_url points at the tag page route below.
  svr.Get(R"(/repos/corvalent/([^/]+)/releases)", [&](const httplib::Request& q, httplib::Response& r) {
    std::string repo = "corvalent/" + q.matches[1].str();
    Json list = Json::array();
    list.push_back({{"tag_name", "v1.1.0-rc1"}, {"html_url", base + "/" + repo + "/releases/tag/v1.1.0-rc1"},
                    {"draft", true}});
    list.push_back({{"tag_name", "v1.0.0"}, {"html_url", base + "/" + repo + "/releases/tag/v1.0.0"},
                    {"draft", false}});
    r.set_content(list.dump(2), "application/json");
  });

  // Every fifth catalog port has no launcher.json, so the picker's error shows too.
  svr.Get(R"(/corvalent/([^/]+)/([^/]+)/launcher/launcher\.json)", [&](const httplib::Request& q,
                                                                        httplib::Response& r) {
    std::string repo = "corvalent/" + q.matches[1].str();
    // Answers with the first matching catalog entry not at a position with i % 5 == 4 (4, 9, 14,
    // ...). A later entry with the same repo can still answer.
    for (size_t i = 0; i < catalog.size(); i++) {
      if (catalog[i].value("repo", "") != repo || i % 5 == 4) continue;
      r.set_content(manifestFor(catalog[i], i).dump(2), "application/json");
      return;
    }
    r.status = 404;
    r.set_content("404: Not Found", "text/plain");
  });

  svr.Get(R"(/corvalent/([^/]+)/releases/tag/(.+))", [&](const httplib::Request& q, httplib::Response& r) {
    r.set_content("<html><body><h1>" + q.matches[1].str() + " " + q.matches[2].str() +
                      "</h1><p>Release notes of the demo server.</p></body></html>",
                  "text/html");
  });

  // The chosen port is written to PORT_FILE so that a script starting the server can find it.
  if (argc > 3) {
    std::ofstream(argv[3]) << listenPort << "\n";
  }
  std::printf("demo server listening on %s\n", base.c_str());
  // Flushed because stdout may be a pipe, and listen_after_bind below blocks.
  std::fflush(stdout);
  svr.listen_after_bind();
  return 0;
}
