// Noise_XX_25519_ChaChaPoly_BLAKE2s against an independent implementation:
// python3-dissononce runs the other end over a socketpair, once as responder and
// once as initiator, with payloads in the handshake and transport messages both
// ways across a rekey of each direction.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "native/secure/noise/noise_cipherstate.h"
#include "native/secure/velsecure_handshake.h"
#include "tests/native/secure/noise/noise_test_support.h"

// Passed to posix_spawn so the Python peer inherits this process's environment.
extern char** environ;

namespace velmorine::secure::testing {
namespace {

constexpr int kRounds = 6;
// This side rekeys the cipher for the initiator's direction after round 2, so rounds 3 to 5 that
// way run under the new key; the peer must rekey at the same point for those messages to open.
constexpr int kRekeyInitiatorSendsAfter = 2;
// The responder's direction is rekeyed one round later, so the two rekeys fall on different
// rounds.
constexpr int kRekeyResponderSendsAfter = 3;

// The Python peer on the other end of a socketpair.
class PythonPeer {
 public:
  // On any setup failure fd_ or pid_ stays -1 and started() reports false.
  explicit PythonPeer(const char* role) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    // A peer that hangs must not hang the test run.
    const timeval limit{60, 0};
    // After 60 s without data, read fails, read_exact returns false and receive gives nullopt.
    setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    // With the variable unset, the script path is taken relative to the current directory.
    const char* source = std::getenv("VELMORINE_SOURCE_DIR");
    const std::string script = std::string(source != nullptr ? source : ".") +
                               "/tests/native/secure/noise/noise_interop_peer.py";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's end becomes its fd 0; a stream socketpair is two-way, so the child both reads
    // and writes the framed messages there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    // The child closes both original descriptors, so closing the parent's end is enough for the
    // child to see end of file.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(role), nullptr};
    // pid_ is reset on failure so that started() is false and no waitpid is attempted.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the child's end, so reads here see end of file once the child
    // exits.
    close(fds[1]);
    fd_ = fds[0];
  }
  ~PythonPeer() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) finish();
  }

  bool started() const { return fd_ >= 0 && pid_ > 0; }

  // Each frame is a two-byte big-endian length and then the data, e.g. a 32-byte key goes out as
  // 00 20 followed by the key.
  void send(const Bytes& data) {
    Bytes frame = {static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

  std::optional<Bytes> receive() {
    uint8_t header[2];
    if (!read_exact(header, 2)) return std::nullopt;
    // E.g. header 00 16 gives a 22-byte buffer; a zero length yields an empty message, which
    // read_exact accepts at once.
    Bytes data(static_cast<size_t>(header[0] << 8 | header[1]));
    if (!read_exact(data.data(), data.size())) return std::nullopt;
    return data;
  }

  // The peer's exit code (or -1 when it did not exit normally).
  int finish() {
    // Closing first lets a child blocked in a read get end of file and exit, so the waitpid below
    // can return.
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Cleared so the destructor does not wait a second time.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Stream reads may return fewer bytes than asked; end of file or an error, including the
  // timeout, returns false.
  bool read_exact(uint8_t* out, size_t len) {
    while (len > 0) {
      const ssize_t got = read(fd_, out, len);
      if (got <= 0) return false;
      out += got;
      len -= static_cast<size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes transport_seal(NoiseCipherState* cipher, const Bytes& plaintext) {
  Bytes buffer = plaintext;
  // Room for the 16-byte tag after the plaintext, which is encrypted in place with no associated
  // data; e.g. "init 0" seals to 22 bytes.
  buffer.resize(plaintext.size() + 16);
  size_t len = 0;
  EXPECT_EQ(noise_cipherstate_encrypt_with_ad(cipher, nullptr, 0, buffer.data(), plaintext.size(),
                                              buffer.size(), &len),
            0);
  buffer.resize(len);
  return buffer;
}

// Taken by value because decryption happens in place; len comes back as the ciphertext length less
// the tag.
Bytes transport_open(NoiseCipherState* cipher, Bytes ciphertext) {
  size_t len = 0;
  EXPECT_EQ(noise_cipherstate_decrypt_with_ad(cipher, nullptr, 0, ciphertext.data(),
                                              ciphertext.size(), &len),
            0);
  ciphertext.resize(len);
  return ciphertext;
}

class NoiseInterop : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NoiseInterop, HandshakeAndTransportWithDissononce) {
  const uint32_t role = GetParam();
  const bool initiator = role == VELSECURE_ROLE_INITIATOR;
  PythonPeer peer(initiator ? "responder" : "initiator");
  ASSERT_TRUE(peer.started());

  ScriptedContext ctx;
  // Nothing is queued, so every random request is served from the fixed stream instead of failing.
  ctx.random.fail_when_empty = false;
  Bytes private_key(32);
  ASSERT_EQ(velsecure_context_random(ctx.context, private_key.data(), 32, nullptr), VELSECURE_OK);
  const KeyPair keys(private_key);
  // Static public keys are swapped in the clear before the handshake; a missing reply means the
  // peer has already exited.
  peer.send(keys.public_key);
  const std::optional<Bytes> peer_static = peer.receive();
  if (!peer_static) {
    const int code = peer.finish();
    // The peer's exit code 77 is treated as the library being absent.
    if (code == 77) GTEST_SKIP() << "python3-dissononce is not installed";
    FAIL() << "the Python peer exited with " << code;
  }

  const Bytes prologue = text("velmorine-interop");
  const auto config = handshake_config(role, keys, prologue);
  VelSecureHandshake* handshake = nullptr;
  ASSERT_EQ(velsecure_handshake_create(ctx.context, &config, &handshake, nullptr), VELSECURE_OK);
  for (int index = 0; index < 3; ++index) {
    const Bytes payload = text("hs" + std::to_string(index));
    // The initiator writes messages 0 and 2 and the responder writes 1; e.g. as responder at index
    // 1, false == false, so this side writes.
    if ((index % 2 == 0) == initiator) {
      Bytes message(256);
      size_t len = 0;
      ASSERT_EQ(velsecure_handshake_write(handshake, payload.data(), payload.size(), message.data(),
                                          message.size(), &len, nullptr),
                VELSECURE_OK);
      message.resize(len);
      peer.send(message);
    } else {
      const std::optional<Bytes> message = peer.receive();
      ASSERT_TRUE(message.has_value());
      Bytes opened(256);
      size_t len = 0;
      ASSERT_EQ(velsecure_handshake_read(handshake, message->data(), message->size(), opened.data(),
                                         opened.size(), &len, nullptr),
                VELSECURE_OK);
      opened.resize(len);
      // The peer carries the same "hs<index>" payload in each message it writes.
      EXPECT_EQ(opened, payload);
    }
  }
  uint8_t remote[32], hash[32];
  ASSERT_EQ(velsecure_handshake_remote_static(handshake, remote, nullptr), VELSECURE_OK);
  // The key learned during the handshake must match the one the peer sent in the clear.
  EXPECT_EQ(Bytes(remote, remote + 32), *peer_static);
  ASSERT_EQ(velsecure_handshake_transcript_hash(handshake, hash, nullptr), VELSECURE_OK);
  // Both ends swap transcript hashes; getting back the same 32 bytes shows both saw the same
  // handshake.
  peer.send(Bytes(hash, hash + 32));
  EXPECT_EQ(peer.receive(), Bytes(hash, hash + 32));

  VelSecureTransport_s* send = nullptr;
  VelSecureTransport_s* receive = nullptr;
  ASSERT_EQ(velsecure_handshake_split(handshake, &send, &receive, nullptr), VELSECURE_OK);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Bytes from_initiator = text("init " + std::to_string(round));
    const Bytes from_responder = text("resp " + std::to_string(round));
    // The initiator sends first in every round and the responder answers, matching the peer's
    // order.
    if (initiator) {
      peer.send(transport_seal(send->cipher, from_initiator));
      const std::optional<Bytes> reply = peer.receive();
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(transport_open(receive->cipher, *reply), from_responder);
    } else {
      const std::optional<Bytes> message = peer.receive();
      ASSERT_TRUE(message.has_value());
      EXPECT_EQ(transport_open(receive->cipher, *message), from_initiator);
      peer.send(transport_seal(send->cipher, from_responder));
    }
    if (round == kRekeyInitiatorSendsAfter) {
      // As initiator the initiator's direction is the send cipher; as responder it is the receive
      // cipher.
      noise_cipherstate_rekey(initiator ? send->cipher : receive->cipher);
    }
    if (round == kRekeyResponderSendsAfter) {
      noise_cipherstate_rekey(initiator ? receive->cipher : send->cipher);
    }
  }
  // After the last round the peer sends "done" and must exit with 0.
  EXPECT_EQ(peer.receive(), text("done"));
  EXPECT_EQ(peer.finish(), 0);
  velsecure_transport_destroy(send);
  velsecure_transport_destroy(receive);
  velsecure_handshake_destroy(handshake);
}

INSTANTIATE_TEST_SUITE_P(Roles, NoiseInterop,
                         ::testing::Values(VELSECURE_ROLE_INITIATOR, VELSECURE_ROLE_RESPONDER),
                         [](const auto& param_info) {
                           return std::string(param_info.param == VELSECURE_ROLE_INITIATOR
                                                  ? "WeInitiate"
                                                  : "WeRespond");
                         });

}  // namespace
}  // namespace velmorine::secure::testing
