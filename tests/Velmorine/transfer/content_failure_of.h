#pragma once

// What the content tests expect of a step: the content failure it raised, if any.

#include <optional>

#include "Velmorine/transfer/content_failure.h"

namespace velmorine::testing {

using transfer::ContentFailure;

// The case of the content failure `body` raised; none when it finished.
template <typename Body>
std::optional<ContentFailure::Case> failureOf(Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const ContentFailure& failure) {
    return failure.failure();
  }
}

}  // namespace velmorine::testing
