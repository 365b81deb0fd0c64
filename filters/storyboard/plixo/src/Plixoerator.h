// CPlixoerator: the storyboard generator filter "Marquent Story-Board
// Generator". Every thumbnail that reaches its input is a scene change; on its
// own thread it sends the JPEG out on "JPG stream", appends an element to the
// storyboard document on "SB XML stream" and raises EC_PROXY_SCENE_CHANGE.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PlixoPins.h"
#include "entrypoint/EntryPoint.h"
#include "win/dshow/streams.h"

class CPlixoerator : public CBaseFilter {
 public:
  static constexpr size_t kMaxNameChars = 260;  // with the terminator
  static constexpr DWORD kEosWaitMs = 10000;

  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // An input pin had end of stream (its lock held).
  HRESULT DribbleEos();

  CJpegWriter* JpegPin() { return m_jpegPin; }
  bool Tracing() const { return m_trace; }
  // "Proxy", or the JPEG writer's file name once connected: the first '%s' of
  // every log text.
  std::wstring LogName();
  void SetLogName(const wchar_t* name);

 private:
  CPlixoerator(IUnknown* outer, HRESULT* phr);
  ~CPlixoerator() override;

  static DWORD StoryBoardThread(void* self);
  DWORD GenerateStoryBoard();
  HRESULT HandleSceneChange(IMediaSample* sample);
  HRESULT HandleEndOfStream();
  // Ends the thread (queued samples are released unhandled) and deletes the pins.
  void Cleanup();
  // Asks the story-board thread to end once the queue is empty: the stop event
  // and an empty APC (either one breaks its wait).
  void SignalThreadStop(HANDLE thread);

  std::vector<CInPin*> m_inputs;
  CJpegWriter* m_jpegPin = nullptr;
  CSbWriter* m_sbPin = nullptr;
  CCritSec m_lock;
  bool m_trace = false;
  std::mutex m_threadLock;  // guards m_thread (Run, end of stream, destruction)
  HANDLE m_thread = nullptr;
  HANDLE m_stopEvent = nullptr;  // manual reset
  std::atomic<uint32_t> m_eosQueued{0};
  std::atomic<uint32_t> m_eosDelivered{0};
  std::atomic<bool> m_abandon{false};  // destruction: release queued samples unhandled
  std::mutex m_nameLock;
  wchar_t m_name[kMaxNameChars] = L"Proxy";
};
