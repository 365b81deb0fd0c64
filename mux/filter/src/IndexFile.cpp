// The index file: a 4096-byte header block (version, fragments muxed, one
// record per track with its media type blob), then blocks of 256 entries of
// 16 bytes, one per fragment: the moof's offset in the proxy file and the
// fragment's size. Little-endian throughout.
#include <cstring>

#include "Muxer.h"

namespace {
// Each track record takes 20 bytes starting at byte 24: kind, first sample, end sample, blob
// length and blob offset, each 4 bytes.
constexpr DWORD kTrackRecordBytes = 20;
constexpr DWORD kHeaderFixedBytes = 24;
// Added to the blob offset after each layout pass but not to the stored header length.
constexpr DWORD kPassGapBytes = 12;
constexpr DWORD kEntryBytes = 16;
constexpr DWORD kEntriesPerBlock = 256;
constexpr DWORD kVideoHeaderBytes = sizeof(VIDEOINFOHEADER2);
// Marks a first-sample field that no fragment has set yet.
constexpr DWORD kNoSample = 0xFFFFFFFF;

// Little-endian 4-byte store; GetLe32 is its inverse.
void PutLe32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD GetLe32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
}  // namespace

// Fields of the header are addressed by byte offset: 4 is header length, 8 is version, 16 is
// fragments indexed, 20 is track count.
void CMuxer::SetIndexField(DWORD offset, DWORD value) { PutLe32(m_indexHeader + offset, value); }
DWORD CMuxer::IndexField(DWORD offset) const { return GetLe32(m_indexHeader + offset); }

// Builds the header block in a delivery buffer and writes it at offset 0. It then takes a second
// buffer for the entry blocks, which IndexFragment fills. Both buffers stay held for later
// rewrites.
HRESULT CMuxer::GenerateIdxFileHdr() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::GenerateIdxFileHdr");
  entry = m_indexPin->GetDeliveryBuffer(&m_indexHeaderSample, nullptr, nullptr, AM_GBF_NOWAIT);
  BYTE* header = nullptr;
  entry = m_indexHeaderSample->GetPointer(&header);
  if (m_indexHeaderSample->GetSize() < static_cast<LONG>(kIndexBlockBytes)) {
    ThrowError(entry, E_OUTOFMEMORY, VLX_HERE, L"'%s' Index buffer too small", ProxyName());
  }
  std::memset(header, 0, kIndexBlockBytes);
  m_indexHeader = header;
  const DWORD tracks = static_cast<DWORD>(m_trackCount);
  SetIndexField(8, kIndexVersion);
  SetIndexField(20, tracks);
  // Blobs start right after the record table: with 3 tracks, 24 + 60 = 84.
  DWORD offset = kHeaderFixedBytes + kTrackRecordBytes * tracks;
  DWORD headerLength = offset;
  // Lays out record i and its blob at the running offset.
  auto place = [&](DWORD i, DWORD kind, const BYTE* part1, DWORD length1, const BYTE* part2, DWORD length2) {
    BYTE* record = m_indexHeader + kHeaderFixedBytes + kTrackRecordBytes * i;
    DWORD length = length1 + length2;
    // A blob that would overrun the block still gets its record, but with length 0 at the current
    // offset.
    if (offset + length > kIndexBlockBytes) {
      entry.LogMsg(L"'%s' Index header has no room for the %u-byte format of track %u", ProxyName(), length, i + 1);
      length = length1 = length2 = 0;
    }
    PutLe32(record, kind);
    PutLe32(record + 4, kNoSample);
    PutLe32(record + 12, length);
    PutLe32(record + 16, offset);
    if (length1 > 0) std::memcpy(m_indexHeader + offset, part1, length1);
    if (length2 > 0) std::memcpy(m_indexHeader + offset + length1, part2, length2);
    offset += length;
    headerLength += length;
  };
  DWORD i = 0;
  // Each pass places at most one video, then one audio, then one timecode track, at consecutive
  // positions. Video, audio and timecode in one pass lay out together. Audio at position 0
  // followed by video at 1 takes two passes.
  while (i < tracks) {
    const DWORD passStart = i;
    CInPin* pin = i < tracks ? m_inputs[i] : nullptr;
    if (pin != nullptr && pin->IsConnected() && pin->IsVideo()) {
      const CMediaType& type = pin->CurrentMediaType();
      // The video blob is always a full VIDEOINFOHEADER2, zero-padded, followed by the current
      // decoder configuration, which samples may have replaced.
      const DWORD formatLength = std::min<DWORD>(type.FormatLength(), kVideoHeaderBytes);
      std::lock_guard<std::mutex> description(m_descriptionLock);
      const uint8_t* info = nullptr;
      size_t infoLength = 0;
      pin->GetTrackDescription()->GetDecoderSpecificInfo(&info, &infoLength);
      std::vector<BYTE> head(kVideoHeaderBytes, 0);
      if (formatLength > 0) std::memcpy(head.data(), type.Format(), formatLength);
      place(i, 0x101, head.data(), kVideoHeaderBytes, info, static_cast<DWORD>(infoLength));
      ++i;
    }
    pin = i < tracks ? m_inputs[i] : nullptr;
    if (pin != nullptr && pin->IsConnected() && pin->IsAudio()) {
      const CMediaType& type = pin->CurrentMediaType();
      place(i, 0x201, type.Format(), type.FormatLength(), nullptr, 0);
      ++i;
    }
    pin = i < tracks ? m_inputs[i] : nullptr;
    if (pin != nullptr && pin->IsConnected() && pin->IsTimecode()) {
      const CMediaType& type = pin->CurrentMediaType();
      place(i, 0x301, type.Format(), type.FormatLength(), nullptr, 0);
      ++i;
    }
    offset += kPassGapBytes;
    // A position that is unconnected or of the wrong kind would stall the loop, so it is stepped
    // over.
    if (i == passStart) ++i;  // a position no pass can take: leave its record empty
  }
  SetIndexField(4, headerLength);
  HRESULT hr = m_indexPin->Write(m_indexHeaderSample, 0, kIndexBlockBytes);
  if (FAILED(hr)) ThrowError(entry, hr, VLX_HERE, L"'%s' Error writing file header to index file", ProxyName());
  entry = m_indexPin->GetDeliveryBuffer(&m_indexBlockSample, nullptr, nullptr, AM_GBF_NOWAIT);
  BYTE* block = nullptr;
  entry = m_indexBlockSample->GetPointer(&block);
  std::memset(block, 0, kIndexBlockBytes);
  m_indexBlock = block;
  m_indexBlockNumber = 0;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// The first sample is stored once; the end sample is rewritten each time. For example, first
