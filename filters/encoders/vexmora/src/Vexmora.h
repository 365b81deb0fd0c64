// CVexmora, the filter "Zq MP4 Encoder": UYVY or YUY2 pictures in, MPEG-4
// part 2 pictures at proxy size out. While the channel records (the input
// samples are sync points) every encoded picture also goes into the proxy
// frame ring of the channel and stream, with a JPEG thumbnail at scene changes.
//
// Threads: the configuration interface is called on the host's threads;
// Transform runs on the upstream source's delivery thread; preparation runs
// when an input type is accepted. The words the host writes are atomics.
//
// Files: Vexmora.cpp (construction, configuration, negotiation),
// EncodePath.cpp (preparation and the per-sample work), SceneThumbnails.cpp
// (timecode continuity and thumbnails).
#pragma once

#include <atomic>
#include <memory>

#include "EncoderStatistics.h"
#include "ProxyVideoFormat.h"
#include "ThumbnailMaker.h"
#include "TimecodeContinuity.h"
#include "codec/mpeg4_encoder.h"
#include "codec/picture.h"
#include "entrypoint/EntryPoint.h"
#include "proxyring/ProxyRingWriter.h"
#include "vlx/IVexmoraConfig.h"
#include "vlx/SmpteTimecode.h"
#include "win/dshow/streams.h"

class CVexmora : public CTransformFilter, public IVexmoraConfig {
 public:
  // The class factory's creation function.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVexmoraConfig
  STDMETHODIMP ConfigEncoderOutput(int profileLevel, int videoBitrate) override;
  STDMETHODIMP ConfigChanInfo(int channel, int stream, double frameRate) override;
  STDMETHODIMP EnableProxyFile(BOOL enable) override;
  STDMETHODIMP EnableSceneChange(int seconds) override;

  // CTransformFilter
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT StartStreaming() override;

  // Output buffers asked of the downstream allocator.
  static constexpr LONG kOutputBuffers = 5;
  static constexpr LONG kOutputBufferSize = 102400;
  static constexpr LONG kPrefixSize = 8;  // the frame's SmpteTimecode
  static constexpr size_t kDecoderConfigCapacity = 256;

 private:
  CVexmora(IUnknown* outer, HRESULT* phr);
  ~CVexmora() override;

  // ---- Negotiation (Vexmora.cpp) ----
  // Major type video, subtype UYVY or YUY2; the failures are logged as messages.
  bool CanPerformEncode(const CMediaType* mt, CVlxEntry& entry);
  // Builds the output type: aspect from the accepted input (or the output
  // size before one), or, for the type attached at a recording start, from
  // the input's 16:9 flag.
  HRESULT BuildOutputType(CMediaType* mt, bool recordingStartVariant);

  // ---- Encode path (EncodePath.cpp) ----
  HRESULT PrepareMPEG4Encoder();
  // What happened to the frame of one input sample, for keeping the ring and
  // the I-VOP pattern in step when the frame is lost.
  struct FrameOutcome {
    bool coded = false;      // the encoder has coded a picture for this sample
    bool discarded = false;  // ...which decoders never get by design (an empty sample)
    bool recorded = false;   // the ring has its record
  };
  HRESULT Encode(IMediaSample* in, IMediaSample* out, FrameOutcome* outcome);
  // An input sample's times, which its output sample carries on.
  struct SampleTimes {
    REFERENCE_TIME start, stop;
    LONGLONG mediaStart, mediaStop;
  };
  // Encode's steps; each throws (through entry) what fails.
  void ConvertInput(CVlxEntry& entry, const BYTE* inData, LONG length, LONG inSize);
  void SetOutputTimes(CVlxEntry& entry, IMediaSample* out, const SampleTimes& times);
  void EncodeSkippedFrame(CVlxEntry& entry, IMediaSample* out, const SampleTimes& times, FrameOutcome* outcome);
  void TracePictureType(CVlxEntry& entry, vlx::codec::VopType type, REFERENCE_TIME start);
  void SetPictureProperties(CVlxEntry& entry, IMediaSample* out, DWORD flags);
  void RecordFrame(CVlxEntry& entry, const BYTE* outData, size_t videoLength, DWORD flags,
                   const SmpteTimecode& timecode, FrameOutcome* outcome);
  void ApplyPendingMediaType(CVlxEntry& entry, IMediaSample* out);
  // A sample that failed after the recording state was applied: the encoder
  // codes one picture for it all the same and the ring gets an empty record,
  // so that frame numbers, ring numbering and the I-VOP pattern stay together.
  void KeepFrameInStep(const FrameOutcome& outcome, CVlxEntry& entry);
  // Applies a bit-rate or size change to the running encoder.
  void ApplyConfigurationChange(CVlxEntry& entry);
  // Codes one picture, placing the regular I-VOPs by the recording's frame
  // numbers. *coded tells whether the picture counts as coded.
  vlx::codec::CodecStatus EncodePicture(const vlx::codec::CPlanarPicture& picture, BYTE* out, size_t capacity,
                                        vlx::codec::Mpeg4PictureInfo* info, bool* coded);
  // The encoder was (re)started: the next picture is an I-VOP.
  void EncoderRestarted();
  // The picture the encoder codes: the resized one when resizing.
  const vlx::codec::CPlanarPicture& EncoderPicture() const;
  // True while recording when this sample's frame starts a fragment.
  bool AtFragmentStart() const;

