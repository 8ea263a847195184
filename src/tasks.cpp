#include "tasks.h"

#include <utility>

#include "fatal.h"

namespace kestrune {

Tasks::~Tasks() { stopAll(); }

void Tasks::run(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  reap();
  task& t = tasks_.emplace_back();
  // The thread starts only once its place in the list exists, so it can mark
  // itself done there; the list never moves its elements.
  t.thread = std::jthread([this, &t, fn = std::move(fn)](std::stop_token stop) {
    guard([&] { fn(stop); });
    std::lock_guard done(mu_);
    t.done = true;
  });
}

void Tasks::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(fn));
  // The frame loop runs all that is queued at once: one wake-up a batch.
  if (posted_.size() == 1 && wake_) wake_();
}

void Tasks::wakeWith(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  wake_ = std::move(fn);
  // What was queued before the hook came has woken no one yet.
  if (wake_ && !posted_.empty()) wake_();
}

size_t Tasks::runPosted() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(mu_);
    fns.swap(posted_);
  }
  for (auto& fn : fns) fn();
  return fns.size();
}

size_t Tasks::pending() const {
  std::lock_guard lock(mu_);
  return posted_.size();
}

size_t Tasks::active() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const task& t : tasks_) n += t.done ? 0 : 1;
  return n;
}

void Tasks::reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // Done is set as the thread's last step, so this join returns at once.
    it->thread.join();
    it = tasks_.erase(it);
  }
}

void Tasks::stopAll() {
  // A task may post or start another while it stops: take the list, join it
  // without the lock, and look again.
  for (;;) {
    std::list<task> all;
    {
      std::lock_guard lock(mu_);
      all.swap(tasks_);
    }
    if (all.empty()) return;
    for (task& t : all) t.thread.request_stop();
    for (task& t : all) t.thread.join();
  }
}

}  // namespace kestrune
