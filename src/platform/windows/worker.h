// One thread of its own that runs tasks one at a time, for calls that block for as long as another
// application takes to answer (UI Automation has no timeout of its own). The caller waits for a
// task at most until its deadline; a task still running then finishes on its own later, and until
// it has, the worker takes no other: a hung application costs one caller one wait, not every
// caller one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::win {

class Worker {
public:
  // `start` runs first on the worker's thread (COM's set-up), `stop` last, if the worker is ever
  // ended (it is not, in the helper: it lives as long as the process).
  explicit Worker(std::function<void()> start = {}, std::function<void()> stop = {});
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Waits for the task running now to finish, then ends the thread.
  ~Worker();

  // Runs `task` on the worker and waits for it until `deadline`. True when it finished in time;
  // false when it did not, or when an earlier task is still running (then `task` is not run).
  bool run(std::function<void()> task, std::chrono::steady_clock::time_point deadline);

  // Whether a task is running now.
  bool busy();

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::win
