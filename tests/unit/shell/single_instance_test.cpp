// The single-instance service against a private session bus (a dbus-daemon
// started per test): the object path rule, a later start reaching the
// running copy's callback on the service's own thread, the wire names a
// later start of any build relies on, giving the name back, running
// without a bus or with a bus that never answers, later starts held until
// there is a handler, and a stalled callback that must not hold back the
// next start.
#include "platform/shell/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/glib/owned.h"
#include "platform/runtime/main_thread.h"
#include "tests/support/bound.h"
#include "tests/support/main_loop.h"
#include "tests/support/scoped_env.h"

namespace velto::platform {
namespace {

constexpr auto kBound = test_support::kEventBound;

TEST(SingleInstanceNames, FollowTheBusNameRule) {
  struct Case {
    std::string identifier;
    std::string bus_name;
    std::string object_path;
  };
  const Case cases[] = {
      {"app.velto.presenter", "app.velto.presenter.SingleInstance",
       "/app/velto/presenter/SingleInstance"},
      {"app.velto.presenter.Installer", "app.velto.presenter.Installer.SingleInstance",
       "/app/velto/presenter/Installer/SingleInstance"},
      {"org.my-app.x-y", "org.my-app.x-y.SingleInstance", "/org/my_app/x_y/SingleInstance"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(single_instance_bus_name(c.identifier), c.bus_name);
    EXPECT_EQ(single_instance_object_path(c.bus_name), c.object_path);
  }
}

using test_support::ScopedEnv;
using test_support::TempDir;

// What the running copy's callback saw. The callback runs on a thread of its
// own that may outlive the test, so it holds the state, not the test.
struct ReceivedState {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::vector<std::string> args;
  std::string cwd;
  std::thread::id thread;
  std::vector<std::vector<std::string>> all;  // every call's arguments, in order

  bool wait_for_calls(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return calls >= n; });
  }
};

class Received {
 public:
  SecondLaunchHandler handler() const {
    return [state = state_](std::vector<std::string> a, std::string c) {
      std::lock_guard lock(state->mutex);
      ++state->calls;
      state->all.push_back(a);
      state->args = std::move(a);
      state->cwd = std::move(c);
      state->thread = std::this_thread::get_id();
      state->changed.notify_all();
    };
  }
  ReceivedState* operator->() const { return state_.get(); }

 private:
  std::shared_ptr<ReceivedState> state_ = std::make_shared<ReceivedState>();
};

// A private session bus for one test; DBUS_SESSION_BUS_ADDRESS points to it
// while the test runs.
class PrivateBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    daemon_ = fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
      dup2(out[1], STDOUT_FILENO);
      int quiet = open("/dev/null", O_WRONLY);  // its resource-limit notices
      if (quiet >= 0) dup2(quiet, STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--print-address=1", "--nofork", nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ASSERT_FALSE(line.empty()) << "dbus-daemon gave no address";
    address_ = line;
    env_.emplace();
    env_->set("DBUS_SESSION_BUS_ADDRESS", address_);
  }

  void TearDown() override {
    env_.reset();
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }

  // An independent client, as another program on the bus.
  GRef<GDBusConnection> client() {
    GErrorPtr error;
    auto connection = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, out_param(error)));
    EXPECT_TRUE(connection) << (error ? error->message : "");
    return connection;
  }

  bool name_has_owner(const std::string& name) {
    GRef<GDBusConnection> connection = client();
    GErrorPtr error;
    GOwned<GVariant> reply(g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, out_param(error)));
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }

  // Calls the service with the literal wire names; gives the error text.
  std::optional<std::string> call(GDBusConnection* connection, const char* bus_name,
                                  const char* path, GVariant* parameters) {
    GErrorPtr error;
    GOwned<GVariant> reply(g_dbus_connection_call_sync(
        connection, bus_name, path, "org.SingleInstance.DBus", "ExecuteCallback", parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, out_param(error)));
    if (error) return std::string(error->message);
    return std::nullopt;
  }

  pid_t daemon_ = -1;
  std::string address_;
  std::optional<ScopedEnv> env_;
};

