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
  runtime.sendText(arguments..., std::string(), std::nullopt);
};

TEST(Identifiers, SwappedOrPlainTextDoesNotCompile) {
  static_assert(RuntimeResends<ContactID, MessageID>);
  static_assert(!RuntimeResends<MessageID, ContactID>);
  static_assert(!RuntimeResends<std::string, std::string>);
  static_assert(RuntimeClears<ContactID, WireID>);
  static_assert(!RuntimeClears<WireID, ContactID>);
  static_assert(RuntimeSendsText<WireID>);
  static_assert(!RuntimeSendsText<ContactID>);

  static_assert(!std::is_convertible_v<std::string, TransferID>);
  static_assert(!std::is_convertible_v<TransferID, ContactID>);
}

TEST(Identifiers, KeepTheirTextAsMade) {
  const TransferID transfer("6F0C2A4E-0000-4000-8000-000000000001");
  EXPECT_EQ(transfer.text(), "6F0C2A4E-0000-4000-8000-000000000001");
  EXPECT_EQ(ContactID("a"), ContactID("a"));
  EXPECT_LT(ContactID("a"), ContactID("b"));
}

}  // namespace
}  // namespace velmorine::runtime
