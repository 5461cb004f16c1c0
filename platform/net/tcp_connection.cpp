/*
 * Wraps an asio TCP socket for one outgoing or accepted connection, driven from a SerialQueue.
 * dial and accepted build it, start moves it from setup to preparing or ready, and each state
 * change is posted to the queue's loop for the state handler. Connect, read and write completions
 * run on the queue's executor holding only a weak pointer, so a connection that is let go stops at
 * its next completion; cancel closes the socket and drops queued work. It also reports endpoints,
 * a pinned route that lets a new connection leave by the same interface, and received segment
 * counts.
 */
#include "platform/net/tcp_connection.h"

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cstring>

#include "platform/net/interfaces.h"
#include "platform/net/tcp_segments.h"

namespace velmorine::platform {

namespace {

std::error_code unreachable() { return std::make_error_code(std::errc::network_unreachable); }

// Errors reach the owner as POSIX errno values in the generic category.
std::error_code posix(const std::error_code& error) {
  // Only asio's system category is remapped, keeping the errno value; other errors, such as asio's
  // eof, pass unchanged.
  if (error && error.category() == asio::error::get_system_category()) {
    return std::error_code(error.value(), std::generic_category());
  }
  return error;
}

std::optional<Endpoint> to_endpoint(const asio::ip::tcp::endpoint& endpoint) {
  return Endpoint{endpoint.address(), endpoint.port()};
}

}  // namespace

TcpConnection::TcpConnection(SerialQueue& queue, asio::ip::tcp::socket socket)
    : queue_(queue), socket_(std::move(socket)) {}

// Errors from closing are ignored, as there is no one left to report them to.
TcpConnection::~TcpConnection() {
  std::error_code ignored;
  socket_.close(ignored);
}

std::shared_ptr<TcpConnection> TcpConnection::dial(SerialQueue& queue, std::string host,
                                                   uint16_t port, std::optional<PinnedRoute> pin) {
  // The socket is created unopened; connect opens it once start is called.
  std::shared_ptr<TcpConnection> connection(
      new TcpConnection(queue, asio::ip::tcp::socket(queue.context())));
  connection->outgoing_ = true;
  connection->host_ = std::move(host);
  connection->port_ = port;
  connection->pin_ = std::move(pin);
  return connection;
}

std::shared_ptr<TcpConnection> TcpConnection::accepted(SerialQueue& queue,
                                                       asio::ip::tcp::socket socket) {
  std::shared_ptr<TcpConnection> connection(new TcpConnection(queue, std::move(socket)));
  std::error_code ignored;
  // An accepted connection gets no_delay here and a dialed one in connect; a failure to set it
  // here is ignored.
  connection->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  return connection;
}

void TcpConnection::set_state_handler(StateHandler handler) { on_state_ = std::move(handler); }

void TcpConnection::set_state(ConnectionState state, std::error_code error) {
  // A repeated state is dropped, so the handler sees each change once.
  if (state_ == state) return;
  state_ = state;
  // Reported from the queue's loop, never from inside the caller's own call.
  asio::post(queue_.executor(), [weak = weak_from_this(), state, error] {
    auto self = weak.lock();
    if (!self) return;
    // Checked when the post runs, not when it was made: if cancel came in between, a pending ready
    // or failed is dropped and only cancelled is delivered.
    if (state != ConnectionState::cancelled && self->state_ == ConnectionState::cancelled) return;
    if (self->on_state_) {
      // A copy is called so the handler may replace or clear on_state_ without destroying the
      // function that is running.
      auto handler = self->on_state_;
      handler(state, error);
    }
  });
}

void TcpConnection::start() {
  queue_.assert_current();
  // Only the first start acts; an accepted socket is already connected, so it goes straight to
  // ready.
  if (state_ != ConnectionState::setup) return;
  if (!outgoing_) {
    set_state(ConnectionState::ready);
    return;
  }
  set_state(ConnectionState::preparing);
  connect();
}

void TcpConnection::connect() {
  std::error_code error;
  // host_ must be a numeric address; a host name fails here with invalid_argument, as nothing here
  // resolves names.
  const auto address = asio::ip::make_address(host_, error);
  if (error) {
    set_state(ConnectionState::failed, std::make_error_code(std::errc::invalid_argument));
    return;
  }
  const asio::ip::tcp::endpoint remote(address, port_);
  socket_.open(remote.protocol(), error);
  if (!error && pin_) {
    // Leave by the pinned device and address, as the connection we are pinned to does.
    if (!remote.address().is_v4()) {
      // Pinning works only for IPv4. The device name is passed with its terminating NUL, the local
      // address bytes are copied as stored, and the bind uses port 0 so the kernel picks the port.
      error = unreachable();
    } else if (setsockopt(socket_.native_handle(), SOL_SOCKET, SO_BINDTODEVICE,
                          pin_->interface_name.c_str(),
                          static_cast<socklen_t>(pin_->interface_name.size() + 1)) != 0) {
      error = std::error_code(errno, std::generic_category());
    } else {
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &pin_->local_address, bytes.size());
      socket_.bind(asio::ip::tcp::endpoint(asio::ip::address_v4(bytes), 0), error);
    }
  }
  if (!error) socket_.set_option(asio::ip::tcp::no_delay(true), error);
  if (error) {
    set_state(ConnectionState::failed, posix(error));
    return;
  }
  socket_.async_connect(
      remote, asio::bind_executor(queue_.executor(),
                                  [weak = weak_from_this()](const std::error_code& result) {
                                    auto self = weak.lock();
                                    // A connection cancelled while connecting is no longer
                                    // preparing, so its late result is ignored.
                                    if (!self || self->state_ != ConnectionState::preparing) return;
                                    if (result) {
                                      self->set_state(ConnectionState::failed, posix(result));
                                    } else {
                                      self->set_state(ConnectionState::ready);
                                    }
                                  }));
}

