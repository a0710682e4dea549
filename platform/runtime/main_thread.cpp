// Main-thread jobs: queued on GLib's default main context, which the GTK
// main loop runs. Pending jobs are tracked so that closing the queue can drop
// them (destroying their captures, which closes their answer channels).
#include "platform/runtime/main_thread.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/base/panic.h"
#include "platform/glib/owned.h"

namespace velto::platform {

namespace {

std::atomic<std::thread::id> g_main_thread_id{};

struct PendingJob {
  std::function<void()> job;
};

struct JobQueue {
  std::mutex mutex;
  bool closed = false;
  // Jobs handed to GLib that have neither run nor been dropped.
  std::unordered_set<PendingJob*> pending;
};

JobQueue& queue() {
  static JobQueue* instance = new JobQueue();  // outlives every static user
  return *instance;
}

void run_job(std::function<void()>& job) {
  // No exception may cross into GLib; a throwing job is a programming error.
  try {
    job();
  } catch (const std::exception& e) {
    panic(std::string("a main-thread job threw: ") + e.what());
  } catch (...) {
    panic("a main-thread job threw an unknown exception");
  }
}

gboolean dispatch_job(gpointer data) {
  auto* pending = static_cast<PendingJob*>(data);
  std::function<void()> job;
  {
    std::lock_guard lock(queue().mutex);
    if (queue().pending.erase(pending) == 0) return G_SOURCE_REMOVE;  // dropped
    job = std::move(pending->job);
  }
  run_job(job);
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) {
  auto* pending = static_cast<PendingJob*>(data);
  {
    std::lock_guard lock(queue().mutex);
    queue().pending.erase(pending);
  }
  delete pending;
}

}  // namespace

bool on_main_thread() {
  return g_main_thread_id.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void set_main_thread() {
  g_main_thread_id.store(std::this_thread::get_id(), std::memory_order_release);
}

Status post_to_main_thread(std::function<void()> job) {
  {
    std::lock_guard lock(queue().mutex);
    if (queue().closed) return fail(kEventLoopClosed);
  }
  if (on_main_thread()) {
    run_job(job);
    return {};
  }
  auto* pending = new PendingJob{std::move(job)};
  {
    std::lock_guard lock(queue().mutex);
    if (queue().closed) {
      delete pending;
      return fail(kEventLoopClosed);
    }
    queue().pending.insert(pending);
  }
  // Always queued on the default context, which the GTK main loop runs.
  // g_main_context_invoke would instead run the job inline on the calling
  // thread whenever that thread can acquire the context (any thread before
  // the loop starts, or one whose thread-default is the global context).
  GOwned<GSource> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), dispatch_job, pending, free_job);
  g_source_attach(source.get(), g_main_context_default());
  return {};
}

void close_main_thread_queue() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue().mutex);
    queue().closed = true;
    for (PendingJob* pending : queue().pending) dropped.push_back(std::move(pending->job));
    queue().pending.clear();
  }
  // Destroyed outside the lock: a job's captures may post or close channels.
  dropped.clear();
}

}  // namespace velto::platform
