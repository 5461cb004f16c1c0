/*
 * Wraps the velsecure handshake pump, record reader and transports in one channel object that the
 * owner feeds with raw peer bytes and asks for bytes to send. withIdentity builds the context and,
 * when the purpose is known, the pump. A responder created with purpose 0 first buffers the
 * initiator's prelude to learn the purpose. receive pushes bytes into the pump until the handshake
 * completes, then into the record reader, and returns each opened record. takeHandshakeOutput
 * hands back what the pump wants sent. Every velsecure status goes through check, which closes the
 * channel on failure, so later calls on it fail.
 */
#include "native/secure/ve_secure_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "native/secure/channel/handshake_pump.h"
#include "native/secure/channel/record_reader.h"
#include "native/secure/channel/transport.h"
#include "native/secure/ve_secure_error.h"

namespace velmorine {

namespace {

// Maps a status to the caller-facing VEError without touching channel state. check is the variant
// that also closes.
std::unexpected<VEError> failure(uint32_t status) {
  return std::unexpected(ve_secure_error(status));
}

}  // namespace

// Milliseconds on the monotonic steady clock, not wall time. The pump is given these values for
// its handshake timing.
uint64_t VESecureChannelEnvironment::steady_milliseconds() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

// Only stores its arguments. The context and pump are created afterwards by withIdentity, so until
// then every handle is null.
VESecureChannel::VESecureChannel(std::shared_ptr<const VEIdentity> identity, uint32_t purpose,
                                 Environment environment)
    : identity_(std::move(identity)), purpose_(purpose), environment_(std::move(environment)) {}

// Closing on destruction releases the handles and wipes buffered handshake bytes, even when the
// owner never called close or finish.
VESecureChannel::~VESecureChannel() { close(); }

std::expected<std::unique_ptr<VESecureChannel>, VEError> VESecureChannel::withIdentity(
    std::shared_ptr<const VEIdentity> identity, bool initiator, uint32_t purpose,
    Environment environment) {
  // Purpose 0 is accepted only for a responder, which then reads the purpose from the prelude. An
  // initiator must name control or data, and any other value is refused before anything is
  // allocated.
  const bool known_purpose =
      purpose == kVelSecurePurposeControl || purpose == kVelSecurePurposeData;
  if (!known_purpose && !(purpose == 0 && !initiator)) return failure(VELSECURE_INVALID_ARGUMENT);
  std::unique_ptr<VESecureChannel> channel(
      new VESecureChannel(std::move(identity), purpose, std::move(environment)));
  // Checked after the move into the channel. Every pump call reads now_ms, so a missing clock is
  // refused here. The unique_ptr then destroys the half-built channel.
  if (!channel->environment_.now_ms) return failure(VELSECURE_INVALID_ARGUMENT);
  StatusRecord status;
  // The context must exist before the pump is created. On failure check has already closed the
  // channel.
  if (auto checked = channel->check(
          velsecure_context_create(&channel->environment_.platform, &channel->context_, &status));
      !checked) {
    return std::unexpected(checked.error());
  }
  if (known_purpose) {
    if (auto created =
            channel->createPump(initiator ? kVelSecureRoleInitiator : kVelSecureRoleResponder);
        !created) {
      return std::unexpected(created.error());
    }
  } else {
    // With no pump yet, receive routes the first kVelSecurePreludeLength bytes to takePeerPrelude
    // instead.
    channel->pending_prelude_.emplace();
    channel->pending_prelude_->reserve(kVelSecurePreludeLength);
  }
  return channel;
}

// Every velsecure status in this class passes through here, so any failure tears the channel down
// before the error is returned.
std::expected<void, VEError> VESecureChannel::check(uint32_t status) {
  if (status == VELSECURE_OK) return {};
  close();
  return failure(status);
}

// Called once per channel with purpose_ already final: from withIdentity, or from takePeerPrelude
// after the prelude sets it.
std::expected<void, VEError> VESecureChannel::createPump(uint32_t role) {
  VelSecurePumpConfig config{};
  config.size = sizeof(VelSecurePumpConfig);
  config.version = kVelSecurePumpConfigVersion;
  config.role = role;
  config.purpose = purpose_;
  config.handshake_timeout_ms = kHandshakeTimeoutMs;
  // Without an identity the view stays all zero, which the pump refuses.
  if (identity_) config.identity = identity_->identityView();
  return check(
      velsecure_handshake_pump_create(context_, &config, environment_.now_ms(), &pump_, nullptr));
}

// Pulls output until the pump offers zero bytes. Each chunk is copied into handshake_output_
// before consume_output is told its length, because the bytes are only reachable through the
// pump's pointer. Completion is checked at the end.
std::expected<void, VEError> VESecureChannel::drainHandshake() {
  if (closed_) return failure(VELSECURE_INVALID_STATE);
  while (pump_ != nullptr) {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (auto ok = check(velsecure_handshake_pump_output(pump_, environment_.now_ms(), &bytes,
                                                        &length, nullptr));
        !ok) {
      return ok;
    }
    if (length == 0) break;
    // If the owner does not take output, the buffer stops at kHandshakeOutputMax. Going past it
    // closes the channel as message_too_large rather than dropping bytes.
    if (handshake_output_.size() + length > kHandshakeOutputMax) {
      return check(VELSECURE_MESSAGE_TOO_LARGE);
    }
    handshake_output_.insert(handshake_output_.end(), bytes, bytes + length);
    if (auto ok = check(
            velsecure_handshake_pump_consume_output(pump_, length, environment_.now_ms(), nullptr));
        !ok) {
      return ok;
    }
  }
  return completeHandshake();
}

// Does nothing until the pump reports completion. It then takes both transports, the peer key and
// the transcript hash, and builds the reader on the receive transport. Only after that does it
// free the pump and set established_.
std::expected<void, VEError> VESecureChannel::completeHandshake() {
  if (closed_) return failure(VELSECURE_INVALID_STATE);
  if (pump_ == nullptr) return {};
  uint32_t flags = 0;
  if (auto ok =
          check(velsecure_handshake_pump_interest(pump_, environment_.now_ms(), &flags, nullptr));
      !ok) {
    return ok;
  }
  // An unfinished handshake is not an error; receive keeps feeding the pump.
  if ((flags & kVelSecurePumpComplete) == 0) return {};
  std::vector<uint8_t> remote(VELSECURE_KEY_LENGTH);
  std::vector<uint8_t> hash(VELSECURE_KEY_LENGTH);
  if (auto ok = check(velsecure_handshake_pump_take_result(pump_, &send_, &receive_, remote.data(),
                                                           hash.data(), nullptr));
      !ok) {
    return ok;
  }
  if (auto ok = check(velsecure_record_reader_create(receive_, &reader_, nullptr)); !ok) return ok;
  remote_public_key_ = std::move(remote);
  transcript_hash_ = std::move(hash);
  // The pump is freed only after the reader exists. This keeps pump_ non-null until established_
  // turns true, and receive's handshake loop relies on that.
  velsecure_handshake_pump_destroy(pump_);
  pump_ = nullptr;
  established_ = true;
  return {};
}

// Draining first adds anything the pump queued since the last call. The member is wiped and
// cleared after the copy, so each byte is handed out once.
std::expected<std::vector<uint8_t>, VEError> VESecureChannel::takeHandshakeOutput() {
  if (auto drained = drainHandshake(); !drained) return std::unexpected(drained.error());
  std::vector<uint8_t> output = handshake_output_;
  wipe(handshake_output_);
  handshake_output_.clear();
  return output;
}

// A responder that does not know its purpose yet learns it from byte 12 of the
// initiator's prelude, then starts its pump with those 16 bytes.
std::expected<size_t, VEError> VESecureChannel::takePeerPrelude(std::span<const uint8_t> data) {
  // Reached only while pending_prelude_ holds a value. Takes just the missing bytes: with 10 of 16
  // buffered and 20 arriving, 6 are taken and 14 are left for the pump.
  std::vector<uint8_t>& prelude = *pending_prelude_;
  const size_t count = std::min(kVelSecurePreludeLength - prelude.size(), data.size());
  prelude.insert(prelude.end(), data.begin(), data.begin() + count);
  // While the prelude is incomplete, count equals data.size(), so receive's offset reaches the end
  // and nothing goes to a pump that does not exist yet.
  if (prelude.size() < kVelSecurePreludeLength) return count;
  const uint32_t purpose = prelude[12];
  uint8_t prologue[kVelSecurePrologueLength];
  size_t prologue_length = 0;
  // The prelude is validated for the purpose read from it before any pump is created.
  auto checked = check(velsecure_prelude_accept(kVelSecureRoleResponder, purpose, prelude.data(),
                                                prelude.size(), prologue, sizeof prologue,
                                                &prologue_length, nullptr));
  if (checked) {
    purpose_ = purpose;
    checked = createPump(kVelSecureRoleResponder);
  }
  if (checked) {
    size_t consumed = 0;
    checked = check(velsecure_handshake_pump_input(pump_, prelude.data(), prelude.size(), &consumed,
                                                   environment_.now_ms(), nullptr));
    // The new pump must take the whole prelude in one call. A partial take closes the channel as a
    // protocol error.
    if (checked && consumed != prelude.size()) checked = check(VELSECURE_PROTOCOL_ERROR);
  }
  if (checked) checked = drainHandshake();
  if (!checked) return std::unexpected(checked.error());
  // The prelude is wiped and dropped only on success. On failure check has already closed the
  // channel, and close wipes it.
  wipe(prelude);
  pending_prelude_.reset();
  // Returns the bytes taken from this call's data, not the prelude total, so receive's offset
  // stays within this chunk.
  return count;
}

std::expected<std::vector<std::vector<uint8_t>>, VEError> VESecureChannel::receive(
    std::span<const uint8_t> data) {
  // An oversized chunk is not split; it closes the channel.
  if (closed_ || data.size() > kReceiveChunkMax) {
    close();
    return failure(VELSECURE_INVALID_ARGUMENT);
  }
  size_t offset = 0;
  if (pending_prelude_) {
    auto taken = takePeerPrelude(data);
    if (!taken) return std::unexpected(taken.error());
    offset += *taken;
  }
  // Feeds the pump while the handshake runs. Once completeHandshake sets established_, the rest of
  // the same chunk falls through to the record loop below.
  while (offset < data.size() && !established_ && pump_ != nullptr) {
    size_t consumed = 0;
    if (auto ok =
            check(velsecure_handshake_pump_input(pump_, data.data() + offset, data.size() - offset,
                                                 &consumed, environment_.now_ms(), nullptr));
        !ok) {
      return std::unexpected(ok.error());
    }
    offset += consumed;
    if (auto ok = drainHandshake(); !ok) return std::unexpected(ok.error());
    // A pump that has taken nothing and still wants nothing would spin forever.
    if (consumed == 0 && !established_) {
      (void)check(VELSECURE_INVALID_STATE);
      return failure(VELSECURE_INVALID_STATE);
    }
  }
  std::vector<std::vector<uint8_t>> records;
  // Feeds the reader until the chunk is used up. A record split across calls waits in the reader
  // until later bytes complete it.
  while (offset < data.size() && established_) {
    size_t consumed = 0;
    if (auto ok = check(velsecure_record_reader_input(reader_, data.data() + offset,
                                                      data.size() - offset, &consumed, nullptr));
        !ok) {
      return std::unexpected(ok.error());
    }
    offset += consumed;
    // A partly buffered record yields nothing yet, and the loop moves on through the rest of the
    // chunk.
    if (!velsecure_record_reader_ready(reader_)) continue;
    // The record opens straight into the value handed to the owner.
    std::vector<uint8_t> plaintext(reader_->expected - kVelSecureTagLength);
    size_t opened = 0;
    if (auto ok = check(velsecure_record_reader_decrypt(reader_, plaintext.data(), plaintext.size(),
                                                        &opened, nullptr));
        !ok) {
      return std::unexpected(ok.error());
    }
    records.push_back(std::move(plaintext));
  }
  // An empty list means no record completed in this chunk; it is not an error.
  return records;
}

std::expected<std::vector<uint8_t>, VEError> VESecureChannel::encrypt(
    std::span<const uint8_t> plaintext) {
  // Wraps the single span as a one-piece list, so both overloads share one sealing path.
  const std::span<const uint8_t> whole[] = {plaintext};
  return encrypt(whole);
}

std::expected<std::vector<uint8_t>, VEError> VESecureChannel::encrypt(
    std::span<const std::span<const uint8_t>> pieces) {
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  // Empty input, input over kEncryptMax, or use before the handshake completes closes the channel
  // instead of just refusing the call.
  if (!established_ || closed_ || total == 0 || total > kEncryptMax) {
    close();
    return failure(VELSECURE_INVALID_ARGUMENT);
  }
  // Ceiling division: with a record maximum of M, a total of 2M+1 bytes needs 3 records.
  const size_t record_count =
      (total + kVelSecureRecordPlaintextMax - 1) / kVelSecureRecordPlaintextMax;
  // Each record adds the fixed overhead, so the buffer fits exactly when every seal writes length
  // plus overhead.
  std::vector<uint8_t> records(total + record_count * kVelSecureRecordOverhead);
  uint8_t* record = records.data();
  auto piece = pieces.begin();
  size_t piece_offset = 0;
  for (size_t offset = 0; offset < total; offset += kVelSecureRecordPlaintextMax) {
    const size_t length = std::min(kVelSecureRecordPlaintextMax, total - offset);
    // Skips exhausted or empty pieces. Since offset is below total, a piece with bytes still
    // remains.
    while (piece_offset == piece->size()) {
      ++piece;
      piece_offset = 0;
    }
    // A record within one piece is sealed straight from it into its place; one that spans
    // pieces is first gathered behind its length field and sealed there.
    const uint8_t* plaintext = piece->data() + piece_offset;
    // The whole record lies in this piece, so it is sealed straight from the caller's memory.
    if (piece->size() - piece_offset >= length) {
      piece_offset += length;
    } else {
      // Gathers into the record's own body area, past its header, and the seal below reads from
      // there.
      uint8_t* body = record + kVelSecureRecordHeaderLength;
      for (size_t gathered = 0; gathered < length;) {
        if (piece_offset == piece->size()) {
          ++piece;
          piece_offset = 0;
          continue;
        }
        const size_t count = std::min(length - gathered, piece->size() - piece_offset);
        std::memcpy(body + gathered, piece->data() + piece_offset, count);
        piece_offset += count;
        gathered += count;
      }
      plaintext = body;
    }
    size_t sealed = 0;
    if (auto ok = check(velsecure_record_encrypt(
            send_, plaintext, length, record, length + kVelSecureRecordOverhead, &sealed, nullptr));
        !ok) {
      return std::unexpected(ok.error());
    }
    // Advances by the bytes actually written. The vector is returned at its allocated size.
    record += sealed;
  }
  return records;
}

// Without an open, established channel the status is truncated, so finishing mid-handshake or
// after an error reports failure. The channel is closed either way.
std::expected<void, VEError> VESecureChannel::finish() {
  const uint32_t status = established_ && !closed_
                              ? velsecure_record_reader_finish(reader_, nullptr)
                              : static_cast<uint32_t>(VELSECURE_TRUNCATED);
  close();
  if (status != VELSECURE_OK) return failure(status);
  return {};
}

// Repeat calls do nothing. The context is destroyed last because wipe clears buffers through
// context_.
void VESecureChannel::close() {
  if (closed_) return;
  closed_ = true;
  established_ = false;
  velsecure_handshake_pump_destroy(pump_);
  pump_ = nullptr;
  velsecure_record_reader_destroy(reader_);
  reader_ = nullptr;
  velsecure_transport_destroy(send_);
  send_ = nullptr;
  velsecure_transport_destroy(receive_);
  receive_ = nullptr;
  if (pending_prelude_) {
    wipe(*pending_prelude_);
    pending_prelude_.reset();
  }
  wipe(handshake_output_);
  handshake_output_.clear();
  velsecure_context_destroy(context_);
  context_ = nullptr;
  // Drops this channel's share of the identity.
  identity_.reset();
}

// Clearing goes through the context, which is why close wipes its buffers before destroying
// context_.
void VESecureChannel::wipe(std::vector<uint8_t>& bytes) const {
  velsecure_context_clear(context_, bytes.data(), bytes.size());
}

}  // namespace velmorine
