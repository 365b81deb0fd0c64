// Hardware ancillary word grammar, per field: segments (header 1, header 2,
// payload, trailer) ended by one word in 0xF800-0xFFFF.
#include "AncHwToPacket.h"

#include <algorithm>
#include <cstring>

#include "entrypoint/EntryPoint.h"

namespace {

constexpr const wchar_t* kEntryName = L"CAncHwToPacket::ConvertToPacketList";
constexpr const wchar_t* kSource = L".\\AncHwToPacket";
constexpr LONG kInvalidData = static_cast<LONG>(0x8007000D);  // HRESULT_FROM_WIN32(ERROR_INVALID_DATA)

enum SegmentType { kAnc = 0, kCaption = 1, kSubtitle = 2, kVbi = 3 };
constexpr unsigned kVbiWords = 360;
constexpr unsigned kTeletextWords = 21;

bool IsHeader1(uint16_t w) { return w >= 0x8000 && w <= 0x87FF; }
bool IsHeader2(uint16_t w) { return w >= 0x8800 && w <= 0x8FFF; }
bool IsTrailer(uint16_t w) { return w >= 0x9000 && w <= 0x97FF; }
bool IsEndOfField(uint16_t w) { return w >= 0xF800; }

uint16_t Parity(unsigned v) { return CaptionUtil::s_parityLookupTable[v & 0xFF]; }

// Line first, then flagged before not flagged, then the library's order.
void SortPackets(anclist* list) {
  std::stable_sort(list->packets.begin(), list->packets.end(), [](CAncDataPacket* a, CAncDataPacket* b) {
    if (a->GetLine() != b->GetLine()) return a->GetLine() < b->GetLine();
    if (a->IsFlagged() != b->IsFlagged()) return a->IsFlagged();
    return a->GetOrdinal() < b->GetOrdinal();
  });
}

// Payload words, after header 1 and header 2, of the fixed-size segments.
unsigned FixedPayloadWords(int type) {
  switch (type) {
    case kCaption: return 2;
    case kSubtitle: return kTeletextWords;
    case kVbi: return kVbiWords;
    default: return 0;
  }
}

// The two caption bytes pairs a trailer marks as present, into the caption packet.
void TakeCaptionWords(uint16_t* caption, uint16_t trailer, const uint16_t* payload) {
  const uint8_t a[2] = {static_cast<uint8_t>(payload[0] & 0xFF), static_cast<uint8_t>(payload[0] >> 8)};
  const uint8_t b[2] = {static_cast<uint8_t>(payload[1] & 0xFF), static_cast<uint8_t>(payload[1] >> 8)};
  if (trailer & 0x10) {
    caption[12] = 0x2FC;
    CaptionUtil::CopyBytesWithParity(caption + 13, a, 2);
  }
  if (trailer & 0x20) {
    caption[15] = 0x1FD;
    CaptionUtil::CopyBytesWithParity(caption + 16, b, 2);
  }
}

// One teletext line into the field's subtitle packet (at most
// CAncHwToPacket::kMaxSubtitleLines; a line that does not fit a descriptor is skipped).
void AppendTeletextLine(CVlxEntry& entry, uint16_t* sub, unsigned* lines, int j, unsigned line,
                        const uint16_t* payload) {
  const unsigned descriptor = (j != 0 ? 0u : 0x80u) | line;
  if (*lines == CAncHwToPacket::kMaxSubtitleLines) {
    entry.LogError(kInvalidData, kSource, 262, L"%s: More than %u teletext lines in field %d, line %u skipped",
                   kEntryName, CAncHwToPacket::kMaxSubtitleLines, j + 1, line);
    return;
  }
  if (descriptor > 0xFF) {
    entry.LogError(kInvalidData, kSource, 264, L"%s: Teletext line %u does not fit a line descriptor, skipped",
                   kEntryName, line);
    return;
  }
  if (*lines == 0) {
    const uint16_t header[12] = {0x143, 0x102, 0x200, 0x151, 0x115, 0x200,
                                 0x102, 0x200, 0x200, 0x200, 0x200, 0x200};
    std::memcpy(sub, header, sizeof(header));
  }
  sub[7 + *lines] = Parity(descriptor);
  uint16_t* at = sub + 12 + 45 * *lines;
  at[0] = 0x255;
  at[1] = 0x255;
  at[2] = 0x227;
  uint8_t bytes[2 * kTeletextWords];
  for (unsigned k = 0; k < kTeletextWords; ++k) {
    bytes[2 * k] = static_cast<uint8_t>(payload[k] & 0xFF);
    bytes[2 * k + 1] = static_cast<uint8_t>(payload[k] >> 8);
  }
  CaptionUtil::CopyBytesWithParity(at + 3, bytes, sizeof(bytes));
  ++*lines;
}

// A closed caption or subtitle packet, checksummed, into the list in line order.
void AddClosedPacket(CVlxEntry& entry, anclist* list, CAncDataPacket* p, int sourceLine) {
  if (p == nullptr) {
    entry.LogError(E_OUTOFMEMORY, kSource, sourceLine, L"Captioning packet object allocation failed!");
    return;
  }
  p->AddChecksum();
  list->packets.push_back(p);
  SortPackets(list);
}

// The field's subtitle packet, closed: counts, sequence counter, checksum.
void CloseTeletextPacket(CVlxEntry& entry, anclist* list, uint16_t* sub, unsigned lines, fieldNumber field,
                         uint16_t& counter) {
  const unsigned count = lines * 45 + 13;
  sub[2] = sub[5] = Parity(count);
  sub[12 + 45 * lines] = 0x274;
  CaptionUtil::WriteSequenceCounter(counter, sub + 13 + 45 * lines);
  ++counter;
  CaptionUtil::AddCaptionChecksum(sub + 3, 45 * lines + 12);
  AddClosedPacket(entry, list, list->pool->Alloc(sub, 3 + count + 1, field, 12, false), 332);
}

// The frame's caption packet, closed and added to the first field's list.
void CloseCaptionPacket(CVlxEntry& entry, anclist* list, uint16_t* caption, uint16_t& counter) {
  CaptionUtil::WriteSequenceCounter(counter, caption + 8);
  CaptionUtil::WriteSequenceCounter(counter, caption + 73);
  ++counter;
  CaptionUtil::AddCaptionChecksum(caption + 3, 72);
  AddClosedPacket(entry, list, list->pool->Alloc(caption, 77, list->field, 9, false), 356);
}

}  // namespace

