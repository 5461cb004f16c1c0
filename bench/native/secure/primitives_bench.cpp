// Throughput of the primitives beside OpenSSL's, run in one process; the ratios
// (ours / OpenSSL) are printed after the individual figures.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "native/secure/primitives/blake2s.h"
#include "native/secure/primitives/chacha20.h"
#include "native/secure/primitives/chacha20_blocks.h"
#include "native/secure/primitives/chacha20_poly1305.h"
#include "native/secure/primitives/cpu_features.h"
#include "native/secure/primitives/curve25519.h"
#include "native/secure/primitives/poly1305.h"
#include "native/secure/primitives/poly1305_blocks.h"
#include "native/secure/primitives/sha256.h"

namespace {

using namespace velmorine::secure;
using Bytes = std::vector<std::uint8_t>;

// Record length shared by the seal, open, keystream and MAC benchmarks; 61440 is a multiple of 16,
// so Poly1305 sees whole blocks only.
constexpr std::size_t kRecord = 61440;

// Same pattern as used elsewhere: byte i is (i * 131 + 7) mod 256.
Bytes filled(std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return out;
}

// One 32-byte key serves every benchmark: as the AEAD key, as the Poly1305 one-time key, and for
// ChaCha20 both as key and, from byte 8 on, as IV.
const Bytes kKey = filled(32);

// A short chat line: the fixed costs per record (keys, powers of r, tails) dominate.
constexpr std::size_t kChatLine = 256;

// The length comes from the benchmark argument, so one function covers both the record and the
// chat-line sizes; the nonce advances on every call and no associated data is passed.
void seal_ours(benchmark::State& state) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  const Bytes plain = filled(length);
  Bytes out(length + 16);
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    chacha20_poly1305_seal(out.data(), kKey.data(), nonce++, nullptr, 0, plain.data(),
                           plain.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

// Expects a context already bound to ChaCha20-Poly1305; it sets key and IV, encrypts without
// associated data, and writes the 16-byte tag right after plain.size() ciphertext bytes, so out
// must hold plain.size() + 16 bytes.
void openssl_seal_into(EVP_CIPHER_CTX* ctx, std::uint64_t nonce, const Bytes& plain, Bytes& out) {
  std::uint8_t iv[12] = {};
  // Same IV layout as the native seal's 64-bit nonce: four zero bytes, then the counter
  // little-endian.
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  int length = 0;
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), iv);
  EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + length, &length);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size());
}

