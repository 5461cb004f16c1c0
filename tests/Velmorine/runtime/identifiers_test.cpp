// The runtime's operations take identifiers of distinct types: given in each other's place, or as
// plain text, they do not compile. The checks are the compiler's; the test only names them.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "Velmorine/runtime/vel_runtime.h"

namespace velmorine::runtime {
namespace {

template <class... Arguments>
concept RuntimeResends = requires(VelRuntime& runtime, Arguments... arguments) {
  runtime.resendMessage(arguments...);
};
template <class... Arguments>
concept RuntimeClears = requires(VelRuntime& runtime, Arguments... arguments) {
  runtime.clearConversation(arguments..., VelRuntime::Completion{});
};
template <class... Arguments>
concept RuntimeSendsText = requires(VelRuntime& runtime, Arguments... arguments) {
  runtime.sendText(arguments..., std::string());
};
template <class... Arguments>
concept RuntimeConnects = requires(VelRuntime& runtime, Arguments... arguments) {
  runtime.connectPeer(arguments...);
};

TEST(Identifiers, SwappedOrPlainTextDoesNotCompile) {
  static_assert(RuntimeResends<DeviceContact, MessageID>);
  static_assert(!RuntimeResends<MessageID, DeviceContact>);
  static_assert(!RuntimeResends<std::string, std::string>);
  static_assert(RuntimeClears<DeviceContact>);
  // A device is not one of its contacts, nor is a text either.
  static_assert(!RuntimeClears<DeviceID>);
  static_assert(!RuntimeClears<std::string>);
  static_assert(RuntimeSendsText<DeviceContact>);
  static_assert(!RuntimeSendsText<DeviceID>);
  static_assert(!RuntimeSendsText<std::string, std::string>);
  static_assert(RuntimeConnects<DeviceID>);
  static_assert(!RuntimeConnects<DeviceContact>);
  static_assert(!RuntimeConnects<std::string>);

  static_assert(!std::is_convertible_v<std::string, TransferID>);
  static_assert(!std::is_convertible_v<std::string, DeviceID>);
  static_assert(!std::is_convertible_v<DeviceID, DeviceContact>);
  static_assert(!std::is_convertible_v<TransferID, MessageID>);
}

TEST(Identifiers, KeepTheirTextAsMade) {
  const TransferID transfer("6F0C2A4E-0000-4000-8000-000000000001");
  EXPECT_EQ(transfer.text(), "6F0C2A4E-0000-4000-8000-000000000001");
  EXPECT_EQ(MessageID("a"), MessageID("a"));
  EXPECT_LT(MessageID("a"), MessageID("b"));
}

}  // namespace
}  // namespace velmorine::runtime
