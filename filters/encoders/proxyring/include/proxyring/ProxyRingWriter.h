// The writer of the proxy frame ring (layout in vlx/ProxyRing.h): the MPEG-4
// encoder filter creates the section of its channel and stream when it is
// configured, writes the decoder-configuration header after every encoder
// preparation and appends one record per input sample while the channel
// records. The writer never waits for the reader and never reads the ring.
//
// One writer thread per section (the filter's streaming thread); Create and
// Close run while no sample flows. A second writer on the same channel and
// stream takes the ring over: from then on this one writes nothing and says so
// once in the log (see ProxyRingClaim.h).
#pragma once

#include <memory>
#include <string>

#include "vlx/ProxyRing.h"
#include "win/types.h"

namespace vlx::proxyring {
class CProxyRingClaim;
}

class CProxyRingWriter {
 public:
  CProxyRingWriter();
  ~CProxyRingWriter();
  CProxyRingWriter(const CProxyRingWriter&) = delete;
  CProxyRingWriter& operator=(const CProxyRingWriter&) = delete;

  // Creates (or opens) "Zq_proxySharedMem" + channel + stream, maps it whole and
  // claims it; the write position goes to the ring start, the frame counter to 1.
  // The section is created for the owner only (the platform's mode, 0600 or 0660
  // with the machine's group). A failure logs "C%d S%d: MP4Encoder creates shared
  // mem failed" and returns E_FAIL; the writer then keeps no ring and every later
  // write does nothing.
  HRESULT Create(int channel, int stream);
  // Gives the ring up, unmaps the view and closes the section handle.
  void Close();

  // Mapped, and not taken over by another writer.
  bool HasRing() const;

  // Writes the header: configLength, the nominal bit rate of profileLevel and the
  // configuration bytes. S_OK without a ring (nothing written). A configuration
  // longer than the header's 2040 bytes is logged and refused with E_FAIL, and
  // nothing is written; E_POINTER for a missing buffer.
  HRESULT WriteMp4HdrToSharedMemeory(const BYTE* config, DWORD length, int profileLevel);

  // Appends a full record: the video bytes, and with a thumbnail (jpegLength not 0)
  // the JPEG bytes and the 8 timecode bytes; the frame counter advances. S_OK
  // when written; S_FALSE when there is no ring (nothing written, the counter
  // still advances); E_POINTER / E_INVALIDARG (logged, nothing written, counter
  // unchanged) when a buffer is missing or the record could never fit the ring.
  HRESULT AppendFrame(const BYTE* video, DWORD videoLength, DWORD typeSpecificFlags, const BYTE* jpeg,
                      DWORD jpegLength, const BYTE* timecode);
  // Appends a header-only record (an input sample of length 0). S_OK, or S_FALSE
  // without a ring, as above.
  HRESULT AppendHeaderOnly();

  // Recording start: the next record goes to the ring start with frameNumber 1.
  void ResetFrameCounter() { frameCounter_ = 1; }
  // Recording stop: when records were written since the last start, clears the
  // activeFlag of the ring's first record and sets the frame counter to 1.
  // Returns true when it did so.
  bool StopRecording();

  DWORD GetFrameCounter() const { return frameCounter_; }
  // Section offset of the next record.
  DWORD GetWritePosition() const { return static_cast<DWORD>(writePos_ - view_); }
  const std::wstring& GetName() const { return name_; }
  int GetChannel() const { return channel_; }
  int GetStream() const { return stream_; }

 private:
  // Enters a write when the ring is ours; logs the loss of the ring once.
  bool BeginWrite();
  void EndWrite();
  // A record that has no ring to go to.
  HRESULT NotWritten();
  // Stores the wrap marker at the write position and continues at the ring start.
  void Wrap();

  int channel_ = 0;
  int stream_ = 0;
  std::wstring name_;
  HANDLE section_ = nullptr;
  BYTE* view_ = nullptr;
  ProxySharedMemHeader* header_ = nullptr;
  BYTE* ringStart_ = nullptr;
  BYTE* writePos_ = nullptr;
  DWORD frameCounter_ = 1;
  std::unique_ptr<vlx::proxyring::CProxyRingClaim> claim_;
  bool lost_ = false;
};
