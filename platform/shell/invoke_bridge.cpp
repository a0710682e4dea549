// The invoke bridge: the page script that gives pages `window.__VELTO__.invoke`,
// the native end that checks each message (the window's secret, its shape,
// access control) before the program's handler sees it, and the Invoke that
// carries the single answer back to the page from any thread.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/runtime/main_thread.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "platform/shell/invoke_secret.h"
#include "platform/shell/names.h"
#include "shell_scripts.h"

namespace velto::platform {

namespace {

using CorePtr = std::shared_ptr<WindowCore>;

// A kept reply of one script message with the script context its answer is
// made in. WebKit's objects belong to the main thread: released anywhere
// else (only when the main loop no longer takes jobs) they are left alone.
class ReplyHandle {
 public:
  ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GRef<JSCContext>::retain(context)) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    if (on_main_thread()) {
      webkit_script_message_reply_unref(reply_);
    } else {
      (void)context_.release();
    }
  }

  // Main thread.
  // `answer` holds the JSON text of the value, or the error text.
  void answer(const Result<std::string>& answer) {
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
      return;
    }
    auto value = GRef<JSCValue>::adopt(jsc_value_new_from_json(context_.get(), answer->c_str()));
    if (!value) {
      jsc_context_clear_exception(context_.get());
      webkit_script_message_reply_return_error_message(reply_, "the answer is not valid JSON");
      return;
    }
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GRef<JSCContext> context_;
};

std::string json_type_description(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: {
      std::string text = value.dump();
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  const CorePtr& window = *static_cast<CorePtr*>(data);
  std::shared_ptr<AppCore> app = window->app.lock();
  if (!app) {
    webkit_script_message_reply_return_error_message(reply, kWindowGone);
    return TRUE;
  }
  app->dispatch_invoke(window, message, reply);
  return TRUE;
}

}  // namespace

// ---- Invoke ------------------------------------------------------------------------

struct Invoke::State {
  std::shared_ptr<AppCore> app;
  CorePtr window;
  std::string command;
  nlohmann::json args;

  std::mutex mutex;
  std::shared_ptr<ReplyHandle> reply;  // empty once answered
};

Invoke::Invoke(std::unique_ptr<State> state) : state_(std::move(state)) {}
Invoke::Invoke(Invoke&&) noexcept = default;

Invoke& Invoke::operator=(Invoke&& other) noexcept {
  if (this != &other) {
    if (state_) respond(fail(kInvokeDropped));
    state_ = std::move(other.state_);
  }
  return *this;
}

Invoke::~Invoke() {
  if (state_) respond(fail(kInvokeDropped));
}

const std::string& Invoke::command() const {
  return state_->command;
}
const nlohmann::json& Invoke::args() const {
  return state_->args;
}
App Invoke::app() const {
  return AppCore::app_handle(state_->app);
}

Result<Window> Invoke::caller_window() const {
  if (!state_->window || state_->window->destroyed.load()) return fail(kWindowGone);
  return AppCore::handle(state_->window);
}

Result<std::string> Invoke::arg_string(std::string_view key) const {
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + state_->command + "`: ";
  auto found = state_->args.find(key);
  if (found == state_->args.end()) {
    return fail(prefix + "command " + state_->command + " missing required key " +
                std::string(key));
  }
  if (!found->is_string()) {
    return fail(prefix + "invalid type: " + json_type_description(*found) + ", expected a string");
  }
  return found->get<std::string>();
}

void Invoke::resolve(nlohmann::json value) {
  respond(std::move(value));
}

void Invoke::reject(std::string message) {
  respond(fail(std::move(message)));
}

void Invoke::resolve_json_text(std::string text) {
  answer_with(std::move(text));
}