TEST_F(PrivateBusTest, LaterStartReachesTheRunningCopyOnTheServiceThread) {
  Received running;
  SingleInstanceStart first =
      start_single_instance("app.velto.presenter", {"velto-presenter"}, "/", running.handler());
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);
  ASSERT_TRUE(first.service);
  EXPECT_TRUE(name_has_owner("app.velto.presenter.SingleInstance"));

  Received later;
  const std::vector<std::string> args = {"/opt/Velto-Presenter", "--flag",
                                         "velto-present://open?url=https%3A%2F%2Fx"};
  SingleInstanceStart second =
      start_single_instance("app.velto.presenter", args, "/home/someone/work", later.handler());
  EXPECT_EQ(second.role, SingleInstanceRole::kHandedOver);
  EXPECT_FALSE(second.service);

  ASSERT_TRUE(running->wait_for_calls(1));
  std::lock_guard lock(running->mutex);
  EXPECT_EQ(running->args, args);
  EXPECT_EQ(running->cwd, "/home/someone/work");
  EXPECT_NE(running->thread, std::this_thread::get_id());
  EXPECT_EQ(later->calls, 0);
  // The first copy still owns the name.
  EXPECT_TRUE(name_has_owner("app.velto.presenter.SingleInstance"));
}

TEST_F(PrivateBusTest, ServesTheExactWireNames) {
  Received running;
  SingleInstanceStart first =
      start_single_instance("app.velto.presenter.Installer", {"p"}, "/", running.handler());
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);

  GRef<GDBusConnection> other = client();
  const char* argv[] = {"prog", "https://example.com/a b", nullptr};
  std::optional<std::string> failed =
      call(other.get(), "app.velto.presenter.Installer.SingleInstance",
           "/app/velto/presenter/Installer/SingleInstance", g_variant_new("(^ass)", argv, ""));
  EXPECT_FALSE(failed) << *failed;
  ASSERT_TRUE(running->wait_for_calls(1));
  std::lock_guard lock(running->mutex);
  EXPECT_EQ(running->args, (std::vector<std::string>{"prog", "https://example.com/a b"}));
  EXPECT_EQ(running->cwd, "");
}

TEST_F(PrivateBusTest, MalformedCallsAreRefusedBeforeTheCallback) {
  Received running;
  SingleInstanceStart first =
      start_single_instance("app.velto.presenter", {"p"}, "/", running.handler());
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);
  GRef<GDBusConnection> other = client();
  const char* name = "app.velto.presenter.SingleInstance";
  const char* path = "/app/velto/presenter/SingleInstance";

  EXPECT_TRUE(call(other.get(), name, path, g_variant_new("(s)", "only a string")));
  EXPECT_TRUE(call(other.get(), name, path, nullptr));
  const char* argv[] = {"prog", nullptr};
  EXPECT_FALSE(call(other.get(), name, path, g_variant_new("(^ass)", argv, "/tmp")));

  // Calls are served in order: once the good one arrived, the bad ones
  // would have too.
  ASSERT_TRUE(running->wait_for_calls(1));
  std::lock_guard lock(running->mutex);
  EXPECT_EQ(running->calls, 1);
  EXPECT_EQ(running->cwd, "/tmp");
}

