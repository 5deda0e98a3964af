/*
 * Joins each joinable thread in the span through the Env, skipping empty slots.
 */
#include "common/threads.h"

namespace velmora {

void WaitAndCloseThreads(Env& env, std::span<std::thread> threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) env.JoinThread(thread);
  }
}

}  // namespace velmora