void Invoke::respond(Result<nlohmann::json> answer) {
  if (!answer) return answer_with(fail(std::move(answer).error()));
  answer_with(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Invoke::answer_with(Result<std::string> answer) {
  if (!state_) return;
  std::shared_ptr<ReplyHandle> reply;
  {
    std::lock_guard lock(state_->mutex);
    reply = std::move(state_->reply);
  }
  if (!reply) return;  // answered before: only the first answer counts
  auto shared_answer = std::make_shared<Result<std::string>>(std::move(answer));
  // Runs at once on the main thread; from elsewhere it is queued there. When
  // the application is exiting the page is going too: nothing to answer.
  (void)post_to_main_thread([reply = std::move(reply), shared_answer]() mutable {
    reply->answer(*shared_answer);
    reply.reset();
  });
}

// ---- the native end -------------------------------------------------------------------

Status install_invoke_bridge(WebKitUserContentManager* manager, const CorePtr& window,
                             bool global_script_api,
                             const std::optional<std::string>& initialization_script) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, kInvokeHandlerName, nullptr)) {
    return fail("could not register the invoke handler");
  }
  const std::string signal =
      std::string("script-message-with-reply-received::") + kInvokeHandlerName;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_script_message), new CorePtr(window),
      [](gpointer data, GClosure*) { delete static_cast<CorePtr*>(data); }, GConnectFlags(0));

  const nlohmann::json config = {{"handler", kInvokeHandlerName}, {"secret", window->secret}};
  const std::string shell_script =
      "(" + std::string(shell_js::kInvokeJs) + ")(" + config.dump() + ")";
  // The shell's script first, so the window's own script can use invoke.
  for (const std::string* source : {global_script_api ? &shell_script : nullptr,
                                    initialization_script ? &*initialization_script : nullptr}) {
    if (!source) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  return {};
}

void AppCore::dispatch_invoke(const CorePtr& window, JSCValue* message,
                              WebKitScriptMessageReply* reply) {
  auto refuse = [reply](const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  };
  if (window->destroyed.load() || !window->web_view) return refuse(kWindowGone);

  GCharPtr text(jsc_value_to_json(message, 0));
  if (!text) {
    jsc_context_clear_exception(jsc_value_get_context(message));
    return refuse(kInvokeMalformed);
  }
  nlohmann::json body = nlohmann::json::parse(text.get(), nullptr, false);
  if (!body.is_object()) return refuse(kInvokeMalformed);

  // Only the top-frame script of this window holds the secret; nothing else
  // is looked at before it matches.
  auto secret = body.find("secret");
  if (secret == body.end() || !secret->is_string() ||
      !secrets_equal(window->secret, secret->get_ref<const std::string&>())) {
    return refuse(kInvokeNotFromPage);
  }
  auto command = body.find("command");
  auto args = body.find("args");
  if (command == body.end() || !command->is_string() || args == body.end() || !args->is_object()) {
    return refuse(kInvokeMalformed);
  }
  const std::string& name = command->get_ref<const std::string&>();

  const char* uri = webkit_web_view_get_uri(window->web_view);
  const std::string page_url = uri ? uri : "";
  const char* scheme = g_uri_peek_scheme(page_url.c_str());
  CallerInfo caller;
  caller.window_label = window->label;
  caller.webview_label = window->label;
  caller.page_url = page_url;
  caller.page_is_local = scheme != nullptr && kAssetScheme == scheme;
  Status allowed = access->check(name, caller);
  if (!allowed) return refuse(allowed.error());

  auto state = std::make_unique<Invoke::State>();
  state->app = shared_from_this();
  state->window = window;
  state->command = name;
  state->args = std::move(*args);
  state->reply = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(message));
  Invoke invoke(std::move(state));

  bool taken = false;
  try {
    taken = invoke_handler && invoke_handler(invoke);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velto shell: the command handler failed: %s\n", error.what());
    return;  // the invoke goes unanswered and is rejected as dropped
  } catch (...) {
    std::fprintf(stderr, "velto shell: the command handler failed\n");
    return;
  }
  if (!taken) invoke.respond(fail("command " + name + " not found"));
}

}  // namespace velto::platform