TEST_F(PrivateBusTest, AnswersBeforeTheCallbackFinishes) {
  // The callback's thread may still be on its way when the test ends: it
  // owns the signals it uses.
  struct Signals {
    std::promise<void> entered, leave, left;
    std::shared_future<void> may_leave = leave.get_future().share();
  };
  auto signals = std::make_shared<Signals>();
  std::future<void> entered = signals->entered.get_future();
  std::future<void> left = signals->left.get_future();
  SingleInstanceStart first = start_single_instance(
      "app.velto.presenter", {"p"}, "/", [signals](std::vector<std::string>, std::string) {
        signals->entered.set_value();
        signals->may_leave.wait();
        signals->left.set_value();
      });
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);

  // The later start returns while the callback is still busy (it would
  // otherwise wait for the whole hand-over timeout and more).
  SingleInstanceStart second = start_single_instance("app.velto.presenter", {"p", "x"}, "/", {});
  EXPECT_EQ(second.role, SingleInstanceRole::kHandedOver);
  EXPECT_EQ(entered.wait_for(kBound), std::future_status::ready);
  signals->leave.set_value();
  EXPECT_EQ(left.wait_for(kBound), std::future_status::ready);
}

TEST_F(PrivateBusTest, ReleaseGivesTheNameBack) {
  Received running;
  SingleInstanceStart first =
      start_single_instance("app.velto.presenter", {"p"}, "/", running.handler());
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);
  first.service->release();
  first.service->release();  // a second release is harmless
  EXPECT_FALSE(name_has_owner("app.velto.presenter.SingleInstance"));

  // The next start becomes the running copy itself.
  Received next;
  SingleInstanceStart again =
      start_single_instance("app.velto.presenter", {"p"}, "/", next.handler());
  EXPECT_EQ(again.role, SingleInstanceRole::kPrimary);
  first.service.reset();
  EXPECT_TRUE(name_has_owner("app.velto.presenter.SingleInstance"));
}

TEST_F(PrivateBusTest, InstalledAndDownloadedCopiesDoNotMeet) {
  Received installed;
  SingleInstanceStart a =
      start_single_instance("app.velto.presenter", {"p"}, "/", installed.handler());
  Received downloaded;
  SingleInstanceStart b =
      start_single_instance("app.velto.presenter.Installer", {"p"}, "/", downloaded.handler());
  EXPECT_EQ(a.role, SingleInstanceRole::kPrimary);
  EXPECT_EQ(b.role, SingleInstanceRole::kPrimary);
}

TEST_F(PrivateBusTest, LaterStartsAreHeldUntilThereIsAHandler) {
  // The start-up part claims the name before the application that handles
  // later starts exists: a start in between is answered and kept for it.
  SingleInstanceStart first = start_single_instance("app.velto.presenter", {"p"}, "/", {});
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);
  for (const char* link : {"https://example.com/one", "https://example.com/two"}) {
    SingleInstanceStart later =
        start_single_instance("app.velto.presenter", {"p", link}, "/srv", {});
    EXPECT_EQ(later.role, SingleInstanceRole::kHandedOver);
  }
  Received running;
  first.service->serve(running.handler());
  ASSERT_TRUE(running->wait_for_calls(2));
  std::lock_guard lock(running->mutex);
  EXPECT_EQ(running->all, (std::vector<std::vector<std::string>>{
                              {"p", "https://example.com/one"}, {"p", "https://example.com/two"}}));
  EXPECT_EQ(running->cwd, "/srv");
}

TEST_F(PrivateBusTest, CallsReachTheHandlerInArrivalOrder) {
  Received running;
  SingleInstanceStart first =
      start_single_instance("app.velto.presenter", {"p"}, "/", running.handler());
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);
  std::vector<std::vector<std::string>> sent;
  for (int i = 0; i < 8; ++i) {
    sent.push_back({"p", "https://example.com/" + std::to_string(i)});
    EXPECT_EQ(start_single_instance("app.velto.presenter", sent.back(), "/", {}).role,
              SingleInstanceRole::kHandedOver);
  }
  ASSERT_TRUE(running->wait_for_calls(8));
  std::lock_guard lock(running->mutex);
  EXPECT_EQ(running->all, sent);
}

