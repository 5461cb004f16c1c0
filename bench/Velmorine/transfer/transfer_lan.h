#pragma once

// Two runtimes, each in a network namespace of its own joined by a veth pair, and what the same
// bytes cost without the system (plain TCP with a write and an fsync of each file, sha256sum of
// the sources): shared by the transfer benchmarks. Included by one file of each benchmark
// program, which need not use every helper. Run them as root (they make the namespaces) from a
// folder on the disk to measure.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Velmorine/network/discovery_service.h"
#include "Velmorine/reminders/unconfigured_reminder_client.h"
#include "Velmorine/runtime/vel_runtime.h"
#include "Velmorine/store/device_identity.h"
#include "Velmorine/store/local_store_error.h"
#include "Velmorine/transfer/content_preparation.h"
#include "platform/files/unique_fd.h"
#include "tests/Velmorine/runtime/vel_runtime_test_peer.h"

extern char** environ;

namespace velmorine::transfer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kLargeMiB = 1024;
constexpr std::size_t kSmallFile = 4096;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `body` on a thread inside namespace `ns`; threads it starts stay there.
void inNamespace(const std::string& ns, const std::function<void()>& body) {
  std::thread([&] {
    const platform::UniqueFd fd(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::setns(fd.get(), CLONE_NEWNET) != 0) return;
    body();
  }).join();
}

std::vector<uint8_t> pattern(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

void writeWhole(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) throw std::runtime_error("write");
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

bool readWhole(int fd, uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A folder of `count` files of 4 KiB, synced (made once); the files.
[[maybe_unused]] std::vector<fs::path> smallFiles(const fs::path& folder, std::size_t count) {
  std::vector<fs::path> files;
  fs::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path path = folder / ("file-" + std::to_string(i));
    if (!fs::exists(path)) {
      const platform::UniqueFd fd(
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      const auto bytes = pattern(kSmallFile, static_cast<uint32_t>(i + 1));
      writeWhole(fd.get(), bytes.data(), bytes.size());
    }
    files.push_back(path);
  }
  ::sync();
  return files;
}

class MemoryKeychain final : public store::IdentityKeychain {
 public:
  std::optional<platform::KeychainData> load() override {
    std::lock_guard lock(mutex_);
    if (!item_) return std::nullopt;
    return platform::KeychainData(*item_);
  }
  void add(std::span<const uint8_t> data) override {
    std::lock_guard lock(mutex_);
    if (item_) throw store::LocalStoreError::keychain(-25299);
    item_.emplace(data.begin(), data.end());
  }

 private:
  std::mutex mutex_;
  std::optional<std::vector<uint8_t>> item_;
};

// One runtime in its namespace: snapshots as they arrive, and waits for a condition on them.
class Host {
 public:
  Host(const std::string& ns, fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    inNamespace(ns, [&] {
      runtime::RuntimeEnvironment environment;
      environment.mainQueue = [this](std::function<void()> work) {
        {
          std::lock_guard lock(mutex_);
          main_.push_back(std::move(work));
        }
        changed_.notify_all();
      };
      auto send = runtime::sendOnSession;
      runtime_ = runtime::VelRuntime::create(
          folder_, std::make_shared<MemoryKeychain>(),
          std::make_shared<reminders::UnconfiguredReminderClient>(), network::makeDiscoveryService,
          true, send, send, std::move(environment));
      runtime_->setOnSnapshot([this](runtime::RuntimeSnapshot snapshot) {
        ++snapshots_;
        latest_ = std::move(snapshot);
        if (onSnapshot) onSnapshot(latest_);
      });
      runtime_->start();
      runtime_->setNetworkEnabled(true);
    });
  }
  ~Host() {
    bool done = false;
    runtime_->shutdown([&] { done = true; });
    until([&] { return done; }, std::chrono::seconds(60));
    runtime_.reset();
    drain();
  }

  runtime::VelRuntime& runtime() { return *runtime_; }
  const runtime::RuntimeSnapshot& latest() const { return latest_; }
  uint64_t snapshots() const { return snapshots_; }
  std::string id() const { return latest_.localID.value_or(""); }

  // Runs main-queue work on the calling thread until `done` holds.
  bool until(const std::function<bool()>& done,
             std::chrono::seconds patience = std::chrono::seconds(600)) {
    const auto deadline = Clock::now() + patience;
    while (!done()) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return !main_.empty(); })) return false;
        next = std::move(main_.front());
        main_.pop_front();
      }
      next();
    }
    return true;
  }
  void drain() {
    until([&] {
      std::lock_guard lock(mutex_);
      return main_.empty();
    });
  }
  // The history's row changes so far.
  int64_t historyChanges() {
    std::optional<int64_t> changes;
    runtime_->readStore([&](runtime::StoreSummary summary) { changes = summary.historyChanges; });
    until([&] { return changes.has_value(); });
    return changes.value_or(0);
  }

  std::function<void(const runtime::RuntimeSnapshot&)> onSnapshot;

 private:
  fs::path folder_;
  std::shared_ptr<runtime::VelRuntime> runtime_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> main_;
  runtime::RuntimeSnapshot latest_;
  uint64_t snapshots_ = 0;
};

