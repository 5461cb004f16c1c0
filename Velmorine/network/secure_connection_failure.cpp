/*
 * Builds the failure values that end a secure connection and reads them back. Each factory sets
 * one case, and the `network` and `crypto` factories also keep their cause. `what()` names the
 * case, and `shouldTryNextRoute` decides from the case alone whether a dial should move on to
 * another route of the same peer.
 */
#include "Velmorine/network/secure_connection_failure.h"

namespace velmorine::network {

SecureConnectionFailure SecureConnectionFailure::network(std::error_code error) {
  SecureConnectionFailure failure(Case::network);
  failure.network_error_ = error;
  return failure;
}

SecureConnectionFailure SecureConnectionFailure::crypto(std::exception_ptr error) {
  SecureConnectionFailure failure(Case::crypto);
  failure.crypto_error_ = std::move(error);
  return failure;
}

const char* SecureConnectionFailure::what() const noexcept {
  switch (kind_) {
    case Case::network:
      return "network";
    case Case::crypto:
      return "crypto";
    case Case::timeout:
      return "timeout";
    case Case::closed:
      return "closed";
    case Case::capacity:
      return "capacity";
    case Case::truncated:
      return "truncated";
    case Case::otherResponder:
      return "otherResponder";
  }
  // Reached only for a value outside the enumeration, since every enumerator returns above.
  return "secure connection failure";
}

bool SecureConnectionFailure::shouldTryNextRoute(const std::exception& error) {
  // Any exception that is not a `SecureConnectionFailure` fails the cast, so it answers false.
  const auto* failure = dynamic_cast<const SecureConnectionFailure*>(&error);
  return failure != nullptr &&
         (failure->kind() == Case::network || failure->kind() == Case::timeout ||
          failure->kind() == Case::otherResponder);
}

// The wrapped value carries the `closed` case, with no network or crypto cause.
std::exception_ptr closedFailure() {
  return std::make_exception_ptr(SecureConnectionFailure::closed());
}

}  // namespace velmorine::network
