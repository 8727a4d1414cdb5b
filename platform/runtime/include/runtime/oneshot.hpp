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

// One end of a channel: move-only, and it closes the channel when dropped or assigned over
// without having been taken.
template <class T>
class ChannelEnd {
 public:
  explicit ChannelEnd(std::shared_ptr<OneshotChannel<T>> c) : chan_(std::move(c)) {}
  ChannelEnd(ChannelEnd&&) noexcept = default;
  ChannelEnd& operator=(ChannelEnd&& o) noexcept {
    if (this != &o) {
      close();
      chan_ = std::move(o.chan_);
    }
    return *this;
  }
  ~ChannelEnd() { close(); }

  // The channel, once; the end is empty afterwards.
  std::shared_ptr<OneshotChannel<T>> take() { return std::move(chan_); }

 private:
  void close() {
    if (auto c = std::move(chan_)) c->close();
  }
  std::shared_ptr<OneshotChannel<T>> chan_;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotChannel<T>> c) : end_(std::move(c)) {}

  // False (and the value dropped) when the receiver is gone or a value was sent already. A sender
  // dropped without sending closes the channel.
  bool send(T value) {
    auto c = end_.take();
    if (!c) return false;
    return c->try_send(std::error_code{}, std::move(value));
  }

 private:
  detail::ChannelEnd<T> end_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotChannel<T>> c) : end_(std::move(c)) {}

  // The value, or nothing when the sender was dropped without sending. Receives once. A receiver
  // dropped without receiving closes the channel, so later sends fail.
  Task<std::optional<T>> receive() {
    auto c = end_.take();
    if (!c) co_return std::nullopt;
    std::error_code ec;
    T value = co_await c->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    c->close();
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

 private:
  detail::ChannelEnd<T> end_;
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
