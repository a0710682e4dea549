// Ownership of GLib and GObject resources, for every layer that calls GLib
// (the runtime, the shell and the single-instance service): one owning
// pointer whose deleter is chosen by the type, an out-parameter that hands a
// function's GError (or any other owned result) straight to an owner, a
// copyable GObject reference whose ownership is explicit at each call (adopt,
// retain, sink), and a signal connection that disconnects when it goes.
//
// Needs GLib and GObject alone. GIO's, GTK's and WebKit's objects are
// GObjects (GRef); a boxed type of theirs is named here without its headers
// (see VELTO_GLIB_LIBRARY_DELETER).
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

typedef struct _GDBusNodeInfo GDBusNodeInfo;
typedef struct _SoupCookie SoupCookie;
typedef struct _WebKitSecurityOrigin WebKitSecurityOrigin;
typedef struct _WebKitUserScript WebKitUserScript;

namespace velto::platform {

// How each type is freed. A type without a specialisation has no owner here:
// GOwned<T> of it does not compile, so nothing is freed with a guessed
// function.
template <class T>
struct GDeleter;

#define VELTO_GLIB_DELETER(Type, free_function)                      \
  template <>                                                        \
  struct GDeleter<Type> {                                            \
    void operator()(Type* pointer) const { free_function(pointer); } \
  }

VELTO_GLIB_DELETER(char, g_free);  // strings returned "transfer full"
VELTO_GLIB_DELETER(GError, g_error_free);
VELTO_GLIB_DELETER(GBytes, g_bytes_unref);
VELTO_GLIB_DELETER(GDateTime, g_date_time_unref);
VELTO_GLIB_DELETER(GVariant, g_variant_unref);
VELTO_GLIB_DELETER(GSource, g_source_unref);
VELTO_GLIB_DELETER(GMainContext, g_main_context_unref);
VELTO_GLIB_DELETER(GMainLoop, g_main_loop_unref);
VELTO_GLIB_DELETER(GChecksum, g_checksum_free);

#undef VELTO_GLIB_DELETER

// Boxed types of the libraries on top of GLib (GIO, libsoup, WebKit), which
// only the shell may include: declared here by name alone, and their free
// function is looked up where a pointer is freed (by argument-dependent
// lookup), which is only ever in code that includes the library.
#define VELTO_GLIB_LIBRARY_DELETER(Type, free_function) \
  template <>                                           \
  struct GDeleter<Type> {                               \
    template <class Pointee>                            \
    void operator()(Pointee* pointer) const {           \
      free_function(pointer);                           \
    }                                                   \
  }

VELTO_GLIB_LIBRARY_DELETER(GDBusNodeInfo, g_dbus_node_info_unref);
VELTO_GLIB_LIBRARY_DELETER(SoupCookie, soup_cookie_free);
VELTO_GLIB_LIBRARY_DELETER(WebKitSecurityOrigin, webkit_security_origin_unref);
VELTO_GLIB_LIBRARY_DELETER(WebKitUserScript, webkit_user_script_unref);

#undef VELTO_GLIB_LIBRARY_DELETER

template <class T>
using GOwned = std::unique_ptr<T, GDeleter<T>>;

using GCharPtr = GOwned<char>;
using GErrorPtr = GOwned<GError>;

// An out-parameter for a function that gives ownership through a T** (a
// GError**, a gchar**): the owner is emptied before the call and takes what
// the function left there when the full expression ends.
//
//   GErrorPtr error;
//   GCharPtr address(g_dbus_address_get_for_bus_sync(type, nullptr, out_param(error)));
//   if (!address) report(error->message);
//
// The owner holds the result only after the whole statement: never read it
// within the same expression as the call.
template <class T>
class OutParam {
 public:
  explicit OutParam(GOwned<T>& owner) : owner_(owner) { owner_.reset(); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { owner_.reset(raw_); }

  operator T**() && { return &raw_; }  // NOLINT: passed where GLib takes a T**

 private:
  GOwned<T>& owner_;
  T* raw_ = nullptr;
};

template <class T>
OutParam<T> out_param(GOwned<T>& owner) {
  return OutParam<T>(owner);
}

// A reference-counted GObject.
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
