// CRtpSink: two input pins, "Video" and "Audio", each writing its stream to a
// file on a writer thread of its own, so Receive only copies and never waits
// for the disk.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtpsink/IRtpSinkEnable.h"
#include "win/dshow/streams.h"

// Writes queued blocks to one file in order on its own thread.
class CBlockWriter {
 public:
  CBlockWriter() = default;
  ~CBlockWriter() { Close(); }
  bool Open(const std::string& path);
  void Push(std::vector<BYTE> block);
  // Writes what is queued and closes the file.
  void Close();
  bool Failed() const { return m_failed; }

 private:
  void Run();
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::vector<BYTE>> m_queue;
  std::FILE* m_file = nullptr;
  std::thread m_thread;
  bool m_closing = false;
  bool m_failed = false;
};

class CRtpSink : public CBaseFilter, public IFileSinkFilter, public IRtpSinkEnable {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
  CRtpSink(IUnknown* outer, HRESULT* phr);
  ~CRtpSink() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  // IFileSinkFilter: the name is a plain stream name ([A-Za-z0-9_], at most 64).
  STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override;
  // IRtpSinkEnable
  STDMETHODIMP SetRTPStreaming(BOOL enable) override;
  STDMETHODIMP SetConfigXml(const VARIANT* config) override;

  // The path a pin writes: the folder, the name and the extension.
  HRESULT PathFor(const char* extension, std::string* path);
  // An input has ended its stream: with every connected input ended, EC_COMPLETE.
  void InputEnded();
  // Whether the video input has written its first sample.
  bool VideoOpened() const;
  STDMETHODIMP Pause() override;

 private:
  class CInput;
  CCritSec m_lock;
  CInput* m_video = nullptr;
  CInput* m_audio = nullptr;
  std::wstring m_name;
  BOOL m_streaming = FALSE;
  VARIANT m_config;
  CCritSec m_eosLock;
  bool m_completeSent = false;
};
