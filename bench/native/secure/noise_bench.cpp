// The Noise layer's costs: a whole XX handshake (both ends, through the velsecure
// wrappers) and record-sized sealing through a CipherState beside OpenSSL's
// ChaCha20-Poly1305; the sealing ratio (ours / OpenSSL) is printed at the end.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "native/secure/noise/noise_cipherstate.h"
#include "native/secure/noise/noise_names.h"
#include "native/secure/velsecure_handshake.h"
#include "native/secure/velsecure_identity.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Plaintext bytes sealed per call; every sealing buffer here is kRecord + 16 so that the 16-byte
// Poly1305 tag fits after the ciphertext.
constexpr size_t kRecord = 61440;

// One handshake endpoint: a context plus a static key pair generated into the two arrays at
// construction, with the context released again in the destructor.
struct Side {
  VelSecureContext context = nullptr;
  uint8_t private_key[32];
  uint8_t public_key[32];

  Side() {
    const VelSecurePlatform platform = velsecure_platform_default();
    velsecure_context_create(&platform, &context, nullptr);
    velsecure_identity_generate(context, private_key, public_key, nullptr);
  }
  ~Side() { velsecure_context_destroy(context); }

  // The identity view points into this Side's own key arrays, so the returned config is only
  // usable while this Side is alive; the first field of each struct is its own size.
  VelSecureHandshakeConfig config(uint32_t role) const {
    return VelSecureHandshakeConfig{
        sizeof(VelSecureHandshakeConfig),
        1,
        role,
        1,
        nullptr,
        0,
        VelSecureIdentityView_s{sizeof(VelSecureIdentityView_s), private_key, 32, public_key, 32}};
  }
};

// Each iteration builds a fresh pair of handshakes, so the figure covers creation, all three XX
// messages and destruction, counted as one item per handshake.
void xx_handshake(benchmark::State& state) {
  Side initiator_side, responder_side;
  const auto init_config = initiator_side.config(VELSECURE_ROLE_INITIATOR);
  const auto resp_config = responder_side.config(VELSECURE_ROLE_RESPONDER);
  uint8_t message[256];
  size_t length = 0, payload_length = 0;
  for (auto _ : state) {
    VelSecureHandshake* init = nullptr;
    VelSecureHandshake* resp = nullptr;
    velsecure_handshake_create(initiator_side.context, &init_config, &init, nullptr);
    velsecure_handshake_create(responder_side.context, &resp_config, &resp, nullptr);
    // Writer and reader alternate: i = 0 initiator to responder, i = 1 responder to initiator, i =
    // 2 initiator again; the reader takes exactly the length the writer just reported, and both
    // payloads are empty.
    for (int i = 0; i < 3; ++i) {
      VelSecureHandshake* writer = i % 2 == 0 ? init : resp;
      VelSecureHandshake* reader = i % 2 == 0 ? resp : init;
      velsecure_handshake_write(writer, nullptr, 0, message, sizeof(message), &length, nullptr);
      velsecure_handshake_read(reader, message, length, nullptr, 0, &payload_length, nullptr);
    }
    // Reading the transcript hash from the responder, and keeping the call's result alive, stops
    // the finished handshake from being treated as unused work.
    uint8_t hash[32];
    benchmark::DoNotOptimize(velsecure_handshake_transcript_hash(resp, hash, nullptr));
    velsecure_handshake_destroy(init);
    velsecure_handshake_destroy(resp);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Deterministic, non-constant bytes: each is (i * 131 + 7) truncated to 8 bits, e.g. i = 0 gives
// 7, i = 1 gives 138, i = 2 gives 269 - 256 = 13.
Bytes filled(size_t length) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i * 131 + 7);
  return out;
}

// The CipherState keeps its own nonce, so none is passed here; each call seals the buffer in
// place, re-encrypting whatever the previous iteration left there.
void seal_ours(benchmark::State& state) {
  NoiseCipherState* cipher = nullptr;
  noise_cipherstate_new_by_id(&cipher, NOISE_CIPHER_CHACHAPOLY);
  const Bytes key = filled(32);
  noise_cipherstate_init_key(cipher, key.data(), key.size());
  Bytes buffer = filled(kRecord + 16);
  const uint8_t ad[2] = {0xF0, 0x10};
  size_t out_length = 0;
  for (auto _ : state) {
    // Seals the first kRecord bytes, with the buffer's full size as the capacity the tag may grow
    // into.
    noise_cipherstate_encrypt_with_ad(cipher, ad, sizeof(ad), buffer.data(), kRecord, buffer.size(),
                                      &out_length);
    benchmark::DoNotOptimize(buffer.data());
  }
  noise_cipherstate_free(cipher);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}

// The OpenSSL side of the same work: the cipher is bound to the context once, then key and IV are
// set again on every iteration, as a fresh record would need.
void seal_openssl(benchmark::State& state) {
  const Bytes key = filled(32);
  const Bytes plain = filled(kRecord);
  Bytes out(kRecord + 16);
  const uint8_t ad[2] = {0xF0, 0x10};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
  uint64_t nonce = 0;
  for (auto _ : state) {
    uint8_t iv[12] = {};
    // The 96-bit IV is four zero bytes followed by the 64-bit counter in little-endian order, e.g.
    // nonce 258 gives iv[4] = 2 and iv[5] = 1.
    for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<uint8_t>(nonce >> (8 * i));
    ++nonce;
    int length = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv);
    // A null output buffer makes this update feed the two bytes as associated data only.
    EVP_EncryptUpdate(ctx, nullptr, &length, ad, sizeof(ad));
    EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + length, &length);
    // The tag is fetched after Final and stored directly after the kRecord ciphertext bytes.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + kRecord);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}

// Keeps the sealing rates so that their ratio can be printed after the runs.
velmorine::bench::RatioReporter ratios() {
  // The rates are looked up by the names registered in main; if the OpenSSL run is absent (its
  // rate reads as zero), nothing is printed, which also keeps the division away from zero. MB here
  // means 1024 * 1024 bytes.
  return velmorine::bench::RatioReporter([](const auto& runs, std::ostream& out) {
    const double ours = runs.counter("cipherstate_seal_61440/ours", "bytes_per_second");
    const double peer = runs.counter("cipherstate_seal_61440/openssl", "bytes_per_second");
    if (peer == 0) return;
    out << velmorine::bench::printed(
        "\ncipherstate_seal_61440: ours %.1f MB/s, OpenSSL %.1f MB/s, ratio %.2f\n",
        ours / (1024 * 1024), peer / (1024 * 1024), ours / peer);
  });
}

}  // namespace

// These names must match the strings the reporter reads, or the ratio line is silently skipped.
int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("xx_handshake", xx_handshake);
  benchmark::RegisterBenchmark("cipherstate_seal_61440/ours", seal_ours);
  benchmark::RegisterBenchmark("cipherstate_seal_61440/openssl", seal_openssl);
  benchmark::Initialize(&argc, argv);
  auto reporter = ratios();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