const RuntimeTransfer* transferNamed(const runtime::RuntimeSnapshot& snapshot,
                                     const std::function<bool(const RuntimeTransfer&)>& match) {
  for (const auto& transfer : snapshot.transfers) {
    if (match(transfer)) return &transfer;
  }
  return nullptr;
}

// Two namespaces on one veth pair, a runtime in each, connected; and the data in the working
// folder. Made once for the whole run.
class Pair {
 public:
  explicit Pair(const std::string& name = "transfer")
      : tag_("vbench" + std::to_string(::getpid())),
        root_(fs::current_path() / ("velmorine-" + name + "-bench")) {
    if (::geteuid() != 0) {
      why_ = "needs root for its network namespaces";
      return;
    }
    fs::remove_all(root_);
    fs::create_directories(root_ / "received");
    fs::create_directories(root_ / "plain");
    sh("ip netns del " + ns("a"));
    sh("ip netns del " + ns("b"));
    if (!sh("ip netns add " + ns("a")) || !sh("ip netns add " + ns("b")) ||
        !sh("ip -n " + ns("a") + " link add lan0 type veth peer name lan0 netns " + ns("b")) ||
        !sh("ip -n " + ns("a") + " addr add 10.216.0.1/24 brd + dev lan0") ||
        !sh("ip -n " + ns("b") + " addr add 10.216.0.2/24 brd + dev lan0") ||
        !sh("ip -n " + ns("a") + " link set lo up") ||
        !sh("ip -n " + ns("b") + " link set lo up") ||
        !sh("ip -n " + ns("a") + " link set lan0 up") ||
        !sh("ip -n " + ns("b") + " link set lan0 up")) {
      why_ = "cannot make network namespaces with iproute2";
      return;
    }
    a_ = std::make_unique<Host>(ns("a"), root_ / "home-a");
    b_ = std::make_unique<Host>(ns("b"), root_ / "home-b");
    const bool heard = a_->until(
        [&] {
          b_->drain();
          return !b_->id().empty() && peerOnline(a_->latest(), b_->id());
        },
        std::chrono::seconds(60));
    if (!heard) {
      why_ = "the runtimes never heard each other";
      return;
    }
    a_->runtime().connectPeer(network::DeviceID(b_->id()));
    if (!a_->until(
            [&] {
              b_->drain();
              return peerLinked(a_->latest(), b_->id()) && peerLinked(b_->latest(), a_->id());
            },
            std::chrono::seconds(60))) {
      why_ = "the runtimes never connected";
      return;
    }
    // Every offer is accepted into the received folder as soon as it waits.
    b_->onSnapshot = [this](const runtime::RuntimeSnapshot& snapshot) {
      for (const auto& transfer : snapshot.transfers) {
        if (!transfer.outgoing && transfer.state == TransferState::pending &&
            accepted_.insert(transfer.id).second) {
          b_->runtime().acceptTransfer(runtime::TransferID(transfer.id), root_ / "received");
          if (!pending_) pending_ = Clock::now();
        }
        if (!transfer.outgoing && transfer.bytes > 0 && !firstChunk_) firstChunk_ = Clock::now();
      }
    };
  }
  ~Pair() {
    // The receiver's last snapshots arrive while it shuts down, when b_ no longer holds it.
    if (b_) b_->onSnapshot = nullptr;
    b_.reset();
    a_.reset();
    sh("ip netns del " + ns("a"));
    sh("ip netns del " + ns("b"));
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static bool peerOnline(const runtime::RuntimeSnapshot& snapshot, const std::string& id) {
    for (const auto& peer : snapshot.peers) {
      if (peer.contact.device().text() == id && peer.online) return true;
    }
    return false;
  }
  static bool peerLinked(const runtime::RuntimeSnapshot& snapshot, const std::string& id) {
    for (const auto& peer : snapshot.peers) {
      if (peer.contact.device().text() == id && peer.safetyCode) return true;
    }
    return false;
  }

  const std::string& why() const { return why_; }
  std::string ns(const std::string& host) const { return tag_ + "-" + host; }
  const fs::path& root() const { return root_; }
  Host& a() { return *a_; }
  Host& b() { return *b_; }

  struct Sent {
    double seconds = 0;
    double toFirstChunk = 0;
    double toPending = 0;  // until the receiver shows the offer waiting for its decision
    uint64_t snapshotsA = 0, snapshotsB = 0;
    int64_t historyA = 0, historyB = 0;
  };

  // Offers a prepared batch from A, at once or through the attachment outbox, and waits for both
  // sides to commit.
  Sent send(const std::shared_ptr<PreparedBatch>& batch, bool throughOutbox = false) {
    Sent sent;
    const uint64_t snapshotsA = a_->snapshots(), snapshotsB = b_->snapshots();
    const int64_t historyA = a_->historyChanges(), historyB = b_->historyChanges();
    firstChunk_.reset();
    pending_.reset();
    std::string id;
    // A batch sent again keeps its identifier: only a snapshot after the offer tells of this
    // send, not the last one's.
    uint64_t offeredAt = 0;
    const auto start = Clock::now();
    if (throughOutbox) {
      std::string batchID = batch->id().to_string();
      a_->runtime().sendFiles(batch, network::DeviceContact::ownOf(network::DeviceID(b_->id())),
                              [&, batchID](auto failure) {
                                if (failure)
                                  throw std::runtime_error("the outbox refused the batch");
                                id = batchID;
                                offeredAt = a_->snapshots();
                              });
    } else {
      a_->runtime().offerBatch(batch, network::DeviceContact::ownOf(network::DeviceID(b_->id())),
                               [&](auto result) {
                                 if (result) id = *result;
                                 offeredAt = a_->snapshots();
                               });
    }
    const bool committed = a_->until([&] {
      b_->drain();
      return !id.empty() && a_->snapshots() > offeredAt &&
             transferNamed(a_->latest(), [&](const RuntimeTransfer& transfer) {
               return transfer.id == id && transfer.state == TransferState::committed;
             }) != nullptr;
    });
    if (!committed) throw std::runtime_error("the transfer never committed");
    sent.seconds = secondsSince(start);
    sent.toFirstChunk =
        firstChunk_ ? std::chrono::duration<double>(*firstChunk_ - start).count() : 0;
    sent.toPending = pending_ ? std::chrono::duration<double>(*pending_ - start).count() : 0;
    sent.snapshotsA = a_->snapshots() - snapshotsA;
    sent.snapshotsB = b_->snapshots() - snapshotsB;
    sent.historyA = a_->historyChanges() - historyA;
    sent.historyB = b_->historyChanges() - historyB;
    return sent;
  }

 private:
  std::string tag_;
  fs::path root_;
  std::string why_;
  std::unique_ptr<Host> a_;
  std::unique_ptr<Host> b_;
  std::set<std::string> accepted_;
  std::optional<Clock::time_point> firstChunk_;
  std::optional<Clock::time_point> pending_;
};

// Plain TCP from namespace A to B: each file's name and size, then its bytes; the receiver writes
// each with an fsync, then the folder's, and answers one byte. Seconds from the connect to the
// answer.
[[maybe_unused]] double plainTCP(Pair& pair, const std::vector<fs::path>& files,
                                 const fs::path& into) {
  fs::create_directories(into);
  int listener = -1;
  inNamespace(pair.ns("b"), [&] {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(47213);
    ::inet_pton(AF_INET, "10.216.0.2", &address.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
      throw std::runtime_error("plain listener");
    }
  });
  std::thread receiver([&] {
    const platform::UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    std::vector<uint8_t> buffer(kMiB);
    uint32_t count = 0;
    readWhole(connection.get(), reinterpret_cast<uint8_t*>(&count), sizeof count);
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t nameLength = 0;
      uint64_t size = 0;
      readWhole(connection.get(), reinterpret_cast<uint8_t*>(&nameLength), sizeof nameLength);
      std::string name(nameLength, '\0');
      readWhole(connection.get(), reinterpret_cast<uint8_t*>(name.data()), nameLength);
      readWhole(connection.get(), reinterpret_cast<uint8_t*>(&size), sizeof size);
      const platform::UniqueFd file(
          ::open((into / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      while (size > 0) {
        const std::size_t piece = std::min<uint64_t>(size, buffer.size());
        readWhole(connection.get(), buffer.data(), piece);
        writeWhole(file.get(), buffer.data(), piece);
        size -= piece;
      }
      ::fsync(file.get());
    }
    const platform::UniqueFd folder(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::fsync(folder.get());
    const uint8_t done = 1;
    writeWhole(connection.get(), &done, 1);
  });
  double seconds = 0;
  inNamespace(pair.ns("a"), [&] {
    const auto start = Clock::now();
    const platform::UniqueFd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(47213);
    ::inet_pton(AF_INET, "10.216.0.2", &address.sin_addr);
    if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("plain connect");
    }
    std::vector<uint8_t> buffer(kMiB);
    const uint32_t count = static_cast<uint32_t>(files.size());
    writeWhole(connection.get(), reinterpret_cast<const uint8_t*>(&count), sizeof count);
    for (const auto& path : files) {
      const std::string name = path.filename().string();
      const uint16_t nameLength = static_cast<uint16_t>(name.size());
      uint64_t size = fs::file_size(path);
      writeWhole(connection.get(), reinterpret_cast<const uint8_t*>(&nameLength),
                 sizeof nameLength);
      writeWhole(connection.get(), reinterpret_cast<const uint8_t*>(name.data()), name.size());
      writeWhole(connection.get(), reinterpret_cast<const uint8_t*>(&size), sizeof size);
      const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      while (size > 0) {
        const std::size_t piece = std::min<uint64_t>(size, buffer.size());
        readWhole(file.get(), buffer.data(), piece);
        writeWhole(connection.get(), buffer.data(), piece);
        size -= piece;
      }
    }
    uint8_t done = 0;
    readWhole(connection.get(), &done, 1);
    seconds = secondsSince(start);
  });
  receiver.join();
  ::close(listener);
  return seconds;
}

// A folder as people send them: one large file and 2,048 small ones of 32 KiB in 16 folders of 8
// folders each (834 MiB, made once); the files. Every name is unique, so that plain TCP can
// write them side by side.
[[maybe_unused]] std::vector<fs::path> mixedFolder(const fs::path& folder) {
  constexpr std::size_t kLargeOfFolderMiB = 768, kSmallOfFolder = 32 << 10;
  std::vector<fs::path> files;
  const fs::path large = folder / "large.bin";
  fs::create_directories(folder);
  if (!fs::exists(large)) {
    const platform::UniqueFd fd(
        ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const auto block = pattern(kMiB, 3);
    for (std::size_t i = 0; i < kLargeOfFolderMiB; ++i) writeWhole(fd.get(), block.data(), kMiB);
  }
  files.push_back(large);
  std::size_t n = 0;
  for (int outer = 0; outer < 16; ++outer) {
    for (int inner = 0; inner < 8; ++inner) {
      const fs::path into = folder / ("d" + std::to_string(outer)) / ("e" + std::to_string(inner));
      fs::create_directories(into);
      for (int i = 0; i < 16; ++i, ++n) {
        const fs::path path = into / ("file-" + std::to_string(n));
        if (!fs::exists(path)) {
          const platform::UniqueFd fd(
              ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
          const auto bytes = pattern(kSmallOfFolder, static_cast<uint32_t>(n + 11));
          writeWhole(fd.get(), bytes.data(), bytes.size());
        }
        files.push_back(path);
      }
    }
  }
  ::sync();
  return files;
}

[[maybe_unused]] double mebibytesOf(const std::vector<fs::path>& files) {
  std::uintmax_t bytes = 0;
  for (const auto& file : files) bytes += fs::file_size(file);
  return static_cast<double>(bytes) / kMiB;
}

// CPU seconds of this process's threads, split by the network namespace a thread runs in (each
// host's threads live in its own): the threads of `sender`, and every other thread of the process
// but the calling one, which covers the receiver's threads, also those that ended meanwhile.
class CpuBySide {
 public:
  CpuBySide(const std::string& sender) : sender_(namespaceInode("/run/netns/" + sender)) {
    start_ = sample();
  }
  struct Seconds {
    double sender = 0, receiver = 0;
  };
  Seconds elapsed() const {
    const auto end = sample();
    return {end.sender - start_.sender, end.others - start_.others};
  }

 private:
  struct Sample {
    double sender = 0, others = 0;
  };
  static ino_t namespaceInode(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  }
  static double threadSeconds(const fs::path& task) {
    std::ifstream stat(task / "stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which ends with the last ')': utime and stime are the
    // 12th and 13th of them.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
      if (i >= 12) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  Sample sample() const {
    Sample sample;
    double total = 0, mine = 0;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    total = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ::getrusage(RUSAGE_THREAD, &usage);
    mine = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      if (namespaceInode((task.path() / "ns/net").string()) == sender_) {
        sample.sender += threadSeconds(task.path());
      }
    }
    sample.others = total - mine - sample.sender;
    return sample;
  }

  ino_t sender_;
  Sample start_;
};

// tar of a folder from namespace A through ssh to an sshd of our own in namespace B, unpacked
// there and synced: what a Linux user would pick to move a folder securely. Made once; why it
// cannot run, when it cannot.
class TarOverSsh {
 public:
  TarOverSsh(Pair& pair) : pair_(pair), folder_(pair.root() / "ssh") {
    fs::create_directories(folder_);
    fs::create_directories("/run/sshd");
    const std::string keys = folder_.string();
    if (!sh("ssh-keygen -q -t ed25519 -N '' -f " + keys + "/host") ||
        !sh("ssh-keygen -q -t ed25519 -N '' -f " + keys + "/client") ||
        !sh("cp " + keys + "/client.pub " + keys + "/authorized_keys")) {
      why_ = "cannot make ssh keys";
      return;
    }
    std::ofstream config(folder_ / "sshd_config");
    config << "Port 2222\nListenAddress 10.216.0.2\nHostKey " << keys << "/host\n"
           << "AuthorizedKeysFile " << keys << "/authorized_keys\nPermitRootLogin yes\n"
           << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
           << "StrictModes no\nPidFile " << keys << "/sshd.pid\n";
    config.close();
    if (!sh("ip netns exec " + pair.ns("b") + " /usr/sbin/sshd -f " + keys + "/sshd_config")) {
      why_ = "cannot start sshd (openssh-server)";
      return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (sh("ip netns exec " + pair.ns("a") + " " + client() + " true")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why_ = "sshd never answered";
  }
  ~TarOverSsh() { sh("kill $(cat " + folder_.string() + "/sshd.pid)"); }

  const std::string& why() const { return why_; }

  // Seconds to move `folder` into `into` with the given cipher, synced at the end.
  double send(const fs::path& folder, const fs::path& into, const std::string& cipher) {
    fs::create_directories(into);
    const auto start = Clock::now();
    const bool moved = sh("ip netns exec " + pair_.ns("a") + " sh -c \"tar -C '" + folder.string() +
                          "' -cf - . | " + client(cipher) + " 'tar -C " + into.string() +
                          " -xf - && sync -f " + into.string() + "'\"");
    if (!moved) throw std::runtime_error("tar over ssh failed");
    return secondsSince(start);
  }

 private:
  std::string client(const std::string& cipher = "chacha20-poly1305@openssh.com") const {
    return "ssh -p 2222 -i " + folder_.string() +
           "/client -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
           "-o LogLevel=ERROR -c " +
           cipher + " root@10.216.0.2";
  }

  Pair& pair_;
  fs::path folder_;
  std::string why_;
};

// Puts `count` chat messages with `peerID` into the runtime's history and window, the peer's
// conversation selected, as if they had been exchanged; they are saved by the next snapshot.
[[maybe_unused]] void chatHistory(runtime::VelRuntime& runtime, const std::string& peerID,
                                  std::size_t count) {
  inside(runtime).queue().sync([&] {
    // The device's own contact: a bench pair never keeps a key apart.
    const std::string contact = peerID;
    inside(runtime).loadConversationOnQueue(contact, false);
    for (std::size_t i = 0; i < count; ++i) {
      runtime::RuntimeMessage message;
      message.id = core::Uuid::random().to_string();
      message.frameID = core::Uuid::random().to_string();
      message.contact = network::DeviceContact(network::DeviceID(peerID), contact);
      message.text = "Message " + std::to_string(i) + " of a conversation long enough to matter";
      message.outgoing = i % 2 == 0;
      message.date = inside(runtime).now();
      message.delivery = message.outgoing ? runtime::MessageDelivery::acknowledged
                                          : runtime::MessageDelivery::received;
      inside(runtime).window.addMessage(std::move(message));
    }
    inside(runtime).snapshots.markDue();
  });
}

// sha256sum over the files, its output thrown away.
[[maybe_unused]] double sha256sum(const std::vector<fs::path>& files) {
  std::vector<std::string> arguments{"sha256sum"};
  for (const auto& file : files) arguments.push_back(file.string());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, "sha256sum", &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot run sha256sum");
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return secondsSince(start);
}

// Reads the files once, so that both sides start from the page cache.
[[maybe_unused]] void warm(const std::vector<fs::path>& files) {
  std::vector<uint8_t> buffer(kMiB);
  for (const auto& path : files) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    while (::read(fd.get(), buffer.data(), buffer.size()) > 0) {
    }
  }
}

// Removes what one side wrote and flushes the removal before the other side runs.
[[maybe_unused]] void clearUntimed(const fs::path& folder) {
  for (const auto& item : fs::directory_iterator(folder)) fs::remove_all(item.path());
  ::sync();
}

Pair& pair(const std::string& name = "transfer") {
  static Pair instance(name);
  return instance;
}

std::shared_ptr<PreparedBatch> prepared(const fs::path& path) {
  ContentCancellation cancellation;
  return prepareBatch({ContentUrl::file(path, fs::is_directory(path))}, false, cancellation, {},
                      nullptr);
}

}  // namespace
}  // namespace velmorine::transfer