HRESULT CAncHwToPacket::ConvertToPacketList(unsigned length, const void* hwData, bool progressive, anclist** lists) {
  VLX_BEGIN_METHOD(entry, kEntryName);
  if (length > kMaxHardwareBytes) {
    entry.LogError(E_INVALIDARG, kSource, 75, L"Hardware buffer too large: size = %d pHwData = %p", length, hwData);
    return E_INVALIDARG;
  }
  const int fields = progressive ? 1 : 2;
  if (lists == nullptr || (hwData == nullptr && length != 0)) return E_POINTER;
  for (int j = 0; j < fields; ++j) {
    if (lists[j] == nullptr || lists[j]->pool == nullptr) return E_POINTER;
  }
  if (length != 0) std::memcpy(hardware_, hwData, length);
  const uint16_t* w = hardware_;
  const size_t words = length / 2;
  size_t pos = 0;
  bool stop = false;  // no words remain
  bool captionOpen = false;
  bool emptyLogged = false;  // an empty ANC segment is logged once per frame

  for (int j = 0; j < fields; ++j) {
    anclist* list = lists[j];
    const fieldNumber field = j != 0 ? kSecondField : kFirstField;
    list->field = field;
    uint16_t* sub = subtitle_[j];
    unsigned lines = 0;  // subtitle lines of this field

    while (!stop && pos < words) {
      const uint16_t h1 = w[pos];
      if (IsEndOfField(h1)) {
        ++pos;
        break;
      }
      if (!IsHeader1(h1)) {
        entry.LogError(kInvalidData, kSource, 297, L"%s: Unexpected data ID from hardware!", kEntryName);
        stop = true;
        break;
      }
      const bool flag = (h1 & 0x0002) == 0;
      const bool vbiFlag = (h1 & 0x0100) != 0;
      const int type = (h1 >> 4) & 3;
      const size_t left = words - pos;  // header 1 included
      if (left < 2) {
        entry.LogError(kInvalidData, kSource, 110, L"%s: Segment of type %d cut short after %u words", kEntryName,
                       type, static_cast<unsigned>(left));
        stop = true;
        break;
      }
      const uint16_t h2 = w[pos + 1];
      const unsigned line = h2 & 0x7FF;
      const uint16_t* payload = w + pos + 2;
      static const int kHeader2Lines[] = {123, 211, 257, 167};
      static const int kTrailerLines[] = {143, 219, 277, 182};
      unsigned n = FixedPayloadWords(type);
      if (type == kAnc) {
        // The payload runs to the first word with any of bits 11-15 set.
        const size_t avail = left - 2;
        size_t end = 0;
        while (end < avail && (payload[end] & 0xF800) == 0) ++end;
        if (end == avail) {
          entry.LogError(kInvalidData, kSource, 128, L"%s: Ancillary data from hardware has no trailer", kEntryName);
          stop = true;
          break;
        }
        n = static_cast<unsigned>(end);
        if (n > kMaxAncWords) {
          entry.LogError(kInvalidData, kSource, 132, L"%s: Ancillary data from hardware is too long", kEntryName);
          n = kMaxAncWords + 1;
        }
      } else if (left < 2 + static_cast<size_t>(n) + 1) {
        entry.LogError(kInvalidData, kSource, 110, L"%s: Segment of type %d cut short after %u words", kEntryName,
                       type, static_cast<unsigned>(left));
        stop = true;
        break;
      }
      if (!IsHeader2(h2)) {
        entry.LogError(kInvalidData, kSource, kHeader2Lines[type],
                       L"%s: Unexpected data ID from hardware! Expected Header 2.", kEntryName);
      }
      const uint16_t trailer = payload[n];
      const bool trailerOk = IsTrailer(trailer);
      if (!trailerOk) {
        entry.LogError(kInvalidData, kSource, kTrailerLines[type],
                       L"%s: Unexpected data ID from hardware! Expected Trailer", kEntryName);
      }
      pos += 2 + static_cast<size_t>(n) + 1;

      switch (type) {
        case kAnc: {
          // No words, no packet: the library gives none for them, which is not a full pool.
          if (n == 0) {
            if (!emptyLogged) {
              entry.LogError(kInvalidData, kSource, 150, L"%s: Empty ancillary data segment on line %u skipped",
                             kEntryName, line);
              emptyLogged = true;
            }
            break;
          }
          CAncDataPacket* p = list->pool->Alloc(payload, n, field, line, flag);
          if (p == nullptr) {
            entry.LogError(E_OUTOFMEMORY, kSource, 153, L"%s: Data packet object allocation failed!", kEntryName);
            stop = true;
          } else {
            list->packets.push_back(p);
          }
          break;
        }
        case kVbi: {
          CAncDataPacket* p = list->pool->Alloc(payload, kVbiWords, field, line, false);
          if (p == nullptr) {
            entry.LogError(E_OUTOFMEMORY, kSource, 192, L"%s: Data packet object allocation failed!", kEntryName);
            stop = true;
          } else {
            p->SetKind(CAncDataPacket::kVbiLine);
            p->SetVbiFlag(vbiFlag);
            list->packets.push_back(p);
          }
          break;
        }
        case kCaption: {
          if (!captionOpen) {
            std::memcpy(caption_, CaptionUtil::s_708TemplateI, sizeof(CaptionUtil::s_708TemplateI));
            captionOpen = true;
          }
          if (!trailerOk) break;
          TakeCaptionWords(caption_, trailer, payload);
          break;
        }
        case kSubtitle: {
          AppendTeletextLine(entry, sub, &lines, j, line, payload);
          break;
        }
      }
    }

    if (lines != 0) CloseTeletextPacket(entry, list, sub, lines, field, counter_);
  }

  if (captionOpen) CloseCaptionPacket(entry, lists[0], caption_, counter_);
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}