void TcpConnection::receive(size_t maximum, ReceiveHandler handler) {
  queue_.assert_current();
  // Only one read is outstanding at a time; a call while one is pending, after cancel, or for zero
  // bytes is ignored.
  if (receiving_ || state_ == ConnectionState::cancelled || maximum == 0) return;
  receiving_ = true;
  // Inside a receive handler the next read waits until the handler returns, because read may
  // replace buffer_ while the span the handler was given still points into it.
  if (delivering_) {
    deferred_.emplace(maximum, std::move(handler));
    return;
  }
  read(maximum, std::move(handler));
}

void TcpConnection::read(size_t maximum, ReceiveHandler handler) {
  // The buffer is kept while the same maximum is asked for, and left uninitialized since only the
  // bytes read are handed out.
  if (buffer_size_ != maximum) {
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(maximum);
    buffer_size_ = maximum;
  }
  socket_.async_read_some(
      asio::buffer(buffer_.get(), maximum),
      asio::bind_executor(
          queue_.executor(), [weak = weak_from_this(), handler = std::move(handler)](
                                 const std::error_code& error, size_t read) {
            auto self = weak.lock();
            if (!self) return;
            // receiving_ is cleared before the handler runs, so the handler can ask for the next
            // read.
            self->receiving_ = false;
            if (self->state_ == ConnectionState::cancelled) return;
            self->delivering_ = true;
            if (error == asio::error::eof) {
              // End of stream comes as empty bytes with the end flag, another error as empty bytes
              // with that error, and data as a span valid only during the call.
              handler({}, true, {});
            } else if (error) {
              handler({}, false, posix(error));
            } else {
              handler(std::span<const uint8_t>(self->buffer_.get(), read), false, {});
            }
            self->delivering_ = false;
            // Moving from the optional leaves it engaged, hence the reset.
            if (auto next = std::move(self->deferred_)) {
              self->deferred_.reset();
              if (self->state_ != ConnectionState::cancelled) {
                self->read(next->first, std::move(next->second));
              }
            }
          }));
}

void TcpConnection::send(std::vector<uint8_t> bytes, SendCompletion completion) {
  queue_.assert_current();
  if (state_ == ConnectionState::cancelled) return;
  // The bytes go into a shared_ptr captured by each write step, so they stay alive while the
  // socket writes them even after the send leaves sends_.
  sends_.push_back(
      {std::make_shared<std::vector<uint8_t>>(std::move(bytes)), std::move(completion)});
  write_next();
}

