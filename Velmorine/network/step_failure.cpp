#include "Velmorine/network/step_failure.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Velmorine/network/bridge_error.h"
#include "Velmorine/network/peer_session_failure.h"
#include "Velmorine/network/secure_connection_failure.h"
#include "Velmorine/network/trust_failure.h"
#include "Velmorine/store/document_fields.h"
#include "Velmorine/store/local_store_error.h"
#include "platform/dispatch/unexpected_failure.h"

namespace velmorine::network {

std::exception_ptr failureOfStep(std::string_view where, const std::function<void()>& step) {
  // A peer's JSON that is not what it claims to be is a json::exception; a NOTIFY_ROUTE the
  // reminder client refuses, an invalid_argument.
  return platform::failure_of<PeerSessionFailure, SecureConnectionFailure, BridgeError,
                              TrustFailure, store::LocalStoreError, store::StoreDecodingError,
                              store::StoreEncodingError, nlohmann::json::exception,
                              std::invalid_argument>(where, step);
}

}  // namespace velmorine::network
