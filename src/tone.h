// How the message line reads, and how background work tells it what to say.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kestrune {

// How the message line reads: a notice (warn), a success (good), a failure (bad).
enum class tone : uint8_t { notice, good, bad };

// Tells the message line what to say. The caller of the work that reports
// says on which thread it is called, and so how it reaches the frame loop.
using report = std::function<void(std::string text, tone t)>;

}  // namespace kestrune
