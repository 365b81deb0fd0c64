// The proxy frame ring: one named shared-memory section per channel and stream
// through which the MPEG-4 encoder (in the channel host) hands every recorded
// frame, with its scene thumbnail and timecode, to the compressed video source
// in the proxy file creator's process. One writer, one reader, no lock: a
// record counts as present once its two ready marks hold their values, and the
// writer stores those marks last, with release ordering. Both sides build
// against this header.
//
// Section layout (all words unsigned 32-bit little-endian):
//
//   0        ProxySharedMemHeader, 2048 bytes: configLength L, nominalBitRate,
//            then the L bytes of the MPEG-4 decoder configuration.
//   2048     the ring, 0x200000 bytes up to the end of the section: records
//            packed without padding, each a 44-byte ProxyFrameRecord followed
//            by V video bytes, J JPEG bytes and, when J is not 0, the frame's
//            8-byte SMPTE timecode; a ProxyRingWrapMarker where the writer went
//            back to the ring start.
//
// Records sit at arbitrary byte positions, so record fields are never read
// through a ProxyFrameRecord pointer: use the unaligned helpers below. The mark
// words are accessed byte by byte as atomics (a byte is always suitably aligned)
// and ordered by fences, which is what makes publication correct between two
// processes on any alignment.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The section's first 2048 bytes. The view of a mapping is page aligned, so the
// header's words are naturally aligned (unlike the records').
struct ProxySharedMemHeader {
  uint32_t configLength;      // L: bytes of decoderConfig in use
  uint32_t nominalBitRate;    // bits per second, by profile level
  uint8_t decoderConfig[2040];  // visual object sequence, visual object and VOL headers
};

// The 44-byte header of a frame record. Describes the layout only: a record in
// the ring is unaligned and is read and written through the helpers below.
struct ProxyFrameRecord {
  uint32_t readyMark0;         // 0xFEDCBABC when the record is complete
  uint32_t readyMark1;         // 0xDEFEDCBA when the record is complete
  uint32_t frameNumber;        // 1 for the first record of a recording
  uint32_t reserved;           // 0
  uint32_t propertiesSize;     // 8
  uint32_t typeSpecificFlags;  // picture type: 0x00 I, 0x10 P, 0x20 B, 0x30 other; 0 when header-only
  uint32_t videoLength;        // V
  uint32_t sceneFlag;          // 1 with a JPEG thumbnail, else 0
  uint32_t jpegLength;         // J
  uint32_t trailerLength;      // T: 8 when J is not 0, else 0
  uint32_t activeFlag;         // 1; cleared in the ring's first record when a recording stops
};

// At a record position: nothing more follows before the ring end, the next
// record is at the ring start.
struct ProxyRingWrapMarker {
  uint32_t mark0;  // 0xABCDEFED
  uint32_t mark1;  // 0xCBABCDEF
};

static_assert(std::endian::native == std::endian::little, "the ring's words are little-endian, stored as in memory");
static_assert(sizeof(ProxySharedMemHeader) == 2048);
static_assert(offsetof(ProxySharedMemHeader, configLength) == 0);
static_assert(offsetof(ProxySharedMemHeader, nominalBitRate) == 4);
static_assert(offsetof(ProxySharedMemHeader, decoderConfig) == 8);
static_assert(sizeof(ProxyFrameRecord) == 44);
static_assert(offsetof(ProxyFrameRecord, readyMark0) == 0);
static_assert(offsetof(ProxyFrameRecord, readyMark1) == 4);
static_assert(offsetof(ProxyFrameRecord, frameNumber) == 8);
static_assert(offsetof(ProxyFrameRecord, reserved) == 12);
static_assert(offsetof(ProxyFrameRecord, propertiesSize) == 16);
static_assert(offsetof(ProxyFrameRecord, typeSpecificFlags) == 20);
static_assert(offsetof(ProxyFrameRecord, videoLength) == 24);
static_assert(offsetof(ProxyFrameRecord, sceneFlag) == 28);
static_assert(offsetof(ProxyFrameRecord, jpegLength) == 32);
static_assert(offsetof(ProxyFrameRecord, trailerLength) == 36);
static_assert(offsetof(ProxyFrameRecord, activeFlag) == 40);
static_assert(sizeof(ProxyRingWrapMarker) == 8);

