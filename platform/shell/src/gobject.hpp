// RAII for GLib/GObject handles and signal connections. Adopting a reference (a "new"/"full"
// return) and adding one (a borrowed pointer) are separate calls, so every ownership is visible.
#pragma once

#include <glib-object.h>

#include <type_traits>
#include <utility>

#include "common/guard.hpp"

namespace shell::detail {

template <class T>
struct GObjectPtr {
  T* ptr = nullptr;

  GObjectPtr() = default;
  static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
  static GObjectPtr add_ref(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : p); }
  GObjectPtr(const GObjectPtr& o) : ptr(o.ptr ? static_cast<T*>(g_object_ref(o.ptr)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(ptr, o.ptr);
    return *this;
  }
  ~GObjectPtr() { reset(); }
  void reset() {
    if (auto* p = std::exchange(ptr, nullptr)) g_object_unref(p);
  }
  T* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }

 private:
  explicit GObjectPtr(T* p) : ptr(p) {}
};

// Owns g_malloc'ed memory (strings, error texts).
struct GCharPtr {
  char* ptr = nullptr;
  explicit GCharPtr(char* p) : ptr(p) {}
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(ptr); }
};

struct GErrorPtr {
  GError* ptr = nullptr;
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (ptr) g_error_free(ptr);
  }
  GError** out() { return &ptr; }
};

// A connected signal handler; disconnected when this goes away, while the instance is alive.
struct SignalConnection {
  gpointer instance = nullptr;  // weak pointer: cleared when the instance is finalized
  gulong id = 0;

  SignalConnection() = default;
  SignalConnection(gpointer inst, gulong handler_id) : instance(inst), id(handler_id) {
    g_object_add_weak_pointer(G_OBJECT(instance), &instance);
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& o) noexcept { *this = std::move(o); }
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      if (o.instance) {
        g_object_remove_weak_pointer(G_OBJECT(o.instance), &o.instance);
        instance = std::exchange(o.instance, nullptr);
        g_object_add_weak_pointer(G_OBJECT(instance), &instance);
      }
      id = std::exchange(o.id, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }
  void disconnect() {
    if (instance) {
      if (id) g_signal_handler_disconnect(instance, id);
      g_object_remove_weak_pointer(G_OBJECT(instance), &instance);
      instance = nullptr;
    }
    id = 0;
  }
};

// A main-context source the owner may remove: removed when this goes, unless the source's own
// callback ended it first and said so with forget().
struct SourceId {
  guint id = 0;
  SourceId() = default;
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }
  void reset() {
    if (id) g_source_remove(std::exchange(id, 0));
  }
  void forget() { id = 0; }
  explicit operator bool() const { return id != 0; }
};

template <class... Args>
struct LastArg;
template <class A>
struct LastArg<A> {
  using type = A;
};
template <class A, class... Rest>
struct LastArg<A, Rest...> {
  using type = typename LastArg<Rest...>::type;
};

// Connects `callback` with a heap copy of `data`, freed when the handler is disconnected or the
// instance finalized. The callback's last parameter must be `Data*`, so a mismatched user-data type
// does not compile.
template <class Data, class R, class... Args>
SignalConnection connect(gpointer instance, const char* signal, R (*callback)(Args...), Data data) {
  static_assert(std::is_same_v<typename LastArg<Args...>::type, Data*>,
                "the callback's user data must be the connected data");
  auto* heap = new Data(std::move(data));
  auto destroy = +[](gpointer p, GClosure*) {
    common::guarded([p] { delete static_cast<Data*>(p); },
                    common::report("shell: freeing a signal handler's data"));
  };
  gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), heap,
                                    destroy, GConnectFlags(0));
  return SignalConnection(instance, id);
}

}  // namespace shell::detail
