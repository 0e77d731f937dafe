#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <mutex>

namespace tolvex {

// The process's runtime, made once by `main`: the main thread drives
// `main_context()`; the worker pool for popup tasks starts its threads only
// on first use, so the other commands never pay for them.
class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& main_context() { return main_; }
  // Safe from any thread.
  asio::any_io_executor worker_executor();

 private:
  asio::io_context main_{1};
  std::once_flag pool_started_;
  std::unique_ptr<asio::thread_pool> pool_;
};

}  // namespace tolvex