namespace vlx::proxyring {

// ---- Constants ---------------------------------------------------------------------

// The section name is this prefix, then channel (1-based) and stream (0 or 1) in decimal.
constexpr const wchar_t kNamePrefix[] = L"Zq_proxySharedMem";

constexpr uint32_t kSectionSize = 0x200800;  // 2,099,200 bytes
constexpr uint32_t kHeaderSize = sizeof(ProxySharedMemHeader);
constexpr uint32_t kRingStart = kHeaderSize;  // section offset of the ring
constexpr uint32_t kRingEnd = kSectionSize;   // exclusive
constexpr uint32_t kRingSize = kRingEnd - kRingStart;
constexpr uint32_t kMaxConfigLength = kHeaderSize - offsetof(ProxySharedMemHeader, decoderConfig);  // 2040

constexpr uint32_t kRecordHeaderSize = sizeof(ProxyFrameRecord);  // 44
constexpr uint32_t kMarkSize = 8;                                 // two mark words
constexpr uint32_t kTrailerSize = 8;                              // the SMPTE timecode
constexpr uint32_t kPropertiesSize = 8;
// A full record stays in place while position + its size + this <= ring end:
// its own header plus room for the next record's header.
constexpr uint32_t kFullRecordReserve = 2 * kRecordHeaderSize;  // 88
// A header-only record needs its header plus the 8 bytes zeroed behind it.
constexpr uint32_t kHeaderOnlyReserve = kRecordHeaderSize + kMarkSize;  // 52

constexpr uint32_t kReadyMark0 = 0xFEDCBABCu;
constexpr uint32_t kReadyMark1 = 0xDEFEDCBAu;
constexpr uint32_t kWrapMark0 = 0xABCDEFEDu;
constexpr uint32_t kWrapMark1 = 0xCBABCDEFu;

// typeSpecificFlags: the picture type of the video data.
constexpr uint32_t kPictureI = 0x00;
constexpr uint32_t kPictureP = 0x10;
constexpr uint32_t kPictureB = 0x20;
constexpr uint32_t kPictureOther = 0x30;

// Byte offsets of the record fields.
constexpr uint32_t kOffReadyMark0 = offsetof(ProxyFrameRecord, readyMark0);
constexpr uint32_t kOffReadyMark1 = offsetof(ProxyFrameRecord, readyMark1);
constexpr uint32_t kOffFrameNumber = offsetof(ProxyFrameRecord, frameNumber);
constexpr uint32_t kOffActiveFlag = offsetof(ProxyFrameRecord, activeFlag);

// Section offset of the first record's activeFlag, cleared when a recording stops.
constexpr uint32_t kFirstActiveFlagOffset = kRingStart + kOffActiveFlag;

// ---- Names and figures ------------------------------------------------------------

// "Zq_proxySharedMem" + channel + stream ("%s%d%d"); channel 1, stream 0 gives "...10".
inline std::wstring SectionName(int channel, int stream) {
  return std::wstring(kNamePrefix) + std::to_wstring(channel) + std::to_wstring(stream);
}

// A channel is 1-based, a stream 0 or 1; anything else would give a name that
// another channel and stream could also produce.
constexpr bool IsValidChannelStream(int channel, int stream) {
  return channel >= 1 && (stream == 0 || stream == 1);
}

// Nominal video bit rate by the encoder's profile level (also the output media type's dwBitRate).
constexpr uint32_t NominalBitRate(int profileLevel) {
  return profileLevel == 1 ? 1000000u : profileLevel == 3 ? 2000000u : 1500000u;
}

// Bytes a full record occupies: 44 + V + J + T (64-bit, so that no sum overflows).
constexpr uint64_t FullRecordSize(uint64_t videoLength, uint64_t jpegLength) {
  return kRecordHeaderSize + videoLength + jpegLength + (jpegLength != 0 ? kTrailerSize : 0);
}

// ---- Plain unaligned word access (fields that are not marks) ----------------------

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// The record header at p, every field (marks included) read plainly. Call only
// after IsReadyAt returned true, whose acquire fence orders these reads.
inline ProxyFrameRecord LoadRecordHeader(const uint8_t* p) {
  ProxyFrameRecord r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// Stores every field of r except the two ready marks (bytes 8 to 43).
inline void StoreRecordFields(uint8_t* p, const ProxyFrameRecord& r) {
  std::memcpy(p + kOffFrameNumber, reinterpret_cast<const uint8_t*>(&r) + kOffFrameNumber,
              kRecordHeaderSize - kOffFrameNumber);
}

// ---- Mark words: byte-wise atomics, ordered by fences --------------------------------

namespace detail {
static_assert(std::atomic_ref<uint8_t>::is_always_lock_free, "mark bytes must be lock-free to work between processes");
static_assert(std::atomic_ref<uint8_t>::required_alignment == 1);

inline void StoreWordRelaxed(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    std::atomic_ref<uint8_t>(p[i]).store(static_cast<uint8_t>(v >> (8 * i)), std::memory_order_relaxed);
  }
}
inline uint32_t LoadWordRelaxed(const uint8_t* p) {
  // atomic_ref needs a non-const object; a load does not write it.
  uint8_t* q = const_cast<uint8_t*>(p);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v |= static_cast<uint32_t>(std::atomic_ref<uint8_t>(q[i]).load(std::memory_order_relaxed)) << (8 * i);
  }
  return v;
}
}  // namespace detail

