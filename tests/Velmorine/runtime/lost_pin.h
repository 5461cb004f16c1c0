#pragma once

// A device's pin written to a data folder's journal, as a first handshake writes it, then that
// line made unreadable: what a damaged journal leaves before the runtime under test opens it.

#include <filesystem>
#include <fstream>
#include <string>

#include "Velmorine/store/local_store.h"
#include "native/protocol/uuid.h"
#include "tests/Velmorine/runtime/history_seed.h"

namespace velmorine::runtime::testing {

inline void pinThenDamage(const std::filesystem::path& folder, const core::Uuid& device) {
  {
    store::LocalStore local(folder);
    store::TrustChange pin;
    pin.records.emplace(device.to_string(), store::TrustRecord{device, peerKey(), false, false});
    pin.audit.push_back(
        {core::Uuid::random(), store::Date{1}, device, std::string(store::kFirstTrustAction)});
    local.journal(pin);
  }
  const std::filesystem::path journal = folder / store::LocalStore::kJournalName;
  std::ifstream in(journal);
  std::string header;
  std::getline(in, header);
  in.close();
  std::ofstream(journal, std::ios::trunc) << header << "\n{\"records\":\x01\n";
}

}  // namespace velmorine::runtime::testing
