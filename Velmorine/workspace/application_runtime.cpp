/*
 * Assembles the real runtime behind the workspace's operations. It builds an identity keychain
 * under the application's service name and a runtime environment whose main-queue hook and
 * diagnostics sink are set here. It then creates VelRuntime and wraps it in VelRuntimeOperations.
 * The no-argument overload only supplies the user's support folder and keychain.
 */
#include "Velmorine/workspace/application_runtime.h"

#include <utility>

#include "Velmorine/network/discovery_transport.h"
#include "Velmorine/reminders/reminder_service_client.h"
#include "Velmorine/runtime/diagnostic_log.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/device_identity.h"
#include "Velmorine/store/keychain_service.h"
#include "Velmorine/workspace/main_queue.h"
#include "Velmorine/workspace/vel_runtime_operations.h"
#include "platform/bundle/bundle.h"

namespace velmorine::workspace {

std::shared_ptr<RuntimeOperations> makeApplicationRuntime(std::filesystem::path dataFolder,
                                                          platform::Keychain keychain) {
  auto identities = std::make_shared<store::SystemIdentityKeychain>(
      store::keychainServiceBase() + store::kIdentityServiceSuffix, store::keychainAccessGroup(),
      std::move(keychain));
  runtime::RuntimeEnvironment environment;
  environment.mainQueue = postToMainQueue;
  // The log takes environment.uptime here, before environment is moved into VelRuntime::create
  // below.
  auto log =
      std::make_shared<runtime::DiagnosticLog>(environment.uptime, runtime::writeToStandardError);
  // Every diagnostic reaches the program's log; what the user must decide reaches the window
  // through the snapshots.
  environment.onDiagnostic = [log](std::string code) { log->say(code); };
  auto runtime = runtime::VelRuntime::create(
      std::move(dataFolder), std::move(identities), reminders::ReminderServiceClient::shared(),
      network::makeDiscoveryService, /*durableReceipts=*/true, runtime::sendOnSession,
      runtime::sendOnSession, std::move(environment));
  // The same postToMainQueue reaches both the runtime's environment and this wrapper.
  return std::make_shared<VelRuntimeOperations>(std::move(runtime), postToMainQueue);
}

std::shared_ptr<RuntimeOperations> makeApplicationRuntime() {
  return makeApplicationRuntime(platform::applicationSupportFolder(),
                                platform::Keychain::forUser());
}

}  // namespace velmorine::workspace
