// A raw TCP server on 127.0.0.1 that misbehaves on purpose, for answers no
// well-behaved server gives: it reads a request (or not), sends a beginning,
// then stalls, trickles, never ends or hangs up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::testing {

class HostileServer {
public:
  enum class then {
    hangUp,   // close after the beginning
    hold,     // keep the connection open and send nothing more
    trickle,  // `piece` every `every`
    endless,  // `piece` over and over, as fast as the client takes it
  };

  // With readRequest false the server never reads: a TLS handshake or a
  // request that gets no answer at all.
  HostileServer(std::string head, then next, std::chrono::milliseconds every = std::chrono::seconds(1),
                std::string piece = "x", bool readRequest = true)
      : head_(std::move(head)), next_(next), every_(every), piece_(std::move(piece)), read_(readRequest) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("hostile server: no port");
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { acceptLoop(); });
  }

  ~HostileServer() {
    stop();
    ::close(fd_);
  }

  // Hangs up on every client and stops listening; a client still waiting
  // then fails at once. The destructor does it too.
  void stop() {
    {
      std::lock_guard l(mu_);
      if (stopping_) return;
      stopping_ = true;
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    accepter_.join();
    for (auto& t : workers_) t.join();
  }

  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string url(const std::string& scheme = "http") const { return scheme + "://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }

private:
  void acceptLoop() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard l(mu_);
      if (stopping_) {
        ::close(c);
        return;
      }
      accepted_++;
      conns_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  bool send(int c, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // False once the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock l(mu_);
    return !cv_.wait_for(l, d, [this] { return stopping_; });
  }

  void serve(int c) {
    if (read_) {
      std::string req;
      char buf[4096];
      ssize_t n;
      while (req.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0)
        req.append(buf, size_t(n));
    }
    bool ok = send(c, head_.data(), head_.size());
    switch (next_) {
      case then::hangUp: break;
      case then::hold:
        while (ok && pause(std::chrono::hours(1))) {
        }
        break;
      case then::trickle:
        while (ok && pause(every_)) ok = send(c, piece_.data(), piece_.size());
        break;
      case then::endless:
        while (ok && !stopped()) ok = send(c, piece_.data(), piece_.size());
        break;
    }
    ::shutdown(c, SHUT_WR);
    // Wait for the client to go before closing, so the answer is read whole.
    pollfd p{c, POLLIN, 0};
    char sink[4096];
    while (!stopped() && ::poll(&p, 1, 100) >= 0 && (!(p.revents & POLLIN) || ::read(c, sink, sizeof sink) > 0)) {
    }
    std::lock_guard l(mu_);
    std::erase(conns_, c);
    ::close(c);
  }

  bool stopped() {
    std::lock_guard l(mu_);
    return stopping_;
  }

  std::string head_;
  then next_;
  std::chrono::milliseconds every_;
  std::string piece_;
  bool read_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread accepter_;
  std::vector<std::thread> workers_;
  std::vector<int> conns_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

}  // namespace kestrune::testing

using kestrune::testing::HostileServer;