// Stores 0 into both mark words at pos: the writer before it fills a record and
// behind it, the reader when it has consumed a record.
inline void ClearMarks(uint8_t* pos) {
  detail::StoreWordRelaxed(pos + kOffReadyMark0, 0);
  detail::StoreWordRelaxed(pos + kOffReadyMark1, 0);
}

// Publishes the record at pos: every store made before this call (payload,
// trailing zero bytes, header fields) becomes visible to a reader that sees both
// marks, because the release fence orders them before the mark stores and the
// reader's acquire fence follows its mark loads. readyMark1 is stored first.
inline void PublishReadyMarks(uint8_t* pos) {
  std::atomic_thread_fence(std::memory_order_release);
  detail::StoreWordRelaxed(pos + kOffReadyMark1, kReadyMark1);
  detail::StoreWordRelaxed(pos + kOffReadyMark0, kReadyMark0);
}

// The wrap marker carries no payload; it is the only thing stored at its position.
inline void StoreWrapMarker(uint8_t* pos) {
  detail::StoreWordRelaxed(pos, kWrapMark0);
  detail::StoreWordRelaxed(pos + 4, kWrapMark1);
}

inline bool IsWrapMarkerAt(const uint8_t* pos) {
  return detail::LoadWordRelaxed(pos) == kWrapMark0 && detail::LoadWordRelaxed(pos + 4) == kWrapMark1;
}

// True when both ready marks at pos hold their values; then the acquire fence
// makes everything the writer stored before publishing visible to the caller.
inline bool IsReadyAt(const uint8_t* pos) {
  if (detail::LoadWordRelaxed(pos + kOffReadyMark0) != kReadyMark0) return false;
  if (detail::LoadWordRelaxed(pos + kOffReadyMark1) != kReadyMark1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// The reader's release of a record it has taken: both marks := 0.
inline void ConsumeRecord(uint8_t* pos) { ClearMarks(pos); }

// Plain word store ordered after everything stored before it (used for the
// stop rule's activeFlag, which a reader may be looking at).
inline void StoreWordRelease(uint8_t* p, uint32_t v) {
  std::atomic_thread_fence(std::memory_order_release);
  detail::StoreWordRelaxed(p, v);
}

// ---- Header access --------------------------------------------------------------------

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);
static_assert(alignof(ProxySharedMemHeader) >= std::atomic_ref<uint32_t>::required_alignment);

// configLength is stored last, with release, after the configuration bytes; a
// reader loads it with acquire before reading them. The header sits at the
// (page-aligned) view base, so the word is aligned for atomic_ref.
inline void StoreConfigLength(ProxySharedMemHeader* h, uint32_t length) {
  std::atomic_ref<uint32_t>(h->configLength).store(length, std::memory_order_release);
}
inline uint32_t LoadConfigLength(const ProxySharedMemHeader* h) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(h->configLength)).load(std::memory_order_acquire);
}

// What the reader takes from the header.
struct HeaderView {
  uint32_t configLength = 0;
  uint32_t nominalBitRate = 0;
  const uint8_t* decoderConfig = nullptr;
};

