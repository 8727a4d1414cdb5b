// A single-use channel: one sender, one receiver, at most one value.
// Sending never waits; a send to a receiver that is gone fails and drops the value. Receiving
// waits for the value and fails when the sender was dropped without sending.
#pragma once

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "runtime/runtime.hpp"

namespace runtime {

namespace detail {
template <class T>
using OneshotChannel = asio::experimental::concurrent_channel<void(std::error_code, T)>;
}

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotChannel<T>> c) : chan_(std::move(c)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      chan_ = std::move(o.chan_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { release(); }

  // False (and the value dropped) when the receiver is gone or a value was sent already.
  bool send(T value) {
    auto c = std::move(chan_);
    if (!c) return false;
    return c->try_send(std::error_code{}, std::move(value));
  }

 private:
  void release() {
    if (auto c = std::move(chan_)) c->close();  // dropped without sending
  }
  std::shared_ptr<detail::OneshotChannel<T>> chan_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotChannel<T>> c) : chan_(std::move(c)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      chan_ = std::move(o.chan_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { release(); }

  // The value, or nothing when the sender was dropped without sending. Receives once.
  Task<std::optional<T>> receive() {
    auto c = std::move(chan_);
    if (!c) co_return std::nullopt;
    std::error_code ec;
    T value = co_await c->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    c->close();
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

 private:
  void release() {
    if (auto c = std::move(chan_)) c->close();  // later sends fail
  }
  std::shared_ptr<detail::OneshotChannel<T>> chan_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto c = std::make_shared<detail::OneshotChannel<T>>(workers().get_executor(), 1);
  return {OneshotSender<T>(c), OneshotReceiver<T>(c)};
}

template <class T>
bool oneshot_send(OneshotSender<T> sender, T value) {
  return sender.send(std::move(value));
}

template <class T>
Task<std::optional<T>> oneshot_receive(OneshotReceiver<T> receiver) {
  co_return co_await receiver.receive();
}

}  // namespace runtime
