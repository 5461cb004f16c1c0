/*
 * Runs one secure channel over a stream. The factories build the stream and channel. start
 * installs callbacks on the stream and the handshake timer, and a ready stream runs the first
 * handshake step and starts a single read loop. That loop feeds bytes to the channel, repeats the
 * handshake step and hands out plaintext records. Output is sealed, queued as chunks and written
 * one at a time, counted both in queuedBytes_ and in the shared budget. close is the one teardown
 * path: it returns the budget, drops the handlers and calls onFailure once.
 */
#include "Velmorine/network/secure_connection.h"

#include <utility>

#include "Velmorine/network/bridge_error.h"
#include "Velmorine/network/step_failure.h"
#include "platform/dispatch/serial_queue.h"

namespace velmorine::network {

namespace {

SecureConnectionFailure unreachable() {
  return SecureConnectionFailure::network(std::make_error_code(std::errc::network_unreachable));
}

}  // namespace

SecureConnection::SecureConnection(std::unique_ptr<StreamConnection> stream,
                                   std::unique_ptr<VESecureChannel> channel,
                                   platform::SerialQueue& queue,
                                   std::shared_ptr<NetworkOutputBudget> budget)
    : id_(core::Uuid::random()),
      endpoint_(stream->remoteEndpoint()),
      queue_(queue),
      connection_(std::move(stream)),
      crypto_(std::move(channel)),
      budget_(std::move(budget)) {}

// The constructor is private, which std::make_shared cannot reach, so `new` is wrapped directly.
std::shared_ptr<SecureConnection> SecureConnection::over(
    std::unique_ptr<StreamConnection> stream, std::unique_ptr<VESecureChannel> channel,
    platform::SerialQueue& queue, std::shared_ptr<NetworkOutputBudget> budget) {
  return std::shared_ptr<SecureConnection>(
      new SecureConnection(std::move(stream), std::move(channel), queue, std::move(budget)));
}

std::shared_ptr<SecureConnection> SecureConnection::dial(
    const std::string& host, uint16_t port, std::shared_ptr<const VEIdentity> identity,
    uint32_t purpose, platform::SerialQueue& queue, std::shared_ptr<NetworkOutputBudget> budget,
    const SecureConnection* pinTo) {
  std::optional<platform::PinnedRoute> pin;
  if (pinTo != nullptr) {
    // A data connection leaves by the same local address and interface as its control
    // connection, so the peer sees both arrive from the same place.
    pinTo->queue_.assert_current();
    // Pin failures are thrown before any TCP dial is made.
    if (pinTo->closed_) throw unreachable();
    auto route = pinTo->connection_->pinnedRoute();
    if (!route) throw unreachable();
    pin = std::move(*route);
  }
  // Checked after the pin, so a closed pin reports unreachable even for port 0.
  if (port == 0) throw SecureConnectionFailure::closed();
  auto tcp = platform::TcpConnection::dial(queue, host, port, std::move(pin));
  // True makes this side the initiator, which carries `purpose`; accepted() passes false and 0.
  auto channel = VESecureChannel::withIdentity(std::move(identity), true, purpose);
  if (!channel) throw BridgeError(channel.error());
  return over(std::make_unique<TcpStream>(std::move(tcp)), std::move(*channel), queue,
              std::move(budget));
}

std::shared_ptr<SecureConnection> SecureConnection::accepted(
    std::shared_ptr<platform::TcpConnection> connection, std::shared_ptr<const VEIdentity> identity,
    platform::SerialQueue& queue, std::shared_ptr<NetworkOutputBudget> budget) {
  auto channel = VESecureChannel::withIdentity(std::move(identity), false, 0);
  if (!channel) {
    // Cancelled here because no SecureConnection will ever own it.
    connection->cancel();
    return nullptr;
  }
  return over(std::make_unique<TcpStream>(std::move(connection)), std::move(*channel), queue,
              std::move(budget));
}

SecureConnection::~SecureConnection() {
  timeout_.reset();
  // connection_ is guarded by the queue, so it is cancelled only on it. After close, queuedBytes_
  // is 0, so the budget is not given back twice.
  if (!closed_ && queue_.is_current()) connection_->cancel();
  crypto_->close();
  if (queuedBytes_ > 0 && budget_) budget_->giveBack(queuedBytes_);
}

void SecureConnection::start(Handlers handlers) {
  queue_.assert_current();
  // A second start, or a start after close, is ignored and keeps the original handlers.
  if (started_ || closed_) return;
  started_ = true;
  handlers_ = std::move(handlers);
  std::weak_ptr<SecureConnection> weak = weak_from_this();
  // The stream and timer are owned by this object, so their callbacks capture it weakly to avoid a
  // cycle that would keep it alive.
  connection_->setStateHandler([weak](StreamConnection::State state, std::error_code error) {
    if (auto self = weak.lock()) {
      self->queue_.assert_current();
      self->handleState(state, error);
    }
  });
  timeout_ = std::make_unique<platform::Timer>(queue_, [weak] {
    if (auto self = weak.lock()) {
      self->queue_.assert_current();
      self->close(SecureConnectionFailure::timeout());
    }
  });
  // Cancelled by the timer reset on establishment or in close.
  timeout_->schedule(kHandshakeDeadline);
  connection_->start();
}

void SecureConnection::handleState(StreamConnection::State state, std::error_code error) {
  queue_.assert_current();
  if (closed_) return;
  switch (state) {
    case StreamConnection::State::ready:
      connected_ = true;
      // The initiator's first handshake message can go as soon as the stream is up; a throw here
      // closes the connection as a crypto failure.
      if (auto failure = failureOfStep("secure connection ready",
                                       [this]() VEL_REQUIRES(queue_) { handshakeStep(); })) {
        close(SecureConnectionFailure::crypto(failure));
        return;
      }
      // The read loop starts only after that first step succeeded.
      requestReceive();
      break;
    case StreamConnection::State::failed:
      close(SecureConnectionFailure::network(error));
      break;
    case StreamConnection::State::cancelled:
      close(SecureConnectionFailure::closed());
      break;
    case StreamConnection::State::setup:
    case StreamConnection::State::preparing:
      // A connection that never gets ready is ended by the handshake deadline.
      break;
  }
}

bool SecureConnection::handshakeStep() {
  queue_.assert_current();
  auto output = crypto_->takeHandshakeOutput();
  if (!output) throw BridgeError(output.error());
  // The initiator is established with its last message in hand, not yet sent: the responder
  // completes nothing until it arrives.
  if (crypto_->established() && !notifiedEstablishment_ && handlers_.seeksResponder) {
    // The handler is copied before it is called, because a handler that calls close resets
    // handlers_ and would destroy the function while it runs. The same holds at each handler call
    // below.
    auto seeks = handlers_.seeksResponder;
    if (!seeks(crypto_->remotePublicKey())) return false;
  }
  if (!output->empty()) enqueue(std::move(*output));
  if (crypto_->established() && !notifiedEstablishment_) {
    notifiedEstablishment_ = true;
    timeout_.reset();
    const auto& remoteKey = crypto_->remotePublicKey();
    const auto& transcript = crypto_->transcriptHash();
    // An empty key or transcript ends the step by throwing; the caller's failureOfStep turns the
    // throw into a crypto close.
    if (remoteKey.empty() || transcript.empty()) throw SecureConnectionFailure::closed();
    if (handlers_.onEstablished) {
      auto established = handlers_.onEstablished;
      established(remoteKey, transcript);
    }
  }
  return true;
}

void SecureConnection::requestReceive() {
  queue_.assert_current();
  // At most one receive is pending. A pause or a close stops the loop, and resumeReading restarts
  // it.
  if (closed_ || readingPaused_ || readPending_) return;
  readPending_ = true;
  std::weak_ptr<SecureConnection> weak = weak_from_this();
  connection_->receive(
      crypto_->established() ? kReceiveLimit : kHandshakeReceiveLimit,
      [weak](std::span<const uint8_t> content, bool endOfStream, std::error_code error) {
        if (auto self = weak.lock()) {
          self->queue_.assert_current();
          self->handleReceive(content, endOfStream, error);
        }
      });
}

void SecureConnection::handleReceive(std::span<const uint8_t> content, bool endOfStream,
                                     std::error_code error) {
  queue_.assert_current();
  if (closed_) return;
  // Cleared first so the requestReceive at the end can issue the next read.
  readPending_ = false;
  // Content is handled before the error or end of stream that came with it, so data in the final
  // read is still delivered.
  if (!content.empty()) {
    auto records = crypto_->receive(content);
    if (!records) {
      close(SecureConnectionFailure::crypto(std::make_exception_ptr(BridgeError(records.error()))));
      return;
    }
    bool sought = true;
    if (auto failure = failureOfStep("secure connection read",
                                     [&]() VEL_REQUIRES(queue_) { sought = handshakeStep(); })) {
      close(SecureConnectionFailure::crypto(failure));
      return;
    }
    if (!sought) {
      close(SecureConnectionFailure::otherResponder());
      return;
    }
    for (auto& record : *records) {
      // A record handler may close the connection; the remaining records are then dropped.
      if (closed_) return;
      if (handlers_.onPlaintext) {
        auto plaintext = handlers_.onPlaintext;
        plaintext(std::move(record));
      }
    }
    if (closed_) return;
  }
  if (error) {
    close(SecureConnectionFailure::network(error));
  } else if (endOfStream) {
    // finish() tells whether the channel ended properly; if not, the peer's stream was cut short.
    close(crypto_->finish() ? SecureConnectionFailure::closed()
                            : SecureConnectionFailure::truncated());
  } else {
    requestReceive();
  }
}

bool SecureConnection::send(std::span<const uint8_t> plaintext) {
  queue_.assert_current();
  // A single span is sent as a one-piece list.
  const std::span<const uint8_t> whole[] = {plaintext};
  return send(whole);
}

bool SecureConnection::send(std::span<const std::span<const uint8_t>> pieces) {
  queue_.assert_current();
  size_t size = 0;
  for (const auto& piece : pieces) size += piece.size();
  // Every refusal up to encryption leaves the connection unchanged.
  if (closed_ || !crypto_->established() || size == 0 || size > kPlaintextLimit) {
    return false;
  }
  // For 100000 plaintext bytes, two records are needed, so the estimate is 100000 + 2 × 18 =
  // 100036.
  const size_t estimate = sendEstimate(size);
  if (queuedBytes_ + estimate > kOutputLimit) return false;
  // Only room is checked here; enqueue reserves the sealed chunk's actual size, and a throw there
  // closes the connection.
  if (budget_ && !budget_->hasRoomFor(estimate)) return false;
  auto sealed = crypto_->encrypt(pieces);
  if (!sealed) {
    close(SecureConnectionFailure::crypto(std::make_exception_ptr(BridgeError(sealed.error()))));
    return false;
  }
  if (auto failure = failureOfStep("secure connection send",
                                   [&]() VEL_REQUIRES(queue_) { enqueue(std::move(*sealed)); })) {
    close(SecureConnectionFailure::crypto(failure));
    return false;
  }
  return true;
}

void SecureConnection::enqueue(std::vector<uint8_t> chunk) {
  queue_.assert_current();
  const size_t size = chunk.size();
  // The check is written as a subtraction so the sum cannot overflow; queuedBytes_ never exceeds
  // kOutputLimit.
  if (closed_ || kOutputLimit - queuedBytes_ < size) throw SecureConnectionFailure::capacity();
  if (budget_ && !budget_->reserve(size)) throw SecureConnectionFailure::capacity();
  output_.push_back(std::move(chunk));
  queuedBytes_ += size;
  // It does nothing while another write is in flight.
  writeNext();
}

void SecureConnection::writeNext() {
  queue_.assert_current();
  // writing_ keeps a single write in flight.
  if (closed_ || writing_ || outputHead_ >= output_.size()) return;
  writing_ = true;
  // The bytes move to the platform without a copy; the chunk stays counted as queued until
  // the platform has taken it.
  std::vector<uint8_t> chunk = std::move(output_[outputHead_]);
  const size_t size = chunk.size();
  std::weak_ptr<SecureConnection> weak = weak_from_this();
  // The size is captured because the chunk itself is moved away.
  connection_->send(std::move(chunk), [weak, size](std::error_code error) {
    if (auto self = weak.lock()) {
      self->queue_.assert_current();
      self->handleWritten(size, error);
    }
  });
}

void SecureConnection::handleWritten(size_t size, std::error_code error) {
  queue_.assert_current();
  if (closed_) return;
  if (error) {
    close(SecureConnectionFailure::network(error));
    return;
  }
  // Each chunk's budget is returned once the platform reports it written.
  queuedBytes_ -= size;
  if (budget_) budget_->giveBack(size);
  output_[outputHead_] = {};
  ++outputHead_;
  writing_ = false;
  // When everything has been written, the queue resets. Otherwise, once 128 chunks have been
  // spent, they are erased from the front: with 200 queued, 72 remain from head 0.
  if (outputHead_ == output_.size()) {
    output_.clear();
    outputHead_ = 0;
  } else if (outputHead_ >= kCompactAfter) {
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(outputHead_));
    outputHead_ = 0;
  }
  // The next write starts before onWritable runs, so the handler sees the current queue.
  writeNext();
  if (handlers_.onWritable) {
    auto writable = handlers_.onWritable;
    writable();
  }
}