// Reads the header of a mapped section of viewSize bytes. False when the view is
// too small for the layout or the configuration length exceeds its 2040 bytes.
inline bool ReadHeader(const uint8_t* view, size_t viewSize, HeaderView* out) {
  if (view == nullptr || out == nullptr || viewSize < kSectionSize) return false;
  if (reinterpret_cast<uintptr_t>(view) % alignof(ProxySharedMemHeader) != 0) return false;
  const auto* h = reinterpret_cast<const ProxySharedMemHeader*>(view);
  uint32_t length = LoadConfigLength(h);
  if (length > kMaxConfigLength) return false;
  out->configLength = length;
  out->nominalBitRate = LoadWord(view + offsetof(ProxySharedMemHeader, nominalBitRate));
  out->decoderConfig = view + offsetof(ProxySharedMemHeader, decoderConfig);
  return true;
}

// ---- Reading a record -----------------------------------------------------------------

enum class RecordState {
  NotReady,    // no complete record at the position (yet)
  WrapMarker,  // the writer continued at the ring start
  Ready,       // a complete, consistent record
  Invalid,     // position out of the ring, or a ready record whose lengths do not hold
};

struct RecordView {
  uint32_t position = 0;      // section offset of the record
  ProxyFrameRecord fields{};  // the header words as read
  const uint8_t* video = nullptr;
  const uint8_t* jpeg = nullptr;     // nullptr when J is 0
  const uint8_t* trailer = nullptr;  // the 8 timecode bytes; nullptr when T is 0
  uint32_t size = 0;                 // 44 + V + J + T
  uint32_t next = 0;                 // section offset where the next record or marker starts
                                     // (for an Invalid record: 0 when its lengths do not fit the ring)
};

// Looks at section offset `position` of a mapped section of viewSize bytes. The
// wrap marker is tested first, as the reader's rule asks. A ready record is
// accepted only when its words are consistent and the whole record, plus the
// 8 bytes the writer zeroes behind it, lies inside the ring. For a ready record
// that is refused (Invalid), *out still gets its position and header words,
// and `next` when its lengths fit the ring, so that a reader can pass over it;
// its data pointers stay null.
inline RecordState ReadRecordAt(const uint8_t* view, size_t viewSize, uint32_t position, RecordView* out) {
  if (out != nullptr) *out = RecordView{};
  if (view == nullptr || viewSize < kSectionSize) return RecordState::Invalid;
  if (position < kRingStart || position > kRingEnd - kMarkSize) return RecordState::Invalid;
  const uint8_t* p = view + position;
  if (IsWrapMarkerAt(p)) return RecordState::WrapMarker;
  if (position > kRingEnd - kRecordHeaderSize) {
    // No record header fits here; the writer never leaves one, so anything but
    // a wrap marker or empty marks is damage.
    if (!IsReadyAt(p)) return RecordState::NotReady;
    if (out != nullptr) out->position = position;
    return RecordState::Invalid;
  }
  if (!IsReadyAt(p)) return RecordState::NotReady;
  ProxyFrameRecord r = LoadRecordHeader(p);
  uint64_t size = FullRecordSize(r.videoLength, r.jpegLength);
  const bool fits = static_cast<uint64_t>(position) + size + kMarkSize <= kRingEnd;
  if (r.propertiesSize != kPropertiesSize || r.trailerLength != (r.jpegLength != 0 ? kTrailerSize : 0) ||
      r.sceneFlag != (r.jpegLength != 0 ? 1u : 0u) || !fits) {
    if (out != nullptr) {
      out->position = position;
      out->fields = r;
      if (fits) {
        out->size = static_cast<uint32_t>(size);
        out->next = position + static_cast<uint32_t>(size);
      }
    }
    return RecordState::Invalid;
  }
  if (out != nullptr) {
    out->position = position;
    out->fields = r;
    out->video = p + kRecordHeaderSize;
    out->jpeg = r.jpegLength != 0 ? out->video + r.videoLength : nullptr;
    out->trailer = r.jpegLength != 0 ? out->video + r.videoLength + r.jpegLength : nullptr;
    out->size = static_cast<uint32_t>(size);
    out->next = position + static_cast<uint32_t>(size);
  }
  return RecordState::Ready;
}

}  // namespace vlx::proxyring
