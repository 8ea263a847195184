// Errors are values: a message plus an optional wrapped cause, so a caller can
// add words ("downloading x: ...") and still ask what lies underneath.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kestrune {

class Error {
public:
  Error() = default;
  explicit Error(std::string msg, std::string kind = {}) : msg_(std::move(msg)), kind_(std::move(kind)) {}

  // prefix + cause's message; the cause stays reachable through wraps().
  static Error wrap(std::string prefix, const Error& cause) {
    Error e(std::move(prefix) + cause.msg_);
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& message() const { return msg_; }
  const std::string& kind() const { return kind_; }

  // The sentence a player reads for this failure, in plain words; a wrapping
  // error passes on the nearest one its causes carry.
  Error& withHint(std::string h) {
    hint_ = std::move(h);
    return *this;
  }
  const std::string& hint() const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (!e->hint_.empty()) return e->hint_;
    return hint_;
  }

  // True when this error or any error it wraps has the given kind.
  bool is(const std::string& kind) const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (!kind.empty() && e->kind_ == kind) return true;
    return false;
  }

private:
  std::string msg_;
  std::string kind_;
  std::string hint_;
  std::shared_ptr<Error> cause_;
};

// Kinds that callers test for.
inline const std::string kCancelled = "cancelled";

template <class T>
class Result {
public:
  Result(T v) : v_(std::move(v)) {}
  Result(Error e) : v_(std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

private:
  std::variant<T, Error> v_;
};

// A failure or nothing.
using Status = std::optional<Error>;

}  // namespace kestrune
