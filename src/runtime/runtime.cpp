#include "runtime/runtime.h"

#include <asio/thread_pool.hpp>
#include <memory>
#include <mutex>

#include "main/start.h"

namespace tolvex {
namespace {

class ProcessRuntime final : public Runtime {
 public:
  asio::io_context& main_context() override { return main_; }

  // Only the popup spawns tasks, so the other commands never pay for the
  // worker threads.
  asio::any_io_executor worker_executor() override {
    std::call_once(pool_started_, [this] { pool_ = std::make_unique<asio::thread_pool>(); });
    return pool_->get_executor();
  }

 private:
  asio::io_context main_{1};
  std::once_flag pool_started_;
  std::unique_ptr<asio::thread_pool> pool_;
};

Runtime* g_runtime = nullptr;

}  // namespace

Runtime& runtime() { return *g_runtime; }

std::expected<void, std::string> build_runtime() {
  try {
    g_runtime = new ProcessRuntime();  // lives until the process exits
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace tolvex
