// Test helper: runs script in a shell window's page and reads its answer,
// turning the main loop meanwhile (main thread only).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/result.h"
#include "platform/shell/app.h"
#include "tests/support/main_loop.h"

namespace velto::test_support {

inline WebKitWebView* web_view_of(const platform::Window& window) {
  Result<GtkWindow*> native = window.gtk_window();
  if (!native) return nullptr;
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(*native)));
}

// Runs `body` as an async function in the page's top frame; its (awaited)
// value as JSON, or the script error's text.
inline Result<nlohmann::json> run_js(const platform::Window& window, const std::string& body) {
  WebKitWebView* view = web_view_of(window);
  if (!view) return fail("no web view");
  struct Outcome {
    bool done = false;
    Result<nlohmann::json> value = nlohmann::json();
  };
  // Shared with the callback: an answer that comes after the wait gave up
  // must still find its outcome alive.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> owner(
            static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome* out = owner->get();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          out->value = fail(error->message);
          g_error_free(error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          out->value = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!pump_until([&] { return outcome->done; })) return fail("script timed out");
  return outcome->value;
}

// Polls the page until `expression` is truthy; gives its value.
inline Result<nlohmann::json> wait_for_js(const platform::Window& window,
                                          const std::string& expression) {
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  while (std::chrono::steady_clock::now() < deadline) {
    Result<nlohmann::json> value = run_js(window, "return (" + expression + ") ?? null;");
    if (value && !value->is_null() && *value != false) return value;
    pump_until([] { return false; }, std::chrono::milliseconds(20));
  }
  return fail("page never got to " + expression);
}

}  // namespace velto::test_support