TEST_F(PrivateBusTest, AStalledCallbackDoesNotHoldBackTheNextStart) {
  // The callback of a start without a link waits for the main thread (to
  // show a window); while that thread is stuck, the next start's link must
  // still get through.
  // The callbacks' threads own what they share with the test, which waits
  // until both have returned.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false, released = false;
    int returned = 0;
    std::vector<std::string> links;
  };
  auto shared = std::make_shared<Shared>();
  SingleInstanceStart first = start_single_instance(
      "app.velto.presenter", {"p"}, "/", [shared](std::vector<std::string> args, std::string) {
        std::unique_lock lock(shared->mutex);
        if (args.size() < 2) {
          shared->stalled = true;
          shared->changed.notify_all();
          shared->changed.wait_for(lock, kBound, [&] { return shared->released; });
        } else {
          shared->links.push_back(args[1]);
        }
        ++shared->returned;
        shared->changed.notify_all();
      });
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);

  EXPECT_EQ(start_single_instance("app.velto.presenter", {"p"}, "/", {}).role,
            SingleInstanceRole::kHandedOver);
  {
    std::unique_lock lock(shared->mutex);
    ASSERT_TRUE(shared->changed.wait_for(lock, kBound, [&] { return shared->stalled; }));
  }
  EXPECT_EQ(
      start_single_instance("app.velto.presenter", {"p", "https://example.com/next"}, "/", {}).role,
      SingleInstanceRole::kHandedOver);
  std::unique_lock lock(shared->mutex);
  EXPECT_TRUE(shared->changed.wait_for(lock, kBound, [&] { return !shared->links.empty(); }));
  EXPECT_FALSE(shared->released) << "the first callback is still waiting";
  EXPECT_EQ(shared->links, std::vector<std::string>{"https://example.com/next"});
  shared->released = true;
  shared->changed.notify_all();
  EXPECT_TRUE(shared->changed.wait_for(lock, kBound, [&] { return shared->returned == 2; }));
}

TEST_F(PrivateBusTest, AnArgumentThatIsNotUtf8NeverArrivesAsALink) {
  Received running;
  SingleInstanceStart first =
      start_single_instance("app.velto.presenter", {"p"}, "/", running.handler());
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);
  EXPECT_EQ(start_single_instance("app.velto.presenter",
                                  {"p",
                                   "https://ex\xff"
                                   "ample.com/a",
                                   "velto-present://open"},
                                  "/caf\xe9", {})
                .role,
            SingleInstanceRole::kHandedOver);
  ASSERT_TRUE(running->wait_for_calls(1));
  std::lock_guard lock(running->mutex);
  // Its place is kept, its bytes are not sent (replaced, they would make a
  // link of the running copy's own choosing).
  EXPECT_EQ(running->args, (std::vector<std::string>{"p", "", "velto-present://open"}));
  EXPECT_EQ(running->cwd, "");
}

TEST_F(PrivateBusTest, ReleaseDropsHeldStartsAndServesNoMore) {
  SingleInstanceStart first = start_single_instance("app.velto.presenter", {"p"}, "/", {});
  ASSERT_EQ(first.role, SingleInstanceRole::kPrimary);
  EXPECT_EQ(start_single_instance("app.velto.presenter", {"p", "x"}, "/", {}).role,
            SingleInstanceRole::kHandedOver);
  first.service->release();
  Received running;
  first.service->serve(running.handler());
  std::unique_lock lock(running->mutex);
  EXPECT_FALSE(running->changed.wait_for(lock, std::chrono::milliseconds(300),
                                         [&] { return running->calls > 0; }));
}

// A socket that takes connections and never says a word, as a hung bus.
class SilentBus {
 public:
  SilentBus() : path_((folder_ / "bus").string()) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
             listen(fd_, 16) == 0;
  }
  ~SilentBus() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return bound_; }
  std::string address() const { return "unix:path=" + path_; }

 private:
  TempDir folder_;
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(SingleInstanceWithSilentBus, GivesUpAndRunsAlone) {
  SilentBus bus;
  ASSERT_TRUE(bus.ok());
  ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // A thread of its own, left behind if the start hangs, so the test ends.
  auto result = std::make_shared<std::promise<SingleInstanceStart>>();
  auto started = result->get_future();
  std::thread([result] {
    result->set_value(start_single_instance("app.velto.presenter", {"p"}, "/", {}));
  }).detach();
  ASSERT_EQ(started.wait_for(kBound), std::future_status::ready)
      << "the start waits on a bus that never answers";
  SingleInstanceStart start = started.get();
  EXPECT_EQ(start.role, SingleInstanceRole::kWithoutService);
  EXPECT_FALSE(start.service);
  EXPECT_TRUE(start.bus_unresponsive);
}

