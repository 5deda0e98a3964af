#pragma once

// Waiting for a set of worker threads at shutdown.
//
// WaitAndCloseThreads joins, without a time limit, every slot that holds a
// running (joinable) thread and leaves every slot empty; empty slots are
// skipped. Joins go through the Env so that a fake clock knows the caller is
// waiting. Call it from the thread that owns the slots, never from one of the
// threads in them.

#include <span>
#include <thread>

#include "platform/env.h"

namespace velmora {

// The program keeps its workers in arrays of up to this many slots.
inline constexpr int kMaxThreadSlots = 100;

void WaitAndCloseThreads(Env& env, std::span<std::thread> threads);

}  // namespace velmora
