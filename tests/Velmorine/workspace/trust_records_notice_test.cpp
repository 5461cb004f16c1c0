// What the window says when opening the store set a journal of trust changes aside: for each kind
// of damage, over the program's own runtime, which changes could not be read, or were not applied
// and why, and where they were kept, and that devices are met anew; the notice stays until
// dismissed. An earlier version's journal that continues its document shows none.

#include "Velmorine/workspace/trust_records_notice.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <fstream>
#include <functional>

#include "Velmorine/store/local_store.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/workspace/application_runtime.h"
#include "tests/Velmorine/workspace/own_data_folder.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

namespace fs = std::filesystem;

struct Damage {
  const char* name;
  // Damages the journal at `path`, whose lines are a header and the pins of three devices.
  std::function<void(const fs::path& path, const std::vector<std::string>& lines)> damage;
  // What the notice says was lost; nothing when no notice shows.
  const char* says;
  // Whether it says something could not be read, rather than that it was read and not applied.
  bool unreadable = true;
};

void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

constexpr const char* kUnreadable = "{\"records\":{\"x\":{}}}\n";
constexpr const char* kWhole =
    "The latest changes to the keys and names of devices could not be read. Velmorine kept them "
    "aside as \u201cstate-v1.journal.unreadable-1\u201d in its data folder.";

const Damage kDamages[] = {
    {"OneUnreadableLine",
     [](const fs::path& path, const std::vector<std::string>& lines) {
       write(path, lines[0] + lines[1] + kUnreadable + lines[3]);
     },
     "1 change to the keys and names of devices could not be read. Velmorine kept it aside as "
     "\u201cstate-v1.journal.unreadable-1\u201d in its data folder."},
    {"TwoUnreadableLines",
     [](const fs::path& path, const std::vector<std::string>& lines) {
       write(path, lines[0] + kUnreadable + "\x01\xfe\n" + lines[3]);
     },
     "2 changes to the keys and names of devices could not be read. Velmorine kept them aside as "
     "\u201cstate-v1.journal.unreadable-1\u201d in its data folder."},
    {"AnUnreadableHeader",
     [](const fs::path& path, const std::vector<std::string>& lines) {
       write(path, "[]\n" + lines[1] + lines[2] + lines[3]);
     },
     kWhole},
    {"AFolder",
     [](const fs::path& path, const std::vector<std::string>&) {
       fs::remove(path);
       fs::create_directory(path);
     },
     kWhole},
    {"ASymbolicLink",
     [](const fs::path& path, const std::vector<std::string>&) {
       fs::remove(path);
       fs::create_symlink("/dev/null", path);
     },
     kWhole},
    {"LongerThanAJournalGrows",
     [](const fs::path& path, const std::vector<std::string>& lines) {
       write(path, lines[0] + std::string(store::LocalStore::kMaximumDocumentSize +
                                              store::LocalStore::kJournalFoldingSize,
                                          '\n'));
     },
     kWhole},
    // Written for another document (one restored from a copy, say): read whole, never applied.
    {"OfAnotherDocument",
     [](const fs::path& path, const std::vector<std::string>& lines) {
       std::string header = lines[0];
       const auto digest = header.find("\"document\":\"") + 12;
       header[digest] = header[digest] == 'A' ? 'B' : 'A';
       write(path, header + lines[1] + lines[2] + lines[3]);
     },
     "Changes to the keys and names of devices that were written for another copy of these "
     "records were not applied. Velmorine kept them aside as "
     "\u201cstate-v1.journal.unreadable-1\u201d in its data folder.",
     false},
    // An earlier version's journal names its document's generation only: it continues the
    // document that version wrote at its start, with no generation yet.
    {"AnEarlierVersionsBesideItsDocument",
     [](const fs::path& path, const std::vector<std::string>& lines) {
       write(path.parent_path() / store::LocalStore::kDocumentName,
             store::encodeStoreDocument(store::StoreDocument{}));
       write(path, store::journalHeaderLine(0, std::nullopt) + lines[1] + lines[2] + lines[3]);
     },
     ""},
    // The same, but it would unblock a device the document says the user blocked.
    {"AnEarlierVersionsUndoingABlock",
     [](const fs::path& path, const std::vector<std::string>& lines) {
       const auto device = core::Uuid::random();
       store::StoreDocument document;
       document.trust[device.to_string()] =
           store::TrustRecord{device, store::Bytes(32, 9), false, true};
       write(path.parent_path() / store::LocalStore::kDocumentName,
             store::encodeStoreDocument(document));
       store::TrustChange unblock;
       unblock.records.emplace(device.to_string(),
                               store::TrustRecord{device, store::Bytes(32, 9), false, false});
       write(path, store::journalHeaderLine(0, std::nullopt) + lines[1] + lines[2] + lines[3] +
                       store::encodeTrustChangeLine(unblock));
     },
     "Changes to the keys and names of devices that disagree with the decisions these records "
     "hold (a key trusted, a device verified or blocked) were not applied. Velmorine kept them "
     "aside as \u201cstate-v1.journal.unreadable-1\u201d in its data folder.",
     false},
    // The last line's write did not finish: nothing written was lost.
    {"ATornLastLine",
     [](const fs::path& path, const std::vector<std::string>& lines) {
       write(path, lines[0] + lines[1] + lines[2] + lines[3].substr(0, 10));
     },
     ""},
};

