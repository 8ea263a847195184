// Background work for the frame loop. A task runs on a thread of its own with
// a stop token, touches nothing of the frame loop's, and hands its result back
// by posting a function that the frame loop runs between updates.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kestrune {

class Tasks {
public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  // Stops every task and waits for it.
  ~Tasks();

  // Starts fn on a thread of its own, under guard. A task must end soon after
  // its token asks it to stop: shutting down waits for it.
  void run(std::function<void(std::stop_token)> fn);
  // Queues fn for the frame loop; safe from any thread, also with a BuildRun's
  // lock held. A post into an empty queue calls the wake-up hook.
  void post(std::function<void()> fn);
  // The window's wake-up hook: ends the frame loop's wait for events. Called
  // from the posting thread, with the queue's lock held, so it must be quick
  // and must not post; an empty one (the default) does nothing. A new hook is
  // called at once when something is queued already. Once this returns the
  // old hook is not running and is never called again.
  void wakeWith(std::function<void()> fn);
  // Runs what was posted, in order; the frame loop calls it once per update.
  // Gives how many functions ran.
  size_t runPosted();
  // Functions posted and not yet run.
  size_t pending() const;
  // Tasks that have not ended yet.
  size_t active() const;
  // Asks every task to stop and waits until all have ended.
  void stopAll();

private:
  struct task {
    std::jthread thread;
    bool done = false;
  };
  // Joins the tasks that have ended; called with mu_ held.
  void reap();

  mutable std::mutex mu_;
  std::list<task> tasks_;
  std::vector<std::function<void()>> posted_;
  std::function<void()> wake_;
};

}  // namespace kestrune
