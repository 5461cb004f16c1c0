// Linked into every test program: a failure that reached the place for bugs fails the running
// test, instead of passing as the failure the code reports there.

#include <gtest/gtest.h>

#include <string>

#include "platform/dispatch/unexpected_failure.h"

namespace {

void fail_running_test(std::string_view where, std::string_view what) {
  ADD_FAILURE() << "unexpected failure in " << where << ": " << what;
}

const bool installed = [] {
  velmorine::platform::set_unexpected_failure_handler(&fail_running_test);
  return true;
}();

}  // namespace
