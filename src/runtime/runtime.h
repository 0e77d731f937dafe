#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

namespace tolvex {

// The process's runtime: the main thread drives `main_context()`; the worker
// pool for popup tasks starts its threads only on first use.
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual asio::io_context& main_context() = 0;
  virtual asio::any_io_executor worker_executor() = 0;
};

Runtime& runtime();

}  // namespace tolvex
