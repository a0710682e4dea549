// Ownership helpers for GLib/GObject resources inside the shell: a copyable
// reference-counted pointer whose ownership is explicit at each call (adopt
// an existing reference, take a new one, or sink a floating one), a unique
// pointer for GLib allocations, and a move-only signal connection that
// disconnects when it goes.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace velto::platform {

template <class T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}  // NOLINT: a null reference reads naturally

  // Takes over a reference the caller already owns (a "transfer full" return).
  static GRef adopt(T* object) {
    GRef ref;
    ref.object_ = object;
    return ref;
  }
  // Takes a new reference of an object owned elsewhere ("transfer none").
  static GRef retain(T* object) {
    GRef ref;
    if (object) ref.object_ = static_cast<T*>(g_object_ref(object));
    return ref;
  }
  // Owns a freshly made object whether or not it starts floating.
  static GRef sink(T* object) {
    GRef ref;
    if (object) ref.object_ = static_cast<T*>(g_object_ref_sink(object));
    return ref;
  }

  GRef(const GRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up ownership of the reference without dropping it.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

// g_free'd memory (strings returned "transfer full").
struct GFreeDeleter {
  void operator()(void* pointer) const { g_free(pointer); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GDateTimeDeleter {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using GDateTimePtr = std::unique_ptr<GDateTime, GDateTimeDeleter>;

// A signal handler connection that is disconnected when this goes, unless the
// instance has already been finalised.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = other.instance_;
      id_ = other.id_;
      if (instance_) {
        g_object_remove_weak_pointer(G_OBJECT(instance_), &other.instance_);
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
      other.instance_ = nullptr;
      other.id_ = 0;
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      if (id_ != 0) g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace velto::platform
