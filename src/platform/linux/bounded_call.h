// Work that may block on a bus for as long as the bus likes, done on a worker thread while the
// caller waits at most `timeoutMs`. A result that comes later is kept for the next ask, so at most
// one worker per probe is ever running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

template <typename T>
class BoundedCall {
public:
  explicit BoundedCall(int timeoutMs) : timeoutMs_(timeoutMs) {}

  std::optional<T> ask(std::function<T()> work) {
    if (!inFlight_) {
      inFlight_ = std::make_shared<State>();
      std::thread([s = inFlight_, work = std::move(work)] {
        T result = work();
        std::lock_guard lock(s->m);
        s->result = std::move(result);
        s->done = true;
        s->cv.notify_all();
      }).detach();
    }
    const std::shared_ptr<State> s = inFlight_;
    std::unique_lock lock(s->m);
    if (!s->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs_), [&] { return s->done; }))
      return std::nullopt;  // still waiting: ask again next time
    inFlight_.reset();      // a later ask needs a worker of its own
    return std::move(s->result);
  }

private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    T result{};
  };
  const int timeoutMs_;
  std::shared_ptr<State> inFlight_;
};

}  // namespace platform
