#include "platform/windows/worker.h"

#include <thread>

namespace platform::win {

struct Worker::State {
  std::mutex m;
  std::condition_variable cv;
  std::function<void()> task;  // the task waiting to run or running
  bool running = false;
  bool ending = false;
  unsigned long long finished = 0;  // tasks finished so far
  std::thread thread;
};

Worker::Worker(std::function<void()> start, std::function<void()> stop)
    : state_(std::make_shared<State>()) {
  state_->thread = std::thread([s = state_, start = std::move(start), stop = std::move(stop)] {
    if (start) start();
    std::unique_lock lock(s->m);
    for (;;) {
      s->cv.wait(lock, [&] { return s->task || s->ending; });
      if (!s->task) break;
      std::function<void()> task = std::move(s->task);
      lock.unlock();
      task();
      lock.lock();
      s->task = nullptr;
      s->running = false;
      ++s->finished;
      s->cv.notify_all();
    }
    lock.unlock();
    if (stop) stop();
  });
}

Worker::~Worker() {
  {
    std::lock_guard lock(state_->m);
    state_->ending = true;
  }
  state_->cv.notify_all();
  state_->thread.join();
}

bool Worker::run(std::function<void()> task, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->m);
  if (state_->running) return false;
  state_->task = std::move(task);
  state_->running = true;
  const unsigned long long mine = state_->finished + 1;
  state_->cv.notify_all();
  return state_->cv.wait_until(lock, deadline, [&] { return state_->finished >= mine; });
}

bool Worker::busy() {
  std::lock_guard lock(state_->m);
  return state_->running;
}

}  // namespace platform::win
