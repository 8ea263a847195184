// A port's build as the screens start it: the job and its log's head, and the
// word to the desktop that it has ended.
#include "build.h"

#include <stop_token>

#include "fatal.h"
#include "notify.h"
#include "system.h"

namespace kestrune {

std::shared_ptr<job> buildJob(const Port& port) {
  auto j = std::make_shared<job>();
  j->root = port.st.Root;
  j->dir = port.repoDir();
  j->argv = port.setupCommand();
  j->play = port.m.Play;
  j->srcs.push_back(source{port.m.Repo, port.commit, port.m.name()});
  j->srcs.insert(j->srcs.end(), port.m.Sources.begin(), port.m.Sources.end());
  return j;
}

std::string buildHeader(const Port& port, const job& j) {
  return "kestrune installer: " + port.m.Repo + " at " + port.commit + ", " + systemKey + "/" + archKey() +
         "\ngame: " + port.st.Game + "\nbuilding in: " + j.dir + "\n";
}

void tellDesktop(Tasks& tasks, const Port& port, bool ok, const std::string& why) {
  std::string name = port.m.Title.empty() ? "Your kestrune" : port.m.Title;
  std::string summary = ok ? name + " is ready to play" : "The build of " + name + " stopped";
  std::string body = ok ? "Built in " + port.repoDir() : why;
  tasks.run([summary, body](std::stop_token) {
    if (auto err = notifyDesktop(summary, body)) note("no desktop notification: {}", err->message());
  });
}

}  // namespace kestrune
