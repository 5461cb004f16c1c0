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
  try {
    step();
    return nullptr;
  } catch (const PeerSessionFailure&) {
    return std::current_exception();
  } catch (const SecureConnectionFailure&) {
    return std::current_exception();
  } catch (const BridgeError&) {
    return std::current_exception();
  } catch (const TrustFailure&) {
    return std::current_exception();
  } catch (const store::LocalStoreError&) {
    return std::current_exception();
  } catch (const store::StoreDecodingError&) {
    return std::current_exception();
  } catch (const store::StoreEncodingError&) {
    return std::current_exception();
  } catch (const nlohmann::json::exception&) {
    // A peer's JSON that is not what it claims to be.
    return std::current_exception();
  } catch (const std::invalid_argument&) {
    // A NOTIFY_ROUTE the reminder client refuses.
    return std::current_exception();
  } catch (...) {
    // The queue's step must not throw: the bug is reported and ends what it ran in.
    platform::report_unexpected_failure(where);
    return std::current_exception();
  }
}

}  // namespace velmorine::network
