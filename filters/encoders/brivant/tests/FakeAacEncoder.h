// A recording stand-in for the AAC encoder: it keeps every call's input (the
// 1024 interleaved frames of one ring slot) and answers with a unit whose
// first four bytes are the call's number, so a test can tell which slot each
// delivered sample came from. Its gate holds every encoding call back while
// closed, so that completed slots pile up in the ring.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "AacEncoderCore.h"

struct FakeEncoderLog {
  struct Call {
    int encoder = 0;  // which created encoder (0-based) encoded it
    std::vector<int16_t> pcm;
  };

  // Size of the unit for call number n with its input; default 100 bytes.
  std::function<size_t(size_t n, const std::vector<int16_t>& pcm)> unitSize;
  bool failInit = false;
  // Output lag L of the encoders made from now on. With 1, as a real AAC
  // encoder: the first call gives no unit, the second the priming unit
  // (tagged kPrimingTag), and call n the unit with the audio of call n - 2.
  int lag = 0;
  static constexpr uint32_t kPrimingTag = 0xFFFFFFFFu;

  std::vector<brivant::AacEncoderParams> Inits() {
    std::lock_guard<std::mutex> g(m);
    return inits;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(m);
    return calls;
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> g(m);
    return calls.size();
  }
  int Created() {
    std::lock_guard<std::mutex> g(m);
    return created;
  }
  // The order of Init and Close calls, e.g. "I0 C0 I1".
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }

  // While closed, each encoding call waits before it encodes (at most a
  // minute, so that a test that fails never hangs).
  void SetGate(bool open) {
    {
      std::lock_guard<std::mutex> g(m);
      gateOpen = open;
    }
    gateChanged.notify_all();
  }
  // Encoding calls waiting at the closed gate.
  int Waiting() {
    std::lock_guard<std::mutex> g(m);
    return waiting;
  }
  void PassGate() {
    std::unique_lock<std::mutex> g(m);
    ++waiting;
    gateChanged.wait_for(g, std::chrono::minutes(1), [this] { return gateOpen; });
    --waiting;
  }

  std::mutex m;
  std::condition_variable gateChanged;
  bool gateOpen = true;
  int waiting = 0;
  int created = 0;
  std::vector<brivant::AacEncoderParams> inits;
  std::vector<Call> calls;
  std::vector<std::string> events;
};

class CFakeAacEncoder final : public brivant::IAacEncoderCore {
 public:
  CFakeAacEncoder(std::shared_ptr<FakeEncoderLog> log, int id) : m_log(std::move(log)), m_id(id) {}

  int Init(const brivant::AacEncoderParams& params) override {
    std::lock_guard<std::mutex> g(m_log->m);
    m_lag = m_log->lag;
    m_log->inits.push_back(params);
    m_log->events.push_back("I" + std::to_string(m_id));
    if (m_log->failInit) return 6;
    m_params = params;
    return 0;
  }
  int GetParams(brivant::AacEncoderParams* params) override {
    *params = m_params;
    return 0;
  }
  int EncodeFrame(const int16_t* interleaved, uint8_t* out, size_t capacity, size_t* length) override {
    m_log->PassGate();
    std::vector<int16_t> pcm(interleaved, interleaved + static_cast<size_t>(m_params.channels) * 1024);
    size_t n = 0;
    size_t size = 100;
    {
      std::lock_guard<std::mutex> g(m_log->m);
      n = m_log->calls.size();
      if (m_log->unitSize) size = m_log->unitSize(n, pcm);
      m_log->calls.push_back({m_id, pcm});
    }
    const int own = m_ownCalls++;
    m_globalOfOwn.push_back(n);
    if (own < m_lag) {
      *length = 0;
      return brivant::kNoUnitYet;
    }
    // Unit p = own - L decodes to the audio of own call p - L.
    const bool priming = own < 2 * m_lag;
    n -= static_cast<size_t>(2 * m_lag);
    *length = size;
    if (size > capacity) return 3;
    std::memset(out, 0xA5, size);
    const uint32_t tag = priming ? FakeEncoderLog::kPrimingTag : static_cast<uint32_t>(n);
    std::memcpy(out, &tag, std::min<size_t>(size, sizeof tag));
    return 0;
  }
  // As a real encoder's flush: the 2L units still held, the last of them
  // with the audio of the last call.
  int Drain(uint8_t* out, size_t capacity, size_t* length) override {
    *length = 0;
    const int p = m_ownCalls - m_lag + m_drained;
    if (m_drained >= 2 * m_lag || p < 0) return brivant::kNoUnitYet;
    ++m_drained;
    const size_t size = 100;
    *length = size;
    if (size > capacity) return 3;
    std::memset(out, 0xA5, size);
    const uint32_t tag = p < m_lag ? FakeEncoderLog::kPrimingTag : static_cast<uint32_t>(m_globalOfOwn[p - m_lag]);
    std::memcpy(out, &tag, sizeof tag);
    return 0;
  }
  int OutputLagUnits() const override { return m_lag; }
  int Close() override {
    std::lock_guard<std::mutex> g(m_log->m);
    m_log->events.push_back("C" + std::to_string(m_id));
    return 0;
  }

 private:
  std::shared_ptr<FakeEncoderLog> m_log;
  int m_id;
  brivant::AacEncoderParams m_params;
  int m_lag = 0;
  int m_ownCalls = 0;
  int m_drained = 0;
  std::vector<size_t> m_globalOfOwn;  // the log's call number of each own call
};

inline brivant::AacEncoderFactory FakeFactory(std::shared_ptr<FakeEncoderLog> log) {
  return [log]() -> std::unique_ptr<brivant::IAacEncoderCore> {
    int id = 0;
    {
      std::lock_guard<std::mutex> g(log->m);
      id = log->created++;
    }
    return std::make_unique<CFakeAacEncoder>(log, id);
  };
}