void TcpConnection::write_next() {
  // One send is written at a time, in the order given.
  if (writing_ || sends_.empty() || state_ == ConnectionState::cancelled) return;
  writing_ = true;
  write_from(sends_.front().bytes, 0);
}

// One step of a send, from `offset` on. The steps are chained here rather than by a composed
// write: a composed write starts its next step on the socket by itself, even when the connection
// that owns the socket was let go after the step before had completed; each step here starts
// from a handler that first checks the connection still exists.
void TcpConnection::write_from(std::shared_ptr<std::vector<uint8_t>> bytes, size_t offset) {
  socket_.async_write_some(
      asio::buffer(*bytes) + offset,
      asio::bind_executor(queue_.executor(), [weak = weak_from_this(), bytes, offset](
                                                 const std::error_code& error, size_t written) {
        auto self = weak.lock();
        if (!self) return;
        // cancel clears sends_, so completions of pending sends are dropped without being called.
        if (self->state_ == ConnectionState::cancelled || self->sends_.empty()) {
          self->writing_ = false;
          return;
        }
        // Example: a 10-byte send that writes 4 continues from offset 4; an error ends the send at
        // once with that error, without writing the rest.
        if (!error && offset + written < bytes->size()) {
          self->write_from(bytes, offset + written);
          return;
        }
        self->writing_ = false;
        auto completion = std::move(self->sends_.front().completion);
        self->sends_.pop_front();
        // The send is popped and writing_ cleared before its completion runs, so a send made from
        // the completion simply queues behind the remaining ones.
        if (completion) completion(posix(error));
        self->write_next();
      }));
}

void TcpConnection::cancel() {
  queue_.assert_current();
  if (state_ == ConnectionState::cancelled) return;
  std::error_code ignored;
  // Closing aborts pending operations; their handlers then see cancelled and stop.
  socket_.close(ignored);
  sends_.clear();
  deferred_.reset();
  set_state(ConnectionState::cancelled);
}

std::optional<Endpoint> TcpConnection::local_endpoint() const {
  std::error_code error;
  const auto endpoint = socket_.local_endpoint(error);
  if (error) return std::nullopt;
  return to_endpoint(endpoint);
}

std::optional<Endpoint> TcpConnection::remote_endpoint() const {
  // A dialed connection reports the address and port it was given, even before or without a
  // connection.
  if (outgoing_) {
    std::error_code error;
    const auto address = asio::ip::make_address(host_, error);
    if (error) return std::nullopt;
    return Endpoint{address, port_};
  }
  std::error_code error;
  const auto endpoint = socket_.remote_endpoint(error);
  if (error) return std::nullopt;
  return to_endpoint(endpoint);
}

std::expected<PinnedRoute, std::error_code> TcpConnection::pinned_route() const {
  // Each failing step gives network_unreachable: no local IPv4 address, no interface for it, no
  // name for the index, or no listed entry showing that interface up.
  if (state_ == ConnectionState::cancelled || state_ == ConnectionState::failed) {
    return std::unexpected(unreachable());
  }
  const auto local = local_endpoint();
  if (!local) return std::unexpected(unreachable());
  const auto address = local->ipv4();
  if (!address) return std::unexpected(unreachable());
  const auto index = interface_index_of(*address);
  if (!index) return std::unexpected(unreachable());
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(*index, name) == nullptr) return std::unexpected(unreachable());
  // The interface must still be usable for a new connection.
  std::error_code error;
  bool up = false;
  for (const auto& entry : ipv4_interface_addresses(error)) {
    if (entry.index == *index && (entry.flags & IFF_UP) != 0) up = true;
  }
  if (!up) return std::unexpected(unreachable());
  return PinnedRoute{*address, name, *index};
}

std::optional<TcpSegments> TcpConnection::segments_received() {
  // After cancel the socket is closed and there are no counts to read.
  if (!socket_.is_open()) return std::nullopt;
  return tcp_segments_received(socket_.native_handle());
}

}  // namespace velmorine::platform
