// Nerridge: the outside ancillary-data library (stand-in), built from the
// public standards: SMPTE 291 packets (10-bit words with parity and
// checksum), the SMPTE 334-2 caption distribution packet as a template, and
// a RIFF record of our own layout that holds the packets of a run of fields.
//
// Packets come from a fixed pool; packet lists come from a list manager over
// the pool. Nothing here throws; failures are returned or logged through the
// event log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win/types.h"

// Which field of a frame a packet list or packet belongs to.
enum fieldNumber { kFirstField = 0, kSecondField = 1 };

// One SMPTE 291 packet (or one raw VBI line) held as 16-bit words. The pool
// is itself a CAncDataPacket: Alloc is called on it.
class CAncDataPacket {
 public:
  enum Kind { kAncPacket = 0, kVbiLine = 1 };
  // Longest packet held: a VBI line of 360 words (an ANC packet has at most 259).
  static constexpr size_t kMaxWords = 360;

  // A pool of `count` packets.
  explicit CAncDataPacket(unsigned count);
  ~CAncDataPacket();
  CAncDataPacket(const CAncDataPacket&) = delete;
  CAncDataPacket& operator=(const CAncDataPacket&) = delete;

  // On the pool: a packet holding the words at `words`. Its length is taken
  // from the data count (word 2: 3 header words, the user words, the checksum),
  // never more than `available` words; a VBI line keeps every word copied (set
  // by SetKind). NULL when the pool is exhausted or `available` is 0.
  CAncDataPacket* Alloc(const uint16_t* words, size_t available, fieldNumber field, unsigned line, bool flag);
  // On the pool: gives a packet back.
  void Free(CAncDataPacket* packet);
  unsigned FreeCount() const;

  // Writes the SMPTE 291 checksum (9-bit sum of DID, SDID, DC and the user
  // words, bit 9 the inverse of bit 8) into the last word of the packet.
  void AddChecksum();
  unsigned GetLength() const { return static_cast<unsigned>(length_ * 2); }  // bytes
  const uint16_t* GetWords() const { return words_; }
  unsigned GetLine() const { return line_; }
  fieldNumber GetField() const { return field_; }
  bool IsFlagged() const { return flag_; }
  int GetOrdinal() const { return ordinal_; }
  Kind GetKind() const { return kind_; }
  void SetKind(Kind kind);
  bool GetVbiFlag() const { return vbiFlag_; }
  void SetVbiFlag(bool flag) { vbiFlag_ = flag; }

 private:
  CAncDataPacket();  // a pool entry

  // Packet.
  uint16_t words_[kMaxWords] = {};
  size_t copied_ = 0;
  size_t length_ = 0;
  unsigned line_ = 0;
  fieldNumber field_ = kFirstField;
  bool flag_ = false;
  bool vbiFlag_ = false;
  Kind kind_ = kAncPacket;
  int ordinal_ = 0;
  bool inUse_ = false;
  // Pool.
  std::vector<CAncDataPacket*> entries_;
  std::vector<CAncDataPacket*> free_;
  int nextOrdinal_ = 0;
};

// One field's packets, in list order.
struct anclist {
  CAncDataPacket* pool = nullptr;
  fieldNumber field = kFirstField;
  std::vector<CAncDataPacket*> packets;
  bool inUse = false;
};

// A fixed number of packet lists over one pool.
class CAncPacketListMgr {
 public:
  CAncPacketListMgr(CAncDataPacket* pool, unsigned count);
  // An empty first-field list, or NULL when all are taken.
  anclist* Alloc();
  // Gives the list's packets back to the pool and the list to the manager.
  void Free(anclist* list);

 private:
  CAncDataPacket* pool_;
  std::vector<anclist> lists_;
};

// Caption helpers over 10-bit words: bit 8 is the even parity of bits 0-7 and
// bit 9 its inverse, as SMPTE 291 user words carry them.
struct CaptionUtil {
  static const uint16_t s_parityLookupTable[256];
  // SMPTE 334-2 caption distribution packet (DID 0x61, SDID 0x01) of 77
  // words with 20 cc_data triplets, all invalid; sequence counters, the first
  // two triplets and the checksums are filled per frame.
  static const uint16_t s_708TemplateI[77];

  static void CopyBytesWithParity(uint16_t* dst, const uint8_t* src, unsigned byteCount);
  // Two words: the counter's high byte, then its low byte.
  static void WriteSequenceCounter(uint16_t counter, uint16_t* dst);
  // Writes, after the `count` words from `first`, the word that makes the
  // 8-bit sum of their low bytes and itself zero.
  static void AddCaptionChecksum(uint16_t* first, unsigned count);
};

// One RIFF record: a 64 KiB slice of a file buffer holding the packets of the
// fields [firstField, endField). Layout (little-endian, all chunks even-sized):
//
//   "RIFF" 65528 "VANC"
//     "ahdr" 16: u32 first field, u32 end field, u32 fields per record, u32 video format code
//     "LIST" n "fld "            one per SetFieldNum, in call order
//       "fnum" 8: u32 field number, u32 field of the frame (1 or 2)
//       "anc " 4+2k: u16 line, u16 flags (bit 0: flagged), k packet words
//       "vbi " 4+2k: u16 line, u16 VBI flag, k line words
//     "JUNK" rest                pads the record to 65,536 bytes
//
// A packet that does not fit the record is refused (logged once per field);
// so is every packet of a field whose list did not fit. Nothing is ever
// written outside the slice. Field numbers run on past 32 bits; the header
// and "fnum" keep their low 32 bits.
class CAncRiffRecord {
 public:
  static constexpr size_t kRecordBytes = 65536;

  // Lays out an empty record over `data` (the slice must be set first).
  void Init(int fieldsPerRecord, int videoFormat);
  // Opens the list of `field` (whichOfFrame: 1 or 2); later packets go into it.
  HRESULT SetFieldNum(uint32_t field, int whichOfFrame);
  HRESULT AddPacket(const uint16_t* words, unsigned wordCount, uint32_t field, unsigned line, bool flagged,
                    bool reserved);
  HRESULT AddVbiLine(const uint16_t* data, uint32_t field, unsigned line, bool vbiFlag);

  uint8_t* data = nullptr;  // the record's 64 KiB slice
  uint64_t firstField = 0;
  uint64_t endField = 0;

 private:
  HRESULT AddChunk(const char* id, uint16_t a, uint16_t b, const uint16_t* words, unsigned count);
  void WriteHeader();
  void WriteJunk();
  // Logs a refusal, the first one of the field only.
  void Refused(const char* what, size_t bytes, uint32_t field);

  int fieldsPerRecord_ = 0;
  int videoFormat_ = 0;
  size_t cursor_ = 0;     // where the next chunk goes
  size_t listStart_ = 0;  // the open field list, 0 when none
  bool listRefused_ = false;  // the last SetFieldNum did not fit
  uint32_t listField_ = 0;    // field of the last SetFieldNum
  bool refusalLogged_ = false;  // for listField_
};