void SecureConnection::close(const SecureConnectionFailure& failure) {
  queue_.assert_current();
  if (closed_) return;
  closed_ = true;
  timeout_.reset();
  // The handler is removed first, so the cancel's own state change is not delivered back.
  connection_->setStateHandler(nullptr);
  connection_->cancel();
  crypto_->close();
  // Every queued byte is returned at once, including a chunk still in flight.
  if (budget_) budget_->giveBack(queuedBytes_);
  output_.clear();
  outputHead_ = 0;
  queuedBytes_ = 0;
  // The handler is moved out and called last, once the connection is fully closed. A close from
  // inside it returns at closed_.
  auto failed = std::move(handlers_.onFailure);
  handlers_ = {};
  if (failed) failed(failure);
}

void SecureConnection::pauseReading() {
  queue_.assert_current();
  // A receive already pending still completes; the next one is not requested.
  readingPaused_ = true;
}

void SecureConnection::resumeReading() {
  queue_.assert_current();
  readingPaused_ = false;
  if (!started_) return;
  requestReceive();
}

std::optional<platform::Endpoint> SecureConnection::localEndpoint() const {
  queue_.assert_current();
  if (closed_) return std::nullopt;
  return connection_->localEndpoint();
}

std::optional<platform::TcpSegments> SecureConnection::segmentsReceived() {
  if (closed_) return std::nullopt;
  return connection_->segmentsReceived();
}

bool SecureConnection::isOnInterfaces(const std::vector<DiscoveryInterface>& interfaces) const {
  queue_.assert_current();
  const auto local = localEndpoint();
  if (!local) return false;
  // Only an IPv4 local address can match; any other gives false.
  const auto address = local->ipv4();
  if (!address) return false;
  for (const auto& interface : interfaces) {
    if (interface.address == *address) return true;
  }
  return false;
}

}  // namespace velmorine::network
