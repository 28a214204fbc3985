// Record sealing and opening against raw OpenSSL AES-256-GCM on the same buffers, in the same run,
// and the latency of one full key schedule.
//
// Prints `ratio seal-<size> <ours ÷ raw throughput>`, `ratio open-<size> ...` and
// `latency key-schedule <median ms> <p95 ms>`. The goal is a ratio of at least 0.9 from 64 KiB up.
// The ratios come from short batches of ours and the reference taken in turn, so that a busy
// machine slows both alike; the median of the batch ratios is printed.

#include "wire/crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "report.h"
#include "wire/bytes.h"
#include "wire/record_cipher.h"
#include "wire/session_keys.h"

namespace tessaranth {
namespace {

struct Size {
  const char* label;
  std::size_t bytes;
};
constexpr Size kSizes[] = {{"64B", 64}, {"1KiB", 1024}, {"64KiB", 65536}, {"1MiB", 1 << 20}};

const Bytes& benchKey() {
  static const Bytes key = randomBytes(32);
  return key;
}

crypto::Nonce nonceFor(std::uint64_t counter) {
  crypto::Nonce nonce{};
  for (int i = 0; i < 8; ++i) {
    nonce[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  }
  return nonce;
}

// One record operation, repeated: ours through RecordCipher (into a reused caller's buffer, the
// steady state of a link), the reference straight on EVP.
class Operation {
 public:
  virtual ~Operation() = default;
  virtual void once() = 0;
};

class SealOurs final : public Operation {
 public:
  explicit SealOurs(std::size_t bytes) : plaintext_(randomBytes(bytes)), cipher_(benchKey()) {}
  // Into one buffer kept across records, as a sender sealing into its transport's spare buffers.
  void once() override {
    cipher_.seal(plaintext_, record_);
    benchmark::DoNotOptimize(record_.data());
  }

 private:
  Bytes plaintext_;
  Bytes record_;
  RecordCipher cipher_;
};

// The reference: one context keyed once; per record only the nonce is set, and the output goes
// to one buffer allocated up front.
class RawGcm {
 public:
  explicit RawGcm(bool encrypt) : context_(EVP_CIPHER_CTX_new()) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CipherInit_ex2(context_, cipher, benchKey().data(), nullptr, encrypt ? 1 : 0, nullptr);
    EVP_CIPHER_free(cipher);
  }
  ~RawGcm() { EVP_CIPHER_CTX_free(context_); }
  RawGcm(const RawGcm&) = delete;
  RawGcm& operator=(const RawGcm&) = delete;
  EVP_CIPHER_CTX* get() const { return context_; }

 private:
  EVP_CIPHER_CTX* context_;
};

class SealRaw final : public Operation {
 public:
  explicit SealRaw(std::size_t bytes)
      : plaintext_(randomBytes(bytes)), out_(bytes + 16), raw_(true) {}
  void once() override {
    const crypto::Nonce nonce = nonceFor(counter_++);
    int length = 0;
    EVP_CipherInit_ex2(raw_.get(), nullptr, nullptr, nonce.data(), 1, nullptr);
    EVP_CipherUpdate(raw_.get(), out_.data(), &length, plaintext_.data(),
                     static_cast<int>(plaintext_.size()));
    EVP_CipherFinal_ex(raw_.get(), out_.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(raw_.get(), EVP_CTRL_GCM_GET_TAG, 16, out_.data() + plaintext_.size());
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  Bytes plaintext_;
  Bytes out_;
  RawGcm raw_;
  std::uint64_t counter_ = 0;
};

// Records sealed in advance, opened in order; about 16 MiB of them, so that starting over (a
// new opener for ours) is rare.
std::vector<Bytes> sealedRing(std::size_t bytes) {
  const std::size_t count = std::clamp<std::size_t>((16u << 20) / (bytes + 16), 16, 4096);
  RecordCipher sealer(benchKey());
  const Bytes plaintext = randomBytes(bytes);
  std::vector<Bytes> ring;
  for (std::size_t i = 0; i < count; ++i) ring.push_back(sealer.seal(plaintext));
  return ring;
}

class OpenOurs final : public Operation {
 public:
  explicit OpenOurs(std::size_t bytes)
      : ring_(sealedRing(bytes)), opener_(std::make_unique<RecordCipher>(benchKey())) {}
  void once() override {
    if (next_ == ring_.size()) {
      opener_ = std::make_unique<RecordCipher>(benchKey());
      next_ = 0;
    }
    opener_->open(ring_[next_++], plaintext_);
    benchmark::DoNotOptimize(plaintext_.data());
  }

 private:
  std::vector<Bytes> ring_;
  Bytes plaintext_;
  std::unique_ptr<RecordCipher> opener_;
  std::size_t next_ = 0;
};

class OpenRaw final : public Operation {
 public:
  explicit OpenRaw(std::size_t bytes) : ring_(sealedRing(bytes)), out_(bytes), raw_(false) {}
  void once() override {
    if (next_ == ring_.size()) next_ = 0;
    const Bytes& record = ring_[next_];
    const std::size_t length = record.size() - 16;
    const crypto::Nonce nonce = nonceFor(next_++);
    int written = 0;
    EVP_CipherInit_ex2(raw_.get(), nullptr, nullptr, nonce.data(), 0, nullptr);
    EVP_CIPHER_CTX_ctrl(raw_.get(), EVP_CTRL_GCM_SET_TAG, 16,
                        const_cast<std::uint8_t*>(record.data() + length));
    EVP_CipherUpdate(raw_.get(), out_.data(), &written, record.data(), static_cast<int>(length));
    if (EVP_CipherFinal_ex(raw_.get(), out_.data() + written, &written) != 1) std::abort();
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  std::vector<Bytes> ring_;
  Bytes out_;
  RawGcm raw_;
  std::size_t next_ = 0;
};

std::unique_ptr<Operation> makeOperation(bool seal, bool ours, std::size_t bytes) {
  if (seal) {
    if (ours) return std::make_unique<SealOurs>(bytes);
    return std::make_unique<SealRaw>(bytes);
  }
  if (ours) return std::make_unique<OpenOurs>(bytes);
  return std::make_unique<OpenRaw>(bytes);
}

// The table for people: Google Benchmark's own run of each operation.
void registerBenchmarks() {
  for (bool seal : {true, false}) {
    for (const auto& size : kSizes) {
      for (bool ours : {true, false}) {
        const std::string name =
            std::string(seal ? "seal/" : "open/") + (ours ? "ours/" : "raw/") + size.label;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          auto operation = makeOperation(seal, ours, size.bytes);
          for (auto _ : state) operation->once();
          state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size.bytes));
        });
      }
    }
  }
}

double secondsFor(Operation& operation, std::size_t iterations) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < iterations; ++i) operation.once();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Batches of about 4 ms each, ours and the reference in turn (which goes first alternates).
double interleavedRatio(bool seal, std::size_t bytes) {
  auto ours = makeOperation(seal, true, bytes);
  auto raw = makeOperation(seal, false, bytes);
  const double probe = std::max(secondsFor(*raw, 16) / 16, 1e-9);
  const std::size_t batch = std::max<std::size_t>(1, static_cast<std::size_t>(0.004 / probe));
  secondsFor(*ours, batch);  // warm-up
  std::vector<double> ratios;
  for (int round = 0; round < 31; ++round) {
    double oursTime = 0;
    double rawTime = 0;
    if (round % 2 == 0) {
      oursTime = secondsFor(*ours, batch);
      rawTime = secondsFor(*raw, batch);
    } else {
      rawTime = secondsFor(*raw, batch);
      oursTime = secondsFor(*ours, batch);
    }
    ratios.push_back(rawTime / oursTime);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

// One full key schedule as a handshake does it: two ephemeral key pairs, the agreement, HKDF and
// both proofs.
void printKeyScheduleLatency() {
  const Bytes clientHello = randomBytes(119);
  const Bytes serverHello = randomBytes(119);
  const Bytes psk = randomBytes(32);
  std::vector<double> millis;
  for (int i = 0; i < 300; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto host = crypto::P256PrivateKey::generate();
    auto client = crypto::P256PrivateKey::generate();
    const SessionKeys keys(host.sharedSecret(client.publicKey()), psk, clientHello, serverHello);
    benchmark::DoNotOptimize(keys.clientFinished.data());
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  bench::printLatency("key-schedule", std::move(millis));
}

}  // namespace
}  // namespace tessaranth

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tessaranth::registerBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);

  for (bool seal : {true, false}) {
    for (const auto& size : tessaranth::kSizes) {
      std::printf("ratio %s-%s %.3f\n", seal ? "seal" : "open", size.label,
                  tessaranth::interleavedRatio(seal, size.bytes));
    }
  }
  tessaranth::printKeyScheduleLatency();
  return 0;
}
