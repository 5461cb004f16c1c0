#pragma once

// The runtime the program hands its workspace model: the real runtime behind the workspace's
// operations. The program assembles it in main; tests that run the model on the real runtime
// build the same one.

#include <filesystem>
#include <memory>

#include "Velmorine/workspace/runtime_operations.h"
#include "platform/keychain/keychain.h"

namespace velmorine::workspace {

// The runtime over `dataFolder`, with the identity item in `keychain` and the application's one
// reminder client; starts nothing.
std::shared_ptr<RuntimeOperations> makeApplicationRuntime(std::filesystem::path dataFolder,
                                                          platform::Keychain keychain);
// The same over the user's data folder and keychain store; throws std::runtime_error when there
// is no absolute data folder.
std::shared_ptr<RuntimeOperations> makeApplicationRuntime();

}  // namespace velmorine::workspace
