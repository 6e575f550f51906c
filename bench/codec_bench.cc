// The codec's speed, natively: the window channel's call and reply, a 1 MiB
// byte list against memcpy of the same bytes, and a list of 10,000 values.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableValue;

// The call is encoded once, before the loop, so each iteration times only the receiving side of
// one round trip: decoding the call and encoding an empty success reply.
void BM_SetCloseToTrayCallAndReply(benchmark::State& state) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  flutter::MethodCall<EncodableValue> call("setCloseToTray",
                                           std::make_unique<EncodableValue>(true));
  // EncodeMethodCall returns a pointer to the encoded bytes; dereferencing it keeps one vector
  // that every iteration decodes again.
  std::vector<uint8_t> message = *codec.EncodeMethodCall(call);
  for (auto _ : state) {
    auto decoded = codec.DecodeMethodCall(message.data(), message.size());
    auto reply = codec.EncodeSuccessEnvelope(nullptr);
    // DoNotOptimize on both results stops the compiler from discarding the decode and the encode,
    // whose results are otherwise unused.
    benchmark::DoNotOptimize(decoded);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_SetCloseToTrayCallAndReply);

// Builds one message whose value is a byte list of 1 << 20 = 1,048,576 bytes, all the same value.
std::vector<uint8_t> ByteListMessage() {
  return *flutter::StandardMessageCodec::GetInstance().EncodeMessage(
      EncodableValue(std::vector<uint8_t>(1 << 20, 0x5a)));
}

void BM_DecodeByteList1MiB(benchmark::State& state) {
  std::vector<uint8_t> message = ByteListMessage();
  for (auto _ : state) {
    auto value =
        flutter::StandardMessageCodec::GetInstance().DecodeMessage(message.data(), message.size());
    benchmark::DoNotOptimize(value);
  }
  // Only the 1 MiB payload counts as processed, not the codec's framing, so the throughput reads
  // the same way as the memcpy benchmark's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_DecodeByteList1MiB);

void BM_MemcpyAndAllocate1MiB(benchmark::State& state) {
  std::vector<uint8_t> message = ByteListMessage();
  for (auto _ : state) {
    // The vector is created inside the loop, so each iteration pays for an allocation as well as
    // the copy.
    std::vector<uint8_t> copy(message.size() - 5);
    std::memcpy(copy.data(), message.data() + 5, copy.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_MemcpyAndAllocate1MiB);

// The list is built once, outside the timed loop, cycling five kinds by i % 5, which gives 2,000
// each of int32, double, string, bool and null.
void BM_MixedList10000(benchmark::State& state) {
  EncodableList list;
  for (int i = 0; i < 10000; ++i) {
    switch (i % 5) {
      case 0:
        list.emplace_back(int32_t{i});
        break;
      case 1:
        list.emplace_back(static_cast<double>(i) / 3);
        break;
      case 2:
        list.emplace_back(std::string("item ") + std::to_string(i));
        break;
      case 3:
        // For i % 5 == 3, i runs 3, 8, 13, 18, so the booleans alternate false, true, false, true.
        list.emplace_back(i % 2 == 0);
        break;
      default:
        list.emplace_back();
        break;
    }
  }
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  for (auto _ : state) {
    // Each iteration both encodes and decodes the whole list, so the time is one full round trip.
    auto bytes = codec.EncodeMessage(EncodableValue(list));
    auto value = codec.DecodeMessage(bytes->data(), bytes->size());
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_MixedList10000);

}  // namespace

BENCHMARK_MAIN();
