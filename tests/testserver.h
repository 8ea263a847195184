// A real HTTP server on 127.0.0.1 for the download and release tests: the
// test registers what each path answers, the server counts what it was asked.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "makezip.h"

namespace kestrune::testing {

class TestServer {
public:
  // Listens on a port the system picks, answering from a background thread.
  TestServer() {
    svr_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { serve(q, r); });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: no port");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // stop() does nothing before the loop runs, so a server ended at once would never stop.
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~TestServer() { stop(); }

  // Ends slow answers at once, then stops listening; the destructor does it too.
  void stop() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // 200 with these bytes (an archive made with makeZip, say).
  void file(const std::string& path, std::string bytes, std::string type = "application/zip") {
    route(path, [bytes = std::move(bytes), type = std::move(type)](const httplib::Request&, httplib::Response& r) {
      r.set_content(bytes, type.c_str());
    });
  }

  // A JSON answer with any status.
  void json(const std::string& path, std::string body, int status = 200) {
    route(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& r) {
      r.status = status;
      r.set_content(body, "application/json");
    });
  }

  // An error status such as 403 or 404, with a short text body.
  void status(const std::string& path, int code) {
    route(path, [code](const httplib::Request&, httplib::Response& r) {
      r.status = code;
      r.set_content("status " + std::to_string(code), "text/plain");
    });
  }

  // A redirect to another path of this server (or to a full address).
  void redirect(const std::string& path, const std::string& to, int code = 302) {
    std::string target = to.rfind("/", 0) == 0 ? url() + to : to;
    route(path, [target, code](const httplib::Request&, httplib::Response& r) { r.set_redirect(target, code); });
  }

  // 200 announcing `size` bytes: sends `head` at once, then one byte every
  // `every` until the client goes away or the server stops.
  void slow(const std::string& path, std::string head, std::chrono::milliseconds every, size_t size = 100u << 20) {
    route(path, [this, head = std::move(head), every, size](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(size, "application/zip",
                             [this, head, every](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0 && !head.empty()) return sink.write(head.data(), head.size());
                               if (!pause(every) || !sink.is_writable()) return false;
                               return sink.write("x", 1);
                             });
    });
  }

  // 200 with these bytes, `chunk` at a time with `every` between pieces:
  // announced with Content-Length, or sent chunked without it.
  void throttled(const std::string& path, std::string bytes, size_t chunk, std::chrono::milliseconds every,
                 bool announce = true) {
    auto data = std::make_shared<const std::string>(std::move(bytes));
    auto piece = [this, data, chunk, every](size_t offset, httplib::DataSink& sink) {
      if (offset >= data->size()) {
        sink.done();
        return true;
      }
      if (offset > 0 && !pause(every)) return false;
      return sink.write(data->data() + offset, std::min(chunk, data->size() - offset));
    };
    route(path, [data, piece, announce](const httplib::Request&, httplib::Response& r) {
      if (announce) {
        r.set_content_provider(data->size(), "application/zip",
                               [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); });
      } else {
        r.set_chunked_content_provider("application/zip", piece);
      }
    });
  }

  // Waits `delay` (or until the server stops) before answering.
  void delayed(const std::string& path, std::chrono::milliseconds delay, std::string body, int status = 200) {
    route(path, [this, delay, body = std::move(body), status](const httplib::Request&, httplib::Response& r) {
      pause(delay);
      r.status = status;
      r.set_content(body, "application/json");
    });
  }

  // Any other answer.
  void route(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> fn) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[path] = std::move(fn);
  }

  // How often path was asked for, and every request target in order.
  int hits(const std::string& path) const {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const auto& t : seen_)
      if (t.substr(0, t.find('?')) == path) n++;
    return n;
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

private:
  void serve(const httplib::Request& q, httplib::Response& r) {
    std::function<void(const httplib::Request&, httplib::Response&)> fn;
    {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back(q.target);
      if (auto it = routes_.find(q.path); it != routes_.end()) fn = it->second;
    }
    if (fn) {
      fn(q, r);
    } else {
      r.status = 404;
      r.set_content("Not Found", "text/plain");
    }
  }

  // False when the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> l(mu_);
    return !cv_.wait_for(l, d, [this] { return stopping_; });
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> routes_;
  std::vector<std::string> seen_;
};

}  // namespace kestrune::testing

using kestrune::testing::TestServer;