  // ---- Timecode continuity and thumbnails (SceneThumbnails.cpp) ----
  bool IsDiscontinuedTimecode(const SmpteTimecode* tc);
  // Decides on a thumbnail for the recorded frame being encoded; *jpegLength
  // is 0 without one. E_FAIL when the thumbnail resize fails (the frame fails).
  HRESULT MakeSceneThumbnail(const SmpteTimecode& tc, DWORD* jpegLength);
  bool CreateThumbnailFile(DWORD* jpegLength);
  HRESULT PrepareThumbnails();

  bool Debug() const { return m_debug; }

  // ---- Statistics ----
  vexmora::CEncoderStatistics m_statistics;
  bool m_statisticsWanted = false;

  // ---- Encoder and pictures ----
  std::unique_ptr<vlx::codec::CMpeg4Encoder> m_encoder;
  CMediaType m_proposedType;                           // the output type last proposed
  vlx::codec::CPlanarPicture m_pEncoderDataIn;         // full-size 4:2:0
  vlx::codec::CPlanarPicture m_pEncoderResizedDataIn;  // output size (with resize)
  vlx::codec::CPictureResizer m_resizer;
  bool m_resize = false;
  std::unique_ptr<BYTE[]> m_decoderConfig;  // kDecoderConfigCapacity bytes
  DWORD m_decoderConfigLength = 0;

  // ---- Input and output pictures ----
  int m_inputHeight = 288;
  int m_inputWidth = 512;
  BYTE m_is16x9 = 1;
  bool m_isUyvy = true;
  std::atomic<int> m_outputHeight{288};
  std::atomic<int> m_outputWidth{512};
  std::atomic<double> m_frameRate{29.97};
  REFERENCE_TIME m_avgTimePerFrame = 333667;
  BYTE m_inputAspectKnown = 0;
  DWORD m_aspectX = 0;
  DWORD m_aspectY = 0;
  int m_inputPrefix = kPrefixSize;  // prefix bytes of the input samples' allocator
  LONG m_outputPrefix = 0;          // prefix bytes the output allocator granted

  // ---- Switches and configuration words ----
  bool m_debug = false;
  std::atomic<int> m_videoBitrate{1048576};
  std::atomic<bool> m_bitrateChanged{false};
  std::atomic<int> m_profileLevel{2};
  std::atomic<vexmora::VideoStandard> m_videoStandard{vexmora::VideoStandard::Wide};
  std::atomic<bool> m_sizeChanged{false};

  // ---- Recording ----
  std::atomic<bool> m_proxyFileEnabled{true};
  bool m_recording = false;
  bool m_mediaTypePending = false;
  std::atomic<int> m_channel{0};
  std::atomic<int> m_stream{0};
  CProxyRingWriter m_ring;

  // ---- I-VOP placement ----
  int m_iVopDistance = 30;            // the fragment length of the frame rate
  uint64_t m_picturesSinceStart = 0;  // pictures coded since the encoder (re)started

  // ---- Preparation ----
  CMediaType m_preparedType;     // the input type of the last preparation
  bool m_preparedUnused = false;  // no sample has passed since it (guarded by m_csReceive)

  // ---- Thumbnails and timecode continuity ----
  vexmora::CThumbnailMaker m_thumbnails;
  vexmora::CTimecodeContinuity m_continuity;
  std::atomic<int> m_minSceneSeconds{0};
  DWORD m_minSceneFrames = 0;
  DWORD m_lastSceneFrame = 1;
};
