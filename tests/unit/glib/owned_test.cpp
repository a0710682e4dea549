// The GLib ownership helpers: each owner frees with its type's own function
// (seen through GLib's own notifications, not through the helpers), an
// out-parameter hands a function's result to its owner and never lets the
// function see a stale one, GObject references count as each call says, and
// a signal connection ends with its owner.
#include "platform/glib/owned.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::platform {
namespace {

// Counts how often GLib lets go of the data it was given.
struct Releases {
  int count = 0;
  static void release(gpointer data) { ++static_cast<Releases*>(data)->count; }
};

GBytes* watched_bytes(Releases& releases) {
  static const char kData[] = "slides";
  return g_bytes_new_with_free_func(kData, sizeof kData, Releases::release, &releases);
}

TEST(GOwned, FreesWithTheTypesOwnFunction) {
  Releases bytes_released;
  {
    GOwned<GBytes> bytes(watched_bytes(bytes_released));
    GOwned<GBytes> other(g_bytes_ref(bytes.get()));
    bytes.reset();
    EXPECT_EQ(bytes_released.count, 0) << "a reference still held was dropped";
  }
  EXPECT_EQ(bytes_released.count, 1);

  // A variant owns the bytes it was made from: they go with it.
  Releases variant_released;
  {
    GOwned<GBytes> bytes(watched_bytes(variant_released));
    GOwned<GVariant> variant(
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("ay"), bytes.get(), TRUE)));
    bytes.reset();
    EXPECT_EQ(variant_released.count, 0);
  }
  EXPECT_EQ(variant_released.count, 1);

  // A source that was never attached is finalised by its last unref, which
  // drops its callback data.
  Releases source_released;
  {
    GOwned<GSource> source(g_idle_source_new());
    g_source_set_callback(
        source.get(), [](gpointer) { return G_SOURCE_REMOVE; }, &source_released,
        Releases::release);
  }
  EXPECT_EQ(source_released.count, 1);

  // A loop keeps its context: the context's sources live until both go.
  Releases context_released;
  {
    GOwned<GMainContext> context(g_main_context_new());
    GOwned<GMainLoop> loop(g_main_loop_new(context.get(), FALSE));
    GOwned<GSource> source(g_idle_source_new());
    g_source_set_callback(
        source.get(), [](gpointer) { return G_SOURCE_REMOVE; }, &context_released,
        Releases::release);
    g_source_attach(source.get(), context.get());
    source.reset();
    context.reset();
    EXPECT_EQ(context_released.count, 0) << "the loop's context went before the loop";
  }
  EXPECT_EQ(context_released.count, 1);
}

// Fails like a GLib call: sets `error` and reports whether it was empty.
gboolean fail_with(const char* message, bool& error_was_empty, GError** error) {
  error_was_empty = error != nullptr && *error == nullptr;
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, message);
  return FALSE;
}

gboolean succeed(bool& error_was_empty, GError** error) {
  error_was_empty = error != nullptr && *error == nullptr;
  return TRUE;
}

TEST(OutParam, HandsTheErrorToItsOwnerAndNeverAStaleOne) {
  GErrorPtr error;
  bool empty = false;
  EXPECT_FALSE(fail_with("first", empty, out_param(error)));
  EXPECT_TRUE(empty);
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "first");
  EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));

  // The next call starts from an empty error (GLib refuses to overwrite
  // one) and the owner ends with the new one.
  EXPECT_FALSE(fail_with("second", empty, out_param(error)));
  EXPECT_TRUE(empty);
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "second");

  // A call that succeeds leaves the owner empty.
  EXPECT_TRUE(succeed(empty, out_param(error)));
  EXPECT_TRUE(empty);
  EXPECT_FALSE(error);
}

TEST(OutParam, OwnsWhateverTheFunctionLeftAndFreesWhatItHeld) {
  Releases first;
  Releases second;
  GOwned<GBytes> bytes;
  auto fill = [](Releases& releases, GBytes** out) { *out = watched_bytes(releases); };
  fill(first, out_param(bytes));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(first.count, 0);
  fill(second, out_param(bytes));
  EXPECT_EQ(first.count, 1) << "the first result was not freed when the owner was reused";
  EXPECT_EQ(second.count, 0);
  bytes.reset();
  EXPECT_EQ(second.count, 1);
}

TEST(GRef, OwnershipIsExplicitAtEachCall) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  gpointer watch = object;
  g_object_add_weak_pointer(object, &watch);
  {
    auto owner = GRef<GObject>::adopt(object);  // takes the creation reference
    {
      auto other = GRef<GObject>::retain(object);
      GRef<GObject> copy = other;
      EXPECT_EQ(object->ref_count, 3u);
    }
    EXPECT_EQ(object->ref_count, 1u);
    GRef<GObject> moved = std::move(owner);
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), object);
  }
  EXPECT_EQ(watch, nullptr) << "the last reference did not free the object";

  // A floating object is owned by the one reference that sinks it.
  GObject* floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  gpointer floating_watch = floating;
  g_object_add_weak_pointer(floating, &floating_watch);
  {
    auto sunk = GRef<GObject>::sink(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(floating->ref_count, 1u);
  }
  EXPECT_EQ(floating_watch, nullptr);
}

TEST(SignalConnection, DisconnectsWhenItGoesAndSurvivesTheInstance) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  int calls = 0;
  auto count = +[](GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); };
  {
    SignalConnection connection(object,
                                g_signal_connect(object, "notify", G_CALLBACK(count), &calls));
    SignalConnection moved = std::move(connection);
    g_signal_emit_by_name(object, "notify", nullptr);
    EXPECT_EQ(calls, 1);
  }
  g_signal_emit_by_name(object, "notify", nullptr);
  EXPECT_EQ(calls, 1) << "the handler outlived its connection";

  SignalConnection outlived(object, g_signal_connect(object, "notify", G_CALLBACK(count), &calls));
  g_object_unref(object);  // the instance goes first; the connection must not touch it
  outlived.disconnect();
}

}  // namespace
}  // namespace velto::platform
