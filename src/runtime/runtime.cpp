#include "runtime/runtime.h"

namespace tolvex {

asio::any_io_executor Runtime::worker_executor() {
  // call_once builds the pool exactly once, even when several threads race here.
  std::call_once(pool_started_, [this] { pool_ = std::make_unique<asio::thread_pool>(); });
  return pool_->get_executor();
}

}  // namespace tolvex