TEST(SingleInstanceWithoutBus, RunsAloneAndSilently) {
  ScopedEnv dead;
  dead.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-test/bus");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  SingleInstanceStart start = start_single_instance("app.velto.presenter", {"p"}, "/", {});
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(start.role, SingleInstanceRole::kWithoutService);
  EXPECT_FALSE(start.service);
  EXPECT_FALSE(start.bus_unresponsive) << "no bus is not a hung bus";
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
}

TEST(SingleInstanceWorkingFolder, IsEmptyWhenNotUtf8) {
  const std::filesystem::path before = std::filesystem::current_path();
  TempDir folder;
  const std::filesystem::path& root = folder.path();

  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_EQ(launch_working_folder(), std::filesystem::canonical(root).string());

  const std::filesystem::path odd = root / "caf\xe9";  // Latin-1, not UTF-8
  std::filesystem::create_directory(odd);
  ASSERT_EQ(chdir(odd.c_str()), 0);
  EXPECT_EQ(launch_working_folder(), "");

  ASSERT_EQ(chdir(before.c_str()), 0);
}

// ---- the plugin inside a real application ------------------------------------

class SingleInstancePluginTest : public PrivateBusTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display; run under scripts/with-x-session.sh";
    }
    PrivateBusTest::SetUp();
  }
};

TEST_F(SingleInstancePluginTest, CallbackGetsTheAppAndCleanupGivesTheNameBack) {
  SingleInstanceStart claimed = start_single_instance("app.velto.test", {"p"}, "/", {});
  ASSERT_EQ(claimed.role, SingleInstanceRole::kPrimary);
  // Owned by the callback, whose thread may outlive the test.
  auto got = std::make_shared<std::promise<std::pair<std::vector<std::string>, std::string>>>();
  auto had_app = std::make_shared<std::atomic<bool>>(false);
  Plugin plugin = single_instance_plugin(
      std::move(claimed.service),
      [got, had_app](App& app, std::vector<std::string> args, std::string cwd) {
        *had_app = app.context().config.identifier == "app.velto.test.config";
        got->set_value({std::move(args), std::move(cwd)});
      });
  EXPECT_EQ(plugin.name, "single-instance");
  Plugin cleanup_copy = plugin;
  AppBuilder builder;
  builder.plugin(std::move(plugin));
  ApplicationContext context;
  context.config.identifier = "app.velto.test.config";
  Result<App> app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error();

  GRef<GDBusConnection> other = client();
  const char* argv[] = {"velto-presenter", "velto-present://open", nullptr};
  EXPECT_FALSE(call(other.get(), "app.velto.test.SingleInstance", "/app/velto/test/SingleInstance",
                    g_variant_new("(^ass)", argv, "/srv")));
  auto received = got->get_future();
  ASSERT_EQ(received.wait_for(kBound), std::future_status::ready);
  auto [args, cwd] = received.get();
  EXPECT_EQ(args, (std::vector<std::string>{"velto-presenter", "velto-present://open"}));
  EXPECT_EQ(cwd, "/srv");
  EXPECT_TRUE(*had_app);

  ASSERT_TRUE(cleanup_copy.cleanup);
  cleanup_copy.cleanup();
  EXPECT_FALSE(name_has_owner("app.velto.test.SingleInstance"));
}

