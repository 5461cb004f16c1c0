#pragma once

// The history's schema as an ordered list of steps: step N brings a file of version N to version
// N + 1, and a new file takes every step from version 0. A file records the version it reached in
// SQLite's user_version.

#include <cstdint>
#include <span>

namespace velmorine::store::history {

struct SchemaStep {
  // Run in order, all in the opening's one transaction.
  std::span<const char* const> statements;
};

// Every step, oldest first. A change of schema is a new step at the end; a step once released
// never changes, since files out there already took it.
std::span<const SchemaStep> schemaSteps();

// The version a file has once it took every step.
int64_t currentSchemaVersion();

}  // namespace velmorine::store::history
