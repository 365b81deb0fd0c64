// What the encoding graph and the monitor graph share: the filter graph of
// one channel stream and the operations that load and connect its filters.
#pragma once

#include <string>
#include <vector>

#include "entrypoint/EntryPoint.h"
#include "vlx/IOspraneConfig.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"

class ChannelGraph {
 public:
  ChannelGraph(const wchar_t* className, int channel, int stream, bool logCreateFailure)
      : m_className(className), m_channel(channel), m_stream(stream), m_logCreateFailure(logCreateFailure) {}
  virtual ~ChannelGraph() = default;
  ChannelGraph(const ChannelGraph&) = delete;
  ChannelGraph& operator=(const ChannelGraph&) = delete;

  HRESULT LoadFilter(REFCLSID clsid, IBaseFilter** filter, const wchar_t* name);
  HRESULT ConnectFilters(IBaseFilter* source, IBaseFilter* destination);
  HRESULT ConnectPin2DstFilter(IPin* pin, IBaseFilter* destination, const AM_MEDIA_TYPE* mt);
  bool IsFreeOutputPin(IPin* pin);
  void DisconnectInputPins(IBaseFilter* filter);

  static constexpr int kSilenceBytes = 6000;

 protected:
  // Joins the multithreaded apartment and creates the graph manager and its
  // IMediaControl; false after logging.
  bool CreateGraph(CVlxEntry& entry, const wchar_t* source);
  // Loads the uncompressed audio source with two 16-bit tracks; false after logging.
  bool LoadAudioSource(CVlxEntry& entry, const wchar_t* source, IBaseFilter** filter, IOspraneConfig** config);
  // Leaves the apartment CreateGraph joined (on the same thread).
  void LeaveApartment();
  // Hands one track's packet to an audio source: NULL data is silence (never
  // longer than the silence buffer); a new depth of 16 or 24 bits
  // reconfigures the source first, with depthTrace as its trace. *queued
  // (when given): whether the source queued the packet (it drops one it has
  // no free buffer for).
  bool FeedAudio(CVlxEntry& entry, IOspraneConfig* source, const void* data, int length, int track,
                 unsigned audioIndex, int bitsPerSample, const wchar_t* depthTrace, bool channelInTrace,
                 bool* queued = nullptr);
  // Disconnects, removes and releases a filter.
  void RemoveFilter(CComPtr<IBaseFilter>& filter);
  std::wstring Entry(const wchar_t* method) const { return m_className + L"::" + method; }

  std::wstring m_className;
  int m_channel;
  int m_stream;
  bool m_logCreateFailure;
  CComPtr<IGraphBuilder> m_graph;
  CComPtr<IMediaControl> m_control;
  std::vector<BYTE> m_silence = std::vector<BYTE>(kSilenceBytes, 0);
  int m_bitsPerSample = 16;
  bool m_comInitialized = false;
};
