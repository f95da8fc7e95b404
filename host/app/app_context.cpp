#include "app/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "bridge/bridge_protocol.hpp"

namespace kelvox::app {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct Job {
  std::optional<AppContext> context;
  std::string error;
};

void* build_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->context = build_context();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

}  // namespace

AppContext build_context() {
  AppContext ctx;
  ctx.csp = config::content_security_policy();
  ctx.update = config::update_settings();
  ctx.assets = &assets::embedded_assets();
  if (assets::find(*ctx.assets, "/index.html") == nullptr) throw std::runtime_error("embedded assets lack /index.html");
  ctx.bridge_token = bridge::new_token();
  return ctx;
}

AppContext build_context_on_deep_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  Job job;
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attr, build_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "kelvox: failed to build the application context: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace kelvox::app