TEST_F(SingleInstancePluginTest, AClaimedNameIsServedByTheApplication) {
  // As the program starts: the name is claimed first, a later start comes
  // before the application exists, and the application's callback gets it.
  SingleInstanceStart claimed = start_single_instance("app.velto.test", {"p"}, "/", {});
  ASSERT_EQ(claimed.role, SingleInstanceRole::kPrimary);
  EXPECT_EQ(start_single_instance("app.velto.test", {"p", "velto-present://open"}, "/w", {}).role,
            SingleInstanceRole::kHandedOver);

  auto got = std::make_shared<std::promise<std::vector<std::string>>>();
  auto had_app = std::make_shared<std::atomic<bool>>(false);
  AppBuilder builder;
  builder.plugin(single_instance_plugin(
      std::move(claimed.service),
      [got, had_app](App& app, std::vector<std::string> args, std::string) {
        *had_app = app.context().config.identifier == "app.velto.test.config";
        got->set_value(std::move(args));
      }));
  ApplicationContext context;
  context.config.identifier = "app.velto.test.config";
  Result<App> app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error();
  auto received = got->get_future();
  ASSERT_EQ(received.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(received.get(), (std::vector<std::string>{"p", "velto-present://open"}));
  EXPECT_TRUE(*had_app);
  EXPECT_TRUE(name_has_owner("app.velto.test.SingleInstance"));
}

TEST_F(SingleInstancePluginTest, WithoutAClaimedNameTheApplicationRunsWithoutTheService) {
  AppBuilder builder;
  builder.plugin(single_instance_plugin(std::shared_ptr<SingleInstanceService>(), {}));
  Result<App> app = builder.build(ApplicationContext{});
  ASSERT_TRUE(app) << app.error();
  EXPECT_FALSE(name_has_owner("app.velto.test.SingleInstance"));
}

TEST_F(SingleInstancePluginTest, ALinkGetsThroughWhileTheMainThreadIsStuck) {
  // The callback of a start without a link waits for the main thread, as
  // showing a window does; this test's own thread is that main thread and
  // does not turn its loop until the next start's link has arrived.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> links;
    std::atomic<int> waits_done{0};
  };
  auto shared = std::make_shared<Shared>();  // the callbacks' threads may outlive the test
  SingleInstanceStart claimed = start_single_instance("app.velto.test", {"p"}, "/", {});
  ASSERT_EQ(claimed.role, SingleInstanceRole::kPrimary);
  AppBuilder builder;
  builder.plugin(single_instance_plugin(
      std::move(claimed.service), [shared](App&, std::vector<std::string> args, std::string) {
        if (args.size() < 2) {
          Result<int> shown = run_on_main_thread<int>([] { return Result<int>(1); });
          if (shown) ++shared->waits_done;
          return;
        }
        std::lock_guard lock(shared->mutex);
        shared->links.push_back(args[1]);
        shared->changed.notify_all();
      }));
  Result<App> app = builder.build(ApplicationContext{});
  ASSERT_TRUE(app) << app.error();

  GRef<GDBusConnection> other = client();
  const char* name = "app.velto.test.SingleInstance";
  const char* path = "/app/velto/test/SingleInstance";
  const char* without_link[] = {"velto-presenter", nullptr};
  const char* with_link[] = {"velto-presenter", "https://example.com/next", nullptr};
  EXPECT_FALSE(call(other.get(), name, path, g_variant_new("(^ass)", without_link, "/")));
  EXPECT_FALSE(call(other.get(), name, path, g_variant_new("(^ass)", with_link, "/")));
  {
    std::unique_lock lock(shared->mutex);
    EXPECT_TRUE(shared->changed.wait_for(lock, kBound, [&] { return !shared->links.empty(); }));
    EXPECT_EQ(shared->links, std::vector<std::string>{"https://example.com/next"});
  }
  EXPECT_EQ(shared->waits_done.load(), 0);
  // The main thread comes back: the first start's wait ends too.
  EXPECT_TRUE(test_support::pump_until([&] { return shared->waits_done.load() == 1; }, kBound));
}

}  // namespace
}  // namespace velto::platform