class JournalSetAside : public ::testing::TestWithParam<Damage> {
 protected:
  JournalSetAside() {
    const fs::path folder = data.path() / "Velmorine";
    {
      store::LocalStore local(folder);
      for (uint8_t device = 1; device <= 3; ++device) {
        const auto id = core::Uuid::random();
        store::TrustChange pin;
        pin.records.emplace(id.to_string(),
                            store::TrustRecord{id, store::Bytes(32, device), false, false});
        local.journal(pin);
      }
    }
    const fs::path journal = folder / store::LocalStore::kJournalName;
    std::vector<std::string> lines;
    std::ifstream in(journal, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    EXPECT_EQ(lines.size(), 4u);
    GetParam().damage(journal, lines);
    model = std::make_unique<WorkspaceModel>(
        makeApplicationRuntime(), [](std::optional<std::string> recipient) {
          return std::make_shared<FakePreparation>(std::move(recipient));
        });
    environment = std::make_unique<ViewEnvironment>(*model, tableLookup());
  }

  ~JournalSetAside() override {
    bool closed = false;
    model->runtime().shutdown([&] { closed = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 20000));
  }

  OwnDataFolder data;
  std::unique_ptr<WorkspaceModel> model;
  std::unique_ptr<ViewEnvironment> environment;
};

TEST_P(JournalSetAside, TheWindowSaysWhatWasLostUntilDismissed) {
  model->startRuntime()();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->hasReceivedSnapshot(); }, 20000));
  TrustRecordsNotice notice(*environment);
  notice.setJournals(model->snapshot().setAsideJournals);
  const std::string says = GetParam().says;
  EXPECT_EQ(model->showsSetAsideNotice(), !says.empty());
  if (says.empty()) return;
  EXPECT_EQ(notice.titleLabel()->label()->text().toStdString(),
            GetParam().unreadable ? "Some records of trusted devices could not be read."
                                  : "Some changes to trusted devices were not applied.");
  EXPECT_EQ(notice.lostLabel()->text().toStdString(), says);
  EXPECT_EQ(notice.helpLabel()->text().toStdString(),
            "Devices whose keys were among them are trusted anew when they next connect; a "
            "device you have used before asks you to confirm its key first.");
  notice.dismissButton()->click();
  EXPECT_FALSE(model->showsSetAsideNotice());
}

INSTANTIATE_TEST_SUITE_P(Kinds, JournalSetAside, ::testing::ValuesIn(kDamages),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velmorine::workspace::testing
