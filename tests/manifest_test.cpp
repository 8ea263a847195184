/*
 * Tests manifest decoding and the rules the manifest helpers keep, each as a table of inputs and
 * expected results. Decoding cases either expect an error whose message contains a given
 * substring, or succeed and run a check on the decoded manifest. Later tests cover choosing the
 * per-OS entry, deriving the name from the repo, filtering picked choices, joining the files text,
 * parsing accent colours and rejecting source dirs that leave the build root. The last test
 * decodes the launcher.json shipped with the sources.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include "json.h"
#include "testutil.h"

using namespace kestrune;

TEST(Manifest, Decoding) {
  struct Case {
    const char* doc;
    // Exactly one of err and check is set per case: failing cases leave check null, and it is
    // never called for them.
    const char* err;  // substring of the error, or nullptr for success
    std::function<void(const manifest&)> check;
  };
  // Keys match regardless of case, as "REPO" filling Repo shows. When both "title" and "Title"
  // appear, "Title" wins here. A null value decodes as empty, and unknown keys are skipped
  // whatever their shape.
  std::vector<Case> cases = {
      {R"({"Title":"A","REPO":"o/p"})", nullptr,
       [](const manifest& m) {
         EXPECT_EQ(m.Title, "A");
         EXPECT_EQ(m.Repo, "o/p");
       }},
      {R"({"title":"exact","Title":"folded"})", nullptr, [](const manifest& m) { EXPECT_EQ(m.Title, "folded"); }},
      {R"({"game":{"files":"bin/a.exe"}})", "game.files", nullptr},
      {R"({"title":3})", "title", nullptr},
      {R"({"title":null,"unknown":{"x":[1,2]},"play":"p*"})", nullptr,
       [](const manifest& m) {
         EXPECT_EQ(m.Title, "");
         EXPECT_EQ(m.Play, "p*");
       }},
      {R"({"setup":{"windows":[],"default":["make"]},"note":{"default":"hi"}})", nullptr,
       [](const manifest& m) {
         EXPECT_EQ(m.Setup.at("windows").size(), 0u);
         EXPECT_EQ(m.Note.at("default"), "hi");
       }},
      {R"({"sources":[{"Repo":"o/x","ref":"v1","dir":"x"}],"choices":[{"id":"a","label":"A"}]})", nullptr,
       [](const manifest& m) {
         ASSERT_EQ(m.Sources.size(), 1u);
         EXPECT_EQ(m.Sources[0].Repo, "o/x");
         EXPECT_EQ(m.Sources[0].Dir, "x");
         ASSERT_EQ(m.Choices.size(), 1u);
         EXPECT_EQ(m.Choices[0].Label, "A");
       }},
      {R"({"sources":{"repo":"o/x"}})", "sources", nullptr},
      {R"({"title": "A",)", "invalid JSON", nullptr},
      {R"({"title": "A", "size": 1e999})", "invalid JSON", nullptr},
      {R"([1,2])", "an object", nullptr},
  };
  // SCOPED_TRACE puts the document into every failure message, so a failing row can be found in
  // the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto m = loadManifest(c.doc);
    if (c.err) {
      ASSERT_FALSE(m.ok());
      EXPECT_NE(m.error().message().find(c.err), std::string::npos) << m.error().message();
    } else {
      ASSERT_TRUE(m.ok()) << m.error().message();
      c.check(*m);
    }
  }
}

// The key for this system is used whenever it is present, even when it maps to an empty list, so
// "default" is only the fallback. A key that merely starts with a system name, such as "windowsx",
// does not match, and with no "default" the result is empty.
TEST(Manifest, PerOSPresentKeyWinsEvenWhenEmpty) {
  std::map<std::string, std::vector<std::string>> setup{{systemKey, {}}, {"default", {"make"}}};
  EXPECT_TRUE(perOS(setup).empty());
  setup.erase(systemKey);
  EXPECT_EQ(perOS(setup), std::vector<std::string>{"make"});
  EXPECT_EQ(perOS(std::map<std::string, std::string>{{"windowsx", "no"}}), "");
}

// The name is the repo's last path segment. A trailing slash is ignored, and an empty repo gives
// ".".
TEST(Manifest, NamePickedFilesText) {
  manifest m;
  for (auto [repo, want] : std::vector<std::pair<std::string, std::string>>{
           {"owner/port", "port"}, {"owner/port/", "port"}, {"", "."}, {"solo", "solo"}}) {
    m.Repo = repo;
    EXPECT_EQ(m.name(), want) << repo;
  }
  m.Choices = {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}};
  // picked keeps only known ids, in Choices order rather than request order: {"b","x","a"} gives
  // {"a","b"}. It matches ids, not labels.
  EXPECT_EQ(m.picked({"b", "x", "a"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.picked({"A"}), std::vector<std::string>{});
  m.Choices.clear();
  EXPECT_TRUE(m.picked({"a"}).empty());

  struct F {
    std::vector<std::string> files;
    std::string want;
  };
  // Each entry's '|' alternatives are joined with " or ", and entries with " and ". Alternatives
  // that differ only by case are dropped after the first: "BIN/game.exe" falls out after
  // "bin/Game.exe".
  for (const F& f : std::vector<F>{{{"bin/Game.exe|BIN/game.exe|bin/game64.exe", "data/main.pak"},
                                    "bin/Game.exe or bin/game64.exe and data/main.pak"},
                                   {{"a.dll|A.DLL"}, "a.dll"},
                                   {{"a", "b|c"}, "a and b or c"},
                                   {{}, ""}}) {
    m.Game.Files = f.files;
    EXPECT_EQ(m.filesText(), f.want);
  }
}

TEST(Manifest, AccentRule) {
  struct A {
    const char* in;
    std::optional<colour> want;
  };
  // One optional '#' is allowed. Longer inputs keep their last six digits, so "FF102030" gives
  // 10,20,30, but nine digits is rejected. Alpha is always 255.
  for (const A& c : std::vector<A>{{"#2F7FD0", colour{0x2F, 0x7F, 0xD0, 255}},
                                   {"2f7fd0", colour{0x2F, 0x7F, 0xD0, 255}},
                                   {"#FF102030", colour{0x10, 0x20, 0x30, 255}},
                                   {"#00000000FF", colour{0, 0, 0xFF, 255}},
                                   {"#1FF102030", std::nullopt},
                                   {"", std::nullopt},
                                   {"#", std::nullopt},
                                   {"##123456", std::nullopt},
                                   {"red", std::nullopt}}) {
    EXPECT_EQ(parseAccent(c.in), c.want) << c.in;
  }
}

// A source's dir is joined onto the build root: it must stay inside it.
TEST(Manifest, SourceDirsStayInsideTheBuildRoot) {
  struct D {
    const char* dir;
    bool ok;
  };
  for (const D& d : std::vector<D>{{"lib", true},
                                   {"deps/lib-2.0", true},
                                   {"", false},
                                   {"../../x", false},
                                   {"deps/../../x", false},
                                   {"..", false},
                                   {".", false},
                                   {"/abs", false},
                                   {"deps/", false},
                                   {"deps//lib", false},
                                   {"C:x", false},
                                   {"a\\..\\..\\b", false}}) {
    SCOPED_TRACE(d.dir);
    // A valid first source puts the tested dir at index 1, so the message must name sources[1].
    // Json(...).dump() quotes the dir, including its backslashes.
    auto m = loadManifest(R"({"sources":[{"repo":"o/a","dir":"a"},{"repo":"o/x","ref":"v1","dir":)" +
                          Json(d.dir).dump() + "}]}");
    ASSERT_EQ(m.ok(), d.ok);
    if (!d.ok) {
      EXPECT_EQ(m.error().message(),
                std::string("sources[1].dir: \"") + d.dir + "\" is not a folder inside the build folder");
      EXPECT_NE(m.error().hint().find("outside its build folder"), std::string::npos);
    }
  }
}

TEST(Manifest, BuiltInManifestDecodes) {
  // KESTRUNE_SOURCE_DIR lets the test read the real file, whatever the working folder.
  auto m = loadManifest(readFile(std::string(KESTRUNE_SOURCE_DIR) + "/game/launcher.json"));
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->name(), "skyreach-kestrune");
  EXPECT_FALSE(perOS(m->Setup).empty());
}