// sample 50 with 25 samples gives 75.
void CMuxer::IndexTrackFragment(int track, const FragmentRecord* record) {
  if (m_indexHeader == nullptr || track >= m_trackCount) return;
  const DWORD at = kHeaderFixedBytes + kTrackRecordBytes * static_cast<DWORD>(track);
  const DWORD first = static_cast<DWORD>(record->firstSample);
  if (IndexField(at + 4) == kNoSample) SetIndexField(at + 4, first);
  SetIndexField(at + 8, first + record->sampleCount);
}

void CMuxer::IndexFragment(DWORD fragment, ULONGLONG moofOffset, DWORD headerSize) {
  CVlxEntry entry(L"CMuxer::IndexFragment");
  if (m_indexBlock != nullptr) {
    // Fragment 300 lands in block 1, slot 44, at byte 704 of the block.
    const DWORD block = fragment / kEntriesPerBlock;
    if (block != m_indexBlockNumber) {
      if (block != m_indexBlockNumber + 1) {
        entry.LogMsg(L"'%s' Proxy index block discontinuity, block %u-%u", ProxyName(), m_indexBlockNumber, block);
        SetProxyDirty();
      }
      // The old block went out with its last fragment.
      std::memset(m_indexBlock, 0, kIndexBlockBytes);
      m_indexBlockNumber = block;
    }
    m_indexSlot = fragment % kEntriesPerBlock;
    BYTE* e = m_indexBlock + kEntryBytes * m_indexSlot;
    // The 64-bit moof offset is split into its low and high halves.
    PutLe32(e, static_cast<DWORD>(moofOffset));
    PutLe32(e + 4, static_cast<DWORD>(moofOffset >> 32));
    PutLe32(e + 8, headerSize);
    PutLe32(e + 12, 0);
  }
  // The header counts fragments up to and including this one.
  if (m_indexHeader != nullptr) SetIndexField(16, fragment + 1);
}

void CMuxer::IndexAddTrackBytes(DWORD length) {
  if (m_indexBlock == nullptr) return;
  // Adds to the size field of the entry last set by IndexFragment.
  BYTE* size = m_indexBlock + kEntryBytes * m_indexSlot + 8;
  PutLe32(size, GetLe32(size) + length);
}

HRESULT CMuxer::FlushIdxBlock() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::FlushIdxBlock");
  // Block n is written at kIndexBlockBytes * (n + 1), because the first block of the file is the
  // header.
  const ULONGLONG at = static_cast<ULONGLONG>(kIndexBlockBytes) * (m_indexBlockNumber + 1ULL);
  HRESULT hr = m_indexPin->Write(m_indexBlockSample, at, kIndexBlockBytes);
  if (FAILED(hr)) {
    SetProxyDirty();
    entry.LogError(hr, VLX_HERE, L"'%s' Error writing index block #%u @ offset %I64d", ProxyName(), m_indexBlockNumber,
                   static_cast<LONGLONG>(at));
    // The header would count fragments whose entries are not in the file;
    // the next flush writes both again.
    entry.SetError(hr);
    return hr;
  }
  // The header goes out only after its entries have been written, so its fragment count never gets
  // ahead of the file.
  const HRESULT h2 = m_indexPin->Write(m_indexHeaderSample, 0, kIndexBlockBytes);
  if (FAILED(h2)) {
    SetProxyDirty();
    entry.LogError(h2, VLX_HERE, L"'%s' Error writing file header while updating index block #%u", ProxyName(),
                   m_indexBlockNumber);
    hr = h2;
  }
  entry.SetError(hr);
  VLX_END_METHOD(entry);
  return entry.GetError();
}
