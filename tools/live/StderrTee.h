// The standard error of the road's children, passed on to vlx-live's own as
// it comes and kept, so that the road's verdict can give a program's own words
// (the framework's "nothing recorded" and why, the engine's refusal). One
// thread reads every pipe, so that no child ever waits to write.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlxlive {

class CStderrTee {
 public:
  CStderrTee() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~CStderrTee() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    for (auto& [fd, name] : names_) ::close(fd);
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  CStderrTee(const CStderrTee&) = delete;
  CStderrTee& operator=(const CStderrTee&) = delete;

  // A pipe for the standard error of the child `name`: the write end, for the
  // child (the caller closes it once the child has it), or -1.
  int Open(const std::string& name) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    {
      std::lock_guard<std::mutex> guard(lock_);
      names_[fds[0]] = name;
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    Wake();
    return fds[1];
  }

  // What `name` said so far (the last 64 KiB).
  std::string Said(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    return said_[name];
  }

  // Waits until every child that had a pipe has closed it (ended), at most `ms`.
  void Drain(int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (names_.empty()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void Wake() {
    const char byte = 1;
    if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}};
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_) return;
        for (const auto& [fd, name] : names_) fds.push_back({fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      char buffer[4096];
      if ((fds[0].revents & POLLIN) != 0) {
        while (::read(wake_[0], buffer, sizeof buffer) > 0) {
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        std::lock_guard<std::mutex> guard(lock_);
        if (n <= 0) {
          ::close(fds[i].fd);
          names_.erase(fds[i].fd);
          continue;
        }
        // Passed on as it came; a closed standard error only stops the passing.
        (void)!::write(2, buffer, static_cast<size_t>(n));
        std::string& kept = said_[names_[fds[i].fd]];
        kept.append(buffer, static_cast<size_t>(n));
        if (kept.size() > kKept) kept.erase(0, kept.size() - kKept);
      }
    }
  }

  static constexpr size_t kKept = 64 * 1024;
  std::mutex lock_;
  std::map<int, std::string> names_;  // read end -> child
  std::map<std::string, std::string> said_;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vlxlive