void seal_openssl(benchmark::State& state) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  const Bytes plain = filled(length);
  Bytes out(length + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Binding the cipher once lets openssl_seal_into change only key and IV on each call.
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    openssl_seal_into(ctx, nonce++, plain, out);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

// One record is sealed with nonce 9 before timing, and each iteration opens that same record, so
// every open should succeed; the verdict is kept alive so the check is not dropped.
void open_ours(benchmark::State& state) {
  const Bytes plain = filled(kRecord);
  Bytes sealed(kRecord + 16), out(kRecord);
  chacha20_poly1305_seal(sealed.data(), kKey.data(), 9, nullptr, 0, plain.data(), plain.size());
  for (auto _ : state) {
    const bool ok = chacha20_poly1305_open(out.data(), kKey.data(), 9, nullptr, 0, sealed.data(),
                                           sealed.size());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}

// The record is sealed with one context and opened with a fresh decrypt context, because the
// sealing context's direction cannot be reused for decryption.
void open_openssl(benchmark::State& state) {
  const Bytes plain = filled(kRecord);
  Bytes sealed(kRecord + 16), out(kRecord + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
  openssl_seal_into(ctx, 9, plain, sealed);
  EVP_CIPHER_CTX_free(ctx);
  ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
  // Matches openssl_seal_into for nonce 9: four zero bytes, then 9 as the low byte of the
  // little-endian counter.
  std::uint8_t iv[12] = {0, 0, 0, 0, 9};
  for (auto _ : state) {
    int length = 0;
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, kKey.data(), iv);
    EVP_DecryptUpdate(ctx, out.data(), &length, sealed.data(), static_cast<int>(kRecord));
    // The expected tag has to be set before Final, because Final is the step that checks it.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + kRecord);
    const int ok = EVP_DecryptFinal_ex(ctx, out.data() + length, &length);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}

// The keystream alone through one implementation (the public entry point for "ours").
void chacha_path(benchmark::State& state, ChaChaXor xor_keystream) {
  // A null function means the public chacha_encrypt_bytes, which picks an implementation itself;
  // any other value is called directly on the state's input words.
  const Bytes plain = filled(kRecord);
  Bytes out(kRecord);
  ChaChaState cipher;
  chacha_keysetup(&cipher, kKey.data(), 256);
  chacha_ivsetup(&cipher, kKey.data() + 8, nullptr);
  for (auto _ : state) {
    if (xor_keystream != nullptr) {
      xor_keystream(cipher.input, plain.data(), out.data(), plain.size());
    } else {
      chacha_encrypt_bytes(&cipher, plain.data(), out.data(), plain.size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}

// OpenSSL's plain ChaCha20 takes a 16-byte IV holding counter and nonce; set once, its keystream
// simply continues across iterations.
void chacha_openssl(benchmark::State& state) {
  const Bytes plain = filled(kRecord);
  Bytes out(kRecord);
  const std::uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, kKey.data(), iv);
  for (auto _ : state) {
    int length = 0;
    EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), static_cast<int>(plain.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}

// One record's tag through one block implementation (the public entry point for "ours").
void poly1305_path(benchmark::State& state, Poly1305Blocks blocks) {
  // With a direct block function the record goes through init, one call for all 61440 / 16 = 3840
  // blocks, and finish; a null function means the one-shot poly1305_auth.
  const Bytes data = filled(kRecord);
  std::uint8_t tag[16];
  for (auto _ : state) {
    if (blocks != nullptr) {
      Poly1305State mac;
      poly1305_init(&mac, kKey.data());
      blocks(&mac, data.data(), data.size() / 16);
      poly1305_finish(&mac, tag);
    } else {
      poly1305_auth(tag, data.data(), data.size(), kKey.data());
    }
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}

// Poly1305 through EVP_MAC, re-keyed on every iteration as a one-time key would be.
void poly1305_openssl(benchmark::State& state) {
  const Bytes data = filled(kRecord);
  std::uint8_t tag[16];
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  for (auto _ : state) {
    std::size_t length = 0;
    EVP_MAC_init(ctx, kKey.data(), 32, nullptr);
    EVP_MAC_update(ctx, data.data(), data.size());
    EVP_MAC_final(ctx, tag, &length, sizeof tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecord));
}

// The three functions are bound at compile time, so SHA-256 and BLAKE2s share one loop; a fresh
// state is reset, fed the whole buffer and finished into a 32-byte digest each iteration.
template <typename State, void (*Reset)(State*),
          void (*Update)(State*, const std::uint8_t*, std::size_t),
          void (*Finish)(State*, std::uint8_t*)>
void hash_ours(benchmark::State& state) {
  const Bytes data = filled(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[32];
  for (auto _ : state) {
    State hash;
    Reset(&hash);
    Update(&hash, data.data(), data.size());
    Finish(&hash, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The context is reused and re-initialised per iteration; 64 bytes leaves room above the 32-byte
// digests of both hashes registered here.
void hash_openssl(benchmark::State& state, const EVP_MD* md) {
  const Bytes data = filled(static_cast<std::size_t>(state.range(0)));
  std::uint8_t digest[64];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The point starts as the base point u = 9; the first call replaces it with this scalar's public
// key, so each timed call computes scalar times that public key, one item per call.
void x25519_ours(benchmark::State& state) {
  Bytes scalar = filled(32), point(32, 0), out(32);
  point[0] = 9;
  curve25519_donna(point.data(), scalar.data(), point.data());
  for (auto _ : state) {
    curve25519_donna(out.data(), scalar.data(), point.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The peer key is computed with the native code so that both sides derive the same product from
// the same inputs.
void x25519_openssl(benchmark::State& state) {
  Bytes scalar = filled(32), point(32, 0), out(32);
  point[0] = 9;
  curve25519_donna(point.data(), scalar.data(), point.data());
  EVP_PKEY* ours = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  for (auto _ : state) {
    // Reset every iteration because derive overwrites it with the number of bytes written.
    std::size_t length = out.size();
    EVP_PKEY_derive(ctx, out.data(), &length);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(ours);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Keeps each run's rate by name so that the ratios can be printed at the end.
// One row per implementation against OpenSSL, from the medians: "ours" is the public entry
// point, any other name a path called directly.
velmorine::bench::RatioReporter ratios() {
  // Rates are looked up by run name: items per second when a run reports them (x25519), otherwise
  // bytes per second.
  return velmorine::bench::RatioReporter(
      [](const velmorine::bench::RatioReporter& runs, std::ostream& out) {
        const auto rate = [&](const std::string& name) {
          const double items = runs.counter(name, "items_per_second");
          return items > 0 ? items : runs.counter(name, "bytes_per_second");
        };
        out << velmorine::bench::printed("\n%-32s %14s %14s %8s\n", "operation", "ours", "OpenSSL",
                                         "ratio");
        // Each name is split at its last slash, e.g. "chacha20_61440/avx2" gives row
        // "chacha20_61440 [avx2]" compared with "chacha20_61440/openssl"; names without a slash,
        // the OpenSSL runs themselves and operations with no OpenSSL rate are skipped.
        for (const auto& [name, run] : runs.runs()) {
          const auto slash = name.rfind('/');
          if (slash == std::string::npos) continue;
          const std::string operation = name.substr(0, slash);
          const std::string path = name.substr(slash + 1);
          if (path == "openssl") continue;
          const double peer = rate(operation + "/openssl");
          if (peer == 0) continue;
          const std::string row = path == "ours" ? operation : operation + " [" + path + "]";
          // rfind at position 0 is a prefix test: only x25519 rows are shown per second, all
          // others in MB of 1024 * 1024 bytes.
          const bool per_item = operation.rfind("x25519", 0) == 0;
          const double scale = per_item ? 1.0 : 1.0 / (1024 * 1024);
          out << velmorine::bench::printed("%-32s %12.1f%s %12.1f%s %8.2f\n", row.c_str(),
                                           rate(name) * scale, per_item ? "/s" : "MB", peer * scale,
                                           per_item ? "/s" : "MB", rate(name) / peer);
        }
      });
}

}  // namespace

// Five repetitions of each, shown as aggregates; the ratios use the medians.
void repeat(benchmark::internal::Benchmark* benchmark) {
  // Applied to every registration in main, so ours and OpenSSL are always repeated alike.
  benchmark->Repetitions(5)->DisplayAggregatesOnly(true);
}

int main(int argc, char** argv) {
  // Registers "chachapoly_seal_61440" and "chachapoly_seal_256", each as an ours and openssl pair
  // taking its length as the argument.
  for (const std::size_t length : {kRecord, kChatLine}) {
    const std::string label = "chachapoly_seal_" + std::to_string(length);
    benchmark::RegisterBenchmark((label + "/ours").c_str(), seal_ours)
        ->Arg(static_cast<std::int64_t>(length))
        ->Apply(repeat);
    benchmark::RegisterBenchmark((label + "/openssl").c_str(), seal_openssl)
        ->Arg(static_cast<std::int64_t>(length))
        ->Apply(repeat);
  }
  benchmark::RegisterBenchmark("chachapoly_open_61440/ours", open_ours)->Apply(repeat);
  benchmark::RegisterBenchmark("chachapoly_open_61440/openssl", open_openssl)->Apply(repeat);

  // Every implementation this CPU runs, so that a path the dispatcher does not pick is still
  // measured against the one it does.
  const CpuFeatures& cpu = cpu_features();
  // Paths the CPU cannot run are never registered, so a missing row means missing support, not a
  // failure.
  struct ChaChaPath {
    const char* name;
    ChaChaXor xor_keystream;
    bool supported;
  };
  // The AVX-512 path needs the F, VL and BW feature flags together.
  const ChaChaPath chacha_paths[] = {
    {"ours", nullptr, true},
    {"portable", chacha_xor_portable, true},
#if VELMORINE_SECURE_X86_64
    {"avx2", chacha_xor_avx2, cpu.avx2},
    {"avx512", chacha_xor_avx512, cpu.avx512f && cpu.avx512vl && cpu.avx512bw},
#endif
  };
  for (const ChaChaPath& path : chacha_paths) {
    if (!path.supported) continue;
    benchmark::RegisterBenchmark((std::string("chacha20_61440/") + path.name).c_str(), chacha_path,
                                 path.xor_keystream)
        ->Apply(repeat);
  }
  benchmark::RegisterBenchmark("chacha20_61440/openssl", chacha_openssl)->Apply(repeat);
  struct Poly1305Path {
    const char* name;
    Poly1305Blocks blocks;
    bool supported;
  };
  // The IFMA path needs F and VL plus IFMA, but not BW.
  const Poly1305Path poly1305_paths[] = {
    {"ours", nullptr, true},
    {"portable", poly1305_blocks_portable, true},
#if VELMORINE_SECURE_X86_64
    {"avx2", poly1305_blocks_avx2, cpu.avx2},
    {"avx512", poly1305_blocks_avx512, cpu.avx512f && cpu.avx512vl && cpu.avx512bw},
    {"avx512ifma", poly1305_blocks_avx512ifma, cpu.avx512f && cpu.avx512vl && cpu.avx512ifma},
#endif
  };
  for (const Poly1305Path& path : poly1305_paths) {
    if (!path.supported) continue;
    benchmark::RegisterBenchmark((std::string("poly1305_61440/") + path.name).c_str(),
                                 poly1305_path, path.blocks)
        ->Apply(repeat);
  }
  benchmark::RegisterBenchmark("poly1305_61440/openssl", poly1305_openssl)->Apply(repeat);

  // Hashes are measured at 16 KiB and 1 MiB, the sizes named by the labels.
  for (const std::int64_t size : {16 * 1024, 1024 * 1024}) {
    const std::string label = size == 16 * 1024 ? "16KiB" : "1MiB";
    benchmark::RegisterBenchmark(("sha256_" + label + "/ours").c_str(),
                                 hash_ours<Sha256State, sha256_reset, sha256_update, sha256_finish>)
        ->Arg(size)
        ->Apply(repeat);
    benchmark::RegisterBenchmark(("sha256_" + label + "/openssl").c_str(), hash_openssl,
                                 EVP_sha256())
        ->Arg(size)
        ->Apply(repeat);
    benchmark::RegisterBenchmark(
        ("blake2s_" + label + "/ours").c_str(),
        hash_ours<Blake2sState, blake2s_reset, blake2s_update, blake2s_finalize>)
        ->Arg(size)
        ->Apply(repeat);
    benchmark::RegisterBenchmark(("blake2s_" + label + "/openssl").c_str(), hash_openssl,
                                 EVP_blake2s256())
        ->Arg(size)
        ->Apply(repeat);
  }
  benchmark::RegisterBenchmark("x25519/ours", x25519_ours)->Apply(repeat);
  benchmark::RegisterBenchmark("x25519/openssl", x25519_openssl)->Apply(repeat);

  // Initialize runs after every registration so that command-line filters and options apply to all
  // of them.
  benchmark::Initialize(&argc, argv);
  auto reporter = ratios();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
