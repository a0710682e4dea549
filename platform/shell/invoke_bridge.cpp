// The invoke bridge: the page script that gives pages `window.__VELTO__.invoke`,
// the native end that checks each message (the window's secret before
// anything else is read, the sending document against the committed load, its
// size and shape, then access control) before the program's handler sees it,
// and the Invoke that carries the single answer back to the page from any
// thread.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/json/json_text.h"
#include "platform/json/json_tokens.h"
#include "platform/runtime/main_thread.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "platform/shell/asset_protocol.h"
#include "platform/shell/invoke_secret.h"
#include "platform/shell/names.h"
#include "shell_scripts.h"

namespace velto::platform {

namespace {

using CorePtr = std::shared_ptr<WindowCore>;

constexpr std::size_t kMaxOriginBytes = 2048;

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

// A member of the message object; undefined when missing. The message is a
// copy made for the UI process, so its members are plain data (no getters).
GRef<JSCValue> member(JSCValue* message, const char* name) {
  return GRef<JSCValue>::adopt(jsc_value_object_get_property(message, name));
}

// The length of a string value in UTF-16 code units, read without copying
// the string; nothing for anything but a string.
std::optional<double> string_length(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  GRef<JSCValue> length = member(value, "length");
  if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
  return jsc_value_to_double(length.get());
}

// The text of a string member of at most `max_units` UTF-16 code units (and
// as many bytes once in UTF-8), or nothing.
std::optional<std::string> bounded_string(JSCValue* message, const char* name,
                                          std::size_t max_units) {
  GRef<JSCValue> value = member(message, name);
  std::optional<double> length = string_length(value.get());
  if (!length || *length > static_cast<double>(max_units)) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return std::nullopt;
  std::string result(text.get());
  if (result.size() > max_units) return std::nullopt;
  return result;
}

// The origin of a committed document's URL as the page itself reads it
// (location.origin); empty for none or an opaque one.
std::string document_origin(const std::string& url) {
  if (url.empty()) return {};
  GOwned<WebKitSecurityOrigin> origin(webkit_security_origin_new_for_uri(url.c_str()));
  if (!origin) return {};
  GCharPtr text(webkit_security_origin_to_string(origin.get()));
  if (!text || std::string_view(text.get()) == "null") return {};
  return text.get();
}

// The argument object from its JSON text as the page script wrote it, or the
// refusal that says why there is none (text that is not JSON comes only from
// a message posted past the page script). A lone surrogate in a page's
// string is written by JSON.stringify as an escape that the parser refuses:
// it is read as U+FFFD (in the text as well, which commands may read); two
// keys of one object that become the same this way keep JSON.parse's rule,
// the later one wins. Nesting is bounded before anything is built: the
// object, and up to kJsonMaxDepth levels within each argument, as deep as
// the record readers take one argument.
static_assert(kJsonMaxDepth == 128, "kInvokeTooDeep names the bound");
Result<nlohmann::json> read_args_text(std::string& text) {
  if (json_nesting_depth(text, kJsonMaxDepth + 1) > kJsonMaxDepth + 1) {
    return fail(kInvokeTooDeep);
  }
  replace_lone_surrogate_escapes(text);
  nlohmann::json args;
  try {
    args = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    return fail(std::string(kInvokeArgsNotJson) + " (at byte " + std::to_string(error.byte) + ")");
  } catch (const nlohmann::json::out_of_range&) {
    return fail(std::string(kInvokeArgsNotJson) + " (a number is out of range)");
  } catch (const nlohmann::json::exception&) {
    return fail(kInvokeArgsNotJson);
  }
  if (!args.is_object()) return fail(kInvokeArgsNotObject);
  return args;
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
  std::string caller_url;
  std::string caller_address;
  std::string args_text;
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

const std::string& Invoke::args_json_text() const {
  return state_->args_text;
}
const std::string& Invoke::caller_url() const {
  return state_->caller_url;
}
const std::string& Invoke::caller_address() const {
  return state_->caller_address;
}

Result<const nlohmann::json*> Invoke::arg(std::string_view key) const {
  auto found = state_->args.find(key);
  if (found == state_->args.end()) {
    return fail("invalid args `" + std::string(key) + "` for command `" + state_->command +
                "`: command " + state_->command + " missing required key " + std::string(key));
  }
  return &*found;
}

Result<std::string> Invoke::arg_string(std::string_view key) const {
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + state_->command + "`: ";
  const nlohmann::json* found = VELTO_TRY(arg(key));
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

  const nlohmann::json config = {{"handler", kInvokeHandlerName},
                                 {"secret", window->secret},
                                 {"maxArgsBytes", kInvokeMaxArgsBytes},
                                 {"maxCommandBytes", kInvokeMaxCommandBytes}};
  const std::string shell_script =
      "(" + std::string(shell_js::kInvokeJs) + ")(" + config.dump() + ")";
  // The shell's script first, so the window's own script can use invoke.
  for (const std::string* source : {global_script_api ? &shell_script : nullptr,
                                    initialization_script ? &*initialization_script : nullptr}) {
    if (!source) continue;
    GOwned<WebKitUserScript> script(
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
  }
  return {};
}

void AppCore::dispatch_invoke(const CorePtr& window, JSCValue* message,
                              WebKitScriptMessageReply* reply) {
  auto refuse = [reply](const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  };
  if (window->destroyed.load() || !window->web_view) return refuse(kWindowGone);

  // The message is {secret, origin, document, command, args}, every member a string
  // ("args" the JSON text of the argument object). Nothing but the secret is
  // read until it matches: only the top-frame script of this window holds it.
  if (!jsc_value_is_object(message) || jsc_value_is_array(message) ||
      jsc_value_is_function(message)) {
    return refuse(kInvokeMalformed);
  }
  std::optional<std::string> secret = bounded_string(message, "secret", window->secret.size());
  if (!secret || !secrets_equal(window->secret, *secret)) return refuse(kInvokeNotFromPage);

  // The document that sent it, sealed by the script when that document
  // started, must be the one the window shows now (the committed load).
  std::optional<std::string> origin = bounded_string(message, "origin", kMaxOriginBytes);
  if (!origin) return refuse(kInvokeMalformed);
  const std::string page_url = window->committed_url;
  const std::string committed_origin = document_origin(page_url);
  if (committed_origin.empty() || *origin != committed_origin) {
    return refuse(kInvokeStaleDocument);
  }
  // The origin alone cannot tell two documents of one site apart, nor the
  // moment of a switch: the page process commits a load before this process
  // hears of it, so a message of the old document can arrive after the new
  // load was recorded here, or one of the new document before. The address
  // the document was loaded from (sealed at its start) must be the committed
  // one. Anything longer than that cannot be it and is not read.
  if (!string_length(member(message, "document").get())) return refuse(kInvokeMalformed);
  std::optional<std::string> document = bounded_string(message, "document", page_url.size());
  if (!document || *document != page_url) return refuse(kInvokeNotCommittedDocument);

  std::optional<std::string> command = bounded_string(message, "command", kInvokeMaxCommandBytes);
  if (!command) return refuse(kInvokeMalformed);
  GRef<JSCValue> args_value = member(message, "args");
  std::optional<double> args_length = string_length(args_value.get());
  if (!args_length) return refuse(kInvokeMalformed);
  if (*args_length > static_cast<double>(kInvokeMaxArgsBytes)) return refuse(kInvokeTooLarge);
  GCharPtr args_chars(jsc_value_to_string(args_value.get()));
  if (!args_chars) return refuse(kInvokeMalformed);
  std::string args_text(args_chars.get());
  args_chars.reset();
  if (args_text.size() > kInvokeMaxArgsBytes) return refuse(kInvokeTooLarge);
  Result<nlohmann::json> args = read_args_text(args_text);
  if (!args) return refuse(args.error());
  const std::string& name = *command;

  CallerInfo caller;
  caller.window_label = window->label;
  caller.webview_label = window->label;
  caller.page_url = page_url;
  caller.page_is_local = page_url.starts_with(std::string(kAssetScheme) + ":");
  Status allowed = access->check(name, caller);
  if (!allowed) return refuse(allowed.error());

  auto state = std::make_unique<Invoke::State>();
  state->app = shared_from_this();
  state->window = window;
  state->command = name;
  state->caller_url = page_url;
  const char* address = webkit_web_view_get_uri(window->web_view);
  state->caller_address = address ? address : "";
  state->args_text = std::move(args_text);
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
